// Parsing of the filter text. Numbers are separated by one or more blanks and converted by
// the host's text-to-number service; the channel code is the last number given.
#include "pixel/filter_text.h"

#include "module/bridge.h"
#include "vyrimgu/result.h"

// Reads the text in one pass, where a number's position alone decides its meaning: size, k * k
// coefficients row by row, divisor, bias, absolute switch, channel code. Numbers left out after
// the coefficients keep the defaults of `filter_def`. On failure `def` may be partly filled.
int32_t filter_parse(const char* text, filter_def* def) {
  *def = filter_def{};
  if (!text) {
    host_log("%1zigfilter: no filter text was given");
    return IMG_E_BADFILTER;
  }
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
    // The length is narrowed to 32 bits for the host call and the log below.
    if (len > INT32_MAX) return IMG_E_BADFILTER;
    int32_t v = 0, extra = 0;
    if (host_text_to_number(start, static_cast<int32_t>(len), 1, &v, &extra) != 0) {
      host_log("%1zigfilter: \"%.*s\" in the filter text is not a whole number",
               static_cast<int>(len), start);
      return IMG_E_BADFILTER;
    }
    if (count == 0) {
      if (v != 3 && v != 5 && v != 7) {
        host_log("%1zigfilter: the kernel size %d is not 3, 5 or 7", v);
        return IMG_E_BADFILTER;
      }
      def->k = v;
      k2 = int64_t{v} * v;
    } else if (count <= k2) {
      // Number 0 was the size, so for k = 3 the number at count 6 gives i = 5, row 1, column 2.
      const int64_t i = count - 1;
      def->coef[i / def->k][i % def->k] = static_cast<int16_t>(v);
    } else if (count == k2 + 1) {
      def->divisor = v;
    } else if (count == k2 + 2) {
      def->bias = v;
    } else if (count == k2 + 3) {
      if (v != 0 && v != 1) {
        host_log("%1zigfilter: the absolute-value switch %d is not 0 or 1", v);
        return IMG_E_BADFILTER;
      }
      def->absolute = v == 1;
    } else {
      // Each further number overwrites the last, and the code is checked only after the loop.
      channel = v;
    }
    ++count;
  }
  if (count == 0) {
    host_log("%1zigfilter: the filter text holds no numbers");
    return IMG_E_BADFILTER;
  }
  if (count < k2 + 1) {
    host_log("%1zigfilter: a %d x %d kernel needs %lld coefficients, the text gives %lld",
             def->k, def->k, static_cast<long long>(k2), static_cast<long long>(count - 1));
    return IMG_E_BADFILTER;
  }
  if (channel > 0) {
    const int32_t code = channel;
    // The ranges are peeled in turn, so one code can set both switches: 33 becomes 13 with `zero`,
    // then 3 with `border`, leaving only channel 2 filtered.
    if (channel >= 20 && channel <= 36) {
      channel -= 20;
      def->zero = true;
    }
    if (channel >= 10 && channel <= 16) {
      channel -= 10;
      def->border = true;
    }
    if (channel > 6) {
      host_log("%1zigfilter: the channel code %d is not valid", code);
      return IMG_E_BADFILTER;
    }
    def->filtered[0] = !(channel & 1);
    def->filtered[1] = !(channel & 2);
    def->filtered[2] = !(channel & 4);
  }
  // `channel_value` and `reciprocal::make` divide by this without a check of their own.
  if (def->divisor == 0) {
    host_log("%1zigfilter: the divisor is 0");
    return IMG_E_DIVZERO;
  }
  return IMG_OK;
}
