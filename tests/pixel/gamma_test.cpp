// iggamma: the power law on bytes and colormap intensities, refused gammas and images,
// outputs owning their buffers, allocation failures.
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "pixel/patterns.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

TEST(Iggamma, BytesAndIntensities) {
  test_host th;
  check_alloc a;
  img_record* rgb = make_image(a, 2, 1, IMG_RGBA, 32);
  const uint8_t px[8] = {0, 64, 128, 255, 64, 1, 200, 64};
  memcpy(rgb->data, px, 8);
  img_record* out = nullptr;
  // Gamma 2 raises each value to the power 1 / 2. For 64, the square root of 64 / 255 is about
  // 0.501, times 255 is 127.75, and adding 0.5 before truncation gives 128.
  ASSERT_EQ(IMG_OK, iggamma(a, rgb, &out, 2.0));
  for (int i = 0; i < 8; ++i) {
    // The quotient is taken in float and then widened, because a double division could differ in
    // its last digits and tip a value over a rounding edge.
    const double want = trunc(pow(static_cast<double>(static_cast<float>(px[i]) / 255.0f), 0.5) * 255 + 0.5);
    EXPECT_EQ(out->data[i], want) << i;
  }
  EXPECT_EQ(out->data[1], 128) << "64 maps to 128";
  EXPECT_EQ(out->data[7], 128) << "the alpha byte is corrected too";
  EXPECT_NE(out->data, rgb->data);
  EXPECT_EQ(rgb->data[1], 64) << "the source is unchanged";
  igfree(a, out);

  ASSERT_EQ(IMG_OK, iggamma(a, rgb, nullptr, 1.0));
  EXPECT_EQ(0, memcmp(rgb->data, px, 8)) << "gamma 1 changes no byte";

  img_record* cm = make_image(a, 2, 2, IMG_CMAP, 8, 0, 3);
  // Intensities are scaled by 65280, not 65535: 16320 is a quarter of 65280, and its square root,
  // one half, gives 32640. A value of 65535 is slightly above 1 on this scale and comes out as
  // 65407.
  cm->cmap[0] = {16320, 65280, 0};
  cm->cmap[1] = {65535, 100, 30000};
  uint8_t* data = cm->data;
  cmap_entry* cmap = cm->cmap;
  ASSERT_EQ(IMG_OK, iggamma(a, cm, nullptr, 2.0));
  EXPECT_EQ(cm->data, data);
  EXPECT_EQ(cm->cmap, cmap) << "in place keeps both buffers";
  EXPECT_EQ(cm->cmap[0].red, 32640);
  EXPECT_EQ(cm->cmap[0].green, 65280);
  EXPECT_EQ(cm->cmap[1].red, 65407);
  const cmap_entry kept = cm->cmap[1];
  ASSERT_EQ(IMG_OK, iggamma(a, cm, nullptr, 1.0));
  EXPECT_EQ(cm->cmap[0].red, 32640) << "gamma 1 keeps intensities up to 65280";
  EXPECT_EQ(cm->cmap[1].green, kept.green);
  // Gamma 0.5 squares the value. 65535 / 65280 squared, times 65280, is about 65791, too large for
  // 16 bits, and without the limit it would wrap to a dark value. 65280 counts as exactly 1 and
  // stays.
  cm->cmap[2] = {65535, 65280, 0};
  ASSERT_EQ(IMG_OK, iggamma(a, cm, nullptr, 0.5));
  EXPECT_EQ(cm->cmap[2].red, 65535) << "a corrected value past 65535 saturates";
  EXPECT_EQ(cm->cmap[2].green, 65280);
  igfree(a, cm);
  igfree(a, rgb);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Iggamma, NewCmapOutputOwnsItsCopies) {
  test_host th;
  check_alloc a;
  img_record* cm = patterned(a, 3, 2, IMG_CMAP, 8);
  cm->cmap[1] = {16320, 0, 0};
  const image_snapshot before(cm);
  img_record* out = nullptr;
  ASSERT_EQ(IMG_OK, iggamma(a, cm, &out, 2.0));
  EXPECT_NE(out->cmap, cm->cmap);
  EXPECT_NE(out->data, cm->data);
  // The six indexes are copied unchanged, since for a colour-mapped image the correction goes into
  // the colormap.
  EXPECT_EQ(0, memcmp(out->data, cm->data, 6));
  EXPECT_EQ(out->cmap[1].red, 32640);
  EXPECT_TRUE(image_snapshot(cm) == before);
  igfree(a, out);
  igfree(a, cm);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Iggamma, Refusals) {
  test_host th;
  check_alloc a;
  img_record* rgb = patterned(a, 2, 2, IMG_RGBA, 24);
  // Comparisons with NAN are false, so a plain test for gamma <= 0 would let it through. The
  // reciprocal of 1e-310 is too large for a double, and that of 1e308 lies below the smallest
  // normal one.
  struct { double gamma; const char* line; } bad[] = {
      {0.0, "  Gamma value must be greater than zero"},
      {-1.0, "  Gamma value must be greater than zero"},
      {NAN, "  Gamma value must be greater than zero"},
      {1e-310, "  Gamma value is out of range."},
      {1e308, "  Gamma value is out of range."},
  };
  for (const auto& b : bad) {
    img_record* out = nullptr;
    EXPECT_EQ(IMG_E_BADOPT, iggamma(a, rgb, &out, b.gamma));
    EXPECT_EQ(th.log.back(), b.line);
    EXPECT_EQ(out, nullptr);
  }
  // Checked before any other source is tried: a bad gamma must be refused before memory is
  // requested.
  EXPECT_EQ(a.calls, 0);
  EXPECT_EQ(IMG_E_NULLIMG, iggamma(a, nullptr, nullptr, 2.0));
  // Both the type and the depth count: 8 bits are accepted with a colormap but refused for grey
  // and for direct colours.
  struct { int type, depth; } refused[] = {{IMG_GRAY, 1}, {IMG_GRAY, 8}, {IMG_CMAP, 4}, {IMG_RGBA, 8}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.depth);
    img_record* src = patterned(a, 3, 2, r.type, r.depth);
    const image_snapshot before(src);
    img_record* out = nullptr;
    EXPECT_EQ(IMG_E_UNSUPPORTED, iggamma(a, src, &out, 2.0));
    EXPECT_EQ(th.log.back(), "  Image type and depth not currently supported.");
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(image_snapshot(src) == before);
    igfree(a, src);
  }
  igfree(a, rgb);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Iggamma, AllocationFailuresLeaveNothing) {
  test_host th;
  // Both kinds are swept because a colour-mapped output also needs a colormap of its own, which
  // adds a point where memory can run out.
  for (int type : {IMG_CMAP, IMG_RGBA}) {
    auto make = [&](check_alloc& a) { return patterned(a, 4, 3, type, type == IMG_CMAP ? 8 : 24); };
    auto op = [&](check_alloc& a, img_record* src, img_record** out) {
      return iggamma(a, src, out, 2.2);
    };
    EXPECT_GT(sweep_keeps_source(make, op), 0);
  }
}
