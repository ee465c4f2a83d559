// igshade: the greyed look and the stipple, the darkest-colour choice and colormap growth,
// the in-place rule, refusals and allocation failures.
#include <gtest/gtest.h>

#include <string>

#include "pixel/patterns.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Writes a small image as text, one character per pixel and a slash after each row, so expected
// results can be read as pictures. Only indexes 0 to 9 come out as digits.
std::string pixels(const img_record* img) {
  std::string s;
  for (int y = 0; y < img->height; ++y) {
    for (int x = 0; x < img->width; ++x) s += static_cast<char>('0' + get_pixel(img, x, y));
    s += '/';
  }
  return s;
}

}  // namespace

TEST(Igshade, GreyedLook) {
  test_host th;
  check_alloc a;
  img_record* img = make_image(a, 3, 3, IMG_CMAP, 8, 0, 3);
  img->cmap[0] = {65535, 65535, 65535};
  img->cmap[1] = {10, 60000, 60000};  // dark: one intensity at most 49152
  // All three intensities are above 49152, so this entry does not count as dark.
  img->cmap[2] = {50000, 50000, 50000};
  // Every pixel has index 0, the white entry. The result moves them all to index 2 and rewrites
  // that entry with the white that index 0 had.
  ASSERT_EQ(IMG_OK, igshade(a, img, &img, 2));
  EXPECT_EQ(pixels(img), "222/222/222/") << "all background";
  EXPECT_EQ(img->cmap_length, 3);
  EXPECT_EQ(img->cmap[2].red, 65535) << "entry 2 is the background colour";
  EXPECT_EQ(img->cmap[1].red, 32768);
  igfree(a, img);

  // A dark corner pixel turns grey and puts a highlight on its lower-right neighbour.
  img = make_image(a, 3, 3, IMG_CMAP, 8, 0, 3);
  img->cmap[1] = {10, 60000, 60000};
  img->cmap[2] = {50000, 50000, 50000};
  memset(img->data, 2, 9);
  img->data[0] = 1;
  img->data[8] = 0;  // black: dark, and not the background
  ASSERT_EQ(IMG_OK, igshade(a, img, &img, 3));  // bit 2 wins over bit 1
  // In the result 1 is grey, 2 is background and 0 is the highlight. Pixel (0, 0) puts its
  // highlight on (1, 1); the dark pixel at (2, 2) has no lower-right neighbour inside the image,
  // so it adds none.
  EXPECT_EQ(pixels(img), "122/202/221/");
  EXPECT_EQ(img->cmap[2].red, 50000);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igshade, SmallImagesTakeTheFirstPixelAsBackground) {
  test_host th;
  check_alloc a;
  img_record* img = make_image(a, 3, 1, IMG_CMAP, 8, 0, 2);
  img->cmap[0] = {100, 100, 100};
  img->cmap[1] = {60000, 60000, 60000};
  // The first pixel has index 1, so the background is 60000 and the middle pixel, index 0 with
  // intensities of 100, is the dark one. That gives 2 1 2.
  const uint8_t px[3] = {1, 0, 1};
  memcpy(img->data, px, 3);
  ASSERT_EQ(IMG_OK, igshade(a, img, &img, 2));
  EXPECT_EQ(pixels(img), "212/");
  // The image came with two colormap entries, so entry 2 exists only because the colormap has
  // grown.
  EXPECT_EQ(img->cmap[2].red, 60000);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

// Every fifth pixel is kept, counted through the whole image without restarting at a row. With 7
// pixels per row the kept ones are numbers 4, 9, 14 and 19, which fall at x = 4 in row 0, x = 2 in
// row 1, and x = 0 and 5 in row 2. The two padding bytes of each row are not counted.
TEST(Igshade, StippleCountsAcrossRows) {
  test_host th;
  check_alloc a;
  img_record* img = make_image(a, 7, 3, IMG_CMAP, 8, 9, 2);
  img->cmap[0] = {65535, 0, 0};
  img->cmap[1] = {100, 100, 100};
  // Index 7 is unlike the index the stipple draws with, so kept pixels stand out in the text.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) set_pixel(img, x, y, 7);
  ASSERT_EQ(IMG_OK, igshade(a, img, &img, 1));
  // Entry 1 is nearly black, but while the colormap has room a true black entry is added instead
  // of using it.
  ASSERT_EQ(img->cmap_length, 3) << "a black entry is added";
  EXPECT_EQ(img->cmap[2].red, 0);
  EXPECT_EQ(pixels(img), "2222722/2272222/7222272/");
  EXPECT_EQ(img->data[7], 0) << "padding is left alone";
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

// An existing black entry is used without growth. A full colormap of 256 cannot grow, so a
// near-black entry is taken, and index 0 when there is none.
TEST(Igshade, DarkestEntryChoice) {
  test_host th;
  check_alloc a;
  struct tcase {
    const char* name;
    int n;
    int dark_at;  // index of a dark entry, -1 none
    cmap_entry dark;
    int want_index, want_length;
  } cases[] = {
      {"pure black at 5 is used", 8, 5, {0, 0, 0}, 5, 8},
      {"full colormap, near black", 256, 9, {100, 100, 100}, 9, 256},
      {"full colormap, nothing below 768", 256, -1, {0, 0, 0}, 0, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    img_record* img = make_image(a, 6, 1, IMG_CMAP, 8, 0, c.n);
    // One shared light colour leaves the planted entry as the only candidate for darkest.
    for (int i = 0; i < c.n; ++i) img->cmap[i] = {40000, 40000, 40000};
    if (c.dark_at >= 0) img->cmap[c.dark_at] = c.dark;
    ASSERT_EQ(IMG_OK, igshade(a, img, &img, 1));
    EXPECT_EQ(img->cmap_length, c.want_length);
    EXPECT_EQ(img->data[0], c.want_index);
    EXPECT_EQ(img->data[4], 0) << "the fifth pixel is kept";
    igfree(a, img);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igshade, Refusals) {
  test_host th;
  check_alloc a;
  img_record* img = patterned(a, 3, 3, IMG_CMAP, 8);
  img_record* other = patterned(a, 3, 3, IMG_CMAP, 8);
  const image_snapshot before(img);
  // The operation works only in place: the output pointer must be given and must name the source
  // image. A null output, which iginvert takes as in place, is refused here.
  EXPECT_EQ(IMG_E_NULLIMG, igshade(a, nullptr, &img, 1));
  EXPECT_EQ(IMG_E_BADARG, igshade(a, img, nullptr, 1));
  EXPECT_EQ(IMG_E_BADARG, igshade(a, img, &other, 1));
  EXPECT_EQ(IMG_E_BADOPT, igshade(a, img, &img, 4));
  img_record* gray = patterned(a, 3, 3, IMG_GRAY, 8);
  const image_snapshot gray_before(gray);
  // An 8-bit image without a colormap type is accepted and left exactly as it was, so callers get
  // success and no change.
  EXPECT_EQ(IMG_OK, igshade(a, gray, &gray, 2));
  EXPECT_TRUE(image_snapshot(gray) == gray_before);
  img_record* packed = patterned(a, 3, 3, IMG_CMAP, 4);
  EXPECT_EQ(IMG_E_UNSUPPORTED, igshade(a, packed, &packed, 1));
  // A colormap whose count is negative is refused before any entry is read or written.
  const int32_t length = img->cmap_length;
  img->cmap_length = -1;
  for (uint32_t flags : {1u, 2u}) {
    EXPECT_EQ(IMG_E_BADDATA, igshade(a, img, &img, flags));
    EXPECT_TRUE(th.logged("Colormap length -1 is negative"));
  }
  // The real count has to return before the snapshot check and before igfree sees the record.
  img->cmap_length = length;
  EXPECT_TRUE(image_snapshot(img) == before);
  igfree(a, packed);
  igfree(a, gray);
  igfree(a, other);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igshade, AllocationFailuresLeaveTheImageAlone) {
  test_host th;
  for (uint32_t flags : {1u, 2u}) {
    EXPECT_GT(run_alloc_sweep(
                  [&](check_alloc& a) {
                    img_record* img = patterned(a, 4, 3, IMG_CMAP, 8);
                    // If a black entry were present, the stipple could use it and would not need
                    // to grow the colormap, so the sweep would have no growth to fail.
                    for (int i = 0; i < 4; ++i) img->cmap[i] = {100, 100, 100};  // no black
                    const image_snapshot before(img);
                    const int32_t rc = igshade(a, img, &img, flags);
                    if (rc != IMG_OK) {
                      EXPECT_TRUE(image_snapshot(img) == before);
                    }
                    igfree(a, img);
                    return rc;
                  },
                  IMG_E_NOMEM),
              0);
  }
}
