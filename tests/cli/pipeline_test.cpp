// vyrimg IN [STEP...] OUT end to end: every step on the bundled colour picture, a pipeline
// of all of them with --time, standard input and output.
#include <gtest/gtest.h>

#include <cctype>

#include "run.h"

using clitest::info;
using clitest::sample;
using clitest::vyrimg;

namespace {

// One row of the table: the steps to run and what info must then report. The numbers are kept as
// text because they are compared with info's output as it stands.
struct step_case {
  std::vector<std::string> steps;
  const char* width;
  const char* height;
  const char* type;
  const char* depth;
};

// Builds the label for failure messages and for the list of unavailable steps, with a space after
// each word. The unnamed namespace keeps it apart from the function of the same name in another
// test file.
std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += w + " ";
  return s;
}

}  // namespace

// Some sizes need working out from 128 x 96. In 64x-1 the -1 keeps the proportion, so the height
// is 96 * 64 / 128 = 48. The crop corners 41,25 and 10,10 come in reverse order and both belong to
// the result, giving 41 - 10 + 1 = 32 by 25 - 10 + 1 = 16. Rotating by 270 degrees swaps the
// sides.
TEST(CliPipeline, EachStepMakesTheImageItShould) {
  VYR_NEED_READING();
  // colour.png is a 128 x 96 RGB picture.
  const std::vector<step_case> cases = {
      {{"--quant", "16"}, "128", "96", "CMAP", "8"},
      {{"--dither", "cube:5,5,5"}, "128", "96", "CMAP", "8"},
      {{"--dither", "gray:4", "--lut", "0x100"}, "128", "96", "CMAP", "8"},
      {{"--lut", "0x200", "--keep-cmap", "--dither", "cube:4,4,4"}, "128", "96", "CMAP", "8"},
      {{"--bw"}, "128", "96", "GRAY", "1"},
      {{"--bw", "low"}, "128", "96", "GRAY", "1"},
      {{"--remap", "gray:8"}, "128", "96", "CMAP", "8"},
      {{"--resize", "64x-1"}, "64", "48", "RGBA", "24"},
      {{"--smooth", "--resize", "200x150"}, "200", "150", "RGBA", "24"},
      {{"--rotate", "270"}, "96", "128", "RGBA", "24"},
      {{"--gamma", "2.2"}, "128", "96", "RGBA", "24"},
      {{"--type", "gray"}, "128", "96", "GRAY", "1"},
      {{"--type", "cmap"}, "128", "96", "CMAP", "8"},
      {{"--threshold", "100"}, "128", "96", "GRAY", "1"},
      {{"--crop", "41,25,10,10"}, "32", "16", "RGBA", "24"},
      {{"--filter", "3 1 1 1 1 1 1 1 1 1 9"}, "128", "96", "RGBA", "24"},
      {{"--flip", "v"}, "128", "96", "RGBA", "24"},
      {{"--tile", "300x200"}, "300", "200", "RGBA", "24"},
      {{"--invert"}, "128", "96", "RGBA", "24"},
      {{"--quant", "16", "--shade", "grey"}, "128", "96", "CMAP", "8"},
      {{"--to24"}, "128", "96", "RGBA", "24"},
  };
  clitest::temp_dir dir;
  std::vector<std::string> unavailable;
  for (const step_case& c : cases) {
    SCOPED_TRACE(joined(c.steps));
    std::vector<std::string> args = {sample("colour.png")};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    args.push_back(dir / "out.png");
    clitest::result r = vyrimg(args);
    // Must come before the status check: a step that is not available is noted and passed over,
    // not counted as a failure.
    if (clitest::not_available(r)) {
      unavailable.push_back(joined(c.steps));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    auto f = info(dir / "out.png");
    EXPECT_EQ(f["width"], c.width);
    EXPECT_EQ(f["height"], c.height);
    EXPECT_EQ(f["type"], c.type);
    EXPECT_EQ(f["depth"], c.depth);
  }
  // The test still passes with steps missing, so this list is the only sign of what was not
  // checked.
  for (const std::string& u : unavailable) std::printf("not available yet: %s\n", u.c_str());
}

// Each list amounts to no change at all. A flip reverses the sense of a rotation, so 90, flip, 90,
// flip cancels out. The crop 0,0,127,95 includes both corners and so takes the whole picture, the
// tile has the picture's own size, and the filter has a single weight of 1 in the middle of its 3
// x 3 grid.
TEST(CliPipeline, StepsThatUndoEachOtherGiveTheOriginalBack) {
  VYR_NEED_READING();
  const std::vector<std::vector<std::string>> cases = {
      {"--invert", "--invert"},
      {"--flip", "h", "--flip", "h"},
      {"--flip", "v", "--flip", "v"},
      {"--rotate", "90", "--rotate", "270"},
      {"--rotate", "180", "--rotate", "180"},
      {"--rotate", "90", "--flip", "h", "--rotate", "90", "--flip", "h"},
      {"--crop", "0,0,127,95"},
      {"--tile", "128x96"},
      {"--filter", "3 0 0 0 0 1 0 0 0 0"},
      {"--to24", "--type", "rgba"},
  };
  clitest::temp_dir dir;
  for (const auto& steps : cases) {
    SCOPED_TRACE(joined(steps));
    std::vector<std::string> args = {sample("colour.png")};
    args.insert(args.end(), steps.begin(), steps.end());
    args.push_back(dir / "back.png");
    args.push_back("--quiet");
    clitest::result r = vyrimg(args);
    if (clitest::not_available(r)) continue;
    ASSERT_EQ(r.status, 0) << r.err;
    // With --quiet and a file as output, nothing may appear on standard output.
    EXPECT_EQ(r.out, "");
    r = vyrimg({"compare", sample("colour.png"), dir / "back.png"});
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

TEST(CliPipeline, QuantizedColoursAndShearWidth) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::result r = vyrimg({sample("colour.png"), "--quant", "16", dir / "q.png"});
  if (!clitest::not_available(r)) {
    ASSERT_EQ(r.status, 0) << r.err;
    auto f = info(dir / "q.png");
    EXPECT_EQ(f["colormap length"], "16");
    // Colour counting may not be built yet; then info says why instead of a number.
    if (isdigit(static_cast<unsigned char>(f["colours used"][0]))) {
      // An upper bound and not an equality, since a colormap of 16 entries may hold some that no
      // pixel uses.
      EXPECT_LE(std::stoi(f["colours used"]), 16);
    }
  }
  // A shear widens the picture by the shift of its last row.
  r = vyrimg({sample("colour.png"), "--shear", "h", "0.5", dir / "s.png"});
  if (!clitest::not_available(r)) {
    ASSERT_EQ(r.status, 0) << r.err;
    auto f = info(dir / "s.png");
    // At 0.5 pixel per row the last of the 96 rows moves by about 95 * 0.5 = 47.5, so the width
    // should be near 175. Asking for more than 168 leaves room for rounding and still proves the
    // widening.
    EXPECT_GT(std::stoi(f["width"]), 128 + 40);
    EXPECT_EQ(f["height"], "96");
  }
}

TEST(CliPipeline, AllStepsInOneRunWithTiming) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // The crop leaves 64 x 48, the resize 32 x 24 and the rotation 24 x 32. The tile then sets 48 x
  // 64, and the horizontal shear changes only the width, which is why the height checked below is
  // 64. The closing --bw decides the type GRAY and the depth 1.
  const std::vector<std::string> steps = {
      "--crop", "0,0,63,47", "--resize", "32x-1", "--smooth", "--rotate", "90",
      "--flip", "h", "--tile", "48x64", "--gamma", "1.5", "--invert",
      "--filter", "3 0 0 0 0 1 0 0 0 0", "--shear", "h", "0.25", "--to24", "--type", "rgba",
      "--quant", "16", "--shade", "stipple", "--remap", "cube:3,3,3",
      "--dither", "gray:4", "--lut", "0x80", "--keep-cmap", "--threshold", "100",
      "--type", "cmap", "--bw", "mid"};
  std::vector<std::string> args = {sample("colour.png")};
  args.insert(args.end(), steps.begin(), steps.end());
  args.push_back(dir / "all.png");
  args.push_back("--time");
  args.push_back("--verbose");
  clitest::result r = vyrimg(args);
  // The steps form one chain, so a single unavailable operation leaves no result to check and the
  // whole test is skipped.
  if (clitest::not_available(r)) GTEST_SKIP() << "an operation is not available yet: " << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  auto f = info(dir / "all.png");
  EXPECT_EQ(f["type"], "GRAY");
  EXPECT_EQ(f["depth"], "1");
  EXPECT_EQ(f["height"], "64");
  // Every step was timed through the module's timer, and is named by its option; the
  // timer's own words (its label, the task's address) are not shown.
  for (const char* option : {"--crop", "--resize", "--rotate", "--flip", "--tile", "--gamma",
                             "--invert", "--filter", "--shear", "--to24", "--type", "--quant",
                             "--shade", "--remap", "--dither", "--threshold", "--bw"})
    EXPECT_NE(r.err.find(std::string("vyrimg: ") + option + ": real "), std::string::npos) << option;
  EXPECT_NE(r.err.find(" seconds, CPU "), std::string::npos);
  EXPECT_EQ(r.err.find("VYRZIMG"), std::string::npos) << r.err;
  // No address: "0x" followed by hexadecimal digits, outside the names of the files (the
  // temporary directory's random name may hold "0x" itself).
  std::string said = r.err;
  // Each erase shortens the text, so the loop ends once the path no longer occurs.
  for (size_t at; (at = said.find(dir.path())) != std::string::npos;) said.erase(at, dir.path().size());
  // The search resumes two characters on, behind the "0x" just examined, and the size test guards
  // a "0x" at the very end. The steps above contain 0x80, so output that repeated this value would
  // fail here as well.
  for (size_t at = said.find("0x"); at != std::string::npos; at = said.find("0x", at + 2))
    EXPECT_FALSE(at + 2 < said.size() && std::isxdigit(static_cast<unsigned char>(said[at + 2])))
        << r.err;
  // Checks that a run through this many intermediate images reports no memory left over at its
  // end.
  EXPECT_EQ(r.err.find("were not freed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
}

TEST(CliPipeline, StandardInputAndOutput) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // PPM from standard input, found by its content.
  clitest::result r = vyrimg({"-", dir / "in.png"},
                             clitest::read_file(sample("colour.ppm")));
  if (clitest::not_available(r)) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(info(dir / "in.png")["width"], "128");
  // PNM to standard output.
  r = vyrimg({sample("colour.png"), "--format", "PNM", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("P6", 0), 0u);
  // Both at once: what comes out is what went in.
  const std::string ppm = r.out;
  // The input's format is found from its content, but the output still needs --format. The picture
  // is a copy taken before r is overwritten by this run.
  r = vyrimg({"-", "--format", "PNM", "-"}, ppm);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), ppm.size());
  // Compared inside EXPECT_TRUE so that a failure does not print the binary picture; the size
  // check before it gives a readable hint instead.
  EXPECT_TRUE(r.out == ppm);
  // Standard output needs a format.
  r = vyrimg({sample("colour.png"), "-"});
  // The name "-" has no extension to choose a format from, so the request is refused and the
  // message must name the option that is needed.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--format"), std::string::npos);
}

TEST(CliPipeline, FailedRunLeavesTheOldOutput) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::write_file(dir / "out.png", "old contents");
  // The crop area starts at 200,200, wholly outside the 128 x 96 picture, so the step fails after
  // the output has been named. The old file must survive byte for byte, so the program may not
  // empty or replace it before the steps have succeeded.
  clitest::result r = vyrimg({sample("colour.png"), "--crop", "200,200,500,500", dir / "out.png"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
  EXPECT_EQ(clitest::read_file(dir / "out.png"), "old contents");
}
