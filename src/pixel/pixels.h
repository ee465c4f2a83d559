// Pixel addressing shared by the pixel operations: packed pixels of depth 1, 2 and 4 (the
// first pixel of a byte in its high bits), whole-byte pixels, and the checks every
// operation makes of a source record before reading it.
#pragma once
#include <stdint.h>
#include <string.h>

#include "image/record.h"
#include "module/bridge.h"
#include "vyrimgu/image.h"

// Pixel x of a row of packed d-bit pixels (d = 1, 2 or 4).
inline uint32_t px_packed_get(const uint8_t* row, int64_t x, int d) {
  const int64_t bit = x * d;
  const int shift = 8 - d - static_cast<int>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << d) - 1);
}

// Writes pixel x of a row of packed d-bit pixels, leaving its neighbours alone.
inline void px_packed_put(uint8_t* row, int64_t x, int d, uint32_t v) {
  const int64_t bit = x * d;
  const int shift = 8 - d - static_cast<int>(bit & 7);
  const uint8_t mask = static_cast<uint8_t>(((1u << d) - 1) << shift);
  uint8_t& b = row[bit >> 3];
  b = static_cast<uint8_t>((b & ~mask) | ((v << shift) & mask));
}

// The d-bit field at bit x * d of a row, most significant bit first, for any depth up to
// 32 (whole bytes read big-endian).
inline uint32_t px_field_get(const uint8_t* row, int64_t x, int d) {
  if (d == 8) return row[x];
  if (d == 1 || d == 2 || d == 4) return px_packed_get(row, x, d);
  int64_t bit = x * d;
  uint32_t v = 0;
  for (int i = 0; i < d; ++i, ++bit) v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
  return v;
}

inline bool px_is_packed(int depth) { return depth == 1 || depth == 2 || depth == 4; }

// Depths whose pixels the geometric operations move: packed 1, 2, 4, or whole bytes.
inline bool px_movable_depth(int depth) {
  return px_is_packed(depth) || (depth >= 8 && depth % 8 == 0);
}

// A missing image argument: IMG_E_NULLIMG, with a log line naming the operation.
inline int32_t px_no_image(const char* op) {
  host_log("%1z%s: no image was given", op);
  return IMG_E_NULLIMG;
}

// A source that can be read as it claims (IMG_E_BADDATA with a log line otherwise). An image
// with no rows or no columns has nothing to read and passes when its fields are consistent.
inline int32_t px_check_source(const char* op, const img_record* src) {
  return img_check_data(op, src);
}

// Reads the colour of any pixel of the images whose colour is defined: colour-mapped of
// depth 1, 2, 4 or 8 (a missing colormap entry reads black), RGBA of depth 24 or 32 (red,
// green, blue; alpha ignored), grey of depth 2, 4 or 8 (the grey level spread over 0..255).
// Components are bytes: colormap intensities shifted right by 8.
struct px_reader {
  const img_record* img = nullptr;
  int kind = 0;  // 1 colormap, 2 RGBA, 3 grey

  bool init(const img_record* image) {
    img = image;
    const int d = image->depth;
    if (image->type == IMG_CMAP && (px_is_packed(d) || d == 8)) kind = 1;
    else if (image->type == IMG_RGBA && (d == 24 || d == 32)) kind = 2;
    else if (image->type == IMG_GRAY && (d == 2 || d == 4 || d == 8)) kind = 3;
    else kind = 0;
    return kind != 0;
  }

  void get(int64_t x, int64_t y, uint8_t rgb[3]) const {
    const uint8_t* row = img->data + y * img->bytes_line;
    if (kind == 2) {
      const uint8_t* p = row + x * (img->depth / 8);
      rgb[0] = p[0];
      rgb[1] = p[1];
      rgb[2] = p[2];
      return;
    }
    const uint32_t v = px_field_get(row, x, img->depth);
    if (kind == 1) {
      const cmap_entry c = img_cmap_at(img, v);
      rgb[0] = static_cast<uint8_t>(c.red >> 8);
      rgb[1] = static_cast<uint8_t>(c.green >> 8);
      rgb[2] = static_cast<uint8_t>(c.blue >> 8);
      return;
    }
    const uint32_t g = img->depth == 8 ? v : v * (255u / ((1u << img->depth) - 1));
    rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(g);
  }
};

// A scratch block of the caller's allocator, released when the operation ends.
struct px_scratch {
  img_allocator* alloc;
  uint8_t* data = nullptr;
  int32_t size = 0;
  explicit px_scratch(img_allocator* a) : alloc(a) {}
  px_scratch(const px_scratch&) = delete;
  px_scratch& operator=(const px_scratch&) = delete;
  ~px_scratch() { img_free(alloc, data, size); }
  bool get(int64_t bytes) {
    data = static_cast<uint8_t*>(img_alloc(alloc, bytes));
    size = data ? static_cast<int32_t>(bytes) : 0;
    return data != nullptr || bytes == 0;
  }
};
