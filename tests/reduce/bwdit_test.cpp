// igbwdit: luminance variants, the threshold, the remainder share below-right, bit layout,
// refusals and failed allocations.
#include <gtest/gtest.h>

#include "images.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Checks igbwdit, which dithers an image to one bit per pixel in a buffer the caller provides. The
// helper bw builds the image, runs the dither on a prefilled buffer, confirms that the source is
// unchanged and returns the result code with the bits. bit and whites then read single pixels or
// count the white ones, so tests can look at exact patterns or at overall brightness.
struct bw_result {
  int32_t rc;
  std::vector<uint8_t> bits;
};

bw_result bw(check_alloc& a, const image_desc& s, uint32_t flags, uint8_t fill = 0xAA) {
  img_record* img = make_image(a, s);
  // Rows are packed to whole bytes without further padding, and the filler shows which bits the
  // dither leaves alone.
  bw_result r{0, std::vector<uint8_t>(static_cast<size_t>((s.width + 7) / 8 * s.height), fill)};
  r.rc = igbwdit(a, img, r.bits.data(), flags);
  expect_image(img, s);
  free_image(a, img);
  return r;
}

// Pixel (x, y) of a bit buffer.
int bit(const std::vector<uint8_t>& b, int w, int x, int y) {
  // The highest bit of a byte is its leftmost pixel.
  return (b[static_cast<size_t>(y * ((w + 7) / 8) + x / 8)] >> (7 - x % 8)) & 1;
}

int whites(const bw_result& r, int w, int h) {
  int n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) n += bit(r.bits, w, x, y);
  return n;
}

}  // namespace

TEST(Igbwdit, LuminanceVariantsShapeUniformImages) {
  test_host th;
  check_alloc a;
  // The first pixel has received no error yet, so its bit shows the threshold directly: 126 is
  // white, 125 black. The white count follows the adjusted grey: 204 gives about 64 * 204 / 255 =
  // 51 white pixels, 26 about 6. The ranges leave room for the error lost at the edges.
  struct tcase {
    const char* what;
    uint8_t grey;
    uint32_t flags;
    int first;                 // bit of the first pixel
    int min_white, max_white;  // of 64 pixels
  } cases[] = {
      {"white", 255, 0, 1, 64, 64},
      {"black", 0, 0, 0, 0, 0},
      {"126 is white", 126, 0, 1, 28, 36},
      {"125 is black", 125, 0, 0, 28, 36},
      {"mid grey halves", 128, 0, 1, 28, 36},
      {"low contrast white is 204", 255, 0x1000, 1, 40, 63},
      {"low contrast black is 26", 0, 0x1000, 0, 1, 16},
      {"darker white is 204", 255, 0x800, 1, 40, 63},
      {"0x800 wins over 0x1000", 255, 0x800 | 0x1000, 1, 40, 63},
      {"0x2000 black is 26", 0, 0x2000, 0, 1, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bw_result r = bw(a, rgb_fill(8, 8, c.grey, c.grey, c.grey), c.flags);
    ASSERT_EQ(r.rc, IMG_OK);
    EXPECT_EQ(bit(r.bits, 8, 0, 0), c.first);
    const int n = whites(r, 8, 8);
    EXPECT_GE(n, c.min_white);
    EXPECT_LE(n, c.max_white);
  }
  // Flag 0x800 alone and with 0x1000 dither alike.
  const image_desc s = noisy_rgb(23, 11, 8);
  EXPECT_EQ(bw(a, s, 0x800).bits, bw(a, s, 0x800 | 0x1000).bits);
  EXPECT_NE(bw(a, s, 0x800).bits, bw(a, s, 0x1000).bits);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igbwdit, BelowRightTakesWhatTheRoundedSharesLeave) {
  test_host th;
  check_alloc a;
  // 100 black: +44 right, +31 below, 100 - 75 = 25 below-right; 144 white: -35 below, -21
  // below-left; 110 black: +48 right; 100 + 25 - 35 + 48 = 138 white (a 1/16 share would give
  // 119, black).
  const image_desc s = rgb_fill(2, 2, 100, 100, 100);
  const bw_result r = bw(a, s, 0);
  ASSERT_EQ(r.rc, IMG_OK);
  EXPECT_EQ(bit(r.bits, 2, 0, 0), 0);
  EXPECT_EQ(bit(r.bits, 2, 1, 0), 1);
  // This pixel has received 31 from above and -21 from the upper right, so 100 becomes 110 and
  // stays under 126.
  EXPECT_EQ(bit(r.bits, 2, 0, 1), 0);
  EXPECT_EQ(bit(r.bits, 2, 1, 1), 1);
  // The same image as a colormap: grey of a colormap entry is the same.
  const image_desc cm = cmap_image(2, 2, {entry8(100, 100, 100)}, {0, 0, 0, 0});
  EXPECT_EQ(bw(a, cm, 0).bits, r.bits);
  // One pixel wide: only the share below (100 b +31; 131 w -39; 61 b +19; 119 b +37; 137 w).
  const bw_result col = bw(a, rgb_fill(1, 5, 100, 100, 100), 0, 0);
  EXPECT_EQ(col.bits, (std::vector<uint8_t>{0, 0x80, 0, 0, 0x80}));
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igbwdit, BitsPastTheLastPixelAreLeftAlone) {
  test_host th;
  check_alloc a;
  // The second byte of a row holds two pixels: 0x15 with its top two bits set is 0xD5. This
  // differs from igthreshold, which clears such bits.
  const bw_result r = bw(a, rgb_fill(10, 2, 255, 255, 255), 0, 0x15);
  ASSERT_EQ(r.rc, IMG_OK);
  EXPECT_EQ(r.bits, (std::vector<uint8_t>{0xFF, 0xD5, 0xFF, 0xD5}));
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igbwdit, RefusalsNameTypeAndDepth) {
  test_host th;
  check_alloc a;
  // Built as a colormap image with an empty map, then relabelled as grey.
  image_desc grey = cmap_image(4, 2, {}, std::vector<uint8_t>(8, 7));
  grey.type = IMG_GRAY;
  const bw_result g = bw(a, grey, 0);
  EXPECT_EQ(g.rc, IMG_E_BADARG);
  EXPECT_TRUE(th.logged("B/W Dither does not support image type=2 with depth=8")) << th.log_text();
  image_desc deep = rgb_fill(2, 2, 1, 1, 1);
  deep.depth = 32;
  deep.bytes_line = 8;
  // Two rows of 8 bytes, so the data matches the new depth and the depth alone causes the refusal.
  deep.data.resize(16);
  EXPECT_EQ(bw(a, deep, 0).rc, IMG_E_BADARG);
  EXPECT_TRUE(th.logged("B/W Dither does not support image type=1 with depth=32"));
  EXPECT_EQ(a.calls, 0) << "refused before anything is allocated";
  image_desc short_data = rgb_fill(4, 4, 1, 1, 1);
  // Four rows of 12 bytes need 48, so the last row is cut short.
  short_data.data.resize(40);
  EXPECT_EQ(bw(a, short_data, 0).rc, IMG_E_BADDATA);
  EXPECT_TRUE(a.clean()) << a.report();

  const image_desc s = noisy_rgb(7, 3, 1);
  EXPECT_EQ(2, run_alloc_sweep([&](check_alloc& al) { return bw(al, s, 0).rc; }, IMG_E_NOMEM));
}
