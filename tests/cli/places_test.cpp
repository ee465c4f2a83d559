// The names that are not files, end to end: the clipboard (copied by one run, pasted by the
// next), a scanner (SANE's test backend) and a camera (GStreamer's test source) as inputs,
// and the host's own formats chosen by extension.
#include <gtest/gtest.h>

#include "run.h"

using clitest::sample;
using clitest::vyrimg;

namespace {

// The pixels of an image as ImageMagick reads them, or "" when it cannot.
std::string pixels(const clitest::temp_dir& dir, const std::string& path) {
  clitest::result r = vyrimg({path, dir / "pixels.ppm"});
  return r.status == 0 ? clitest::read_file(dir / "pixels.ppm") : "";
}

}  // namespace

TEST(CliPlaces, ClipboardCopiedByOneRunIsPastedByTheNext) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // A private clipboard, so that the test neither reads nor changes the user's.
  const std::vector<std::string> env = {"VYR_CLIPBOARD=" + (dir / "clip")};
  clitest::result copy = vyrimg({sample("colour.png"), "--quant", "16", "clipboard"}, "", env);
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_TRUE(copy.out.empty());
  clitest::result paste = vyrimg({"clipboard", dir / "pasted.png"}, "", env);
  ASSERT_EQ(paste.status, 0) << paste.err;
  clitest::result direct = vyrimg({sample("colour.png"), "--quant", "16", dir / "direct.png"});
  ASSERT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(pixels(dir, dir / "pasted.png"), pixels(dir, dir / "direct.png"));
}

TEST(CliPlaces, HostFormatsByExtension) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  for (const char* ext : {"bmp", "tga"}) {
    SCOPED_TRACE(ext);
    const std::string file = dir / (std::string("out.") + ext);
    clitest::result w = vyrimg({sample("colour.png"), file});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(pixels(dir, file), pixels(dir, sample("colour.png")));
  }
}

TEST(CliPlaces, ScannerAndCameraAreInputs) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::write_file(dir / "dll.conf", "test\n");
  clitest::result scan = vyrimg({"scanner", dir / "scan.png", "--read-opts", "MODE=GRAY RESOLUTION=50"},
                                "", {"SANE_CONFIG_DIR=" + dir.path()});
  ASSERT_EQ(scan.status, 0) << scan.err;
  auto s = clitest::info(dir / "scan.png");
  EXPECT_EQ(s["width"], "157");  // the test backend's 80 mm at 50 dpi
  EXPECT_EQ(s["type"], "CMAP");
  clitest::result cam = vyrimg({"camera", dir / "cam.png", "--read-opts",
                                "PIPELINE='videotestsrc' SIZE=64x48"});
  ASSERT_EQ(cam.status, 0) << cam.err;
  auto c = clitest::info(dir / "cam.png");
  EXPECT_EQ(c["width"], "64");
  EXPECT_EQ(c["height"], "48");
  // Neither takes an image.
  clitest::result out = vyrimg({sample("colour.png"), "scanner"});
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.err.find("input only"), std::string::npos) << out.err;
}
