#include "barcode/band.h"

#include "barcode/scan.h"

namespace {

constexpr int kBlock = 8;
constexpr int kSeedMinimum = 16;  // a seed block holds more dark pixels than this

inline bool dark_at(const img_record* img, int32_t x, int32_t y) {
  return x < img->width && y < img->height && !bit_at(img, x, y);
}

int dark_in_row(const img_record* img, int32_t x, int32_t y) {
  int n = 0;
  for (int i = 0; i < kBlock; ++i) n += dark_at(img, x + i, y);
  return n;
}

int dark_in_column(const img_record* img, int32_t x, int32_t y) {
  int n = 0;
  for (int i = 0; i < kBlock; ++i) n += dark_at(img, x, y + i);
  return n;
}

}  // namespace

band_region locate_band(const img_record* img, band_region r) {
  // The darkest block whose corner lies in the region; the first one wins a tie.
  int32_t seed_x = 0, seed_y = 0;
  int best = kSeedMinimum;
  for (int64_t by = r.ylo; by <= r.yhi; by += kBlock) {
    for (int64_t bx = r.xlo; bx <= r.xhi; bx += kBlock) {
      int n = 0;
      for (int j = 0; j < kBlock; ++j) n += dark_in_row(img, static_cast<int32_t>(bx), static_cast<int32_t>(by) + j);
      if (n > best) {
        best = n;
        seed_x = static_cast<int32_t>(bx);
        seed_y = static_cast<int32_t>(by);
      }
    }
  }
  // Top: the first nearly light row at or above the seed.
  for (int32_t y = seed_y; y >= r.ylo; --y) {
    if (dark_in_row(img, seed_x, y) <= 1) {
      r.ylo = y;
      break;
    }
  }
  // Left edge: the first column from the left with some dark pixels beside the seed.
  for (int32_t x = r.xlo; x <= seed_x; ++x) {
    if (dark_in_column(img, x, seed_y) >= 3) {
      if (x - 10 > r.xlo) r.xlo = x - 10;
      break;
    }
  }
  // Bottom: the first nearly light row at or below the seed, when the band is tall enough.
  for (int32_t y = seed_y; y <= r.yhi; ++y) {
    if (dark_in_row(img, seed_x, y) <= 1) {
      if (y - r.ylo > 9) r.yhi = y;
      break;
    }
  }
  return r;
}
