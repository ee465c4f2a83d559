// The EXIF orientation of a JPEG file: the Orientation entry (tag 0x0112) of the first
// directory of the TIFF structure in an APP1 "Exif" segment before the scan. Every offset
// is checked against the segment, which is all that is read. The bytes given may be only
// the head of the file: *more says that the walk ran past them before it could decide.
#include "jpeg_codec.h"

namespace {

uint32_t get(const uint8_t* p, int n, bool big) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint32_t{p[big ? i : n - 1 - i]} << (8 * (n - 1 - i));
  return v;
}

int from_tiff(const uint8_t* t, int64_t n) {
  if (n < 8) return 1;
  const bool big = t[0] == 'M' && t[1] == 'M';
  if (!big && !(t[0] == 'I' && t[1] == 'I')) return 1;
  if (get(t + 2, 2, big) != 42) return 1;
  const int64_t dir = get(t + 4, 4, big);
  if (dir < 8 || dir + 2 > n) return 1;
  const int64_t entries = get(t + dir, 2, big);
  for (int64_t i = 0; i < entries; ++i) {
    const int64_t at = dir + 2 + 12 * i;
    if (at + 12 > n) break;
    if (get(t + at, 2, big) != 0x0112) continue;
    if (get(t + at + 2, 2, big) != 3 || get(t + at + 4, 4, big) != 1) return 1;  // one SHORT
    const uint32_t v = get(t + at + 8, 2, big);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
  }
  return 1;
}

}  // namespace

int jpeg_exif_orientation(const uint8_t* bytes, int64_t size, bool* more) {
  *more = false;
  int64_t at = 2;
  for (;;) {
    if (at + 4 > size) {
      *more = true;
      return 1;
    }
    if (bytes[at] != 0xFF) return 1;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // the scan or the end: no EXIF before
    const int64_t length = int64_t{bytes[at + 2]} << 8 | bytes[at + 3];
    if (length < 2) return 1;
    if (at + 2 + length > size) {
      *more = true;
      return 1;
    }
    const uint8_t* seg = bytes + at + 4;
    if (marker == 0xE1 && length >= 8 && memcmp(seg, "Exif\0\0", 6) == 0)
      return from_tiff(seg + 6, length - 8);
    at += 2 + length;
  }
}
