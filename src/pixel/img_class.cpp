// Reading operations of the pixel-access class, one per depth.
#include "pixel/img_class.h"

#include <string.h>

#include "image/record.h"
#include "module/bridge.h"

namespace {

// Each reader turns pixel x of the row at row_offset into three doubles; init_img_class picks one
// by depth, and none of them checks x against the width.
void get_indexed(const img_class* c, int64_t x, double rgb[3]) {
  const cmap_entry e = img_cmap_at(c->image, c->image->data[c->row_offset + x]);
  rgb[0] = e.red >> 8;
  rgb[1] = e.green >> 8;
  rgb[2] = e.blue >> 8;
}

template <int N>
void get_bytes(const img_class* c, int64_t x, double rgb[3]) {
  // N is the pixel stride, so at depth 32 pixel 2 starts at byte 8 and its fourth byte is skipped.
  const uint8_t* p = c->image->data + c->row_offset + x * N;
  rgb[0] = p[0];
  rgb[1] = p[1];
  rgb[2] = p[2];
}

void get_bit(const img_class* c, int64_t x, double rgb[3]) {
  // The leftmost pixel is the high bit: x = 10 tests mask 0x20 of byte 1.
  const uint8_t b = c->image->data[c->row_offset + (x >> 3)];
  const double v = (b & (0x80 >> (x & 7))) ? 255.0 : 0.0;
  rgb[0] = rgb[1] = rgb[2] = v;
}

}  // namespace

bool init_img_class(img_class* c, img_record* image) {
  memset(c, 0, sizeof *c);
  c->image = image;
  switch (image->depth) {
    case 8: c->get = get_indexed; break;
    case 24: c->get = get_bytes<3>; break;
    case 32: c->get = get_bytes<4>; break;
    case 1: c->get = get_bit; break;
    // The memset leaves get null here, so callers must test the result before reading.
    default:
      host_log("init_img_class: Incorrect image depth = %d", image->depth);
      return false;
  }
  return true;
}
