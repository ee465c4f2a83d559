// --help on every command, the overview and --version.
#include <gtest/gtest.h>

#include "run.h"

using clitest::vyrimg;

// Help must win over the rest of the command line: in.png and out.png are not made by this test,
// and barcode is given neither its file nor its --type, yet each run has to succeed.
TEST(CliHelp, EveryCommandExplainsItselfAndSucceeds) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help"}, "Usage: vyrimg IN [STEP...] OUT"},
      {{"help", "info"}, "Usage: vyrimg info FILE..."},
      {{"in.png", "out.png", "--help"}, "Usage: vyrimg IN [STEP...] OUT"},
      {{"info", "--help"}, "Usage: vyrimg info"},
      {{"barcode", "--help"}, "Usage: vyrimg barcode FILE --type"},
      {{"compare", "-h"}, "Usage: vyrimg compare A B"},
      {{"dump", "--help"}, "Usage: vyrimg dump FILE OUT"},
      {{"undump", "--help"}, "Usage: vyrimg undump DUMP OUT"},
      {{"formats", "--help"}, "Usage: vyrimg formats"},
      {{"batch", "--help"}, "Usage: vyrimg batch STEP... --out DIR FILE..."},
      {{"demo", "--help"}, "Usage: vyrimg demo"},
      {{"merge-colormap", "--help"}, "Usage: vyrimg merge-colormap FILE..."},
      {{"display-prepare", "-h"}, "Usage: vyrimg display-prepare FILE OUT"},
      {{"print", "--help"}, "Usage: vyrimg print FILE OUT"},
      {{"--version", "--help"}, "Usage: vyrimg --version"},
  };
  for (const auto& [args, head] : cases) {
    clitest::result r = vyrimg(args);
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(r.status, 0);
    // The usage line must be the very first thing on stdout. Only the first 200 characters are
    // shown on failure, as the help can be long.
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out.substr(0, 200);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliHelp, PipelineHelpListsEveryStep) {
  clitest::result r = vyrimg({"--help"});
  for (const char* opt : {"--quant", "--dither", "--lut", "--keep-cmap", "--bw", "--remap",
                          "--resize", "--smooth", "--rotate", "--shear", "--gamma", "--type",
                          "--threshold", "--crop", "--filter", "--flip", "--tile", "--invert",
                          "--shade", "--to24", "--time", "--quiet", "--verbose", "--format",
                          "--read-opts", "--write-opts", "Exit status"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

// A bare call counts as bad usage: status 2, the text on stderr and stdout left empty, unlike
// --help, which prints to stdout and succeeds.
TEST(CliHelp, NoArgumentsShowsAShortUsageOnStderrAsBadUsage) {
  clitest::result r = vyrimg({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Usage: vyrimg", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("vyrimg --help"), std::string::npos) << r.err;
  // Short: the steps and options are for --help.
  EXPECT_EQ(r.err.find("--quant"), std::string::npos) << r.err;
}

TEST(CliHelp, VersionAndHelpHaveTheirShortForms) {
  clitest::result v = vyrimg({"-V"});
  ASSERT_EQ(v.status, 0) << v.err;
  // Comparing with the long form's output keeps this test free of the version text itself.
  EXPECT_EQ(v.out, vyrimg({"--version"}).out);
  EXPECT_EQ(v.out.rfind("vyrimg ", 0), 0u);
  clitest::result h = vyrimg({"-h"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, vyrimg({"--help"}).out);
  EXPECT_NE(h.out.find("--quant"), std::string::npos);
  EXPECT_EQ(h.err, "");
}

TEST(CliHelp, VersionShowsTheModulesVersionRecord) {
  clitest::result r = vyrimg({"--version"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("vyrimg ", 0), 0u);
  // The module's full version text begins with its release number "N.NN".
  size_t at = r.out.find("\nmodule   ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // The label is 10 characters long: the newline, "module" and three spaces. The number starts
  // right after it.
  std::string version = r.out.substr(at + 10, 4);
  EXPECT_TRUE(isdigit(version[0]) && version[1] == '.' && isdigit(version[2])) << version;
}

// Each command's help shows an example; every example runs as a shell would run it, in a
// directory that holds small files of the names the examples use.
TEST(CliHelp, EveryCommandsExampleRuns) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // photo.png and copy.png get the same bytes, so an example that compares the two finds no
  // difference.
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"colour.png", "photo.png"},
                                 {"colour.png", "copy.png"},
                                 {"barcode39.png", "page.png"}})
    clitest::write_file(dir / to, clitest::read_file(clitest::sample(from)));
  // The GIF and the dump are made by the program itself from photo.png. These are ASSERTs because
  // examples that read them would otherwise fail for a reason of their own.
  ASSERT_EQ(vyrimg({"photo.png", "--quant", "16", "logo.gif"}, "", {}, dir.path()).status, 0);
  ASSERT_EQ(vyrimg({"dump", "photo.png", "photo.dump"}, "", {}, dir.path()).status, 0);
  const std::vector<std::string> env = {"VYR_CLIPBOARD=" + (dir / "clip")};
  // The list is kept by hand, so a new command has its examples run only once its name is added
  // here.
  for (const char* command : {"convert", "info", "barcode", "compare", "dump", "undump", "formats",
                              "batch", "demo", "version", "colormap", "print", "merge-colormap",
                              "display-prepare"}) {
    SCOPED_TRACE(command);
    const std::string help = vyrimg({"help", command}).out;
    // Counted because a help text without an example would skip the loop below and pass unnoticed.
    int examples = 0;
    for (size_t at = help.find("Example: vyrimg "); at != std::string::npos;
         at = help.find("Example: vyrimg ", at + 1)) {
      // "Example: vyrimg " is 16 characters long, so the line starts at the first argument and
      // ends before the newline. An example therefore has to fit on one line.
      const std::string line = help.substr(at + 16, help.find('\n', at) - at - 16);
      std::vector<std::string> words;
      // Splits at spaces. At the last word sp is set to the length, so w ends up past the end and
      // the loop stops. Double spaces give empty words, which are dropped. The quotes are looked
      // at after the split, so a quoted argument with a space inside would come apart: examples
      // must quote single words only.
      for (size_t w = 0, sp; w < line.size(); w = sp + 1) {
        sp = line.find(' ', w);
        if (sp == std::string::npos) sp = line.size();
        std::string word = line.substr(w, sp - w);
        // Words quoted for the shell ('$VARIZAZ_TEST') are given without their quotes.
        if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'')
          word = word.substr(1, word.size() - 2);
        if (!word.empty()) words.push_back(word);
      }
      ++examples;
      // All examples run in the same directory, in the order of the list, so files written by one
      // are still there for the next.
      clitest::result r = vyrimg(words, "", env, dir.path());
      EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    }
    EXPECT_GE(examples, 1) << help;
  }
}
