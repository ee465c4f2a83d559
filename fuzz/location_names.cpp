// Fuzz target: location names from outside, in exactly sized buffers, through every routine
// that decodes one: igdecname, igdecnamel, igcpyname, igname with igopen and igclose,
// igprobe, and igmkname (which must build a name that decodes to the same parts).
//
// Input: a control byte (bits 0-3 the allocation of igname to refuse, bit 4 write mode,
// bit 5 the task's catalog search, bit 6 a handle format of "CAT"), an options length byte,
// that many bytes (mod 64) of options, cut at a NUL, then the name.
#include <string.h>

#include <string>

#include "harness.h"
#include "location/fake_places.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Packed names whose kind is a single byte of 1 to 5 carry NUL-terminated parts; such a
// name is followed by enough terminators for the six parts it may announce. Every other
// name ends at its first NUL.
size_t terminators_for(const std::string& name) {
  if (name.size() >= 2 && name[0] == 0x01 && name[1] >= 1 && name[1] <= 5) return LOC_MAX_PARTS + 1;
  return 1;
}

std::string stripped(const char* s) {
  std::string t(s);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

void free_parts(check_alloc& a, char** parts) {
  for (int i = 0; i < LOC_MAX_PARTS; ++i)
    if (parts[i]) a.pair.free(a, parts[i], -1, 4);
}

// The packed name igmkname builds from decoded parts decodes to the same kind and the same
// parts without their trailing blanks.
void check_rebuild(host_task* task, int32_t kind, int32_t count, char** parts) {
  check_alloc a;
  int32_t length = 0;
  char* made = igmkname(task, a, kind, count, parts, &length);
  if (made && length > 2) {
    exact_text copy(std::string(made, static_cast<size_t>(length)), 1);
    int32_t k2 = 0, n2 = 0, len2 = 0;
    char* p2[LOC_MAX_PARTS] = {};
    fuzz_check(igdecnamel(task, a, copy.p, &k2, &len2, &n2, p2) == 0,
               "a name built by igmkname does not decode");
    fuzz_check(k2 == kind && n2 == count && len2 == length,
               "a rebuilt name has another kind, part count or length");
    for (int i = 0; i < count; ++i)
      fuzz_check(stripped(parts[i]) == p2[i], "a rebuilt name has another part");
    free_parts(a, p2);
  }
  if (made) a.pair.free(a, made, length > 0 ? length : -1, length > 0 ? 0 : 4);
  fuzz_check_clean(a, "igmkname left blocks behind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t control = in.byte();
  const std::string options = in.bytes(in.byte() % 64);
  const std::string name_bytes = in.rest();

  test_host th;
  fake_places places(th);
  places.files = {"a.gif", "C:\\IMG\\A.GIF"};
  places.named_refs = {{"REF1", "a.gif"}};
  places.dirs = {{"dir", {"m", "member.gif"}}};
  places.catalogs["GRAPH.PICTS"] = {{"LOGO", {"IMAGE   "}}, {"LINK", {"IMAGELNK"}}};
  if (control & 0x20) offer_catalog_search(th);
  host_task* task = &th.task;

  exact_text name(name_bytes, terminators_for(name_bytes));
  exact_text opts(options.substr(0, options.find('\0')), 1);

  // Decoding for the host.
  check_alloc a;
  int32_t kind = -1, length = -1, count = -1;
  char* parts[LOC_MAX_PARTS];
  memset(parts, 0x5A, sizeof parts);
  const int32_t rc = igdecnamel(task, a, name.p, &kind, &length, &count, parts);
  fuzz_check(rc == 0 || rc == 1, "igdecnamel gave a result other than 0 or 1");
  if (rc == 0) {
    fuzz_check(count >= 0 && count <= LOC_MAX_PARTS, "a decoded name has more than six parts");
    fuzz_check(length >= 0 && static_cast<size_t>(length) <= name.size,
               "a decoded name is longer than its buffer");
    for (int i = 0; i < LOC_MAX_PARTS; ++i)
      fuzz_check((parts[i] != nullptr) == (i < count), "decoded parts and their count differ");
  } else {
    for (int i = 0; i < LOC_MAX_PARTS; ++i) fuzz_check(!parts[i], "a refused name left a part");
    fuzz_check(kind == 0 && length == 0 && count == 0, "a refused name left outputs set");
  }
  {
    int32_t k1 = -1, n1 = -1;
    char* p1[LOC_MAX_PARTS];
    const int32_t rc1 = igdecname(task, a, name.p, &k1, &n1, p1);
    fuzz_check(rc1 == rc && k1 == kind && n1 == count, "igdecname and igdecnamel differ");
    for (int i = 0; i < count; ++i) fuzz_check(strcmp(p1[i], parts[i]) == 0, "parts differ");
    if (rc1 == 0) free_parts(a, p1);
  }

  // Copying.
  {
    std::string dest(name.size + 1, '\x7F');
    const int32_t crc = igcpyname(name.p, dest.data());
    fuzz_check((crc == 0) == (rc == 0), "igcpyname and the decoder disagree");
    if (crc == 0)
      fuzz_check(memcmp(dest.data(), name.p, static_cast<size_t>(length)) == 0 &&
                     dest[static_cast<size_t>(length)] == '\0',
                 "igcpyname's copy differs from the name");
  }

  // A new name from the decoded parts.
  if (rc == 0 && kind >= 1 && kind <= LOC_CATLINK) check_rebuild(task, kind, count, parts);
  if (rc == 0) {
    // Kind 0: the name itself as the first part, the options as the second.
    check_alloc b;
    const char* p0[2] = {name.p, opts.p};
    int32_t len0 = 0;
    char* made = igmkname(task, b, 0, opts.p[0] ? 2 : 1, p0, &len0);
    if (made) b.pair.free(b, made, len0, 0);
    fuzz_check_clean(b, "igmkname of kind 0 left blocks behind");
  }
  if (rc == 0) free_parts(a, parts);
  fuzz_check_clean(a, "decoding left blocks behind");

  // A handle, opened and closed again.
  {
    check_alloc h_alloc;
    h_alloc.fail_at = control & 0x0F;
    loc_handle* h = nullptr;
    const int32_t nrc = igname(task, h_alloc, name.p, opts.p[0] ? opts.p : nullptr, &h);
    fuzz_check((nrc == 0) == (h != nullptr), "igname's result and handle disagree");
    if (nrc == 0) {
      fuzz_check(h->kind == kind && h->part_count == count, "the handle differs from the name");
      if (control & 0x40) memcpy(h->format, "CAT     ", 8);
      igopen(task, h_alloc, control & 0x10 ? 2 : 1, 0, h);
      igclose(task, h);
    } else if (h_alloc.fail_at == 0) {
      fuzz_check(nrc == 1, "igname refused a name with a code other than 1");
    }
    fuzz_check(places.all_closed(), "a place opened for a handle stayed open");
    fuzz_check_clean(h_alloc, "igname, igopen and igclose left blocks behind");
  }

  // Probing.
  {
    check_alloc p_alloc;
    const int32_t code = igprobe(task, p_alloc, name.p);
    fuzz_check(code >= 0 && code <= 10 && code != 7, "igprobe gave an unknown code");
    if (rc != 0) fuzz_check(code == 8, "igprobe of a malformed name did not answer 8");
    fuzz_check(places.all_closed(), "a place opened by igprobe stayed open");
    fuzz_check_clean(p_alloc, "igprobe left blocks behind");
  }
  return 0;
}
