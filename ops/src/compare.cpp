// vyrops_compare: what two images show, compared pixel by pixel whatever their storage.
// Each pixel is read as premultiplied red, green, blue and alpha, so the same picture kept as
// a palette and as RGB compares equal. Metrics: the count of differing pixels (beyond a
// fuzz), root mean square difference, PSNR, and SSIM of the luminance (Gaussian window of
// radius 5, sigma 1.5, as the metric's authors give it).
#include <math.h>

#include "ops_internal.h"

namespace vyrops {
namespace {

// A separable Gaussian blur of a float plane into `out` (edges clamped).
void gauss(const float* in, float* out, float* tmp, int32_t w, int32_t h) {
  constexpr int R = 5;
  float k[2 * R + 1];
  float sum = 0;
  for (int i = -R; i <= R; ++i) sum += k[i + R] = expf(-(i * i) / (2 * 1.5f * 1.5f));
  for (float& v : k) v /= sum;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      float a = 0;
      for (int i = -R; i <= R; ++i) {
        int32_t xx = x + i;
        xx = xx < 0 ? 0 : xx >= w ? w - 1 : xx;
        a += k[i + R] * in[int64_t{y} * w + xx];
      }
      tmp[int64_t{y} * w + x] = a;
    }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      float a = 0;
      for (int i = -R; i <= R; ++i) {
        int32_t yy = y + i;
        yy = yy < 0 ? 0 : yy >= h ? h - 1 : yy;
        a += k[i + R] * tmp[int64_t{yy} * w + x];
      }
      out[int64_t{y} * w + x] = a;
    }
}

int32_t ssim(img_allocator* alloc, const plane& a, const plane& b, double* value) {
  const int64_t n = int64_t{a.w} * a.h;
  block<float> buf(alloc);
  if (!buf.take(n * 8)) return IMG_E_NOMEM;
  float* x = buf.get();
  float* y = x + n;
  float* xx = y + n;
  float* yy = xx + n;
  float* xy = yy + n;
  float* tmp = xy + n;
  float* m1 = tmp + n;
  float* m2 = m1 + n;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* p = a.px.get() + i * 4;
    const uint8_t* q = b.px.get() + i * 4;
    x[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    y[i] = 0.299f * q[0] + 0.587f * q[1] + 0.114f * q[2];
    xx[i] = x[i] * x[i];
    yy[i] = y[i] * y[i];
    xy[i] = x[i] * y[i];
  }
  gauss(x, m1, tmp, a.w, a.h);
  gauss(y, m2, tmp, a.w, a.h);
  gauss(xx, x, tmp, a.w, a.h);  // E[x^2] over x, which is no longer needed
  gauss(yy, y, tmp, a.w, a.h);
  gauss(xy, xx, tmp, a.w, a.h);
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  double total = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double mu1 = m1[i], mu2 = m2[i];
    const double s1 = x[i] - mu1 * mu1, s2 = y[i] - mu2 * mu2, s12 = xx[i] - mu1 * mu2;
    total += ((2 * mu1 * mu2 + c1) * (2 * s12 + c2)) /
             ((mu1 * mu1 + mu2 * mu2 + c1) * (s1 + s2 + c2));
  }
  *value = total / static_cast<double>(n);
  return IMG_OK;
}

}  // namespace
}  // namespace vyrops

extern "C" int32_t vyrops_metric_of(const char* name) {
  static const char* const names[] = {"ae", "rmse", "psnr", "ssim"};
  if (!name) return -1;
  for (int32_t k = 0; k < 4; ++k)
    if (strcmp(name, names[k]) == 0) return k;
  return -1;
}

extern "C" int32_t vyrops_compare(const vyrops_env* env, img_allocator* alloc, img_record* a,
                                  img_record* b, int32_t metric, double fuzz,
                                  vyrops_comparison* result, img_record** diff) {
  using namespace vyrops;
  int32_t rc = check_source(env, a, "comparison");
  if (rc == IMG_OK) rc = check_source(env, b, "comparison");
  if (rc == IMG_OK && diff) rc = check_out(env, diff, "comparison");
  if (rc != IMG_OK) return rc;
  if (!result || metric < VYROPS_AE || metric > VYROPS_SSIM || !(fuzz >= 0 && fuzz <= 1)) {
    log(env, "%1zA comparison needs a place for its result, a metric of ae, rmse, psnr or ssim "
             "and a fuzz of 0..100%%.");
    return IMG_E_BADOPT;
  }
  if (a->width != b->width || a->height != b->height) {
    log(env, "%1zThe images differ in size (%dx%d and %dx%d), so their pixels cannot be "
             "compared.", a->width, a->height, b->width, b->height);
    return IMG_E_BADARG;
  }
  plane pa(alloc), pb(alloc);
  rc = unpack(a, 4, true, pa);
  if (rc == IMG_OK) rc = unpack(b, 4, true, pb);
  if (rc != IMG_OK) return rc;
  const int64_t n = int64_t{pa.w} * pa.h;
  // The fuzz is a distance in the four samples, as a fraction of the largest (510).
  const double limit = fuzz * 510.0;
  const double limit2 = limit * limit;
  double sq = 0;
  int64_t differing = 0;
  block<uint8_t> marks(alloc);
  if (diff && !marks.take(n)) return IMG_E_NOMEM;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* p = pa.px.get() + i * 4;
    const uint8_t* q = pb.px.get() + i * 4;
    double d2 = 0;
    for (int c = 0; c < 4; ++c) {
      const double d = static_cast<double>(p[c]) - q[c];
      d2 += d * d;
    }
    sq += d2;
    const bool differs = d2 > limit2 && d2 > 0;
    differing += differs;
    if (diff) marks[i] = differs;
  }
  result->pixels = n;
  result->differing = differing;
  const double mse = sq / (4.0 * static_cast<double>(n));
  switch (metric) {
    case VYROPS_AE: result->value = static_cast<double>(differing); break;
    case VYROPS_RMSE: result->value = sqrt(mse) / 255.0; break;
    case VYROPS_PSNR: result->value = mse == 0 ? INFINITY : 10 * log10(255.0 * 255.0 / mse); break;
    default: rc = ssim(alloc, pa, pb, &result->value); break;
  }
  if (rc != IMG_OK || !diff) return rc;
  // The difference image: the first image's luminance faded towards white, differing
  // pixels red.
  img_record* r = nullptr;
  rc = new_record(env, alloc, IMG_RGBA, 24, pa.w, pa.h, &r);
  if (rc != IMG_OK) return rc;
  for (int32_t y = 0; y < pa.h; ++y) {
    uint8_t* o = r->data + int64_t{y} * r->bytes_line;
    for (int32_t x = 0; x < pa.w; ++x, o += 3) {
      const int64_t i = int64_t{y} * pa.w + x;
      if (marks[i]) {
        o[0] = 255, o[1] = 0, o[2] = 0;
        continue;
      }
      const uint8_t* p = pa.px.get() + i * 4;
      // Over white by alpha, then faded to a fifth of its contrast.
      const int32_t lum = (299 * (p[0] + 255 - p[3]) + 587 * (p[1] + 255 - p[3]) +
                           114 * (p[2] + 255 - p[3]) + 500) / 1000;
      o[0] = o[1] = o[2] = static_cast<uint8_t>(255 - (255 - lum) / 5);
    }
  }
  keep_resolution(a, r);
  *diff = r;
  return IMG_OK;
}
