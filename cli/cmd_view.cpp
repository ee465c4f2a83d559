// vyrimg view FILE...: shows each image in a window on the X display, prepared for the
// display by the module (igdisplay: dithered to the display's palette on a palette server,
// shown as it is on a true-colour one). q or Escape closes the window; the arrow keys step
// through the files. An image larger than the screen is shown scaled down to fit it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "exit_status.h"
#include "vyrhost.h"
#include "vyrops.h"

namespace vyrimg {
namespace {

// The display setting the view opens: VYR_DISPLAY when it names an X display, else the X
// server of $DISPLAY. Empty, with the reason in `why`, when there is none to open.
std::string x_display_setting(std::string& why) {
  const char* chosen = std::getenv("VYR_DISPLAY");
  if (chosen && *chosen) {
    const std::string s = chosen;
    if (s == "x11" || s.rfind("x11:", 0) == 0) return s;
    why = "VYR_DISPLAY is \"" + s + "\", which has no windows; the view needs an X display "
          "(x11, or x11:NAME)";
    return {};
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    why = "no X display to show the images on: $DISPLAY is not set";
    return {};
  }
  return "x11";
}

// One file as it is shown: the image read, the copy prepared for the display (when one was
// needed) and, for an image larger than the screen, the scaled copy it was prepared from.
struct shown_image {
  img_record* read = nullptr;
  img_record* scaled = nullptr;
  img_record* prepared = nullptr;
  img_record* on_display() const { return prepared ? prepared : scaled ? scaled : read; }
};

class viewer {
 public:
  viewer(session& s, const common_options& opts) : s_(s), opts_(opts) {}
  ~viewer() {
    drop(current_);
    if (window_) vyr_host_window_close(s_.host(), window_);
  }

  // Reads, prepares and shows `name`; 0, or the exit status of a failure already told.
  int show(const std::string& name);
  // Waits for the person; the exit status of the view when it ends, or -1 to step by
  // `*step` files.
  int wait(int* step);

 private:
  void drop(shown_image& im) {
    if (im.prepared) s_.op<igfree_fn>(IMG_SLOT_IGFREE)(s_.task()->disp_allocator, im.prepared);
    s_.free_image(im.scaled);
    s_.free_image(im.read);
    im = shown_image{};
  }
  int fit_to_screen(const std::string& name, shown_image& im);

  session& s_;
  const common_options& opts_;
  host_surface* window_ = nullptr;
  shown_image current_;
};

// An image wider or taller than the screen is scaled down, keeping its proportions.
int viewer::fit_to_screen(const std::string& name, shown_image& im) {
  int32_t sw = 0, sh = 0;
  if (vyr_host_screen_size(s_.host(), &sw, &sh) != 0) return 0;
  const img_record* r = im.read;
  if (r->width <= sw && r->height <= sh) return 0;
  const double f = std::min(double(sw) / r->width, double(sh) / r->height);
  int32_t w = static_cast<int32_t>(r->width * f), h = static_cast<int32_t>(r->height * f);
  w = w < 1 ? 1 : w > sw ? sw : w;
  h = h < 1 ? 1 : h > sh ? sh : h;
  const vyrops_env env = {s_.vector(), vyr_host_tables(s_.host())};
  s_.fresh();
  const int32_t rc = vyrops_resample(&env, s_.alloc(), im.read, &im.scaled, w, h, VYROPS_BOX);
  if (rc != 0) {
    std::fprintf(stderr, "vyrimg: view: %s: %dx%d is larger than the screen (%dx%d) and cannot "
                 "be scaled to fit it: %s\n", name.c_str(), r->width, r->height, sw, sh,
                 s_.failure_text(rc).c_str());
    return exit_for(rc);
  }
  if (!opts_.quiet)
    std::fprintf(stderr, "vyrimg: view: %s: %dx%d is larger than the screen (%dx%d); shown at %dx%d\n",
                 name.c_str(), r->width, r->height, sw, sh, w, h);
  return 0;
}

int viewer::show(const std::string& name) {
  shown_image im;
  io_error err;
  if (read_image(s_, name, opts_.io, &im.read, err) != 0) return report(err);
  if (const int status = fit_to_screen(name, im); status != 0) {
    drop(im);
    return status;
  }
  host_task* task = s_.task();
  img_record* source = im.scaled ? im.scaled : im.read;
  s_.fresh();
  int32_t rc = s_.op<igdisplay_fn>(IMG_SLOT_IGDISPLAY)(task, task->surface, source, &im.prepared);
  if (rc != 0) {
    drop(im);
    return report(s_, rc, name);
  }
  img_record* shown = im.on_display();
  rc = window_ ? vyr_host_window_set(s_.host(), window_, name.c_str(), shown->width, shown->height)
               : vyr_host_window_open(s_.host(), name.c_str(), shown->width, shown->height, &window_);
  if (rc == 0) {
    const host_tables* t = vyr_host_tables(s_.host());
    auto draw = reinterpret_cast<host_img_draw_fn>(
        t->components[HOST_C_host_img_draw][HOST_F_host_img_draw]);
    rc = draw(shown, 0, 0, window_, 0, 0, shown->width, shown->height, 0);
  }
  if (rc != 0) {
    drop(im);
    return report(s_, rc, name);
  }
  // The image shown before keeps its display colours until this one is on the screen.
  drop(current_);
  current_ = im;
  if (opts_.verbose)
    std::fprintf(stderr, "vyrimg: view: %s: %dx%d shown\n", name.c_str(), shown->width,
                 shown->height);
  return 0;
}

int viewer::wait(int* step) {
  while (true) {
    vyr_window_event ev{};
    const int32_t rc = vyr_host_window_event(s_.host(), window_, -1, &ev);
    if (rc != 0) return report(s_, rc, "view");
    switch (ev.kind) {
      case VYR_WINDOW_CLOSED:
        return EXIT_OK;
      case VYR_WINDOW_LOST:
        std::fprintf(stderr, "vyrimg: view: the connection to the X server was lost\n");
        return EXIT_FAILED;
      case VYR_WINDOW_KEY:
        if (ev.key == 'q' || ev.key == 'Q' || ev.key == VYR_KEY_ESCAPE) return EXIT_OK;
        if (ev.key == VYR_KEY_RIGHT || ev.key == ' ' || ev.key == VYR_KEY_PAGE_DOWN) {
          *step = 1;
          return -1;
        }
        if (ev.key == VYR_KEY_LEFT || ev.key == VYR_KEY_PAGE_UP) {
          *step = -1;
          return -1;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

int cmd_view(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("view");
    return EXIT_OK;
  }
  common_options opts;
  std::vector<std::string> names;
  arg_cursor args(words);
  while (!args.done()) {
    if (parse_common(args, opts)) continue;
    if (is_option(args.peek())) throw usage_error("unknown option " + args.peek());
    names.push_back(args.take());
  }
  if (names.empty()) throw usage_error("view needs one or more images: vyrimg view FILE...");
  std::string why;
  const std::string setting = x_display_setting(why);
  if (setting.empty()) {
    std::fprintf(stderr, "vyrimg: view: %s\n", why.c_str());
    return EXIT_FAILED;
  }
  session s;
  session_config config;
  config.verbose = opts.verbose;
  config.debug = opts.debug;
  config.libraries = opts.libraries;
  config.display = setting;
  std::string error;
  if (s.open(config, error) != 0) {
    std::fprintf(stderr, "vyrimg: view: %s\n", error.c_str());
    return EXIT_FAILED;
  }

  // Files that cannot be shown are told and left out; the view goes on with the others.
  viewer v(s, opts);
  int worst = EXIT_OK;
  std::vector<bool> failed(names.size(), false);
  const size_t n = names.size();
  size_t at = 0, left = n;
  int step = 1;
  // The files go round: the last one's next is the first.
  auto next = [&](size_t i) { return step > 0 ? (i + 1) % n : (i + n - 1) % n; };
  while (left > 0) {
    if (failed[at]) {
      at = next(at);
      continue;
    }
    const int status = v.show(names[at]);
    if (status != 0) {
      failed[at] = true;
      --left;
      worst = std::max(worst, status);
      at = next(at);
      continue;
    }
    const int end = v.wait(&step);
    if (end >= 0) return std::max(worst, end);
    at = next(at);
  }
  return worst;
}

}  // namespace vyrimg
