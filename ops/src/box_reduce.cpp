// Reduction by whole factors with the box kernel: each output sample is the rounded mean of
// its fx x fy block, (sum + area / 2) / area, exactly. The source's rows are read where they
// are when the record holds them in the plane's form (else converted one at a time, never
// the whole picture), the fy rows under an output row are summed into column sums, and each
// run of fx column sums is folded into one sample, the division done by a multiply and shift
// that is checked to equal it.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ops_internal.h"

namespace vyrops {
namespace {

// t / area as (t * mul) >> shift for every t up to `top` (top * mul below 2^32): the
// smallest shift whose rounded-up reciprocal is exact over the whole range.
struct divider {
  uint32_t mul = 1, shift = 0;
  bool find(uint32_t area, uint32_t top) {
    for (shift = 0; shift < 32; ++shift) {
      const uint64_t m = ((uint64_t{1} << shift) + area - 1) / area;
      if (m * top >= (uint64_t{1} << 32)) return false;
      // t * m / 2^shift = t / area + t * e / (area * 2^shift), e = m * area - 2^shift: the
      // floor is t / area's while t * e stays below 2^shift.
      if (uint64_t{top} * (m * area - (uint64_t{1} << shift)) < (uint64_t{1} << shift)) {
        mul = static_cast<uint32_t>(m);
        for (uint32_t t = 0; t <= top; ++t)
          if ((t * mul) >> shift != t / area) return false;
        return true;
      }
    }
    return false;
  }
};

// Column sums of the rows under one output row, 16-bit while a block holds at most 256
// pixels (255 * 256 + 128 fits), else 32-bit.
template <class S>
VYROPS_CLONES void set_sums(S* s, const uint8_t* row, int64_t n) {
  for (int64_t i = 0; i < n; ++i) s[i] = row[i];
}
template <class S>
VYROPS_CLONES void add_sums(S* s, const uint8_t* row, int64_t n) {
  for (int64_t i = 0; i < n; ++i) s[i] = static_cast<S>(s[i] + row[i]);
}

// Runs of FX column sums (pixels of CH samples) into output samples.
template <int CH, int FX>
VYROPS_CLONES void fold16(const uint16_t* s, uint8_t* o, int32_t out_w, uint32_t half,
                          divider d) {
  for (int32_t x = 0; x < out_w; ++x, s += FX * CH, o += CH)
    for (int c = 0; c < CH; ++c) {
      uint32_t t = half;
      for (int j = 0; j < FX; ++j) t += s[j * CH + c];
      o[c] = static_cast<uint8_t>((t * d.mul) >> d.shift);
    }
}

template <int CH>
VYROPS_CLONES void fold16_any(const uint16_t* s, uint8_t* o, int32_t out_w, int32_t fx,
                              uint32_t half, divider d) {
  for (int32_t x = 0; x < out_w; ++x, s += fx * CH, o += CH)
    for (int c = 0; c < CH; ++c) {
      uint32_t t = half;
      for (int32_t j = 0; j < fx; ++j) t += s[j * CH + c];
      o[c] = static_cast<uint8_t>((t * d.mul) >> d.shift);
    }
}

template <int CH>
void fold16_ch(const uint16_t* s, uint8_t* o, int32_t out_w, int32_t fx, uint32_t half,
               divider d) {
  switch (fx) {
    case 1: return fold16<CH, 1>(s, o, out_w, half, d);
    case 2: return fold16<CH, 2>(s, o, out_w, half, d);
    case 3: return fold16<CH, 3>(s, o, out_w, half, d);
    case 4: return fold16<CH, 4>(s, o, out_w, half, d);
    default: return fold16_any<CH>(s, o, out_w, fx, half, d);
  }
}

// Blocks past 256 pixels: 32-bit sums, the division a 64-bit reciprocal multiply while that
// is exact (blocks below 4096 pixels keep every sum under 2^32 / area), else a division.
void fold32(const uint32_t* s, uint8_t* o, int32_t out_w, int32_t fx, int ch, uint32_t area) {
  const uint64_t inverse = (uint64_t{1} << 32) / area + 1;
  const bool exact_multiply = area < 4096;
  for (int32_t x = 0; x < out_w; ++x, s += int64_t{fx} * ch)
    for (int c = 0; c < ch; ++c) {
      uint32_t t = area / 2;
      for (int32_t j = 0; j < fx; ++j) t += s[j * ch + c];
      *o++ = static_cast<uint8_t>(exact_multiply ? (t * inverse) >> 32 : t / area);
    }
}

// 2 x 2 blocks of two rows, (a + b + c + d + 2) >> 2 for each sample: in SSE2 16 bytes of
// output at a time for grey and RGBA; for RGB 9 at a time, from loads 3 bytes apart (so that
// each 16-bit lane adds a pixel's sample to its neighbour's), the three useful runs of three
// bytes then closed up. The rest of a row goes sample by sample.
template <int CH>
void halve_tail(const uint8_t* r0, const uint8_t* r1, uint8_t* o, int32_t x, int32_t out_w) {
  for (; x < out_w; ++x)
    for (int c = 0; c < CH; ++c) {
      const int64_t i = int64_t{x} * 2 * CH + c;
      o[int64_t{x} * CH + c] =
          static_cast<uint8_t>((r0[i] + r0[i + CH] + r1[i] + r1[i + CH] + 2) >> 2);
    }
}

#if defined(__SSE2__)
inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

void halve_rows(const uint8_t* r0, const uint8_t* r1, uint8_t* o, int32_t out_w, int ch) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  if (ch == 1) {
    // Even and odd bytes of each row as 16-bit lanes, added.
    const __m128i even = _mm_set1_epi16(0x00FF);
    auto pairs = [&](__m128i v) {
      return _mm_add_epi16(_mm_and_si128(v, even), _mm_srli_epi16(v, 8));
    };
    for (; x + 16 <= out_w; x += 16) {
      const uint8_t* a = r0 + 2 * int64_t{x};
      const uint8_t* b = r1 + 2 * int64_t{x};
      const __m128i lo = _mm_add_epi16(_mm_add_epi16(pairs(load16(a)), pairs(load16(b))), two);
      const __m128i hi =
          _mm_add_epi16(_mm_add_epi16(pairs(load16(a + 16)), pairs(load16(b + 16))), two);
      store16(o + x, _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2)));
    }
    return halve_tail<1>(r0, r1, o, x, out_w);
  }
  if (ch == 4) {
    // Four pixels of each row as 16-bit samples: rows added, then each pixel to its
    // neighbour (the low and high halves of a register).
    auto two_out = [&](const uint8_t* a, const uint8_t* b) {
      const __m128i va = load16(a), vb = load16(b);
      const __m128i p01 = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
      const __m128i p23 = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
      const __m128i s = _mm_add_epi16(_mm_unpacklo_epi64(p01, p23), _mm_unpackhi_epi64(p01, p23));
      return _mm_srli_epi16(_mm_add_epi16(s, two), 2);
    };
    for (; x + 4 <= out_w; x += 4) {
      const int64_t i = int64_t{x} * 8;
      store16(o + int64_t{x} * 4,
              _mm_packus_epi16(two_out(r0 + i, r1 + i), two_out(r0 + i + 16, r1 + i + 16)));
    }
    return halve_tail<4>(r0, r1, o, x, out_w);
  }
  // RGB: the loads reach 19 bytes past 6x and the store 16 past 3x, so 6 pixels must remain.
  const __m128i keep0 = _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i keep1 = _mm_slli_si128(keep0, 3), keep2 = _mm_slli_si128(keep0, 6);
  for (; x + 6 <= out_w; x += 3) {
    const int64_t i = int64_t{x} * 6;
    const __m128i a = load16(r0 + i), a3 = load16(r0 + i + 3);
    const __m128i b = load16(r1 + i), b3 = load16(r1 + i + 3);
    const __m128i lo =
        _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(a3, zero)),
                      _mm_add_epi16(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(b3, zero)));
    const __m128i hi =
        _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(a3, zero)),
                      _mm_add_epi16(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(b3, zero)));
    const __m128i m = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, two), 2),
                                       _mm_srli_epi16(_mm_add_epi16(hi, two), 2));
    // Means at bytes 0-2, 6-8 and 12-14, closed up into 0-8.
    store16(o + int64_t{x} * 3,
            _mm_or_si128(_mm_or_si128(_mm_and_si128(m, keep0),
                                      _mm_and_si128(_mm_srli_si128(m, 3), keep1)),
                         _mm_and_si128(_mm_srli_si128(m, 6), keep2)));
  }
#endif
  if (ch == 1) halve_tail<1>(r0, r1, o, x, out_w);
  else if (ch == 3) halve_tail<3>(r0, r1, o, x, out_w);
  else halve_tail<4>(r0, r1, o, x, out_w);
}

template <class S>
void sum_rows(const row_reader& rows, int32_t y0, int32_t fy, uint8_t* scratch, S* s, int64_t n) {
  set_sums(s, rows.row(y0, scratch), n);
  for (int32_t k = 1; k < fy; ++k) add_sums(s, rows.row(y0 + k, scratch), n);
}

}  // namespace

int32_t box_reduce(img_allocator* alloc, const img_record* src, img_record* dst, int32_t ch,
                   int32_t fx, int32_t fy) {
  row_reader rows;
  rows.open(src, ch, true);
  const int64_t n = int64_t{src->width} * ch;
  // Rows that are not read in place are converted into two rows of scratch.
  block<uint8_t> scratch(alloc);
  if (!rows.in_place() && !scratch.take(2 * n)) return IMG_E_NOMEM;
  uint8_t* const s0 = scratch.get();
  uint8_t* const s1 = s0 ? s0 + n : nullptr;
  const int32_t out_w = dst->width, out_h = dst->height;
  auto out_row = [&](int32_t y) {
    uint8_t* o = dst->data + int64_t{y} * dst->bytes_line;
    if (ch == 4) unpremultiply_row(o, o, out_w);
  };
  if (fx == 2 && fy == 2) {
    for (int32_t y = 0; y < out_h; ++y) {
      halve_rows(rows.row(2 * y, s0), rows.row(2 * y + 1, s1),
                 dst->data + int64_t{y} * dst->bytes_line, out_w, ch);
      out_row(y);
    }
    return IMG_OK;
  }
  const uint32_t area = static_cast<uint32_t>(fx) * static_cast<uint32_t>(fy);
  divider d;
  if (area <= 256 && d.find(area, area * 255 + area / 2)) {
    block<uint16_t> sums(alloc);
    if (!sums.take(n)) return IMG_E_NOMEM;
    for (int32_t y = 0; y < out_h; ++y) {
      sum_rows(rows, y * fy, fy, s0, sums.get(), n);
      uint8_t* o = dst->data + int64_t{y} * dst->bytes_line;
      if (ch == 1) fold16_ch<1>(sums.get(), o, out_w, fx, area / 2, d);
      else if (ch == 3) fold16_ch<3>(sums.get(), o, out_w, fx, area / 2, d);
      else fold16_ch<4>(sums.get(), o, out_w, fx, area / 2, d);
      out_row(y);
    }
    return IMG_OK;
  }
  block<uint32_t> sums(alloc);
  if (!sums.take(n)) return IMG_E_NOMEM;
  for (int32_t y = 0; y < out_h; ++y) {
    sum_rows(rows, y * fy, fy, s0, sums.get(), n);
    fold32(sums.get(), dst->data + int64_t{y} * dst->bytes_line, out_w, fx, ch, area);
    out_row(y);
  }
  return IMG_OK;
}

}  // namespace vyrops
