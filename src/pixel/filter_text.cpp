// Parsing of the filter text. Numbers are separated by one or more blanks and converted by
// the host's text-to-number service; the channel code is the last number given.
#include "pixel/filter_text.h"

#include "module/bridge.h"
#include "vyrimgu/result.h"

int32_t filter_parse(const char* text, filter_spec* spec) {
  *spec = filter_spec{};
  if (!text) return IMG_E_BADFILTER;
  int64_t count = 0;  // numbers read
  int64_t k2 = 0;
  int32_t channel = 0;
  const char* p = text;
  while (true) {
    while (*p == ' ') ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ' ') ++p;
    const int64_t len = p - start;
    if (len > INT32_MAX) return IMG_E_BADFILTER;
    int32_t v = 0, extra = 0;
    if (host_text_to_number(start, static_cast<int32_t>(len), 1, &v, &extra) != 0) {
      return IMG_E_BADFILTER;
    }
    if (count == 0) {
      if (v != 3 && v != 5 && v != 7) return IMG_E_BADFILTER;
      spec->k = v;
      k2 = int64_t{v} * v;
    } else if (count <= k2) {
      const int64_t i = count - 1;
      spec->coef[i / spec->k][i % spec->k] = static_cast<int16_t>(v);
    } else if (count == k2 + 1) {
      spec->divisor = v;
    } else if (count == k2 + 2) {
      spec->bias = v;
    } else if (count == k2 + 3) {
      if (v != 0 && v != 1) return IMG_E_BADFILTER;
      spec->absolute = v == 1;
    } else {
      channel = v;
    }
    ++count;
  }
  if (count == 0 || count < k2 + 1) return IMG_E_BADFILTER;
  if (channel > 0) {
    if (channel >= 20 && channel <= 36) {
      channel -= 20;
      spec->zero = true;
    }
    if (channel >= 10 && channel <= 16) {
      channel -= 10;
      spec->border = true;
    }
    if (channel > 6) return IMG_E_BADFILTER;
    spec->filtered[0] = !(channel & 1);
    spec->filtered[1] = !(channel & 2);
    spec->filtered[2] = !(channel & 4);
  }
  if (spec->divisor == 0) return IMG_E_DIVZERO;
  return IMG_OK;
}
