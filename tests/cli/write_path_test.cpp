// What writing over a file does to it, end to end: images, dump files and catalogs keep the
// old file's mode and links or are refused with the reason; a run stopped by a signal or
// killed leaves no temporary file for long; a store the disk cannot take fails; batch never
// writes over its inputs unasked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "run.h"

using clitest::sample;
using clitest::vyrimg;

namespace {

// Runs the built vyrimg program on scratch directories and judges it by exit status, error lines
// and what is left on disk. Plain runs go through vyrimg(), which hands back a finished result;
// the signal and kill tests use start() instead, wait in writing() for a temporary file to show,
// then signal and reap the child themselves. hidden() is the shared probe: an empty list means no
// temporary stayed behind. Catalog cases depend on a separately built module, so they are left out
// when catalogs_built() does not find it.
bool catalogs_built() {
  return clitest::exists(std::string(VYR_MODULE_DIR) + "/vyrigcat.so");
}

// The hidden files of a directory (the temporaries among them).
std::vector<std::string> hidden(const std::string& dir) {
  std::vector<std::string> names;
  // The iterator leaves out "." and "..", so a directory without dot files gives an empty list.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n[0] == '.') names.push_back(n);
  }
  return names;
}

// vyrimg started without waiting; the caller signals and reaps it.
pid_t start(const std::vector<std::string>& args) {
  std::vector<std::string> words = {VYRIMG_BIN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, so `words` must not change or go away between here
  // and execv.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execv(VYRIMG_BIN, argv.data());
    // Reached only when execv fails. _exit keeps the child from running the test program's exit
    // handlers; the parent sees a run that ended.
    _exit(127);
  }
  return pid;
}

// Waits until a temporary file shows in `dir` (the write is under way); false when the
// run ended first.
bool writing(pid_t pid, const std::string& dir) {
  // 3000 rounds with 2 ms sleeps bound the wait at a little over six seconds. The directory must
  // hold no .vyrtmp- file beforehand, or the first round already answers true.
  for (int i = 0; i < 3000; ++i) {
    for (const std::string& n : hidden(dir))
      if (n.find(".vyrtmp-") != std::string::npos) return true;
    int status = 0;
    // A child that has ended is reaped here, so its pid must not be signalled or waited for
    // afterwards.
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The arguments of a run that writes a large picture (long enough to be caught writing).
std::vector<std::string> slow_write(const std::string& out) {
  return {sample("colour.png"), "--resize", "6000x4500", out};
}

}  // namespace

TEST(CliWritePath, WritingOverAFileKeepsItsModeAndItsLinks) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  struct tcase {
    const char* what;
    std::vector<std::string> args;  // the output last
  } cases[] = {
      {"image", {sample("colour.png"), "--invert", dir / "out"}},
      {"dump file", {"dump", sample("colour.png"), dir / "out"}},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.what);
    clitest::write_file(dir / "out", "old");
    ASSERT_EQ(chmod((dir / "out").c_str(), 0600), 0);
    // The second name shows how the file was written: had a new file been renamed over "out",
    // "second" would still hold "old" and the inode numbers would differ.
    std::filesystem::create_hard_link(dir / "out", dir / "second");
    std::vector<std::string> args = c.args;
    // "out" has no extension, so the image case names its format. The option goes before the last
    // word because the output stays last: --invert out becomes --invert --format PNG out.
    if (c.args[0] != "dump") args.insert(args.end() - 1, {"--format", "PNG"});
    clitest::result r = vyrimg(args);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat a {}, b {};
    ASSERT_EQ(stat((dir / "out").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "second").c_str(), &b), 0);
    EXPECT_EQ(a.st_mode & 07777, 0600u);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_NE(clitest::read_file(dir / "second"), "old");
    EXPECT_TRUE(hidden(dir.path()).empty());
    // Both names must go before the next case, as create_hard_link throws when "second" already
    // exists.
    std::filesystem::remove(dir / "out");
    std::filesystem::remove(dir / "second");
  }
}

TEST(CliWritePath, AWriteProtectedOutputIsRefusedWithTheReason) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string lib = "VYRTEST=" + dir.path();
  if (catalogs_built()) {
    // The catalog has to exist before it can be write-protected; this run creates pics.vyrcat in
    // the directory that VYRTEST names.
    clitest::result made =
        vyrimg({sample("colour.png"), "catalog:VYRTEST.PICS.LOGO", "--library", lib});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  clitest::write_file(dir / "out.png", "old");
  clitest::write_file(dir / "out.dmp", "old");
  struct tcase {
    const char* what;
    std::vector<std::string> args;
    std::string file;  // made write-protected
  } cases[] = {
      {"image", {sample("colour.png"), "--invert", dir / "out.png"}, dir / "out.png"},
      {"dump file", {"dump", sample("colour.png"), dir / "out.dmp"}, dir / "out.dmp"},
      {"catalog", {sample("colour.png"), "--invert", "catalog:VYRTEST.PICS.LOGO", "--library", lib},
       dir / "pics.vyrcat"},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!clitest::exists(c.file)) continue;  // no catalogs in this build
    // A privileged user can open a 0444 file for writing, so under such a user the refusal has to
    // come from vyrimg looking at the mode, not from a failing open.
    ASSERT_EQ(chmod(c.file.c_str(), 0444), 0);
    const std::string before = clitest::read_file(c.file);
    clitest::result r = vyrimg(c.args);
    EXPECT_NE(r.status, 0);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.file + "\" is write-protected (mode 0444)"), std::string::npos) << r.err;
    EXPECT_EQ(clitest::read_file(c.file), before);
  }
  EXPECT_TRUE(hidden(dir.path()).empty());
}

TEST(CliWritePath, ASignalInTheMiddleOfAWriteLeavesNoTemporaryFile) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::write_file(dir / "out.png", "old");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t pid = start(slow_write(dir / "out.png"));
    // Signalling before the temporary exists would prove nothing about its removal, hence the
    // wait.
    ASSERT_TRUE(writing(pid, dir.path())) << "the write ended before it could be stopped";
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The run must die of the signal itself, not exit with a code of its own, so that a shell or
    // script calling it sees the interruption.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(hidden(dir.path()).empty());
    EXPECT_EQ(clitest::read_file(dir / "out.png"), "old");
  }
}

TEST(CliWritePath, TheNextRunRemovesWhatAKilledRunLeft) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const pid_t pid = start(slow_write(dir / "big.png"));
  ASSERT_TRUE(writing(pid, dir.path())) << "the write ended before it could be killed";
  // SIGKILL cannot be caught, so the run gets no chance to clean up and its temporary stays for
  // the next run to find.
  kill(pid, SIGKILL);
  int status = 0;
  // Until it is reaped, a killed child still occupies its pid; after this the pid in the
  // leftover's name belongs to no running writer.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(hidden(dir.path()).size(), 1u);
  EXPECT_FALSE(clitest::exists(dir / "big.png"));
  // A temporary of a writer that still runs (this test) is not touched.
  const std::string live = "." + std::string("x.png.vyrtmp-") + std::to_string(getpid()) + "-Ab3xY9";
  clitest::write_file(dir / live, "live");
  // The output is small.png, not big.png, so the clean-up has to cover leftovers of other outputs
  // in the same directory.
  clitest::result r = vyrimg({sample("colour.png"), "--invert", dir / "small.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hidden(dir.path()), std::vector<std::string>{live});
}

TEST(CliWritePath, AStoreTheDiskCannotTakeFailsAndKeepsTheOldOne) {
  VYR_NEED_READING();
  if (!catalogs_built()) GTEST_SKIP() << "the catalog format module is not built";
  clitest::temp_dir dir;
  const std::string tiny = dir / "tiny";
  std::filesystem::create_directory(tiny);
  // Mounting needs privileges that many test environments lack, so a failure skips the test.
  if (mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << strerror(errno);
  const std::string lib = "TINY=" + tiny;
  // The old files are made with --quant 4 and the later runs leave it out, so old and new contents
  // can be told apart.
  clitest::result r = vyrimg({sample("colour.png"), "--quant", "4", "catalog:TINY.PICS.LOGO",
                              "--library", lib});
  EXPECT_EQ(r.status, 0) << r.err;
  r = vyrimg({sample("colour.png"), "--quant", "4", tiny + "/old.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string old_file = clitest::read_file(tiny + "/old.png");
  r = vyrimg({sample("colour.png"), "--quant", "4", tiny + "/old.tif"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string old_tiff = clitest::read_file(tiny + "/old.tif");
  {
    std::FILE* f = std::fopen((tiny + "/filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'f');
    // Blocks are written until one comes up short, which means the 256k are used up. The filler
    // stays in place so that the stores below find the disk full.
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
  }
  struct tcase {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"catalog entry", {sample("colour.png"), "catalog:TINY.PICS.LOGO", "--library", lib}},
      {"file", {sample("colour.png"), tiny + "/old.png"}},
      {"TIFF file, written at places", {sample("colour.png"), tiny + "/old.tif"}},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.what);
    r = vyrimg(c.args);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
  }
  EXPECT_EQ(clitest::read_file(tiny + "/old.png"), old_file);
  EXPECT_EQ(clitest::read_file(tiny + "/old.tif"), old_tiff);
  r = vyrimg({"info", "catalog:TINY.PICS.LOGO", "--library", lib});
  EXPECT_NE(r.out.find("CMAP"), std::string::npos) << r.out << r.err;  // still the old image
  EXPECT_TRUE(hidden(tiny).empty());
  // A lazy unmount does not fail with EBUSY if something still has a file open there.
  umount2(tiny.c_str(), MNT_DETACH);
}

TEST(CliWritePath, BatchDoesNotWriteOverItsInputsUnasked) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string in = dir / "pic.png";
  // The test works on a copy because the --overwrite run below really replaces its input.
  clitest::write_file(in, clitest::read_file(sample("colour.png")));
  const std::string before = clitest::read_file(in);
  // The output directory is the input's: by its own name, with a slash, through a link.
  std::filesystem::create_directory_symlink(dir.path(), dir / "same");
  // The three spellings differ as text but lead to one directory, so comparing path strings would
  // not be enough to notice the clash.
  for (const std::string& out : {dir.path(), dir.path() + "/", dir / "same"}) {
    SCOPED_TRACE(out);
    clitest::result r = vyrimg({"batch", "--invert", "--out", out, in});
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("pic.png is one of the inputs; give --overwrite"), std::string::npos)
        << r.err;
    EXPECT_EQ(clitest::read_file(in), before);
  }
  clitest::result r = vyrimg({"batch", "--invert", "--overwrite", "--out", dir.path(), in});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(clitest::read_file(in), before);
  // A directory given with a slash is named with one.
  r = vyrimg({"batch", "--invert", "--verbose", "--out", dir / "small/", in});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("written to " + (dir / "small/") + "\n"), std::string::npos) << r.err;
  EXPECT_TRUE(clitest::exists(dir / "small/pic.png"));
}
