// What vyrimg says is for people: dump files through standard input and output untouched by
// status lines, info in words, messages without the module's inner names, the demo judged
// by what each run did.
#include <gtest/gtest.h>

#include <filesystem>

#include "run.h"

using clitest::info;
using clitest::sample;
using clitest::vyrimg;

TEST(CliPlainWords, DumpAndUndumpThroughStandardStreams) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  ASSERT_EQ(vyrimg({"dump", sample("colour.png"), dir / "a.dmp"}).status, 0);
  const std::string dump = clitest::read_file(dir / "a.dmp");
  ASSERT_FALSE(dump.empty());
  // To standard output: exactly the dump, even with --verbose (its line goes to stderr).
  for (const char* extra : {"--quiet", "--verbose"}) {
    SCOPED_TRACE(extra);
    clitest::result r = vyrimg({"dump", sample("colour.png"), "-", extra});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == dump) << r.out.size() << " bytes against " << dump.size();
  }
  clitest::result r = vyrimg({"dump", sample("colour.png"), "-", "--verbose"});
  EXPECT_NE(r.err.find("dump file written"), std::string::npos) << r.err;
  // From standard input, to a file and to standard output.
  r = vyrimg({"undump", "-", dir / "b.png"}, dump);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(vyrimg({"compare", dir / "b.png", sample("colour.png")}).status, 0);
  r = vyrimg({"undump", "-", "-", "--format", "PNM"}, dump);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("P6\n128 96\n", 0), 0u);
  // Nothing or something else on standard input: refused in words, no temporary file named.
  r = vyrimg({"undump", "-", dir / "c.png"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("standard input: nothing was given"), std::string::npos) << r.err;
  r = vyrimg({"undump", "-", dir / "c.png"}, "not a dump at all\n");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(".vyrimg-"), std::string::npos) << r.err;
  EXPECT_FALSE(clitest::exists(dir / "c.png"));
}

TEST(CliPlainWords, InfoSaysWhatTheFileHoldsAndCountsOnlyWhenAsked) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  vyrimg({sample("colour.png"), "--bw", dir / "bw.png"});
  vyrimg({sample("colour.png"), "--quant", "16", dir / "q.png"});
  const std::vector<std::pair<std::string, std::string>> holds = {
      {sample("colour.png"), "true colour: red, green and blue in every pixel, 8 bits each"},
      {sample("grey.pgm"), "grey, 256 levels"},
      {dir / "bw.png", "black and white, one bit per pixel"},
      {dir / "q.png", "colour-mapped: each pixel is an index into a colormap of 16 colours"},
  };
  for (const auto& [file, words] : holds) {
    SCOPED_TRACE(file);
    clitest::result r = vyrimg({"info", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  holds            " + words), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("colours used"), std::string::npos) << r.out;
  }
  clitest::result r = vyrimg({"info", "--colours", sample("blank.png")});
  EXPECT_NE(r.out.find("  colours used     1\n"), std::string::npos) << r.out;
  // --json: one array, one object per file, a failed file as its error.
  r = vyrimg({"info", "--json", "--colours", sample("colour.png"), dir / "missing.png", dir / "bw.png"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.rfind("[\n  {\"file\": ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n]\n");
  for (const char* part : {"\"width\": 128, \"height\": 96, \"type\": \"RGBA\", \"depth\": 24",
                           "\"grey\": false, \"bilevel\": false, \"alpha\": false",
                           "\"transparent_index\": null", "\"format\": \"PNG\"", "\"device\": null",
                           "missing.png\", \"error\": ", "\"bilevel\": true", "\"colours\": 2"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'), 3);
}

TEST(CliPlainWords, MessagesNameWhatThePersonTyped) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // --verbose shows the module's lines, with the option in place of the operation's name.
  clitest::result r = vyrimg({sample("colour.png"), "--quant", "1", dir / "o.png", "--verbose"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("igquant"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--quant: 1 colour asked"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("1 colours"), std::string::npos) << r.err;
  // The barcode decoder's trace is for --debug.
  r = vyrimg({"barcode", sample("barcode39.png"), "--type", "code39", "--verbose"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("string1="), std::string::npos) << r.err;
  r = vyrimg({"barcode", sample("barcode39.png"), "--type", "code39", "--debug"});
  EXPECT_NE(r.err.find("string1="), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "VYRIMGU-42\n");
}

TEST(CliPlainWords, TheDemoJudgesEachStepByThisRun) {
  VYR_NEED_READING();
  clitest::temp_dir out, empty;
  const std::vector<std::string> env = {"VYR_CLIPBOARD=" + (out / "clip")};
  clitest::result good = vyrimg({"demo", "--out", out.path()}, "", env);
  if (good.status != 0) GTEST_SKIP() << "the demo does not run whole here: " << good.err;
  // The same output directory, now with samples that are not there: every step that reads
  // a sample fails, and none is reported done from the files of the first run (the scan
  // needs no sample).
  clitest::result r = vyrimg({"demo", "--out", out.path(), "--samples", empty.path()}, "", env);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out.find("read back unchanged"), std::string::npos) << r.out;
  size_t failed = 0, said_done = 0;
  for (size_t at = 0; at < r.out.size();) {
    const size_t end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.find("FAILED") != std::string::npos) failed++;
    if (line.find(out.path() + "/") != std::string::npos && line.rfind("scan from", 0) != 0) said_done++;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_EQ(failed, 11u) << r.out;
  EXPECT_EQ(said_done, 0u) << r.out;
  EXPECT_NE(r.err.find(empty.path() + "/colour.png"), std::string::npos) << r.err;
}
