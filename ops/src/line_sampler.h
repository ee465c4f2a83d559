// The page scanner's view of a page: 8-bit grey rows, read between pixels by bilinear
// interpolation, and lines of such samples across a region. sample() is the rule; a line
// takes the same values point by point, with the edge tests and the floor left out where a
// point and its three neighbours lie inside the page.
#pragma once
#include <math.h>
#include <stdint.h>

namespace vyrops {

struct grey_page {
  const uint8_t* px;
  int32_t w, h;
  int64_t stride;  // bytes from one row to the next
  uint8_t at(int32_t x, int32_t y) const {
    // Past the page's edge is paper: a symbol printed up to the edge still ends there.
    if (x < 0 || y < 0 || x >= w || y >= h) return 255;
    return px[int64_t{y} * stride + x];
  }
  float sample(float x, float y) const {
    const float fx = floorf(x), fy = floorf(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    const float ax = x - fx, ay = y - fy;
    const float top = at(ix, iy) * (1 - ax) + at(ix + 1, iy) * ax;
    const float bottom = at(ix, iy + 1) * (1 - ax) + at(ix + 1, iy + 1) * ax;
    return top * (1 - ay) + bottom * ay;
  }
  // sample() for a point whose cell lies inside the page (0 <= x < w - 1, 0 <= y < h - 1):
  // there the floor is the truncation and no neighbour is past the edge.
  float sample_inside(float x, float y) const {
    const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
    const float ax = x - static_cast<float>(ix), ay = y - static_cast<float>(iy);
    const uint8_t* p = px + int64_t{iy} * stride + ix;
    const float top = p[0] * (1 - ax) + p[1] * ax;
    const float bottom = p[stride] * (1 - ax) + p[stride + 1] * ax;
    return top * (1 - ay) + bottom * ay;
  }
  bool inside(float x, float y) const {
    // False for NaN too: such a point takes the general rule.
    return x >= 0 && y >= 0 && x < static_cast<float>(w - 1) && y < static_cast<float>(h - 1);
  }
};

// A line through a candidate: origin + u * (start + i) + v * offset, i = 0 .. length - 1.
struct frame {
  double ox, oy;    // origin on the page
  double ux, uy;    // reading direction
  double vx, vy;    // across the bars
  double start;     // first sample along u
  int32_t length;
};

// The samples of line v of frame f, each the mean of `taps` (odd) samples one pixel apart
// across the line: sample() at each point, computed as it computes it. Eight points at a
// time where the processor has AVX2 (`vector` false: one at a time, as everywhere else).
void sample_line(const grey_page& page, const frame& f, double v, int taps, float* out,
                 bool vector = true);

}  // namespace vyrops
