// The X clipboard on a real X server: each test starts an Xvfb, opens the host with the
// clipboard kind x11:NAME and checks what it copies against what xclip reads, and what it
// pastes against what xclip offers. Every helper process and xclip a test starts is ended
// by the test. Skipped only when Xvfb cannot start.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "host/hostfmt_fixture.h"
#include "support/xvfb.h"

// Xlib's macros (None, Bool, Status) would clash with the test framework's names: last.
#include <X11/Xlib.h>

namespace {

// True while the process exists and has not ended (a helper is nobody's child, so an ended
// one may linger as a zombie until its reaper takes it).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool until(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace

class XClipboardTest : public HostFormatTest {
 protected:
  void SetUp() override {
    server = std::make_unique<xvfb>("320x240x24");
    if (!server->up()) GTEST_SKIP() << server->why();
    HostFormatTest::SetUp();
  }
  void configure(vyr_host_config& cfg) override {
    HostFormatTest::configure(cfg);
    kind = "x11:" + server->name();
    cfg.clipboard = kind.c_str();
    saved_cfg.clipboard = kind.c_str();
  }
  void TearDown() override {
    for (pid_t pid : started) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, WNOHANG);
    }
    HostFormatTest::TearDown();
    if (watcher) XCloseDisplay(watcher);
    // Ending the server ends any helper still connected to it as well.
    server.reset();
  }

  // xclip with DISPLAY set to the test's server; its standard output.
  std::string xclip(const std::string& args, int* status = nullptr) {
    return run("DISPLAY=" + server->name() + " xclip -selection clipboard " + args, status);
  }
  // xclip offering `file` as `type` from the foreground, until the test ends it. The owner
  // before must still be connected (or gone): the server gives a new client the window
  // numbers of one that left.
  pid_t xclip_offer(const std::string& type, const std::string& file) {
    const unsigned long before = owner();
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      setenv("DISPLAY", server->name().c_str(), 1);
      execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-t", type.c_str(), "-i",
             file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) started.push_back(pid);
    EXPECT_TRUE(until([&] {
      const unsigned long now = owner();
      return now != 0 && now != before;
    })) << "xclip did not take the clipboard";
    return pid;
  }
  void end(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    started.erase(std::remove(started.begin(), started.end(), pid), started.end());
    EXPECT_TRUE(until([&] { return owner() == 0; }));
  }
  // The window that owns the CLIPBOARD selection now (0 for none).
  unsigned long owner() {
    if (!watcher) watcher = XOpenDisplay(server->name().c_str());
    return watcher ? XGetSelectionOwner(watcher, XInternAtom(watcher, "CLIPBOARD", False)) : 0;
  }
  // The pixels of a PNG or BMP file as the host reads them back.
  std::string pixels_of(const std::string& file, const char* options) {
    img_record* img = nullptr;
    if (read(&img, file, options) != 0) return "(unreadable: " + last() + ")";
    std::string rgb = rgb_of(img);
    release(img);
    return rgb;
  }
  // A w x h image of noise, which no compression makes small.
  img_record* noise_image(int w, int h) {
    img_record* img = rgb_image(w, h);
    uint32_t s = 12345;
    for (int32_t i = 0; i < img->data_length; ++i) {
      s = s * 1103515245u + 12345u;
      img->data[i] = static_cast<uint8_t>(s >> 24);
    }
    return img;
  }
  // The last line logged.
  std::string last() const { return log.lines.empty() ? "" : log.lines.back().second; }
  // Opens the host again after the test closed it.
  void reopen() {
    ASSERT_EQ(vyr_host_open(&saved_cfg, &host), 0) << vyr_host_last_error(nullptr);
    vector = vyr_host_vector(host);
  }
  int32_t copy(img_record* img) { return write(img, "", "FORMAT=CLIPBOAR"); }
  int32_t paste(img_record** out) { return read(out, "", "FORMAT=CLIPBOAR"); }

  std::unique_ptr<xvfb> server;
  Display* watcher = nullptr;  // the test's own connection
  std::string kind;
  std::vector<pid_t> started;
};

// Puts $DISPLAY back as it was when it goes.
struct display_env {
  display_env() : had(getenv("DISPLAY") != nullptr), value(had ? getenv("DISPLAY") : "") {}
  ~display_env() {
    if (had) setenv("DISPLAY", value.c_str(), 1);
    else unsetenv("DISPLAY");
  }
  bool had;
  std::string value;
};

TEST(XClipboardKind, FollowsTheConfiguration) {
  display_env saved;
  struct row {
    const char* kind;
    const char* file;
    const char* display_env;
    const char* in_force;
  } rows[] = {
      {nullptr, nullptr, nullptr, "file"},           // no window system: the file
      {nullptr, nullptr, ":5", "x11:"},              // $DISPLAY: its X server
      {"auto", "/tmp/vyr-some-clip", ":5", "file"},  // a clipboard file named: the file
      {"file", nullptr, ":5", "file"},
      {"x11", nullptr, nullptr, "x11:"},
      {"x11:other:3", "/tmp/vyr-some-clip", nullptr, "x11:other:3"},
  };
  for (const row& r : rows) {
    if (r.display_env) setenv("DISPLAY", r.display_env, 1);
    else unsetenv("DISPLAY");
    vyr_host_config cfg;
    vyr_host_config_default(&cfg);
    cfg.module_path = VYR_MODULE_DIR;
    cfg.display = "virtual:truecolor";
    cfg.clipboard = r.kind;
    cfg.clipboard_file = r.file;
    vyr_host* host = nullptr;
    ASSERT_EQ(vyr_host_open(&cfg, &host), 0) << vyr_host_last_error(nullptr);
    EXPECT_STREQ(vyr_host_clipboard_kind(host), r.in_force) << (r.kind ? r.kind : "(default)");
    // Nothing was copied: there is no helper to keep.
    EXPECT_EQ(vyr_host_clipboard_keep(host, nullptr), VYR_HOST_S_NOTAVAIL);
    vyr_host_close(host);
  }
  vyr_host_config cfg;
  vyr_host_config_default(&cfg);
  cfg.module_path = VYR_MODULE_DIR;
  cfg.clipboard = "wayland";
  vyr_host* host = nullptr;
  EXPECT_EQ(vyr_host_open(&cfg, &host), VYR_HOST_E_BADARG);
  EXPECT_NE(std::string(vyr_host_last_error(nullptr)).find("\"wayland\""), std::string::npos);
}

TEST(XClipboardKind, AnX11DisplayBringsTheClipboardOfItsServer) {
  START_XVFB(server, "320x240x24");
  display_env saved;
  unsetenv("DISPLAY");
  const std::string setting = "x11:" + server.name();
  vyr_host_config cfg;
  vyr_host_config_default(&cfg);
  cfg.module_path = VYR_MODULE_DIR;
  cfg.display = setting.c_str();
  vyr_host* host = nullptr;
  ASSERT_EQ(vyr_host_open(&cfg, &host), 0) << vyr_host_last_error(nullptr);
  EXPECT_EQ(std::string(vyr_host_clipboard_kind(host)), setting);
  vyr_host_close(host);
}

TEST_F(XClipboardTest, CopyIsReadByXclipAsPngAndAsBmp) {
  img_record* image = rgb_image(37, 23);
  ASSERT_EQ(copy(image), 0) << last();
  const std::string targets = xclip("-t TARGETS -o");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
  int status = -1;
  put("out.png", xclip("-t image/png -o", &status));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(pixels_of(path("out.png"), "FORMAT=PNG"), rgb_of(image));
  put("out.bmp", xclip("-t image/bmp -o", &status));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(pixels_of(path("out.bmp"), "HFORMAT=BMP"), rgb_of(image));
  // The image is left as it was, and the clipboard file is not used.
  EXPECT_EQ(image->display, 0u);
  EXPECT_FALSE(std::filesystem::exists(clip));
  release(image);
  // A host that closes without keeping its helper ends it: the selection goes.
  vyr_host_close(host);
  host = nullptr;
  EXPECT_TRUE(until([&] { return owner() == 0; }));
}

TEST_F(XClipboardTest, AKeptHelperServesAfterCloseUntilAnotherProgramTakesTheSelection) {
  img_record* image = rgb_image(16, 9);
  ASSERT_EQ(copy(image), 0);
  // A second copy takes the selection from the first copy's helper, which ends.
  img_record* second = rgb_image(19, 4);
  ASSERT_EQ(copy(second), 0);
  int64_t pid = 0;
  ASSERT_EQ(vyr_host_clipboard_keep(host, &pid), 0);
  ASSERT_GT(pid, 0);
  started.push_back(static_cast<pid_t>(pid));
  EXPECT_EQ(vyr_host_clipboard_keep(host, nullptr), VYR_HOST_S_NOTAVAIL);  // kept once
  const std::string want = rgb_of(second);
  release(image);
  release(second);
  vyr_host_close(host);
  host = nullptr;
  EXPECT_TRUE(running(static_cast<pid_t>(pid)));
  put("kept.png", xclip("-t image/png -o"));
  EXPECT_EQ(std::filesystem::file_size(path("kept.png")) > 0, true);
  // A new host reads it through the X clipboard as well.
  reopen();
  img_record* back = nullptr;
  ASSERT_EQ(paste(&back), 0) << last();
  EXPECT_EQ(rgb_of(back), want);
  release(back);
  put("text", "some words");
  end(xclip_offer("UTF8_STRING", path("text")));
  EXPECT_TRUE(until([&] { return !running(static_cast<pid_t>(pid)); }));
}

TEST_F(XClipboardTest, PastesWhatXclipOffersAsPngOrAsBmp) {
  img_record* image = rgb_image(29, 17);
  ASSERT_EQ(write(image, path("in.png"), "FORMAT=PNG"), 0);
  ASSERT_EQ(write(image, path("in.bmp"), "HFORMAT=BMP"), 0);
  for (const char* type : {"image/png", "image/bmp"}) {
    const pid_t offer = xclip_offer(type, path(std::string(type) == "image/png" ? "in.png" : "in.bmp"));
    img_record* back = nullptr;
    ASSERT_EQ(paste(&back), 0) << type << ": " << last();
    EXPECT_EQ(rgb_of(back), rgb_of(image)) << type;
    EXPECT_EQ(std::string(back->aux->from_format, 8), "CLPB    ");
    release(back);
    end(offer);
  }
  release(image);
}

TEST_F(XClipboardTest, LargeImagesTravelInPiecesBothWays) {
  // Its PNG (some 3 MB) is above what one request of the server carries either way.
  img_record* image = noise_image(1100, 900);
  ASSERT_EQ(copy(image), 0) << last();
  int status = -1;
  put("big.png", xclip("-t image/png -o", &status));
  ASSERT_EQ(status, 0);
  EXPECT_GT(std::filesystem::file_size(path("big.png")), size_t{2} << 20);
  const std::string want = rgb_of(image);
  EXPECT_EQ(pixels_of(path("big.png"), "FORMAT=PNG"), want);
  release(image);
  vyr_host_close(host);  // its helper goes; xclip serves the same bytes next
  ASSERT_TRUE(until([&] { return owner() == 0; }));
  reopen();
  const pid_t offer = xclip_offer("image/png", path("big.png"));
  img_record* back = nullptr;
  ASSERT_EQ(paste(&back), 0) << last();
  EXPECT_EQ(rgb_of(back), want);
  release(back);
  end(offer);
}

TEST_F(XClipboardTest, PasteRefusalsSayWhy) {
  img_record* back = nullptr;
  // Nobody owns the selection.
  EXPECT_EQ(paste(&back), VYR_HOST_E_NOCLIP);
  EXPECT_TRUE(log.contains("no program owns the CLIPBOARD selection of the X display \"" +
                           server->name() + "\""));
  // The owner offers text only.
  put("text", "some words");
  pid_t offer = xclip_offer("UTF8_STRING", path("text"));
  EXPECT_EQ(paste(&back), VYR_HOST_E_NOCLIP);
  EXPECT_TRUE(log.contains("no image the host reads (its owner offers TARGETS, UTF8_STRING)"))
      << last();
  end(offer);
  // The owner offers PNG and gives bytes that are no PNG.
  offer = xclip_offer("image/png", path("text"));
  EXPECT_EQ(paste(&back), VYR_HOST_E_BADIMAGE);
  EXPECT_TRUE(log.contains("clipboard's image/png")) << last();
  end(offer);
  // An owner that never answers: the paste gives up after its time limit.
  Display* silent = XOpenDisplay(server->name().c_str());
  ASSERT_NE(silent, nullptr);
  const Window w = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), w, CurrentTime);
  XSync(silent, False);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(paste(&back), VYR_HOST_E_IO);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_TRUE(log.contains("did not answer within 5 seconds")) << last();
  XCloseDisplay(silent);
  EXPECT_EQ(back, nullptr);
}

TEST_F(XClipboardTest, AnOwnerThatAnnouncesMoreThanAPasteTakesIsRefusedBeforeItSends) {
  // An owner of the test's own: it offers image/png and announces 2 GiB to come in pieces.
  const pid_t owner_pid = fork();
  if (owner_pid == 0) {
    Display* dpy = XOpenDisplay(server->name().c_str());
    if (!dpy) _exit(1);
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom targets = XInternAtom(dpy, "TARGETS", False);
    const Atom png = XInternAtom(dpy, "image/png", False);
    const Atom incr = XInternAtom(dpy, "INCR", False);
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, clipboard, w, CurrentTime);
    for (int answered = 0; answered < 10;) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != SelectionRequest) continue;
      const XSelectionRequestEvent& rq = ev.xselectionrequest;
      XSelectionEvent re{};
      re.type = SelectionNotify;
      re.requestor = rq.requestor;
      re.selection = rq.selection;
      re.target = rq.target;
      re.property = rq.property;
      re.time = rq.time;
      if (rq.target == targets) {
        Atom list[] = {targets, png};
        XChangeProperty(dpy, rq.requestor, rq.property, 4 /* ATOM */, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 2);
      } else {
        long size = 0x7FFFFFFF;
        XChangeProperty(dpy, rq.requestor, rq.property, incr, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
      }
      XSendEvent(dpy, rq.requestor, False, 0, reinterpret_cast<XEvent*>(&re));
      XFlush(dpy);
      ++answered;
    }
    _exit(0);
  }
  ASSERT_GT(owner_pid, 0);
  started.push_back(owner_pid);
  ASSERT_TRUE(until([&] { return owner() != 0; }));
  img_record* back = nullptr;
  EXPECT_EQ(paste(&back), VYR_HOST_E_TOOBIG);
  EXPECT_TRUE(log.contains("clipboard's image/png is larger than 256 MiB")) << last();
  EXPECT_EQ(back, nullptr);
}

TEST_F(XClipboardTest, WithoutTheXServerCopyAndPasteFailNamingTheDisplay) {
  // The host opened again on a display number no test server takes: the number of a server
  // just stopped may be another test's by now.
  vyr_host_close(host);
  host = nullptr;
  const std::string name = ":64999";
  kind = "x11:" + name;
  vyr_host_config cfg = saved_cfg;
  cfg.clipboard = kind.c_str();
  ASSERT_EQ(vyr_host_open(&cfg, &host), 0) << vyr_host_last_error(nullptr);
  vector = vyr_host_vector(host);
  img_record* image = rgb_image(5, 5);
  EXPECT_EQ(copy(image), VYR_HOST_E_BADDISPLAY);
  EXPECT_TRUE(log.contains("cannot open the X display \"" + name + "\"")) << last();
  img_record* back = nullptr;
  EXPECT_EQ(paste(&back), VYR_HOST_E_BADDISPLAY);
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(vyr_host_clipboard_keep(host, nullptr), VYR_HOST_S_NOTAVAIL);
  // The image is untouched and nothing went to the clipboard file.
  EXPECT_EQ(image->display, 0u);
  EXPECT_FALSE(std::filesystem::exists(clip));
  release(image);
}
