// Outputs that are not plain files: a link keeps being a link, a pipe or device is written
// into and never replaced by a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run.h"

using clitest::sample;
using clitest::vyrimg;

TEST(CliOutputPlaces, ALinkIsFollowedAndKept) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::write_file(dir / "target.png", "old");
  ASSERT_EQ(symlink("target.png", (dir / "link.png").c_str()), 0);
  clitest::result r = vyrimg({sample("colour.png"), "--quant", "8", dir / "link.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat ls {};
  ASSERT_EQ(lstat((dir / "link.png").c_str(), &ls), 0);
  EXPECT_TRUE(S_ISLNK(ls.st_mode));
  EXPECT_EQ(clitest::info(dir / "target.png")["type"], "CMAP");
}

TEST(CliOutputPlaces, APipeIsWrittenIntoNotReplaced) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reading end is open before the run, so the writer neither blocks nor fails; the
  // PNM picture fits the pipe's buffer.
  int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  clitest::result r = vyrimg({sample("colour.png"), "--format", "PNM", fifo});
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fd);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(got.rfind("P6", 0), 0u) << got.size();
  EXPECT_EQ(got.size(), std::string("P6\n128 96\n255\n").size() + 128 * 96 * 3);
}

// A TIFF, whose writer fills in its header last, is the same file written to a file (each
// part in its place), to standard output (through a scratch file) and into a pipe (a
// stream taken in order); a device that takes no byte fails the write.
TEST(CliOutputPlaces, ATiffIsTheSameFileInAPipeOnStandardOutputAndInAFile) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* scheme : {"COMPRESS=LZW", "COMPRESS=NONE", "COMPRESS=DEFLATE"}) {
    SCOPED_TRACE(scheme);
    clitest::result r = vyrimg({sample("colour.png"), "--write-opts", scheme, dir / "file.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = clitest::read_file(dir / "file.tif");
    EXPECT_EQ(file.rfind("II*", 0), 0u);
    r = vyrimg({sample("colour.png"), "--format", "TIFF", "--write-opts", scheme, "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == file) << r.out.size() << " bytes, the file " << file.size();
    // The picture's TIFF fits the pipe's buffer, so the reader may come after the run.
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    r = vyrimg({sample("colour.png"), "--format", "TIFF", "--write-opts", scheme, fifo});
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(fd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(got == file) << got.size() << " bytes, the file " << file.size();
    r = vyrimg({sample("colour.png"), "--format", "TIFF", "--write-opts", scheme, "/dev/full"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  }
}
