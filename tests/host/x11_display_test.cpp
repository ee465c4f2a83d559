// The X11 display on real X servers: each test starts an Xvfb of the visual it needs (on a
// display number the server picks itself), opens the host on it with the display setting
// x11:NAME, and checks what the host answers against what a second connection of its own
// reads from the server. Skipped only when Xvfb cannot start.
#include "host_fixture.h"
#include "support/check_alloc.h"
#include "support/test_image.h"
#include "support/xvfb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>

// Xlib's macros (None, Bool, Status) would clash with the test framework's names: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

// The host opened with the display setting `setting`.
struct x11_run {
  captured_log log;
  vyr_host* host = nullptr;
  img_vector* v = nullptr;
  host_task* task = nullptr;
  int32_t rc = 0;

  explicit x11_run(const std::string& setting) {
    vyr_host_config cfg;
    vyr_host_config_default(&cfg);
    cfg.module_path = VYR_MODULE_DIR;
    cfg.log_sink = &captured_log::sink;
    cfg.log_user = &log;
    cfg.display = setting.c_str();
    rc = vyr_host_open(&cfg, &host);
    if (rc == 0) {
      v = vyr_host_vector(host);
      task = vyr_host_task(host);
    }
  }
  ~x11_run() {
    if (host) vyr_host_close(host);
  }
  template <class Fn>
  Fn slot(int i) {
    return reinterpret_cast<Fn>(v->slot[i]);
  }
  template <class Fn>
  Fn service(int c, int f) {
    return reinterpret_cast<Fn>(vyr_host_tables(host)->components[c][f]);
  }
  int64_t colours() { return vyr_host_display_colors_in_use(host); }
  std::vector<uint32_t> pixels(const img_record* img) {
    const uint32_t* px = nullptr;
    int64_t n = 0;
    if (vyr_host_display_pixels(host, img, &px, &n) != 0) return {};
    return std::vector<uint32_t>(px, px + n);
  }
};
#define SERVICE(r, name) (r).service<name##_fn>(HOST_C_##name, HOST_F_##name)

// A connection of the test's own, to read what the server holds.
struct peer {
  Display* dpy;
  explicit peer(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {}
  ~peer() {
    if (dpy) XCloseDisplay(dpy);
  }
  Colormap cmap() const { return DefaultColormap(dpy, DefaultScreen(dpy)); }
  XColor query(unsigned long pixel) const {
    XColor c{};
    c.pixel = pixel;
    XQueryColor(dpy, cmap(), &c);
    return c;
  }
};

// The pixel values a window or pixmap of the server holds, row by row.
std::vector<unsigned long> server_pixels(Display* dpy, Drawable id, int w, int h) {
  std::vector<unsigned long> px;
  XImage* xi = XGetImage(dpy, id, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                         AllPlanes, ZPixmap);
  if (!xi) return px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px.push_back(XGetPixel(xi, x, y));
  XDestroyImage(xi);
  return px;
}

uint32_t high(uint16_t r, uint16_t g, uint16_t b) {
  return uint32_t(r >> 8) << 16 | uint32_t(g >> 8) << 8 | uint32_t(b >> 8);
}

// A photograph-like picture: smooth gradients, a bright disc and some grain.
img_record* photo(check_alloc& a, int w, int h) {
  img_record* img = make_image(a, w, h, IMG_RGBA, 24);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int grain = static_cast<int>((seed >> 16) % 21) - 10;
      const int dx = x - w / 3, dy = y - h / 2;
      const bool disc = dx * dx + dy * dy < (h / 4) * (h / 4);
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      uint8_t* p = img->data + y * img->bytes_line + x * 3;
      p[0] = clamp((disc ? 230 : 40 + 180 * x / w) + grain);
      p[1] = clamp((disc ? 200 : 90 + 120 * y / h) + grain);
      p[2] = clamp((disc ? 60 : 200 - 150 * x / w) + grain);
    }
  return img;
}

TEST(X11Display, EachVisualGivesItsClass) {
  struct row {
    const char* screen;
    std::vector<std::string> extra;
    uint32_t caps;
    int32_t colours;
  } rows[] = {
      {"320x200x24", {}, DISP_CAP_TRUECOLOR, 1 << 24},
      {"320x200x16", {}, DISP_CAP_TRUECOLOR, 1 << 16},
      {"320x200x8", {}, DISP_CAP_PALETTE, 256},
      {"320x200x8", {"-cc", "0"}, DISP_CAP_BILEVEL_TRY, 256},  // StaticGray
      {"320x200x8", {"-cc", "1"}, DISP_CAP_BILEVEL_TRY, 256},  // GrayScale
      {"320x200x8", {"-cc", "2"}, DISP_CAP_SYSPALETTE, 256},   // StaticColor
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.screen) + (r.extra.empty() ? "" : " -cc " + r.extra[1]));
    START_XVFB(server, r.screen, r.extra);
    x11_run d("x11:" + server.name());
    ASSERT_EQ(d.rc, 0) << vyr_host_last_error(nullptr);
    ASSERT_NE(d.task->display, nullptr);
    EXPECT_EQ(d.task->display->caps, r.caps);
    EXPECT_EQ(d.task->display->color_count, r.colours);
    // The server's default font is "fixed", 6 x 13.
    EXPECT_EQ(d.task->display->cell_width, 6);
    EXPECT_EQ(d.task->display->cell_height, 13);

    check_alloc a;
    if (r.caps == DISP_CAP_BILEVEL_TRY) {
      // A grey display shows an image of greys as it is, in the server's greys, and has
      // a coloured one prepared.
      peer p(server.name());
      ASSERT_NE(p.dpy, nullptr);
      img_record* greys = make_image(a, 3, 1, IMG_CMAP, 8, 0, 3);
      for (int i = 0; i < 3; ++i) {
        const uint16_t v = static_cast<uint16_t>((i * 0x7F + (i == 2)) << 8);
        greys->cmap[i] = {v, v, v};
        greys->data[i] = static_cast<uint8_t>(i);
      }
      img_record* coloured = make_image(a, 1, 1, IMG_CMAP, 8, 0, 1);
      coloured->cmap[0] = {0xFF00, 0x2000, 0x2000};
      auto realize = SERVICE(d, host_img_realize);
      ASSERT_EQ(realize(d.task->surface, greys), 0);
      const std::vector<uint32_t> px = d.pixels(greys);
      ASSERT_EQ(px.size(), 3u);
      for (int i = 0; i < 3; ++i) {
        const XColor k = p.query(px[i]);
        EXPECT_EQ(high(k.red, k.green, k.blue),
                  high(greys->cmap[i].red, greys->cmap[i].green, greys->cmap[i].blue));
      }
      EXPECT_EQ(realize(d.task->surface, coloured), VYR_HOST_S_UNSUITED);
      d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), greys);
      d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), coloured);
      EXPECT_EQ(d.colours(), 0);
    }

    // Every class shows a prepared picture, and gives its colours back when it goes.
    img_record* rgb = photo(a, 24, 16);
    img_record* prepared = nullptr;
    ASSERT_EQ(d.slot<igdisplay_fn>(IMG_SLOT_IGDISPLAY)(d.task, d.task->surface, rgb, &prepared),
              0);
    const img_record* shown = prepared ? prepared : rgb;
    EXPECT_EQ(d.pixels(shown).size(), 24u * 16u);
    if (prepared) d.slot<igfree_fn>(IMG_SLOT_IGFREE)(d.task->disp_allocator, prepared);
    d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), rgb);
    EXPECT_EQ(d.colours(), 0);
    EXPECT_EQ(d.task->state->slot_count, 0);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// True colour: the display pixels are the image's colours in the visual's pixel format
// (what the server itself gives each colour).
TEST(X11Display, TrueColourPixelsAreTheColoursInTheVisualsFormat) {
  for (const char* screen : {"320x200x24", "320x200x16"}) {
    SCOPED_TRACE(screen);
    START_XVFB(server, screen);
    x11_run d("x11:" + server.name());
    ASSERT_EQ(d.rc, 0) << vyr_host_last_error(nullptr);
    peer p(server.name());
    ASSERT_NE(p.dpy, nullptr);
    check_alloc a;
    img_record* rgb = photo(a, 16, 8);
    img_record* cmapped = make_image(a, 4, 1, IMG_CMAP, 8, 0, 3);
    cmapped->cmap[0] = {0xFF00, 0x0000, 0x0000};
    cmapped->cmap[1] = {0x1234, 0xABCD, 0x7F7F};
    cmapped->cmap[2] = {0xFFFF, 0xFFFF, 0xFFFF};
    const uint8_t idx[4] = {0, 1, 2, 1};
    memcpy(cmapped->data, idx, 4);
    auto realize = SERVICE(d, host_img_realize);
    ASSERT_EQ(realize(d.task->surface, rgb), 0);
    ASSERT_EQ(realize(d.task->surface, cmapped), 0);

    auto server_pixel = [&](uint8_t r, uint8_t g, uint8_t b) {
      XColor c{};
      c.red = r * 257;
      c.green = g * 257;
      c.blue = b * 257;
      EXPECT_TRUE(XAllocColor(p.dpy, p.cmap(), &c));
      return static_cast<uint32_t>(c.pixel);
    };
    const std::vector<uint32_t> px = d.pixels(rgb);
    ASSERT_EQ(px.size(), 128u);
    for (int i = 0; i < 128; ++i) {
      const uint8_t* s = rgb->data + (i / 16) * rgb->bytes_line + (i % 16) * 3;
      ASSERT_EQ(px[i], server_pixel(s[0], s[1], s[2])) << "pixel " << i;
      if (strcmp(screen, "320x200x24") == 0) {
        ASSERT_EQ(px[i], uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2]);
      }
    }
    // The host answers what the server shows for each of them.
    for (int i = 0; i < 128; i += 7) {
      cmap_entry shown{};
      ASSERT_EQ(SERVICE(d, host_color_query)(d.task->surface, px[i], &shown), 0);
      const XColor k = p.query(px[i]);
      EXPECT_EQ(shown.red, k.red);
      EXPECT_EQ(shown.green, k.green);
      EXPECT_EQ(shown.blue, k.blue);
    }
    const std::vector<uint32_t> cx = d.pixels(cmapped);
    ASSERT_EQ(cx.size(), 4u);
    EXPECT_EQ(cx[0], server_pixel(0xFF, 0, 0));
    EXPECT_EQ(cx[1], server_pixel(0x12, 0xAB, 0x7F));
    EXPECT_EQ(cx[3], cx[1]);
    EXPECT_EQ(cx[2], server_pixel(0xFF, 0xFF, 0xFF));

    // 32-bit images need an alpha visual; without one they are prepared first.
    img_record* argb = make_image(a, 2, 2, IMG_RGBA, 32);
    EXPECT_EQ(realize(d.task->surface, argb), VYR_HOST_S_UNSUITED);
    for (img_record* img : {rgb, cmapped, argb}) d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), img);
    EXPECT_EQ(d.task->state->slot_count, 0);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// An 8-bit PseudoColor server: igdisplay dithers a photograph to colours it allocates on
// the server, and igfree gives them back.
TEST(X11Display, PseudoColourImagesUseColoursAllocatedOnTheServer) {
  START_XVFB(server, "320x200x8");
  x11_run d("x11:" + server.name());
  ASSERT_EQ(d.rc, 0) << vyr_host_last_error(nullptr);
  peer p(server.name());
  ASSERT_NE(p.dpy, nullptr);
  check_alloc a;
  img_record* rgb = photo(a, 64, 48);
  const image_snapshot before(rgb);
  img_record* prepared = nullptr;
  ASSERT_EQ(d.slot<igdisplay_fn>(IMG_SLOT_IGDISPLAY)(d.task, d.task->surface, rgb, &prepared), 0);
  ASSERT_NE(prepared, nullptr);
  EXPECT_TRUE(image_snapshot(rgb) == before);
  ASSERT_EQ(prepared->type, IMG_CMAP);
  ASSERT_EQ(prepared->depth, 8);
  EXPECT_GT(d.colours(), 0);

  const std::vector<uint32_t> px = d.pixels(prepared);
  ASSERT_EQ(px.size(), 64u * 48u);
  std::set<uint32_t> used;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t pixel = px[y * 64 + x];
      const cmap_entry& want = prepared->cmap[prepared->data[y * prepared->bytes_line + x]];
      const XColor on_server = p.query(pixel);
      ASSERT_EQ(high(on_server.red, on_server.green, on_server.blue),
                high(want.red, want.green, want.blue))
          << "pixel " << x << "," << y;
      used.insert(pixel);
    }
  EXPECT_GT(used.size(), 16u);  // a photograph is not shown in a handful of colours

  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(d.task->disp_allocator, prepared);
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), rgb);
  EXPECT_EQ(d.colours(), 0);
  EXPECT_TRUE(a.clean()) << a.report();
}

// Colours on a PseudoColor server: equal colours share a pixel, a full colormap answers
// the nearest colour with status 1, a bad free gives nothing back, a good one gives the
// cells back to the server.
TEST(X11Display, PseudoColourCellsAreSharedCountedAndGivenBack) {
  START_XVFB(server, "320x200x8");
  x11_run d("x11:" + server.name());
  ASSERT_EQ(d.rc, 0) << vyr_host_last_error(nullptr);
  peer p(server.name());
  ASSERT_NE(p.dpy, nullptr);
  auto alloc = SERVICE(d, host_colors_alloc);
  auto query = SERVICE(d, host_color_query);
  auto give_back = SERVICE(d, host_colors_free);
  host_surface* s = d.task->surface;

  disp_color same[2] = {{0, 0x1200, 0x3400, 0x5600, 0, 0, {}},
                        {0, 0x12FF, 0x3411, 0x5680, 0, 0, {}}};  // the same high bytes
  ASSERT_EQ(alloc(s, same, 2), 0);
  EXPECT_EQ(same[0].pixel, same[1].pixel);
  EXPECT_EQ(same[0].status, 0);
  EXPECT_EQ(same[1].red, 0x1212);  // what the server shows
  EXPECT_EQ(d.colours(), 2);
  cmap_entry shown{};
  ASSERT_EQ(query(s, same[0].pixel, &shown), 0);
  EXPECT_EQ(high(shown.red, shown.green, shown.blue), 0x123456u);

  // Fill the colormap with distinct colours (the server holds a few cells of its own).
  std::vector<disp_color> fill;
  for (int i = 0; i < 256; ++i)
    fill.push_back(disp_color{0, uint16_t((i * 7 % 256) << 8), uint16_t((i * 13 % 256) << 8),
                              uint16_t(i << 8), 0, 0, {}});
  ASSERT_EQ(alloc(s, fill.data(), 256), 0);
  int different = 0;
  for (const disp_color& c : fill) {
    if (c.status != DISP_COLOR_DIFFERENT) continue;
    ++different;
    // The nearest colour the server has, and the server agrees on what it is.
    const XColor k = p.query(c.pixel);
    const uint32_t got = high(k.red, k.green, k.blue);
    ASSERT_NE(got, high(c.red, c.green, c.blue));
  }
  EXPECT_GT(different, 0);
  EXPECT_EQ(d.colours(), 258);
  XColor extra{};
  extra.red = 0x0101;
  extra.green = 0xFEFE;
  extra.blue = 0x0303;
  extra.flags = DoRed | DoGreen | DoBlue;
  EXPECT_FALSE(XAllocColor(p.dpy, p.cmap(), &extra));  // the colormap is full

  // A free that names a reference twice too often gives nothing back.
  disp_color twice[3] = {fill[5], fill[5], fill[5]};
  EXPECT_EQ(give_back(s, twice, 3), VYR_HOST_E_BADCOLOR);
  EXPECT_EQ(d.colours(), 258);
  ASSERT_EQ(give_back(s, fill.data(), 256), 0);
  ASSERT_EQ(give_back(s, same, 2), 0);
  EXPECT_EQ(d.colours(), 0);
  EXPECT_EQ(query(s, same[0].pixel, &shown), VYR_HOST_E_BADCOLOR);
  // The server has its cells back: another program gets a colour of its own now.
  extra.red = 0x0101;
  extra.green = 0xFEFE;
  extra.blue = 0x0303;
  ASSERT_TRUE(XAllocColor(p.dpy, p.cmap(), &extra));
  EXPECT_EQ(high(extra.red, extra.green, extra.blue), 0x01FE03u);
}

// A StaticColor server: the system palette is the visual's fixed colours, and an image
// in them is shown as it is while another is refused for preparing.
TEST(X11Display, AStaticColourServersPaletteIsItsFixedColours) {
  START_XVFB(server, "320x200x8", {"-cc", "2"});
  x11_run d("x11:" + server.name());
  ASSERT_EQ(d.rc, 0) << vyr_host_last_error(nullptr);
  peer p(server.name());
  ASSERT_NE(p.dpy, nullptr);
  check_alloc a;
  cmap_entry* pal = nullptr;
  int32_t n = 0;
  ASSERT_EQ(SERVICE(d, host_system_palette)(a.get(), &pal, &n), 0);
  ASSERT_EQ(n, 256);
  for (int i = 0; i < n; ++i) {
    const XColor k = p.query(static_cast<unsigned long>(i));
    ASSERT_EQ(high(pal[i].red, pal[i].green, pal[i].blue), high(k.red, k.green, k.blue)) << i;
  }
  img_record* own = make_image(a, 2, 1, IMG_CMAP, 8, 0, 2);
  own->cmap[0] = pal[10];
  own->cmap[1] = pal[200];
  own->data[1] = 1;
  auto realize = SERVICE(d, host_img_realize);
  ASSERT_EQ(realize(d.task->surface, own), 0);
  const std::vector<uint32_t> px = d.pixels(own);
  ASSERT_EQ(px.size(), 2u);
  EXPECT_EQ(high(p.query(px[0]).red, p.query(px[0]).green, p.query(px[0]).blue),
            high(pal[10].red, pal[10].green, pal[10].blue));
  img_record* other = make_image(a, 1, 1, IMG_CMAP, 8, 0, 1);
  other->cmap[0] = {0x0100, 0x0200, 0xFD00};
  bool in_palette = false;
  for (int i = 0; i < n; ++i)
    in_palette |= high(pal[i].red, pal[i].green, pal[i].blue) == 0x0102FDu;
  if (!in_palette) {
    EXPECT_EQ(realize(d.task->surface, other), VYR_HOST_S_UNSUITED);
  }
  a.pair.free(&a.pair, pal, -1, 4);
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), own);
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), other);
  EXPECT_TRUE(a.clean()) << a.report();
}

// A server that goes away: the services say so and the process goes on.
TEST(X11Display, AServerThatDiesLeavesTheHostRunning) {
  START_XVFB(server, "320x200x8");
  x11_run d("x11:" + server.name());
  ASSERT_EQ(d.rc, 0) << vyr_host_last_error(nullptr);
  check_alloc a;
  img_record* img = make_image(a, 4, 4, IMG_CMAP, 8, 0, 2);
  img->cmap[1] = {0xFFFF, 0x8000, 0};
  auto realize = SERVICE(d, host_img_realize);
  ASSERT_EQ(realize(d.task->surface, img), 0);
  EXPECT_EQ(d.colours(), 2);
  host_surface* win = nullptr;
  ASSERT_EQ(vyr_host_window_open(d.host, "shown", 4, 4, &win), 0);
  ASSERT_EQ(SERVICE(d, host_img_draw)(img, 0, 0, win, 0, 0, 4, 4, 0), 0);
  server.stop();
  // A program waiting on its window hears that the display is gone.
  vyr_window_event ev{};
  ASSERT_EQ(vyr_host_window_event(d.host, win, 5000, &ev), 0);
  EXPECT_EQ(ev.kind, VYR_WINDOW_LOST);
  EXPECT_EQ(SERVICE(d, host_img_draw)(img, 0, 0, win, 0, 0, 4, 4, 0), VYR_HOST_E_NOTDISPLAY);
  EXPECT_EQ(vyr_host_window_close(d.host, win), 0);
  disp_color c{0, 0x1000, 0x2000, 0x3000, 0, 0, {}};
  EXPECT_EQ(SERVICE(d, host_colors_alloc)(d.task->surface, &c, 1), VYR_HOST_E_NOTDISPLAY);
  EXPECT_TRUE(d.log.contains("connection to the X server")) << d.log.lines.size();
  img_record* other = make_image(a, 2, 2, IMG_CMAP, 8, 0, 1);
  EXPECT_EQ(realize(d.task->surface, other), VYR_HOST_E_NOTDISPLAY);
  EXPECT_EQ(other->display, 0u);
  // What was realized goes without the server.
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), img);
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), other);
  EXPECT_EQ(d.task->state->slot_count, 0);
  EXPECT_TRUE(a.clean()) << a.report();
}

// A window of a 24-bit TrueColor server shows exactly the image drawn into it, puts it
// back when it was covered, and hears the keys pressed in it.
TEST(X11Display, AWindowShowsTheImageDrawnAndRedrawsItWhenExposed) {
  START_XVFB(server, "320x200x24");
  x11_run d("x11:" + server.name());
  ASSERT_EQ(d.rc, 0) << vyr_host_last_error(nullptr);
  peer p(server.name());
  ASSERT_NE(p.dpy, nullptr);
  check_alloc a;
  const int w = 40, h = 30;
  img_record* rgb = photo(a, w, h);
  host_surface* win = nullptr;
  ASSERT_EQ(vyr_host_window_open(d.host, "a photograph", w, h, &win), 0);
  // Realized on the window, the image is the display's, in the task's image slots.
  ASSERT_EQ(SERVICE(d, host_img_realize)(win, rgb), 0);
  EXPECT_EQ(d.task->state->slot_count, 1);
  const Window id = static_cast<Window>(vyr_host_surface_id(d.host, win));
  ASSERT_NE(id, 0u);
  XWindowAttributes wa{};
  ASSERT_TRUE(XGetWindowAttributes(p.dpy, id, &wa));
  EXPECT_EQ(wa.width, w);
  EXPECT_EQ(wa.height, h);
  EXPECT_EQ(wa.map_state, IsViewable);
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(p.dpy, id, &name));
  EXPECT_STREQ(name, "a photograph");
  XFree(name);

  ASSERT_EQ(SERVICE(d, host_img_draw)(rgb, 0, 0, win, 0, 0, w, h, 0), 0);
  auto shows_the_image = [&] {
    const std::vector<unsigned long> px = server_pixels(p.dpy, id, w, h);
    if (px.size() != size_t(w * h)) return false;
    for (int i = 0; i < w * h; ++i) {
      const uint8_t* s = rgb->data + (i / w) * rgb->bytes_line + (i % w) * 3;
      if (px[i] != (uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2])) return false;
    }
    return true;
  };
  EXPECT_TRUE(shows_the_image());
  // What a capture reads is the image too.
  img_record cap{};
  ASSERT_EQ(SERVICE(d, host_surf_capture)(win, &cap, 0, 0, w, h, 0), 0);
  ASSERT_EQ(cap.width, w);
  ASSERT_EQ(cap.depth, 24);
  for (int y = 0; y < h; ++y)
    ASSERT_EQ(memcmp(cap.data + y * cap.bytes_line, rgb->data + y * rgb->bytes_line, w * 3), 0)
        << "row " << y;
  SERVICE(d, host_img_release)(&cap);

  // Another program's window covers it and goes: the server asks for the part again.
  const Window cover = XCreateSimpleWindow(p.dpy, DefaultRootWindow(p.dpy), 5, 5, 20, 20, 0, 0,
                                           WhitePixel(p.dpy, DefaultScreen(p.dpy)));
  XMapWindow(p.dpy, cover);
  XSync(p.dpy, False);
  XDestroyWindow(p.dpy, cover);
  XSync(p.dpy, False);
  vyr_window_event ev{};
  ASSERT_EQ(vyr_host_window_event(d.host, win, 300, &ev), 0);
  EXPECT_EQ(ev.kind, VYR_WINDOW_NONE);
  EXPECT_TRUE(shows_the_image());

  // Keys pressed in the window.
  struct key_case {
    KeySym sym;
    int32_t key;
  } keys[] = {{XK_q, 'q'}, {XK_Escape, VYR_KEY_ESCAPE}, {XK_Left, VYR_KEY_LEFT},
              {XK_Right, VYR_KEY_RIGHT}, {XK_space, ' '}};
  for (const key_case& k : keys) {
    XEvent press{};
    press.xkey.type = KeyPress;
    press.xkey.display = p.dpy;
    press.xkey.window = id;
    press.xkey.root = DefaultRootWindow(p.dpy);
    press.xkey.same_screen = True;
    press.xkey.keycode = XKeysymToKeycode(p.dpy, k.sym);
    ASSERT_TRUE(XSendEvent(p.dpy, id, True, KeyPressMask, &press));
    XSync(p.dpy, False);
    ev = {};
    ASSERT_EQ(vyr_host_window_event(d.host, win, 2000, &ev), 0);
    EXPECT_EQ(ev.kind, VYR_WINDOW_KEY);
    EXPECT_EQ(ev.key, k.key) << XKeysymToString(k.sym);
  }

  // A new title and size: the window follows and is black until drawn on.
  ASSERT_EQ(vyr_host_window_set(d.host, win, "another", 20, 10), 0);
  ASSERT_TRUE(XGetWindowAttributes(p.dpy, id, &wa));
  EXPECT_EQ(wa.width, 20);
  EXPECT_EQ(wa.height, 10);
  for (unsigned long v : server_pixels(p.dpy, id, 20, 10)) ASSERT_EQ(v, 0u);
  host_surface* wide = nullptr;
  EXPECT_EQ(vyr_host_window_open(d.host, "too wide", 40000, 10, &wide), VYR_HOST_E_TOOBIG);
  EXPECT_EQ(wide, nullptr);
  ASSERT_EQ(vyr_host_window_close(d.host, win), 0);
  EXPECT_FALSE(XGetWindowAttributes(p.dpy, id, &wa) && wa.map_state == IsViewable);
  EXPECT_EQ(vyr_host_open_surfaces(d.host), 0);
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), rgb);
  EXPECT_TRUE(a.clean()) << a.report();
}

// On an 8-bit PseudoColor server the window shows exactly the colours igdisplay allocated
// for the prepared image; two images shown together share one merged colormap.
TEST(X11Display, PseudoColourWindowsShowTheAllocatedColoursOfOneMergedColormap) {
  START_XVFB(server, "320x200x8");
  x11_run d("x11:" + server.name());
  ASSERT_EQ(d.rc, 0) << vyr_host_last_error(nullptr);
  peer p(server.name());
  ASSERT_NE(p.dpy, nullptr);
  check_alloc a;
  img_record* first = photo(a, 64, 48);
  img_record* second = photo(a, 40, 48);  // another picture (the gradients follow the size)
  auto display = d.slot<igdisplay_fn>(IMG_SLOT_IGDISPLAY);
  img_record* p1 = nullptr;
  img_record* p2 = nullptr;
  ASSERT_EQ(display(d.task, d.task->surface, first, &p1), 0);
  ASSERT_EQ(display(d.task, d.task->surface, second, &p2), 0);
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  ASSERT_EQ(p1->type, IMG_CMAP);
  ASSERT_EQ(p2->type, IMG_CMAP);
  EXPECT_EQ(d.task->state->slot_count, 2);

  host_surface* win = nullptr;
  ASSERT_EQ(vyr_host_window_open(d.host, "two", 104, 48, &win), 0);
  auto draw = SERVICE(d, host_img_draw);
  ASSERT_EQ(draw(p1, 0, 0, win, 0, 0, 64, 48, 0), 0);
  ASSERT_EQ(draw(p2, 0, 0, win, 64, 0, 40, 48, 0), 0);
  const Window id = static_cast<Window>(vyr_host_surface_id(d.host, win));
  const std::vector<unsigned long> px = server_pixels(p.dpy, id, 104, 48);
  ASSERT_EQ(px.size(), 104u * 48u);

  // Every pixel shows the prepared image's colour, in the cell the host allocated for it;
  // one colour is one cell whichever image shows it.
  std::map<uint32_t, unsigned long> cell_of;
  std::map<unsigned long, uint32_t> shown_by;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 104; ++x) {
      const img_record* im = x < 64 ? p1 : p2;
      const int ix = x < 64 ? x : x - 64;
      const cmap_entry& want = im->cmap[im->data[y * im->bytes_line + ix]];
      const unsigned long pixel = px[y * 104 + x];
      ASSERT_EQ(pixel, d.pixels(im)[y * im->width + ix]) << x << "," << y;
      const uint32_t colour = high(want.red, want.green, want.blue);
      if (!shown_by.count(pixel)) {
        const XColor k = p.query(pixel);
        ASSERT_EQ(high(k.red, k.green, k.blue), colour) << x << "," << y;
        shown_by[pixel] = colour;
      }
      ASSERT_EQ(shown_by[pixel], colour);
      auto [it, fresh] = cell_of.emplace(colour, pixel);
      ASSERT_EQ(it->second, pixel) << "colour " << std::hex << colour << " in two cells";
    }
  EXPECT_GT(shown_by.size(), 16u);

  // Both were dithered to the merged colormap of the images on display ("$VARIZAZ_TEST"):
  // each colour shown is one of it.
  cmap_entry* merged = nullptr;
  int32_t count = 0;
  auto stdcmap = d.slot<igstdcmap_fn>(IMG_SLOT_IGSTDCMAP);
  ASSERT_EQ(stdcmap(d.task, &merged, &count, "$VARIZAZ_TEST"), 0);
  ASSERT_GT(count, 0);
  std::set<uint32_t> in_merged;
  for (int i = 0; i < count; ++i) in_merged.insert(high(merged[i].red, merged[i].green, merged[i].blue));
  for (const auto& [colour, pixel] : cell_of)
    EXPECT_TRUE(in_merged.count(colour)) << std::hex << colour;
  d.task->disp_allocator->free(d.task->disp_allocator, merged, count * 6, 0);
  ASSERT_EQ(stdcmap(d.task, nullptr, nullptr, "NONE"), 0);

  ASSERT_EQ(vyr_host_window_close(d.host, win), 0);
  for (img_record* im : {p1, p2}) d.slot<igfree_fn>(IMG_SLOT_IGFREE)(d.task->disp_allocator, im);
  for (img_record* im : {first, second}) d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), im);
  EXPECT_EQ(d.colours(), 0);
  EXPECT_TRUE(a.clean()) << a.report();
}

// host_surf_create on the X display makes a pixmap on the server: drawn on (scaled when
// fitted), read back by capture, given back when closed.
TEST(X11Display, OffScreenSurfacesArePixmapsOnTheServer) {
  START_XVFB(server, "320x200x24");
  x11_run d("x11:" + server.name());
  ASSERT_EQ(d.rc, 0) << vyr_host_last_error(nullptr);
  peer p(server.name());
  ASSERT_NE(p.dpy, nullptr);
  check_alloc a;
  img_record* rgb = photo(a, 12, 8);
  ASSERT_EQ(SERVICE(d, host_img_realize)(d.task->surface, rgb), 0);
  host_surface* off = nullptr;
  ASSERT_EQ(SERVICE(d, host_surf_create)(&off, 5, 2, 0), 0);  // cells of 6 x 13
  surf_info info{};
  ASSERT_EQ(SERVICE(d, host_surf_info)(off, &info), 0);
  EXPECT_EQ(info.extent_x, 30);
  EXPECT_EQ(info.extent_y, 26);
  const Pixmap id = static_cast<Pixmap>(vyr_host_surface_id(d.host, off));
  ASSERT_NE(id, 0u);
  Window root;
  int x0, y0;
  unsigned pw, ph, border, depth;
  ASSERT_TRUE(XGetGeometry(p.dpy, id, &root, &x0, &y0, &pw, &ph, &border, &depth));
  EXPECT_EQ(pw, 30u);
  EXPECT_EQ(depth, 24u);

  // Fitted to twice its size at (3, 1): each image pixel covers 2 x 2 surface pixels, the
  // part past the surface's edge left out.
  ASSERT_EQ(SERVICE(d, host_surf_fit)(off, rgb, 24, 16, 0), 0);
  ASSERT_EQ(SERVICE(d, host_img_draw)(rgb, 0, 0, off, 3, 1, 12, 8, 0), 0);
  img_record cap{};
  ASSERT_EQ(SERVICE(d, host_surf_capture)(off, &cap, 0, 0, 30, 26, 0), 0);
  for (int y = 0; y < 26; ++y)
    for (int x = 0; x < 30; ++x) {
      const uint8_t* got = cap.data + y * cap.bytes_line + x * 3;
      const bool inside = x >= 3 && x < 27 && y >= 1 && y < 17;
      const uint8_t black[3] = {0, 0, 0};
      const uint8_t* want =
          inside ? rgb->data + ((y - 1) / 2) * rgb->bytes_line + ((x - 3) / 2) * 3 : black;
      ASSERT_EQ(memcmp(got, want, 3), 0) << x << "," << y;
    }
  SERVICE(d, host_img_release)(&cap);
  // A rectangle outside the surface is refused.
  EXPECT_EQ(SERVICE(d, host_surf_capture)(off, &cap, 20, 0, 11, 1, 0), VYR_HOST_E_BADARG);
  ASSERT_EQ(SERVICE(d, host_surf_close)(off), 0);
  XSync(p.dpy, False);
  EXPECT_EQ(vyr_host_open_surfaces(d.host), 0);
  d.slot<igfree_fn>(IMG_SLOT_IGFREE)(a.get(), rgb);
  EXPECT_TRUE(a.clean()) << a.report();
}

// No server, or one that never answers: the setting is refused quickly, naming the display.
TEST(X11Display, AMissingOrSilentServerIsRefusedNamingTheDisplay) {
  int number = 99;
  struct stat st;
  while (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &st) == 0 ||
         stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &st) == 0)
    ++number;
  const std::string name = ":" + std::to_string(number);
  auto start = std::chrono::steady_clock::now();
  {
    x11_run d("x11:" + name);
    EXPECT_EQ(d.rc, VYR_HOST_E_BADDISPLAY);
    const std::string why = vyr_host_last_error(nullptr);
    EXPECT_NE(why.find("\"" + name + "\""), std::string::npos) << why;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // "x11" alone is $DISPLAY's server.
  const char* saved = getenv("DISPLAY");
  const std::string saved_value = saved ? saved : "";
  setenv("DISPLAY", name.c_str(), 1);
  {
    x11_run d("x11");
    EXPECT_EQ(d.rc, VYR_HOST_E_BADDISPLAY);
    const std::string why = vyr_host_last_error(nullptr);
    EXPECT_NE(why.find("\"" + name + "\" ($DISPLAY)"), std::string::npos) << why;
  }
  unsetenv("DISPLAY");
  {
    x11_run d("x11");
    EXPECT_EQ(d.rc, VYR_HOST_E_BADDISPLAY);
    EXPECT_NE(std::string(vyr_host_last_error(nullptr)).find("$DISPLAY"), std::string::npos);
  }
  if (saved) setenv("DISPLAY", saved_value.c_str(), 1);
  for (const char* bad : {"x11:a b", "x11:\x01:0"}) {
    x11_run d(bad);
    EXPECT_EQ(d.rc, VYR_HOST_E_BADDISPLAY);
  }

  // A listener that takes the connection and never answers: given up after a few seconds.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  if (port > 6000) {
    const std::string silent = "127.0.0.1:" + std::to_string(port - 6000);
    start = std::chrono::steady_clock::now();
    x11_run d("x11:" + silent);
    EXPECT_EQ(d.rc, VYR_HOST_E_BADDISPLAY);
    const std::string why = vyr_host_last_error(nullptr);
    EXPECT_NE(why.find(silent), std::string::npos) << why;
    EXPECT_NE(why.find("did not answer"), std::string::npos) << why;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  }
  close(listener);
}

}  // namespace
