/*
 * Works out which input samples feed each output position along one axis, and with what weights.
 * make_axis takes the kernel's reach from kernel_support, finds the window of samples around each
 * output centre, and weighs them with kernel_value. The two functions must agree on the reach, or
 * the window would cut off weights or hold needless zeros. Weights are normalised per output
 * position.
 */
#include "kernels.h"

#include <math.h>

namespace vyrops {
namespace {

constexpr double kPi = 3.14159265358979323846;

double sinc(double x) {
  // Avoids 0 / 0 at the centre, where the limit is 1.
  if (x == 0.0) return 1.0;
  x *= kPi;
  return sin(x) / x;
}

// The cubic family of Mitchell and Netravali with parameters b and c.
double bc_cubic(double x, double b, double c) {
  x = fabs(x);
  if (x < 1.0)
    return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2.0)
    return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x +
            (8 * b + 24 * c)) / 6;
  return 0.0;
}

}  // namespace

double kernel_support(int32_t kernel) {
  switch (kernel) {
    case VYROPS_BOX: return 0.5;
    case VYROPS_LINEAR: return 1.0;
    case VYROPS_CUBIC:
    case VYROPS_MITCHELL: return 2.0;
    default: return 3.0;
  }
}

double kernel_value(int32_t kernel, double x) {
  switch (kernel) {
    // Open on one side, so a sample exactly on the border between two boxes counts once.
    case VYROPS_BOX: return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
    case VYROPS_LINEAR: x = fabs(x); return x < 1.0 ? 1.0 - x : 0.0;
    case VYROPS_CUBIC: return bc_cubic(x, 0.0, 0.5);
    case VYROPS_MITCHELL: return bc_cubic(x, 1.0 / 3, 1.0 / 3);
    default: return x > -3.0 && x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
  }
}

// Both in and out must be positive. Each output position owns a fixed run of taps weights in a.w,
// of which the first a.count[i] apply from input sample a.first[i].
int32_t make_axis(img_allocator* alloc, int32_t kernel, int32_t in, int32_t out,
                  axis_weights& a) {
  const double scale = static_cast<double>(in) / out;
  // Reducing widens the kernel by the factor, so every source pixel is heard.
  const double filter_scale = scale < 1.0 ? 1.0 : scale;
  const double support = kernel_support(kernel) * filter_scale;
  const int32_t taps = static_cast<int32_t>(ceil(support)) * 2 + 1;
  a.out = out;
  a.taps = taps;
  if (!a.first.take(out) || !a.count.take(out) || !a.w.take(int64_t{out} * taps))
    return IMG_E_NOMEM;
  block<double> scratch(alloc);
  if (!scratch.take(taps)) return IMG_E_NOMEM;
  double* wt = scratch.get();
  const double inv = 1.0 / filter_scale;
  for (int32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    // Halving with the linear kernel has support 2: centre 21 gives samples 19..22, at scaled
    // distances -0.75, -0.25, 0.25 and 0.75, so the weights become 0.125, 0.375, 0.375 and 0.125.
    int32_t lo = static_cast<int32_t>(centre - support + 0.5);
    if (lo < 0) lo = 0;
    int32_t hi = static_cast<int32_t>(centre + support + 0.5);
    if (hi > in) hi = in;
    int32_t n = hi - lo;
    if (n > taps) n = taps;
    double sum = 0;
    for (int32_t k = 0; k < n; ++k) {
      wt[k] = kernel_value(kernel, (lo + k - centre + 0.5) * inv);
      sum += wt[k];
    }
    float* w = a.w.get() + int64_t{i} * taps;
    // Dividing by the sum keeps flat areas level, also where the window is clipped at an edge.
    // Unused taps are set to zero.
    for (int32_t k = 0; k < taps; ++k) w[k] = static_cast<float>(k < n && sum != 0.0 ? wt[k] / sum : 0.0);
    a.first[i] = lo;
    a.count[i] = n;
  }
  return IMG_OK;
}

}  // namespace vyrops
