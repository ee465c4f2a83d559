// Small images for the colour-reduction tests: a plain description of an image, records
// built from it with a given allocator, and the check that a record still matches it.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "support/check_alloc.h"
#include "vyrimgu/image.h"

struct image_desc {
  int16_t type = IMG_RGBA;
  uint8_t depth = 24;
  int16_t width = 0, height = 0;
  int16_t bytes_line = 0;
  std::vector<uint8_t> data;
  std::vector<cmap_entry> cmap;
  bool aux = false;
};

// A packed RGB image whose pixel (x, y) has the colour f(x, y) = {r, g, b}.
image_desc rgb_image(int w, int h, const std::function<std::vector<uint8_t>(int, int)>& f);
// A uniform RGB image.
image_desc rgb_fill(int w, int h, uint8_t r, uint8_t g, uint8_t b);
// An 8-bit colour-mapped image with the given colormap and pixel bytes (row by row).
image_desc cmap_image(int w, int h, std::vector<cmap_entry> cmap, std::vector<uint8_t> pixels);
// A deterministic pseudo-random RGB image (smooth gradients with noise).
image_desc noisy_rgb(int w, int h, uint32_t seed);
// A photograph-like RGB scene: a sky gradient, lit spheres with hard edges, a striped ground
// and fine grain, all placed by the seed.
image_desc photo_rgb(int w, int h, uint32_t seed);

// A record owning copies of the description's blocks, all from `a` (the allocator's counters are
// left as they were, so an allocation sweep counts only what the operation takes).
img_record* make_image(check_alloc& a, const image_desc& s);
// Releases an image made by make_image or by an operation.
void free_image(check_alloc& a, img_record* img);
// Expects the record to hold exactly the description's fields and blocks.
void expect_image(const img_record* r, const image_desc& s);

inline cmap_entry entry8(int r, int g, int b) {
  return cmap_entry{static_cast<uint16_t>(r << 8), static_cast<uint16_t>(g << 8),
                    static_cast<uint16_t>(b << 8)};
}
inline bool operator==(const cmap_entry& a, const cmap_entry& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
std::ostream& operator<<(std::ostream& os, const cmap_entry& e);

// The colormap of a record as a vector.
std::vector<cmap_entry> cmap_of(const img_record* r);
// The data of a record as a vector.
std::vector<uint8_t> data_of(const img_record* r);
