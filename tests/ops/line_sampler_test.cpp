// The page scanner's lines of samples: eight points at a time, and one at a time without
// the edge tests inside the page, give the bits of the plain rule at every point, on pages
// of odd sizes and strides and on lines in every direction that run off the page.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "line_sampler.h"

namespace {

using vyrops::frame;
using vyrops::grey_page;

TEST(LineSampler, EveryWayGivesThePlainSamples) {
  std::mt19937 rng(5);
  const struct {
    int w, h, pad;
  } pages[] = {{1, 1, 0}, {3, 2, 0}, {4, 2, 1}, {5, 7, 3}, {64, 48, 0}, {301, 97, 5}};
  for (const auto& pg : pages) {
    const int64_t stride = pg.w + pg.pad;
    std::vector<uint8_t> px(size_t(stride) * pg.h);
    for (uint8_t& b : px) b = uint8_t(rng());
    const grey_page page{px.data(), pg.w, pg.h, stride};
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < 400; ++k) {
      const double angle = unit(rng) * 2 * M_PI;
      frame f{};
      // Origins on the page and beyond its edges; lines long enough to cross it.
      f.ox = (unit(rng) * 1.6 - 0.3) * pg.w;
      f.oy = (unit(rng) * 1.6 - 0.3) * pg.h;
      f.ux = cos(angle);
      f.uy = sin(angle);
      if (k % 7 == 0) f.uy = 0, f.ux = 1;  // along the rows
      f.vx = -f.uy;
      f.vy = f.ux;
      f.start = -unit(rng) * (pg.w + 20);
      f.length = 1 + int32_t(rng() % (2 * (pg.w + pg.h) + 30));
      const int taps = k % 2 ? 3 : 1;
      const double v = (unit(rng) - 0.5) * pg.h;
      std::vector<float> fast(f.length), one(f.length), plain(f.length);
      vyrops::sample_line(page, f, v, taps, fast.data());
      vyrops::sample_line(page, f, v, taps, one.data(), false);
      for (int32_t i = 0; i < f.length; ++i) {
        const double u = f.start + i;
        const double x = f.ox + u * f.ux + v * f.vx, y = f.oy + u * f.uy + v * f.vy;
        float sum = 0;
        for (int t = -(taps / 2); t <= taps / 2; ++t)
          sum += page.sample(static_cast<float>(x + t * f.vx), static_cast<float>(y + t * f.vy));
        plain[i] = sum / static_cast<float>(taps);
      }
      ASSERT_EQ(memcmp(fast.data(), plain.data(), sizeof(float) * f.length), 0)
          << pg.w << "x" << pg.h << " line " << k;
      ASSERT_EQ(memcmp(one.data(), plain.data(), sizeof(float) * f.length), 0)
          << pg.w << "x" << pg.h << " line " << k;
    }
  }
}

}  // namespace
