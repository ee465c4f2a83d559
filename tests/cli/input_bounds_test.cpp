// Standard input and endless inputs: what is kept of standard input is bounded by the host's
// memory ceiling and leaves no file behind, even when the program is killed while it reads;
// a device of zeros is refused at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/run.h"

namespace {

bool empty_dir(const std::string& dir) {
  return std::filesystem::is_empty(std::filesystem::path(dir));
}

TEST(CliInput, StandardInputPastTheMemoryCeilingIsRefusedNamingIt) {
  clitest::temp_dir tmp, out;
  const clitest::result r = clitest::vyrimg({"-", out / "o.png"}, std::string(6 << 20, '\0'),
                                            {"VYR_MAX_MEMORY=4M", "TMPDIR=" + tmp.path()});
  EXPECT_EQ(r.status, 3);  // as for an image past the ceiling
  EXPECT_NE(r.err.find("standard input: more than the memory ceiling of 4 MiB (VYR_MAX_MEMORY)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(empty_dir(tmp.path()));
  EXPECT_TRUE(empty_dir(out.path()));
}

// Killed while it keeps standard input, the program leaves nothing in the temporary
// directory: the file it keeps the input in has no name from the start.
TEST(CliInput, AKilledReadOfStandardInputLeavesNoFile) {
  clitest::temp_dir tmp, out;
  int feed[2];
  ASSERT_EQ(pipe(feed), 0);
  const std::string target = out / "o.png";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(feed[0], 0);
    close(feed[0]);
    close(feed[1]);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    execl(VYRIMG_BIN, VYRIMG_BIN, "-", target.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(feed[0]);
  // More than a pipe holds: once written, the program has read part of it.
  const std::string part(256 << 10, '\x89');
  size_t done = 0;
  while (done < part.size()) {
    const ssize_t n = write(feed[1], part.data() + done, part.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  usleep(100 * 1000);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(feed[1]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(empty_dir(tmp.path()));
  EXPECT_TRUE(empty_dir(out.path()));
}

TEST(CliInput, ADeviceOfZerosIsRefusedAtOnce) {
  const clitest::result r =
      clitest::vyrimg({"info", "/dev/zero", "--read-opts", "FORMAT=PNG"}, "", {"VYR_MAX_MEMORY=64M"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("The data are not a PNG image: the signature is missing."), std::string::npos)
      << r.err;
}

}  // namespace
