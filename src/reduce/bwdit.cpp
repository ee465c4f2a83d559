// igbwdit: black-and-white Floyd-Steinberg dithering of a luminance value into one bit per
// pixel (1 = white). Flags 0x800, 0x1000 and 0x2000 choose a darker or lower-contrast
// luminance; the right, below and below-left shares are rounded, and the below-right
// neighbour takes what they leave of the error.
#include "image/record.h"
#include "module/bridge.h"
#include "reduce/diffuse.h"
#include "reduce/pixels.h"
#include "image/scratch.h"

namespace {

struct luminance {
  // The constant c is added once per pixel; wr, wg and wb already include the contrast scale.
  double c, wr, wg, wb;
};

luminance luminance_for(uint32_t flags) {
  double s = 1.0, c = 0.0;
  if (flags & 0x800) {
    s = 0.8;
  } else if (flags & 0x1000) {
    s = 0.7;
    c = 25.5;
  } else if (flags & 0x2000) {
    s = 0.8;
    c = 25.5;
  }
  return luminance{c, 0.3 * s, 0.59 * s, 0.11 * s};
}

// Rounds to nearest, halves up: every term is non-negative.
inline int16_t grey_of(const luminance& l, int r, int g, int b) {
  return static_cast<int16_t>(static_cast<int>(((r * l.wr + l.c) + g * l.wg) + b * l.wb + 0.5));
}

}  // namespace

int32_t bwdit_view(img_allocator* alloc, const pix_view& v, uint8_t* bits, uint32_t flags) {
  const bool cmap8 = pix_is_cmap8(v);
  if (!cmap8 && !(v.type == IMG_RGBA && v.depth == 24)) {
    host_log("%-3zB/W Dither does not support image type=%d with depth=%d", v.type, v.depth);
    return IMG_E_BADARG;
  }
  const luminance l = luminance_for(flags);
  scratch_blocks scratch(alloc);
  const int64_t row_bytes = 2 * v.stride * (v.depth / 8);
  auto* row_a = scratch.take<int16_t>(row_bytes);
  auto* row_b = scratch.take<int16_t>(row_bytes);
  if (!row_a || !row_b) return IMG_E_NOMEM;

  const int w = v.width, h = v.height;
  if (w <= 0 || h <= 0) return IMG_OK;
  int16_t cmap_grey[256] = {};
  if (cmap8) {
    for (int i = 0; i < 256; ++i) {
      cmap_entry e{0, 0, 0};
      // Indices past the colormap's end count as black, which still becomes grey 26 when c is
      // 25.5.
      if (v.cmap && i < v.cmap_length) e = v.cmap[i];
      cmap_grey[i] = grey_of(l, e.red >> 8, e.green >> 8, e.blue >> 8);
    }
  }
  auto convert = [&](int y, int16_t* row) {
    const uint8_t* s = v.data + y * v.stride;
    if (cmap8) {
      for (int x = 0; x < w; ++x) row[x] = cmap_grey[s[x]];
    } else {
      for (int x = 0; x < w; ++x) row[x] = grey_of(l, s[3 * x], s[3 * x + 1], s[3 * x + 2]);
    }
  };

  const int16_t* t3 = kFsTables.t3.at();
  const int16_t* t5 = kFsTables.t5.at();
  const int16_t* t7 = kFsTables.t7.at();
  const int64_t out_row = (int64_t{w} + 7) / 8;
  int16_t* cur = row_a;
  int16_t* next = row_b;
  // Row 0 goes into next because the swap at the top of the loop makes it cur.
  convert(0, next);
  for (int y = 0; y < h; ++y) {
    int16_t* tmp = cur;
    cur = next;
    next = tmp;
    const bool below = y < h - 1;
    // The row below must be converted before this row spreads its error: the conversion overwrites
    // the old values there, and the shares are then added on top.
    if (below) convert(y + 1, next);
    uint8_t* o = bits + y * out_row;
    for (int x = 0; x < w; ++x) {
      const int val = clamp255(cur[x]);
      const bool white = val >= 126;
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
      // Both outcomes write their bit, so the buffer need not be cleared first; padding bits after
      // the last pixel keep their old value.
      if (white)
        o[x >> 3] = static_cast<uint8_t>(o[x >> 3] | mask);
      else
        o[x >> 3] = static_cast<uint8_t>(o[x >> 3] & ~mask);
      // After clamping, e lies in -129..125, inside the range of the weight tables.
      const int e = val - (white ? 255 : 0);
      if (e == 0) continue;
      const bool right = x < w - 1;
      int given = 0;
      if (right) {
        add16(cur[x + 1], t7[e]);
        given += t7[e];
      }
      if (below) {
        add16(next[x], t5[e]);
        given += t5[e];
        if (x > 0) {
          add16(next[x - 1], t3[e]);
          given += t3[e];
        }
        // For e = 100 the shares are 44, 31 and 19, leaving 6 here. In column 0 the 19 is not
        // given, so this neighbour gets 25. In the last column the remainder is dropped.
        if (right) add16(next[x + 1], e - given);
      }
    }
  }
  return IMG_OK;
}

extern "C" int32_t igbwdit(img_allocator* alloc, img_record* image, uint8_t* bits, uint32_t flags) {
  const int32_t rc = reduce_check_args("igbwdit", image, bits);
  if (rc != IMG_OK) return rc;
  const pix_view v = pix_view_of(image);
  // An unsupported format skips the data check, so that bwdit_view refuses it with its own
  // message.
  if (pix_is_cmap8(v) || (v.type == IMG_RGBA && v.depth == 24)) {
    const int32_t bad = reduce_check_source("igbwdit", image);
    if (bad != IMG_OK) return bad;
  }
  return bwdit_view(alloc, v, bits, flags);
}
