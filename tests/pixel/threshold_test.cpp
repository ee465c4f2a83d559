// igthreshold and igbilevel: luminance, the threshold forms, sources of every kind, outputs.
#include <gtest/gtest.h>
#include <string.h>

#include <array>

#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Checks how igthreshold and igbilevel turn a picture into one bit per pixel. cmap_row and rgb_row
// build one-row sources, and bits_of turns packed output back into text for comparison. The
// igthreshold tests write into a small buffer on the stack, while the igbilevel tests receive a
// new image or convert the source in place. Except in the allocation sweep, each test ends by
// asserting that its check_alloc is clean, so its images have to be freed first. Several output
// buffers start with non-zero filler so that bits left unwritten show up.
constexpr uint16_t grey16(int v) { return static_cast<uint16_t>(v * 256); }

// A CMAP-8 image of one row, pixel i showing colormap entry i.
img_record* cmap_row(check_alloc& a, const std::vector<cmap_entry>& colours, int bytes_line = 0) {
  // The number of colours serves as image width and as colormap length. Each pixel stores its
  // index in one byte, so a list of more than 256 colours would wrap round to entry 0.
  const int n = static_cast<int>(colours.size());
  img_record* img = make_image(a, n, 1, IMG_CMAP, 8, bytes_line, n);
  for (int i = 0; i < n; ++i) {
    img->cmap[i] = colours[i];
    img->data[i] = static_cast<uint8_t>(i);
  }
  return img;
}

// A 24-bit image of one row.
img_record* rgb_row(check_alloc& a, const std::vector<std::array<uint8_t, 3>>& px) {
  img_record* img = make_image(a, static_cast<int>(px.size()), 1, IMG_RGBA, 24);
  for (size_t i = 0; i < px.size(); ++i) memcpy(img->data + 3 * i, px[i].data(), 3);
  return img;
}

// The leftmost pixel is the highest bit of its byte: 0xB0 with a width of 4 reads as "1011".
std::string bits_of(const uint8_t* row, int width) {
  std::string s;
  for (int x = 0; x < width; ++x) s += ((row[x / 8] >> (7 - x % 8)) & 1) ? '1' : '0';
  return s;
}

}  // namespace

// A pixel turns white when its luminance, cut to a whole number, is strictly above the threshold.
// Grey 126 shows both rules: its sum falls just short of 126 and is cut to 125, which fails
// against 125 and passes against 124.
TEST(Igthreshold, LuminanceAgainstThreshold) {
  test_host th;
  check_alloc a;
  // Threshold 0 selects the default of 126. White has to pass 254 although the single channels
  // count 76, 150 and 28, which add up to just 254, so fractions must survive until the three
  // shares are summed.
  struct tcase {
    const char* what;
    cmap_entry colour;
    int32_t threshold;
    char bit;
  } cases[] = {
      {"grey 127 above the default", {grey16(127), grey16(127), grey16(127)}, 0, '1'},
      {"grey 126 sums just below 126", {grey16(126), grey16(126), grey16(126)}, 0, '0'},
      {"grey 126 against 125", {grey16(126), grey16(126), grey16(126)}, 125, '0'},
      {"grey 126 against 124", {grey16(126), grey16(126), grey16(126)}, 124, '1'},
      {"low byte of the intensity ignored", {0x7EFF, 0x7EFF, 0x7EFF}, 0, '0'},
      {"white against 254", {65535, 65535, 65535}, 254, '1'},
      {"white against 255", {65535, 65535, 65535}, 255, '0'},
      {"black against 1", {0, 0, 0}, 1, '0'},
      {"red is 76", {65535, 0, 0}, 75, '1'},
      {"red is not above 76", {65535, 0, 0}, 76, '0'},
      {"green is 150", {0, 65535, 0}, 149, '1'},
      {"blue is 28", {0, 0, 65535}, 28, '0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    img_record* img = cmap_row(a, {c.colour});
    // 0xAA has bits set both in the pixel's place and among the seven unused ones, so a black
    // result and the clearing of the rest must both be written.
    uint8_t out = 0xAA;
    ASSERT_EQ(0, igthreshold(a, img, &out, c.threshold, 0));
    EXPECT_EQ(bits_of(&out, 1)[0], c.bit);
    EXPECT_EQ(out & 0x7F, 0) << "bits past the width are clear";
    igfree(a, img);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igthreshold, RgbPixelsAndRowLayout) {
  test_host th;
  check_alloc a;
  // 10 pixels wide: two output bytes per row, rows at 2-byte steps.
  img_record* img = make_image(a, 10, 2, IMG_RGBA, 24);
  for (int x = 0; x < 10; ++x) {
    uint8_t* p = img->data + 3 * x;
    p[0] = x % 2 ? 255 : 0;  // row 0: red on odd pixels (76), black on even
    // The second row is found through bytes_line, because a source row may be longer than its 30
    // bytes of pixels.
    uint8_t* q = img->data + img->bytes_line + 3 * x;
    q[0] = q[1] = q[2] = x < 5 ? 255 : 0;  // row 1: white then black
  }
  uint8_t out[4];
  // With 0xEE as filler the six spare bits of a row's second byte are not zero beforehand, so
  // finding them clear proves that igthreshold wrote them.
  memset(out, 0xEE, sizeof out);
  // 75 lies just under the 76 of pure red, so the red pixels of row 0 become white and the black
  // ones between them do not.
  ASSERT_EQ(0, igthreshold(a, img, out, 75, 0));
  EXPECT_EQ(bits_of(out, 10), "0101010101");
  EXPECT_EQ(bits_of(out + 2, 10), "1111100000");
  EXPECT_EQ(out[1] & 0x3F, 0);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

// Threshold -1 compares against the mean luminance of the image's own pixels. Each block picks
// values for which a wrong mean, or in two of them the default, would change the bits.
TEST(Igthreshold, MeanThreshold) {
  test_host th;
  check_alloc a;
  const cmap_entry black{0, 0, 0}, g200{grey16(200), grey16(200), grey16(200)},
      g60{grey16(60), grey16(60), grey16(60)}, white{65535, 65535, 65535};
  uint8_t out[2];
  {
    // 0 and 200 in equal numbers: the mean is 100.
    img_record* img = make_image(a, 4, 1, IMG_CMAP, 8, 0, 2);
    img->cmap[0] = black;
    img->cmap[1] = g200;
    // The mean is taken over pixels, here two of each colour, and not over colormap entries.
    const uint8_t px[] = {0, 1, 1, 0};
    memcpy(img->data, px, 4);
    ASSERT_EQ(0, igthreshold(a, img, out, -1, 0));
    EXPECT_EQ(bits_of(out, 4), "0110");
    igfree(a, img);
  }
  {
    // 0 and 60: the mean (30) lets 60 through where the default 126 does not.
    img_record* img = cmap_row(a, {black, g60});
    ASSERT_EQ(0, igthreshold(a, img, out, -1, 0));
    EXPECT_EQ(bits_of(out, 2), "01");
    ASSERT_EQ(0, igthreshold(a, img, out, 0, 0));
    EXPECT_EQ(bits_of(out, 2), "00");
    igfree(a, img);
  }
  {
    // Padding bytes past the width are not pixels: white padding leaves the mean at 30.
    img_record* img = cmap_row(a, {black, g60, white}, 8);
    // The row is built three pixels wide so that the white entry exists, then narrowed to two. The
    // six bytes after the pixels all point at white; if they counted, the mean would be (60 + 6 *
    // 255) / 8, about 199, and grey 60 would turn black.
    img->width = 2;
    memset(img->data + 2, 2, 6);
    ASSERT_EQ(0, igthreshold(a, img, out, -1, 0));
    EXPECT_EQ(bits_of(out, 2), "01");
    igfree(a, img);
  }
  {
    // 24-bit: black, black, white: mean 85.
    const uint8_t g = 100;
    // The fourth pixel counts too: 355 / 4 is about 88, so grey 100 passes. Against the default
    // 126 it would be black and the row would read "0010".
    img_record* img = rgb_row(a, {{0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {g, g, g}});
    ASSERT_EQ(0, igthreshold(a, img, out, -1, 0));
    EXPECT_EQ(bits_of(out, 4), "0011");
    igfree(a, img);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igthreshold, MissingColormapEntryReadsBlack) {
  test_host th;
  check_alloc a;
  img_record* img = cmap_row(a, {{65535, 65535, 65535}});
  // The only entry is white, so an index clamped to the last entry would give a set bit. The
  // expected 0 shows that the missing entry counts as black.
  img->data[0] = 7;  // past the one entry
  uint8_t out = 0xFF;
  ASSERT_EQ(0, igthreshold(a, img, &out, 0, 0));
  EXPECT_EQ(out, 0);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igthreshold, RefusedInputLeavesEverythingAsItWas) {
  test_host th;
  check_alloc a;
  img_record* cmap = cmap_row(a, {{0, 0, 0}});
  img_record* rgba32 = make_image(a, 2, 2, IMG_RGBA, 32);
  // igthreshold refuses a 1-bit source, whereas igbilevel copies a 1-bit grey one.
  img_record* gray1 = make_image(a, 8, 1, IMG_GRAY, 1);
  // The same byte is handed to each refused call, so a write by any of them breaks the comparison
  // with 0x5A.
  uint8_t out = 0x5A;
  struct tcase {
    const char* what;
    img_record* src;
    int32_t threshold;
    int32_t rc;
  } cases[] = {
      {"threshold 256", cmap, 256, IMG_E_BADOPT},
      {"threshold -2", cmap, -2, IMG_E_BADOPT},
      {"null source", nullptr, 0, IMG_E_NULLIMG},
      {"32-bit source", rgba32, 0, IMG_E_UNSUPPORTED},
      {"1-bit source", gray1, 0, IMG_E_UNSUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without clearing, a message from an earlier case would satisfy the log check of a later one.
    th.log.clear();
    EXPECT_EQ(c.rc, igthreshold(a, c.src, &out, c.threshold, 0));
    EXPECT_EQ(out, 0x5A);
    if (c.src) {
      EXPECT_TRUE(th.logged("ERROR: igthreshold")) << th.log_text();
    }
  }
  EXPECT_EQ(IMG_E_BADARG, igthreshold(a, cmap, nullptr, 0, 0));
  cmap->data_length = 0;  // data shorter than its rows
  EXPECT_EQ(IMG_E_BADDATA, igthreshold(a, cmap, &out, 0, 0));
  // The true length goes back in before the image is released.
  cmap->data_length = 1;
  // The colormap image holds a record, data and a colormap, the other two a record and data each:
  // 3 + 2 + 2 = 7.
  EXPECT_EQ(a.live_count(), 7u);  // the three images, nothing more
  igfree(a, cmap);
  igfree(a, rgba32);
  igfree(a, gray1);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igbilevel, NewOutputIsGrayOneBitWithoutColormap) {
  test_host th;
  check_alloc a;
  img_record* src = cmap_row(a, {{0, 0, 0}, {65535, 65535, 65535}, {0, 0, 0}});
  // A resolution and an auxiliary block are added so that the test can see what a new output takes
  // over from its source.
  src->xdpi = 300;
  src->aux = static_cast<img_aux*>(a.pair.alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD));
  const image_snapshot before(src);
  img_record* out = nullptr;
  ASSERT_EQ(0, igbilevel(a, src, &out, 0, 0));
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(image_snapshot(src) == before);
  EXPECT_EQ(out->type, IMG_GRAY);
  EXPECT_EQ(out->depth, 1);
  EXPECT_EQ(out->width, 3);
  EXPECT_EQ(out->height, 1);
  EXPECT_EQ(out->bytes_line, 1);
  EXPECT_EQ(out->data_length, 1);
  EXPECT_EQ(out->cmap, nullptr);
  EXPECT_EQ(out->cmap_length, 0);
  // Its own auxiliary block (the source's has no transparent index to drop).
  ASSERT_NE(out->aux, nullptr);
  // Both images are freed on their own below, so a shared block would be released twice.
  EXPECT_NE(out->aux, src->aux);
  EXPECT_EQ(out->xdpi, 300);
  EXPECT_EQ(out->r_depth + out->g_depth + out->b_depth, 0);
  EXPECT_EQ(bits_of(out->data, 3), "010");
  igfree(a, out);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

// Two ways to ask for conversion in place: a null output argument, and an output pointer that
// already holds the source. The record stays where it is; the old pixel data and the colormap are
// released.
TEST(Igbilevel, InPlaceReleasesDataAndColormap) {
  test_host th;
  check_alloc a;
  img_record* src = rgb_row(a, {{255, 255, 255}, {0, 0, 0}});
  ASSERT_EQ(0, igbilevel(a, src, nullptr, 0, 0));
  EXPECT_EQ(src->type, IMG_GRAY);
  EXPECT_EQ(src->depth, 1);
  EXPECT_EQ(src->data_length, 1);
  EXPECT_EQ(bits_of(src->data, 2), "10");
  EXPECT_EQ(a.live_count(), 2u);  // record and the new data
  igfree(a, src);

  img_record* cm = cmap_row(a, {{65535, 65535, 65535}});
  img_record* self = cm;
  ASSERT_EQ(0, igbilevel(a, cm, &self, 0, 0));
  EXPECT_EQ(self, cm);
  EXPECT_EQ(cm->cmap, nullptr);
  EXPECT_EQ(cm->cmap_length, 0);
  // Before the call there were three blocks; the colormap is gone and the data has been replaced,
  // which leaves the record and the new data.
  EXPECT_EQ(a.live_count(), 2u);
  igfree(a, cm);
  EXPECT_TRUE(a.clean()) << a.report();
}

// A 1-bit grey source skips the luminance comparison. If it were applied, threshold 255 would turn
// the whole image black, since no luminance exceeds 255.
TEST(Igbilevel, OneBitSourceIsCopiedWhateverTheThreshold) {
  test_host th;
  check_alloc a;
  img_record* wide = make_image(a, 11, 2, IMG_GRAY, 1, 4);  // padded rows
  // A '#' becomes a 0 bit and a '.' a 1 bit. Eleven pixels make each row end inside its second
  // byte.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 11; ++x) set_pixel(wide, x, y, (y == 0 ? "#.#..##..#." : "..........#")[x] != '#');
  for (int32_t t : {0, 1, 255, -1}) {
    img_record* out = nullptr;
    ASSERT_EQ(0, igbilevel(a, wide, &out, t, 0));
    // The output has tight rows of (11 + 7) / 8 = 2 bytes, not the 4 of the source, so rows must
    // be copied one by one.
    EXPECT_EQ(out->bytes_line, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 11; ++x) EXPECT_EQ(get_pixel(out, x, y), get_pixel(wide, x, y));
    igfree(a, out);
  }
  igfree(a, wide);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igbilevel, RefusedSourcesAndOutputs) {
  test_host th;
  check_alloc a;
  img_record* ok = cmap_row(a, {{0, 0, 0}});
  img_record* gray8 = make_image(a, 2, 1, IMG_GRAY, 8);
  img_record* cmap4 = make_image(a, 2, 1, IMG_CMAP, 4);
  img_record* rgba32 = make_image(a, 2, 1, IMG_RGBA, 32);
  img_record* wrong = make_image(a, 5, 5, IMG_GRAY, 1);  // reused output of another size
  struct tcase {
    const char* what;
    img_record* src;
    int32_t threshold;
    bool reuse;
    int32_t rc;
  } cases[] = {
      {"null source", nullptr, 0, false, IMG_E_NULLIMG},
      {"threshold 256", ok, 256, false, IMG_E_BADOPT},
      {"threshold -2", ok, -2, false, IMG_E_BADOPT},
      {"8-bit grey", gray8, 0, false, IMG_E_UNSUPPORTED},
      {"4-bit colormap", cmap4, 0, false, IMG_E_UNSUPPORTED},
      {"32-bit colour", rgba32, 0, false, IMG_E_UNSUPPORTED},
      {"reused output of the wrong size", ok, 0, true, IMG_E_BADARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t live = a.live_count();
    // After a refusal the pointer has to be what it was: null where a new image was asked for, the
    // same 5 by 5 image where one was offered for reuse.
    img_record* out = c.reuse ? wrong : nullptr;
    const image_snapshot before_wrong(wrong);
    EXPECT_EQ(c.rc, igbilevel(a, c.src, &out, c.threshold, 0));
    EXPECT_EQ(out, c.reuse ? wrong : nullptr);
    EXPECT_TRUE(image_snapshot(wrong) == before_wrong);
    EXPECT_EQ(a.live_count(), live);
  }
  for (img_record* i : {ok, gray8, cmap4, rgba32, wrong}) igfree(a, i);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igbilevel, AllocationFailuresLeaveNothing) {
  test_host th;
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "new output");
    const int runs = run_alloc_sweep(
        [&](check_alloc& a) {
          img_record* src = cmap_row(a, {{0, 0, 0}, {65535, 65535, 65535}});
          const image_snapshot before(src);
          img_record* out = nullptr;
          // Threshold -1 sends the sweep through the mean calculation as well.
          const int32_t rc = igbilevel(a, src, in_place ? nullptr : &out, -1, 0);
          if (rc != 0) {
            EXPECT_EQ(out, nullptr);
            // This holds in place too, so the old data may be released only after the last
            // allocation has succeeded.
            EXPECT_TRUE(image_snapshot(src) == before);
          }
          // out is null after a failure and for the in-place run, so this relies on igfree
          // accepting null.
          igfree(a, out);
          igfree(a, src);
          return rc;
        },
        IMG_E_NOMEM);
    EXPECT_GE(runs, in_place ? 2 : 3);  // record (new output), data, working row
  }
}
