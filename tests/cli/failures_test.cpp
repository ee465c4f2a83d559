// What a person is told when something goes wrong: one line in plain words, the right exit
// status, and nothing left behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "run.h"

using clitest::sample;
using clitest::vyrimg;

namespace {

// Makes the label for SCOPED_TRACE, nothing more. Every word is followed by a space, the last one
// too: {"--quant", "0"} gives "--quant 0 ".
std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += w + " ";
  return s;
}

// Throws a filesystem_error when the directory does not exist, so a test that calls this also
// fails if the directory itself has gone.
bool empty_dir(const std::string& dir) {
  return std::filesystem::is_empty(dir);
}

// Holds for a stderr of exactly one line. The ASSERT leaves only this helper, not the test that
// called it, so a caller goes on with its own checks after a failure here.
void expect_one_plain_line(const clitest::result& r, const std::string& text) {
  ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(r.err.rfind("vyrimg: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
  // The module's tag and operation name are not shown: the line names the option instead.
  EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(": ig"), std::string::npos) << r.err;
  // Two spaces in a row would show padding, or a gap where a piece of the message came out empty.
  EXPECT_EQ(r.err.find("  "), std::string::npos) << r.err;
}

}  // namespace

// Each case runs one or two steps on the sample and expects status 2, all the listed texts in the
// last line of stderr, and no output. The limits can be worked out: an RGB row takes 3 bytes a
// pixel and holds at most 32767 bytes, so 10922 pixels (32766 bytes) fit and 10923 (32769) do not.
// The crop 10x10+128+0 starts at column 128, one past the last column of a picture 128 across.
TEST(CliFailures, AStepThatFailsSaysWhyUnderItsOwnOption) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // colour.png is a 128 x 96 RGB picture.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"--quant", "0"}, {"--quant on ", "2..256"}},
      {{"--quant", "300"}, {"--quant on ", "300"}},
      {{"--rotate", "45"}, {"--rotate: 45 is not a right angle", "90, 180 or 270"}},
      {{"--crop", "200,200,300,300"}, {"--crop on ", "lies outside the 128x96 image"}},
      {{"--crop", "10x10+128+0"}, {"--crop on ", "10x10+128+0 lies outside"}},
      {{"--tile", "0x3"}, {"--tile on ", "0x3"}},
      {{"--resize", "0x0"}, {"--resize: ", "sizes are 1 to 32767"}},
      // A size past the record's limits says which limit.
      {{"--resize", "20000x"},
       {"--resize on ", "RGB images are limited to 10922 pixels across: rows hold at most 32767 bytes"}},
      {{"--type", "cmap", "--tile", "40000x2"},
       {"--tile on ", "colour-mapped images are limited to 32767 pixels across"}},
      {{"--tile", "12000x3"}, {"--tile on ", "12000x3 is too wide: RGB images are limited to 10922"}},
      {{"--threshold", "300"}, {"--threshold on ", "300"}},
      {{"--gamma", "0"}, {"--gamma on ", "greater than zero"}},
      {{"--filter", "3 0 0 0 0 1 0 0 0"}, {"--filter on ", "9 coefficients"}},
      {{"--quant", "1"}, {"--quant on ", "1 colour asked"}},
  };
  // One path serves all the cases. That works because none of them may write it, which is checked
  // after each run.
  const std::string out = dir / "out.png";
  for (const auto& [steps, texts] : cases) {
    SCOPED_TRACE(joined(steps));
    // The order is input, steps, output. --time comes after the output, so an option in that place
    // has to be accepted too.
    std::vector<std::string> args = {sample("colour.png")};
    args.insert(args.end(), steps.begin(), steps.end());
    args.push_back(out);
    args.push_back("--time");  // the timer's lines must not take the reason's place
    clitest::result r = vyrimg(args);
    EXPECT_EQ(r.status, 2);
    // --time reports each step on stderr; the failure is the last line.
    std::vector<std::string> lines = r.err_lines();
    // back() on an empty vector is undefined, so a run that printed nothing must stop the test
    // here.
    ASSERT_FALSE(lines.empty());
    // The helper insists on a single line, but --time has put others before the reason. A copy
    // that keeps only the last line, with its newline put back, can be given to it.
    clitest::result last = r;
    last.err = lines.back() + "\n";
    // The helper looks for one text at a time, so it runs once for each. All the texts must be in
    // the same line.
    for (const std::string& t : texts) expect_one_plain_line(last, t);
    // The sample is read from elsewhere, so whatever is found here, a partial output or a
    // temporary file, was left by the run.
    EXPECT_TRUE(empty_dir(dir.path()));
  }
}

TEST(CliFailures, NamesThatCannotServeAreSaidInPlainWords) {
  VYR_NEED_READING();
  // The bad inputs live in one directory and the outputs go to another, so that the second can be
  // required to stay empty.
  clitest::temp_dir dir, outdir;
  clitest::write_file(dir / "empty.png", "");
  // The name says PNG but the content is plain text. The message expected for it speaks of the
  // content, so the extension alone must not decide what the file is.
  clitest::write_file(dir / "notes.png", "these are not the pixels you are looking for\n");
  const std::string colour = sample("colour.png");
  // input is what the program gets on standard input. It matters for the cases that read "-",
  // where an empty string stands for nothing given. text may be found anywhere in the line.
  struct failure_case {
    std::vector<std::string> args;
    std::string input;
    std::string text;
  };
  const std::vector<failure_case> cases = {
      {{colour, outdir.path()}, "", "\"" + outdir.path() + "\" is a directory, not a file"},
      {{colour, outdir.path(), "--format", "PNG"}, "", "is a directory, not a file"},
      {{dir / "empty.png", outdir / "o.png"}, "", "empty.png: the file is empty"},
      {{"-", outdir / "o.png"}, "", "standard input: nothing was given"},
      {{dir / "notes.png", outdir / "o.png"}, "", "not an image in any format the registry knows"},
      {{"-", outdir / "o.png"}, "plain text\n", "standard input: not an image in any format"},
      {{colour, "catalog:PICS"}, "", "catalog:PICS: a catalog entry is named catalog:LIB.CAT.ENTRY"},
      {{colour, "catalog:A..B"}, "", "a catalog entry is named catalog:LIB.CAT.ENTRY"},
      {{colour, "catalog:A.B.C.D"}, "", "a catalog entry is named catalog:LIB.CAT.ENTRY"},
      {{"info", dir / "empty.png"}, "", "the file is empty"},
      {{colour, "--format", "XYZ", outdir / "o.png"}, "", "no registered writer for format XYZ"},
      {{"dump", colour, outdir.path()}, "", "is a directory, not a file"},
      {{"undump", dir / "nodump", outdir / "o.png"}, "", "Cannot open dump file"},
      {{"undump", dir / "notes.png", outdir / "o.png"}, "", "notes.png: File is not a VYR Dump file"},
      {{"demo", "--out", dir / "notes.png"}, "", "--out " + (dir / "notes.png") + " is not a directory"},
      {{"nosuch"}, "", "no command or file named \"nosuch\""},
      {{"help", "nosuch"}, "", "no command named \"nosuch\""},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    clitest::result r = vyrimg(c.args, c.input);
    EXPECT_EQ(r.status, 2);
    expect_one_plain_line(r, c.text);
    // Two colons with only a space between them would mean that a name or a reason was left empty.
    EXPECT_EQ(r.err.find(": :"), std::string::npos) << r.err;
    // Nothing may go to stdout on a failure, so a script that reads it does not take an error for
    // a result.
    EXPECT_EQ(r.out, "");
    // Checked after every case, since the directory is shared and never cleared: the first trace
    // to fail names the case that left something behind.
    EXPECT_TRUE(empty_dir(outdir.path()));
  }
}

// Two ways for batch to fail over its output directory: the name is taken by a file, which must
// survive, or no input gives a result, and then the new directory must not stay.
TEST(CliFailures, BatchRefusesAnOutputThatIsAFileAndKeepsNoEmptyDirectory) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string colour = sample("colour.png");
  clitest::write_file(dir / "taken", "mine");
  clitest::result r = vyrimg({"batch", "--quant", "8", "--out", dir / "taken", colour});
  EXPECT_EQ(r.status, 2);
  expect_one_plain_line(r, "--out " + (dir / "taken") + " is not a directory");
  // The old content shows that the file was neither replaced nor cut short before the refusal.
  EXPECT_EQ(clitest::read_file(dir / "taken"), "mine");

  // Every file fails: the directory made for the run goes again; each failure names the
  // option the person typed.
  r = vyrimg({"batch", "--threshold", "300", "--out", dir / "made", colour});
  EXPECT_EQ(r.status, 2);
  // dir / "made" did not exist before this run, so batch has only its own directory to take away.
  EXPECT_FALSE(clitest::exists(dir / "made"));
  EXPECT_NE(r.err.find("colour.png: --threshold: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
}

// Follows the exit statuses of compare: 0 for equal pictures, 1 for different ones. Asking for a
// difference image that cannot be made changes neither; it only adds a reason on stderr.
TEST(CliFailures, CompareSaysWhenItHasNoDifferenceImageToWrite) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string diff = dir / "diff.png";
  clitest::result same = vyrimg({"compare", sample("colour.png"), sample("colour.png"), "--diff", diff});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.err.find("diff.png was not written: the images do not differ"), std::string::npos)
      << same.err;
  clitest::result other =
      vyrimg({"compare", sample("colour.png"), sample("barcode39.png"), "--diff", diff});
  EXPECT_EQ(other.status, 1) << other.err;
  EXPECT_NE(other.err.find("the images differ in size, type or depth"), std::string::npos)
      << other.err;
  // Both runs were given the same path, so this one check covers the two of them.
  EXPECT_FALSE(clitest::exists(diff));
}

// Options are looked for as plain substrings of the help text. An option in the absent list
// therefore must not turn up anywhere, not even in a sentence about another command or as the
// start of a longer option.
TEST(CliFailures, HelpListsOnlyTheOptionsACommandActsOn) {
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>>
      cases = {
          {"info", {"--read-opts", "--library", "--quiet"}, {"--time", "--write-opts", "--format"}},
          {"barcode", {"--region", "--read-opts"}, {"--time", "--write-opts"}},
          {"formats", {"--verbose"}, {"--time", "--format", "--read-opts", "--library"}},
          {"undump", {"--format", "--write-opts"}, {"--time", "--read-opts"}},
          {"demo", {"--time", "--samples"}, {"--write-opts", "--read-opts"}},
          {"convert", {"--time", "--format", "--read-opts", "--write-opts", "--library"}, {}},
      };
  for (const auto& [command, listed, absent] : cases) {
    SCOPED_TRACE(command);
    clitest::result r = vyrimg({"help", command});
    EXPECT_EQ(r.status, 0);
    for (const std::string& o : listed) EXPECT_NE(r.out.find(o), std::string::npos) << o;
    for (const std::string& o : absent) EXPECT_EQ(r.out.find(o), std::string::npos) << o;
  }
}

// Takes the filter from the help text instead of repeating it here, so the example cannot be
// changed into one that does not run. It is called an identity, so the result must compare equal
// to the input.
TEST(CliFailures, TheFilterExampleInTheHelpRuns) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::result help = vyrimg({"--help"});
  const std::string head = "identity: --filter \"";
  size_t at = help.out.find(head);
  // Without this stop, adding to npos would wrap round to a small offset and the text would be cut
  // from the wrong place.
  ASSERT_NE(at, std::string::npos) << help.out;
  at += head.size();
  // Everything up to the closing quote is passed as one argument, as a shell would pass it.
  const std::string text = help.out.substr(at, help.out.find('"', at) - at);
  clitest::result r = vyrimg({sample("colour.png"), "--filter", text, dir / "same.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  clitest::result cmp = vyrimg({"compare", sample("colour.png"), dir / "same.png", "--quiet"});
  EXPECT_EQ(cmp.status, 0) << cmp.out << cmp.err;
}

// A step without effect is a remark, not a failure: the status stays 0 and one line explains it.
// After --quant 8 the picture is colour-mapped, --shade has colours to change, and stderr must be
// empty.
TEST(CliFailures, AShadeThatCannotChangeThePictureSaysSo) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::result rgb = vyrimg({sample("colour.png"), "--shade", "grey", dir / "s.png"});
  EXPECT_EQ(rgb.status, 0) << rgb.err;
  ASSERT_EQ(rgb.err_lines().size(), 1u) << rgb.err;
  EXPECT_NE(rgb.err.find("--shade changes only colour-mapped images"), std::string::npos);
  clitest::result cmap =
      vyrimg({sample("colour.png"), "--quant", "8", "--shade", "grey", dir / "s.png"});
  EXPECT_EQ(cmap.status, 0) << cmap.err;
  EXPECT_EQ(cmap.err, "");
}

// The input is good here and the place for the output is not, which gives status 3 where the bad
// arguments above give 2. The message must name the directory and tell a missing one from a plain
// file used as one.
TEST(CliFailures, AnOutputWhoseDirectoryCannotBeUsedSaysWhichDirectory) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::write_file(dir / "plain", "x");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir / "gone/o.png", "the directory " + (dir / "gone") + " does not exist"},
      {dir / "plain/o.png", (dir / "plain") + " is not a directory"},
  };
  for (const auto& [out, text] : cases) {
    clitest::result r = vyrimg({sample("colour.png"), out});
    EXPECT_EQ(r.status, 3);
    expect_one_plain_line(r, text);
  }
  EXPECT_EQ(clitest::read_file(dir / "plain"), "x");
}

TEST(CliFailures, AWriteTheFormatRefusesSaysTheFormatsReason) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // A 24-bit picture cannot be a CALS raster as it is: the reason is the format module's,
  // not the host's report that the file was not kept.
  const std::string out = dir / "out.cal";
  clitest::result r = vyrimg({sample("colour.png"), out});
  // Without a writer for the format, the run fails for a different reason and has no refusal to
  // show, so the test is skipped. GTEST_SKIP returns from the test.
  if (r.err.find("no registered writer") != std::string::npos) GTEST_SKIP() << "no CALS writer";
  EXPECT_EQ(r.status, 2) << r.err;
  expect_one_plain_line(r, "black and white pictures only");
  EXPECT_EQ(r.err.find("was not written"), std::string::npos) << r.err;
  // The refusal must come without leaving a file begun under the output's name.
  EXPECT_TRUE(empty_dir(dir.path()));
}
