// Images for tests, made through a checking allocator so that igfree releases them with the
// sizes they were allocated with; pixel access for every packed and whole-byte depth.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "support/check_alloc.h"
#include "vyrimgu/image.h"

// A zero-filled image. bytes_line 0 means rows packed to the byte; cmap_length entries are
// allocated (all black) when above 0. The allocator's call count is left as it was, so an
// allocation sweep counts only the operation's own calls.
img_record* make_image(check_alloc& a, int width, int height, int type, int depth,
                       int bytes_line = 0, int cmap_length = 0);

// Pixel x of row y as an unsigned number of `depth` bits (depths 1, 2, 4: packed from the
// most significant bit; 8 and more: depth / 8 bytes, first byte most significant).
uint32_t get_pixel(const img_record* img, int x, int y);
void set_pixel(img_record* img, int x, int y, uint32_t value);

// A 1-bit GRAY image from rows of '#' (dark, bit 0) and anything else (light, bit 1).
img_record* make_bits(check_alloc& a, const std::vector<std::string>& rows);

// The whole record and its data, colormap and auxiliary block, for checking that a source
// stayed as it was.
struct image_snapshot {
  std::vector<uint8_t> record, data, cmap, aux;
  explicit image_snapshot(const img_record* img);
  bool operator==(const image_snapshot&) const = default;
};
