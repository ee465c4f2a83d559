// Sizes and crop rectangles as people write them (--resize, --crop).
#include "geometry.h"

#include <gtest/gtest.h>

#include "args.h"

using namespace vyrimg;

// Parsing needs only the text; resolve_size then brings in the picture's size. Some rows worked
// out: "x200" on 640 x 480 gives 640 * 200 / 480 = 266.67, cut to 266. "320x200" compares 320/640
// = 0.5 with 200/480 = 0.42 and takes the smaller scale, so the height decides. "50%" of 481 is
// 240.5, which becomes 241.
TEST(CliGeometry, SizesResolveAgainstTheImage) {
  struct c {
    const char* text;
    long src_w, src_h, w, h;
  };
  const c cases[] = {
      {"320x", 640, 480, 320, 240},     // width, height follows
      {"320", 640, 480, 320, 240},      // width alone
      {"x200", 640, 480, 266, 200},     // height, width follows (truncated)
      {"320x200!", 640, 480, 320, 200}, // exactly
      {"320x200", 640, 480, 266, 200},  // fit inside: height limits
      {"320x400", 640, 480, 320, 240},  // fit inside: width limits
      {"100x100", 50, 50, 100, 100},    // fit inside grows too
      {"50%", 640, 481, 320, 241},      // half, rounded
      {"12.5%", 80, 8, 10, 1},
      {"1%", 10, 10, 1, 1},             // never below one pixel
      {"320x-1", 640, 480, 320, 240},   // the resize operation's own -1
      {"-1x240", 640, 480, 320, 240},
      {"1x", 32767, 1, 1, 1},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.text);
    size_geometry g = parse_size_geometry(k.text, "--resize");
    long w = 0, h = 0;
    std::string why;
    // why is filled for a refusal, so it is printed when a size that should resolve does not.
    ASSERT_TRUE(resolve_size(g, k.src_w, k.src_h, w, h, why)) << why;
    EXPECT_EQ(w, k.w);
    EXPECT_EQ(h, k.h);
  }
}

// Both texts parse, and the limit is passed only once the source is known: 200% of 20000 is 40000,
// and a height of 32767 on a 1000 x 10 picture asks for a width of 3276700.
TEST(CliGeometry, ASizePastTheRecordsLimitIsRefusedWithTheLimit) {
  size_geometry g = parse_size_geometry("200%", "--resize");
  long w = 0, h = 0;
  std::string why;
  EXPECT_FALSE(resolve_size(g, 20000, 10, w, h, why));
  EXPECT_NE(why.find("32767"), std::string::npos) << why;
  g = parse_size_geometry("x32767", "--resize");
  EXPECT_FALSE(resolve_size(g, 1000, 10, w, h, why));
}

// These are refused from the text alone, before any picture is known, by throwing usage_error.
TEST(CliGeometry, MalformedSizesNameTheOptionAndTheForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "is not a size"},         {"x", "is not a size"},
      {"axb", "is not a size"},      {"320y200", "is not a size"},
      {"+3x4", "is not a size"},     {"0x10", "sizes are 1 to 32767"},
      {"10x0", "sizes are 1 to 32767"}, {"40000x", "sizes are 1 to 32767"},
      {"320x!", "needs both sides"}, {"0%", "percentage above 0"},
      {"-5%", "is not a size"},      {"%", "is not a size"},
      {"5%%", "is not a size"},      {"10x20x30", "is not a size"},
  };
  for (const auto& [text, says] : cases) {
    SCOPED_TRACE(text);
    try {
      parse_size_geometry(text, "--resize");
      // Reached only if the parser did not throw. ADD_FAILURE records the failure and lets the
      // other texts be tried.
      ADD_FAILURE() << "accepted";
    } catch (const usage_error& e) {
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("--resize: ", 0), 0u) << e.what();
    }
  }
}

// The upper bounds are inclusive: 10x20+3+4 ends at column 3 + 10 - 1 = 12 and row 4 + 20 - 1 =
// 23. In the form with commas the corners may come in either order, and 5,7,2,3 is sorted to
// 2,3,5,7.
TEST(CliGeometry, CropsInBothFormsAndClipping) {
  struct c {
    const char* text;
    long xlo, ylo, xhi, yhi;
  };
  const c cases[] = {
      {"10x20+3+4", 3, 4, 12, 23}, {"10x20", 0, 0, 9, 19},
      {"5,7,2,3", 2, 3, 5, 7},     {"2,3,5,7", 2, 3, 5, 7},
      {"1x1+0+0", 0, 0, 0, 0},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.text);
    crop_geometry g = parse_crop_geometry(k.text, "--crop");
    EXPECT_EQ(g.xlo, k.xlo);
    EXPECT_EQ(g.ylo, k.ylo);
    EXPECT_EQ(g.xhi, k.xhi);
    EXPECT_EQ(g.yhi, k.yhi);
  }
  // Past the right and bottom edges: clipped, and said so.
  crop_geometry g = parse_crop_geometry("100x100+50+60", "--crop");
  bool clipped = false;
  // Columns 50 to 149 and rows 60 to 159 are asked of a 120 x 80 picture. Columns 50 to 119 and
  // rows 60 to 79 remain, which is 70 x 20 with the offset unchanged.
  ASSERT_TRUE(clip_crop(g, 120, 80, clipped));
  EXPECT_TRUE(clipped);
  EXPECT_EQ(crop_text(g), "70x20+50+60");
  // Wholly inside: untouched.
  g = parse_crop_geometry("10x10+0+0", "--crop");
  ASSERT_TRUE(clip_crop(g, 10, 10, clipped));
  // clipped was still true from the call before, so clip_crop has to set it to false itself.
  EXPECT_FALSE(clipped);
  // Wholly outside: nothing to keep.
  g = parse_crop_geometry("5x5+10+0", "--crop");
  // The last column of a picture 10 across is 9, so a crop that starts at 10 shares nothing with
  // it.
  EXPECT_FALSE(clip_crop(g, 10, 10, clipped));
  for (const char* bad : {"10x20+3", "10x20-3-4", "0x5+1+1", "1,2,3", "a,b,c,d", "-1,0,4,4", "10+20"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parse_crop_geometry(bad, "--crop"), usage_error);
  }
}
