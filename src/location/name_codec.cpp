// Decoding and writing of location names, and copies of their parts.
#include "location/name_codec.h"

#include <string.h>

#include "image/record.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(sizeof(kDigits) == 63, "62 digits");

// Value of one base-62 digit, -1 for any other byte (the NUL included).
int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

// Reads a number at *p: two digits, or "-" and three. Every byte is checked before the
// next is looked at, so a NUL stops the reading inside the name.
bool read_number(const unsigned char*& p, int32_t* value) {
  int n = 2;
  if (*p == '-') {
    n = 3;
    ++p;
  }
  int32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const int d = digit_value(p[i]);
    if (d < 0) return false;
    v = v * 62 + d;
  }
  p += n;
  *value = v;
  return true;
}

}  // namespace

int32_t loc_decode(const char* name, loc_decoded* out) {
  memset(out, 0, sizeof *out);
  if (!name) return LOC_DEC_MALFORMED;
  if (static_cast<unsigned char>(name[0]) != 0x01) {
    out->kind = LOC_PHYSICAL;
    out->count = 1;
    out->parts[0] = {name, static_cast<int32_t>(strlen(name))};
    out->name_length = out->parts[0].length;
    return LOC_DEC_OK;
  }
  const unsigned char* start = reinterpret_cast<const unsigned char*>(name);
  const unsigned char* p = start + 1;
  loc_decoded d{};
  // The kind: a single byte 1 to 5 standing for itself (the parts are then NUL-terminated
  // texts), or a base-62 number. A NUL here ends the name.
  bool terminated_parts = false;
  if (*p >= 1 && *p <= 5) {
    d.kind = *p++;
    terminated_parts = true;
  } else if (!read_number(p, &d.kind)) {
    return LOC_DEC_MALFORMED;
  }
  if (!read_number(p, &d.count) || d.count > LOC_MAX_PARTS) return LOC_DEC_MALFORMED;
  for (int32_t i = 0; i < d.count; ++i) {
    if (terminated_parts) {
      const size_t n = strlen(reinterpret_cast<const char*>(p));
      d.parts[i] = {reinterpret_cast<const char*>(p), static_cast<int32_t>(n)};
      p += n + 1;
      continue;
    }
    int32_t len = 0;
    if (!read_number(p, &len)) return LOC_DEC_MALFORMED;
    // A length that runs over the name's terminator is refused: the bytes are checked
    // one by one, never read past the NUL.
    for (int32_t i = 0; i < len; ++i)
      if (p[i] == 0) return LOC_DEC_MALFORMED;
    d.parts[i] = {reinterpret_cast<const char*>(p), len};
    p += len;
  }
  d.name_length = static_cast<int32_t>(p - start);
  *out = d;
  return LOC_DEC_OK;
}

int32_t loc_b62_write(char* out, int32_t value) {
  if (value < 3844) {
    out[0] = kDigits[value / 62];
    out[1] = kDigits[value % 62];
    return 2;
  }
  out[0] = '-';
  out[1] = kDigits[value / 3844];
  out[2] = kDigits[(value % 3844) / 62];
  out[3] = kDigits[value % 62];
  return 4;
}

int32_t loc_copy_parts(img_allocator* alloc, const loc_decoded& d, char** parts) {
  for (int32_t i = 0; i < LOC_MAX_PARTS; ++i) parts[i] = nullptr;
  for (int32_t i = 0; i < d.count; ++i) {
    const int32_t len = d.parts[i].length;
    char* copy = static_cast<char*>(img_alloc(alloc, int64_t{len} + 1, IMG_AF_TEXT));
    if (!copy) {
      loc_free_parts(alloc, parts, i);
      return LOC_DEC_NOMEM;
    }
    if (len > 0) memcpy(copy, d.parts[i].text, static_cast<size_t>(len));
    copy[len] = '\0';
    parts[i] = copy;
  }
  return LOC_DEC_OK;
}

void loc_free_parts(img_allocator* alloc, char** parts, int32_t count) {
  for (int32_t i = 0; i < count && i < LOC_MAX_PARTS; ++i) {
    img_free(alloc, parts[i], -1);
    parts[i] = nullptr;
  }
}

int32_t loc_strip(const char* text, int32_t length) {
  if (!text) return 0;
  while (length > 0 && text[length - 1] == ' ') --length;
  return length < 0 ? 0 : length;
}
