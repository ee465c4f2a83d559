// What the barcode decoders share: reading pixels of a 1-bit band, the rows they scan, the
// vote between rows, the checks of a band given from outside and the result buffer.
#pragma once
#include <stdint.h>

#include "vyrimgu/image.h"

// A row holds at most this many characters or symbols.
constexpr int kRowCapacity = 256;

// Pixel (x, y) of a 1-bit image is light when its bit equals the space bit.
inline bool bit_at(const img_record* img, int32_t x, int32_t y) {
  const uint8_t b = img->data[int64_t{y} * img->bytes_line + (x >> 3)];
  return (b >> (7 - (x & 7))) & 1;
}
inline bool is_light(const img_record* img, int32_t x, int32_t y, bool space_bit) {
  return bit_at(img, x, y) == space_bit;
}

// The four rows of a band, in scanning order: the middle, the quarter, three quarters and
// three eighths of the band.
struct scan_rows {
  int32_t row[4];
};
inline scan_rows band_rows(int32_t ylo, int32_t yhi) {
  const int32_t c = (yhi - ylo) / 2;
  return {{ylo + c, ylo + c / 2, (ylo + c) + (yhi - ylo - c) / 2, (ylo + c / 2) + (c - c / 2) / 2}};
}

// The vote of three rows at one place; `none` stands for a row without a reading there.
// Three readings: the first when it agrees with either other, else the second when the last
// two agree. Two readings must agree; one reading stands alone. Gives `none` without result.
template <class T>
T vote3(T a, T b, T c, T none) {
  const int votes = (a != none) + (b != none) + (c != none);
  if (votes == 3) {
    if (a == b || a == c) return a;
    return b == c ? b : none;
  }
  if (votes == 2) {
    const T first = a != none ? a : b;
    const T second = c != none ? c : b;
    return first == second ? first : none;
  }
  if (votes == 1) return a != none ? a : (b != none ? b : c);
  return none;
}

// Checks a band given to a decoder: a 1-bit image whose data holds its rows, a band inside
// it, places for the result. Sets the length out to 0 as soon as there is one. Logs what is
// wrong and gives its result code, else 0.
int32_t check_band(const char* op, const img_record* img, int32_t xlo, int32_t ylo, int32_t xhi,
                   int32_t yhi, char** text_out, int32_t* length_out);

// Hands the decoded text to the caller in a buffer of exactly its length (texts flags); an
// empty text is handed over as a null pointer and length 0, with nothing allocated.
int32_t deliver_text(img_allocator* alloc, const char* text, int32_t length, char** text_out,
                     int32_t* length_out);
