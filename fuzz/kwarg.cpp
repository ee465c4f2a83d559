// Fuzz target: the keyword-argument parser on arbitrary option texts and descriptor tables,
// in normal and consuming mode, with the allocator refusing a chosen block.
//
// Input: a mode byte (bit 1 consuming, bit 2 a null text, bits 4-7 the allocation to refuse),
// a descriptor count (0 to 8), three bytes per descriptor (kind, keyword, default), then
// the option text.
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "harness.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

constexpr int kMaxDescriptors = 8;

template <size_t... I>
int32_t call_with(img_allocator* a, char* text, uint32_t mode, const kw_desc* d,
                  std::index_sequence<I...>) {
  return igkwarg(a, text, mode, static_cast<int32_t>(sizeof...(I)), d[I]...);
}
template <size_t N>
int32_t call_n(img_allocator* a, char* text, uint32_t mode, const kw_desc* d) {
  return call_with(a, text, mode, d, std::make_index_sequence<N>{});
}
using caller = int32_t (*)(img_allocator*, char*, uint32_t, const kw_desc*);
constexpr caller kCallers[kMaxDescriptors + 1] = {call_n<0>, call_n<1>, call_n<2>,
                                                  call_n<3>, call_n<4>, call_n<5>,
                                                  call_n<6>, call_n<7>, call_n<8>};

const char* const kKeywords[] = {"FORMAT", "DEVICE", "WIDTH", "HEIGHT", "TYPE", "$PREOPEN",
                                 "DESC",   "$NOMENU", "A",    "AB",     "",     "format",
                                 "X Y",    "FORMAT=", nullptr};
constexpr size_t kKeywordCount = sizeof kKeywords / sizeof kKeywords[0];
// The four valid kinds with values, the flag, and two codes that are no kind.
const int32_t kKinds[] = {KW_TEXT, KW_NAME8, KW_INT, KW_BOOL, KW_FLAG, 0x58, 0};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

char g_default_text[] = "DEFAULT-TEXT";
const char g_default_name[8] = {'D', 'E', 'F', 'A', 'U', 'L', 'T', ' '};

bool known(int32_t result) {
  switch (result) {
    case 0:
    case IMG_E_BADARG:
    case IMG_E_UNKKEY:
    case IMG_E_NOVALUE:
    case IMG_E_FLAGVALUE:
    case IMG_E_BADBOOL:
    case IMG_E_BADNUM:
    case IMG_E_BADVALUE:
    case IMG_E_NOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t mode_byte = in.byte();
  const uint32_t mode = mode_byte & 1u;
  const bool null_text = (mode_byte & 2u) != 0;
  const int count = in.byte() % (kMaxDescriptors + 1);

  test_host th;
  check_alloc alloc;
  alloc.fail_at = mode_byte >> 4;

  kw_desc d[kMaxDescriptors] = {};
  void* vars[kMaxDescriptors] = {};
  bool null_dest[kMaxDescriptors] = {};
  for (int i = 0; i < count; ++i) {
    const uint8_t k = in.byte(), w = in.byte(), dflt = in.byte();
    d[i].kind = kKinds[k % kKindCount];
    d[i].keyword = kKeywords[w % kKeywordCount];
    null_dest[i] = k >= 0xF0;  // now and then a descriptor without a variable
    // Each variable is a block of exactly its size, so a write past it is caught.
    const size_t var_size = d[i].kind == KW_NAME8 ? 8 : d[i].kind == KW_TEXT ? sizeof(char*) : 4;
    vars[i] = malloc(var_size);
    memset(vars[i], 0xA5, var_size);
    d[i].dest = null_dest[i] ? nullptr : vars[i];
    if (d[i].kind == KW_TEXT) {
      d[i].dflt = dflt & 1 ? reinterpret_cast<intptr_t>(g_default_text) : 0;
    } else if (d[i].kind == KW_NAME8) {
      d[i].dflt = dflt & 1 ? reinterpret_cast<intptr_t>(g_default_name) : 0;
    } else {
      d[i].dflt = static_cast<int8_t>(dflt);
    }
  }

  const std::string text = in.rest();
  exact_text buf(text, 1);
  const size_t before = strlen(buf.p);
  char* const text_arg = null_text ? nullptr : buf.p;
  const int32_t rc = kCallers[count](alloc, text_arg, mode, d);
  fuzz_check(known(rc), "igkwarg gave a result it does not document");
  if (rc != 0)
    fuzz_check(!th.error_signals.empty() && th.error_signals.back() == 1,
               "a failure was not signalled");
  if (mode == 1 && text_arg) fuzz_check(strlen(buf.p) <= before, "the consumed text grew");

  // Which descriptors got their defaults: all of them unless one before could not be used.
  int usable = count;
  for (int i = 0; i < count; ++i) {
    const int32_t k = d[i].kind;
    if (null_dest[i] || (k != KW_TEXT && k != KW_NAME8 && k != KW_INT && k != KW_BOOL &&
                         k != KW_FLAG)) {
      fuzz_check(rc == static_cast<int32_t>(IMG_E_BADARG), "an unusable descriptor was accepted");
      usable = i;
      break;
    }
  }
  for (int i = 0; i < usable; ++i) {
    if (d[i].kind == KW_TEXT) {
      char* v = *static_cast<char**>(vars[i]);
      if (v == nullptr || v == g_default_text) continue;
      if (mode == 0) {
        fuzz_check(v >= buf.p && v < buf.p + buf.size, "a text value points outside the text");
        fuzz_check(memchr(v, 0, static_cast<size_t>(buf.p + buf.size - v)) != nullptr,
                   "a text value is not terminated inside the text");
      } else {
        // The caller owns the copy: it must be a live block of the text's length + 2.
        auto it = alloc.live.find(v);
        fuzz_check(it != alloc.live.end(), "a consumed text value is not the caller's block");
        fuzz_check(it->second.size == static_cast<int32_t>(strlen(v)) + 2,
                   "a consumed text value has the wrong size");
        alloc.pair.free(alloc, v, it->second.size, 0);
      }
    } else if (d[i].kind == KW_BOOL || d[i].kind == KW_FLAG) {
      const int32_t v = *static_cast<int32_t*>(vars[i]);
      const int32_t dv = d[i].kind == KW_FLAG ? 0 : static_cast<int32_t>(d[i].dflt);
      fuzz_check(v == 0 || v == 1 || v == dv, "a logical variable is neither 0, 1 nor its default");
    }
  }
  fuzz_check_clean(alloc, "igkwarg left blocks behind");
  for (int i = 0; i < count; ++i) free(vars[i]);
  return 0;
}
