// igrot90: geometry and pixel placement at every depth and angle, byte order of deep pixels,
// the round trip, in-place and reused outputs, refusals and allocation failures.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "pixel/patterns.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// The source pixel that output pixel (c, r) comes from.
void source_of(int angle, int w, int h, int c, int r, int* x, int* y) {
  // Worked on a 3 x 2 source holding 0 1 2 over 3 4 5: at 90 degrees output (0, 0) reads x = 0, y
  // = 1, which is value 3. The final else serves 270 degrees, where (0, 0) reads x = 2, y = 0,
  // which is value 2. Another angle would fall into that branch too, so callers pass only 90, 180
  // or 270.
  if (angle == 90) { *x = r; *y = h - 1 - c; }
  else if (angle == 180) { *x = w - 1 - c; *y = h - 1 - r; }
  else { *x = w - 1 - r; *y = c; }
}

}  // namespace

TEST(Igrot90, ThreeByTwoAtEveryAngle) {
  test_host th;
  check_alloc a;
  // 0 1 2
  // 3 4 5
  img_record* src = make_image(a, 3, 2, IMG_CMAP, 8, 0, 2);
  for (int i = 0; i < 6; ++i) src->data[i] = static_cast<uint8_t>(i);
  // Each string lists the output bytes row by row. At 90 degrees the left source column, read from
  // the bottom up, becomes the top row: 3 0, then 4 1, then 5 2.
  struct { int angle, w, h; const char* pixels; } cases[] = {
      {90, 2, 3, "\x03\x00\x04\x01\x05\x02"},
      {180, 3, 2, "\x05\x04\x03\x02\x01\x00"},
      {270, 2, 3, "\x02\x05\x01\x04\x00\x03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    img_record* out = nullptr;
    ASSERT_EQ(IMG_OK, igrot90(a, src, &out, c.angle, 0));
    EXPECT_EQ(out->width, c.w);
    EXPECT_EQ(out->height, c.h);
    EXPECT_EQ(out->bytes_line, c.w);
    EXPECT_EQ(out->data_length, 6);
    // Both strings are built with an explicit length of 6, since pixel value 0 would otherwise end
    // the expected C string early.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out->data), 6), std::string(c.pixels, 6));
    EXPECT_EQ(out->cmap_length, 2);
    EXPECT_NE(out->cmap, src->cmap) << "the output owns a copy of the colormap";
    igfree(a, out);
  }
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

// Checks each output pixel against source_of, with and without row padding in the source. The
// padding bytes that patterned writes would show up as wrong pixels if a turn read past the row
// width.
TEST(Igrot90, EveryDepthPlacesEveryPixel) {
  test_host th;
  check_alloc a;
  for (int depth : {1, 2, 4, 8, 16, 24, 32}) {
    for (int angle : {90, 180, 270}) {
      for (int pad : {0, 3}) {
        SCOPED_TRACE("depth " + std::to_string(depth) + " angle " + std::to_string(angle) +
                     " pad " + std::to_string(pad));
        // Neither 13 nor 7 is a multiple of 8, and at depths 1, 2 and 4 both widths end inside a
        // byte: 13 pixels take 13, 26 or 52 bits, 7 pixels take 7, 14 or 28. Sizes that differ
        // also expose swapped axes.
        const int w = 13, h = 7;
        img_record* src = patterned(a, w, h, depth == 24 || depth == 32 ? IMG_RGBA : IMG_GRAY,
                                    depth, pad);
        const image_snapshot before(src);
        img_record* out = nullptr;
        ASSERT_EQ(IMG_OK, igrot90(a, src, &out, angle, 0));
        // A quarter turn swaps the sides, so 13 x 7 becomes 7 x 13, while a half turn keeps them.
        const int ow = angle == 180 ? w : h, oh = angle == 180 ? h : w;
        ASSERT_EQ(out->width, ow);
        ASSERT_EQ(out->height, oh);
        EXPECT_EQ(out->bytes_line, (ow * depth + 7) / 8);
        EXPECT_EQ(out->data_length, out->bytes_line * oh);
        for (int r = 0; r < oh; ++r) {
          for (int c = 0; c < ow; ++c) {
            int x, y;
            source_of(angle, w, h, c, r, &x, &y);
            ASSERT_EQ(get_pixel(out, c, r), get_pixel(src, x, y)) << c << "," << r;
          }
          // Only rows that end inside a byte have spare bits. For 13 one-bit pixels, 13 % 8 = 5
          // bits of the last byte are used, and the mask 0xFF >> 5 = 0x07 picks the three that
          // must be 0.
          if (depth < 8 && (ow * depth) % 8) {
            const uint8_t last = out->data[r * out->bytes_line + out->bytes_line - 1];
            EXPECT_EQ(last & (0xFF >> ((ow * depth) % 8)), 0) << "padding bits are clear";
          }
        }
        EXPECT_TRUE(image_snapshot(src) == before);
        igfree(a, out);
        igfree(a, src);
      }
    }
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

// A turn moves a 24-bit pixel as a unit of three bytes. Reversing the row byte by byte would give
// 60, 50, 40 first instead of 40, 50, 60.
TEST(Igrot90, DeepPixelsKeepTheirByteOrder) {
  test_host th;
  check_alloc a;
  img_record* src = make_image(a, 2, 1, IMG_RGBA, 24);
  const uint8_t px[6] = {10, 20, 30, 40, 50, 60};
  memcpy(src->data, px, 6);
  img_record* out = nullptr;
  ASSERT_EQ(IMG_OK, igrot90(a, src, &out, 90, 0));
  const uint8_t want[6] = {10, 20, 30, 40, 50, 60};  // a 1 x 2 column, top to bottom
  EXPECT_EQ(memcmp(out->data, want, 6), 0);
  // The output still describes a 1 x 2 image from the first call and has to become 2 x 1. Both
  // shapes need 6 bytes, so a change of geometry alone does not rule out reuse.
  ASSERT_EQ(IMG_OK, igrot90(a, src, &out, 180, 0));  // reuses the 6-byte output
  const uint8_t flipped[6] = {40, 50, 60, 10, 20, 30};
  EXPECT_EQ(memcmp(out->data, flipped, 6), 0);
  igfree(a, out);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igrot90, OneBitRowsReadOnlyTheirWidth) {
  test_host th;
  check_alloc a;
  img_record* src = make_image(a, 10, 2, IMG_GRAY, 1, 4);
  // Each row is 4 bytes long though 10 pixels need only 2, so 8 bytes cover both rows with their
  // padding.
  memset(src->data, 0xFF, 8);
  src->data[0] = 0x7F;  // pixel 0 of row 0 is 0; bits past pixel 9 are 1 but are padding
  img_record* out = nullptr;
  ASSERT_EQ(IMG_OK, igrot90(a, src, &out, 180, 0));
  EXPECT_EQ(out->bytes_line, 2);
  // Output row 0 is source row 1 reversed, ten ones: 0xFF 0xC0. Output row 1 is source row 0
  // reversed, so its zero moves from pixel 0 to pixel 9 and leaves 0x80 in the second byte.
  const uint8_t want[4] = {0xFF, 0xC0, 0xFF, 0x80};  // row 1 ends with source pixel (0,0)
  EXPECT_EQ(memcmp(out->data, want, 4), 0);
  igfree(a, out);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igrot90, QuarterTurnsComeBackToTheSource) {
  test_host th;
  check_alloc a;
  for (int depth : {1, 4, 8, 24}) {
    SCOPED_TRACE(depth);
    img_record* src = patterned(a, 11, 5, depth == 24 ? IMG_RGBA : IMG_GRAY, depth);
    const image_snapshot before(src);
    img_record* copy = nullptr;
    ASSERT_EQ(IMG_OK, igdup(a, src, &copy));
    // Each turn works on the result of the one before, so the record goes from 11 x 5 to 5 x 11
    // and back twice.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(IMG_OK, igrot90(a, copy, nullptr, 90, 0));
    EXPECT_EQ(copy->width, 11);
    EXPECT_EQ(copy->bytes_line, src->bytes_line);
    // The comparison covers whole rows, including the spare bits after the last pixel at depths 1
    // and 4, so those have to match the source as well.
    EXPECT_EQ(0, memcmp(copy->data, src->data, static_cast<size_t>(src->data_length)));
    // Passing the address of the source pointer itself is the other way to ask for an in-place
    // turn. The 270 degree turn undoes the 90 degree one.
    ASSERT_EQ(IMG_OK, igrot90(a, copy, &copy, 90, 0));
    ASSERT_EQ(IMG_OK, igrot90(a, copy, &copy, 270, 0));
    EXPECT_EQ(0, memcmp(copy->data, src->data, static_cast<size_t>(src->data_length)));
    EXPECT_TRUE(image_snapshot(src) == before);
    igfree(a, copy);
    igfree(a, src);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igrot90, InPlaceReplacesTheBufferAndGeometry) {
  test_host th;
  check_alloc a;
  img_record* src = patterned(a, 5, 3, IMG_GRAY, 8);
  // The pointer is kept only as an address to look up among the live allocations; it must not be
  // read after the turn.
  const uint8_t* old = src->data;
  ASSERT_EQ(IMG_OK, igrot90(a, src, nullptr, 90, 0));
  EXPECT_EQ(src->width, 3);
  EXPECT_EQ(src->height, 5);
  EXPECT_EQ(src->bytes_line, 3);
  EXPECT_EQ(src->data_length, 15);
  EXPECT_EQ(a.live.count(const_cast<uint8_t*>(old)), 0u) << "the old buffer is released";
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igrot90, Refusals) {
  test_host th;
  check_alloc a;
  img_record* src = patterned(a, 4, 3, IMG_GRAY, 8);
  const image_snapshot before(src);
  const int64_t calls = a.calls;
  // Multiples of 90 are not enough: 0, 360 and -90 are refused just like 45.
  for (int angle : {0, 45, 360, -90}) {
    img_record* out = nullptr;
    EXPECT_EQ(IMG_E_BADOPT, igrot90(a, src, &out, angle, 0));
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(a.calls, calls) << "nothing is allocated for a bad angle";
  EXPECT_EQ(th.log.back(), "  Only 90 degree increments supported.");
  EXPECT_EQ(IMG_E_NULLIMG, igrot90(a, nullptr, nullptr, 90, 0));

  // A record whose data is shorter than its rows, and a depth no pixel move fits.
  src->data_length = 11;
  // Three rows of 4 bytes need 12, so a length of 11 is one byte short.
  EXPECT_EQ(IMG_E_BADDATA, igrot90(a, src, nullptr, 90, 0));
  src->data_length = 12;
  // At 12 bits, 4 pixels take 6 bytes and 3 rows take 18, so the sizes agree with each other and
  // only the depth is left to refuse. The real buffer still holds 12 bytes, so the refusal has to
  // come before the pixels are read.
  src->depth = 12;
  src->bytes_line = 6;
  src->data_length = 18;
  EXPECT_EQ(IMG_E_UNSUPPORTED, igrot90(a, src, nullptr, 90, 0));
  // The true sizes go back in before the snapshot check, which then shows that the refused calls
  // changed nothing.
  src->depth = 8;
  src->bytes_line = 4;
  src->data_length = 12;
  EXPECT_TRUE(image_snapshot(src) == before);

  // A displayed image cannot be turned in place; a reused output of the wrong size is refused.
  src->display = 7;
  EXPECT_EQ(IMG_E_BADARG, igrot90(a, src, nullptr, 90, 0));
  // With the display field cleared, the next refusal can only be about the output's size: a turned
  // 4 x 3 image is 3 x 4, not 2 x 2.
  src->display = 0;
  img_record* other = make_image(a, 2, 2, IMG_GRAY, 8);
  EXPECT_EQ(IMG_E_BADARG, igrot90(a, src, &other, 90, 0));
  EXPECT_EQ(other->width, 2);
  igfree(a, other);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igrot90, AllocationFailuresLeaveNothing) {
  test_host th;
  for (bool in_place : {false, true}) {
    EXPECT_GT(run_alloc_sweep(
        [&](check_alloc& a) {
          img_record* src = patterned(a, 6, 4, IMG_CMAP, 8);
          const image_snapshot before(src);
          // For the in-place run out names the source itself, so the call must not alter the
          // record or the pointer until its allocations have succeeded.
          img_record* out = in_place ? src : nullptr;
          const int32_t rc = igrot90(a, src, &out, 270, 0);
          if (rc != IMG_OK) {
            EXPECT_TRUE(image_snapshot(src) == before);
            EXPECT_EQ(out, in_place ? src : nullptr) << "the caller's pointer is kept";
          }
          // In place, out and src are the same record, and freeing both would release it twice.
          if (out && out != src) igfree(a, out);
          igfree(a, src);
          return rc;
        },
        IMG_E_NOMEM), 0);
  }
}

TEST(Igrot90, LargeImagesCrossTileEdges) {
  test_host th;
  check_alloc a;
  for (int depth : {8, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    const int w = 1600, h = 37;  // more source columns and rows than one tile holds
    img_record* src = patterned(a, w, h, depth >= 24 ? IMG_RGBA : IMG_GRAY, depth, 5);
    for (int angle : {90, 270, 180}) {
      img_record* out = nullptr;
      ASSERT_EQ(IMG_OK, igrot90(a, src, &out, angle, 0));
      // The flag ends both loops at the first wrong pixel, so a broken turn reports one position
      // instead of up to 1600 x 37 = 59200.
      bool same = true;
      for (int r = 0; r < out->height && same; ++r) {
        for (int c = 0; c < out->width && same; ++c) {
          int x, y;
          source_of(angle, w, h, c, r, &x, &y);
          same = get_pixel(out, c, r) == get_pixel(src, x, y);
          EXPECT_TRUE(same) << "angle " << angle << " at " << c << "," << r;
        }
      }
      igfree(a, out);
    }
    igfree(a, src);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

// Random bytes, padded rows, and sizes around the tile (16 output columns by 3072 bytes of
// output row) and the four-row vector steps: every output pixel is its source pixel's bytes.
TEST(Igrot90, RandomImagesMatchThePixelRule) {
  test_host th;
  check_alloc a;
  // A fixed starting value makes the same sizes and bytes come up in each run, so a failure can be
  // repeated. It must not be 0, because the xorshift steps below would then yield nothing but
  // zeros.
  uint32_t st = 0x2545F491u;
  auto next = [&] {
    st ^= st << 13;
    st ^= st >> 17;
    st ^= st << 5;
    return st;
  };
  std::vector<std::pair<int, int>> sizes;
  for (int i = 0; i < 60; ++i) sizes.push_back({1 + next() % 40, 1 + next() % 40});
  // These widths put source rows on either side of 3072 bytes: at depth 32, 767 and 769 pixels
  // take 3068 and 3076 bytes, and at depth 24, 1023 and 1025 take 3069 and 3075. The heights
  // become output widths, just under, at and over 16 columns.
  for (int w : {767, 769, 1023, 1025, 3073})
    for (int h : {15, 16, 17, 33}) sizes.push_back({w, h});
  for (int depth : {8, 24, 32}) {
    const int n = depth / 8;
    for (const auto& [w, h] : sizes) {
      const int pad = static_cast<int>(next() % 5);
      img_record* src = make_image(a, w, h, depth == 8 ? IMG_GRAY : IMG_RGBA, depth, w * n + pad);
      // The fill runs over data_length, so the 0 to 4 padding bytes of each row are random as
      // well.
      for (int64_t i = 0; i < src->data_length; ++i) src->data[i] = static_cast<uint8_t>(next());
      for (int angle : {90, 270}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " depth " +
                     std::to_string(depth) + " pad " + std::to_string(pad) + " angle " +
                     std::to_string(angle));
        img_record* out = nullptr;
        ASSERT_EQ(IMG_OK, igrot90(a, src, &out, angle, 0));
        ASSERT_EQ(out->width, h);
        ASSERT_EQ(out->height, w);
        bool same = true;
        for (int r = 0; r < w && same; ++r) {
          for (int c = 0; c < h && same; ++c) {
            int x, y;
            source_of(angle, w, h, c, r, &x, &y);
            // Raw bytes are compared here instead of get_pixel values, so the check depends on
            // neither the helper nor the byte order it assumes. One pixel is 1, 3 or 4 bytes.
            same = memcmp(out->data + r * out->bytes_line + c * n,
                          src->data + y * src->bytes_line + x * n, static_cast<size_t>(n)) == 0;
            EXPECT_TRUE(same) << "at " << c << "," << r;
          }
        }
        igfree(a, out);
      }
      igfree(a, src);
    }
  }
  EXPECT_TRUE(a.clean()) << a.report();
}
