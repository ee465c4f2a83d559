// vyrops_flip_in_place: igflip's mirror done inside the image's own data. A command mirroring
// its own picture needs the old pixels no more, so the second buffer igflip fills (and the
// pages the system makes for it, a third of the time on a large picture) is spared.
#include "ops_internal.h"

namespace {

// Reverses the order of the w pixels of `row` (n bytes each) through `tmp`.
template <int N>
void reverse_row(uint8_t* row, uint8_t* tmp, int64_t w) {
  const uint8_t* s = row + (w - 1) * N;
  uint8_t* d = tmp;
  for (int64_t x = 0; x < w; ++x, s -= N, d += N) memcpy(d, s, N);
  memcpy(row, tmp, static_cast<size_t>(w * N));
}

}  // namespace

extern "C" int32_t vyrops_flip_in_place(img_allocator* alloc, img_record* image,
                                        int32_t direction) {
  using namespace vyrops;
  if (!image || !image->data || image->display != 0 || (direction != 0 && direction != 1))
    return 0;
  const int depth = image->depth;
  if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return 0;
  const int64_t w = image->width, h = image->height, n = depth / 8;
  const int64_t bpl = w * n;
  if (w <= 0 || h <= 0 || image->bytes_line != bpl || image->data_length != bpl * h) return 0;
  block<uint8_t> tmp(alloc);
  if (!tmp.take(bpl, 0)) return IMG_E_NOMEM;
  uint8_t* data = image->data;
  if (direction == 1) {
    for (int64_t y = 0; y < h / 2; ++y) {
      uint8_t* a = data + y * bpl;
      uint8_t* b = data + (h - 1 - y) * bpl;
      memcpy(tmp.get(), a, static_cast<size_t>(bpl));
      memcpy(a, b, static_cast<size_t>(bpl));
      memcpy(b, tmp.get(), static_cast<size_t>(bpl));
    }
    return 1;
  }
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* row = data + y * bpl;
    switch (n) {
      case 1: reverse_row<1>(row, tmp.get(), w); break;
      case 2: reverse_row<2>(row, tmp.get(), w); break;
      case 3: reverse_row<3>(row, tmp.get(), w); break;
      default: reverse_row<4>(row, tmp.get(), w); break;
    }
  }
  return 1;
}
