// The host's own formats on the command line: vyrimg formats lists them beside the
// registry's modules and says which need a size; --size gives it to a RAW input and the
// size an SVG input is drawn at.
#include <gtest/gtest.h>

#include "run.h"

using clitest::info;
using clitest::vyrimg;

TEST(CliHostFormats, FormatsListsTheHostsFormatsAndWhichNeedASize) {
  clitest::result r = vyrimg({"formats"});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t host = r.out.find("Host formats");
  ASSERT_NE(host, std::string::npos) << r.out;
  EXPECT_LT(r.out.find("Writers:"), host);
  const std::string listed = r.out.substr(host);
  auto row = [&](const std::string& name) {
    const size_t at = listed.find("\n  " + name + " ");
    return at == std::string::npos ? std::string() : listed.substr(at + 1, listed.find('\n', at + 1) - at - 1);
  };
  EXPECT_NE(row("RAW").find("needs --size"), std::string::npos) << listed;
  EXPECT_NE(row("SVG").find("drawn"), std::string::npos) << listed;
  EXPECT_NE(row("BMP").find("yes"), std::string::npos) << listed;
  EXPECT_EQ(row("BMP").find("--size"), std::string::npos) << listed;
}

TEST(CliHostFormats, SizeReadsRawAndDrawsSvg) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // 3 x 2 RGB pixels: red, green, blue / white, black, grey.
  clitest::write_file(dir / "six.raw", std::string("\xff\0\0\0\xff\0\0\0\xff\xff\xff\xff\0\0\0\x80\x80\x80", 18));
  clitest::result r = vyrimg({dir / "six.raw", dir / "six.ppm"});
  EXPECT_EQ(r.status, 2);
  ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
  EXPECT_NE(r.err.find("--size"), std::string::npos) << r.err;
  EXPECT_FALSE(clitest::exists(dir / "six.ppm"));
  r = vyrimg({dir / "six.raw", "--size", "3x2", dir / "six.ppm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(clitest::read_file(dir / "six.ppm"),
            std::string("P6\n3 2\n255\n\xff\0\0\0\xff\0\0\0\xff\xff\xff\xff\0\0\0\x80\x80\x80", 29));
  // Too few bytes for the size asked: refused, nothing written.
  r = vyrimg({dir / "six.raw", "--size", "4x2", dir / "big.ppm"});
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(clitest::exists(dir / "big.ppm"));
  for (const char* bad : {"3", "0x2", "3x-1", "40000x2"}) {
    SCOPED_TRACE(bad);
    r = vyrimg({dir / "six.raw", "--size", bad, dir / "bad.ppm"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--size"), std::string::npos) << r.err;
  }
  // An SVG is drawn at its own size, or at the size given.
  clitest::write_file(dir / "box.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"16\">"
                                       "<rect width=\"40\" height=\"16\" fill=\"red\"/></svg>");
  ASSERT_EQ(vyrimg({dir / "box.svg", dir / "own.png"}).status, 0);
  EXPECT_EQ(info(dir / "own.png")["width"], "40");
  ASSERT_EQ(vyrimg({dir / "box.svg", "--size", "80x32", dir / "big.png"}).status, 0);
  EXPECT_EQ(info(dir / "big.png")["width"], "80");
  EXPECT_EQ(info(dir / "big.png")["height"], "32");
}
