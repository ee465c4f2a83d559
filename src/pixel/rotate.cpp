// igrot90: quarter, half and three-quarter turns clockwise. Every output pixel is a copy of
// one source pixel; the quarter turns walk the image in square blocks so that both the
// rows read and the rows written stay in cache.
#include <string.h>

#include "image/output.h"
#include "module/bridge.h"
#include "pixel/pixels.h"
#include "pixel/turn.h"
#include "vyrimgu/vector.h"

namespace {

constexpr int kBlock = 32;

struct plane {
  const uint8_t* src;
  int64_t sbpl;
  uint8_t* dst;
  int64_t dbpl;
  int64_t w, h;  // source geometry
};

template <int N>
inline void copy_px(uint8_t* d, const uint8_t* s) {
  memcpy(d, s, N);
}

// Quarter turns of whole-byte pixels of N bytes (N = 0: `bytes` bytes each). With cw set the
// output pixel (r, c) is source (x = r, y = h - 1 - c), else source (x = w - 1 - r, y = c).
template <int N>
void quarter_bytes(const plane& p, bool cw, int bytes) {
  const int n = N ? N : bytes;
  const int64_t ow = p.h, oh = p.w;
  for (int64_t r0 = 0; r0 < oh; r0 += kBlock) {
    const int64_t r1 = r0 + kBlock < oh ? r0 + kBlock : oh;
    for (int64_t c0 = 0; c0 < ow; c0 += kBlock) {
      const int64_t c1 = c0 + kBlock < ow ? c0 + kBlock : ow;
      for (int64_t r = r0; r < r1; ++r) {
        uint8_t* d = p.dst + r * p.dbpl + c0 * n;
        if (cw) {
          const uint8_t* s = p.src + (p.h - 1 - c0) * p.sbpl + r * n;
          for (int64_t c = c0; c < c1; ++c, d += n, s -= p.sbpl) {
            if (N) copy_px<N>(d, s); else memcpy(d, s, static_cast<size_t>(n));
          }
        } else {
          const uint8_t* s = p.src + c0 * p.sbpl + (p.w - 1 - r) * n;
          for (int64_t c = c0; c < c1; ++c, d += n, s += p.sbpl) {
            if (N) copy_px<N>(d, s); else memcpy(d, s, static_cast<size_t>(n));
          }
        }
      }
    }
  }
}

template <int N>
void half_bytes(const plane& p, int bytes) {
  const int n = N ? N : bytes;
  for (int64_t r = 0; r < p.h; ++r) {
    uint8_t* d = p.dst + r * p.dbpl;
    const uint8_t* s = p.src + (p.h - 1 - r) * p.sbpl + (p.w - 1) * n;
    for (int64_t c = 0; c < p.w; ++c, d += n, s -= n) {
      if (N) copy_px<N>(d, s); else memcpy(d, s, static_cast<size_t>(n));
    }
  }
}

template <int N>
void turn_bytes(const plane& p, int32_t angle, int bytes) {
  if (angle == 180) half_bytes<N>(p, bytes);
  else quarter_bytes<N>(p, angle == 90, bytes);
}

// Packed pixels, moved one by one; padding bits after the last pixel of a row are 0.
void turn_packed(const plane& p, int32_t angle, int d) {
  const int64_t ow = angle == 180 ? p.w : p.h, oh = angle == 180 ? p.h : p.w;
  for (int64_t r = 0; r < oh; ++r) {
    uint8_t* drow = p.dst + r * p.dbpl;
    memset(drow, 0, static_cast<size_t>(p.dbpl));
    for (int64_t c = 0; c < ow; ++c) {
      int64_t x, y;
      if (angle == 90) { x = r; y = p.h - 1 - c; }
      else if (angle == 180) { x = p.w - 1 - c; y = p.h - 1 - r; }
      else { x = p.w - 1 - r; y = c; }
      const uint32_t v = px_packed_get(p.src + y * p.sbpl, x, d);
      if (v) px_packed_put(drow, c, d, v);
    }
  }
}

}  // namespace

void img_turn_pixels(const uint8_t* src, int64_t sbpl, int64_t w, int64_t h, int depth,
                     int32_t angle, uint8_t* dst, int64_t dbpl) {
  const plane p{src, sbpl, dst, dbpl, w, h};
  if (px_is_packed(depth)) {
    turn_packed(p, angle, depth);
    return;
  }
  switch (depth / 8) {
    case 1: turn_bytes<1>(p, angle, 1); break;
    case 2: turn_bytes<2>(p, angle, 2); break;
    case 3: turn_bytes<3>(p, angle, 3); break;
    case 4: turn_bytes<4>(p, angle, 4); break;
    default: turn_bytes<0>(p, angle, depth / 8); break;
  }
}

extern "C" int32_t igrot90(img_allocator* alloc, img_record* src, img_record** out,
                           int32_t angle, uint32_t flags) {
  if (!src) return IMG_E_NULLIMG;
  if (angle != 90 && angle != 180 && angle != 270) {
    host_log("%-3zOnly 90 degree increments supported.");
    return IMG_E_BADOPT;
  }
  int32_t rc = img_check_data("igrot90", src);
  if (rc != IMG_OK) return rc;
  const int depth = src->depth;
  if (!px_movable_depth(depth)) {
    host_log("%1zigrot90: an image of depth %d cannot be turned", depth);
    return IMG_E_UNSUPPORTED;
  }
  const int64_t ow = angle == 180 ? src->width : src->height;
  const int64_t oh = angle == 180 ? src->height : src->width;
  int32_t obpl = 0, olen = 0;
  rc = img_out_geometry("igrot90", ow, oh, depth, &obpl, &olen);
  if (rc != IMG_OK) return rc;

  img_output o(alloc, src, out);
  rc = o.prepare(olen);
  if (rc != IMG_OK) return rc;

  img_turn_pixels(src->data, src->bytes_line, src->width, src->height, depth, angle, o.data(),
                  obpl);
  return o.finish(flags, static_cast<int32_t>(ow), static_cast<int32_t>(oh), obpl);
}
