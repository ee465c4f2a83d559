// The pixel moves of right-angle turns. Every output pixel is a copy of one source pixel; the
// quarter turns go through square tiles so that both the rows read and the rows written
// stay in cache.
#include <string.h>

#include "pixel/pixels.h"
#include "pixel/reverse.h"
#include "pixel/turn.h"

namespace {

constexpr int kBlock = 32;

struct plane {
  const uint8_t* src;
  int64_t sbpl;
  uint8_t* dst;
  int64_t dbpl;
  int64_t w, h;  // source geometry
};

// Quarter turns of whole-byte pixels of `bytes` bytes each. With cw set the output pixel
// (r, c) is source (x = r, y = h - 1 - c), else source (x = w - 1 - r, y = c).
void quarter_any(const plane& p, bool cw, int n) {
  const int64_t ow = p.h, oh = p.w;
  for (int64_t r0 = 0; r0 < oh; r0 += kBlock) {
    const int64_t r1 = r0 + kBlock < oh ? r0 + kBlock : oh;
    for (int64_t c0 = 0; c0 < ow; c0 += kBlock) {
      const int64_t c1 = c0 + kBlock < ow ? c0 + kBlock : ow;
      for (int64_t r = r0; r < r1; ++r) {
        uint8_t* d = p.dst + r * p.dbpl + c0 * n;
        for (int64_t c = c0; c < c1; ++c, d += n) {
          const int64_t x = cw ? r : p.w - 1 - r, y = cw ? p.h - 1 - c : c;
          memcpy(d, p.src + y * p.sbpl + x * n, static_cast<size_t>(n));
        }
      }
    }
  }
}

// Quarter turns of N-byte pixels through a tile of kCols source rows by up to kRows pixels:
// the tile's row pieces are first copied into a small contiguous block (long sequential
// reads, no cache-set aliasing whatever the image's stride) while the next tile's rows are
// fetched, then each output row piece is gathered from the block.
template <int N>
void quarter_tiled(const plane& p, bool cw) {
  // A 48 KiB block: 16 output columns by as many output rows as that holds.
  constexpr int64_t kCols = 16, kRows = 3072 / N;
  constexpr int64_t kStride = kRows * N;
  alignas(64) uint8_t tile[kCols * kStride];
  const int64_t ow = p.h, oh = p.w;
  for (int64_t r0 = 0; r0 < oh; r0 += kRows) {
    const int64_t nr = oh - r0 < kRows ? oh - r0 : kRows;
    const int64_t xlo = cw ? r0 : p.w - r0 - nr;  // the source columns of these output rows
    for (int64_t c0 = 0; c0 < ow; c0 += kCols) {
      const int64_t nc = ow - c0 < kCols ? ow - c0 : kCols;
      for (int64_t t = 0; t < nc; ++t) {
        const int64_t y = cw ? p.h - 1 - (c0 + t) : c0 + t;
        memcpy(tile + t * kStride, p.src + y * p.sbpl + xlo * N, static_cast<size_t>(nr * N));
      }
      // The source rows of the next tile, fetched while this one is written out.
      const int64_t next_c0 = c0 + kCols < ow ? c0 + kCols : 0;
      const int64_t next_r0 = c0 + kCols < ow ? r0 : r0 + kRows;
      const int64_t next_nr = oh - next_r0 < kRows ? oh - next_r0 : kRows;
      const int64_t next_xlo = cw ? next_r0 : p.w - next_r0 - next_nr;
      auto prefetch_row = [&](int64_t t) {
        if (next_r0 >= oh || next_c0 + t >= ow) return;
        const int64_t y = cw ? p.h - 1 - (next_c0 + t) : next_c0 + t;
        const uint8_t* row = p.src + y * p.sbpl + next_xlo * N;
        for (int64_t b = 0; b < next_nr * N; b += 64) __builtin_prefetch(row + b, 0, 2);
      };
      for (int64_t i = 0; i < nr; ++i) {
        for (int64_t t = i; t < kCols; t += nr) prefetch_row(t);
        const uint8_t* s = tile + (cw ? i : nr - 1 - i) * N;
        uint8_t* d = p.dst + (r0 + i) * p.dbpl + c0 * N;
        if constexpr (N == 3) {
          // Four-byte moves; each one's extra byte is overwritten by the next pixel.
          int64_t t = 0;
          for (; t + 1 < nc; ++t) {
            uint32_t v;
            memcpy(&v, s + t * kStride, 4);
            memcpy(d + t * 3, &v, 4);
          }
          memcpy(d + t * 3, s + t * kStride, 3);
        } else {
          for (int64_t t = 0; t < nc; ++t) memcpy(d + t * N, s + t * kStride, N);
        }
      }
    }
  }
}

void half_bytes(const plane& p, int n) {
  for (int64_t r = 0; r < p.h; ++r) {
    px_reverse_row(p.dst + r * p.dbpl, p.src + (p.h - 1 - r) * p.sbpl, p.w, n);
  }
}

template <int N>
void turn_bytes(const plane& p, int32_t angle, int bytes) {
  if (angle == 180) half_bytes(p, bytes);
  else if constexpr (N == 0) quarter_any(p, angle == 90, bytes);
  else quarter_tiled<N>(p, angle == 90);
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

