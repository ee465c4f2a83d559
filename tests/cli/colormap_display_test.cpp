// vyrimg merge-colormap, display-prepare and the standard colormaps and colormap files of
// --dither and --remap, end to end through the built binary.
#include <gtest/gtest.h>

#include <cstdlib>

#include "run.h"

using clitest::info;
using clitest::sample;
using clitest::vyrimg;

namespace {

// Two colour-mapped images of exactly known colours: the sample mapped onto a colormap file.
struct two_images {
  clitest::temp_dir dir;
  std::string a = dir / "a.png", b = dir / "b.png";
  two_images() {
    clitest::write_file(dir / "a.txt", "FFFF 0000 0000\n0000 FFFF 0000\n0000 0000 FFFF\nFFFF FFFF FFFF\n");
    clitest::write_file(dir / "b.txt", "0000 0000 0000\nFFFF FFFF 0000\nFFFF 0000 0000\n");
    EXPECT_EQ(vyrimg({sample("colour.png"), "--remap", dir / "a.txt", a}).status, 0);
    EXPECT_EQ(vyrimg({sample("colour.png"), "--remap", dir / "b.txt", b}).status, 0);
  }
};

// The colours of a printed colormap, one "RRRR GGGG BBBB" a line.
std::vector<std::string> colours(const std::string& printed) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = printed.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(printed.substr(at + 4, nl - at - 4));
  return out;
}

}  // namespace

TEST(CliMergeColormap, TheImagesColoursWhenTheyFitElseTheBuiltInPalette) {
  VYR_NEED_READING();
  two_images im;
  clitest::result r = vyrimg({"merge-colormap", im.a, im.b});
  ASSERT_EQ(r.status, 0) << r.err;
  // Every colour of both, in slot and entry order, once; nothing from the filler.
  const std::vector<std::string> both = {"FFFF 0000 0000", "0000 FFFF 0000", "0000 0000 FFFF",
                                         "FFFF FFFF FFFF", "0000 0000 0000", "FFFF FFFF 0000"};
  EXPECT_EQ(colours(r.out), both);
  // Six colours reach a capacity of 6: they are dropped for the built-in palette, which
  // begins with the corners of the colour cube.
  r = vyrimg({"merge-colormap", im.a, im.b, "--capacity", "6"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> corners = {"0000 0000 0000", "FFFF FFFF FFFF", "0000 FFFF 0000",
                                            "0000 0000 FFFF", "FFFF 0000 0000", "0000 FFFF FFFF"};
  EXPECT_EQ(colours(r.out), corners);
  // A true-colour image counts as more colours than fit: the filler fills the capacity.
  r = vyrimg({"merge-colormap", im.a, sample("colour.png"), "--capacity", "40"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(colours(r.out).size(), 40u);
  // igmrgcmap fills from the palette given (here a colormap file) instead.
  r = vyrimg({"merge-colormap", im.a, "--palette", im.dir / "b.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(colours(r.out),
            (std::vector<std::string>{"0000 0000 0000", "FFFF FFFF 0000", "FFFF 0000 0000"}));
  // Saved as colormap does: loaded back equal.
  r = vyrimg({"merge-colormap", im.a, im.b, "--save", im.dir / "merged.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(colours(vyrimg({"colormap", im.dir / "merged.txt"}).out), both);
}

TEST(CliMergeColormap, RefusalsNameWhatWasWrong) {
  VYR_NEED_READING();
  two_images im;
  struct bad_case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const bad_case cases[] = {
      {{"merge-colormap"}, 2, "needs the images"},
      {{"merge-colormap", im.a, "--capacity", "257"}, 2, "--capacity"},
      {{"merge-colormap", im.a, "--capacity", "0"}, 2, "--capacity"},
      {{"merge-colormap", im.a, "--display", "none"}, 2, "--display none"},
      {{"merge-colormap", im.a, "--display", "virtual:nosuch"}, 2, "--display virtual:nosuch"},
      {{"merge-colormap", im.a, "--palette", im.dir / "missing.txt"}, 2, "missing.txt"},
      {{"merge-colormap", im.dir / "missing.png"}, 2, "missing.png"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.args.back());
    clitest::result r = vyrimg(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliDisplayPrepare, EachDisplayClassGetsTheTypeAndDepthItAsksFor) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  struct display_case {
    const char* display;
    const char* type;
    const char* depth;
    int max_colours;  // colormap entries at most; 0: no colormap
  };
  const display_case cases[] = {
      {"virtual:mono", "GRAY", "1", 0},
      {"virtual:bilevel", "GRAY", "1", 0},
      {"virtual:grey", "GRAY", "1", 0},  // a colour image is not shown as grey levels
      {"virtual:static", "CMAP", "8", 256},
      {"virtual:truecolor", "RGBA", "24", 0},
      {"virtual:palette", "CMAP", "8", 256},
      {"virtual:palette,colors=16", "CMAP", "8", 16},
      {"virtual:directcolor", "RGBA", "24", 0},
  };
  for (const display_case& c : cases) {
    SCOPED_TRACE(c.display);
    const std::string out = dir / "shown.png";
    clitest::result r = vyrimg({"display-prepare", sample("colour.png"), out, "--display", c.display});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    auto f = info(out);
    EXPECT_EQ(f["type"], c.type);
    EXPECT_EQ(f["depth"], c.depth);
    EXPECT_EQ(f["width"], "128");
    if (c.max_colours) {
      EXPECT_GE(std::atoi(f["colormap length"].c_str()), 2);
      EXPECT_LE(std::atoi(f["colormap length"].c_str()), c.max_colours);
    }
  }
  // A grey display shows a grey colour-mapped image as it is.
  ASSERT_EQ(vyrimg({sample("colour.png"), "--remap", "gray:16", dir / "grey.png"}).status, 0);
  ASSERT_EQ(vyrimg({"display-prepare", dir / "grey.png", dir / "g.png", "--display", "virtual:grey"}).status, 0);
  EXPECT_EQ(info(dir / "g.png")["type"], "CMAP");
  EXPECT_EQ(info(dir / "g.png")["colormap length"], "16");
  // Alpha: dropped for a display without it, kept for one with it.
  if (std::system(("convert -size 20x10 xc:'rgba(255,0,0,0.5)' " + (dir / "a32.png") + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "ImageMagick is not installed";
  for (const auto& [display, depth] : {std::pair<const char*, const char*>{"virtual:truecolor", "24"},
                                       {"virtual:truecolor,alpha", "32"},
                                       {"virtual:directcolor,alpha", "32"}}) {
    SCOPED_TRACE(display);
    ASSERT_EQ(vyrimg({"display-prepare", dir / "a32.png", dir / "a.png", "--display", display}).status, 0);
    EXPECT_EQ(info(dir / "a.png")["depth"], depth);
  }
}

TEST(CliDisplayPrepare, RefusalsNameWhatWasWrong) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::vector<std::vector<std::string>> cases = {
      {"display-prepare", sample("colour.png")},
      {"display-prepare", sample("colour.png"), dir / "o.png", "--display", "virtual:palette,colors=999"},
      {"display-prepare", sample("colour.png"), dir / "o.png", "--display", "none"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    clitest::result r = vyrimg(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_FALSE(clitest::exists(dir / "o.png"));
  }
}

TEST(CliColormapSteps, DitherAndRemapTakeStandardNamesAndColormapFiles) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  struct step_case {
    std::vector<std::string> step;
    const char* colormap_length;
  };
  ASSERT_EQ(vyrimg({"colormap", "COLORMIX_CGA", "--save", dir / "cga.txt"}).status, 0);
  // A file spelled as a standard name is named with its directory.
  clitest::write_file(dir / "DEFAULT", "0000 0000 0000\nFFFF FFFF FFFF\nFFFF 0000 0000\n");
  const step_case cases[] = {
      {{"--dither", "default"}, "125"},
      {{"--dither", "Colormix_CGA"}, "16"},
      {{"--dither", "$varizaz"}, "129"},
      {{"--dither", dir / "cga.txt"}, "16"},
      {{"--dither", dir / "DEFAULT"}, "3"},
      {{"--remap", "COLORMIX_192"}, "192"},
      {{"--remap", "default"}, "125"},
      {{"--remap", dir / "cga.txt"}, "16"},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.step[0] + " " + c.step[1]);
    std::vector<std::string> args = {sample("colour.png")};
    args.insert(args.end(), c.step.begin(), c.step.end());
    args.push_back(dir / "out.png");
    clitest::result r = vyrimg(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(info(dir / "out.png")["colormap length"], c.colormap_length);
  }
  // Dithered onto CGA: every colour of the result is one of CGA's.
  ASSERT_EQ(vyrimg({sample("colour.png"), "--dither", "COLORMIX_CGA", dir / "cga.png"}).status, 0);
  ASSERT_EQ(vyrimg({dir / "cga.png", "--remap", dir / "cga.txt", dir / "again.png"}).status, 0);
  EXPECT_EQ(vyrimg({"compare", dir / "cga.png", dir / "again.png", "--metric", "ae"}).status, 0);
  for (const char* bad : {"NONE", "nosuch.txt"}) {
    SCOPED_TRACE(bad);
    clitest::result r = vyrimg({sample("colour.png"), "--dither", bad, dir / "bad.png"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
  }
}

TEST(CliColormap, TheMergedStandardColormapsAreThoseOfTheDisplayGiven) {
  // $VARIZAZ_TEST: the built-in palette as the display allocates it.
  struct display_case {
    const char* display;
    size_t entries;
  };
  for (const display_case& c : {display_case{"virtual:truecolor", 129}, {"virtual:palette,colors=16", 16},
                                {"virtual:mono", 2}}) {
    SCOPED_TRACE(c.display);
    clitest::result r = vyrimg({"colormap", "$VARIZAZ_TEST", "--display", c.display, "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(colours(r.out).size(), c.entries);
    // The colours held on the display are given back before the host closes.
    EXPECT_EQ(r.err.find("were not freed"), std::string::npos) << r.err;
  }
  // Nothing to merge and no task palette: $VARIZAZ_TEST2 is empty, which a step refuses.
  clitest::temp_dir dir;
  clitest::result r = vyrimg({sample("colour.png"), "--remap", "$VARIZAZ_TEST2", dir / "out.png"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(clitest::exists(dir / "out.png"));
  EXPECT_NE(r.err.find("has no colours"), std::string::npos) << r.err;
  r = vyrimg({"colormap", "--list", "--display", "virtual:nosuch"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
}
