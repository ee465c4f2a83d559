// vyrimg colormap and vyrimg print end to end: a standard colormap saved and loaded back
// equal, the CGA swatch of 16 squares, a 600x300 image printed at 300 dpi onto a PDF page
// of 144 x 72 points, and their refusals.
#include <gtest/gtest.h>

#include <cstdlib>

#include "run.h"

using clitest::vyrimg;

// Compares the printed text of the built-in colormap with that of its saved file, then checks the
// file and the swatch at known entries. The name is given in lower case first and in upper case
// for the save, so equal output also shows that case does not matter.
TEST(CliColormap, SavedAndLoadedBackEqualAndDrawnAsASwatch) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::result shown = vyrimg({"colormap", "colormix_cga"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  clitest::result saved =
      vyrimg({"colormap", "COLORMIX_CGA", "--save", dir / "cga.txt", "--swatch", dir / "cga.ppm"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  clitest::result loaded = vyrimg({"colormap", dir / "cga.txt"});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.out, shown.out);
  const std::string text = clitest::read_file(dir / "cga.txt");
  EXPECT_EQ(text.substr(0, 15), "0000 0000 0000\n");
  // Each line is 15 characters: three groups of four digits, two spaces and the newline. Entry 8
  // therefore starts at offset 120.
  EXPECT_EQ(text.substr(8 * 15, 15), "C000 C000 C000\n");
  // 16 squares of 16 pixels in one row: square i at x = 16 i + 8 has entry i's colour.
  const std::string ppm = clitest::read_file(dir / "cga.ppm");
  const std::string head = "P6\n256 16\n255\n";
  // The pixel offsets below count from the end of this exact header, so a different one ends the
  // test here.
  ASSERT_EQ(ppm.substr(0, head.size()), head);
  const std::string px = ppm.substr(head.size());
  ASSERT_EQ(px.size(), 256u * 16 * 3);
  // The cast matters where char is signed: 0xC0 would otherwise compare as -64.
  auto at = [&](int x, int y, int c) { return static_cast<uint8_t>(px[(y * 256 + x) * 3 + c]); };
  EXPECT_EQ(at(8, 8, 0), 0);
  // x = 136 is the middle of square 8, whose red C000 becomes the 8-bit value C0.
  EXPECT_EQ(at(8 * 16 + 8, 8, 0), 0xC0);
  EXPECT_EQ(at(15 * 16 + 8, 8, 2), 0xFF);
  clitest::result list = vyrimg({"colormap", "--list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("COLORMIX_CGA     16"), std::string::npos) << list.out;
}

// At 300 dpi, 600 x 300 pixels are 2 x 1 inches, which at 72 points an inch is the 144 x 72 page
// expected.
TEST(CliPrint, APageOfTheImageAtTheAskedResolution) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  if (std::system(("convert -size 600x300 xc:red " + (dir / "wide.png") + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "ImageMagick is not installed";
  clitest::result r = vyrimg({"print", dir / "wide.png", dir / "wide.pdf", "--dpi", "300"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  const std::string info = dir / "info.txt";
  if (std::system(("pdfinfo " + (dir / "wide.pdf") + " > " + info + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "poppler-utils is not installed";
  EXPECT_NE(clitest::read_file(info).find("Page size:       144 x 72 pts"), std::string::npos)
      << clitest::read_file(info);
  // A PCL 5 colour page begins with a printer reset and the resolution.
  ASSERT_EQ(vyrimg({"print", dir / "wide.png", dir / "wide.pcl", "--dpi=150"}).status, 0);
  // The literal is split because E is a hex digit and would be read as part of the \x1b escape.
  // The nine bytes are ESC E and ESC *t150R.
  EXPECT_EQ(clitest::read_file(dir / "wide.pcl").substr(0, 9), "\x1b" "E\x1b*t150R");
}

TEST(CliColormapPrint, RefusalsNameWhatWasWrong) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  struct bad_case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const bad_case cases[] = {
      {{"colormap", "NOSUCH"}, 2, "neither a standard colormap"},
      {{"colormap"}, 2, "needs one NAME or FILE"},
      {{"print", clitest::sample("colour.png"), dir / "out.jpg"}, 2, "named by its extension"},
      {{"print", clitest::sample("colour.png"), dir / "out.pdf", "--dpi", "many"}, 2, "--dpi"},
      {{"print", clitest::sample("colour.png"), dir / "out.pdf", "--dpi", "300", "--xdpi", "200"},
       2, "not both"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    clitest::result r = vyrimg(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Two of the cases name out.pdf, and neither may leave it behind.
  EXPECT_FALSE(clitest::exists(dir / "out.pdf"));
}
