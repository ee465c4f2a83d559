// igbarcode: region rules, option prefixes and type names, band location, sources of every
// kind, debug cropping, refusals and allocation failures.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "support/test_host.h"
#include "support/test_image.h"
#include "symbols.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// A 100 x 40 1-bit image with `bars` drawn on rows first..last from column 20.
img_record* page(check_alloc& a, const std::string& bars, int first = 5, int last = 30) {
  // The bars replace as many light pixels, so a row stays 100 pixels wide as long as the string
  // has at most 80 characters. An empty string leaves the page blank, which the refusal test uses
  // for its picture without bars.
  std::vector<std::string> rows(40, std::string(100, '.'));
  for (int y = first; y <= last; ++y) rows[y].replace(20, bars.size(), bars);
  return make_bits(a, rows);
}

const std::string kAB = code39_row("*AB*", 1, 2, 0);
// 104 starts code set B, 40 is 'H' (40 + 32 = 72) and 73 is 'i' (73 + 32 = 105). The check is 104
// + 1 * 40 + 2 * 73 = 290, and 290 mod 103 = 84; 106 is the stop.
const std::string kHi = code128_row({104, 40, 73, 84, 106}, 1, 0);

// The same picture as a 24-bit image (dark = black, light = white).
img_record* as_rgb(check_alloc& a, const img_record* bits) {
  img_record* img = make_image(a, bits->width, bits->height, IMG_RGBA, 24);
  for (int y = 0; y < bits->height; ++y)
    for (int x = 0; x < bits->width; ++x)
      memset(img->data + y * img->bytes_line + 3 * x, get_pixel(bits, x, y) ? 255 : 0, 3);
  return img;
}

struct reading {
  int32_t rc;
  std::string text;
};

// Runs igbarcode and takes over the text: a result is copied and its buffer given back to the same
// allocator, so callers can compare live block counts right after. Here flags stand before mode,
// while igbarcode takes mode before the options and flags last.
reading read(check_alloc& a, img_record* img, const char* options, int32_t x1 = 0, int32_t y1 = 0,
             int32_t x2 = -1, int32_t y2 = -1, uint32_t flags = 0, int32_t mode = 0) {
  // Neither start value can be mistaken for a result: a refused call has to set the length to 0
  // and leave the text pointer as it was, and both are checked below for every refusal.
  char* text = reinterpret_cast<char*>(0x1);
  int32_t length = -5;
  const int32_t rc = igbarcode(a, img, x1, y1, x2, y2, mode, options, &text, &length, flags);
  reading r{rc, {}};
  if (rc == 0 && length > 0) {
    r.text.assign(text, static_cast<size_t>(length));
    a.pair.free(a, text, length, 0);
  } else {
    EXPECT_EQ(length, 0);
    if (rc != 0) {
      EXPECT_EQ(text, reinterpret_cast<char*>(0x1));
    }
  }
  return r;
}

}  // namespace

// A second corner of -1, -1 mirrors the first one's margins: on 100 x 40 pixels, 10 and 5 give 99
// - 10 = 89 and 39 - 5 = 34. Corners given in another order are sorted first. With the SKIP prefix
// the logged region stays as asked, where BandLocation sees it trimmed to the bars.
TEST(Igbarcode, RegionCornersAndMargins) {
  test_host th;
  check_alloc a;
  img_record* img = page(a, kAB);
  struct tcase {
    int32_t x1, y1, x2, y2;
    const char* coordinates;
  } cases[] = {
      {10, 5, -1, -1, "coordinates: 10 5 89 34"},
      {89, 34, 10, 5, "coordinates: 10 5 89 34"},
      {10, 34, 89, 5, "coordinates: 10 5 89 34"},
      {0, 0, 99, 39, "coordinates: 0 0 99 39"},
      {0, 0, -1, -1, "coordinates: 0 0 99 39"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coordinates);
    th.log.clear();
    // Only the log counts here, so the reading itself is dropped. The final 1 is the flags
    // argument, which asks for the coordinates line.
    read(a, img, "SKIPCODE39", c.x1, c.y1, c.x2, c.y2, 1);
    EXPECT_TRUE(th.logged(c.coordinates)) << th.log_text();
  }
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igbarcode, BandLocation) {
  test_host th;
  check_alloc a;
  struct tcase {
    const char* what;
    // The rows that carry bars. For 5 to 30 the band runs from 5 - 1 = 4 to 30 + 1 = 31, and the
    // left side is 20 - 10 = 10. The cases of 9 and 8 rows stand on either side of the height from
    // which the bottom moves.
    int first, last;
    const char* coordinates;
  } cases[] = {
      // The top and bottom move to the light rows around the bars, the left side to 10
      // pixels before the first bar; the right side stays.
      {"tall band", 5, 30, "coordinates: 10 4 99 31"},
      {"band of 9 rows", 5, 13, "coordinates: 10 4 99 14"},
      {"band of 8 rows keeps the bottom", 5, 12, "coordinates: 10 4 99 39"},
      {"bars to the last row", 5, 39, "coordinates: 10 4 99 39"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    th.log.clear();
    img_record* img = page(a, kAB, c.first, c.last);
    const reading r = read(a, img, "CODE39", 0, 0, -1, -1, 1);
    EXPECT_TRUE(th.logged(c.coordinates)) << th.log_text();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, "AB");
    igfree(a, img);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

// CODE39 gives the characters as they stand, CODE39X reads the pairs +A and +B as 'a' and 'b'.
// Case does not matter and a trailing space is accepted, but a space between prefix and name is
// not. Both pages serve several cases, so no case may succeed with the DEBUG prefix, which would
// cut the image.
TEST(Igbarcode, TypeNamesAndPrefixes) {
  test_host th;
  check_alloc a;
  img_record* c39 = page(a, code39_row("*+A+B*", 1, 2, 0));
  img_record* c128 = page(a, kHi);
  struct tcase {
    img_record* img;
    const char* options;
    int32_t rc;
    std::string text;
  } cases[] = {
      {c39, "CODE39", 0, "+A+B"},
      {c39, "code39", 0, "+A+B"},
      {c39, "CODE39X", 0, "ab"},
      {c39, "SKIPCode39x", 0, "ab"},
      {c39, "DEBUG CODE39", IMG_E_NOTAVAIL, ""},  // refused: the image is not cut
      {c39, "CODE39 ", 0, "+A+B"},
      {c39, "EAN13", IMG_E_NOTAVAIL, ""},
      {c39, "", IMG_E_NOTAVAIL, ""},
      {c39, nullptr, IMG_E_NOTAVAIL, ""},
      {c128, "CODE128", 0, "Hi"},
      {c128, "CODE39", IMG_E_NOCODE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options ? c.options : "(null)");
    const reading r = read(a, c.img, c.options);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.text, c.text);
  }
  // The table has already logged a refusal of EAN13; without clearing, that line would satisfy the
  // check below. The name is now passed in small letters to show that the message gives it in
  // capitals.
  th.log.clear();
  EXPECT_EQ(read(a, c128, "ean13", 0, 0, -1, -1).rc, IMG_E_NOTAVAIL);
  EXPECT_TRUE(th.logged("ERROR: igbarcode: barcode type \"EAN13\" is not available"))
      << th.log_text();
  th.log.clear();
  // The last two arguments are flags 0 and mode 1; a mode other than 0 is refused even with a type
  // that reads this page.
  EXPECT_EQ(read(a, c128, "CODE128", 0, 0, -1, -1, 0, 1).rc, IMG_E_NOTAVAIL);
  EXPECT_TRUE(th.logged("ERROR: igbarcode: mode 1")) << th.log_text();
  igfree(a, c39);
  igfree(a, c128);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igbarcode, ColourSourcesGoThroughATemporaryImage) {
  test_host th;
  check_alloc a;
  img_record* bits = page(a, kHi);
  img_record* rgb = as_rgb(a, bits);
  // A grey just below the default threshold still reads as a bar.
  for (int32_t i = 0; i < rgb->data_length; ++i)
    if (rgb->data[i] == 0) rgb->data[i] = 126;
  img_record* cmap = make_image(a, 100, 40, IMG_CMAP, 8, 0, 2);
  // A light pixel is 1 in the 1-bit page, so with entry 1 white the bits can be copied over as
  // colormap indexes.
  cmap->cmap[1] = {65535, 65535, 65535};
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) set_pixel(cmap, x, y, get_pixel(bits, x, y));
  for (img_record* src : {rgb, cmap}) {
    const image_snapshot before(src);
    // Counted while only the sources are live; the same count after the call means that the
    // temporary image and the text were both released.
    const size_t live = a.live_count();
    const reading r = read(a, src, "DEBUGCODE128");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, "Hi");
    EXPECT_TRUE(image_snapshot(src) == before);  // the debug cut falls on the temporary
    EXPECT_EQ(a.live_count(), live);
  }
  for (img_record* i : {bits, rgb, cmap}) igfree(a, i);
  EXPECT_TRUE(a.clean()) << a.report();
}

// A 1-bit source is read in place, so here the DEBUG prefix changes the caller's own image, unlike
// the colour sources above.
TEST(Igbarcode, DebugCutsAGraySourceToTheBand) {
  test_host th;
  check_alloc a;
  img_record* img = page(a, kAB);
  const reading r = read(a, img, "DEBUGCODE39");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, "AB");
  EXPECT_EQ(img->width, 90);   // columns 10 to 99
  EXPECT_EQ(img->height, 28);  // rows 4 to 31
  // 90 pixels of one bit take 11.25 bytes, hence 12.
  EXPECT_EQ(img->bytes_line, 12);
  // Column 9 of the cut image is column 19 of the page, the last light one before the bars start
  // at 20.
  EXPECT_EQ(get_pixel(img, 9, 5), 1u);
  EXPECT_EQ(get_pixel(img, 10, 5), 0u);  // the first bar
  // The image's record and its data; the text has been freed by read, and the cut leaves no
  // further block behind.
  EXPECT_EQ(a.live_count(), 2u);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

// Each refusal has to leave the source, the block count and the caller's text pointer untouched.
// The region cases go just past the edges: columns end at 99 and rows at 39, and -1 as a first
// corner is out of range, not a default.
TEST(Igbarcode, RefusedInputLeavesEverythingAsItWas) {
  test_host th;
  check_alloc a;
  img_record* bits = page(a, kAB);
  img_record* blank = page(a, "");
  img_record* gray8 = make_image(a, 100, 40, IMG_GRAY, 8);
  img_record* rgba32 = make_image(a, 100, 40, IMG_RGBA, 32);
  img_record* short_data = page(a, kAB);
  // One byte less than the rows need is enough for a refusal; the true length goes back before
  // igfree, so that the record describes its block again.
  short_data->data_length -= 1;
  struct tcase {
    const char* what;
    img_record* img;
    const char* options;
    int32_t x1, y1, x2, y2;
    int32_t rc;
  } cases[] = {
      {"null source", nullptr, "CODE39", 0, 0, -1, -1, IMG_E_NULLIMG},
      {"region left of the image", bits, "CODE39", -1, 0, 10, 10, IMG_E_BADOPT},
      {"region wider than the image", bits, "CODE39", 0, 0, 100, 39, IMG_E_BADOPT},
      {"region below the image", bits, "CODE39", 0, 30, 10, 40, IMG_E_BADOPT},
      {"8-bit grey", gray8, "CODE39", 0, 0, -1, -1, IMG_E_UNSUPPORTED},
      {"32-bit colour", rgba32, "CODE39", 0, 0, -1, -1, IMG_E_UNSUPPORTED},
      {"data shorter than the rows", short_data, "CODE39", 0, 0, -1, -1, IMG_E_BADDATA},
      {"unknown type", bits, "CODE93", 0, 0, -1, -1, IMG_E_NOTAVAIL},
      {"no bars", blank, "CODE39", 0, 0, -1, -1, IMG_E_NOCODE},
      {"no bars, Code 128", blank, "CODE128", 0, 0, -1, -1, IMG_E_NOCODE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    th.log.clear();
    const size_t live = a.live_count();
    if (c.img) {
      const image_snapshot before(c.img);
      const reading r = read(a, c.img, c.options, c.x1, c.y1, c.x2, c.y2);
      EXPECT_EQ(r.rc, c.rc);
      EXPECT_TRUE(image_snapshot(c.img) == before);
      EXPECT_TRUE(th.logged("ERROR: ")) << th.log_text();
    } else {
      EXPECT_EQ(read(a, nullptr, c.options).rc, c.rc);
    }
    EXPECT_EQ(a.live_count(), live);
  }
  char* text = nullptr;
  // Called directly, since read always passes a length.
  EXPECT_EQ(IMG_E_BADARG, igbarcode(a, bits, 0, 0, -1, -1, 0, "CODE39", &text, nullptr, 0));
  short_data->data_length += 1;
  for (img_record* i : {bits, blank, gray8, rgba32, short_data}) igfree(a, i);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igbarcode, AllocationFailuresLeaveNothing) {
  test_host th;
  // The sources live in an allocator of their own, so the sweep counts and fails only what
  // igbarcode itself allocates.
  check_alloc keep;
  img_record* bits = page(keep, kHi);
  img_record* rgb = as_rgb(keep, bits);
  for (img_record* src : {bits, rgb}) {
    SCOPED_TRACE(src == bits ? "1-bit source" : "24-bit source");
    const image_snapshot before(src);
    const int runs = run_alloc_sweep(
        [&](check_alloc& a) {
          char* text = nullptr;
          int32_t length = 0;
          const int32_t rc = igbarcode(a, src, 0, 0, -1, -1, 0, "CODE128", &text, &length, 0);
          if (rc == 0) a.pair.free(a, text, length, 0);
          // Checked on every run of the sweep, so the source must survive a failure at any of the
          // allocations.
          EXPECT_TRUE(image_snapshot(src) == before);
          return rc;
        },
        IMG_E_NOMEM);
    // The text; with a colour source also the temporary record, its data and the working row.
    EXPECT_EQ(runs, src == bits ? 1 : 4);
  }
  igfree(keep, bits);
  igfree(keep, rgb);
}
