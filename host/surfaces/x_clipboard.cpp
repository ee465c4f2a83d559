// The X clipboard: the CLIPBOARD selection of an X server, the host's clipboard when the
// configuration chooses it (vh_clipboard_choose); the clipboard file of imgfmt.cpp otherwise.
//
// A paste asks the selection's owner which targets it offers and takes the first image type
// the host reads (image/png, then BMP, then TGA), whole or in pieces (INCR), on a connection
// of its own, within time limits and up to kMaxPaste bytes.
//
// A copy is served by a helper process, since an owner answers every program that asks for
// as long as it owns the selection. The copying process forks twice, so that the helper is
// nobody's child (never a zombie) and outside the terminal's session; the helper puts its
// standard streams on /dev/null, opens a connection of its own, takes the selection and
// says on a socket to the host that it owns it (or why not); the copy returns only then.
// It answers until another program takes the selection, or until the host closes its end
// of the socket, unless the host sent the byte 'k' first (vyr_host_clipboard_keep): then
// it serves on after the host is gone.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "host_internal.h"
#include "surfaces/canvas.h"

#if VYR_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

bool vh_clipboard_choose(vyr_host* host, const char* kind, bool file_named, std::string* why) {
  const std::string k = kind ? kind : "";
  const std::string& disp = host->display;
  const bool x11_display = disp == "x11" || disp.rfind("x11:", 0) == 0;
  const std::string display_name = x11_display && disp.size() > 4 ? disp.substr(4) : "";
  const bool automatic = k.empty() || k == "auto";
  bool x11 = false;
  std::string name;
  if (automatic) {
    const char* env = getenv("DISPLAY");
    x11 = !file_named && (x11_display || (env && *env));
    name = x11_display ? display_name : "";
  } else if (k == "x11") {
    x11 = true;
    name = x11_display ? display_name : "";
  } else if (k.rfind("x11:", 0) == 0 && k.size() > 4) {
    x11 = true;
    name = k.substr(4);
  } else if (k != "file") {
    *why = "the clipboard kind \"" + k.substr(0, 64) + "\" is not auto, file, x11 or x11:NAME";
    return false;
  }
#if !VYR_HAVE_X11
  if (x11 && !automatic) {
    *why = "this host is built without Xlib: the clipboard kind " + k + " cannot be served";
    return false;
  }
  x11 = false;
#endif
  host->clipboard_x11 = x11;
  host->clipboard_display = x11 ? name : "";
  host->clipboard_kind = x11 ? "x11:" + name : "file";
  return true;
}

#if VYR_HAVE_X11

namespace {

using steady = std::chrono::steady_clock;

constexpr size_t kMaxPaste = size_t{256} << 20;  // the most a paste takes
constexpr int kAnswerMs = 5000;    // how long an owner may take for each answer or piece
constexpr int kPasteMs = 120000;   // how long one paste may take in all
constexpr int kOwnMs = 10000;      // how long the helper may take to own the selection
constexpr int kStallMs = 30000;    // a piecewise transfer idle this long is given up

int64_t ms_left(steady::time_point until) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now()).count();
}
steady::time_point after_ms(int ms) { return steady::now() + std::chrono::milliseconds(ms); }

// The atoms of the conversation; `readable` holds the image types the host reads, best first.
struct atoms {
  Atom clipboard, targets, timestamp, incr, png, bmp, property;
  std::vector<Atom> readable;
};

atoms intern(Display* dpy) {
  static const char* const names[] = {"CLIPBOARD",  "TARGETS",     "TIMESTAMP",      "INCR",
                                      "image/png",  "image/bmp",   "VYR_SELECTION",  "image/x-bmp",
                                      "image/x-ms-bmp", "image/x-MS-bmp", "image/x-tga", "image/tga",
                                      "image/x-targa"};
  constexpr int n = sizeof names / sizeof names[0];
  Atom got[n] = {};
  XInternAtoms(dpy, const_cast<char**>(names), n, False, got);
  atoms a{got[0], got[1], got[2], got[3], got[4], got[5], got[6], {}};
  a.readable = {got[4], got[5], got[7], got[8], got[9], got[10], got[11], got[12]};
  return a;
}

// The next event that `want` takes, by `until`; false at the time limit or when the
// connection is lost.
template <class Want>
bool wait_for(Display* dpy, XEvent* ev, steady::time_point until, const bool* dead, Want want) {
  while (true) {
    while (!*dead && XPending(dpy) > 0) {
      XNextEvent(dpy, ev);
      if (want(*ev)) return true;
    }
    const int64_t left = ms_left(until);
    if (*dead || left <= 0) return false;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000))) < 0 && errno != EINTR)
      return false;
  }
}

// ---- paste --------------------------------------------------------------------------------

// Xlib's error handlers belong to the process: a paste sets its own for its connection and
// puts the earlier ones back afterwards; errors of other connections go to those.
std::mutex g_paste_mutex;
Display* g_trapped = nullptr;
bool g_trap_dead = false;
XErrorHandler g_prev_error = nullptr;
XIOErrorHandler g_prev_io = nullptr;

int trap_error(Display* dpy, XErrorEvent* ev) {
  if (dpy == g_trapped) return 0;
  return g_prev_error ? g_prev_error(dpy, ev) : 0;
}
int trap_io(Display* dpy) {
  if (dpy == g_trapped) return 0;
  return g_prev_io ? g_prev_io(dpy) : 0;
}
void trap_io_exit(Display* dpy, void*) {
  if (dpy == g_trapped) g_trap_dead = true;
}

// The paste's connection with its handlers and window, closed when it goes.
class paste_link {
 public:
  explicit paste_link(Display* dpy) : lock_(g_paste_mutex), dpy(dpy) {
    g_trapped = dpy;
    g_trap_dead = false;
    g_prev_error = XSetErrorHandler(trap_error);
    g_prev_io = XSetIOErrorHandler(trap_io);
    XSetIOErrorExitHandler(dpy, trap_io_exit, nullptr);
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, win, PropertyChangeMask);
  }
  ~paste_link() {
    if (!g_trap_dead) XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    XSetErrorHandler(g_prev_error);
    XSetIOErrorHandler(g_prev_io);
    g_trapped = nullptr;
  }
  paste_link(const paste_link&) = delete;
  paste_link& operator=(const paste_link&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;

 public:
  Display* dpy;
  Window win = 0;
};

enum class got { ok, none, too_big, failed };

// Reads a property of the window whole and deletes it: 8-bit data as bytes, 32-bit items
// as the longs Xlib gives. Refuses one of more than `cap` bytes.
got take_property(Display* dpy, Window win, Atom prop, size_t cap, Atom* type, int* format,
                  std::string* bytes) {
  unsigned char* data = nullptr;
  unsigned long n = 0, after = 0;
  if (XGetWindowProperty(dpy, win, prop, 0, 0, False, AnyPropertyType, type, format, &n, &after,
                         &data) != Success)
    return got::failed;
  if (data) XFree(data);
  if (*type == None) return got::none;
  if (after > cap) {
    XDeleteProperty(dpy, win, prop);
    return got::too_big;
  }
  bytes->clear();
  long offset = 0;  // in 32-bit units, as the protocol counts
  do {
    data = nullptr;
    if (XGetWindowProperty(dpy, win, prop, offset, 1L << 22, False, AnyPropertyType, type, format,
                           &n, &after, &data) != Success || !data)
      return got::failed;
    const size_t wire = n * static_cast<size_t>(*format / 8);
    const size_t held = *format == 32 ? n * sizeof(long) : wire;
    bytes->append(reinterpret_cast<const char*>(data), held);
    XFree(data);
    offset += static_cast<long>(wire / 4);
    if (wire == 0) break;
  } while (after > 0);
  XDeleteProperty(dpy, win, prop);
  return got::ok;
}

enum class answer { data, refused, silent, lost, too_big };

// Asks the owner to convert the selection to `target` and takes what it gives, whole or
// piecewise (INCR: each new value of the property is the next piece, an empty one ends).
answer convert(paste_link& link, const atoms& a, Atom target, steady::time_point until,
               std::string* bytes, Atom* type) {
  Display* dpy = link.dpy;
  const auto step = [&] { return std::min(until, after_ms(kAnswerMs)); };
  const auto lost_or_silent = [] { return g_trap_dead ? answer::lost : answer::silent; };
  XDeleteProperty(dpy, link.win, a.property);
  XConvertSelection(dpy, a.clipboard, target, a.property, link.win, CurrentTime);
  XFlush(dpy);
  XEvent ev;
  if (!wait_for(dpy, &ev, step(), &g_trap_dead, [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == link.win &&
               e.xselection.selection == a.clipboard;
      }))
    return lost_or_silent();
  const Atom prop = ev.xselection.property;
  if (prop == None) return answer::refused;
  int format = 0;
  got g = take_property(dpy, link.win, prop, kMaxPaste, type, &format, bytes);
  if (g == got::too_big) return answer::too_big;
  if (g != got::ok) return answer::refused;
  if (*type != a.incr) return answer::data;
  // The INCR property holds a lower bound of the size; deleting it asked for the first piece.
  if (format == 32 && bytes->size() >= sizeof(long)) {
    long size = 0;
    memcpy(&size, bytes->data(), sizeof size);
    if (size < 0 || static_cast<unsigned long>(size) > kMaxPaste) return answer::too_big;
  }
  bytes->clear();
  std::string piece;
  while (true) {
    if (!wait_for(dpy, &ev, step(), &g_trap_dead, [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == link.win &&
                 e.xproperty.atom == prop && e.xproperty.state == PropertyNewValue;
        }))
      return lost_or_silent();
    g = take_property(dpy, link.win, prop, kMaxPaste - bytes->size(), type, &format, &piece);
    if (g == got::too_big) return answer::too_big;
    if (g == got::none) continue;
    if (g != got::ok) return answer::refused;
    if (piece.empty()) return answer::data;
    bytes->append(piece);
  }
}

// The display a message names: "NAME", or the value of $DISPLAY and that it came from there.
std::string shown_display(const vyr_host* host) {
  if (!host->clipboard_display.empty()) return "\"" + host->clipboard_display + "\"";
  const char* env = getenv("DISPLAY");
  return "\"" + std::string(env ? env : "").substr(0, 255) + "\" ($DISPLAY)";
}

// A connection to the clipboard's X server within the display's time limit.
Display* open_link(const vyr_host* host, std::string* why) {
  const char* env = getenv("DISPLAY");
  if (host->clipboard_display.empty() && (!env || !*env)) {
    *why = "the clipboard is the X clipboard but $DISPLAY is not set (VYR_CLIPBOARD_KIND=file "
           "uses the clipboard file)";
    return nullptr;
  }
  Display* dpy = vh_x11_connect(host->clipboard_display, why);
  if (!dpy)
    *why = "the X clipboard cannot be used: " + *why +
           " (VYR_CLIPBOARD_KIND=file uses the clipboard file)";
  return dpy;
}

std::string atom_names(Display* dpy, const std::vector<Atom>& list) {
  std::string out;
  for (size_t i = 0; i < list.size() && i < 8; ++i) {
    char* name = XGetAtomName(dpy, list[i]);
    if (!name) continue;
    out += (out.empty() ? "" : ", ") + std::string(name).substr(0, 64);
    XFree(name);
  }
  if (list.size() > 8) out += ", ...";
  return out.empty() ? "nothing" : out;
}

// ---- the helper that serves a copy ----------------------------------------------------------

// Requests that the server refused (a requestor's window gone): their windows, by the helper.
std::vector<XID> g_refused;

int helper_error(Display*, XErrorEvent* ev) {
  if (g_refused.size() < 1024) g_refused.push_back(ev->resourceid);
  return 0;
}
// A lost connection ends the helper: it cannot serve anyone any more.
int helper_io(Display*) { _exit(0); }

void say(int fd, const std::string& line) {
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// One piecewise transfer to a requestor: the next piece goes when it deletes the property.
struct transfer {
  Window win;
  Atom prop, type;
  const std::string* data;
  size_t sent;
  steady::time_point last;
};

// What the helper serves: the PNG bytes, and the pixels for a BMP made at the first request.
struct payload {
  const std::string& png;
  const std::vector<uint32_t>& argb;
  int32_t width, height;
  std::string bmp;
  bool bmp_tried = false;

  const std::string* of(const atoms& a, Atom target) {
    if (target == a.png) return &png;
    if (target != a.bmp) return nullptr;
    if (!bmp_tried) {
      bmp_tried = true;
      if (!vh_encode_image("BMP", argb, width, height, &bmp)) bmp.clear();
    }
    return bmp.empty() ? nullptr : &bmp;
  }
};

class helper {
 public:
  helper(Display* dpy, const atoms& a, Window win, Time owned_at, payload& p)
      : dpy_(dpy), a_(a), win_(win), owned_at_(owned_at), p_(p) {
    const long most = XMaxRequestSize(dpy) * 4 - 64;
    piece_ = static_cast<size_t>(std::max(most, 4096L));
  }

  // Serves until the selection is taken (and every transfer begun has ended) or `link`
  // reaches its end without the byte that keeps the helper.
  void run(int link) {
    bool owning = true;
    while (owning || !sending_.empty()) {
      bool handled = false;
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        handled = true;
        if (ev.type == SelectionRequest) {
          request(ev.xselectionrequest, owning);
        } else if (ev.type == SelectionClear && ev.xselectionclear.selection == a_.clipboard) {
          owning = false;
        } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete &&
                   ev.xproperty.window != win_) {
          next_piece(ev.xproperty.window, ev.xproperty.atom);
        }
      }
      if (handled) XSync(dpy_, False);
      drop_failed();
      if (!owning && sending_.empty()) break;
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {link, POLLIN, 0}};
      XFlush(dpy_);
      if (poll(fds, link >= 0 ? 2 : 1, 1000) < 0 && errno != EINTR) break;
      if (link >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        char c = 0;
        const ssize_t n = read(link, &c, 1);
        if (n == 1 && c == 'k') {
          close(link);
          link = -1;
        } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
          return;  // the host closed without keeping the helper
        }
      }
    }
  }

 private:
  void request(const XSelectionRequestEvent& rq, bool owning) {
    XSelectionEvent re{};
    re.type = SelectionNotify;
    re.display = dpy_;
    re.requestor = rq.requestor;
    re.selection = rq.selection;
    re.target = rq.target;
    re.time = rq.time;
    re.property = None;
    // An old requestor names no property: the target's name is the property.
    const Atom prop = rq.property != None ? rq.property : rq.target;
    const bool in_time = rq.time == CurrentTime || rq.time >= owned_at_;
    if (owning && rq.selection == a_.clipboard && rq.owner == win_ && in_time) {
      if (rq.target == a_.targets) {
        Atom list[] = {a_.targets, a_.timestamp, a_.png, a_.bmp};
        XChangeProperty(dpy_, rq.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 4);
        re.property = prop;
      } else if (rq.target == a_.timestamp) {
        long t = static_cast<long>(owned_at_);
        XChangeProperty(dpy_, rq.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
        re.property = prop;
      } else if (const std::string* data = p_.of(a_, rq.target)) {
        send(rq.requestor, prop, rq.target, data);
        re.property = prop;
      }
    }
    XSendEvent(dpy_, rq.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&re));
  }

  // Data of at most one request's size goes whole; more goes piecewise (INCR), announced
  // with its size, each piece after the requestor deleted the last.
  void send(Window to, Atom prop, Atom type, const std::string* data) {
    if (data->size() <= piece_) {
      XChangeProperty(dpy_, to, prop, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data->data()),
                      static_cast<int>(data->size()));
      return;
    }
    XSelectInput(dpy_, to, PropertyChangeMask);
    long size = static_cast<long>(data->size());
    XChangeProperty(dpy_, to, prop, a_.incr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    std::erase_if(sending_, [&](const transfer& t) { return t.win == to && t.prop == prop; });
    sending_.push_back(transfer{to, prop, type, data, 0, steady::now()});
  }

  void next_piece(Window win, Atom prop) {
    auto it = std::find_if(sending_.begin(), sending_.end(),
                           [&](const transfer& t) { return t.win == win && t.prop == prop; });
    if (it == sending_.end()) return;
    const size_t n = std::min(piece_, it->data->size() - it->sent);
    XChangeProperty(dpy_, win, prop, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data->data() + it->sent),
                    static_cast<int>(n));
    it->sent += n;
    it->last = steady::now();
    if (n == 0) finish(it);  // the empty piece ends the transfer
  }

  void finish(std::vector<transfer>::iterator it) {
    const Window win = it->win;
    sending_.erase(it);
    if (std::none_of(sending_.begin(), sending_.end(),
                     [&](const transfer& t) { return t.win == win; }))
      XSelectInput(dpy_, win, NoEventMask);
  }

  // Transfers to windows the server no longer has, and those their requestor left idle.
  void drop_failed() {
    const auto now = steady::now();
    std::erase_if(sending_, [&](const transfer& t) {
      return std::find(g_refused.begin(), g_refused.end(), t.win) != g_refused.end() ||
             now - t.last > std::chrono::milliseconds(kStallMs);
    });
    g_refused.clear();
  }

  Display* dpy_;
  const atoms& a_;
  Window win_;
  Time owned_at_;
  payload& p_;
  size_t piece_ = 4096;
  std::vector<transfer> sending_;
};

// The server's time now: the time stamp of a change to a property of our window.
Time server_time(Display* dpy, Window win, Atom prop) {
  XChangeProperty(dpy, win, prop, XA_STRING, 8, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(""), 0);
  XFlush(dpy);
  XEvent ev;
  const bool dead = false;
  if (!wait_for(dpy, &ev, after_ms(kAnswerMs), &dead, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == prop;
      }))
    return CurrentTime;
  return ev.xproperty.time;
}

// The helper process, after the second fork: leaves the host's descriptors, signals and
// directory behind, takes the selection, says so on `link` and serves.
[[noreturn]] void helper_main(const std::string& display, payload& p, int link) {
  link = fcntl(link, F_DUPFD, 3);  // above the standard streams, whatever it was
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) signal(sig, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd)
    if (null >= 0 && null != fd) dup2(null, fd);
  if (null > 2 && null != link) close(null);
  if (link > 3) close_range(3, static_cast<unsigned>(link - 1), 0);
  close_range(static_cast<unsigned>(link + 1), ~0U, 0);
  if (chdir("/") != 0) {
    // Only so that the helper does not hold a directory; it serves from anywhere.
  }
  say(link, "P " + std::to_string(getpid()) + "\n");
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) {
    say(link, "E the clipboard's helper cannot open the X display \"" + display + "\"\n");
    _exit(1);
  }
  XSetErrorHandler(helper_error);
  XSetIOErrorHandler(helper_io);
  const atoms a = intern(dpy);
  const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(dpy, win, PropertyChangeMask);
  const Time owned_at = server_time(dpy, win, a.property);
  XSetSelectionOwner(dpy, a.clipboard, win, owned_at);
  if (XGetSelectionOwner(dpy, a.clipboard) != win) {
    say(link, "E the X server did not give the CLIPBOARD selection to the clipboard's helper\n");
    _exit(1);
  }
  say(link, "OK\n");
  helper h(dpy, a, win, owned_at, p);
  h.run(link);
  _exit(0);
}

// The helper serving this host's last copy: its process and the host's end of its socket.
std::mutex g_owner_mutex;
pid_t g_owner_pid = -1;
int g_owner_link = -1;

// Reads the helper's lines until it owns the selection, fails, or the time is up.
std::string helper_report(int link, pid_t* pid) {
  std::string text;
  const auto until = after_ms(kOwnMs);
  while (true) {
    for (size_t nl; (nl = text.find('\n')) != std::string::npos;) {
      const std::string line = text.substr(0, nl);
      text.erase(0, nl + 1);
      if (line.rfind("P ", 0) == 0) *pid = static_cast<pid_t>(atol(line.c_str() + 2));
      else return line;
    }
    const int64_t left = ms_left(until);
    if (left <= 0) return "T";
    pollfd p{link, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[512];
    const ssize_t n = read(link, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > 4096) return "E the clipboard's helper said too much";
  }
}

}  // namespace

int32_t vh_xclip_paste(vyr_host* host, img_record* image) {
  std::string why;
  Display* dpy = open_link(host, &why);
  if (!dpy) {
    vh_fail(why);
    return VYR_HOST_E_BADDISPLAY;
  }
  const std::string shown = shown_display(host);
  paste_link link(dpy);
  const atoms a = intern(dpy);
  if (XGetSelectionOwner(dpy, a.clipboard) == None) {
    vh_fail("the clipboard holds no image: no program owns the CLIPBOARD selection of the X "
            "display " + shown);
    return VYR_HOST_E_NOCLIP;
  }
  const auto until = after_ms(kPasteMs);
  const auto failed = [&](answer r, const std::string& what) {
    if (r == answer::too_big) {
      vh_fail("the clipboard's " + what + " is larger than " + std::to_string(kMaxPaste >> 20) +
              " MiB, more than a paste takes");
      return VYR_HOST_E_TOOBIG;
    }
    if (r == answer::lost) {
      vh_fail("the connection to the X display " + shown + " was lost during the paste");
      return VYR_HOST_E_IO;
    }
    if (r == answer::silent) {
      vh_fail("the owner of the clipboard of the X display " + shown + " did not answer within " +
              std::to_string(kAnswerMs / 1000) + " seconds (asked for " + what + ")");
      return VYR_HOST_E_IO;
    }
    vh_fail("the clipboard holds no image: its owner refused to give " + what);
    return VYR_HOST_E_NOCLIP;
  };

  // Which image types the owner offers; an owner that does not answer TARGETS is asked
  // for PNG all the same.
  std::string bytes;
  Atom type = None;
  Atom target = a.png;
  answer r = convert(link, a, a.targets, until, &bytes, &type);
  // TARGETS come as atoms (of type ATOM, or TARGETS from some older owners).
  if (r == answer::data && (type == XA_ATOM || type == a.targets)) {
    std::vector<Atom> offered(bytes.size() / sizeof(Atom));
    memcpy(offered.data(), bytes.data(), offered.size() * sizeof(Atom));
    target = None;
    for (Atom want : a.readable)
      if (std::find(offered.begin(), offered.end(), want) != offered.end()) {
        target = want;
        break;
      }
    if (target == None) {
      vh_fail("the clipboard holds no image the host reads (its owner offers " +
              atom_names(dpy, offered) + ")");
      return VYR_HOST_E_NOCLIP;
    }
  } else if (r != answer::refused && r != answer::data) {
    return failed(r, "its targets");
  }
  const std::string what = atom_names(dpy, {target});
  r = convert(link, a, target, until, &bytes, &type);
  if (r != answer::data) return failed(r, what);
  return vh_decode_image(bytes, "on the X display " + shown, "clipboard's " + what, image);
}

int32_t vh_xclip_copy(vyr_host* host, const std::string& png, const std::vector<uint32_t>& argb,
                      int32_t width, int32_t height) {
  // The server must be there before a helper is started for it.
  std::string why;
  Display* check = open_link(host, &why);
  if (!check) {
    vh_fail(why);
    return VYR_HOST_E_BADDISPLAY;
  }
  const std::string display = DisplayString(check);
  XCloseDisplay(check);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    vh_fail(std::string("the clipboard's helper cannot be started: ") + strerror(errno));
    return VYR_HOST_E_IO;
  }
  payload p{png, argb, width, height, {}, false};
  const pid_t middle = fork();
  if (middle == 0) {
    close(sv[0]);
    setsid();
    const pid_t pid = fork();
    if (pid != 0) _exit(pid > 0 ? 0 : 1);
    helper_main(display, p, sv[1]);
  }
  close(sv[1]);
  if (middle < 0) {
    const int err = errno;
    close(sv[0]);
    vh_fail(std::string("the clipboard's helper cannot be started: ") + strerror(err));
    return VYR_HOST_E_IO;
  }
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_t pid = -1;
  const std::string said = helper_report(sv[0], &pid);
  if (said != "OK") {
    if (said == "T" && pid > 0) kill(pid, SIGKILL);  // still there: its socket is open
    close(sv[0]);
    vh_fail(said == "T"    ? "the clipboard's helper did not own the CLIPBOARD selection of the "
                             "X display " + shown_display(host) + " within " +
                                 std::to_string(kOwnMs / 1000) + " seconds"
            : said.empty() ? std::string("the clipboard's helper ended before it owned the "
                                         "CLIPBOARD selection")
                           : said.substr(said.rfind("E ", 0) == 0 ? 2 : 0));
    return VYR_HOST_E_IO;
  }
  std::lock_guard<std::mutex> lock(g_owner_mutex);
  // The helper of an earlier copy has lost the selection to this one; it may go.
  if (g_owner_link >= 0) close(g_owner_link);
  g_owner_link = sv[0];
  g_owner_pid = pid;
  return 0;
}

void vh_xclip_close() {
  std::lock_guard<std::mutex> lock(g_owner_mutex);
  if (g_owner_link >= 0) close(g_owner_link);
  g_owner_link = -1;
  g_owner_pid = -1;
}

extern "C" int32_t vyr_host_clipboard_keep(vyr_host* host, int64_t* pid) {
  if (!host) return VYR_HOST_E_BADARG;
  std::lock_guard<std::mutex> lock(g_owner_mutex);
  if (g_owner_link < 0) return VYR_HOST_S_NOTAVAIL;
  // A helper that lost the selection has ended and closed its end: nothing to keep.
  const char keep = 'k';
  const bool sent = send(g_owner_link, &keep, 1, MSG_NOSIGNAL) == 1;
  close(g_owner_link);
  g_owner_link = -1;
  const pid_t owner = g_owner_pid;
  g_owner_pid = -1;
  if (!sent) return VYR_HOST_S_NOTAVAIL;
  if (pid) *pid = owner;
  return 0;
}

#else  // no Xlib: the file clipboard alone (vh_clipboard_choose never chooses the X one)

int32_t vh_xclip_paste(vyr_host*, img_record*) { return VYR_HOST_S_NOTAVAIL; }
int32_t vh_xclip_copy(vyr_host*, const std::string&, const std::vector<uint32_t>&, int32_t,
                      int32_t) {
  return VYR_HOST_S_NOTAVAIL;
}
void vh_xclip_close() {}
extern "C" int32_t vyr_host_clipboard_keep(vyr_host* host, int64_t*) {
  return host ? VYR_HOST_S_NOTAVAIL : VYR_HOST_E_BADARG;
}

#endif
