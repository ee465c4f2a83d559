// The command line on the X clipboard, with $DISPLAY naming an Xvfb of the test's own:
// xclip reads what vyrimg copied, vyrimg pastes what xclip copied, and the refusals without
// an owner or without a server. Every background owner a test starts is ended by it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "run.h"
#include "support/xvfb.h"

using clitest::sample;
using clitest::vyrimg;

namespace {

// The pixels of an image as vyrimg reads them, or "" when it cannot.
std::string pixels(const clitest::temp_dir& dir, const std::string& path) {
  clitest::result r = vyrimg({path, dir / "pixels.ppm"});
  return r.status == 0 ? clitest::read_file(dir / "pixels.ppm") : "";
}

// The environment of a run on the X server `name`: the default clipboard rule, with no
// clipboard file named.
std::vector<std::string> on(const std::string& name) {
  return {"DISPLAY=" + name, "VYR_CLIPBOARD=", "VYR_CLIPBOARD_KIND="};
}

// What xclip prints for the clipboard on display `name`.
std::string xclip_out(const std::string& name, const std::string& args) {
  std::string out;
  FILE* p = popen(("DISPLAY=" + name + " xclip -selection clipboard " + args).c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

bool within_5s(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

}  // namespace

TEST(CliXClipboard, XclipReadsWhatVyrimgCopiedAndVyrimgPastesWhatXclipCopied) {
  VYR_NEED_READING();
  START_XVFB(server, "320x240x24");
  clitest::temp_dir dir;
  clitest::result copy = vyrimg({sample("colour.png"), "--flip", "h", "clipboard"}, "",
                                on(server.name()));
  ASSERT_EQ(copy.status, 0) << copy.err;
  // One line says who serves the copy now that vyrimg has exited.
  ASSERT_EQ(copy.err_lines().size(), 1u) << copy.err;
  const std::string line = copy.err_lines()[0];
  const size_t at = line.find("served by process ");
  ASSERT_NE(at, std::string::npos) << line;
  const pid_t helper = static_cast<pid_t>(atol(line.c_str() + at + 18));
  ASSERT_GT(helper, 0);
  EXPECT_NE(line.find("in the background until another program takes it"), std::string::npos);

  clitest::write_file(dir / "copied.png", xclip_out(server.name(), "-t image/png -o"));
  ASSERT_EQ(vyrimg({sample("colour.png"), "--flip", "h", dir / "direct.png"}).status, 0);
  EXPECT_EQ(pixels(dir, dir / "copied.png"), pixels(dir, dir / "direct.png"));

  // xclip takes the selection: the helper leaves, and vyrimg pastes what xclip offers.
  const pid_t offer = fork();
  if (offer == 0) {
    setenv("DISPLAY", server.name().c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
           sample("colour-b.png").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(offer, 0);
  EXPECT_TRUE(within_5s([&] {
    return xclip_out(server.name(), "-t TARGETS -o") == "TARGETS\nimage/png\n";
  }));
  EXPECT_TRUE(within_5s([&] { return ended(helper); }));
  clitest::result paste = vyrimg({"clipboard", dir / "pasted.png"}, "", on(server.name()));
  EXPECT_EQ(paste.status, 0) << paste.err;
  EXPECT_TRUE(paste.err.empty()) << paste.err;
  EXPECT_EQ(pixels(dir, dir / "pasted.png"), pixels(dir, sample("colour-b.png")));
  kill(offer, SIGTERM);
  waitpid(offer, nullptr, 0);
  kill(helper, SIGKILL);
}

TEST(CliXClipboard, NoOwnerAndNoServerAreRefusedWithTheirReasons) {
  VYR_NEED_READING();
  START_XVFB(server, "320x240x24");
  clitest::temp_dir dir;
  const std::string shown = "\"" + server.name() + "\" ($DISPLAY)";
  clitest::result paste = vyrimg({"clipboard", dir / "pasted.png"}, "", on(server.name()));
  EXPECT_EQ(paste.status, 3);
  EXPECT_NE(paste.err.find("no program owns the CLIPBOARD selection of the X display " + shown),
            std::string::npos)
      << paste.err;
  EXPECT_FALSE(clitest::exists(dir / "pasted.png"));

  // No server: a display number no test server takes (the number of a server just stopped
  // may be another test's by now).
  const std::string gone = ":64999";
  const std::string gone_shown = "\"" + gone + "\" ($DISPLAY)";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{sample("colour.png"), "clipboard"},
        std::vector<std::string>{"clipboard", dir / "pasted.png"}}) {
    clitest::result r = vyrimg(args, "", on(gone));
    EXPECT_EQ(r.status, 3) << args[0];
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("cannot open the X display " + gone_shown), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("VYR_CLIPBOARD_KIND=file"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(clitest::exists(dir / "pasted.png"));
}
