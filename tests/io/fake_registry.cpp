/*
 * Serves a vector of reg_row as the host dataset from which the registry is read. Opening creates
 * the dataset, binding records where each variable's value should go, and each read request yields
 * the next row, which unpacking then copies into the bound slots. The callbacks share one current
 * registry, dataset and binding set through globals, so one dataset can be open at a time, and
 * closing it frees the bindings as well. Counters and scripted failures in fake_registry let tests
 * watch and disturb the sequence.
 */
#include "io/fake_registry.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

namespace {

fake_registry* g_fake = nullptr;

struct var {
  const char* name;
  bool numeric;
  int32_t length;
};
// A variable's number is its position here plus one: EXT is 1 and RA_WRITE is 13. The numbers and
// the pointer array in unpack_row depend on this order, so a change must be made in both places.
// Names are blank-padded to eight for memcmp.
constexpr var kVars[13] = {{"EXT     ", false, 16}, {"FORMAT  ", false, 8},
                           {"MODULE  ", false, 8},  {"DESC    ", false, 40},
                           {"DISPLAY ", false, 1},  {"QUERY   ", false, 1},
                           {"READ    ", false, 1},  {"WRITE   ", false, 1},
                           {"OFFSET  ", true, 8},   {"LEN     ", true, 8},
                           {"SIGSTR  ", false, 80}, {"XXTYPE  ", true, 8},
                           {"RA_WRITE", false, 4}};

// The host sees a pointer to head and the callbacks cast it back to fake_ds, so head must remain
// the first member. The same holds for fake_set.
struct fake_ds {
  host_dataset head;
  size_t next = 0;
};
struct binding {
  int32_t number;
  void* slot;
  int32_t length;
};
struct fake_set {
  ds_bindset head;
  std::vector<binding> binds;
  fake_ds* ds;
};

fake_ds* g_ds = nullptr;
fake_set* g_set = nullptr;

void unpack_row(fake_set* set, const reg_row& r) {
  for (const binding& b : set->binds) {
    const var& v = kVars[b.number - 1];
    if (v.numeric) {
      // Number 9 is OFFSET, 10 is LEN, and the one numeric variable left is 12, XXTYPE.
      const double d = b.number == 9 ? r.offset : b.number == 10 ? r.len : r.xxtype;
      memcpy(b.slot, &d, 8);
      continue;
    }
    // Indexed by number minus one. The null places belong to the numeric variables, which have
    // been handled above and do not get here.
    const std::string* s[] = {&r.ext,  &r.format, &r.module, &r.desc,   &r.display,
                              &r.query, &r.read,  &r.write,  nullptr,   nullptr,
                              &r.sigstr, nullptr, &r.ra_write};
    const std::string& t = *s[b.number - 1];
    // Blanks first, then as much of the text as fits: PNG in an eight-character slot becomes PNG
    // and five blanks, and longer text is cut at the slot's length.
    memset(b.slot, ' ', static_cast<size_t>(b.length));
    memcpy(b.slot, t.data(), std::min(t.size(), static_cast<size_t>(b.length)));
  }
}

int32_t direct_unpack(ds_bindset* set, const void* record) {
  unpack_row(reinterpret_cast<fake_set*>(set), *static_cast<const reg_row*>(record));
  return 0;
}

int32_t request_next(ds_request* req) {
  fake_ds* ds = reinterpret_cast<fake_ds*>(req->dataset);
  ++g_fake->reads;
  // Tested before the end of the rows, and next is not advanced, so repeating the request fails
  // again until a rewind moves the position.
  if (g_fake->fail_read_at >= 0 && ds->next == static_cast<size_t>(g_fake->fail_read_at)) {
    ds->head.status_flags |= DS_STATUS_NORECORD;
    return 0x8000F00D;
  }
  if (ds->next >= g_fake->rows.size()) {
    ds->head.status_flags |= DS_STATUS_NORECORD;
    return 0x801;
  }
  ds->head.status_flags &= ~static_cast<uint32_t>(DS_STATUS_NORECORD);
  // Hands out a pointer into the rows vector, not a copy, so rows must not be resized while a
  // record is in use.
  req->record = &g_fake->rows[ds->next++];
  return 0;
}
const ds_functions kFunctions = {request_next};

int32_t fk_open(host_dataset** out, ds_open_request* req, uint32_t) {
  ++g_fake->opens;
  EXPECT_EQ(0, memcmp(req->library, "VYRHELP ", 8));
  EXPECT_EQ(0, memcmp(req->member, "IMAGERW ", 8));
  EXPECT_EQ(req->member_type, 7);
  EXPECT_EQ(req->open_flags, 0x01000001u);
  EXPECT_EQ(req->limit, -1);
  // A scripted failure returns before a dataset exists. The attempt still counts in opens, but
  // there is nothing to close.
  if (g_fake->open_status < 0) return g_fake->open_status;
  g_ds = new fake_ds{};
  g_ds->head.functions = &kFunctions;
  g_fake->open_now = true;
  *out = &g_ds->head;
  return 0;
}
// Frees the binding set together with the dataset, so a bindset pointer obtained earlier is
// dangling after this.
int32_t fk_close(host_dataset* ds, uint32_t) {
  ++g_fake->closes;
  g_fake->open_now = false;
  delete reinterpret_cast<fake_ds*>(ds);
  delete g_set;
  g_set = nullptr;
  g_ds = nullptr;
  return 0;
}
int32_t fk_bindset(ds_bindset** out, host_dataset* ds, int32_t count) {
  EXPECT_EQ(count, 13);
  g_set = new fake_set{};
  g_set->ds = reinterpret_cast<fake_ds*>(ds);
  // In direct mode the set carries its own unpack function, which takes the record as an argument.
  // Otherwise rows are unpacked through fk_unpack, which finds the record in the dataset.
  if (g_fake->direct) {
    g_set->head.flags = DS_BIND_DIRECT;
    g_set->head.source = ds;
    g_set->head.unpack = direct_unpack;
    g_set->head.position = 99;
  }
  *out = &g_set->head;
  return 0;
}
int32_t fk_varnum(host_dataset*, const char* name8, int32_t* number) {
  for (int i = 0; i < 13; ++i) {
    if (memcmp(kVars[i].name, name8, 8) != 0) continue;
    // Lets a test make one known variable look absent, with the same status as a name that is not
    // in the table.
    if (g_fake->missing_var == std::string(name8, 8)) return 0x80001234;
    *number = i + 1;
    return 0;
  }
  return 0x80001234;
}
int32_t fk_varinfo(host_dataset*, int32_t number, ds_varinfo* info) {
  const var& v = kVars[number - 1];
  memcpy(info->name, v.name, 8);
  info->type = v.numeric ? DS_VAR_NUMERIC : DS_VAR_CHAR;
  info->length = v.length;
  info->number = number;
  return 0;
}
int32_t fk_bind(ds_bindset* set, int32_t number, void* slot, int32_t length) {
  EXPECT_EQ(length, kVars[number - 1].length);
  reinterpret_cast<fake_set*>(set)->binds.push_back({number, slot, length});
  return 0;
}
int32_t fk_ok1(void*) { return 0; }
int32_t fk_request_rewind(ds_request* req) {
  EXPECT_EQ(req->code, DS_REQ_REWIND);
  reinterpret_cast<fake_ds*>(req->dataset)->next = 0;
  return 0;
}
int32_t fk_status(ds_request*, int32_t result, int32_t) { return result; }
int32_t fk_unpack(ds_bindset* set, uint32_t) {
  auto* s = reinterpret_cast<fake_set*>(set);
  // Reads the row from head.current. request_next sets the request's record instead, so current
  // must have been set to that record before this call.
  unpack_row(s, *static_cast<const reg_row*>(s->ds->head.current));
  return 0;
}

img_allocator g_release{};
void* release_alloc(img_allocator*, int32_t size, uint32_t flags) {
  // The host is looked up on each call rather than stored, because g_release outlives the
  // individual test hosts.
  check_alloc& g = test_host::current()->global;
  return g.pair.alloc(g.get(), size, flags);
}
void release_free(img_allocator*, void* block, int32_t size, uint32_t flags) {
  check_alloc& g = test_host::current()->global;
  // A free with size 0 and flags 4 is passed on as size -1; other combinations keep their size.
  if (size == 0 && flags == 4) size = -1;
  g.pair.free(g.get(), block, size, flags);
}
img_allocator* release_allocator() { return &g_release; }

}  // namespace

void use_registry_release_allocator(test_host& th) {
  g_release.alloc = release_alloc;
  g_release.free = release_free;
  th.set(HOST_C_host_global_allocator, HOST_F_host_global_allocator,
         reinterpret_cast<void*>(&release_allocator));
}

fake_registry::fake_registry(test_host& th, std::vector<reg_row> r) : rows(std::move(r)) {
  g_fake = this;
#define SET(name, fn) th.set(HOST_C_##name, HOST_F_##name, reinterpret_cast<void*>(&fn))
  SET(host_ds_open, fk_open);
  SET(host_ds_close, fk_close);
  SET(host_ds_bindset, fk_bindset);
  SET(host_ds_varnum, fk_varnum);
  SET(host_ds_varinfo, fk_varinfo);
  SET(host_ds_bind, fk_bind);
  SET(host_ds_ready, fk_ok1);
  SET(host_ds_bindready, fk_ok1);
  SET(host_ds_request, fk_request_rewind);
  SET(host_ds_status, fk_status);
  SET(host_ds_unpack, fk_unpack);
#undef SET
  use_registry_release_allocator(th);
}

fake_registry::~fake_registry() {
  // A dataset left open is closed first, since fk_close updates counters through g_fake, which the
  // next line clears.
  if (g_ds) fk_close(&g_ds->head, 0);
  g_fake = nullptr;
}

reg_row reader_row(const std::string& format, const std::string& module, const std::string& sig,
                   bool write) {
  reg_row r;
  r.format = format;
  r.module = module;
  r.desc = format + " images";
  r.query = "Y";
  r.read = "Y";
  r.write = write ? "Y" : "";
  r.sigstr = sig;
  // The length follows from the signature, so an empty signature gives length 0.
  r.len = static_cast<double>(sig.size());
  return r;
}
// Leaves read and query unset, so the row adds a writer without adding a reader.
reg_row writer_row(const std::string& format, const std::string& module, bool ra,
                   double xxtype) {
  reg_row r;
  r.format = format;
  r.module = module;
  r.write = "Y";
  r.ra_write = ra ? "Y" : "";
  r.xxtype = xxtype;
  return r;
}
reg_row signature_row(const std::string& format, const std::string& sig) {
  reg_row r;
  r.format = format;
  r.sigstr = sig;
  r.len = static_cast<double>(sig.size());
  return r;
}
// Both catalog rows can read and write, so they take the first two places in the reader list and
// in the writer list.
std::vector<reg_row> fake_registry::with_catalogs(std::vector<reg_row> more) {
  std::vector<reg_row> v = {reader_row("CAT", "VYRIGCAT", "", true),
                            reader_row("CAL", "VYRIGCAL", "", true)};
  v.insert(v.end(), more.begin(), more.end());
  return v;
}
