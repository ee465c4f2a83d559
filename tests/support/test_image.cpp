/*
 * Builds small images for tests, reads and writes single pixels in them, and copies an image's
 * bytes for later comparison. make_bits gets its image from make_image and fills it through
 * set_pixel, which shares its bit and byte layout with get_pixel. Rows are found by bytes_line, so
 * padded rows work too. Coordinates are not range-checked; callers must stay inside the image.
 */
#include "support/test_image.h"

#include <string.h>

img_record* make_image(check_alloc& a, int width, int height, int type, int depth,
                       int bytes_line, int cmap_length) {
  const int64_t calls = a.calls, fail_at = a.fail_at;
  // Set aside while building, so that a failure armed by the test is kept for the operation under
  // test; restored below with the count.
  a.fail_at = 0;
  img_allocator* al = a.get();
  auto* img = static_cast<img_record*>(al->alloc(al, IMG_RECORD_SIZE, IMG_AF_RECORD));
  img->width = static_cast<int16_t>(width);
  img->height = static_cast<int16_t>(height);
  img->type = static_cast<int16_t>(type);
  img->depth = static_cast<uint8_t>(depth);
  // Rounds up to whole bytes: width 10 at depth 1 gives (10 + 7) / 8 = 2.
  img->bytes_line = static_cast<int16_t>(bytes_line ? bytes_line : (width * depth + 7) / 8);
  img->data_length = img->bytes_line * height;
  if (img->data_length > 0)
    img->data = static_cast<uint8_t*>(al->alloc(al, img->data_length, IMG_AF_RECORD));
  if (type == IMG_RGBA) {
    img->r_depth = img->g_depth = img->b_depth = 8;
    img->a_depth = depth == 32 ? 8 : 0;
  }
  if (cmap_length > 0) {
    img->cmap_length = cmap_length;
    img->cmap = static_cast<cmap_entry*>(al->alloc(al, cmap_length * 6, IMG_AF_RECORD));
  }
  a.calls = calls;
  a.fail_at = fail_at;
  return img;
}

uint32_t get_pixel(const img_record* img, int x, int y) {
  const uint8_t* row = img->data + y * img->bytes_line;
  const int d = img->depth;
  if (d < 8) {
    const int bit = x * d;
    // At depth 2, x = 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, masked with 3.
    return (row[bit / 8] >> (8 - d - bit % 8)) & ((1u << d) - 1);
  }
  uint32_t v = 0;
  for (int i = 0; i < d / 8; ++i) v = (v << 8) | row[x * (d / 8) + i];
  return v;
}

void set_pixel(img_record* img, int x, int y, uint32_t value) {
  uint8_t* row = img->data + y * img->bytes_line;
  const int d = img->depth;
  if (d < 8) {
    const int bit = x * d, shift = 8 - d - bit % 8;
    // The mask keeps the neighbouring pixels in the byte and cuts off value bits beyond the depth.
    const uint32_t mask = ((1u << d) - 1) << shift;
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
    return;
  }
  // Runs from the last byte back, since the lowest byte of value is taken first; get_pixel then
  // reads the same number.
  for (int i = d / 8 - 1; i >= 0; --i, value >>= 8) row[x * (d / 8) + i] = value & 0xFF;
}

img_record* make_bits(check_alloc& a, const std::vector<std::string>& rows) {
  // The first row sets the width: shorter rows are filled up with light pixels, longer ones cut.
  const int w = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  img_record* img = make_image(a, w, static_cast<int>(rows.size()), IMG_GRAY, 1);
  for (size_t y = 0; y < rows.size(); ++y)
    for (int x = 0; x < w; ++x)
      set_pixel(img, x, static_cast<int>(y), x < static_cast<int>(rows[y].size()) && rows[y][x] == '#' ? 0 : 1);
  return img;
}

// The record's bytes include its pointers, so a block replaced by an equal one at another address
// also counts as a change. A null block leaves its vector empty.
image_snapshot::image_snapshot(const img_record* img) {
  const auto* r = reinterpret_cast<const uint8_t*>(img);
  record.assign(r, r + IMG_RECORD_SIZE);
  if (img->data) data.assign(img->data, img->data + img->data_length);
  if (img->cmap) {
    const auto* c = reinterpret_cast<const uint8_t*>(img->cmap);
    cmap.assign(c, c + img->cmap_length * 6);
  }
  if (img->aux) {
    const auto* x = reinterpret_cast<const uint8_t*>(img->aux);
    aux.assign(x, x + IMG_AUX_SIZE);
  }
}
