// Rectangle extraction: igcrop copies the rectangle between two corners (in any order) of an
// image of any depth into an output of exactly that size.
#include <string.h>

#include "image/output.h"
#include "image/record.h"
#include "module/bridge.h"

namespace {

// Depths whose pixels can be located: packed 1, 2, 4 bits, or whole bytes.
bool depth_supported(int32_t depth) {
  return depth == 1 || depth == 2 || depth == 4 || (depth >= 8 && depth % 8 == 0);
}

// Copies `count` pixels of `depth` bits (below 8) from bit `from` of `src` to the start of
// `dst`, most significant bit first.
void copy_bits(const uint8_t* src, int64_t from, uint8_t* dst, int64_t count, int32_t depth) {
  const int64_t bits = count * depth;
  if ((from & 7) == 0) {
    memcpy(dst, src + (from >> 3), static_cast<size_t>((bits + 7) >> 3));
    const int64_t tail = bits & 7;
    if (tail) dst[bits >> 3] &= static_cast<uint8_t>(0xFF00u >> tail);
    return;
  }
  for (int64_t i = 0; i < bits; ++i) {
    const int64_t s = from + i;
    if ((src[s >> 3] >> (7 - (s & 7))) & 1) dst[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
  }
}

}  // namespace

extern "C" int32_t igcrop(img_allocator* alloc, img_record* src, img_record** out, int32_t x1,
                          int32_t y1, int32_t x2, int32_t y2, uint32_t flags) {
  if (!src) return IMG_E_NULLIMG;
  const int64_t xlo = x1 < x2 ? x1 : x2, xhi = x1 < x2 ? x2 : x1;
  const int64_t ylo = y1 < y2 ? y1 : y2, yhi = y1 < y2 ? y2 : y1;
  if (xlo < 0 || ylo < 0 || xhi > src->width - 1 || yhi > src->height - 1) {
    host_log("%1zigcrop: rectangle %lld,%lld to %lld,%lld is not inside the %dx%d image",
             static_cast<long long>(xlo), static_cast<long long>(ylo),
             static_cast<long long>(xhi), static_cast<long long>(yhi), src->width, src->height);
    return IMG_E_BADOPT;
  }
  if (!depth_supported(src->depth)) {
    host_log("%1zigcrop: depth %d is not supported", src->depth);
    return IMG_E_UNSUPPORTED;
  }
  if (const int32_t rc = img_check_data("igcrop", src); rc != IMG_OK) return rc;
  const int64_t w = xhi - xlo + 1, h = yhi - ylo + 1;
  int32_t bpl = 0, len = 0;
  if (const int32_t rc = img_out_geometry("igcrop", w, h, src->depth, &bpl, &len); rc != IMG_OK)
    return rc;

  img_output o(alloc, src, out);
  if (const int32_t rc = o.prepare(len); rc != IMG_OK) return rc;
  const int32_t depth = src->depth;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* row = src->data + (ylo + y) * src->bytes_line;
    uint8_t* dst = o.data() + y * bpl;
    if (depth >= 8) {
      memcpy(dst, row + xlo * (depth / 8), static_cast<size_t>(w * (depth / 8)));
    } else {
      memset(dst, 0, static_cast<size_t>(bpl));
      copy_bits(row, xlo * depth, dst, w, depth);
    }
  }
  // Every output owns its colormap: a copy of the source's even when flags ask to share it,
  // so that no two records free one block.
  return o.finish(flags & ~uint32_t{IMG_FLAG_SHARE_CMAP}, static_cast<int32_t>(w),
                  static_cast<int32_t>(h), bpl);
}
