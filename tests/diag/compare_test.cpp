// igcompare: field, colormap and pixel differences with the exact messages in order, the
// two marks that stop or qualify the data comparison, and the difference image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/plain_image.h"
#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

using lines = std::vector<std::string>;

// Feeds igcompare pairs of small images and checks the status, the count and the messages in their
// order. The helper run clears the log, takes a snapshot of both images, compares them and checks
// that neither was changed. Blocks come from the fixture's checking allocator, and TearDown fails
// a test that leaves one behind, so a test that receives a difference image must free it. The
// allocation sweep calls igcompare directly, because its runs bring their own allocator.
struct compare : ::testing::Test {
  test_host th;
  check_alloc alloc;
  int32_t count = 99;
  void TearDown() override { EXPECT_TRUE(alloc.clean()) << alloc.report(); }
  // Compares and checks that neither image changed.
  int32_t run(img_record* a, img_record* b, img_record** diff = nullptr, int32_t quiet = 0) {
    th.log.clear();
    std::vector<image_snapshot> before;
    for (img_record* i : {a, b})
      if (i && i->data) before.emplace_back(i);
    const int32_t rc = igcompare(alloc, a, b, diff, &count, quiet);
    size_t k = 0;
    // Must skip the same images as the first loop: k moves on only for an image that has a
    // snapshot, and a different test here would pair an image with the wrong one.
    for (img_record* i : {a, b})
      if (i && i->data) {
        EXPECT_TRUE(before[k++] == image_snapshot(i));
      }
    return rc;
  }
};

cmap_entry rgb(uint16_t r, uint16_t g, uint16_t b) { return cmap_entry{r, g, b}; }

}  // namespace

TEST_F(compare, IdenticalImages) {
  plain_image a(IMG_RGBA, 24, 4, 3), b(IMG_RGBA, 24, 4, 3);
  a.fill(3);
  b.fill(3);
  EXPECT_EQ(0, run(a, b));
  EXPECT_EQ(th.log, (lines{"NOTE: Comparing images.", "NOTE: No Difference."}));
  EXPECT_EQ(count, 0);
}

TEST_F(compare, OnePixelOfAColourImage) {
  plain_image a(IMG_RGBA, 24, 4, 3), b(IMG_RGBA, 24, 4, 3);
  a.fill(1);
  b.fill(1);
  b.row(2)[3 * 3 + 1] ^= 0x10;  // green of pixel (3, 2)
  EXPECT_EQ(IMG_S_DIFFERENT, run(a, b));
  EXPECT_EQ(th.log, (lines{"NOTE: Comparing images.",
                           "WARNING: 1 differences were found in the data"}));
  // The stored format has no word WARNING, just the %2z mark, so the prefix in the log line comes
  // from the formatting.
  EXPECT_EQ(th.log_formats.back(), "%2z%ld differences were found in the data");
  EXPECT_EQ(count, 1);
}

TEST_F(compare, DifferenceImageMarksEachDifferingPixel) {
  plain_image a(IMG_RGBA, 32, 10, 2), b(IMG_RGBA, 32, 10, 2);
  b.row(0)[9 * 4 + 3] = 7;  // alpha of pixel (9, 0)
  b.row(1)[0] = 1;          // red of pixel (0, 1)
  img_record* diff = nullptr;
  // With somewhere to put a difference image, differing pixels give IMG_S_MISMATCH; without it, as
  // in the test above, they give IMG_S_DIFFERENT.
  EXPECT_EQ(IMG_S_MISMATCH, run(a, b, &diff));
  EXPECT_EQ(th.log, (lines{"NOTE: Comparing images.",
                           "WARNING: 2 differences were found in the data",
                           "NOTE: A difference image was generated."}));
  EXPECT_EQ(count, 2);
  ASSERT_NE(diff, nullptr);
  EXPECT_EQ(diff->type, IMG_GRAY);
  EXPECT_EQ(diff->depth, 1);
  EXPECT_EQ(diff->width, 10);
  EXPECT_EQ(diff->height, 2);
  // One bit a pixel: 10 pixels need 2 bytes a row, and 2 rows make 4 bytes.
  EXPECT_EQ(diff->bytes_line, 2);
  EXPECT_EQ(diff->data_length, 4);
  EXPECT_EQ(diff->cmap, nullptr);
  EXPECT_EQ(diff->aux, nullptr);
  // The leftmost pixel is the top bit. Pixel 9 of row 0 is in byte 1 at 0x80 >> 1 = 0x40, and
  // pixel 0 of row 1 is 0x80 in byte 2.
  const uint8_t expect[4] = {0x00, 0x40, 0x80, 0x00};
  EXPECT_EQ(0, memcmp(diff->data, expect, 4));
  // The difference bits became the image's data; both blocks are image blocks.
  EXPECT_EQ(alloc.live.at(diff).size, IMG_RECORD_SIZE);
  EXPECT_EQ(alloc.live.at(diff).flags, 0x2002u);
  EXPECT_EQ(alloc.live.at(diff->data).size, 4);
  EXPECT_EQ(alloc.live.at(diff->data).flags, 0x2002u);
  EXPECT_EQ(alloc.live_count(), 2u);
  igfree(alloc, diff);
}

TEST_F(compare, BilevelImagesCompareBits) {
  plain_image a(IMG_GRAY, 1, 10, 1), b(IMG_GRAY, 1, 10, 1);
  a.data = {0xFF, 0xC0};
  b.data = {0xFF, 0x80};  // pixel 9 differs
  a.sync();
  b.sync();
  // Bits past the width do not count.
  b.data[1] |= 0x3F;
  // The last bytes are now 0xC0 and 0xBF, which differ in seven bits: pixel 9 and the six bits of
  // padding. A count of 1 shows that the padding was left out.
  img_record* diff = nullptr;
  EXPECT_EQ(IMG_S_MISMATCH, run(a, b, &diff));
  EXPECT_EQ(count, 1);
  ASSERT_NE(diff, nullptr);
  EXPECT_EQ(diff->data[1], 0x40);
  igfree(alloc, diff);
}

TEST_F(compare, SmallerAreaOfImagesOfDifferentWidths) {
  plain_image a(IMG_RGBA, 24, 10, 10), b(IMG_RGBA, 24, 12, 10);
  for (int y = 0; y < 10; ++y)
    for (int i = 0; i < 30; ++i) a.row(y)[i] = b.row(y)[i] = static_cast<uint8_t>(y + i);
  // At 3 bytes a pixel, byte 31 belongs to pixel 10, which the 10-pixel-wide image does not have.
  b.row(4)[31] = 0xEE;  // outside the common area
  EXPECT_EQ(0, run(a, b));
  EXPECT_EQ(th.log, (lines{"NOTE: Comparing images.",
                           "WARNING: Image width is different: 10 12",
                           "WARNING: Image Bytes_line is different: 30 36",
                           "WARNING: Image data length is different: 300 360",
                           "WARNING: Data may compare badly due to significant differences",
                           "WARNING: Only smaller image area will be compared due to size "
                           "difference"}));
  // Five warnings were given, yet the count is 0: once the data is compared, it holds differing
  // pixels and not differing fields.
  EXPECT_EQ(count, 0);

  // Byte 29 is the blue of pixel 9, the last byte the two rows share.
  b.row(9)[29] = 0xEE;  // inside it
  EXPECT_EQ(IMG_S_DIFFERENT, run(a, b));
  EXPECT_EQ(count, 1);
}

TEST_F(compare, PermutedColormapsWithPermutedIndicesAreTheSamePicture) {
  plain_image a(IMG_CMAP, 8, 4, 1), b(IMG_CMAP, 8, 4, 1);
  a.cmap = {rgb(65535, 0, 0), rgb(0, 65535, 0), rgb(0, 0, 65535)};
  b.cmap = {rgb(0, 65535, 0), rgb(65535, 0, 0), rgb(0, 0, 65535)};
  // Looked up in their own colormaps, both rows read red, green, red, blue, so the pixels must be
  // compared as colours and not as indices.
  a.data = {0, 1, 0, 2};
  b.data = {1, 0, 1, 2};
  a.sync();
  b.sync();
  EXPECT_EQ(0, run(a, b));
  EXPECT_EQ(th.log, (lines{"NOTE: Comparing images.",
                           "WARNING: Color Map Differences:",
                           "      position 0 : 65535 0 0  0 65535 0",
                           "      position 1 : 0 65535 0  65535 0 0",
                           "WARNING: Data values are shifted due to colormap order."}));
  EXPECT_EQ(count, 0);

  // Quiet: the colormap is not listed; a colour that really differs is a data difference.
  b.data[3] = 0;
  // Pixel 3 of the second image is now green instead of blue, so that image uses two colours
  // against three. Quiet drops the list of positions but keeps the other warnings.
  EXPECT_EQ(IMG_S_DIFFERENT, run(a, b, nullptr, 1));
  EXPECT_EQ(th.log, (lines{"NOTE: Comparing images.",
                           "WARNING: Images do not use the same number of colors: 3 2",
                           "WARNING: Data values are shifted due to colormap order.",
                           "WARNING: 1 differences were found in the data"}));
}

TEST_F(compare, UnusedColormapEntriesAreNotDifferences) {
  plain_image a(IMG_CMAP, 8, 2, 1), b(IMG_CMAP, 8, 2, 1);
  a.cmap = {rgb(1, 1, 1), rgb(5, 5, 5)};
  b.cmap = {rgb(1, 1, 1), rgb(9, 9, 9)};
  a.sync();
  b.sync();  // both use index 0 only
  EXPECT_EQ(0, run(a, b));
  EXPECT_EQ(th.log, (lines{"NOTE: Comparing images.", "NOTE: No Difference."}));
}

TEST_F(compare, IndicesWithoutColours) {
  // Neither image has a colormap: the indices themselves are compared.
  plain_image a(IMG_CMAP, 8, 3, 1), b(IMG_CMAP, 8, 3, 1);
  a.data = {1, 2, 3};
  b.data = {1, 2, 4};
  a.sync();
  b.sync();
  EXPECT_EQ(IMG_S_DIFFERENT, run(a, b));
  EXPECT_EQ(count, 1);

  // Indices past a colormap read as black.
  a.cmap = {rgb(0, 0, 0), rgb(7, 7, 7)};
  b.cmap = a.cmap;
  // With two colours in the map, indices 5 and 9 lie past its end, so both rows read 7 7 7, black,
  // black. The first row still counts as 3 colours and the second as 2, because distinct indices
  // are counted.
  a.data = {1, 5, 0};
  b.data = {1, 9, 9};
  a.sync();
  b.sync();
  EXPECT_EQ(0, run(a, b));
  EXPECT_EQ(th.log, (lines{"NOTE: Comparing images.",
                           "WARNING: Images do not use the same number of colors: 3 2",
                           "WARNING: Data values are shifted due to colormap order.",
                           "NOTE: No Difference."}));
}

TEST_F(compare, EightBitGreyIsNotComparedPixelByPixel) {
  plain_image a(IMG_GRAY, 8, 4, 2), b(IMG_GRAY, 8, 4, 2);
  a.fill(0);
  b.fill(50);
  // The fills are 0 and 50, so a result of 0 for 8-bit grey says nothing about whether the pixels
  // are equal.
  EXPECT_EQ(0, run(a, b));
  EXPECT_EQ(th.log, (lines{"NOTE: Comparing images.", "NOTE: No Difference."}));
  EXPECT_EQ(count, 0);
}

TEST_F(compare, ColormapInOneImageOnlyStopsTheComparison) {
  plain_image a(IMG_CMAP, 8, 2, 2), b(IMG_CMAP, 8, 2, 2);
  a.cmap = {rgb(0, 0, 0), rgb(9, 9, 9)};
  a.sync();
  EXPECT_EQ(IMG_S_DIFFERENT, run(a, b));
  EXPECT_EQ(th.log, (lines{"NOTE: Comparing images.",
                           "WARNING: Image Colormap length is different: 2 0",
                           "WARNING: One image has a color map and the other image does not.",
                           "WARNING: Data not compared due to other differences"}));
  // When the data is not compared, the count holds the differences reported before that point:
  // here the colormap length and the colormap found on one side.
  EXPECT_EQ(count, 2);
}

TEST_F(compare, SevereDifferencesStopTheComparison) {
  struct tcase {
    const char* what;
    plain_image a, b;
    lines expect;
  };
  std::vector<tcase> cases;
  // A width of 4 at 8 bits and a width of 1 at 32 bits both give 4 bytes a line and 8 bytes of
  // data, so no warning about those two fields is expected.
  cases.push_back({"depth and type", plain_image(IMG_CMAP, 8, 4, 2), plain_image(IMG_RGBA, 32, 1, 2),
                   {"NOTE: Comparing images.", "WARNING: Image width is different: 4 1",
                    "WARNING: Image depth is different: 8 32",
                    "WARNING: Image type is different: CMAP RGBA",
                    "WARNING: Image a_depth is different: 0 8",
                    "WARNING: Image r_depth is different: 0 8",
                    "WARNING: Image g_depth is different: 0 8",
                    "WARNING: Image b_depth is different: 0 8",
                    "WARNING: Data not compared due to other differences"}});
  cases.push_back({"alpha depth of colour images", plain_image(IMG_RGBA, 24, 2, 2),
                   plain_image(IMG_RGBA, 24, 2, 2),
                   {"NOTE: Comparing images.", "WARNING: Image a_depth is different: 0 8",
                    "WARNING: Data not compared due to other differences"}});
  // Set on the stored copy, after the images have gone into the vector. The sync below must leave
  // it as it is, since the expected message reads 0 against 8.
  cases.back().b.rec.a_depth = 8;
  cases.push_back({"unknown type", plain_image(7, 8, 2, 2), plain_image(IMG_GRAY, 8, 2, 2),
                   {"NOTE: Comparing images.", "WARNING: Image type is different: UNKNOWN GRAY",
                    "WARNING: Data not compared due to other differences"}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The images were copied into the vector, so their records are brought in line with the
    // copies' own storage before use.
    c.a.sync();
    c.b.sync();
    EXPECT_EQ(IMG_S_DIFFERENT, run(c.a, c.b));
    EXPECT_EQ(th.log, c.expect);
    // Leaves out the opening note and the closing "not compared" line: the first case has 9 lines
    // and so a count of 7.
    EXPECT_EQ(count, static_cast<int32_t>(c.expect.size()) - 2);
  }
}

TEST_F(compare, ChannelDepthsOfGreyImagesAreNotSevere) {
  plain_image a(IMG_GRAY, 1, 8, 1), b(IMG_GRAY, 1, 8, 1);
  b.rec.r_depth = 1;
  EXPECT_EQ(0, run(a, b));
  EXPECT_EQ(th.log, (lines{"NOTE: Comparing images.", "WARNING: Image r_depth is different: 0 1",
                           "WARNING: Data may compare badly due to significant differences"}));
  // The same kind of field difference stops the comparison of colour images; here the data is
  // still compared, and being equal it gives 0.
  EXPECT_EQ(count, 0);
}

TEST_F(compare, RefusedInputs) {
  plain_image a(IMG_RGBA, 24, 2, 2), b(IMG_RGBA, 24, 2, 2);
  EXPECT_EQ(IMG_E_NULLIMG, run(a, nullptr));
  EXPECT_EQ(th.log, (lines{"ERROR: Unable to compare NULL image"}));
  // A count of -1 marks a comparison that did not take place, as opposed to 0 for no differences.
  EXPECT_EQ(count, -1);

  b.rec.data = nullptr;
  EXPECT_EQ(IMG_E_BADDATA, run(a, b));
  EXPECT_EQ(th.log.back(), "WARNING: At least one image has NULL data");
  EXPECT_EQ(count, -1);
  // Puts the record's data pointer back; otherwise the next call would stop at the NULL data again
  // and not reach the length check.
  b.sync();

  // Bytes per line times height must be the data length, and rows must hold the pixels.
  b.rec.data_length -= 1;
  EXPECT_EQ(IMG_E_BADDATA, run(a, b));
  EXPECT_EQ(th.log.back(), "WARNING: At least one image has an invalid bytes per line.");
  b.sync();
  plain_image narrow(IMG_RGBA, 24, 2, 6), wide(IMG_RGBA, 24, 2, 6);
  // A row of 2 pixels needs 6 bytes but is given 1. With the data cut to 6 bytes, the product of
  // height and line length agrees, so it is the row check that has to refuse this image.
  narrow.rec.bytes_line = 1;  // 6 x 1 = 6 bytes: consistent, but too short for the pixels
  narrow.data.resize(6);
  narrow.sync();
  EXPECT_EQ(IMG_E_BADDATA, run(narrow, wide));
  EXPECT_EQ(th.log.back(), "WARNING: At least one image has an invalid bytes per line.");

  // A difference output that already holds an image is left alone.
  img_record* held = b;
  EXPECT_EQ(IMG_E_NOTEMPTY, run(a, b, &held));
  EXPECT_EQ(held, &b.rec);
}

TEST_F(compare, AllocationFailuresStopTheComparison) {
  plain_image a(IMG_RGBA, 24, 3, 3), b(IMG_RGBA, 24, 3, 3);
  // One pixel must differ: the run without a failure has to return IMG_S_MISMATCH, or it would
  // land in the branch that expects an error.
  b.row(1)[4] = 9;
  const int runs = run_alloc_sweep(
      [&](check_alloc& al) {
        // Cleared for each run, so that the last line belongs to this run and not to an earlier
        // one.
        th.log.clear();
        img_record* diff = nullptr;
        const int32_t rc = igcompare(al, a, b, &diff, &count, 0);
        if (rc == IMG_S_MISMATCH) {
          igfree(al, diff);
        } else {
          EXPECT_EQ(diff, nullptr);
          EXPECT_EQ(th.log.back(), "ERROR: A failure has stopped the comparison");
        }
        return rc;
      },
      IMG_E_NOMEM);
  EXPECT_EQ(runs, 2);  // the difference bits, then the record
}
