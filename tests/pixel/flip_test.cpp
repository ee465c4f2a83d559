// igflip: both directions at every depth, byte order, the round trip, refusals and
// allocation failures.
#include <gtest/gtest.h>

#include <string>

#include "pixel/patterns.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

// Direction 0 mirrors left to right and direction 1 top to bottom. Each result is compared pixel
// by pixel with the source.
TEST(Igflip, EveryDepthAndDirection) {
  test_host th;
  check_alloc a;
  for (int depth : {1, 2, 4, 8, 16, 24, 32}) {
    for (int dir : {0, 1}) {
      for (int pad : {0, 2}) {
        // These widths end rows inside a byte: at 1 bit, 10 pixels leave 2 bits over and 37 leave
        // 5. At 4 bits, 10 pixels fill 5 bytes exactly while 37 end in half a byte.
        for (int w : {10, 37}) {
          SCOPED_TRACE("depth " + std::to_string(depth) + " dir " + std::to_string(dir) + " pad " +
                       std::to_string(pad) + " width " + std::to_string(w));
          const int h = 5;
          img_record* src = patterned(a, w, h, depth >= 24 ? IMG_RGBA : IMG_GRAY, depth, pad);
          const image_snapshot before(src);
          img_record* out = nullptr;
          ASSERT_EQ(IMG_OK, igflip(a, src, &out, dir, 0));
          // The output drops the source's row padding: 37 one-bit pixels take 5 bytes.
          EXPECT_EQ(out->bytes_line, (w * depth + 7) / 8);
          EXPECT_EQ(out->data_length, out->bytes_line * h);
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
              const uint32_t want =
                  dir == 0 ? get_pixel(src, w - 1 - x, y) : get_pixel(src, x, h - 1 - y);
              ASSERT_EQ(get_pixel(out, x, y), want) << x << "," << y;
            }
            // Ten 2-bit pixels use 20 bits, 4 of them in the last byte, so the mask is 0x0F. From
            // 8 bits up, rows end on a byte boundary and there is nothing to check.
            if (depth < 8 && (w * depth) % 8) {
              const uint8_t last = out->data[y * out->bytes_line + out->bytes_line - 1];
              EXPECT_EQ(last & (0xFF >> ((w * depth) % 8)), 0) << "padding bits are clear";
            }
          }
          // Twice in the same direction gives the source back.
          ASSERT_EQ(IMG_OK, igflip(a, out, nullptr, dir, 0));
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(get_pixel(out, x, y), get_pixel(src, x, y));
          EXPECT_TRUE(image_snapshot(src) == before);
          igfree(a, out);
          igfree(a, src);
        }
      }
    }
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igflip, SmallCases) {
  test_host th;
  check_alloc a;
  // A 24-bit pixel keeps its byte order.
  img_record* rgb = make_image(a, 2, 1, IMG_RGBA, 24);
  const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
  memcpy(rgb->data, px, 6);
  ASSERT_EQ(IMG_OK, igflip(a, rgb, nullptr, 0, 0));
  const uint8_t want[6] = {4, 5, 6, 1, 2, 3};
  // The two pixels change places but 4, 5, 6 stay in order. Reversing the row byte by byte would
  // give 6, 5, 4, 3, 2, 1.
  EXPECT_EQ(0, memcmp(rgb->data, want, 6));
  // 1 bit, 10 wide: output bit 0 is source bit 9.
  img_record* bits = make_image(a, 10, 1, IMG_GRAY, 1);
  bits->data[1] = 0x40;  // pixel 9
  ASSERT_EQ(IMG_OK, igflip(a, bits, nullptr, 0, 0));
  // The mirror works on the 10 pixels, not on the 16 bits of the row. Reversing all 16 would bring
  // the six padding bits to the front and put the set bit at position 6, giving 0x02.
  EXPECT_EQ(bits->data[0], 0x80);
  EXPECT_EQ(bits->data[1], 0x00);
  // One row top to bottom is unchanged.
  img_record* row = patterned(a, 7, 1, IMG_GRAY, 8);
  const image_snapshot before(row);
  img_record* out = nullptr;
  ASSERT_EQ(IMG_OK, igflip(a, row, &out, 1, 0));
  EXPECT_EQ(0, memcmp(out->data, row->data, 7));
  igfree(a, out);
  igfree(a, row);
  igfree(a, bits);
  igfree(a, rgb);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igflip, Refusals) {
  test_host th;
  check_alloc a;
  img_record* src = patterned(a, 4, 3, IMG_GRAY, 8);
  const image_snapshot before(src);
  img_record* out = nullptr;
  EXPECT_EQ(IMG_E_NULLIMG, igflip(a, nullptr, &out, 0, 0));
  EXPECT_EQ(IMG_E_BADOPT, igflip(a, src, &out, 2, 0));
  EXPECT_TRUE(th.logged("direction 2"));
  EXPECT_EQ(IMG_E_BADOPT, igflip(a, src, &out, -1, 0));
  // Four 12-bit pixels need 6 bytes and the rows have 4. The depth is restored before the snapshot
  // is compared, as the record must then match its first state.
  src->depth = 12;
  EXPECT_EQ(IMG_E_BADDATA, igflip(a, src, &out, 0, 0)) << "4 bytes cannot hold 4 12-bit pixels";
  src->depth = 8;
  // The same output variable went through all four refused calls, so none of them may have set it.
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(image_snapshot(src) == before);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igflip, AllocationFailuresLeaveNothing) {
  test_host th;
  // Supplies a fresh source for each run, while op performs the flip under test. The sweep takes
  // both and its count must be above 0.
  auto make = [&](check_alloc& a) { return patterned(a, 6, 4, IMG_CMAP, 8); };
  auto op = [&](check_alloc& a, img_record* src, img_record** out) {
    return igflip(a, src, out, 0, 0);
  };
  EXPECT_GT(sweep_keeps_source(make, op), 0);
}
