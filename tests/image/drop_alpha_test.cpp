// ig32to24: dropping the alpha byte of 32-bit images.
#include <gtest/gtest.h>

#include "image/image_fixture.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// TearDown runs after the test body, so a test has to free its images itself; a block still held
// then fails the test with the allocator's report.
struct drop_alpha : ::testing::Test {
  test_host th;
  check_alloc alloc;
  void TearDown() override { EXPECT_TRUE(alloc.clean()) << alloc.report(); }
};

// A 3 x 2 RGBA image at depth 32 whose rows carry 2 bytes of padding.
img_record* rgba32(check_alloc& a) {
  // Three pixels of 4 bytes fill 12 of the 14 bytes in a row, so a conversion that ignored
  // bytes_line would read the second row 2 bytes too early.
  return make_filled(a, {.width = 3, .height = 2, .depth = 32, .type = IMG_RGBA,
                        .bytes_line = 14, .cmap_length = 2, .aux = true});
}

// Checks the converted pixels and fields against the source's bytes.
void expect_converted(const img_record* r, const image_snapshot& src) {
  // The expected layout is packed: 3 pixels of 3 bytes make a 9-byte row, and two rows make 18
  // bytes, so the source's padding is gone too.
  EXPECT_EQ(r->depth, 24);
  EXPECT_EQ(r->type, IMG_RGBA);
  EXPECT_EQ(r->bytes_line, 9);
  EXPECT_EQ(r->data_length, 18);
  EXPECT_EQ(r->r_depth, 8);
  EXPECT_EQ(r->g_depth, 8);
  EXPECT_EQ(r->b_depth, 8);
  EXPECT_EQ(r->a_depth, 0);
  EXPECT_EQ(r->width, 3);
  EXPECT_EQ(r->height, 2);
  // Pixel (1, 1), channel 2 is output byte 9 + 3 + 2 = 14 and must equal source byte 14 + 4 + 2 =
  // 20. The source side comes from a snapshot because an in-place conversion changes the record
  // itself.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(r->data[y * 9 + x * 3 + c], src.data[y * 14 + x * 4 + c]) << x << "," << y;
}

}  // namespace

TEST_F(drop_alpha, OtherDepthsAreLeftAlone) {
  img_record* img = make_filled(alloc, {.depth = 24, .type = IMG_RGBA, .cmap_length = 1});
  const image_snapshot before(img);
  img_record* out = nullptr;
  // Success does not promise an output: at a depth other than 32 nothing is made and out stays
  // null, so a caller has to test the pointer as well as the code.
  EXPECT_EQ(0, ig32to24(alloc, img, &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(0, ig32to24(alloc, img, nullptr));
  EXPECT_EQ(image_snapshot(img), before);
  igfree(alloc, img);
  EXPECT_EQ(IMG_E_NULLIMG, ig32to24(alloc, nullptr, &out));
}

TEST_F(drop_alpha, NewOutput) {
  img_record* src = rgba32(alloc);
  const image_snapshot before(src);
  img_record* out = nullptr;
  ASSERT_EQ(0, ig32to24(alloc, src, &out));
  ASSERT_NE(out, nullptr);
  expect_converted(out, before);
  // Its own copy of where the image came from (and of the transparent index it carries).
  ASSERT_NE(out->aux, nullptr);
  // Sharing the block would make the two igfree calls below release it twice.
  EXPECT_NE(out->aux, src->aux);
  EXPECT_EQ(0, memcmp(out->aux, src->aux, IMG_AUX_SIZE));
  EXPECT_EQ(out->xdpi, 300);
  ASSERT_EQ(out->cmap_length, 2);
  EXPECT_NE(out->cmap, src->cmap);  // its own copy
  // Two colormap entries of three 16-bit values each are 12 bytes.
  EXPECT_EQ(0, memcmp(out->cmap, src->cmap, 12));
  EXPECT_EQ(image_snapshot(src), before);
  igfree(alloc, out);
  igfree(alloc, src);
}

TEST_F(drop_alpha, InPlaceBothWays) {
  // A null output argument and a pointer that already holds the source both ask for conversion in
  // place, and must give the same result.
  for (bool through_pointer : {false, true}) {
    img_record* src = rgba32(alloc);
    const image_snapshot before(src);
    img_record* out = src;
    ASSERT_EQ(0, ig32to24(alloc, src, through_pointer ? &out : nullptr));
    EXPECT_EQ(out, src);
    expect_converted(src, before);
    EXPECT_NE(src->aux, nullptr);  // in place the image keeps what it had
    igfree(alloc, src);
  }
}

TEST_F(drop_alpha, ExistingOutputRecordIsReused) {
  img_record* src = rgba32(alloc);
  const image_snapshot before(src);
  // At the default 8 bits, 6 x 3 gives exactly the 18 bytes the result needs, so the record can
  // keep its own buffer although its shape is different.
  img_record* other = make_filled(alloc, {.width = 6, .height = 3});  // 18 bytes
  uint8_t* own = other->data;
  img_record* out = other;
  ASSERT_EQ(0, ig32to24(alloc, src, &out));
  EXPECT_EQ(out, other);
  EXPECT_EQ(other->data, own);
  expect_converted(other, before);
  igfree(alloc, other);

  // One whose data length does not fit is refused.
  other = make_filled(alloc, {.width = 5, .height = 3});
  // This one holds 5 x 3 = 15 bytes, 3 short of the result.
  const image_snapshot other_before(other);
  out = other;
  EXPECT_EQ(IMG_E_BADARG, ig32to24(alloc, src, &out));
  EXPECT_EQ(image_snapshot(other), other_before);
  igfree(alloc, other);
  igfree(alloc, src);
}

TEST_F(drop_alpha, ShortDataIsRefused) {
  img_record* src = rgba32(alloc);
  src->data_length = 27;  // two rows of 14 need 28
  const image_snapshot before(src);
  img_record* out = nullptr;
  EXPECT_EQ(IMG_E_BADDATA, ig32to24(alloc, src, &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(image_snapshot(src), before);
  // The true length goes back before igfree, so that the block is released with the size it was
  // allocated with.
  src->data_length = 28;
  igfree(alloc, src);
}

TEST_F(drop_alpha, EmptyImagesConvertToEmptyOnes) {
  // The two passes give 0 x 3 and 3 x 0. The row size still follows the width, 0 or 9 bytes, while
  // the data length is 0 in both.
  for (int w : {0, 3}) {
    image_shape shape;
    shape.width = static_cast<int16_t>(w);
    shape.height = static_cast<int16_t>(3 - w);
    shape.depth = 32;
    shape.type = IMG_RGBA;
    img_record* src = make_filled(alloc, shape);
    img_record* out = nullptr;
    ASSERT_EQ(0, ig32to24(alloc, src, &out)) << w;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->depth, 24);
    EXPECT_EQ(out->width, w);
    EXPECT_EQ(out->bytes_line, 3 * w);
    EXPECT_EQ(out->data_length, 0);
    igfree(alloc, out);
    igfree(alloc, src);
  }
}

TEST_F(drop_alpha, AllocationSweep) {
  // The source lives in an allocator of its own, so the sweep's allocators see just what the
  // conversion allocates.
  check_alloc home;
  img_record* src = rgba32(home);
  const image_snapshot before(src);
  // New output: record, buffer, colormap copy, auxiliary block copy.
  EXPECT_EQ(4, run_alloc_sweep(
                   [&](check_alloc& a) {
                     img_record* out = nullptr;
                     const int32_t rc = ig32to24(a, src, &out);
                     if (rc == 0) {
                       igfree(a, out);
                     } else {
                       // A failed run must have undone its partial output, since the caller is
                       // left with no pointer to free it by.
                       EXPECT_EQ(out, nullptr);
                     }
                     return rc;
                   },
                   IMG_E_NOMEM));
  EXPECT_EQ(image_snapshot(src), before);
  igfree(home, src);

  // In place only the new buffer is allocated; its failure leaves the image whole.
  img_record* img = rgba32(alloc);
  const image_snapshot mine(img);
  img_record* out = img;
  // This makes the very next allocation fail; setting the field back to 0 below ends that.
  alloc.fail_at = alloc.calls + 1;
  EXPECT_EQ(IMG_E_NOMEM, ig32to24(alloc, img, &out));
  EXPECT_EQ(out, img);
  EXPECT_EQ(image_snapshot(img), mine);
  alloc.fail_at = 0;
  igfree(alloc, img);
}
