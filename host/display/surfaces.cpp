// The display's own surfaces: windows and off-screen surfaces made on the display (X
// windows and pixmaps), as host surfaces. The surface services of host/surfaces hand every
// call on one of them here; realized images are drawn on them from their display forms,
// and a capture reads the colours they show.
#include <poll.h>
#include <string.h>

#include <chrono>

#include "display/layer.h"
#include "host_internal.h"
#include "surfaces/canvas.h"

namespace {

// Creates windows and off-screen surfaces on the display, draws realized images on them, captures
// their colours and waits for window events. Each surface is registered under its own address,
// which is the handle callers hold, and every service finds it again by that address before using
// it. Images must be realized on the display before they can be drawn, and a scale set by
// vh_drawable_fit stays with the surface for later draws. The registry is used under the layer's
// lock, which the event wait lets go while it sleeps.
constexpr int32_t kMaxSide = 32767;
// The area limit is 67108864 pixels: 8192 x 8192 just fits, while 32767 x 32767 passes the side
// limit but is refused here.
constexpr int64_t kMaxPixels = int64_t{1} << 26;
constexpr size_t kMaxTitle = 1024;

// Null when no host is current or its task has no screen. A surface made then can still be drawn
// on, but images cannot be realized through it.
vh_screen* own_screen(vh_displays* d) {
  vyr_host* host = vh_current();
  auto it = host ? d->screens.find(vyr_host_task(host)) : d->screens.end();
  return it == d->screens.end() ? nullptr : it->second;
}

bool extent_usable(int64_t w, int64_t h, const char* service) {
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
    vh_fail(std::string(service) + ": a surface of " + std::to_string(w) + " x " +
            std::to_string(h) + " pixels cannot be made on the display");
    return false;
  }
  return true;
}

// A title as the window system is given it: cut at a character boundary, no control bytes.
std::string window_title(const char* title) {
  std::string t = title ? title : "";
  if (t.size() > kMaxTitle) {
    // The byte at the cut is the first one dropped. If it continues a UTF-8 character, the cut
    // moves back to that character's start: a two-byte character at 1023 and 1024 is dropped
    // whole, leaving 1023 bytes.
    size_t cut = kMaxTitle;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    t.resize(cut);
  }
  // The unsigned comparison keeps the bytes of multi-byte characters, which would count as
  // negative where char is signed.
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return t;
}

template <class F>
int32_t guarded(F&& body) {
  try {
    return body();
  } catch (...) {
    vh_logf(VYR_LOG_ERROR, "the display ran out of memory");
    return VYR_HOST_E_NOMEM;
  }
}

// Makes a surface of the display and registers it; `title` null: off-screen.
int32_t make(vh_displays* d, int32_t w, int32_t h, const std::string* title,
             host_surface** out) {
  std::unique_ptr<vh_display_surface> surface;
  const int32_t rc = d->display->surface_create(w, h, title, &surface);
  if (rc != 0) return rc;
  // The key is the address of the surface object, which does not change when the unique_ptr moves
  // into the registry. Until that move the local pointer owns the surface, so a failed insertion
  // still destroys it.
  auto* key = reinterpret_cast<host_surface*>(surface.get());
  vh_drawable& dr = d->drawables[key];
  dr.surface = std::move(surface);
  dr.screen = own_screen(d);
  *out = key;
  return 0;
}

}  // namespace

// Compares addresses without dereferencing the handle, so an unknown or closed one yields null.
// The returned pointer survives other insertions and is valid until its own entry is erased.
vh_drawable* vh_drawable_of(vh_displays* d, host_surface* surface) {
  auto it = d->drawables.find(surface);
  return it == d->drawables.end() ? nullptr : &it->second;
}

int32_t vh_drawable_create(int32_t width, int32_t height, host_surface** surface) {
  vh_displays* d = vh_layer();
  if (!d || !d->display) return VYR_HOST_S_NOTAVAIL;
  std::lock_guard<std::mutex> lock(d->mutex);
  if (!extent_usable(width, height, "host_surf_create")) return VYR_HOST_E_TOOBIG;
  return guarded([&] { return make(d, width, height, nullptr, surface); });
}

int32_t vh_drawable_info(host_surface* surface, surf_info* info) {
  vh_displays* d = vh_layer();
  if (!d) return VYR_HOST_S_NOTAVAIL;
  std::lock_guard<std::mutex> lock(d->mutex);
  // A drawable that is found implies a display, since surfaces are registered only after that was
  // checked; d->display needs no test below.
  vh_drawable* dr = vh_drawable_of(d, surface);
  if (!dr) return VYR_HOST_S_NOTAVAIL;
  memset(info, 0, sizeof *info);
  d->display->screen_resolution(&info->x_res, &info->y_res);
  info->extent_x = dr->surface->width();
  info->extent_y = dr->surface->height();
  return 0;
}

int32_t vh_drawable_capture(host_surface* surface, img_record* image, int32_t x, int32_t y,
                            int32_t width, int32_t height) {
  vh_displays* d = vh_layer();
  if (!d) return VYR_HOST_S_NOTAVAIL;
  std::vector<uint32_t> argb;
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    vh_drawable* dr = vh_drawable_of(d, surface);
    if (!dr) return VYR_HOST_S_NOTAVAIL;
    // The sums are taken in 64 bits, since x near the int32_t maximum plus a width would overflow
    // and could slip past the check.
    if (x < 0 || y < 0 || width < 1 || height < 1 || int64_t{x} + width > dr->surface->width() ||
        int64_t{y} + height > dr->surface->height()) {
      vh_fail("host_surf_capture: the rectangle is not inside the surface");
      return VYR_HOST_E_BADARG;
    }
    const int32_t rc = guarded([&] {
      return d->display->surface_capture(dr->surface.get(), x, y, width, height, &argb);
    });
    if (rc != 0) return rc;
  }
  // The pixels are in a local vector by now, so the record is filled without holding up the layer.
  return vh_attach_argb(image, width, height, argb);
}

int32_t vh_drawable_fit(host_surface* surface, img_record* image, int32_t width, int32_t height) {
  vh_displays* d = vh_layer();
  if (!d) return VYR_HOST_S_NOTAVAIL;
  std::lock_guard<std::mutex> lock(d->mutex);
  vh_drawable* dr = vh_drawable_of(d, surface);
  if (!dr) return VYR_HOST_S_NOTAVAIL;
  if (!image || image->width < 1 || image->height < 1 || width < 1 || height < 1) {
    vh_fail("host_surf_fit: an image or extent of no size");
    return VYR_HOST_E_BADARG;
  }
  // The scale is surface pixels per image pixel: an image 200 wide fitted to 300 gives 1.5. It is
  // kept on the surface, not the image, and applies to whatever is drawn there until the next fit.
  dr->fit_x = double(width) / image->width;
  dr->fit_y = double(height) / image->height;
  return 0;
}

int32_t vh_drawable_draw(img_record* image, int32_t src_x, int32_t src_y, host_surface* surface,
                         int32_t x, int32_t y, int32_t width, int32_t height) {
  vh_displays* d = vh_layer();
  if (!d) return VYR_HOST_S_NOTAVAIL;
  std::lock_guard<std::mutex> lock(d->mutex);
  vh_drawable* dr = vh_drawable_of(d, surface);
  if (!dr) return VYR_HOST_S_NOTAVAIL;
  auto it = image ? d->resources.find(image->display) : d->resources.end();
  // The entry must name this very record, not one it was copied from. Direct forms are refused
  // because they hold 0xAARRGGBB colours where the display expects its own pixel values.
  if (!image || image->display == 0 || it == d->resources.end() ||
      it->second.node->image != image || it->second.direct) {
    vh_fail("host_img_draw: the image has no display resource on the display: realize it "
            "there first");
    return VYR_HOST_E_NORESOURCE;
  }
  const int32_t sx = src_x < 0 ? 0 : src_x, sy = src_y < 0 ? 0 : src_y;
  // The size is cut to what the image has left: 50 pixels asked for from column 80 of a 100-wide
  // image become 20.
  const int64_t w = std::min<int64_t>(width, int64_t{image->width} - sx);
  const int64_t h = std::min<int64_t>(height, int64_t{image->height} - sy);
  // A source rectangle wholly past the image draws nothing and counts as success.
  if (w <= 0 || h <= 0) return 0;
  return guarded([&] {
    return d->display->surface_draw(dr->surface.get(), *it->second.form, sx, sy, x, y,
                                    static_cast<int32_t>(w), static_cast<int32_t>(h), dr->fit_x,
                                    dr->fit_y);
  });
}

int32_t vh_drawable_close(host_surface* surface) {
  vh_displays* d = vh_layer();
  if (!d) return VYR_HOST_S_NOTAVAIL;
  std::lock_guard<std::mutex> lock(d->mutex);
  auto it = d->drawables.find(surface);
  if (it == d->drawables.end()) return VYR_HOST_S_NOTAVAIL;
  // Erasing the entry destroys the surface. Images realized through it stay, because their
  // resources belong to the screen.
  d->drawables.erase(it);
  return 0;
}

extern "C" {

int32_t vyr_host_window_open(vyr_host* host, const char* title, int32_t width, int32_t height,
                             host_surface** window) {
  if (!window) return VYR_HOST_E_BADARG;
  *window = nullptr;
  vh_displays* d = host ? host->displays : nullptr;
  if (!d || !d->display) {
    vh_set_last_error("the host has no display to open a window on");
    return VYR_HOST_S_NOTAVAIL;
  }
  std::lock_guard<std::mutex> lock(d->mutex);
  if (!extent_usable(width, height, "vyr_host_window_open")) return VYR_HOST_E_TOOBIG;
  const std::string t = window_title(title);
  // A null title has become an empty string here, so its address is still non-null and the display
  // makes a window, not an off-screen surface.
  return guarded([&] { return make(d, width, height, &t, window); });
}

int32_t vyr_host_window_set(vyr_host* host, host_surface* window, const char* title,
                            int32_t width, int32_t height) {
  vh_displays* d = host ? host->displays : nullptr;
  if (!d) return VYR_HOST_S_NOTAVAIL;
  std::lock_guard<std::mutex> lock(d->mutex);
  vh_drawable* dr = vh_drawable_of(d, window);
  if (!dr || !dr->surface->is_window()) {
    vh_fail("vyr_host_window_set: not a window of the display");
    return VYR_HOST_E_SURFACE;
  }
  if (!extent_usable(width, height, "vyr_host_window_set")) return VYR_HOST_E_TOOBIG;
  const std::string t = window_title(title);
  return guarded([&] { return d->display->window_set(dr->surface.get(), t, width, height); });
}

// Returns 0 both for an event and for a wait that ran out, so the caller tells them apart by
// event->kind, which stays VYR_WINDOW_NONE when nothing came. A negative timeout sets no deadline.
int32_t vyr_host_window_event(vyr_host* host, host_surface* window, int32_t timeout_ms,
                              vyr_window_event* event) {
  vh_displays* d = host ? host->displays : nullptr;
  if (!d || !event) return VYR_HOST_E_BADARG;
  event->kind = VYR_WINDOW_NONE;
  event->key = 0;
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  while (true) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(d->mutex);
      // The window is looked up afresh on every round, because another thread may close it while
      // the lock is released for the wait.
      vh_drawable* dr = vh_drawable_of(d, window);
      if (!dr || !dr->surface->is_window()) {
        vh_fail("vyr_host_window_event: not a window of the display");
        return VYR_HOST_E_SURFACE;
      }
      vh_window_event ev;
      // The answer becomes 1 or 0, which leaves negative values free for the error status of
      // guarded.
      const int32_t rc = guarded([&] {
        return d->display->window_event(dr->surface.get(), &ev) ? 1 : 0;
      });
      if (rc < 0) return rc;
      if (rc == 1) {
        event->kind = ev.kind;
        event->key = ev.key;
        return 0;
      }
      fd = d->display->connection_fd();
    }
    // Nothing yet: wait for the window system without holding the layer, a slice at a time.
    int slice = 100;
    // With a timeout of 250 ms the waits are about 100, 100 and 50 ms, and the display is asked
    // for events again after each one.
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
      if (left <= 0) return 0;
      if (left < slice) slice = static_cast<int>(left);
    }
    // Without a descriptor there is nothing to wait on, so the call returns at once even if time
    // is left.
    if (fd < 0) return 0;
    pollfd p{fd, POLLIN, 0};
    // The result is not needed: a message, an expired slice and an interrupted wait all lead to
    // another look at the display.
    poll(&p, 1, slice);
  }
}

int32_t vyr_host_window_close(vyr_host* host, host_surface* window) {
  vh_displays* d = host ? host->displays : nullptr;
  if (!d) return VYR_HOST_S_NOTAVAIL;
  {
    // The lock is confined to this block because vh_drawable_close takes the layer's mutex itself,
    // and std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(d->mutex);
    vh_drawable* dr = vh_drawable_of(d, window);
    if (!dr || !dr->surface->is_window()) {
      vh_fail("vyr_host_window_close: not a window of the display");
      return VYR_HOST_E_SURFACE;
    }
  }
  return vh_drawable_close(window);
}

int32_t vyr_host_screen_size(vyr_host* host, int32_t* width, int32_t* height) {
  vh_displays* d = host ? host->displays : nullptr;
  if (!width || !height) return VYR_HOST_E_BADARG;
  *width = *height = 0;
  if (!d || !d->display) return VYR_HOST_S_NOTAVAIL;
  std::lock_guard<std::mutex> lock(d->mutex);
  d->display->screen_size(width, height);
  // A display without a screen reports a width of 0, which becomes VYR_HOST_S_NOTAVAIL here.
  return *width > 0 ? 0 : VYR_HOST_S_NOTAVAIL;
}

uint64_t vyr_host_surface_id(vyr_host* host, host_surface* surface) {
  vh_displays* d = host ? host->displays : nullptr;
  if (!d) return 0;
  std::lock_guard<std::mutex> lock(d->mutex);
  vh_drawable* dr = vh_drawable_of(d, surface);
  return dr ? d->display->surface_id(dr->surface.get()) : 0;
}

}  // extern "C"
