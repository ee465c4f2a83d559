// vyrimg barcode on whole pages: every symbol with its type, the text alone for one --type,
// JSON with the box, several files, and pages that hold nothing or cannot be records.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "run.h"

namespace {

bool sh(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A page of a Code 39 symbol upright and a Code 128 symbol upside down below it.
std::string two_symbol_page(const clitest::temp_dir& dir) {
  const std::string a = dir / "a.png", b = dir / "b.png", page = dir / "page.png";
  if (!sh("zint -b 8 --data=TOP-39 --scale=1 --notext --whitesp=10 -o " + a) ||
      !sh("zint -b 20 --data=Low-128 --scale=1 --notext --whitesp=10 -o " + b) ||
      !sh("convert -size 500x400 xc:white " + a + " -geometry +40+20 -composite \\( " + b +
          " -rotate 180 \\) -geometry +120+220 -composite -type TrueColor " + page))
    return "";
  return page;
}

TEST(CliBarcodePage, EverySymbolWithItsType) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string page = two_symbol_page(dir);
  ASSERT_NE(page, "") << "zint or ImageMagick failed";
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, "code39\tTOP-39\ncode128\tLow-128\n"},
      {{"--type", "code128"}, "Low-128\n"},
      {{"--type", "code39"}, "TOP-39\n"},
      {{"--type", "code39", "--type", "code128"}, "code39\tTOP-39\ncode128\tLow-128\n"},
      {{"--type", "code128", "--all"}, "code128\tLow-128\n"},
      {{"--type", "code39x", "--all"}, "code39x\tTOP-39\n"},
      // A region with background past the quiet zone, and one of the other symbol alone.
      {{"--type", "code39", "--region", "25,5,310,140"}, "TOP-39\n"},
      {{"--region", "100,200,480,399"}, "code128\tLow-128\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"barcode", page};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const clitest::result r = clitest::vyrimg(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << (c.args.empty() ? "" : c.args[0]);
  }
  // One --type that the region does not hold: the module's reader has its say, and no.
  clitest::result none = clitest::vyrimg({"barcode", page, "--type", "code39", "--region",
                                          "100,200,480,399"});
  EXPECT_EQ(none.status, 1) << none.err;
  EXPECT_EQ(none.out, "");
  // JSON: a line per symbol with the box of its bars.
  clitest::result r = clitest::vyrimg({"barcode", page, "--json", "--type", "code128"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"type\":\"code128\",\"text\":\"Low-128\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"angle\":180.0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  // Several files: each one's symbols; one without any makes the status 1.
  r = clitest::vyrimg({"barcode", page, clitest::sample("barcode39.png"), "--type", "code39"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "TOP-39\nVYRIMGU-42\n");
  r = clitest::vyrimg({"barcode", clitest::sample("blank.png"), page});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "code39\tTOP-39\ncode128\tLow-128\n");
  EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
}

TEST(CliBarcodePage, PagesWithNothingOrTooLarge) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  ASSERT_TRUE(sh("convert -size 1x1 xc:white " + dir / "dot.png") &&
              sh("convert -size 2000x1000 xc:white " + dir / "empty.png") &&
              sh("convert -size 600x400 xc: +noise Random " + dir / "noise.png") &&
              // ImageMagick's policy refuses such a width; Pillow writes it.
              sh("/usr/bin/python3 -c \"from PIL import Image; Image.new('L', (40000, 100), "
                 "255).save('" + dir / "huge.png" + "')\""));
  for (const char* name : {"dot.png", "empty.png", "noise.png"}) {
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{}, std::vector<std::string>{"--type", "code39"}}) {
      std::vector<std::string> args = {"barcode", dir / name};
      args.insert(args.end(), more.begin(), more.end());
      const clitest::result r = clitest::vyrimg(args);
      EXPECT_EQ(r.status, 1) << name << " " << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
    }
  }
  // Wider than an image record holds: refused as it is read, on one line.
  const clitest::result r = clitest::vyrimg({"barcode", dir / "huge.png"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
}

}  // namespace
