// vyrimg view on real X servers: each test starts an Xvfb of its own, runs the view on it in
// the background, finds its window by title over a connection of the test's own, reads
// what the window shows and presses keys in it with xdotool. Skipped only when Xvfb cannot
// start (or xdotool is missing, for the tests that press keys).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "run.h"
#include "support/xvfb.h"

// Xlib's macros (None, Bool, Status) would clash with the test framework's names: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using clitest::vyrimg;

namespace {

// A P6 picture of w x h pixels whose colours differ from pixel to pixel.
std::string ppm(int w, int h, int seed) {
  std::string bytes = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bytes.push_back(static_cast<char>((x * 255 / (w > 1 ? w - 1 : 1) + seed) & 0xFF));
      bytes.push_back(static_cast<char>((y * 255 / (h > 1 ? h - 1 : 1)) & 0xFF));
      bytes.push_back(static_cast<char>((x * 7 + y * 13 + seed * 3) & 0xFF));
    }
  return bytes;
}

// vyrimg running in the background on display `display`; killed when the object goes.
class view_run {
 public:
  view_run(const std::vector<std::string>& args, const std::string& display,
           const std::string& err_path)
      : err_path_(err_path) {
    pid_ = fork();
    if (pid_ == 0) {
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      setenv("DISPLAY", display.c_str(), 1);
      unsetenv("VYR_DISPLAY");
      std::vector<std::string> words = {VYRIMG_BIN, "view"};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(VYRIMG_BIN, argv.data());
      _exit(127);
    }
  }
  ~view_run() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once the program ends within `seconds`; -1 when it did not end (or
  // ended by a signal), -2 when it is still running.
  int wait(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      int ws = 0;
      if (waitpid(pid_, &ws, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -2;
  }
  std::string err() const { return clitest::read_file(err_path_); }

 private:
  pid_t pid_ = -1;
  std::string err_path_;
};

// A connection of the test's own to the server.
struct peer {
  Display* dpy;
  explicit peer(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {}
  ~peer() {
    if (dpy) XCloseDisplay(dpy);
  }
  // The mapped top-level window titled `title`, waited for up to 10 seconds; 0 when none.
  Window find(const std::string& title) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      Window root, parent, *kids = nullptr;
      unsigned n = 0;
      Window found = 0;
      if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
          char* name = nullptr;
          XWindowAttributes wa{};
          if (XFetchName(dpy, kids[i], &name) && name) {
            if (title == name && XGetWindowAttributes(dpy, kids[i], &wa) &&
                wa.map_state == IsViewable)
              found = kids[i];
            XFree(name);
          }
        }
        if (kids) XFree(kids);
      }
      if (found) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  void size(Window w, int* width, int* height) {
    XWindowAttributes wa{};
    XGetWindowAttributes(dpy, w, &wa);
    *width = wa.width;
    *height = wa.height;
  }
  // What a window of a 24-bit TrueColor server shows, as red, green, blue bytes.
  std::string rgb(Window w, int width, int height) {
    std::string out;
    XImage* xi = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!xi) return out;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(xi, x, y);
        out.push_back(static_cast<char>((p >> 16) & 0xFF));
        out.push_back(static_cast<char>((p >> 8) & 0xFF));
        out.push_back(static_cast<char>(p & 0xFF));
      }
    XDestroyImage(xi);
    return out;
  }
};

bool have_xdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

// Presses `key` in window `w` of `display` with xdotool.
void press(const std::string& display, Window w, const std::string& key) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    setenv("DISPLAY", display.c_str(), 1);
    const std::string id = std::to_string(w);
    execlp("xdotool", "xdotool", "key", "--window", id.c_str(), key.c_str(), (char*)nullptr);
    _exit(127);
  }
  waitpid(pid, nullptr, 0);  // its status is not looked at: a window that closes on the
                             // press makes xdotool's key release fail
}

#define NEED_XDOTOOL()                                                          \
  do {                                                                          \
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed (./vyr installs it)"; \
  } while (0)

}  // namespace

TEST(CliView, ShowsTheImageInAWindowOfItsSizeAndClosesOnQ) {
  NEED_XDOTOOL();
  START_XVFB(server, "320x200x24");
  clitest::temp_dir dir;
  const std::string picture = ppm(48, 32, 0);
  clitest::write_file(dir / "picture.ppm", picture);
  view_run run({dir / "picture.ppm"}, server.name(), dir / "err");
  peer p(server.name());
  ASSERT_NE(p.dpy, nullptr);
  const Window w = p.find(dir / "picture.ppm");
  ASSERT_NE(w, 0u) << run.err();
  int width = 0, height = 0;
  p.size(w, &width, &height);
  EXPECT_EQ(width, 48);
  EXPECT_EQ(height, 32);
  EXPECT_TRUE(p.rgb(w, 48, 32) == picture.substr(picture.size() - 48 * 32 * 3));
  EXPECT_EQ(run.wait(0), -2);  // it stays until told
  press(server.name(), w, "q");
  EXPECT_EQ(run.wait(10), 0) << run.err();
  EXPECT_EQ(run.err(), "");
}

TEST(CliView, ArrowsStepThroughTheFilesLeavingOutWhatCannotBeShown) {
  NEED_XDOTOOL();
  START_XVFB(server, "320x200x24");
  clitest::temp_dir dir;
  const std::string a = ppm(48, 32, 0), b = ppm(20, 10, 99);
  clitest::write_file(dir / "a.ppm", a);
  clitest::write_file(dir / "b.ppm", b);
  clitest::write_file(dir / "broken.ppm", "P6\n20 10\n255\nshort");
  view_run run({dir / "a.ppm", dir / "broken.ppm", dir / "b.ppm"}, server.name(), dir / "err");
  peer p(server.name());
  ASSERT_NE(p.dpy, nullptr);
  Window w = p.find(dir / "a.ppm");
  ASSERT_NE(w, 0u) << run.err();
  press(server.name(), w, "Right");
  // The broken file is told and passed over: the next shown is b, at its own size.
  ASSERT_EQ(p.find(dir / "b.ppm"), w) << run.err();
  int width = 0, height = 0;
  p.size(w, &width, &height);
  EXPECT_EQ(width, 20);
  EXPECT_EQ(height, 10);
  EXPECT_TRUE(p.rgb(w, 20, 10) == b.substr(b.size() - 20 * 10 * 3));
  EXPECT_NE(run.err().find("broken.ppm"), std::string::npos) << run.err();
  press(server.name(), w, "Left");
  ASSERT_EQ(p.find(dir / "a.ppm"), w) << run.err();
  p.size(w, &width, &height);
  EXPECT_EQ(width, 48);
  press(server.name(), w, "Escape");
  // Closed by the person; the file that could not be read makes the status bad input.
  EXPECT_EQ(run.wait(10), 2) << run.err();
}

TEST(CliView, AnImageLargerThanTheScreenIsScaledToFitIt) {
  NEED_XDOTOOL();
  START_XVFB(server, "64x48x24");
  clitest::temp_dir dir;
  clitest::write_file(dir / "big.ppm", ppm(200, 100, 5));
  view_run run({dir / "big.ppm"}, server.name(), dir / "err");
  peer p(server.name());
  ASSERT_NE(p.dpy, nullptr);
  const Window w = p.find(dir / "big.ppm");
  ASSERT_NE(w, 0u) << run.err();
  int width = 0, height = 0;
  p.size(w, &width, &height);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 32);
  press(server.name(), w, "q");
  EXPECT_EQ(run.wait(10), 0);
  EXPECT_NE(run.err().find("200x100 is larger than the screen (64x48); shown at 64x32"),
            std::string::npos)
      << run.err();
}

TEST(CliView, AServerThatDiesMidViewEndsItWithAMessage) {
  START_XVFB(server, "320x200x8");
  clitest::temp_dir dir;
  clitest::write_file(dir / "p.ppm", ppm(30, 20, 1));
  view_run run({dir / "p.ppm"}, server.name(), dir / "err");
  {
    peer p(server.name());
    ASSERT_NE(p.dpy, nullptr);
    ASSERT_NE(p.find(dir / "p.ppm"), 0u) << run.err();
  }
  server.stop();
  EXPECT_EQ(run.wait(10), 3) << run.err();
  EXPECT_NE(run.err().find("vyrimg: view: the connection to the X server was lost"),
            std::string::npos)
      << run.err();
}

TEST(CliView, WithoutAnXServerOneLineNamesDisplayAndTheStatusIs3) {
  int number = 99;
  struct stat st;
  while (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &st) == 0 ||
         stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &st) == 0)
    ++number;
  const std::string png = clitest::sample("colour.png");
  struct row {
    std::vector<std::string> env;
    std::string says;
  } rows[] = {
      {{"DISPLAY=:" + std::to_string(number), "VYR_DISPLAY="},
       "cannot open the X display \":" + std::to_string(number) + "\" ($DISPLAY)"},
      {{"DISPLAY=", "VYR_DISPLAY="}, "$DISPLAY is not set"},
      {{"DISPLAY=:0", "VYR_DISPLAY=virtual:palette"}, "needs an X display"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.says);
    const auto start = std::chrono::steady_clock::now();
    const clitest::result res = vyrimg({"view", png}, "", r.env);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(res.status, 3);
    ASSERT_EQ(res.err_lines().size(), 1u) << res.err;
    EXPECT_EQ(res.err.rfind("vyrimg: view: ", 0), 0u) << res.err;
    EXPECT_NE(res.err.find(r.says), std::string::npos) << res.err;
  }
  // Nothing to show is bad usage.
  EXPECT_EQ(vyrimg({"view"}, "", {"DISPLAY="}).status, 2);
}
