// The resampling kernels and the fixed-point weights of one axis: for each output position
// the first source index, the number of taps and their weights, found from pixel centres
// aligned the way common image libraries align them (output x samples source
// (x + 0.5) * scale - 0.5) and normalised to sum to one.
#pragma once
#include <stdint.h>

#include "ops_internal.h"

namespace vyrops {

double kernel_support(int32_t kernel);
double kernel_value(int32_t kernel, double x);

struct axis_weights {
  explicit axis_weights(img_allocator* a) : first(a), count(a), w(a) {}
  int32_t out = 0;
  int32_t taps = 0;  // weights stored per output position
  block<int32_t> first;
  block<int32_t> count;
  block<float> w;  // out * taps, each position's summing to 1
  const float* at(int32_t i) const { return w.get() + int64_t{i} * taps; }
};

// Weights taking `in` samples to `out`; IMG_E_NOMEM when the blocks cannot be had.
int32_t make_axis(img_allocator* alloc, int32_t kernel, int32_t in, int32_t out,
                  axis_weights& a);

}  // namespace vyrops
