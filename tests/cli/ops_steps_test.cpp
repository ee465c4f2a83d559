// vyrimg's steps from libvyrops end to end: each makes the image it should, bad values are
// refused with the option named and exit 2, transparency survives quantizing, and compare
// --metric sees one picture in two storages as equal.
#include <gtest/gtest.h>

#include <cstdlib>

#include "run.h"

using clitest::info;
using clitest::sample;
using clitest::vyrimg;

namespace {

// Puts a space after each word, the last one included, so {"--quant", "16"} gives "--quant 16 "
// and an empty list gives "". The result serves only as a label in failure messages and never
// reaches the program under test.
std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += w + " ";
  return s;
}

// A 32 x 32 RGBA picture of two crisp rectangles on a transparent ground (ImageMagick).
std::string transparent_png(const clitest::temp_dir& dir) {
  // Gives the path of the new file, or "" when the command fails, so callers assert that it is not
  // empty before using it. With +antialias switching smoothing off, no blended edge pixels arise
  // and the picture holds just three values: transparent, red and blue. The quantizing test
  // depends on that small count. PNG32: forces an alpha channel into the file.
  const std::string path = dir / "holes.png";
  const std::string cmd = "convert -size 32x32 xc:none +antialias -fill red -draw 'rectangle 4,4,20,20' "
                          "-fill '#0040ff' -draw 'rectangle 10,10,28,28' PNG32:" + path;
  // system() returns 0 only if the shell ran and the command succeeded. A missing convert program
  // therefore also ends as "" here.
  return std::system(cmd.c_str()) == 0 ? path : "";
}

}  // namespace

// Runs each list of steps on the same input and compares four fields that info reports for the
// output. The first failed run ends the test, because the cases share out.png and a later check
// could otherwise read the file of an earlier case.
TEST(CliOpsSteps, EachStepMakesTheImageItShould) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // A colormap image for --remap FILE.
  ASSERT_EQ(vyrimg({sample("colour.png"), "--quant", "8", dir / "eight.png"}).status, 0);
  // This is the text form that --remap accepts, next to the image form made above. Each line is
  // one colormap entry.
  clitest::write_file(dir / "two.txt", "FFFF 0000 0000\n0000 0000 FFFF\n");
  // Expected sizes follow from 128 x 96. A missing side keeps the proportion: 320x gives 96 * 320
  // / 128 = 240. 100x100 is a box to fit in, so the height is 75, while "!" forces both sides. 77%
  // gives 98.56 and 73.92, rounded to 99 and 74. Turning by 30 degrees needs 128 cos 30 + 96 sin
  // 30 = 158.9 by 147.1, rounded up to 159 x 148. A background with an alpha part raises the depth
  // to 32.
  struct step_case {
    std::vector<std::string> steps;
    const char *width, *height, *type, *depth;
  } cases[] = {
      // colour.png is 128 x 96 RGB.
      {{"--scale", "50%"}, "64", "48", "RGBA", "24"},
      {{"--scale", "320x", "--filter-kernel", "mitchell"}, "320", "240", "RGBA", "24"},
      {{"--scale", "x48", "--filter-kernel", "box"}, "64", "48", "RGBA", "24"},
      {{"--scale", "100x100"}, "100", "75", "RGBA", "24"},
      {{"--scale", "100x100!", "--filter-kernel", "linear"}, "100", "100", "RGBA", "24"},
      {{"--quant", "16", "--scale", "77%", "--filter-kernel", "cubic"}, "99", "74", "CMAP", "8"},
      {{"--rotate-any", "30"}, "159", "148", "RGBA", "24"},
      {{"--rotate-any", "-12.5", "--interpolate", "bilinear", "--background", "#00000000"},
       "146", "122", "RGBA", "32"},
      {{"--grey"}, "128", "96", "CMAP", "8"},
      {{"--grey", "709"}, "128", "96", "CMAP", "8"},
      {{"--colors", "8"}, "128", "96", "CMAP", "8"},
      {{"--colors", "8", "--dither-method", "none"}, "128", "96", "CMAP", "8"},
      {{"--remap", dir / "eight.png", "--dither-method", "fs"}, "128", "96", "CMAP", "8"},
      {{"--remap", dir / "two.txt"}, "128", "96", "CMAP", "8"},
      {{"--blur", "3"}, "128", "96", "RGBA", "24"},
      {{"--sharpen", "--edge", "--emboss"}, "128", "96", "RGBA", "24"},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(joined(c.steps));
    // The order matters: the input comes first, then the steps as they are to be applied, and the
    // output name last.
    std::vector<std::string> args = {sample("colour.png")};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    args.push_back(dir / "out.png");
    const clitest::result r = vyrimg(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto f = info(dir / "out.png");
    EXPECT_EQ(f["width"], c.width);
    EXPECT_EQ(f["height"], c.height);
    EXPECT_EQ(f["type"], c.type);
    EXPECT_EQ(f["depth"], c.depth);
  }
}

// At multiples of 90 degrees no pixel needs interpolating, so the free rotation must agree exactly
// with --rotate, direction included.
TEST(CliOpsSteps, RightAnglesAreTheDescribedRotation) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  for (const char* angle : {"90", "180", "270"}) {
    ASSERT_EQ(vyrimg({sample("colour.png"), "--rotate-any", angle, dir / "a.png"}).status, 0);
    ASSERT_EQ(vyrimg({sample("colour.png"), "--rotate", angle, dir / "b.png"}).status, 0);
    // --records is the strict comparison: it also tells apart two storages of one picture, as
    // CompareByPixels shows. Status 0 here thus means that both options store the result alike,
    // not merely that they look alike.
    EXPECT_EQ(vyrimg({"compare", dir / "a.png", dir / "b.png", "--records"}).status, 0) << angle;
  }
}

TEST(CliOpsSteps, BadValuesNameTheOptionAndExit2) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::write_file(dir / "notes.txt", "red, green\n");
  // The text in said is a fragment to find in the error output. Where it is only an option name,
  // the rest of the wording is free to change. The widths 40000 and 20000 are separate cases: the
  // second must be refused with the message about the image record, which its text checks.
  const struct {
    std::vector<std::string> steps;
    const char* said;
  } cases[] = {
      {{"--scale", "50%", "--filter-kernel", "sinc"}, "--filter-kernel: \"sinc\" is not one of"},
      {{"--filter-kernel", "box"}, "--filter-kernel belongs to a --scale step"},
      {{"--scale", "fifty"}, "--scale"},
      {{"--scale", "40000x"}, "--scale"},
      {{"--scale", "20000x"}, "past what an image record holds"},
      {{"--rotate-any", "thirty"}, "--rotate-any: \"thirty\" is not a number"},
      {{"--rotate-any", "nan"}, "--rotate-any"},
      {{"--rotate-any", "30", "--background", "pink-ish"}, "--background: \"pink-ish\" is not a colour"},
      {{"--rotate-any", "30", "--background", "1,2,300"}, "--background"},
      {{"--rotate-any", "30", "--interpolate", "nearest"}, "--interpolate"},
      {{"--colors", "1"}, "--colors: 1 is not a count of 2..256"},
      {{"--colors", "8", "--dither-method", "ordered"}, "--dither-method"},
      {{"--blur", "5"}, "--blur: the radius 5 is not 1, 2 or 3"},
      {{"--remap", dir / "notes.txt"}, "is neither an image nor a colormap text file"},
      {{"--remap", sample("colour.png")}, "has no colormap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.steps));
    std::vector<std::string> args = {sample("colour.png")};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    args.push_back(dir / "out.png");
    const clitest::result r = vyrimg(args);
    // Status 2 means a refused request. It differs from 1, which compare returns for images that
    // are not equal.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("vyrops"), std::string::npos) << "no internal names: " << r.err;
    // No case in this test succeeds, so the shared directory must stay without out.png throughout.
    // A file left by one case would make the following ones fail too.
    EXPECT_FALSE(clitest::exists(dir / "out.png"));
  }
}

// A transparent PNG quantized keeps its transparent pixels (and, with few colours, all the
// rest); black and white puts them on the background and says so.
TEST(CliOpsSteps, TransparencyThroughTheColourSteps) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string in = transparent_png(dir);
  ASSERT_FALSE(in.empty()) << "ImageMagick did not make the picture";
  // The nested vector type is spelled out because a range-for cannot deduce a type from braces
  // within braces.
  for (const std::vector<std::string>& steps :
       std::vector<std::vector<std::string>>{{"--quant", "16"}, {"--colors", "4"}}) {
    SCOPED_TRACE(joined(steps));
    std::vector<std::string> args = {in};
    args.insert(args.end(), steps.begin(), steps.end());
    args.push_back(dir / "q.png");
    clitest::result r = vyrimg(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(info(dir / "q.png")["type"], "CMAP");
    // The picture has three distinct values, so even a palette of 4 can hold it without loss, and
    // comparing with the original must find no difference, alpha included.
    r = vyrimg({"compare", in, dir / "q.png", "--metric", "ae"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The space after the 0 is part of the match, so a value such as 0.5 does not pass.
    EXPECT_NE(r.out.find("ae: 0 "), std::string::npos) << r.out;
  }
  // These steps succeed but cannot keep transparency, so each must leave a note on standard error.
  // White is the ground used when --background is not given; the second case checks that the
  // option changes it.
  const struct {
    std::vector<std::string> steps;
    const char* note;
  } flattened[] = {{{"--bw"}, "--bw: the image's transparent parts were put on white"},
                   {{"--threshold", "100", "--background", "black"}, "put on black"},
                   {{"--dither", "cube:3,3,3"}, "--dither:"}};
  for (const auto& c : flattened) {
    std::vector<std::string> args = {in};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    args.push_back(dir / "f.png");
    const clitest::result r = vyrimg(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
  }
}

// Depth 32 is the sign that the alpha channel came through; the opaque sample gives 24 in the
// tests above. Only the storage is checked here, not the pixel values.
TEST(CliOpsSteps, GeometricStepsKeepAlpha) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string in = transparent_png(dir);
  ASSERT_FALSE(in.empty()) << "ImageMagick did not make the picture";
  for (const std::vector<std::string>& steps : std::vector<std::vector<std::string>>{
           {"--resize", "16x16"}, {"--rotate", "90"}, {"--flip", "h"}, {"--crop", "2,2,20,20"},
           {"--tile", "40x40"}, {"--shear", "h", "0.5"}, {"--scale", "50%"},
           {"--rotate-any", "20"}}) {
    SCOPED_TRACE(joined(steps));
    std::vector<std::string> args = {in};
    args.insert(args.end(), steps.begin(), steps.end());
    args.push_back(dir / "g.png");
    const clitest::result r = vyrimg(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(info(dir / "g.png")["depth"], "32");
  }
}

TEST(CliOpsSteps, CompareByPixels) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  ASSERT_EQ(vyrimg({sample("colour.png"), "--quant", "64", dir / "p.png"}).status, 0);
  // Expands the palette image to direct colour without changing any pixel, which gives the second
  // storage of the same picture.
  ASSERT_EQ(vyrimg({dir / "p.png", "--type", "rgba", dir / "r.png"}).status, 0);
  // One picture as a palette and as RGB: equal by pixels, different by records.
  for (const char* metric : {"ae", "rmse", "psnr", "ssim"}) {
    const clitest::result r = vyrimg({"compare", dir / "p.png", dir / "r.png", "--metric", metric});
    EXPECT_EQ(r.status, 0) << metric << ": " << r.out << r.err;
    // The count of pixels is 128 * 96 = 12288, and it has to be printed for each metric, not just
    // for ae.
    EXPECT_NE(r.out.find("(differing pixels: 0 of 12288)"), std::string::npos) << r.out;
  }
  EXPECT_EQ(vyrimg({"compare", dir / "p.png", dir / "r.png", "--records"}).status, 1);
  // Against the 16-million-colour original: different, with a red-overlay image.
  clitest::result r = vyrimg({"compare", sample("colour.png"), dir / "p.png", "--metric", "psnr",
                              "--diff", dir / "d.png"});
  // Reducing the original to 64 colours changes pixels, so compare must answer 1, its status for a
  // difference, and still write the picture asked for with --diff.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("psnr: "), std::string::npos);
  EXPECT_EQ(info(dir / "d.png")["depth"], "24");
  // A generous fuzz lets quantization noise pass.
  r = vyrimg({"compare", sample("colour.png"), dir / "p.png", "--metric", "ae", "--fuzz", "20%"});
  EXPECT_EQ(r.status, 0) << r.out;
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--metric", "mae"}, {"--fuzz", "120%"}, {"--fuzz", "x"}, {"--metric", "ae", "--records"}}) {
    std::vector<std::string> args = {"compare", dir / "p.png", dir / "r.png"};
    args.insert(args.end(), bad.begin(), bad.end());
    r = vyrimg(args);
    EXPECT_EQ(r.status, 2) << joined(bad);
    // The first word of each case is the option that must be named. In the last case both options
    // are valid alone, but --metric and --records exclude each other.
    EXPECT_NE(r.err.find(bad[0]), std::string::npos) << r.err;
  }
}

// The fragments are matched literally, so rewording the help or breaking its lines elsewhere
// within them makes this test fail.
TEST(CliOpsSteps, HelpSaysWhatGrayMeans) {
  const clitest::result r = vyrimg({"--help"});
  EXPECT_NE(r.out.find("gray is 1-bit black and"), std::string::npos);
  EXPECT_NE(r.out.find("--grey [601|709]"), std::string::npos);
  EXPECT_NE(r.out.find("--filter-kernel lanczos|mitchell|cubic|linear|box"), std::string::npos);
}
