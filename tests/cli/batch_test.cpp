// vyrimg batch: many files, parallel workers, a corrupt file among them.
#include <gtest/gtest.h>

#include "run.h"

using clitest::info;
using clitest::sample;
using clitest::vyrimg;

// Runs ten inputs on four workers with one bad file among them. Nine good outputs and exit status
// 2 together show that a failure is reported without costing the other files their results.
TEST(CliBatch, FourWorkersDoEveryGoodFileAndListTheBadOne) {
  VYR_NEED_READING();
  clitest::temp_dir in, out;
  std::vector<std::string> args = {"batch", "--resize", "64x-1", "--quant", "8",
                                   "--out", out.path(), "--jobs", "4"};
  for (int k = 0; k < 9; k++) {
    const std::string name = in / ("pic" + std::to_string(k) + ".png");
    clitest::write_file(name, clitest::read_file(sample("colour.png")));
    args.push_back(name);
  }
  // The explicit length 12 keeps the embedded NULs: 8 signature bytes and a 4-byte chunk length of
  // 13, then a chunk name with no data behind it.
  clitest::write_file(in / "corrupt.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12) + "IHDR");
  // Nine option arguments come first, so 9 + 5 puts the bad file between pic4 and pic5.
  args.insert(args.begin() + 9 + 5, in / "corrupt.png");  // in the middle of the list
  clitest::result r = vyrimg(args);
  if (clitest::not_available(r)) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  // The summary: a header and the one failure, naming its file.
  auto lines = r.err_lines();
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_NE(lines[0].find("1 of 10 files failed"), std::string::npos);
  EXPECT_NE(lines[1].find("corrupt.png"), std::string::npos);
  EXPECT_FALSE(clitest::exists(out / "corrupt.png"));
  for (int k = 0; k < 9; k++) {
    auto f = info(out / ("pic" + std::to_string(k) + ".png"));
    // 128 x 96 scaled to width 64 gives 96 * 64 / 128 = 48 lines.
    EXPECT_EQ(f["width"], "64") << k;
    EXPECT_EQ(f["height"], "48") << k;
    EXPECT_EQ(f["type"], "CMAP") << k;
  }
}

TEST(CliBatch, FormatRenamesOutputsAndQuietSaysNothing) {
  VYR_NEED_READING();
  clitest::temp_dir out;
  // Crop corners are inclusive: 0 to 31 is 32 columns, 0 to 15 is 16 lines.
  clitest::result r = vyrimg({"batch", "--crop", "0,0,31,15", "--format", "PNM", "--quiet", "--out",
                              out.path(), sample("colour.png"), sample("grey.pgm")});
  if (clitest::not_available(r)) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(clitest::read_file(out / "colour.pnm").substr(0, 2), "P6");
  EXPECT_EQ(info(out / "grey.pnm")["width"], "32");
  EXPECT_EQ(info(out / "colour.pnm")["height"], "16");
  // The count of files written is a status line: on stderr, and only with --verbose.
  clitest::result plain = vyrimg({"batch", "--invert", "--out", out.path(), sample("colour.png")});
  // Without --quiet a successful batch is silent too.
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out + plain.err, "");
  clitest::result told =
      vyrimg({"batch", "--invert", "--verbose", "--out", out.path(), sample("colour.png")});
  EXPECT_EQ(told.out, "");
  EXPECT_NE(told.err.find("vyrimg: batch: 1 of 1 files written to"), std::string::npos) << told.err;
}
