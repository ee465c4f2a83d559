// Text services: upper-casing, and the host's rules for numbers and values (vyrhost.h
// states them for users of the module's options and colormap files).
#include <charconv>
#include <string_view>

#include "host_internal.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

// The text without surrounding blanks (and trailing NULs).
std::string_view trimmed(const char* text, int32_t length) {
  if (!text || length <= 0) return {};
  std::string_view s(text, static_cast<size_t>(length));
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_hex_prefix(std::string_view s) {
  return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// Unsigned hexadecimal of 1..8 digits, nothing else.
bool parse_hex32(std::string_view s, uint32_t& out) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

// A refusal leaves the message arguments alone: the caller has set them for its message.
int32_t refuse(std::string_view) { return VYR_HOST_E_NOTNUMBER; }

}  // namespace

extern "C" {

int32_t vh_host_upcase(char* text, int32_t length) {
  if (length <= 0) return 0;
  if (!text) return VYR_HOST_E_BADARG;
  for (int32_t i = 0; i < length; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  return 0;
}

int32_t vh_host_text_to_number(const char* text, int32_t length, int32_t mode, int32_t* number,
                               int32_t* extra) {
  if (!number) return VYR_HOST_E_BADARG;
  std::string_view s = trimmed(text, length);
  if (mode != 1) return VYR_HOST_E_BADARG;
  if (s.empty()) return VYR_HOST_E_NOTNUMBER;
  const std::string_view whole = s;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int64_t value = 0;
  int32_t base = 10;
  if (has_hex_prefix(s)) {
    uint32_t v;
    if (!parse_hex32(s.substr(2), v)) return refuse(whole);
    // The bit pattern: 0xFFFFFFFF is -1.
    value = static_cast<int32_t>(v);
    if (negative) value = -value;
    base = 16;
  } else {
    if (s.empty()) return refuse(whole);
    for (char c : s) {
      if (c < '0' || c > '9') return refuse(whole);
      value = value * 10 + (c - '0');
      if (value > static_cast<int64_t>(INT32_MAX) + 1) return refuse(whole);
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return refuse(whole);
  }
  *number = static_cast<int32_t>(static_cast<uint32_t>(value));
  if (extra) *extra = base;
  return 0;
}

int32_t vh_host_text_to_value(const char* text, int32_t length, int32_t mode, int32_t,
                              double* value) {
  if (!value) return VYR_HOST_E_BADARG;
  std::string_view s = trimmed(text, length);
  if (s.empty()) return VYR_HOST_E_NOTNUMBER;
  if (mode == 8) {
    std::string_view digits = has_hex_prefix(s) ? s.substr(2) : s;
    uint32_t v;
    if (!parse_hex32(digits, v)) return refuse(s);
    *value = static_cast<double>(v);
    return 0;
  }
  // Decimal: from_chars does not look at the locale; it takes no leading '+'.
  // One optional sign, then a digit or a point: this also keeps out "inf" and "nan".
  std::string_view d = s;
  const bool plus = d[0] == '+';
  if (plus) d.remove_prefix(1);
  const size_t first = !plus && !d.empty() && d[0] == '-' ? 1 : 0;
  if (d.size() <= first || !((d[first] >= '0' && d[first] <= '9') || d[first] == '.'))
    return refuse(s);
  double v = 0;
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != d.data() + d.size()) return refuse(s);
  *value = v;
  return 0;
}

}  // extern "C"
