// vyrimg print --printer: a job for a CUPS printer, named or the default one, through a
// private cupsd; and the one line and exit status 3 when no CUPS server answers.
#include <gtest/gtest.h>

#include "run.h"
#include "support/private_cupsd.h"

using clitest::sample;
using clitest::vyrimg;

TEST(CliPrinter, JobsGoToTheNamedAndTheDefaultCupsPrinter) {
  VYR_NEED_READING();
  private_cupsd cupsd;
  if (!cupsd.ready()) GTEST_SKIP() << cupsd.why() << ": CUPS printing not tested";
  clitest::temp_dir dir;
  const std::vector<std::string> env = {"CUPS_SERVER=" + cupsd.socket()};
  clitest::result named = vyrimg({"print", sample("colour.png"), "--printer", "vyrq", "--dpi", "150"},
                                 "", env, dir.path());
  ASSERT_EQ(named.status, 0) << named.err;
  clitest::result plain = vyrimg({"print", sample("colour.png"), "--printer"}, "", env, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(named.out + named.err + plain.out + plain.err, "");
  EXPECT_EQ(cupsd.completed(2), 2);
  // Nothing is written where the command ran.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CliPrinter, WithoutACupsServerOneLineAndExitThree) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::vector<std::string> env = {"CUPS_SERVER=" + (dir / "no-such.sock")};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"print", sample("colour.png"), "--printer"},
        std::vector<std::string>{"print", sample("colour.png"), "--printer", "VYRQ"}}) {
    SCOPED_TRACE(args.back());
    clitest::result r = vyrimg(args, "", env);
    EXPECT_EQ(r.status, 3) << r.err;
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("vyrimg: --printer: there is no", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("CUPS"), std::string::npos) << r.err;
  }
  // Names the printer output cannot carry are refused before anything is tried.
  for (const char* bad : {"far-too-long", "a b", "PS"}) {
    SCOPED_TRACE(bad);
    clitest::result r = vyrimg({"print", sample("colour.png"), "--printer", bad}, "", env);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--printer"), std::string::npos) << r.err;
  }
}
