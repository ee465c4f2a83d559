// igfilter: identity, mean and absolute Laplacian kernels, bias and the 16-bit value, the
// channel code, border pixels, colour-mapped sources, text refusals, allocation failures.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "pixel/filter.h"
#include "pixel/patterns.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Reads one channel of a 24-bit record, with c = 0, 1, 2 for red, green, blue. With 17-byte rows,
// pixel 2,1 has its red at 17 + 6 = 23. Other depths need get_pixel, as the factor 3 is fixed
// here.
int chan(const img_record* img, int x, int y, int c) {
  return img->data[y * img->bytes_line + 3 * x + c];
}

img_record* noisy(check_alloc& a, int w, int h) {
  img_record* img = make_image(a, w, h, IMG_RGBA, 24, 3 * w + 2);
  // The wrap at 256 matters: without it the values would be linear in i and y apart from the i * y
  // term, and a Laplacian over such values is 0 everywhere. The two padding bytes of each row are
  // not written here.
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 3 * w; ++i)
      img->data[y * img->bytes_line + i] = static_cast<uint8_t>((i * 37 + y * 91 + i * y * 11) % 256);
  return img;
}

int32_t run(check_alloc& a, img_record* src, img_record** out, const char* text) {
  return igfilter(a, src, out, text);
}

}  // namespace

TEST(Igfilter, IdentityMeanAndLaplacian) {
  test_host th;
  check_alloc a;
  const int w = 9, h = 6;
  img_record* src = noisy(a, w, h);
  const image_snapshot before(src);

  img_record* out = nullptr;
  // The text gives the kernel size, then its coefficients row by row. The divisor, bias, absolute
  // switch and channel code may follow. With the divisor left out the sum is not scaled, so a lone
  // 1 in the centre returns the source.
  ASSERT_EQ(IMG_OK, run(a, src, &out, "3 0 0 0 0 1 0 0 0 0"));
  EXPECT_EQ(out->type, IMG_RGBA);
  EXPECT_EQ(out->depth, 24);
  EXPECT_EQ(out->bytes_line, 3 * w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(chan(out, x, y, c), chan(src, x, y, c));
  igfree(a, out);

  out = nullptr;
  // Extra blanks before, between and after the numbers are accepted. The last number, 9, is the
  // divisor that turns the sum into a mean.
  ASSERT_EQ(IMG_OK, run(a, src, &out, "  3 1 1 1  1 1 1 1 1 1   9 "));
  // A 3 x 3 kernel reaches one pixel to each side, so the loop leaves out the outermost rows and
  // columns, which are not filtered.
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      for (int c = 0; c < 3; ++c) {
        int s = 0;
        for (int i = -1; i <= 1; ++i)
          for (int j = -1; j <= 1; ++j) s += chan(src, x + j, y + i, c);
        ASSERT_EQ(chan(out, x, y, c), s / 9) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(chan(out, 0, 3, 1), chan(src, 0, 3, 1)) << "border keeps the source colour";
  igfree(a, out);

  out = nullptr;
  // The last three numbers are divisor 1, bias 0 and the absolute switch turned on.
  ASSERT_EQ(IMG_OK, run(a, src, &out, "3 -1 -1 -1 -1 8 -1 -1 -1 -1 1 0 1"));
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Nine times the centre minus all nine pixels equals eight times the centre minus its
        // neighbours. A centre of 10 among neighbours of 20 gives 90 - 170 = -80, which the
        // absolute switch turns into 80.
        int s = 9 * chan(src, x, y, c);
        for (int i = -1; i <= 1; ++i)
          for (int j = -1; j <= 1; ++j) s -= chan(src, x + j, y + i, c);
        ASSERT_EQ(chan(out, x, y, c), std::min(abs(s), 255)) << x << "," << y;
      }
    }
  }
  igfree(a, out);
  EXPECT_TRUE(image_snapshot(src) == before);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igfilter, BiasSixteenBitValueAndClamp) {
  test_host th;
  check_alloc a;
  img_record* src = make_image(a, 3, 3, IMG_RGBA, 24);
  // Rows are 9 bytes, so the centre pixel 1,1 starts at 9 + 3 = 12. Every kernel below has a
  // single nonzero coefficient in the middle, so the other pixels do not affect the result.
  for (int c = 0; c < 3; ++c) src->data[12 + c] = static_cast<uint8_t>(c * 100);  // centre 0, 100, 200
  // The order of steps decides these values: divide and truncate, add the bias, cut to 16 bits,
  // take the absolute value, clamp. For the first case 0 - 300 becomes 300 and is clamped to 255,
  // while 200 - 300 becomes 100. Clamping before the absolute step would give 0 for all three.
  struct { const char* text; int want[3]; } cases[] = {
      {"3 0 0 0 0 1 0 0 0 0 1 -300 1", {255, 200, 100}},  // |v - 300|
      {"3 0 0 0 0 1 0 0 0 0 1 -150", {0, 0, 50}},         // negative clamps to 0
      {"3 0 0 0 0 2 0 0 0 0 3", {0, 66, 133}},            // trunc(2v / 3)
      {"3 0 0 0 0 1 0 0 0 0 1 65536", {0, 100, 200}},     // bias wraps through 16 bits
      {"3 0 0 0 0 65537 0 0 0 0", {0, 100, 200}},         // a coefficient is cut to 16 bits
      {"3 0 0 0 0 1 0 0 0 0 -1 0 1", {0, 100, 200}},      // negative divisor, absolute
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    img_record* out = nullptr;
    ASSERT_EQ(IMG_OK, igfilter(a, src, &out, c.text));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(chan(out, 1, 1, i), c.want[i]) << i;
    igfree(a, out);
  }
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igfilter, ChannelCodes) {
  test_host th;
  check_alloc a;
  img_record* src = noisy(a, 5, 4);
  const char* doubling = "3 0 0 0 0 2 0 0 0 0 1 0 0";
  // The low three bits of a code switch off filtering for red (1), green (2) and blue (4). Adding
  // 10 blackens the border, and adding 20 writes 0 instead of the source value in channels that
  // are not filtered. So 33 is 20 + 10 + 3: red and green become 0, blue is filtered and the
  // border is black. A negative code acts as 0.
  struct { int code; bool border_black; int inner[3]; int edge[3]; } cases[] = {
      // inner/edge: 2 = filtered (doubled), 1 = source value, 0 = zero
      {0, false, {2, 2, 2}, {1, 1, 1}},
      {-5, false, {2, 2, 2}, {1, 1, 1}},
      {14, true, {2, 2, 1}, {0, 0, 0}},
      {21, false, {0, 2, 2}, {0, 1, 1}},
      {33, true, {0, 0, 2}, {0, 0, 0}},
      {6, false, {2, 1, 1}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The results must follow the last number, so the 99 between the absolute switch and the code
    // may have no effect.
    const std::string text = std::string(doubling) + " 99 " + std::to_string(c.code);
    img_record* out = nullptr;
    ASSERT_EQ(IMG_OK, igfilter(a, src, &out, text.c_str()));
    for (int i = 0; i < 3; ++i) {
      // In a 5 x 4 image pixel 2,1 has a full 3 x 3 neighbourhood, while pixel 0,2 lies in the
      // left column and takes the border rule.
      const int v = chan(src, 2, 1, i);
      const int want = c.inner[i] == 2 ? std::min(2 * v, 255) : c.inner[i] == 1 ? v : 0;
      EXPECT_EQ(chan(out, 2, 1, i), want) << "inner channel " << i;
      const int e = chan(src, 0, 2, i);
      EXPECT_EQ(chan(out, 0, 2, i), c.edge[i] ? e : 0) << "edge channel " << i;
    }
    igfree(a, out);
  }
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igfilter, SourcesAndBorders) {
  test_host th;
  check_alloc a;
  // A 5 x 5 kernel on a 4 x 4 image: every pixel is a border pixel.
  img_record* small = noisy(a, 4, 4);
  img_record* out = nullptr;
  // The kernel reaches 2 pixels, so a filtered pixel would need 2 <= x < 4 - 2, which no column
  // meets. The divisor 25 therefore plays no part and the source colours come through.
  ASSERT_EQ(IMG_OK, igfilter(a, small, &out,
                             "5 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 25"));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(chan(out, x, y, 2), chan(small, x, y, 2));
  igfree(a, out);

  // A colour-mapped source is read through its colormap and filtered in place.
  img_record* cm = make_image(a, 3, 3, IMG_CMAP, 8, 0, 2);
  // Colormap intensities have 16 bits and the filter takes the high byte, so 0x1234 is read as
  // 0x12. Pixel byte 4 is the centre of the 3 x 3 image.
  cm->cmap[1] = {0x1234, 0x5678, 0x9ABC};
  cm->data[4] = 1;
  // In place the record changes kind: 8-bit indexes become 24-bit colours in rows of 3 x 3 = 9
  // bytes, so the colormap has no further use and is dropped.
  ASSERT_EQ(IMG_OK, igfilter(a, cm, nullptr, "3 0 0 0 0 1 0 0 0 0"));
  EXPECT_EQ(cm->type, IMG_RGBA);
  EXPECT_EQ(cm->depth, 24);
  EXPECT_EQ(cm->cmap, nullptr);
  EXPECT_EQ(cm->cmap_length, 0);
  EXPECT_EQ(cm->bytes_line, 9);
  EXPECT_EQ(chan(cm, 1, 1, 0), 0x12);
  EXPECT_EQ(chan(cm, 1, 1, 2), 0x9A);

  // A 32-bit source is read as red, green, blue of four-byte pixels.
  img_record* rgba = make_image(a, 2, 1, IMG_RGBA, 32);
  const uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  memcpy(rgba->data, px, 8);
  out = nullptr;
  // An image of 2 x 1 has no pixel with a full neighbourhood, so this checks how border colours
  // are copied: the fourth byte of each source pixel, 4 and 8, is left out.
  ASSERT_EQ(IMG_OK, igfilter(a, rgba, &out, "3 0 0 0 0 1 0 0 0 0"));
  const uint8_t want[6] = {1, 2, 3, 5, 6, 7};
  EXPECT_EQ(0, memcmp(out->data, want, 6));
  igfree(a, out);
  igfree(a, rgba);
  igfree(a, cm);
  igfree(a, small);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igfilter, Refusals) {
  test_host th;
  check_alloc a;
  img_record* src = noisy(a, 4, 4);
  // Each row pairs a text with the status it must return and a piece of the message it must log.
  // Codes 7, 17 and 37 all reduce to 7, which would switch off all three channels. A zero divisor
  // has a status of its own.
  struct { const char* text; int32_t want; const char* says; } cases[] = {
      {nullptr, IMG_E_BADFILTER, "no filter text"},
      {"", IMG_E_BADFILTER, "holds no numbers"},
      {"   ", IMG_E_BADFILTER, "holds no numbers"},
      {"4 0 0 0 0 1 0 0 0 0", IMG_E_BADFILTER, "kernel size 4"},
      {"3 0 0 0 0 1 0 0 0", IMG_E_BADFILTER, "needs 9 coefficients, the text gives 8"},
      {"3 0 0 0 0 x 0 0 0 0", IMG_E_BADFILTER, "\"x\" in the filter text"},
      {"3 0 0 0 0 1 0 0 0 0 1 0 2", IMG_E_BADFILTER, "switch 2"},
      {"3 0 0 0 0 1 0 0 0 0 1 0 0 7", IMG_E_BADFILTER, "channel code 7"},
      {"3 0 0 0 0 1 0 0 0 0 1 0 0 17", IMG_E_BADFILTER, "channel code 17"},
      {"3 0 0 0 0 1 0 0 0 0 1 0 0 37", IMG_E_BADFILTER, "channel code 37"},
      {"3 0 0 0 0 1 0 0 0 0 0", IMG_E_DIVZERO, "divisor is 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "null");
    img_record* out = nullptr;
    EXPECT_EQ(c.want, igfilter(a, src, &out, c.text));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(th.logged(c.says)) << th.log_text();
  }
  EXPECT_EQ(IMG_E_NULLIMG, igfilter(a, nullptr, nullptr, "3 0 0 0 0 1 0 0 0 0"));
  img_record* bits = make_image(a, 8, 2, IMG_GRAY, 1);
  EXPECT_EQ(IMG_E_UNSUPPORTED, igfilter(a, bits, nullptr, "3 0 0 0 0 1 0 0 0 0"));
  EXPECT_EQ(th.log.back(), "  Image type and depth not currently supported.");
  // No allocation call is counted after all these refusals, so the text, the image and its depth
  // must be checked before any memory is requested.
  EXPECT_EQ(a.calls, 0);
  igfree(a, bits);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igfilter, AllocationFailuresLeaveNothing) {
  test_host th;
  // Requiring more than 0 runs keeps the test from passing when no allocation failure was tried.
  EXPECT_GT(run_alloc_sweep(
                [&](check_alloc& a) {
                  img_record* src = patterned(a, 4, 3, IMG_CMAP, 8);
                  const image_snapshot before(src);
                  img_record* out = nullptr;
                  const int32_t rc = igfilter(a, src, &out, "3 1 1 1 1 1 1 1 1 1 9");
                  // A failed call must leave the source as it was and hand back no output, not
                  // even a partly filled one.
                  if (rc != IMG_OK) {
                    EXPECT_TRUE(image_snapshot(src) == before);
                    EXPECT_EQ(out, nullptr);
                  }
                  igfree(a, out);
                  igfree(a, src);
                  return rc;
                },
                IMG_E_NOMEM),
            0);
}

namespace {

// The plain convolution, written from the rules: colours read pixel by pixel, every product
// summed in double precision, then divided, truncated, biased, cut to 16 bits, made absolute
// and clamped.
std::vector<uint8_t> plain_filter(const img_record* src, int k, const std::vector<int>& coef,
                                  int divisor, int bias, bool absolute, int code) {
  // The 20 is taken off before the 10 so that both can apply: 33 becomes 13 and then 3, setting
  // both flags. In the other order 33 would miss the 10 to 16 range and end as 13, with the border
  // flag unset.
  bool zero = false, border = false;
  if (code >= 20 && code <= 36) zero = true, code -= 20;
  if (code >= 10 && code <= 16) border = true, code -= 10;
  // A set bit means the channel is not filtered: code 3 leaves only blue filtered.
  const bool filtered[3] = {!(code & 1), !(code & 2), !(code & 4)};
  // Gives one channel as 0 to 255 for each source kind. Direct colours are read as bytes, greys
  // are stretched so that the largest value becomes 255 (a 4-bit 1 gives 17), and an index past
  // the colormap reads as black.
  auto colour = [&](int x, int y, int c) -> int {
    const uint8_t* row = src->data + y * src->bytes_line;
    if (src->type == IMG_RGBA) return row[x * (src->depth / 8) + c];
    const uint32_t v = get_pixel(src, x, y);
    if (src->type == IMG_GRAY) return static_cast<int>(v * 255 / ((1u << src->depth) - 1));
    if (static_cast<int32_t>(v) >= src->cmap_length) return 0;
    const cmap_entry& e = src->cmap[v];
    return (c == 0 ? e.red : c == 1 ? e.green : e.blue) >> 8;
  };
  const int w = src->width, h = src->height, r = (k - 1) / 2;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        uint8_t& d = out[(static_cast<size_t>(y) * w + x) * 3 + c];
        // Pixels closer than r to an edge are not filtered. An image narrower or lower than the
        // kernel is all border.
        if (x < r || x >= w - r || y < r || y >= h - r) {
          // Zeroing a channel that is not filtered applies on the border as well, even when the
          // border otherwise keeps its source colour.
          d = (border || (!filtered[c] && zero)) ? 0 : static_cast<uint8_t>(colour(x, y, c));
          continue;
        }
        if (!filtered[c]) {
          d = zero ? 0 : static_cast<uint8_t>(colour(x, y, c));
          continue;
        }
        // A double holds these sums exactly: the largest, 49 products of 32768 and 255, is about
        // 409 million, far below 2^53. The only rounding is in the division that follows.
        double s = 0;
        // Coefficients are laid over the neighbourhood without mirroring: row i, column j goes
        // with the pixel at y + i - r, x + j - r. The cast keeps the low 16 bits, so 65537 counts
        // as 1.
        for (int i = 0; i < k; ++i)
          for (int j = 0; j < k; ++j)
            s += static_cast<double>(static_cast<int16_t>(coef[i * k + j]) *
                                     colour(x + j - r, y + i - r, c));
        // The bias is added in 64 bits, so even -2147483647 cannot overflow, and then the low 16
        // bits are read as a signed number. A quotient of 0 with bias 40000 becomes 40000 - 65536
        // = -25536, which ends as 0, or as 255 with the absolute switch.
        int32_t v = static_cast<int16_t>(
            static_cast<uint16_t>(static_cast<int64_t>(trunc(s / divisor)) + bias));
        if (absolute && v < 0) v = -v;
        d = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return out;
}

}  // namespace

// Random kernels (small ones summed in 16 bits, large ones in 32), divisors, biases and
// channel codes on every source kind the filter reads, wide enough for several runs of a
// row, against the plain convolution.
TEST(Igfilter, AgreesWithThePlainConvolution) {
  test_host th;
  check_alloc a;
  // A fixed seed makes each run produce the same images and texts, so a failure can be repeated.
  // Adding or removing a call of rnd changes everything drawn after it.
  uint32_t st = 12345;
  auto rnd = [&](uint32_t n) {
    st = st * 1103515245u + 12345u;
    // The low bits of such a generator repeat after very few steps, so they are shifted out before
    // the remainder is taken.
    return (st >> 8) % n;
  };
  struct source_kind {
    int type, depth, cmap;
  };
  // With 200 entries for 8-bit pixels, random indexes from 200 to 255 lie past the colormap and
  // exercise the black case of plain_filter.
  const source_kind kinds[] = {{IMG_RGBA, 24, 0}, {IMG_RGBA, 32, 0}, {IMG_CMAP, 8, 200},
                               {IMG_CMAP, 4, 16}, {IMG_GRAY, 8, 0}};
  for (const source_kind& kind : kinds) {
    const int w = 1100 + static_cast<int>(rnd(40)), h = 9;
    img_record* src = make_image(a, w, h, kind.type, kind.depth, 0, kind.cmap);
    for (int i = 0; i < src->data_length; ++i) src->data[i] = static_cast<uint8_t>(rnd(256));
    for (int i = 0; i < kind.cmap; ++i)
      src->cmap[i] = {static_cast<uint16_t>(rnd(65536)), static_cast<uint16_t>(rnd(65536)),
                      static_cast<uint16_t>(rnd(65536))};
    for (int trial = 0; trial < 6; ++trial) {
      const int k = 3 + 2 * static_cast<int>(rnd(3));
      const bool large = trial % 2 == 1;
      std::vector<int> coef(static_cast<size_t>(k * k));
      std::string text = std::to_string(k);
      // The same numbers go into the vector for plain_filter and into the text for igfilter. Odd
      // trials draw from -32768 to 32767, even ones from -4 to 4.
      for (int& c : coef) {
        c = large ? static_cast<int>(rnd(65536)) - 32768 : static_cast<int>(rnd(9)) - 4;
        text += " " + std::to_string(c);
      }
      // Draws range from -30 to 30. A 0 is skipped because igfilter refuses it.
      const int divisor = trial == 0 ? 1 : static_cast<int>(rnd(61)) - 30;
      if (divisor == 0) continue;
      const int bias = static_cast<int>(rnd(200)) - 100;
      const bool absolute = rnd(2) == 1;
      const int codes[] = {0, 3, 14, 21, 36};
      const int code = codes[rnd(5)];
      text += " " + std::to_string(divisor) + " " + std::to_string(bias) + " " +
              (absolute ? "1" : "0") + " " + std::to_string(code);
      SCOPED_TRACE(text);
      img_record* out = nullptr;
      ASSERT_EQ(IMG_OK, run(a, src, &out, text.c_str()));
      const std::vector<uint8_t> want =
          plain_filter(src, k, coef, divisor, bias, absolute, code);
      // Rows are compared one at a time because the expected pixels are packed at 3 * w bytes
      // while the output is stepped by its own bytes_line.
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, memcmp(out->data + y * out->bytes_line, want.data() + y * 3 * w, 3 * w))
            << "row " << y << " of type " << kind.type << " depth " << kind.depth;
      igfree(a, out);
    }
    igfree(a, src);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

// The kernels users run and ones at the edges of the 16-bit sums (a reach of 128 is the
// largest kept in 16 bits, 129 goes to 32), with divisors of every kind (1, -1, powers of
// two, odd, past 16 bits, the extremes) and biases that wrap the 16-bit value, on random and
// saturated images of widths 1 to 3, odd widths and widths across a run, through the AVX2
// and the baseline loops, against the plain convolution.
TEST(Igfilter, FastPathsAgreeWithThePlainConvolution) {
  test_host th;
  check_alloc a;
  uint32_t st = 777;
  auto rnd = [&](uint32_t n) {
    st = st * 1103515245u + 12345u;
    return (st >> 8) % n;
  };
  struct kernel {
    int k;
    std::vector<int> coef;
  };
  // A kernel with one coefficient in the middle, at index k * k / 2: 4 for size 3, 12 for size 5,
  // 24 for size 7.
  auto single = [](int k, int c) {
    std::vector<int> v(static_cast<size_t>(k * k), 0);
    v[static_cast<size_t>(k * k / 2)] = c;
    return kernel{k, v};
  };
  // The reach is the sum of the absolute coefficients. With pixels up to 255, a reach of 128 gives
  // at most 32640, which fits in a signed 16-bit number, while 129 gives 32895, which does not.
  std::vector<kernel> kernels = {
      {3, {1, 1, 1, 1, 1, 1, 1, 1, 1}},          // box
      {3, {1, 2, 1, 2, 4, 2, 1, 2, 1}},          // Gaussian
      {3, {-1, -1, -1, -1, 8, -1, -1, -1, -1}},  // edges
      {3, {-2, -1, 0, -1, 1, 1, 0, 1, 2}},       // emboss
      {3, {0, -1, 0, -1, 5, -1, 0, -1, 0}},      // sharpen
      {3, {-8, -8, -8, -8, 64, -8, -8, -8, -8}}, // reach 128, both signs
      single(3, 128), single(3, -128), single(3, 129), single(5, -128), single(7, 128),
      {5, std::vector<int>(25, 5)},               // reach 125
      {7, std::vector<int>(49, -2)},              // reach 98
      {7, std::vector<int>(49, 3)}};              // reach 147: 32-bit sums
  const int divisors[] = {1, -1, 2, -2, 3, 7, 9, 16, -16, 255, 1000, 32767, -32767, 32768,
                          -32768, 65537, 2147483647, -2147483647};
  const int biases[] = {0, 128, -300, 32767, -32768, 40000, -2147483647};
  const int widths[] = {1, 2, 3, 4, 5, 7, 17, 33, 35, 67, 515, 1031};
  struct source_kind {
    int type, depth, cmap;
  };
  const source_kind kinds[] = {{IMG_RGBA, 24, 0}, {IMG_CMAP, 8, 256}, {IMG_GRAY, 8, 0}};
  // The whole set runs once with AVX2 allowed and once without. The random sequence is not
  // restarted, so the two passes use different images and kernels, and each is checked against
  // plain_filter rather than against the other.
  for (const bool avx2 : {true, false}) {
    filter_allow_avx2(avx2);
    for (const int w : widths) {
      const source_kind& kind = kinds[rnd(3)];
      // Seven rows are the fewest that leave a filtered row for a 7 x 7 kernel, which reaches 3 up
      // and 3 down.
      const int h = 7 + static_cast<int>(rnd(3));
      img_record* src = make_image(a, w, h, kind.type, kind.depth, 0, kind.cmap);
      // Random bytes, all 255, or a checkerboard of 0 and 255 (the largest sums of mixed signs).
      const int fill = static_cast<int>(rnd(3));
      // The checkerboard divides i by the bytes per pixel, so all three channels of a 24-bit pixel
      // get the same value.
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < src->bytes_line; ++i)
          src->data[y * src->bytes_line + i] =
              fill == 0 ? static_cast<uint8_t>(rnd(256))
              : fill == 1 ? 255
                          : static_cast<uint8_t>(((i / (kind.depth / 8) + y) & 1) ? 255 : 0);
      for (int i = 0; i < kind.cmap; ++i) {
        // Multiplying by 257 repeats the byte, so the high byte gives the index back: 200 becomes
        // 51400, and 51400 >> 8 is 200. Index 255 becomes 65535, which keeps saturated images
        // saturated.
        const uint16_t g = static_cast<uint16_t>(i * 257);
        src->cmap[i] = {g, g, g};
      }
      for (const int divisor : divisors) {
        const kernel& kn = kernels[rnd(static_cast<uint32_t>(kernels.size()))];
        const int bias = biases[rnd(sizeof biases / sizeof biases[0])];
        const bool absolute = rnd(2) == 1;
        const int code = rnd(4) == 0 ? 14 : 0;
        std::string text = std::to_string(kn.k);
        for (const int c : kn.coef) text += " " + std::to_string(c);
        text += " " + std::to_string(divisor) + " " + std::to_string(bias) + " " +
                (absolute ? "1" : "0") + " " + std::to_string(code);
        SCOPED_TRACE(text + (avx2 ? " (AVX2 allowed)" : " (baseline)") + " width " +
                     std::to_string(w));
        img_record* out = nullptr;
        ASSERT_EQ(IMG_OK, run(a, src, &out, text.c_str()));
        const std::vector<uint8_t> want =
            plain_filter(src, kn.k, kn.coef, divisor, bias, absolute, code);
        for (int y = 0; y < h; ++y)
          ASSERT_EQ(0, memcmp(out->data + y * out->bytes_line, want.data() + y * 3 * w, 3 * w))
              << "row " << y;
        igfree(a, out);
      }
      igfree(a, src);
    }
  }
  // The setting outlives the call that made it, so AVX2 is allowed again for tests that run later.
  filter_allow_avx2(true);
  EXPECT_TRUE(a.clean()) << a.report();
}
