// The X11 display: the display of an X server through Xlib. The default visual of the
// default screen decides the display class; colours are cells of the default colormap
// (XAllocColor, XQueryColor, XFreeColors); a realized image becomes an XImage in the
// visual's format and a Pixmap on the server. Surfaces are windows and off-screen pixmaps:
// each keeps what is drawn on it in a pixmap of its own, from which a window is redrawn
// when the server exposes it and from which a capture reads (XGetImage).
//
// The connection is opened on a thread of its own with a time limit, so a server that
// accepts and never answers (or a host name that does not resolve) does not hang the host.
// Server errors are caught by an error handler that records them; a lost connection marks
// the display dead instead of ending the process.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "display/display.h"
#include "host_internal.h"

namespace {

enum xclass { MONO = 1, GREY = 3, STATIC = 4, TRUECOLOR = 5, PALETTE = 6, DIRECTCOLOR = 7 };

constexpr int64_t kMaxPixels = int64_t{1} << 26;  // largest realized image, in pixels
constexpr int32_t kMaxSide = 32767;                // the protocol's largest pixmap side
constexpr int kOpenSeconds = 5;                    // how long the server may take to answer

struct rgb8 {
  uint8_t r, g, b;
  bool operator==(const rgb8&) const = default;
};
inline rgb8 high_bytes(uint16_t r, uint16_t g, uint16_t b) {
  return rgb8{static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(g >> 8),
              static_cast<uint8_t>(b >> 8)};
}
inline int32_t distance(rgb8 a, rgb8 b) {
  const int32_t dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// The first server error on the display being watched; Xlib calls the handler from within
// the call that reads the error, and every call is made under the display layer's lock.
Display* g_watched = nullptr;
int g_error = 0;
bool g_dead = false;

int on_error(Display* dpy, XErrorEvent* ev) {
  if (dpy == g_watched && g_error == 0) g_error = ev->error_code ? ev->error_code : -1;
  return 0;
}
int on_io_error(Display*) { return 0; }
void on_io_exit(Display* dpy, void*) {
  if (dpy == g_watched) {
    g_dead = true;
    vh_logf(VYR_LOG_ERROR, "the connection to the X server was lost");
  }
}

// One channel of a true-colour pixel: where the mask is, how many bits it has, and the
// channel value that shows each 8-bit level.
struct channel {
  uint32_t shift = 0, bits = 0;
  uint32_t level[256] = {};
  explicit channel(unsigned long mask) {
    if (mask) {
      while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
      }
      while (mask & 1) {
        mask >>= 1;
        ++bits;
      }
    }
    // Until the server says otherwise: the level rounded to the channel's bits.
    const uint64_t top = bits ? (uint64_t{1} << bits) - 1 : 0;
    for (uint32_t v = 0; v < 256; ++v)
      level[v] = static_cast<uint32_t>((uint64_t{v} * 257 * top + 0x8000) >> 16) << shift;
  }
  // The colours the server shows for each channel value: every level takes the nearest
  // (the first of equals), as the server's own colour allocation does.
  void learn(const std::vector<uint16_t>& shows) {
    if (shows.empty()) return;
    shows_ = shows;
    for (uint32_t v = 0; v < 256; ++v) {
      const int32_t want = static_cast<int32_t>(v * 257);
      size_t best = 0;
      for (size_t i = 1; i < shows.size(); ++i)
        if (abs(shows[i] - want) < abs(shows[best] - want)) best = i;
      level[v] = static_cast<uint32_t>(best) << shift;
    }
  }
  uint32_t put(uint16_t v) const { return level[v >> 8]; }
  // What the server shows for the channel of a pixel, when it was learnt.
  bool shows(uint32_t pixel, uint16_t* v) const {
    const size_t i = bits ? (pixel >> shift) & ((uint32_t{1} << bits) - 1) : 0;
    if (i >= shows_.size()) return false;
    *v = shows_[i];
    return true;
  }
  std::vector<uint16_t> shows_;
};

class x11_display;

class x11_image : public vh_display_image {
 public:
  explicit x11_image(x11_display* owner) : owner_(owner) {}
  ~x11_image() override;
  const std::vector<uint32_t>& pixels() const override { return pixels_; }

  std::vector<uint32_t> pixels_;
  std::vector<uint32_t> cells_;  // colour references held while the image is realized
  XImage* ximage_ = nullptr;
  Pixmap pixmap_ = 0;
  int32_t width_ = 0, height_ = 0;

 private:
  x11_display* owner_;
};

// A window or off-screen surface: `shown_` holds what was drawn; a window is redrawn from it.
class x11_surface : public vh_display_surface {
 public:
  explicit x11_surface(x11_display* owner) : owner_(owner) {}
  ~x11_surface() override;
  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  bool is_window() const override { return is_window_; }

  bool is_window_ = false;
  Window window_ = 0;  // 0 when the window is gone (or for an off-screen surface)
  Pixmap shown_ = 0;
  int32_t width_ = 0, height_ = 0;

 private:
  x11_display* owner_;
};

class x11_display : public vh_display {
 public:
  x11_display(Display* dpy, XErrorHandler previous, XIOErrorHandler previous_io)
      : dpy_(dpy), previous_(previous), previous_io_(previous_io) {
    const int screen = DefaultScreen(dpy);
    visual_ = DefaultVisual(dpy, screen);
    depth_ = DefaultDepth(dpy, screen);
    colormap_ = DefaultColormap(dpy, screen);
    root_ = RootWindow(dpy, screen);
    entries_ = visual_->map_entries;
    switch (visual_->c_class) {
      case StaticGray:
      case GrayScale:
        cls_ = depth_ == 1 ? MONO : GREY;
        break;
      case StaticColor:
        cls_ = depth_ == 1 ? MONO : STATIC;
        break;
      case PseudoColor:
        cls_ = depth_ == 1 ? MONO : PALETTE;
        break;
      case DirectColor:
        cls_ = DIRECTCOLOR;
        break;
      default:
        cls_ = TRUECOLOR;
        break;
    }
    dynamic_ = visual_->c_class == GrayScale || visual_->c_class == PseudoColor ||
               visual_->c_class == DirectColor;
    red_ = channel(visual_->red_mask);
    green_ = channel(visual_->green_mask);
    blue_ = channel(visual_->blue_mask);
    if (visual_->c_class == TrueColor) learn_levels();
    const uint32_t rgb_bits = red_.bits + green_.bits + blue_.bits;
    if (true_colour() && depth_ == 32 && rgb_bits == 24) {
      alpha_ = channel(0xFFFFFFFFul & ~(visual_->red_mask | visual_->green_mask | visual_->blue_mask));
      has_alpha_ = alpha_.bits == 8;
    }
    colours_ = cls_ == MONO ? 2
               : true_colour() ? (rgb_bits >= 30 ? (1 << 30) : (1 << rgb_bits))
                               : entries_;
    // The character cell of the default font (the default GC's font).
    if (XFontStruct* font = XQueryFont(dpy, XGContextFromGC(DefaultGC(dpy, screen)))) {
      if (font->max_bounds.width > 0 && font->ascent + font->descent > 0) {
        cell_w_ = font->max_bounds.width;
        cell_h_ = font->ascent + font->descent;
      }
      XFreeFontInfo(nullptr, font, 1);
    }
    settle();
  }

  ~x11_display() override {
    // The GC is the client's memory too: freed even when the server is gone.
    if (gc_) XFreeGC(dpy_, gc_);
    XCloseDisplay(dpy_);
    g_watched = nullptr;
    XSetErrorHandler(previous_);
    XSetIOErrorHandler(previous_io_);
  }

  uint32_t caps() const override {
    static constexpr uint32_t kCaps[8] = {0, DISP_CAP_BILEVEL, 0, DISP_CAP_BILEVEL_TRY,
                                          DISP_CAP_SYSPALETTE, DISP_CAP_TRUECOLOR,
                                          DISP_CAP_PALETTE, DISP_CAP_TRUECOLOR2};
    return kCaps[cls_] | (has_alpha_ ? static_cast<uint32_t>(DISP_CAP_ALPHA) : 0u);
  }
  int32_t color_count() const override { return colours_; }
  void cell_size(int32_t* w, int32_t* h) const override {
    *w = cell_w_;
    *h = cell_h_;
  }

  int32_t colors_alloc(disp_color* records, int32_t count) override {
    if (g_dead) return dead();
    std::vector<uint32_t> taken;
    fullness full;
    for (int32_t i = 0; i < count; ++i) {
      disp_color& rec = records[i];
      const rgb8 want = high_bytes(rec.red, rec.green, rec.blue);
      XColor shown;
      if (!allocate(want, &full, &shown)) {
        release(taken);
        vh_logf(VYR_LOG_ERROR, "the X colormap has no colour to share for colour %d of %d",
                i + 1, count);
        return g_dead ? VYR_HOST_E_NOTDISPLAY : VYR_HOST_E_BADCOLOR;
      }
      taken.push_back(static_cast<uint32_t>(shown.pixel));
      rec.pixel = static_cast<uint32_t>(shown.pixel);
      if (high_bytes(shown.red, shown.green, shown.blue) == want) {
        rec.red = shown.red;
        rec.green = shown.green;
        rec.blue = shown.blue;
        rec.status = 0;
      } else {
        rec.status = DISP_COLOR_DIFFERENT;  // the caller asks what it is
      }
    }
    return 0;
  }

  int32_t color_query(uint32_t pixel, cmap_entry* shown) override {
    if (g_dead) return dead();
    // A cell of a shared colour table is a colour only while a reference here holds it.
    if (!valid_pixel(pixel) || (dynamic_ && !true_colour() && !refs_.count(pixel)))
      return VYR_HOST_E_BADCOLOR;
    // A TrueColor colormap is fixed and known: no question to the server.
    if (visual_->c_class == TrueColor && red_.shows(pixel, &shown->red) &&
        green_.shows(pixel, &shown->green) && blue_.shows(pixel, &shown->blue))
      return 0;
    XColor c{};
    c.pixel = pixel;
    XQueryColor(dpy_, colormap_, &c);
    if (settle() != 0) return VYR_HOST_E_BADCOLOR;
    *shown = cmap_entry{c.red, c.green, c.blue};
    return 0;
  }

  int32_t colors_free(const disp_color* records, int32_t count) override {
    // Every reference must be there before any is dropped.
    std::map<uint32_t, int32_t> drops;
    for (int32_t i = 0; i < count; ++i) {
      auto it = refs_.find(records[i].pixel);
      if (it == refs_.end() || ++drops[records[i].pixel] > it->second) return VYR_HOST_E_BADCOLOR;
    }
    std::vector<uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) pixels.push_back(records[i].pixel);
    release(pixels);
    return 0;
  }

  int32_t system_palette(std::vector<cmap_entry>* palette) override {
    palette->clear();
    if (g_dead) return dead();
    if (true_colour()) return VYR_HOST_E_NOPALETTE;
    if (dynamic_) {
      // What a program can count on in a shared colour table: the colours held here.
      std::vector<XColor> held;
      for (const auto& [pixel, refs] : refs_) held.push_back(XColor{pixel, 0, 0, 0, 0, 0});
      if (!held.empty()) XQueryColors(dpy_, colormap_, held.data(), static_cast<int>(held.size()));
      if (settle() != 0) return VYR_HOST_E_NOTDISPLAY;
      for (const XColor& c : held) palette->push_back(cmap_entry{c.red, c.green, c.blue});
      return 0;
    }
    // A fixed colormap: every cell.
    std::vector<XColor> cells;
    if (!query_cells(&cells)) return VYR_HOST_E_NOTDISPLAY;
    for (const XColor& c : cells) palette->push_back(cmap_entry{c.red, c.green, c.blue});
    return 0;
  }

  int64_t colors_in_use() const override {
    if (!dynamic_) return 0;
    int64_t n = 0;
    for (const auto& [pixel, refs] : refs_) n += refs;
    return n;
  }

  int32_t realize(const img_record& image, std::unique_ptr<vh_display_image>* form) override;

  int32_t surface_create(int32_t w, int32_t h, const std::string* title,
                         std::unique_ptr<vh_display_surface>* out) override;
  int32_t window_set(vh_display_surface* window, const std::string& title, int32_t w,
                     int32_t h) override;
  int32_t surface_draw(vh_display_surface* surface, const vh_display_image& form, int32_t sx,
                       int32_t sy, int32_t x, int32_t y, int32_t w, int32_t h, double fit_x,
                       double fit_y) override;
  int32_t surface_capture(vh_display_surface* surface, int32_t x, int32_t y, int32_t w,
                          int32_t h, std::vector<uint32_t>* argb) override;
  bool window_event(vh_display_surface* window, vh_window_event* event) override;
  int connection_fd() const override { return g_dead ? -1 : ConnectionNumber(dpy_); }
  void screen_size(int32_t* w, int32_t* h) const override {
    const int screen = DefaultScreen(dpy_);
    *w = DisplayWidth(dpy_, screen);
    *h = DisplayHeight(dpy_, screen);
  }
  void screen_resolution(double* x, double* y) const override {
    const int screen = DefaultScreen(dpy_);
    const int wmm = DisplayWidthMM(dpy_, screen), hmm = DisplayHeightMM(dpy_, screen);
    *x = wmm > 0 ? double(DisplayWidth(dpy_, screen)) / wmm : 72 / 25.4;
    *y = hmm > 0 ? double(DisplayHeight(dpy_, screen)) / hmm : 72 / 25.4;
  }
  uint64_t surface_id(const vh_display_surface* surface) const override {
    const auto* s = static_cast<const x11_surface*>(surface);
    return s->is_window_ ? s->window_ : s->shown_;
  }

  void destroy_surface(x11_surface* s) {
    if (s->window_) windows_.erase(s->window_);
    if (!g_dead) {
      if (s->window_) XDestroyWindow(dpy_, s->window_);
      if (s->shown_) XFreePixmap(dpy_, s->shown_);
      settle();
    }
  }

  // Gives back colour references: the table's counts and, on a colour table the server
  // shares out, the server's cells (one entry per reference).
  void release(const std::vector<uint32_t>& pixels) {
    std::vector<unsigned long> server;
    for (uint32_t p : pixels) {
      auto it = refs_.find(p);
      if (it == refs_.end()) continue;
      if (--it->second == 0) refs_.erase(it);
      server.push_back(p);
    }
    if (dynamic_ && !server.empty() && !g_dead) {
      XFreeColors(dpy_, colormap_, server.data(), static_cast<int>(server.size()), 0);
      settle();
    }
  }

  void destroy_image(x11_image* img) {
    if (!g_dead) {
      if (img->pixmap_) XFreePixmap(dpy_, img->pixmap_);
      settle();
    }
    if (img->ximage_) XDestroyImage(img->ximage_);
    release(img->cells_);
  }

 private:
  // The colormap's cells, asked once per call when a colour table is full.
  struct fullness {
    bool queried = false;
    std::vector<XColor> cells;
    std::vector<bool> refused;
  };

  bool true_colour() const { return cls_ == TRUECOLOR || cls_ == DIRECTCOLOR; }
  bool valid_pixel(uint32_t p) const {
    if (true_colour())
      return (p & ~(visual_->red_mask | visual_->green_mask | visual_->blue_mask)) == 0;
    return p < static_cast<uint32_t>(entries_ > 0 ? entries_ : 0);
  }
  int32_t dead() const {
    vh_logf(VYR_LOG_ERROR, "the connection to the X server is lost");
    return VYR_HOST_E_NOTDISPLAY;
  }

  // Waits for the server to have done everything asked; the first error it reported.
  int settle() {
    if (!g_dead) XSync(dpy_, False);
    const int e = g_dead ? -1 : g_error;
    g_error = 0;
    return e;
  }

  bool query_cells(std::vector<XColor>* cells) {
    cells->assign(static_cast<size_t>(entries_ > 0 ? entries_ : 0), XColor{});
    for (size_t i = 0; i < cells->size(); ++i) (*cells)[i].pixel = i;
    if (!cells->empty()) XQueryColors(dpy_, colormap_, cells->data(), static_cast<int>(cells->size()));
    return settle() == 0;
  }

  // One colour: the server shares an equal colour's cell or takes a free one; a full
  // colour table answers the nearest colour the server has that can be shared.
  bool allocate(rgb8 want, fullness* full, XColor* shown) {
    XColor c{};
    c.red = static_cast<uint16_t>(want.r * 257);
    c.green = static_cast<uint16_t>(want.g * 257);
    c.blue = static_cast<uint16_t>(want.b * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(dpy_, colormap_, &c)) {
      ++refs_[static_cast<uint32_t>(c.pixel)];
      *shown = c;
      return true;
    }
    if (g_dead) return false;
    if (!full->queried) {
      full->queried = true;
      if (!query_cells(&full->cells)) return false;
      full->refused.assign(full->cells.size(), false);
    }
    // Nearest first; a cell another program writes cannot be shared and is passed over.
    while (true) {
      size_t best = full->cells.size();
      for (size_t i = 0; i < full->cells.size(); ++i) {
        if (full->refused[i]) continue;
        const XColor& k = full->cells[i];
        if (best == full->cells.size() ||
            distance(high_bytes(k.red, k.green, k.blue), want) <
                distance(high_bytes(full->cells[best].red, full->cells[best].green,
                                    full->cells[best].blue), want))
          best = i;
      }
      if (best == full->cells.size()) return false;
      XColor near = full->cells[best];
      near.flags = DoRed | DoGreen | DoBlue;
      if (XAllocColor(dpy_, colormap_, &near)) {
        ++refs_[static_cast<uint32_t>(near.pixel)];
        *shown = near;
        return true;
      }
      if (g_dead) return false;
      full->refused[best] = true;
    }
  }

  // The display pixels of a colormap's entries, allocated for the image; false when the
  // colormap does not suit the class (grey and static displays show only their own).
  bool colormap_pixels(const cmap_entry* cmap, int32_t n, x11_image* form,
                       std::vector<uint32_t>* map) {
    map->resize(static_cast<size_t>(n));
    fullness full;
    for (int32_t i = 0; i < n; ++i) {
      const cmap_entry& e = cmap[i];
      if (true_colour()) {
        (*map)[i] = true_pixel(e.red, e.green, e.blue, 0xFFFF);
        continue;
      }
      const rgb8 want = high_bytes(e.red, e.green, e.blue);
      XColor shown;
      if (!allocate(want, &full, &shown)) return false;
      form->cells_.push_back(static_cast<uint32_t>(shown.pixel));
      if (cls_ != PALETTE && !(high_bytes(shown.red, shown.green, shown.blue) == want))
        return false;
      (*map)[i] = static_cast<uint32_t>(shown.pixel);
    }
    return true;
  }

  uint32_t true_pixel(uint16_t r, uint16_t g, uint16_t b, uint16_t a) const {
    const uint32_t p = red_.put(static_cast<uint16_t>(r >> 8) * 257) |
                       green_.put(static_cast<uint16_t>(g >> 8) * 257) |
                       blue_.put(static_cast<uint16_t>(b >> 8) * 257);
    return has_alpha_ ? p | alpha_.put(a) : p;
  }

  int32_t upload(x11_image* form, int32_t w, int32_t h);

  // A TrueColor colormap is fixed: one query reads what each channel value shows.
  void learn_levels() {
    channel* chans[3] = {&red_, &green_, &blue_};
    uint32_t most = 0;
    for (channel* c : chans) most = c->bits > most ? c->bits : most;
    if (most == 0 || most > 10) return;
    std::vector<XColor> cells(size_t{1} << most);
    for (size_t i = 0; i < cells.size(); ++i) {
      cells[i].pixel = 0;
      for (channel* c : chans)
        if (i < (size_t{1} << c->bits)) cells[i].pixel |= i << c->shift;
    }
    XQueryColors(dpy_, colormap_, cells.data(), static_cast<int>(cells.size()));
    if (settle() != 0) return;
    for (int k = 0; k < 3; ++k) {
      std::vector<uint16_t> shows;
      for (size_t i = 0; i < (size_t{1} << chans[k]->bits); ++i)
        shows.push_back(k == 0 ? cells[i].red : k == 1 ? cells[i].green : cells[i].blue);
      chans[k]->learn(shows);
    }
  }

  // A graphics context for the screen's depth, made when first needed.
  GC gc() {
    if (!gc_) {
      XGCValues v{};
      v.graphics_exposures = False;
      gc_ = XCreateGC(dpy_, root_, GCGraphicsExposures, &v);
    }
    return gc_;
  }
  // A pixmap of the surface's size, black.
  Pixmap blank(int32_t w, int32_t h) {
    const Pixmap p = XCreatePixmap(dpy_, root_, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), static_cast<unsigned>(depth_));
    XSetForeground(dpy_, gc(), BlackPixel(dpy_, DefaultScreen(dpy_)));
    XFillRectangle(dpy_, p, gc(), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    return p;
  }
  // Puts a rectangle of what a window holds on the screen.
  void show(x11_surface* s, int x, int y, int w, int h) {
    if (s->window_ && w > 0 && h > 0)
      XCopyArea(dpy_, s->shown_, s->window_, gc(), x, y, static_cast<unsigned>(w),
                static_cast<unsigned>(h), x, y);
  }
  void name_window(Window win, const std::string& title, int32_t w, int32_t h);
  bool wait_mapped(Window win);
  void colours_of(const std::vector<unsigned long>& pixels, std::map<unsigned long, uint32_t>* argb);

  Display* dpy_;
  GC gc_ = nullptr;
  std::map<Window, x11_surface*> windows_;  // the windows shown, by their X id
  XErrorHandler previous_;
  XIOErrorHandler previous_io_;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Colormap colormap_ = 0;
  Window root_ = 0;
  int entries_ = 0;
  xclass cls_ = TRUECOLOR;
  bool dynamic_ = false;
  channel red_{0}, green_{0}, blue_{0}, alpha_{0};
  bool has_alpha_ = false;
  int32_t colours_ = 0;
  int32_t cell_w_ = 8, cell_h_ = 16;
  std::map<uint32_t, int32_t> refs_;  // colour references held, by pixel
};

x11_image::~x11_image() { owner_->destroy_image(this); }
x11_surface::~x11_surface() { owner_->destroy_surface(this); }

// The window's names (WM_NAME, and _NET_WM_NAME in UTF-8) and the one size it keeps.
void x11_display::name_window(Window win, const std::string& title, int32_t w, int32_t h) {
  XStoreName(dpy_, win, title.c_str());
  XChangeProperty(dpy_, win, XInternAtom(dpy_, "_NET_WM_NAME", False),
                  XInternAtom(dpy_, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  if (XSizeHints* hints = XAllocSizeHints()) {
    hints->flags = PSize | PMinSize | PMaxSize;
    hints->width = hints->min_width = hints->max_width = w;
    hints->height = hints->min_height = hints->max_height = h;
    XSetWMNormalHints(dpy_, win, hints);
    XFree(hints);
  }
}

// Waits (a few seconds at most) for the server to map a window.
bool x11_display::wait_mapped(Window win) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kOpenSeconds);
  XEvent ev;
  while (!g_dead && std::chrono::steady_clock::now() < until) {
    if (XCheckTypedWindowEvent(dpy_, win, MapNotify, &ev)) return true;
    XFlush(dpy_);
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    poll(&p, 1, 20);
  }
  return false;
}

int32_t x11_display::surface_create(int32_t w, int32_t h, const std::string* title,
                                    std::unique_ptr<vh_display_surface>* out) {
  if (g_dead) return dead();
  auto s = std::make_unique<x11_surface>(this);
  s->width_ = w;
  s->height_ = h;
  s->shown_ = blank(w, h);
  if (title) {
    s->is_window_ = true;
    XSetWindowAttributes a{};
    a.background_pixmap = None;  // redrawn from the pixmap, never cleared first
    a.border_pixel = BlackPixel(dpy_, DefaultScreen(dpy_));
    a.colormap = colormap_;
    a.event_mask = ExposureMask | KeyPressMask | StructureNotifyMask;
    s->window_ = XCreateWindow(dpy_, root_, 0, 0, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 0, depth_, InputOutput, visual_,
                               CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &a);
    name_window(s->window_, *title, w, h);
    if (XClassHint* cls = XAllocClassHint()) {
      char name[] = "vyrimg", klass[] = "Vyrimg";
      cls->res_name = name;
      cls->res_class = klass;
      XSetClassHint(dpy_, s->window_, cls);
      XFree(cls);
    }
    Atom wm_delete = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy_, s->window_, &wm_delete, 1);
    XMapWindow(dpy_, s->window_);
  }
  if (settle() != 0) {
    // Most often a size the server cannot hold; what was made goes with `s`.
    if (g_dead) return dead();
    vh_logf(VYR_LOG_ERROR, "the X server refused a %s of %d x %d pixels",
            title ? "window" : "pixmap", w, h);
    return VYR_HOST_E_TOOBIG;
  }
  if (title) {
    windows_[s->window_] = s.get();
    if (!wait_mapped(s->window_)) {
      if (g_dead) return dead();
      vh_logf(VYR_LOG_WARNING, "the X server did not show the window within %d seconds",
              kOpenSeconds);
    }
    show(s.get(), 0, 0, w, h);
    settle();
  }
  *out = std::move(s);
  return 0;
}

int32_t x11_display::window_set(vh_display_surface* window, const std::string& title, int32_t w,
                                int32_t h) {
  if (g_dead) return dead();
  auto* s = static_cast<x11_surface*>(window);
  if (!s->window_) return VYR_HOST_E_SURFACE;
  const Pixmap fresh = blank(w, h);
  if (settle() != 0) {
    if (g_dead) return dead();
    XFreePixmap(dpy_, fresh);
    settle();
    vh_logf(VYR_LOG_ERROR, "the X server refused a window of %d x %d pixels", w, h);
    return VYR_HOST_E_TOOBIG;
  }
  XFreePixmap(dpy_, s->shown_);
  s->shown_ = fresh;
  s->width_ = w;
  s->height_ = h;
  name_window(s->window_, title, w, h);
  XResizeWindow(dpy_, s->window_, static_cast<unsigned>(w), static_cast<unsigned>(h));
  show(s, 0, 0, w, h);
  return settle() == 0 ? 0 : (g_dead ? dead() : VYR_HOST_E_SURFACE);
}

int32_t x11_display::surface_draw(vh_display_surface* surface, const vh_display_image& form,
                                  int32_t sx, int32_t sy, int32_t x, int32_t y, int32_t w,
                                  int32_t h, double fit_x, double fit_y) {
  if (g_dead) return dead();
  auto* s = static_cast<x11_surface*>(surface);
  const auto& f = static_cast<const x11_image&>(form);
  if (fit_x == 1 && fit_y == 1) {
    if (f.pixmap_)
      XCopyArea(dpy_, f.pixmap_, s->shown_, gc(), sx, sy, static_cast<unsigned>(w),
                static_cast<unsigned>(h), x, y);
    show(s, x, y, w, h);
    return settle() == 0 ? 0 : (g_dead ? dead() : VYR_HOST_E_SURFACE);
  }
  // Scaled: each surface pixel of the part that lies on the surface takes the image pixel
  // it falls on.
  const int64_t dw = static_cast<int64_t>(w * fit_x + 0.5), dh = static_cast<int64_t>(h * fit_y + 0.5);
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{x} + dw, s->width_);
  const int64_t y1 = std::min<int64_t>(int64_t{y} + dh, s->height_);
  if (x1 <= x0 || y1 <= y0 || f.pixels_.empty()) return 0;
  XImage* xi = XCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                            static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                            BitmapPad(dpy_), 0);
  if (!xi) return VYR_HOST_E_NOMEM;
  xi->data = static_cast<char*>(calloc(static_cast<size_t>(xi->bytes_per_line),
                                       static_cast<size_t>(y1 - y0)));
  if (!xi->data) {
    XDestroyImage(xi);
    return VYR_HOST_E_NOMEM;
  }
  for (int64_t j = y0; j < y1; ++j) {
    const int64_t row =
        std::min<int64_t>(sy + static_cast<int64_t>((j - y) / fit_y), int64_t{sy} + h - 1);
    for (int64_t i = x0; i < x1; ++i) {
      const int64_t col =
          std::min<int64_t>(sx + static_cast<int64_t>((i - x) / fit_x), int64_t{sx} + w - 1);
      XPutPixel(xi, static_cast<int>(i - x0), static_cast<int>(j - y0),
                f.pixels_[static_cast<size_t>(row * f.width_ + col)]);
    }
  }
  XPutImage(dpy_, s->shown_, gc(), xi, 0, 0, static_cast<int>(x0), static_cast<int>(y0),
            static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
  XDestroyImage(xi);
  show(s, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
       static_cast<int>(y1 - y0));
  return settle() == 0 ? 0 : (g_dead ? dead() : VYR_HOST_E_SURFACE);
}

// The colours the colormap shows for display pixel values (0xFFRRGGBB).
void x11_display::colours_of(const std::vector<unsigned long>& pixels,
                             std::map<unsigned long, uint32_t>* argb) {
  std::vector<XColor> ask;
  for (unsigned long p : pixels) {
    cmap_entry e{};
    if (visual_->c_class == TrueColor && red_.shows(static_cast<uint32_t>(p), &e.red) &&
        green_.shows(static_cast<uint32_t>(p), &e.green) &&
        blue_.shows(static_cast<uint32_t>(p), &e.blue)) {
      (*argb)[p] = 0xFF000000u | uint32_t(e.red >> 8) << 16 | uint32_t(e.green >> 8) << 8 |
                   (e.blue >> 8);
      continue;
    }
    ask.push_back(XColor{p, 0, 0, 0, 0, 0});
  }
  constexpr size_t kBatch = 4096;
  for (size_t at = 0; at < ask.size(); at += kBatch) {
    const size_t n = std::min(kBatch, ask.size() - at);
    XQueryColors(dpy_, colormap_, ask.data() + at, static_cast<int>(n));
  }
  for (const XColor& c : ask)
    (*argb)[c.pixel] = 0xFF000000u | uint32_t(c.red >> 8) << 16 | uint32_t(c.green >> 8) << 8 |
                       (c.blue >> 8);
}

int32_t x11_display::surface_capture(vh_display_surface* surface, int32_t x, int32_t y, int32_t w,
                                     int32_t h, std::vector<uint32_t>* argb) {
  if (g_dead) return dead();
  auto* s = static_cast<x11_surface*>(surface);
  XImage* xi = XGetImage(dpy_, s->shown_, x, y, static_cast<unsigned>(w),
                         static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (settle() != 0 || !xi) {
    if (xi) XDestroyImage(xi);
    return g_dead ? dead() : VYR_HOST_E_SURFACE;
  }
  std::vector<unsigned long> values(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t j = 0; j < h; ++j)
    for (int32_t i = 0; i < w; ++i) values[static_cast<size_t>(j) * w + i] = XGetPixel(xi, i, j);
  XDestroyImage(xi);
  std::vector<unsigned long> distinct(values);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::map<unsigned long, uint32_t> colours;
  colours_of(distinct, &colours);
  if (settle() != 0) return g_dead ? dead() : VYR_HOST_E_SURFACE;
  argb->resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) (*argb)[i] = colours[values[i]];
  return 0;
}

namespace {

int32_t key_of(XKeyEvent* key) {
  char text[8];
  KeySym sym = 0;
  const int n = XLookupString(key, text, sizeof text, &sym, nullptr);
  switch (sym) {
    case XK_Escape: return VYR_KEY_ESCAPE;
    case XK_Left: case XK_KP_Left: return VYR_KEY_LEFT;
    case XK_Right: case XK_KP_Right: return VYR_KEY_RIGHT;
    case XK_Up: case XK_KP_Up: return VYR_KEY_UP;
    case XK_Down: case XK_KP_Down: return VYR_KEY_DOWN;
    case XK_Home: case XK_KP_Home: return VYR_KEY_HOME;
    case XK_End: case XK_KP_End: return VYR_KEY_END;
    case XK_Page_Up: case XK_KP_Page_Up: return VYR_KEY_PAGE_UP;
    case XK_Page_Down: case XK_KP_Page_Down: return VYR_KEY_PAGE_DOWN;
    default: break;
  }
  const unsigned char c = n == 1 ? static_cast<unsigned char>(text[0]) : 0;
  return c >= 0x20 && c < 0x7F ? int32_t{c} : int32_t{VYR_KEY_OTHER};
}

}  // namespace

bool x11_display::window_event(vh_display_surface* window, vh_window_event* event) {
  auto* target = static_cast<x11_surface*>(window);
  const Atom wm_delete = g_dead ? 0 : XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
  while (!g_dead) {
    while (!g_dead && XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      auto it = windows_.find(ev.xany.window);
      if (it == windows_.end()) continue;
      x11_surface* s = it->second;
      switch (ev.type) {
        case Expose:
          show(s, ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height);
          break;
        case KeyPress:
          if (s != target) break;
          event->kind = VYR_WINDOW_KEY;
          event->key = key_of(&ev.xkey);
          if (event->key == VYR_KEY_OTHER) break;  // Shift, Control and the like alone
          return true;
        case ClientMessage:
          if (s == target && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) {
            event->kind = VYR_WINDOW_CLOSED;
            return true;
          }
          break;
        case DestroyNotify:
          // Destroyed by another program: it is gone for this one too.
          windows_.erase(it);
          s->window_ = 0;
          if (s == target) {
            event->kind = VYR_WINDOW_CLOSED;
            return true;
          }
          break;
        default:
          break;
      }
    }
    // What was sent is handled; a round trip makes sure nothing more is on its way.
    settle();
    if (g_dead || XPending(dpy_) == 0) break;
  }
  if (g_dead) {
    event->kind = VYR_WINDOW_LOST;
    return true;
  }
  return false;
}

// The XImage of the display pixels, and the Pixmap on the server that holds them.
int32_t x11_display::upload(x11_image* form, int32_t w, int32_t h) {
  XImage* xi = XCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                            static_cast<unsigned>(w), static_cast<unsigned>(h),
                            BitmapPad(dpy_), 0);
  if (!xi) return VYR_HOST_E_NOMEM;
  xi->data = static_cast<char*>(calloc(static_cast<size_t>(xi->bytes_per_line), static_cast<size_t>(h)));
  if (!xi->data) {
    XDestroyImage(xi);
    return VYR_HOST_E_NOMEM;
  }
  form->ximage_ = xi;
  const uint32_t* p = form->pixels_.data();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) XPutPixel(xi, x, y, *p++);
  form->pixmap_ = XCreatePixmap(dpy_, root_, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                static_cast<unsigned>(depth_));
  GC gc = XCreateGC(dpy_, form->pixmap_, 0, nullptr);
  XPutImage(dpy_, form->pixmap_, gc, xi, 0, 0, 0, 0, static_cast<unsigned>(w),
            static_cast<unsigned>(h));
  XFreeGC(dpy_, gc);
  if (settle() != 0) {
    // The server refused the pixmap (most often for its size); nothing of it stays.
    if (!g_dead) XFreePixmap(dpy_, form->pixmap_);
    settle();
    form->pixmap_ = 0;
    return g_dead ? VYR_HOST_E_NOTDISPLAY : VYR_HOST_E_TOOBIG;
  }
  return 0;
}

int32_t x11_display::realize(const img_record& image, std::unique_ptr<vh_display_image>* out) {
  if (g_dead) return dead();
  if (int64_t{image.width} * image.height > kMaxPixels || image.width > kMaxSide ||
      image.height > kMaxSide)
    return VYR_HOST_E_TOOBIG;
  const bool gray1 = image.type == IMG_GRAY && image.depth == 1;
  const bool cmap8 = image.type == IMG_CMAP && image.depth == 8;
  const bool rgb24 = image.type == IMG_RGBA && image.depth == 24;
  const bool rgb32 = image.type == IMG_RGBA && image.depth == 32;
  if (!(gray1 || (cmap8 && cls_ != MONO) || ((rgb24 || (rgb32 && has_alpha_)) && true_colour())))
    return VYR_HOST_S_UNSUITED;

  auto form = std::make_unique<x11_image>(this);
  form->width_ = image.width > 0 ? image.width : 0;
  form->height_ = image.height > 0 ? image.height : 0;
  std::vector<uint32_t> map;
  if (gray1) {
    static const cmap_entry kBlackWhite[2] = {{0, 0, 0}, {65535, 65535, 65535}};
    if (!colormap_pixels(kBlackWhite, 2, form.get(), &map)) return VYR_HOST_S_UNSUITED;
  } else if (cmap8) {
    const int32_t n = image.cmap_length;
    if (n < 0 || (n > 0 && !image.cmap) || (!true_colour() && n > entries_))
      return VYR_HOST_S_UNSUITED;
    if (!colormap_pixels(image.cmap, n, form.get(), &map))
      return g_dead ? dead() : VYR_HOST_S_UNSUITED;  // the cells go back with the form
  }
  const bool ok = vh_display_pixels(image, gray1 || cmap8, map, &form->pixels_, [&](uint32_t v) {
    return true_pixel(static_cast<uint16_t>(((v >> 16) & 0xFF) * 257),
                      static_cast<uint16_t>(((v >> 8) & 0xFF) * 257),
                      static_cast<uint16_t>((v & 0xFF) * 257),
                      static_cast<uint16_t>(rgb32 ? (v >> 24) * 257 : 0xFFFF));
  });
  if (!ok) return VYR_HOST_S_UNSUITED;  // an index past the colormap
  const int32_t w = image.width > 0 ? image.width : 0, h = image.height > 0 ? image.height : 0;
  if (w > 0 && h > 0)
    if (const int32_t rc = upload(form.get(), w, h); rc != 0) return rc;
  *out = std::move(form);
  return 0;
}

// The result of an XOpenDisplay on its own thread; whoever finishes last frees it, and a
// connection that comes after the caller gave up is closed again.
struct open_attempt {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false, abandoned = false;
  Display* dpy = nullptr;
};

Display* open_with_limit(const std::string& name, bool* timed_out) {
  auto attempt = std::make_shared<open_attempt>();
  *timed_out = false;
  try {
    std::thread([attempt, name] {
      Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
      std::lock_guard<std::mutex> lock(attempt->mutex);
      if (attempt->abandoned) {
        if (dpy) XCloseDisplay(dpy);
        return;
      }
      attempt->dpy = dpy;
      attempt->done = true;
      attempt->done_cv.notify_all();
    }).detach();
  } catch (...) {
    return XOpenDisplay(name.empty() ? nullptr : name.c_str());  // no thread: open here
  }
  std::unique_lock<std::mutex> lock(attempt->mutex);
  if (!attempt->done_cv.wait_for(lock, std::chrono::seconds(kOpenSeconds),
                                 [&] { return attempt->done; })) {
    attempt->abandoned = true;
    *timed_out = true;
    return nullptr;
  }
  return attempt->dpy;
}

}  // namespace

_XDisplay* vh_x11_connect(const std::string& name, std::string* why) {
  for (unsigned char ch : name)
    if (ch < 0x21 || ch > 0x7E) {
      *why = "the X display name \"" + name + "\" holds a character that is not printable";
      return nullptr;
    }
  if (name.size() > 255) {
    *why = "the X display name is longer than 255 characters";
    return nullptr;
  }
  std::string shown = "\"" + name + "\"";
  if (name.empty()) {
    const char* env = getenv("DISPLAY");
    if (!env || !*env) {
      *why = "the display is x11 but $DISPLAY is not set (or name one: x11:HOST:N)";
      return nullptr;
    }
    shown = "\"" + std::string(env).substr(0, 255) + "\" ($DISPLAY)";
  }
  bool timed_out = false;
  Display* dpy = open_with_limit(name, &timed_out);
  if (!dpy)
    *why = "cannot open the X display " + shown + ": " +
           (timed_out ? "the server did not answer within " + std::to_string(kOpenSeconds) +
                            " seconds"
                      : std::string("no X server there, or it refused the connection"));
  return dpy;
}

int32_t vh_x11_display_create(const std::string& name, std::unique_ptr<vh_display>* display,
                              std::string* why) {
  Display* dpy = vh_x11_connect(name, why);
  if (!dpy) return VYR_HOST_E_BADDISPLAY;
  g_watched = dpy;
  g_error = 0;
  g_dead = false;
  const XErrorHandler previous = XSetErrorHandler(on_error);
  const XIOErrorHandler previous_io = XSetIOErrorHandler(on_io_error);
  XSetIOErrorExitHandler(dpy, on_io_exit, nullptr);
  try {
    *display = std::make_unique<x11_display>(dpy, previous, previous_io);
  } catch (...) {
    XCloseDisplay(dpy);
    g_watched = nullptr;
    XSetErrorHandler(previous);
    XSetIOErrorHandler(previous_io);
    *why = "out of memory opening the X display";
    return VYR_HOST_E_NOMEM;
  }
  return 0;
}
