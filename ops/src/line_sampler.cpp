// Lines of bilinear samples across a page (line_sampler.h). The vector path does the very
// operations of sample(), in its order, on eight points at once: coordinates in double,
// rounded to float, the cell's four pixels gathered as whole words (two bytes of each used),
// weights and sums in float without fused multiply-adds. So it gives the same bits.
#include "line_sampler.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VYROPS_LINE_AVX2 1
#endif

namespace vyrops {
namespace {

// One point of the line: the mean of its taps.
inline float point(const grey_page& page, const frame& f, double x, double y, int half, float n) {
  float sum = 0;
  for (int t = -half; t <= half; ++t) {
    const float px = static_cast<float>(x + t * f.vx), py = static_cast<float>(y + t * f.vy);
    sum += page.inside(px, py) ? page.sample_inside(px, py) : page.sample(px, py);
  }
  return sum / n;
}

void line_plain(const grey_page& page, const frame& f, double v, int taps, float* out,
                int32_t from) {
  const int half = taps / 2;
  const float n = static_cast<float>(taps);
  for (int32_t i = from; i < f.length; ++i) {
    const double u = f.start + i;
    out[i] = point(page, f, f.ox + u * f.ux + v * f.vx, f.oy + u * f.uy + v * f.vy, half, n);
  }
}

#if VYROPS_LINE_AVX2
// Eight points from i on; false (nothing written) when a tap of one of them reaches within
// three pixels of the right edge or past any edge, where a word read could pass the row's
// end and the plain rule is needed.
__attribute__((target("avx2"))) bool eight(const grey_page& page, const frame& f, double v,
                                           int half, __m256 n, int32_t i, float* out) {
  const __m256d start = _mm256_set1_pd(f.start);
  const __m256d ox = _mm256_set1_pd(f.ox), oy = _mm256_set1_pd(f.oy);
  const __m256d ux = _mm256_set1_pd(f.ux), uy = _mm256_set1_pd(f.uy);
  const __m256d vx = _mm256_set1_pd(v * f.vx), vy = _mm256_set1_pd(v * f.vy);
  const __m128i lo = _mm_add_epi32(_mm_set1_epi32(i), _mm_setr_epi32(0, 1, 2, 3));
  const __m128i hi = _mm_add_epi32(lo, _mm_set1_epi32(4));
  const __m256d u0 = _mm256_add_pd(start, _mm256_cvtepi32_pd(lo));
  const __m256d u1 = _mm256_add_pd(start, _mm256_cvtepi32_pd(hi));
  const __m256d x0 = _mm256_add_pd(_mm256_add_pd(ox, _mm256_mul_pd(u0, ux)), vx);
  const __m256d x1 = _mm256_add_pd(_mm256_add_pd(ox, _mm256_mul_pd(u1, ux)), vx);
  const __m256d y0 = _mm256_add_pd(_mm256_add_pd(oy, _mm256_mul_pd(u0, uy)), vy);
  const __m256d y1 = _mm256_add_pd(_mm256_add_pd(oy, _mm256_mul_pd(u1, uy)), vy);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1);
  const __m256 xmax = _mm256_set1_ps(static_cast<float>(page.w - 3));
  const __m256 ymax = _mm256_set1_ps(static_cast<float>(page.h - 1));
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(page.stride));
  const __m256i low = _mm256_set1_epi32(0xFF);
  const int* row0 = reinterpret_cast<const int*>(page.px);
  const int* row1 = reinterpret_cast<const int*>(page.px + page.stride);
  __m256 sum = zero;
  for (int t = -half; t <= half; ++t) {
    const __m256d tx = _mm256_set1_pd(t * f.vx), ty = _mm256_set1_pd(t * f.vy);
    const __m256 x = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_add_pd(x1, tx)),
                                     _mm256_cvtpd_ps(_mm256_add_pd(x0, tx)));
    const __m256 y = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_add_pd(y1, ty)),
                                     _mm256_cvtpd_ps(_mm256_add_pd(y0, ty)));
    const __m256 ok = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GE_OQ), _mm256_cmp_ps(y, zero, _CMP_GE_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(x, xmax, _CMP_LT_OQ), _mm256_cmp_ps(y, ymax, _CMP_LT_OQ)));
    if (_mm256_movemask_ps(ok) != 0xFF) return false;
    const __m256i ix = _mm256_cvttps_epi32(x), iy = _mm256_cvttps_epi32(y);
    const __m256 ax = _mm256_sub_ps(x, _mm256_cvtepi32_ps(ix));
    const __m256 ay = _mm256_sub_ps(y, _mm256_cvtepi32_ps(iy));
    const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iy, stride), ix);
    const __m256i w0 = _mm256_i32gather_epi32(row0, at, 1);
    const __m256i w1 = _mm256_i32gather_epi32(row1, at, 1);
    const __m256 a = _mm256_cvtepi32_ps(_mm256_and_si256(w0, low));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w0, 8), low));
    const __m256 c = _mm256_cvtepi32_ps(_mm256_and_si256(w1, low));
    const __m256 d = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w1, 8), low));
    const __m256 bx = _mm256_sub_ps(one, ax), by = _mm256_sub_ps(one, ay);
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(a, bx), _mm256_mul_ps(b, ax));
    const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(c, bx), _mm256_mul_ps(d, ax));
    sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_mul_ps(top, by), _mm256_mul_ps(bottom, ay)));
  }
  _mm256_storeu_ps(out + i, _mm256_div_ps(sum, n));
  return true;
}

__attribute__((target("avx2"))) void line_avx2(const grey_page& page, const frame& f, double v,
                                               int taps, float* out) {
  const int half = taps / 2;
  const float n = static_cast<float>(taps);
  const __m256 nv = _mm256_set1_ps(n);
  int32_t i = 0;
  for (; i + 8 <= f.length; i += 8) {
    if (eight(page, f, v, half, nv, i, out)) continue;
    for (int32_t k = i; k < i + 8; ++k) {
      const double u = f.start + k;
      out[k] = point(page, f, f.ox + u * f.ux + v * f.vx, f.oy + u * f.uy + v * f.vy, half, n);
    }
  }
  line_plain(page, f, v, taps, out, i);
}
#endif

}  // namespace

void sample_line(const grey_page& page, const frame& f, double v, int taps, float* out,
                 bool vector) {
#if VYROPS_LINE_AVX2
  // A page narrower than four pixels or of one row has no cell the words can be read in.
  if (vector && page.w >= 4 && page.h >= 2 && __builtin_cpu_supports("avx2")) {
    line_avx2(page, f, v, taps, out);
    return;
  }
#endif
  line_plain(page, f, v, taps, out, 0);
}

}  // namespace vyrops
