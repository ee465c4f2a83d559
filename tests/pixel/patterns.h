// Patterned test images for the pixel operations: every pixel differs from its neighbours
// at every depth, so a pixel moved to the wrong place shows.
#pragma once
#include <stdint.h>

#include <gtest/gtest.h>

#include "support/check_alloc.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

inline uint32_t pattern_value(int x, int y, int depth) {
  const uint32_t v = static_cast<uint32_t>(x * 7 + y * 13 + 5) * 2654435761u;
  return depth >= 32 ? v : v & ((1u << depth) - 1);
}

// A w x h image whose pixels follow pattern_value; `pad` extra bytes end every row. CMAP
// images get a small colormap.
inline img_record* patterned(check_alloc& a, int w, int h, int type, int depth, int pad = 0) {
  img_record* img = make_image(a, w, h, type, depth, pad ? (w * depth + 7) / 8 + pad : 0,
                               type == IMG_CMAP ? 4 : 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) set_pixel(img, x, y, pattern_value(x, y, depth));
  // Padding bytes hold a value no pixel reading may pick up.
  for (int y = 0; y < h && pad; ++y)
    for (int i = (w * depth + 7) / 8; i < img->bytes_line; ++i) img->data[y * img->bytes_line + i] = 0xA5;
  if (img->cmap) img->cmap[2] = {1, 2, 3};
  return img;
}

// Runs op(a, src, &out) on the image make(a) gives with each allocation failing in turn: a
// failed call leaves the source as it was and gives no output, and nothing is left
// allocated. The number of calls that failed with IMG_E_NOMEM.
template <class Make, class Op>
int sweep_keeps_source(Make&& make, Op&& op) {
  return run_alloc_sweep(
      [&](check_alloc& a) {
        img_record* src = make(a);
        const image_snapshot before(src);
        img_record* out = nullptr;
        const int32_t rc = op(a, src, &out);
        if (rc != IMG_OK) {
          EXPECT_TRUE(image_snapshot(src) == before);
          EXPECT_EQ(out, nullptr);
        }
        igfree(a, out);
        igfree(a, src);
        return rc;
      },
      IMG_E_NOMEM);
}
