// igfilter: square convolution of size 3, 5 or 7 into a 24-bit true-colour image. Each
// channel of an inner pixel is the kernel-weighted sum of its neighbourhood, divided, biased,
// optionally made absolute and clamped to a byte; border pixels keep the source colour or
// turn black.
#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define VYR_X86 1
#endif

#include "image/output.h"
#include "module/bridge.h"
#include "pixel/cpu_features.h"
#include "pixel/filter.h"
#include "pixel/filter_text.h"
#include "pixel/pixels.h"
#include "vyrimgu/vector.h"

namespace {

// The channel value of a kernel sum. The sum is a whole number below 2^30 in magnitude
// (at most 49 products of a 16-bit coefficient and a byte), so the truncating integer
// division gives exactly trunc(s / divisor) in double precision: the quotient's rounding
// error stays below the distance to the next whole number.
inline uint8_t channel_value(int32_t s, const filter_def& f) {
  const int64_t q = int64_t{s / f.divisor} + f.bias;
  int32_t v = static_cast<int16_t>(static_cast<uint16_t>(q));
  if (f.absolute && v < 0) v = -v;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Inner pixels are worked in runs of kRun pixels: the k source rows of a run are byte rows
// of red, green, blue (the source's own rows for RGBA 24, else the run's colours read into
// kRows), and each coefficient is added over the whole run at once, a loop the compiler
// turns into vector code. Sums that cannot pass 16 bits are kept in 16 bits (twice the
// lanes).
constexpr int kRun = 512;
constexpr int kSpan = 3 * (kRun + 6);

struct run_rows {
  const uint8_t* row[7];
  uint8_t own[7][kSpan];
};

// The sums of a run. A 3 x 3 kernel is summed in one pass, all nine products of an element
// at once; larger ones a kernel row per pass. The taps are fixed in number for the compiler,
// so each pass is one vector loop whatever the coefficients (zeros included). Sums wrap in
// the accumulator's width; the kept sums fit it, so the order of the additions is free.
template <int K, class Acc>
void sum_rows(const filter_def& f, const run_rows& rows, int n, Acc* acc) {
  const int len = 3 * n;
  if constexpr (K == 3) {
    Acc c[9];
    for (int t = 0; t < 9; ++t) c[t] = static_cast<Acc>(f.coef[t / 3][t % 3]);
    const uint8_t *p0 = rows.row[0], *p1 = rows.row[1], *p2 = rows.row[2];
    for (int m = 0; m < len; ++m)
      acc[m] = static_cast<Acc>(c[0] * p0[m] + c[1] * p0[m + 3] + c[2] * p0[m + 6] +
                                c[3] * p1[m] + c[4] * p1[m + 3] + c[5] * p1[m + 6] +
                                c[6] * p2[m] + c[7] * p2[m + 3] + c[8] * p2[m + 6]);
  } else {
    for (int m = 0; m < len; ++m) acc[m] = 0;
    for (int i = 0; i < K; ++i) {
      Acc c[K];
      for (int j = 0; j < K; ++j) c[j] = static_cast<Acc>(f.coef[i][j]);
      const uint8_t* p = rows.row[i];
      for (int m = 0; m < len; ++m) {
        Acc s = acc[m];
        for (int j = 0; j < K; ++j) s = static_cast<Acc>(s + c[j] * p[m + 3 * j]);
        acc[m] = s;
      }
    }
  }
}

template <class Acc>
void sum_run(const filter_def& f, const run_rows& rows, int n, Acc* acc) {
  if (f.k == 3) sum_rows<3>(f, rows, n, acc);
  else if (f.k == 5) sum_rows<5>(f, rows, n, acc);
  else sum_rows<7>(f, rows, n, acc);
}

// The channel value with a divisor of 1, in a form the compiler can vectorise.
inline uint8_t channel_value_undivided(int32_t s, int32_t bias, bool absolute) {
  // The low 16 bits of the sum, as the 64-bit sum of the plain rule would give them.
  int32_t v = static_cast<int16_t>(
      static_cast<uint16_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(bias)));
  if (absolute) v = v < 0 ? -v : v;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// With sums of 16 bits, the quotient is taken by a multiply: for |s| below 2^15 and
// 1 < |divisor| < 2^15, |s| / |divisor| is the high half of |s| * m shifted right by sh, with
// m = ceil(2^(16 + sh) / |divisor|) and 2^sh the power of two just below |divisor|. The pair
// is checked against the division for every |s| the path can meet before it is used; a
// divisor whose pair fails is looked up in a table of every sum's value instead.
struct reciprocal {
  uint16_t m = 0;
  int sh = 0;
  bool unit = false;     // |divisor| is 1: the quotient is |s|
  bool negative = false; // the divisor is below 0
  uint16_t quotient(uint16_t a) const {
    return unit ? a : static_cast<uint16_t>(static_cast<uint16_t>((uint32_t{a} * m) >> 16) >> sh);
  }
  bool make(int32_t divisor) {
    negative = divisor < 0;
    const int64_t d = divisor < 0 ? -int64_t{divisor} : divisor;
    unit = d == 1;
    if (d > INT16_MAX) {
      m = 0;  // every quotient is 0
    } else if (!unit) {
      sh = 0;
      while ((int64_t{2} << sh) < d) ++sh;
      const int64_t mm = ((int64_t{1} << (16 + sh)) + d - 1) / d;
      if (mm > UINT16_MAX) return false;
      m = static_cast<uint16_t>(mm);
    }
    for (int32_t a = 0; a <= INT16_MAX; ++a)
      if (quotient(static_cast<uint16_t>(a)) != a / d) return false;
    return true;
  }
};

// The channel value of a 16-bit sum through the reciprocal, in a form the compiler
// vectorises: the value's low 16 bits are those of the plain rule's 64-bit value.
inline uint8_t channel_value_recip(int16_t s, const reciprocal& rc, uint16_t bias,
                                   bool absolute) {
  const uint16_t a = s < 0 ? static_cast<uint16_t>(-s) : static_cast<uint16_t>(s);
  const uint16_t q = rc.quotient(a);
  const uint16_t sq = (s < 0) != rc.negative ? static_cast<uint16_t>(-q) : q;
  const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(sq + bias));
  if (absolute) {
    // The magnitude as 16 unsigned bits, so that -32768 gives 32768 and clamps to 255.
    const uint16_t mag = v < 0 ? static_cast<uint16_t>(-v) : static_cast<uint16_t>(v);
    return static_cast<uint8_t>(mag > 255 ? 255 : mag);
  }
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct value_table {
  uint8_t v[65536];
  void make(const filter_def& f) {
    for (int32_t s = -32768; s <= 32767; ++s) v[s + 32768] = channel_value(s, f);
  }
  uint8_t operator()(int32_t s) const { return v[s + 32768]; }
};

// How the values of 16-bit sums are found: by the reciprocal, else the table.
struct narrow_divide {
  const reciprocal* recip = nullptr;
  const value_table* table = nullptr;
};

#ifdef VYR_X86
// channel_value_recip on whole vectors of sums; the bytes packed with unsigned saturation,
// which is the clamp to 0..255 of a signed 16-bit value. With the absolute-value switch the
// magnitude (32768 for -32768) is first brought to at most 255 by a saturating subtract.
struct recip_lanes {
  uint16_t m, bias, negative;
  int sh;
};

template <bool Unit, bool Abs>
__attribute__((always_inline)) inline __m128i values_sse2(__m128i s, const recip_lanes& p) {
  const __m128i sg = _mm_srai_epi16(s, 15);
  __m128i q = _mm_sub_epi16(_mm_xor_si128(s, sg), sg);
  if (!Unit)
    q = _mm_srl_epi16(_mm_mulhi_epu16(q, _mm_set1_epi16(static_cast<int16_t>(p.m))),
                      _mm_cvtsi32_si128(p.sh));
  const __m128i ng = _mm_xor_si128(sg, _mm_set1_epi16(static_cast<int16_t>(p.negative)));
  __m128i v = _mm_add_epi16(_mm_sub_epi16(_mm_xor_si128(q, ng), ng),
                            _mm_set1_epi16(static_cast<int16_t>(p.bias)));
  if (Abs) {
    const __m128i sv = _mm_srai_epi16(v, 15);
    v = _mm_sub_epi16(_mm_xor_si128(v, sv), sv);
    v = _mm_sub_epi16(v, _mm_subs_epu16(v, _mm_set1_epi16(255)));
  }
  return v;
}

template <bool Unit, bool Abs>
int values_run_sse2(const int16_t* acc, int len, const recip_lanes& p, uint8_t* d) {
  int m = 0;
  for (; m + 16 <= len; m += 16) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + m));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + m + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + m),
                     _mm_packus_epi16(values_sse2<Unit, Abs>(lo, p), values_sse2<Unit, Abs>(hi, p)));
  }
  return m;
}

template <bool Unit, bool Abs>
__attribute__((target("avx2"), always_inline)) inline __m256i values_avx2(__m256i s,
                                                                         const recip_lanes& p) {
  const __m256i sg = _mm256_srai_epi16(s, 15);
  __m256i q = _mm256_sub_epi16(_mm256_xor_si256(s, sg), sg);
  if (!Unit)
    q = _mm256_srl_epi16(_mm256_mulhi_epu16(q, _mm256_set1_epi16(static_cast<int16_t>(p.m))),
                         _mm_cvtsi32_si128(p.sh));
  const __m256i ng = _mm256_xor_si256(sg, _mm256_set1_epi16(static_cast<int16_t>(p.negative)));
  __m256i v = _mm256_add_epi16(_mm256_sub_epi16(_mm256_xor_si256(q, ng), ng),
                               _mm256_set1_epi16(static_cast<int16_t>(p.bias)));
  if (Abs) {
    const __m256i sv = _mm256_srai_epi16(v, 15);
    v = _mm256_sub_epi16(_mm256_xor_si256(v, sv), sv);
    v = _mm256_sub_epi16(v, _mm256_subs_epu16(v, _mm256_set1_epi16(255)));
  }
  return v;
}

template <bool Unit, bool Abs>
__attribute__((target("avx2"))) int values_run_avx2(const int16_t* acc, int len,
                                                    const recip_lanes& p, uint8_t* d) {
  int m = 0;
  for (; m + 32 <= len; m += 32) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + m));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + m + 16));
    const __m256i b = _mm256_packus_epi16(values_avx2<Unit, Abs>(lo, p), values_avx2<Unit, Abs>(hi, p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + m), _mm256_permute4x64_epi64(b, 0xD8));
  }
  return m;
}

bool avx2_allowed = true;

bool avx2_in_use() { return cpu_has_avx2() && avx2_allowed; }

template <bool Unit, bool Abs>
int values_run_x86(const int16_t* acc, int len, const recip_lanes& p, uint8_t* d) {
  return avx2_in_use() ? values_run_avx2<Unit, Abs>(acc, len, p, d)
                        : values_run_sse2<Unit, Abs>(acc, len, p, d);
}
#endif

// The values of a run of 16-bit sums through the reciprocal: whole vectors where the
// processor has them, the rest one at a time.
void values_run(const int16_t* acc, int len, const reciprocal& rc, uint16_t bias, bool absolute,
                uint8_t* d) {
  int m = 0;
#ifdef VYR_X86
  const recip_lanes p{rc.m, bias, static_cast<uint16_t>(rc.negative ? 0xFFFF : 0), rc.sh};
  if (rc.unit)
    m = absolute ? values_run_x86<true, true>(acc, len, p, d)
                 : values_run_x86<true, false>(acc, len, p, d);
  else
    m = absolute ? values_run_x86<false, true>(acc, len, p, d)
                 : values_run_x86<false, false>(acc, len, p, d);
#endif
  for (; m < len; ++m) d[m] = channel_value_recip(acc[m], rc, bias, absolute);
}

template <class Acc>
void finish_run(const filter_def& f, const Acc* acc, const run_rows& rows, int r, int n,
                const narrow_divide& nd, uint8_t* d) {
  const int len = 3 * n;
  if (f.filtered[0] && f.filtered[1] && f.filtered[2]) {
    if constexpr (sizeof(Acc) == 2) {
      if (nd.recip) {
        values_run(acc, len, *nd.recip, static_cast<uint16_t>(f.bias), f.absolute, d);
        return;
      }
    }
    if (nd.table) {
      for (int m = 0; m < len; ++m) d[m] = (*nd.table)(acc[m]);
    } else if (f.divisor == 1) {
      const int32_t bias = f.bias;
      if (f.absolute) {
        for (int m = 0; m < len; ++m) d[m] = channel_value_undivided(acc[m], bias, true);
      } else {
        for (int m = 0; m < len; ++m) d[m] = channel_value_undivided(acc[m], bias, false);
      }
    } else {
      for (int m = 0; m < len; ++m) d[m] = channel_value(acc[m], f);
    }
    return;
  }
  // The centre row of the run, from the pixel the run starts at, for unfiltered channels.
  const uint8_t* own = rows.row[r] + 3 * r;
  for (int x = 0; x < n; ++x, d += 3, acc += 3, own += 3) {
    for (int c = 0; c < 3; ++c) {
      if (f.filtered[c])
        d[c] = nd.table ? (*nd.table)(acc[c]) : channel_value(acc[c], f);
      else
        d[c] = f.zero ? 0 : own[c];
    }
  }
}

// The sums and values of one run, built for AVX2 too and taken where the processor has it.
// Both give the same bytes: the work is whole numbers.
template <class Acc>
void run_plain(const filter_def& f, const run_rows& rows, int r, int n, const narrow_divide& nd,
               Acc* acc, uint8_t* d) {
  sum_run(f, rows, n, acc);
  finish_run(f, acc, rows, r, n, nd, d);
}

#ifdef VYR_X86
template <class Acc>
__attribute__((target("avx2"), flatten)) void run_avx2(const filter_def& f, const run_rows& rows,
                                                       int r, int n, const narrow_divide& nd,
                                                       Acc* acc, uint8_t* d) {
  sum_run(f, rows, n, acc);
  finish_run(f, acc, rows, r, n, nd, d);
}
#endif

template <class Acc>
void run(const filter_def& f, const run_rows& rows, int r, int n, const narrow_divide& nd,
         Acc* acc, uint8_t* d) {
#ifdef VYR_X86
  if (avx2_in_use()) return run_avx2(f, rows, r, n, nd, acc, d);
#endif
  run_plain(f, rows, r, n, nd, acc, d);
}

// The colours of pixels x0 .. x0 + count - 1 of source row y as red, green, blue bytes.
void read_colours(const px_reader& reader, const uint8_t (*lut)[3], int64_t x0, int64_t y,
                  int count, uint8_t* out) {
  if (lut) {
    const uint8_t* row = reader.img->data + y * reader.img->bytes_line + x0;
    for (int x = 0; x < count; ++x, out += 3) memcpy(out, lut[row[x]], 3);
    return;
  }
  for (int x = 0; x < count; ++x, out += 3) reader.get(x0 + x, y, out);
}

void filter_inner(const filter_def& f, const px_reader& reader, const img_record* src,
                  uint8_t* out, int32_t obpl) {
  const int64_t w = src->width, h = src->height;
  const int r = (f.k - 1) / 2;
  const bool direct = src->type == IMG_RGBA && src->depth == 24;
  // Colour-mapped bytes read through a table of the colormap (missing entries black).
  uint8_t lut_store[256][3];
  const uint8_t(*lut)[3] = nullptr;
  if (src->type == IMG_CMAP && src->depth == 8) {
    for (uint32_t i = 0; i < 256; ++i) {
      const cmap_entry c = img_cmap_at(src, i);
      lut_store[i][0] = static_cast<uint8_t>(c.red >> 8);
      lut_store[i][1] = static_cast<uint8_t>(c.green >> 8);
      lut_store[i][2] = static_cast<uint8_t>(c.blue >> 8);
    }
    lut = lut_store;
  }
  int64_t reach = 0;
  for (int i = 0; i < f.k; ++i)
    for (int j = 0; j < f.k; ++j) reach += f.coef[i][j] < 0 ? -f.coef[i][j] : f.coef[i][j];
  const bool narrow = reach * 255 <= INT16_MAX;
  reciprocal recip;
  value_table table_store;
  narrow_divide nd;
  if (narrow) {
    if (recip.make(f.divisor)) {
      nd.recip = &recip;
    } else {
      table_store.make(f);
      nd.table = &table_store;
    }
  }

  run_rows rows;
  int32_t acc32[3 * kRun];
  int16_t acc16[3 * kRun];
  for (int64_t y = r; y < h - r; ++y) {
    for (int64_t x0 = r; x0 < w - r; x0 += kRun) {
      const int n = static_cast<int>(w - r - x0 < kRun ? w - r - x0 : kRun);
      for (int i = 0; i < f.k; ++i) {
        const int64_t sy = y + i - r;
        if (direct) {
          rows.row[i] = src->data + sy * src->bytes_line + 3 * (x0 - r);
        } else {
          read_colours(reader, lut, x0 - r, sy, n + 2 * r, rows.own[i]);
          rows.row[i] = rows.own[i];
        }
      }
      uint8_t* d = out + y * obpl + 3 * x0;
      if (narrow)
        run(f, rows, r, n, nd, acc16, d);
      else
        run(f, rows, r, n, narrow_divide{}, acc32, d);
    }
  }
}

}  // namespace

void filter_allow_avx2(bool allow) {
#ifdef VYR_X86
  avx2_allowed = allow;
#else
  (void)allow;
#endif
}

extern "C" int32_t igfilter(img_allocator* alloc, img_record* src, img_record** out,
                            const char* filter) {
  filter_def f;
  int32_t rc = filter_parse(filter, &f);
  if (rc != IMG_OK) return rc;
  if (!src) return px_no_image("igfilter");
  px_reader reader;
  if (!reader.init(src)) {
    host_log("%-3zImage type and depth not currently supported.");
    return IMG_E_UNSUPPORTED;
  }
  rc = img_check_data("igfilter", src);
  if (rc != IMG_OK) return rc;
  const int64_t w = src->width, h = src->height;
  int32_t obpl = 0, olen = 0;
  rc = img_out_geometry("igfilter", w, h, 24, &obpl, &olen);
  if (rc != IMG_OK) return rc;

  img_output o(alloc, src, out);
  rc = o.prepare(olen);
  if (rc != IMG_OK) return rc;

  // Border pixels keep their colour or turn black; the inner ones are summed in runs.
  const int r = (f.k - 1) / 2;
  for (int64_t y = 0; y < h; ++y) {
    const bool edge_row = y < r || y >= h - r;
    uint8_t* d = o.data() + y * obpl;
    for (int64_t x = 0; x < w; ++x, d += 3) {
      if (!edge_row && x >= r && x < w - r) {
        x = w - r - 1;  // the inner run of this row; d follows below
        d = o.data() + y * obpl + 3 * x;
        continue;
      }
      uint8_t own[3];
      reader.get(x, y, own);
      for (int c = 0; c < 3; ++c) {
        const bool black = f.border || (!f.filtered[c] && f.zero);
        d[c] = black ? 0 : own[c];
      }
    }
  }
  if (w > 2 * r && h > 2 * r) filter_inner(f, reader, src, o.data(), obpl);

  const bool in_place = o.in_place();
  rc = o.finish(IMG_FLAG_SHARE_CMAP, static_cast<int32_t>(w), static_cast<int32_t>(h), obpl);
  if (rc != IMG_OK) return rc;
  img_record* out_rec = o.record();
  if (in_place) img_free(alloc, out_rec->cmap, out_rec->cmap_length * 6);
  out_rec->cmap = nullptr;
  out_rec->cmap_length = 0;
  out_rec->type = IMG_RGBA;
  out_rec->depth = 24;
  out_rec->r_depth = out_rec->g_depth = out_rec->b_depth = 8;
  out_rec->a_depth = 0;
  img_transparent_settle("igfilter", out_rec, -1);
  return IMG_OK;
}
