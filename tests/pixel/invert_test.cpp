// iginvert: colormap complement for CMAP images, bit complement at every other depth, the
// shared-colormap flag, in place and new outputs, allocation failures.
#include <gtest/gtest.h>

#include <string>

#include "pixel/patterns.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

// CMAP pixels are indexes, so each intensity v becomes 65535 - v and the pixel bytes stay: 32768
// turns into 32767. The three calls build on each other: the first leaves the source alone, the
// second changes its colormap through sharing, and the third undoes that.
TEST(Iginvert, ColormapIsComplementedIndexesKept) {
  test_host th;
  check_alloc a;
  img_record* src = patterned(a, 5, 2, IMG_CMAP, 8);
  src->cmap[0] = {0, 32768, 65535};
  const image_snapshot before(src);
  img_record* out = nullptr;
  ASSERT_EQ(IMG_OK, iginvert(a, src, &out, 0));
  EXPECT_EQ(out->cmap[0].red, 65535);
  EXPECT_EQ(out->cmap[0].green, 32767);
  EXPECT_EQ(out->cmap[0].blue, 0);
  EXPECT_NE(out->cmap, src->cmap);
  EXPECT_NE(out->data, src->data);
  // Five 8-bit pixels in each of two unpadded rows make the 10 bytes compared.
  EXPECT_EQ(0, memcmp(out->data, src->data, 10));
  EXPECT_TRUE(image_snapshot(src) == before);
  igfree(a, out);

  // With flag 1 the output shares the source's colormap, so both see the change.
  cmap_entry* shared = src->cmap;
  out = nullptr;
  ASSERT_EQ(IMG_OK, iginvert(a, src, &out, 1));
  EXPECT_EQ(out->cmap, shared);
  EXPECT_EQ(src->cmap[0].red, 65535);
  // Both records now point at one colormap. The output has to drop it before igfree, or the
  // colormap would be released once with out and again with src.
  out->cmap = nullptr;  // one owner
  out->cmap_length = 0;
  igfree(a, out);

  // The shared call already complemented this colormap, so this is the second complement: green
  // went from 32768 to 32767 and now returns to 32768.
  ASSERT_EQ(IMG_OK, iginvert(a, src, nullptr, 0));  // in place, back to the start
  EXPECT_EQ(src->cmap[0].green, 32768);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Iginvert, EveryBitOfEveryPixel) {
  test_host th;
  check_alloc a;
  for (int depth : {1, 2, 4, 8, 24, 32}) {
    for (int pad : {0, 2}) {
      SCOPED_TRACE("depth " + std::to_string(depth) + " pad " + std::to_string(pad));
      const int w = 11, h = 3;
      img_record* src = patterned(a, w, h, depth >= 24 ? IMG_RGBA : IMG_GRAY, depth, pad);
      // A 32-bit shift of a 32-bit value is undefined in C++, so depth 32 gets its mask as a
      // constant. Depth 4, for example, gives (1 << 4) - 1 = 15.
      const uint32_t mask = depth == 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
      img_record* out = nullptr;
      ASSERT_EQ(IMG_OK, iginvert(a, src, &out, 0));
      // A new output has tightly packed rows even when the source is padded. At depth 1 with pad 2
      // the source row takes 2 + 2 = 4 bytes and the output row (11 + 7) / 8 = 2.
      EXPECT_EQ(out->bytes_line, (w * depth + 7) / 8);
      EXPECT_EQ(out->data_length, out->bytes_line * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(get_pixel(out, x, y), ~get_pixel(src, x, y) & mask);
      ASSERT_EQ(IMG_OK, iginvert(a, out, nullptr, 0));  // in place: twice is the source
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(get_pixel(out, x, y), get_pixel(src, x, y));
      igfree(a, out);
      igfree(a, src);
    }
  }
  // The examples: a 24-bit pixel and a 1-bit row.
  img_record* rgb = make_image(a, 1, 1, IMG_RGBA, 24);
  // Byte 0 is not set here; the check for 255 below relies on make_image handing out zeroed
  // pixels.
  rgb->data[1] = 128;
  rgb->data[2] = 255;
  ASSERT_EQ(IMG_OK, iginvert(a, rgb, nullptr, 0));
  EXPECT_EQ(rgb->data[0], 255);
  EXPECT_EQ(rgb->data[1], 127);
  EXPECT_EQ(rgb->data[2], 0);
  img_record* bits = make_image(a, 4, 1, IMG_GRAY, 1);
  bits->data[0] = 0xA0;
  ASSERT_EQ(IMG_OK, iginvert(a, bits, nullptr, 0));
  // Four 1-bit pixels fill only the high half of the byte: 1010 becomes 0101, which is 0x50. The
  // low half is padding, so it is masked off and its value is left open.
  EXPECT_EQ(bits->data[0] & 0xF0, 0x50);
  igfree(a, bits);
  igfree(a, rgb);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Iginvert, ReusedOutputAndRefusals) {
  test_host th;
  check_alloc a;
  img_record* src = patterned(a, 4, 2, IMG_GRAY, 8);
  img_record* out = make_image(a, 4, 2, IMG_GRAY, 8);
  uint8_t* buffer = out->data;
  ASSERT_EQ(IMG_OK, iginvert(a, src, &out, 0));
  EXPECT_EQ(out->data, buffer) << "an output of the right size keeps its buffer";
  EXPECT_EQ(out->data[0], 255 - src->data[0]);
  img_record* small = make_image(a, 2, 2, IMG_GRAY, 8);
  // A 2 x 2 output cannot hold the 4 x 2 result, and it is refused rather than resized.
  EXPECT_EQ(IMG_E_BADARG, iginvert(a, src, &small, 0));
  EXPECT_EQ(IMG_E_NULLIMG, iginvert(a, nullptr, &out, 0));
  igfree(a, small);
  igfree(a, out);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Iginvert, AllocationFailuresLeaveNothing) {
  test_host th;
  for (int type : {IMG_CMAP, IMG_RGBA}) {
    auto make = [&](check_alloc& a) { return patterned(a, 4, 3, type, type == IMG_CMAP ? 8 : 24); };
    auto op = [&](check_alloc& a, img_record* src, img_record** out) {
      return iginvert(a, src, out, 0);
    };
    // The result must be above 0 because a sweep in which no allocation failed would prove
    // nothing. The CMAP run also covers the copy of the colormap made with flag 0.
    EXPECT_GT(sweep_keeps_source(make, op), 0);
  }
}
