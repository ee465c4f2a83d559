// Named filters over igfilter, and comparison of what images show.
#include <cmath>

#include "ops_fixture.h"
#include "support/test_image.h"

namespace {

// Runs the named filters on a flat picture and compares pairs of pictures whose differences are
// known exactly. The filter tests first pin down the kernel as text, then the pixels that come out
// of it. The comparison tests build records from pixel arrays, pass one result struct to each call
// and read the metric from its value field, with a difference image only where one is asked for.
// Every image made here, output included, has to be freed by the test.
class Filters : public OpsTest {};
class Compare : public OpsTest {};

TEST_F(Filters, KernelTexts) {
  char text[600];
  ASSERT_GT(vyrops_filter_text(VYROPS_BLUR, 1, text, sizeof text), 0);
  // The nine weights add up to 16, the number that follows them, which fits a blur that keeps flat
  // areas as they are. The edge weights below add up to 0, so a flat area turns black.
  EXPECT_STREQ(text, "3 1 2 1 2 4 2 1 2 1 16 0 0");
  ASSERT_GT(vyrops_filter_text(VYROPS_EDGE, 0, text, sizeof text), 0);
  EXPECT_STREQ(text, "3 -1 -1 -1 -1 8 -1 -1 -1 -1 1 0 1");
  EXPECT_EQ(vyrops_filter_text(VYROPS_BLUR, 4, text, sizeof text), -1);
  EXPECT_EQ(vyrops_filter_text(9, 0, text, sizeof text), -1);
  // Radius 3 is a valid blur, as the next test shows, so this -1 comes from the 20-byte buffer
  // alone.
  EXPECT_EQ(vyrops_filter_text(VYROPS_BLUR, 3, text, 20), -1) << "too small a buffer";
}

// A flat area keeps its brightness under every filter but the edge detector, which makes
// it black; alpha stays.
TEST_F(Filters, FlatAreasKeepTheirBrightness) {
  pixels p{12, 12, 4, {}};
  for (int i = 0; i < 144; ++i) p.px.insert(p.px.end(), {90, 140, 200, uint8_t(i)});
  img_record* src = record_of(alloc, p);
  const struct {
    int filter, radius;
    bool black;
  } cases[] = {{VYROPS_BLUR, 1, false}, {VYROPS_BLUR, 2, false}, {VYROPS_BLUR, 3, false},
               {VYROPS_SHARPEN, 0, false}, {VYROPS_EMBOSS, 0, false}, {VYROPS_EDGE, 0, true}};
  for (const auto& c : cases) {
    img_record* out = nullptr;
    ASSERT_EQ(vyrops_filter(&env, alloc, src, &out, c.filter, c.radius), IMG_OK);
    ASSERT_EQ(out->depth, 32);
    const pixels seen = rgba_of(out);
    // The centre, away from the border the convolution leaves alone.
    EXPECT_EQ(seen.at(6, 6, 0), c.black ? 0 : 90) << c.filter << "/" << c.radius;
    EXPECT_EQ(seen.at(6, 6, 2), c.black ? 0 : 200) << c.filter << "/" << c.radius;
    // Alpha at (6, 6) is 6 * 12 + 6 = 78. It rises evenly across the picture, so the edge weights
    // would bring it to 0 if alpha were filtered with the colours.
    EXPECT_EQ(seen.at(6, 6, 3), p.at(6, 6, 3));
    free_image(out);
  }
  img_record* out = nullptr;
  EXPECT_EQ(vyrops_filter(&env, alloc, src, &out, VYROPS_BLUR, 5), IMG_E_BADOPT);
  free_image(src);
}

// One picture as a palette, as RGB and as RGBA with opaque alpha compares equal by every
// metric.
TEST_F(Compare, PaletteAndRgbOfOnePictureAreEqual) {
  img_record* pal = make_image(alloc, 20, 10, IMG_CMAP, 4, 0, 3);
  // Entries have 16 bits a channel: 32896 is 128 * 257, but 1000 and 2000 are not multiples of
  // 257. The comparison must therefore reduce them to 8 bits just as rgba_of does, or the pictures
  // would differ at fuzz 0.
  const cmap_entry c[3] = {{65535, 0, 0}, {0, 32896, 0}, {1000, 2000, 65535}};
  memcpy(pal->cmap, c, sizeof c);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) set_pixel(pal, x, y, (x * y + x) % 3);
  const pixels seen = rgba_of(pal);
  pixels rgb{20, 10, 3, {}}, rgba = seen;
  for (size_t i = 0; i < seen.px.size(); i += 4) rgb.px.insert(rgb.px.end(), &seen.px[i], &seen.px[i] + 3);
  img_record* b = record_of(alloc, rgb);
  img_record* a32 = record_of(alloc, rgba);
  for (img_record* other : {b, a32})
    for (int metric : {VYROPS_AE, VYROPS_RMSE, VYROPS_PSNR, VYROPS_SSIM}) {
      vyrops_comparison r{};
      ASSERT_EQ(vyrops_compare(&env, alloc, pal, other, metric, 0, &r, nullptr), IMG_OK);
      EXPECT_EQ(r.differing, 0);
      EXPECT_EQ(r.pixels, 200);
      // Without any error the PSNR divides by zero and is infinite, so it is checked apart from
      // the other metrics.
      if (metric == VYROPS_PSNR) EXPECT_TRUE(std::isinf(r.value));
      else EXPECT_DOUBLE_EQ(r.value, metric == VYROPS_SSIM ? 1.0 : 0.0) << metric;
    }
  free_image(a32);
  free_image(b);
  free_image(pal);
}

TEST_F(Compare, MetricsFuzzAndDifferenceImage) {
  pixels p{10, 10, 3, std::vector<uint8_t>(300, 100)};
  pixels q = p;
  q.px[0] = 110;           // pixel 0 off by 10 in red
  // Pixel 55 in rows of 10 is x 5, y 5, the place looked up in the difference image below.
  q.px[3 * 55 + 2] = 200;  // pixel 55 off by 100 in blue
  img_record* a = record_of(alloc, p);
  img_record* b = record_of(alloc, q);
  vyrops_comparison r{};
  img_record* diff = nullptr;
  ASSERT_EQ(vyrops_compare(&env, alloc, a, b, VYROPS_AE, 0, &r, &diff), IMG_OK);
  EXPECT_EQ(r.value, 2);
  ASSERT_NE(diff, nullptr);
  const pixels d = rgba_of(diff);
  EXPECT_EQ(d.at(0, 0, 0), 255);
  EXPECT_EQ(d.at(0, 0, 1), 0);
  EXPECT_EQ(d.at(5, 5, 0), 255);
  EXPECT_EQ(d.at(5, 5, 1), 0);
  EXPECT_GT(d.at(1, 0, 1), 200) << "equal pixels are faded";
  free_image(diff);
  // A fuzz of 10% (51 of 510) lets the small difference pass.
  ASSERT_EQ(vyrops_compare(&env, alloc, a, b, VYROPS_AE, 0.1, &r, nullptr), IMG_OK);
  // The red difference of 10 is under 51 and passes; the blue one of 100 still counts.
  EXPECT_EQ(r.value, 1);
  ASSERT_EQ(vyrops_compare(&env, alloc, a, b, VYROPS_RMSE, 0, &r, nullptr), IMG_OK);
  // The divisor is 100 pixels times 4 channels: alpha counts as a channel without error, though
  // the pictures are RGB. That gives 25.25, so an RMSE of about 0.0197 on a scale of 0 to 1 and a
  // PSNR of about 34.1 dB.
  const double mse = (10.0 * 10 + 100.0 * 100) / 400;
  EXPECT_NEAR(r.value, std::sqrt(mse) / 255, 1e-9);
  ASSERT_EQ(vyrops_compare(&env, alloc, a, b, VYROPS_PSNR, 0, &r, nullptr), IMG_OK);
  EXPECT_NEAR(r.value, 10 * std::log10(255.0 * 255 / mse), 1e-9);
  ASSERT_EQ(vyrops_compare(&env, alloc, a, b, VYROPS_SSIM, 0, &r, nullptr), IMG_OK);
  EXPECT_LT(r.value, 1.0);
  EXPECT_GT(r.value, 0.5);

  img_record* small = record_of(alloc, pixels{5, 5, 3, std::vector<uint8_t>(75)});
  EXPECT_EQ(vyrops_compare(&env, alloc, a, small, VYROPS_AE, 0, &r, nullptr), IMG_E_BADARG);
  EXPECT_TRUE(log.contains("differ in size"));
  EXPECT_EQ(vyrops_compare(&env, alloc, a, b, 7, 0, &r, nullptr), IMG_E_BADOPT);
  // Fuzz is a fraction of the full range, so 2 is refused.
  EXPECT_EQ(vyrops_compare(&env, alloc, a, b, VYROPS_AE, 2, &r, nullptr), IMG_E_BADOPT);
  free_image(small);
  free_image(b);
  free_image(a);
}

}  // namespace
