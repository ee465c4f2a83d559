// The pixel moves of right-angle turns. Every output pixel is a copy of one source pixel; the
// quarter turns go through square tiles so that both the rows read and the rows written
// stay in cache.
#include <string.h>

#include "pixel/cpu_features.h"
#include "pixel/pixels.h"
#include "pixel/reverse.h"
#include "pixel/turn.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VYR_X86 1
#endif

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

#ifdef VYR_X86
// Four output row pieces of sixteen 3-byte pixels, one pixel from each of 16 tile rows, a
// 16 x 4 block transpose. Four pixels of a tile row are loaded at once and spread one to a
// 32-bit lane; a 4 x 4 lane transpose of four tile rows gives, for each output row, the
// pixels of those rows; each 48-byte output piece is then gathered with two byte shuffles
// per vector. Output piece k takes tile column col + k, or col + 3 - k when `rev` is set.
struct gather3_masks {
  alignas(16) int8_t m[3][4][16];  // [output vector][group of four tile rows][byte]
  constexpr gather3_masks() : m{} {
    for (int v = 0; v < 3; ++v) {
      for (int b = 0; b < 16; ++b) {
        const int o = 16 * v + b, pixel = o / 3;
        for (int g = 0; g < 4; ++g)
          m[v][g][b] = static_cast<int8_t>(pixel / 4 == g ? 4 * (pixel % 4) + o % 3 : -128);
      }
    }
  }
};
constexpr gather3_masks kGather3;

__attribute__((target("ssse3"))) void gather3x4_ssse3(const uint8_t* tile, int64_t stride,
                                                      int64_t col, bool rev, uint8_t* d,
                                                      int64_t dbpl) {
  const __m128i spread = rev ? _mm_setr_epi8(9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1)
                             : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  __m128i r[4][4];  // [group][output row]: lane j holds the pixel of tile row 4 group + j
  for (int g = 0; g < 4; ++g) {
    __m128i a[4];
    for (int j = 0; j < 4; ++j) {
      const uint8_t* q = tile + (4 * g + j) * stride + col * 3;
      a[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), spread);
    }
    const __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]), t1 = _mm_unpackhi_epi32(a[0], a[1]);
    const __m128i t2 = _mm_unpacklo_epi32(a[2], a[3]), t3 = _mm_unpackhi_epi32(a[2], a[3]);
    r[g][0] = _mm_unpacklo_epi64(t0, t2);
    r[g][1] = _mm_unpackhi_epi64(t0, t2);
    r[g][2] = _mm_unpacklo_epi64(t1, t3);
    r[g][3] = _mm_unpackhi_epi64(t1, t3);
  }
  auto mask = [](int v, int g) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kGather3.m[v][g]));
  };
  for (int k = 0; k < 4; ++k) {
    __m128i* o = reinterpret_cast<__m128i*>(d + k * dbpl);
    _mm_storeu_si128(o, _mm_or_si128(_mm_shuffle_epi8(r[0][k], mask(0, 0)),
                                     _mm_shuffle_epi8(r[1][k], mask(0, 1))));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_shuffle_epi8(r[1][k], mask(1, 1)),
                                         _mm_shuffle_epi8(r[2][k], mask(1, 2))));
    _mm_storeu_si128(o + 2, _mm_or_si128(_mm_shuffle_epi8(r[2][k], mask(2, 2)),
                                         _mm_shuffle_epi8(r[3][k], mask(2, 3))));
  }
}

// The same for 4-byte pixels: four 4 x 4 transposes, one 16-byte store per group of four
// tile rows and output row. Needs nothing past SSE2.
void gather4x4_sse2(const uint8_t* tile, int64_t stride, int64_t col, bool rev, uint8_t* d,
                    int64_t dbpl) {
  for (int g = 0; g < 4; ++g) {
    __m128i a[4];
    for (int j = 0; j < 4; ++j)
      a[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tile + (4 * g + j) * stride + col * 4));
    const __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]), t1 = _mm_unpackhi_epi32(a[0], a[1]);
    const __m128i t2 = _mm_unpacklo_epi32(a[2], a[3]), t3 = _mm_unpackhi_epi32(a[2], a[3]);
    const __m128i r[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                          _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
    for (int k = 0; k < 4; ++k)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k * dbpl + 16 * g), r[rev ? 3 - k : k]);
  }
}

#endif

// Quarter turns of N-byte pixels through a tile of kCols source rows by up to kRows pixels:
// the tile's row pieces are first copied into a small contiguous block (long sequential
// reads, no cache-set aliasing whatever the image's stride) while the next tile's rows are
// fetched, then each output row piece is gathered from the block.
template <int N>
void quarter_tiled(const plane& p, bool cw) {
  // A 48 KiB block: 16 output columns by as many output rows as that holds.
  constexpr int64_t kCols = 16, kRows = 3072 / N;
  constexpr int64_t kStride = kRows * N;
  // How many output rows ahead of the one being written its piece is fetched for writing.
  constexpr int64_t kAhead = 64;
  // 16 bytes more than the rows take: vector loads of a row's last pixels read past them.
  alignas(64) uint8_t tile[kCols * kStride + 16];
#ifdef VYR_X86
  const bool vec = N == 4 || (N == 3 && cpu_has_ssse3());
#endif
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
      // Spread evenly over the output rows, so that the fetches never crowd out the
      // stores' own line fills.
      const int64_t lines = next_r0 < oh ? (next_nr * N + 63) / 64 : 0;
      const int64_t next_nc = ow - next_c0 < kCols ? ow - next_c0 : kCols;
      const int64_t total = lines * next_nc;
      int64_t fetched = 0;
      auto prefetch_upto = [&](int64_t rows_done) {
        const int64_t want = total * rows_done / nr;
        for (; fetched < want; ++fetched) {
          const int64_t t = fetched / lines, b = fetched % lines;
          const int64_t y = cw ? p.h - 1 - (next_c0 + t) : next_c0 + t;
          __builtin_prefetch(p.src + y * p.sbpl + next_xlo * N + 64 * b, 0, 2);
        }
      };
      // The output piece kAhead rows on, fetched for writing: its lines are then in cache
      // when its stores come, instead of each store waiting for its own line.
      auto prefetch_out = [&](int64_t row) {
        if (row + kAhead >= nr) return;
        uint8_t* d = p.dst + (r0 + row + kAhead) * p.dbpl + c0 * N;
        __builtin_prefetch(d, 1, 3);
        __builtin_prefetch(d + nc * N - 1, 1, 3);
      };
      int64_t i = 0;
#ifdef VYR_X86
      // Whole tiles four output rows at a time; the rest one row at a time below.
      if (vec && nc == kCols) {
        for (; i + 4 <= nr; i += 4) {
          prefetch_upto(i + 4);
          for (int64_t k = i; k < i + 4; ++k) prefetch_out(k);
          const int64_t col = cw ? i : nr - 4 - i;
          uint8_t* d = p.dst + (r0 + i) * p.dbpl + c0 * N;
          if constexpr (N == 3) gather3x4_ssse3(tile, kStride, col, !cw, d, p.dbpl);
          else gather4x4_sse2(tile, kStride, col, !cw, d, p.dbpl);
        }
      }
#endif
      for (; i < nr; ++i) {
        prefetch_upto(i + 1);
        prefetch_out(i);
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

