// igtile: repeating across and down, cutting, packed pixels, refusals and allocation
// failures.
#include <gtest/gtest.h>

#include <string>

#include "pixel/patterns.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

// Checks that igtile fills an image of the requested size by repeating the source from the top
// left corner and cutting it at the right and bottom edges. Small cases compare bytes worked out
// by hand, and a sweep over depths compares each output pixel with the source pixel at the
// coordinates modulo the source size. The remaining tests cover refused sizes and failed
// allocations.
TEST(Igtile, SevenByFiveFromThreeByTwo) {
  test_host th;
  check_alloc a;
  // The colormap has two entries while the pixels run up to 6; the indices are still expected to
  // be copied as they are.
  img_record* src = make_image(a, 3, 2, IMG_CMAP, 8, 0, 2);
  const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
  memcpy(src->data, px, 6);
  img_record* out = nullptr;
  ASSERT_EQ(IMG_OK, igtile(a, src, &out, 7, 5, 0));
  EXPECT_EQ(out->width, 7);
  EXPECT_EQ(out->height, 5);
  EXPECT_EQ(out->bytes_line, 7);
  EXPECT_EQ(out->data_length, 35);
  const std::string want = std::string("\1\2\3\1\2\3\1") + "\4\5\6\4\5\6\4" + "\1\2\3\1\2\3\1" +
                           "\4\5\6\4\5\6\4" + "\1\2\3\1\2\3\1";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out->data), 35), want);
  igfree(a, out);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igtile, EveryDepthRepeatsAndCuts) {
  test_host th;
  check_alloc a;
  // With a 5 by 3 source these are an exact copy, a repeat with a cut in both directions, a pure
  // crop, and a wider repeat with a cut.
  struct { int w, h; } sizes[] = {{5, 3}, {12, 7}, {2, 1}, {23, 8}};
  // Below 8 bits a row of five pixels ends inside a byte, at 5, 10 or 20 bits, so the next copy
  // has to be shifted into place.
  for (int depth : {1, 2, 4, 8, 24, 32}) {
    for (const auto& s : sizes) {
      SCOPED_TRACE("depth " + std::to_string(depth) + " to " + std::to_string(s.w) + "x" +
                   std::to_string(s.h));
      img_record* src = patterned(a, 5, 3, depth >= 24 ? IMG_RGBA : IMG_GRAY, depth, 1);
      img_record* out = nullptr;
      ASSERT_EQ(IMG_OK, igtile(a, src, &out, s.w, s.h, 0));
      EXPECT_EQ(out->bytes_line, (s.w * depth + 7) / 8);
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
          ASSERT_EQ(get_pixel(out, x, y), get_pixel(src, x % 5, y % 3)) << x << "," << y;
      igfree(a, out);
      igfree(a, src);
    }
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igtile, OneBitRow) {
  test_host th;
  check_alloc a;
  img_record* src = make_image(a, 3, 1, IMG_GRAY, 1);
  src->data[0] = 0xA0;  // 1 0 1
  img_record* out = nullptr;
  // Two whole copies and the first two pixels of a third fill the byte: 101 101 10.
  ASSERT_EQ(IMG_OK, igtile(a, src, &out, 8, 1, 0));
  EXPECT_EQ(out->data[0], 0xB6);  // 1 0 1 1 0 1 1 0
  igfree(a, out);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igtile, Refusals) {
  test_host th;
  check_alloc a;
  img_record* src = patterned(a, 3, 2, IMG_GRAY, 8);
  img_record* rgb = patterned(a, 3, 2, IMG_RGBA, 32);
  img_record* out = nullptr;
  EXPECT_EQ(IMG_E_NULLIMG, igtile(a, nullptr, &out, 4, 4, 0));
  EXPECT_EQ(IMG_E_BADOPT, igtile(a, src, &out, 0, 4, 0));
  EXPECT_EQ(IMG_E_BADOPT, igtile(a, src, &out, 4, -1, 0));
  // Each side fits in 16 signed bits, but four bytes per pixel make about 4.29 billion bytes.
  EXPECT_EQ(IMG_E_BADOPT, igtile(a, rgb, &out, 32767, 32767, 0)) << "data past 2^31 - 1";
  // This would need a mere 80000 bytes, so the width itself is what gets refused.
  EXPECT_EQ(IMG_E_BADOPT, igtile(a, src, &out, 40000, 2, 0));
  EXPECT_EQ(a.calls, 0) << "nothing is allocated for a refused size";
  EXPECT_EQ(out, nullptr);
  igfree(a, rgb);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igtile, AllocationFailuresLeaveNothing) {
  test_host th;
  auto make = [&](check_alloc& a) { return patterned(a, 3, 2, IMG_CMAP, 8); };
  auto op = [&](check_alloc& a, img_record* src, img_record** out) {
    return igtile(a, src, out, 9, 9, 0);
  };
  // Requiring more than zero keeps the test from passing when the sweep has tried nothing.
  EXPECT_GT(sweep_keeps_source(make, op), 0);
}
