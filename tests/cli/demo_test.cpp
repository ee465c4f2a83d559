// vyrimg demo: the main job on the bundled samples.
#include <gtest/gtest.h>

#include "run.h"

using clitest::info;
using clitest::vyrimg;

// The demo's stdout is the thing under test: each result has a line with its title, followed by
// the path written or by the word FAILED. The test takes the titles from its own table, finds
// their lines and checks the files they name.
TEST(CliDemo, RunsTheMainJobAndSaysWhereEachResultIs) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // A clipboard of the test's own, so that the demo's copy leaves the user's alone.
  clitest::result r = vyrimg({"demo", "--out", dir.path()}, "", {"VYR_CLIPBOARD=" + (dir / "clip")});
  // A part whose operation or format module is not built yet fails with the module's words;
  // nothing else may fail.
  for (const std::string& line : r.err_lines())
    EXPECT_TRUE(line.find("not available") != std::string::npos ||
                line.find("no writer for the named format") != std::string::npos)
        << line;
  EXPECT_NE(r.out.find("results in " + dir.path()), std::string::npos) << r.out;
  const std::vector<std::pair<const char*, const char*>> results = {
      {"quantize to 16 colours", "colour-16.png"},
      {"dither onto DEFAULT (5x5x5 cube)", "colour-cube.png"},
      {"black and white", "colour-bw.png"},
      {"16 colours as GIF", "colour-16.gif"},
      {"black and white as TIFF G4", "colour-bw.tif"},
      {"print onto a PDF page at 150 dpi", "colour.pdf"},
      {"rotate by 90 and mirror", "colour-turned.png"},
      {"compare two pictures", "colour-diff.png"}};
  // A title is searched for in the whole output, and the line is cut from the title up to the next
  // newline, so text before the title is not looked at.
  for (const auto& [title, file] : results) {
    size_t at = r.out.find(title);
    ASSERT_NE(at, std::string::npos) << title;
    std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    // A part that failed has no file to check. Its reason on stderr has already been judged by the
    // loop above.
    if (line.find("FAILED") != std::string::npos) continue;
    EXPECT_NE(line.find(dir / file), std::string::npos) << line;
    EXPECT_TRUE(clitest::exists(dir / file)) << file;
  }
  // Status 3 is the one failure accepted. The checks below need every part to have worked, so the
  // test ends here.
  if (r.status != 0) {
    EXPECT_EQ(r.status, 3);
    return;
  }
  EXPECT_NE(r.out.find("\"VYRIMGU-42\" from barcode39.png"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("read back unchanged"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("256 pixels differ"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pasted back unchanged"), std::string::npos) << r.out;
  EXPECT_EQ(info(dir / "colour-16.gif")["colormap length"], "16");
  EXPECT_EQ(info(dir / "colour-bw.tif")["depth"], "1");
  auto cube = info(dir / "colour-cube.png");
  // The cube has 5 levels for each of three channels: 5 x 5 x 5 = 125 entries.
  EXPECT_EQ(cube["colormap length"], "125");
  auto turned = info(dir / "colour-turned.png");
  // A quarter turn swaps the sides and mirroring keeps them, so 96 x 128 comes from a picture of
  // 128 x 96.
  EXPECT_EQ(turned["width"], "96");
  EXPECT_EQ(turned["height"], "128");
  EXPECT_EQ(info(dir / "colour-bw.png")["depth"], "1");
  EXPECT_EQ(info(dir / "colour-16.png")["colormap length"], "16");
}

TEST(CliDemo, GivesBackEveryBlockOfTheModulesMemory) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::result r = vyrimg({"demo", "--out", dir.path(), "--quiet", "--verbose"}, "",
                             {"VYR_CLIPBOARD=" + (dir / "clip")});
  EXPECT_EQ(r.err.find("were not freed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("was freed with the size"), std::string::npos) << r.err;
}
