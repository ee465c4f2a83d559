// Bad usage: exit status 2 and exactly one line on stderr that names what was wrong.
#include <gtest/gtest.h>

#include "run.h"

using clitest::vyrimg;

// Each row is one separate run of the program. The image names in the rows are only words: the
// test creates no such files, and the expected messages complain about the command line, not about
// a file that cannot be opened. There is no VYR_NEED_READING here, so the rows are checked in a
// build without a PNG reader too.
TEST(CliUsage, BadWordsGiveStatusTwoAndOneLine) {
  // A row holds the arguments, without the program name, and a fragment that must occur somewhere
  // in the message. Near misses matter as much as plain nonsense: 99999999999 is all digits but
  // too large for a 32-bit int, and must get the same answer as "many". In the batch row, a/x.png
  // and b/x.png differ only in their directory, so under --out d both come to d/x.png and are
  // refused.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"in.png"}, "give an input and an output"},
      {{"a.png", "b.png", "c.png"}, "more than one input"},
      {{"a.png", "b.png", "--nosuch"}, "unknown option --nosuch"},
      {{"a.png", "b.png", "--quant"}, "--quant needs a value"},
      {{"a.png", "b.png", "--quant", "many"}, "\"many\" is not a whole number"},
      {{"a.png", "b.png", "--quant", "99999999999"}, "is not a whole number"},
      {{"a.png", "b.png", "--dither", "cube:5,5"}, "needs 3 comma-separated numbers"},
      {{"a.png", "b.png", "--dither", ""}, "is not cube:R,G,B, gray:N, a standard colormap or a file"},
      {{"a.png", "b.png", "--remap", "None"}, "NONE is the standard name of no colormap"},
      {{"a.png", "b.png", "--lut", "0x40", "--dither", "gray:4"}, "is not 0x80, 0x100 or 0x200"},
      {{"a.png", "b.png", "--lut", "0x80"}, "--lut and --keep-cmap belong to a --dither step"},
      {{"a.png", "b.png", "--dither", "gray:4", "--keep-cmap"}, "--keep-cmap needs"},
      {{"a.png", "b.png", "--smooth"}, "--smooth belongs to a --resize step"},
      {{"a.png", "b.png", "--resize", "100y"}, "is not a size"},
      {{"a.png", "b.png", "--resize", "x"}, "is not a size"},
      {{"a.png", "b.png", "--crop", "10x10-1-1"}, "is not a rectangle"},
      {{"a.png", "b.png", "--rotate", "45"}, "45 is not a right angle; give 90, 180 or 270"},
      {{"a.png", "b.png", "--rotate", "-100"}, "not a right angle"},
      // The output format is given once, whichever option comes first.
      {{"a.png", "b.gif", "--format", "PNG", "--write-opts", "FORMAT=GIF"}, "give it once"},
      {{"a.png", "b.gif", "--write-opts", "QUALITY=80 format=GIF", "--format", "PNG"}, "give it once"},
      // --lut takes its three mode words and nothing else that means the same number.
      {{"a.png", "b.png", "--dither", "gray:4", "--lut", "128"}, "is not 0x80, 0x100 or 0x200"},
      {{"a.png", "b.png", "--dither", "gray:4", "--lut", "0x080"}, "is not 0x80, 0x100 or 0x200"},
      {{"a.png", "b.png", "--dither", "gray:4", "--lut", "0x80,"}, "is not 0x80, 0x100 or 0x200"},
      // --opt=value is the same as --opt value.
      {{"a.png", "b.png", "--quant=many"}, "--quant: \"many\" is not a whole number"},
      {{"a.png", "b.png", "--lut=9", "--dither", "gray:4"}, "is not 0x80, 0x100 or 0x200"},
      {{"a.png", "b.png", "--quiet=yes"}, "--quiet takes no value (\"--quiet=yes\")"},
      {{"a.png", "b.png", "--invert="}, "--invert takes no value"},
      // After "--" every word is a name, even one that begins with "-".
      {{"a.png", "--", "--quant", "b.png"}, "more than one input and one output"},
      {{"a.png", "b.png", "--shear", "d", "0.5"}, "is not one of h|v"},
      {{"a.png", "b.png", "--shear", "h", "lots"}, "is not a number"},
      {{"a.png", "b.png", "--gamma", "nan"}, "is not a number"},
      {{"a.png", "b.png", "--type", "cmyk"}, "is not one of gray|cmap|rgba"},
      {{"a.png", "b.png", "--crop", "1,2,3"}, "needs 4 comma-separated numbers"},
      {{"a.png", "b.png", "--flip", "x"}, "is not one of h|v"},
      {{"a.png", "b.png", "--shade", "dark"}, "is not one of grey|stipple"},
      {{"a.png", "b.png", "--library", "NODIR"}, "is not NAME=DIR"},
      {{"info"}, "info needs at least one FILE"},
      {{"barcode", "x.png", "--skip-locate"}, "--skip-locate reads with the module's reader: it needs one --type"},
      {{"barcode", "x.png", "--type", "ean13"}, "is not one of code39|code39x|code128"},
      {{"barcode", "--type", "code39"}, "barcode needs a FILE"},
      {{"barcode", "x.png", "--type", "code39", "--region", "1,2"}, "needs 4 comma-separated"},
      {{"compare", "a.png"}, "compare needs two images"},
      {{"dump", "a.png"}, "dump needs two names"},
      {{"undump", "a", "b", "c"}, "undump needs two names"},
      {{"formats", "extra"}, "formats takes no extra"},
      {{"batch", "--quant", "8", "a.png"}, "batch needs --out DIR"},
      {{"batch", "--out", "d"}, "batch needs at least one FILE"},
      {{"batch", "--out", "d", "--jobs", "0", "a.png"}, "give 1 to 64 workers"},
      {{"batch", "--out", "d", "a/x.png", "b/x.png"}, "would both be written to d/x.png"},
      {{"batch", "--out", "d", "-"}, "batch reads files only"},
      {{"demo", "--fast"}, "demo takes no --fast"},
      {{"demo", "--samples", "/nonexistent/samples"}, "the sample images are not in"},
  };
  for (const auto& [args, text] : cases) {
    clitest::result r = vyrimg(args);
    std::string all;
    for (const std::string& a : args) all += a + " ";
    // The trace labels a failure with its row, as the line numbers below are the same for all of
    // them. An empty argument, as in the --dither "" row, shows only as an extra blank.
    SCOPED_TRACE(all);
    // Status 2 is kept apart from 3, which the module test below expects when the words are fine
    // but the module cannot be loaded.
    EXPECT_EQ(r.status, 2);
    // This is an ASSERT, so a wrong line count leaves the whole test and the later rows are not
    // run; the EXPECT checks let the loop go on. An empty line counts too: "a\n\n" would be two
    // lines.
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    // Searching backwards from position 0 can match only at 0, so this asks whether the text
    // starts with the prefix.
    EXPECT_EQ(r.err.rfind("vyrimg: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The command is well formed and names no file, which leaves the module path as the thing to
// complain about.
TEST(CliUsage, AModuleThatCannotBeLoadedIsOneLineAndStatusThree) {
  // The variable is set in the forked child only, so later runs in this process still find the
  // module.
  clitest::result r = vyrimg({"formats"}, "", {"VYR_MODULE_PATH=/nonexistent/modules"});
  EXPECT_EQ(r.status, 3);
  ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
  EXPECT_NE(r.err.find("the module cannot be loaded"), std::string::npos) << r.err;
  // A failed start must leave stdout empty, so that a caller reading the list of formats does not
  // take an error for an entry.
  EXPECT_EQ(r.out, "");
}
