// The display layer: one interface that every kind of display the host can stand on
// implements, and the factory that picks the backend from the display setting.
//
// The display services of the host tables (realize, release, colours, system palette) and
// the display information of the tasks are built on this interface alone (services.cpp), so
// a backend on a real window system stands behind the same services without any change on
// the module's side. A backend is called with the layer's lock held: it need not lock.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "vyrimgu/host.h"
#include "vyrimgu/image.h"

// The display form of one realized image (an off-screen buffer, a server-side pixmap);
// destroying it gives back whatever the display keeps for it.
class vh_display_image {
 public:
  virtual ~vh_display_image() = default;
  // The pixels as the display shows them: one display pixel value per image pixel, row by
  // row (width x height); empty for a backend that keeps them elsewhere.
  virtual const std::vector<uint32_t>& pixels() const = 0;
};

// A drawing surface on the display itself: a window on the screen, or an off-screen pixmap.
// Whatever is drawn on it is kept by the display, so a window shows it again whenever the
// window system asks (expose).
class vh_display_surface {
 public:
  virtual ~vh_display_surface() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  virtual bool is_window() const = 0;
};

// What happened to a window (vyr_window_event of vyrhost.h).
struct vh_window_event {
  int32_t kind = 0;  // VYR_WINDOW_*
  int32_t key = 0;   // VYR_KEY_* or the character typed
};

class vh_display {
 public:
  virtual ~vh_display() = default;

  // The display information the tasks carry: capability word (DISP_CAP_*), number of
  // colours, character cell size in pixels.
  virtual uint32_t caps() const = 0;
  virtual int32_t color_count() const = 0;
  virtual void cell_size(int32_t* width, int32_t* height) const = 0;

  // Allocates `count` colours: each record gets its pixel value, the colour shown, and
  // status DISP_COLOR_DIFFERENT when the display shows another colour than the one asked
  // for. All or nothing: on failure no colour of the call stays allocated. Every
  // allocated record holds one reference on its pixel until colors_free.
  virtual int32_t colors_alloc(disp_color* records, int32_t count) = 0;
  // The colour the display shows for an allocated pixel value.
  virtual int32_t color_query(uint32_t pixel, cmap_entry* shown) = 0;
  // Drops the references of `count` allocated records; all or nothing.
  virtual int32_t colors_free(const disp_color* records, int32_t count) = 0;
  // The display's fixed palette (what a palette-less program can count on).
  virtual int32_t system_palette(std::vector<cmap_entry>* palette) = 0;
  // Colour references the display's colour table holds (0 for a display without one).
  virtual int64_t colors_in_use() const = 0;

  // A display form of `image` when it suits the display as it is; VYR_HOST_S_UNSUITED
  // when it must be prepared first (another status: the record cannot be read or shown).
  virtual int32_t realize(const img_record& image, std::unique_ptr<vh_display_image>* form) = 0;

  // Surfaces on the display, for a display that has them (VYR_HOST_S_NOTAVAIL otherwise):
  // a window titled `title` when given (mapped before the call returns), else an off-screen
  // surface; black until drawn on.
  virtual int32_t surface_create(int32_t width, int32_t height, const std::string* title,
                                 std::unique_ptr<vh_display_surface>* surface);
  // A window's new title and size (what it showed is cleared to black).
  virtual int32_t window_set(vh_display_surface* window, const std::string& title,
                             int32_t width, int32_t height);
  // Draws `width` x `height` pixels of a realized form from (src_x, src_y) at (x, y), each
  // image pixel shown as fit_x x fit_y surface pixels; the parts outside either are left out.
  virtual int32_t surface_draw(vh_display_surface* surface, const vh_display_image& form,
                               int32_t src_x, int32_t src_y, int32_t x, int32_t y, int32_t width,
                               int32_t height, double fit_x, double fit_y);
  // The colours a rectangle of the surface shows, 0xFFRRGGBB row by row.
  virtual int32_t surface_capture(vh_display_surface* surface, int32_t x, int32_t y,
                                  int32_t width, int32_t height, std::vector<uint32_t>* argb);
  // Handles what the window system has sent so far (redrawing exposed windows) up to the
  // first event for `window` that its program must hear of: true and *event then.
  virtual bool window_event(vh_display_surface* window, vh_window_event* event);
  // The descriptor to wait on for the window system's next message (-1 for none).
  virtual int connection_fd() const { return -1; }
  // The screen's size in pixels (0 x 0 for a display without one).
  virtual void screen_size(int32_t* width, int32_t* height) const;
  // The screen's resolution in pixels per millimetre.
  virtual void screen_resolution(double* x, double* y) const;
  // The window system's own id of a surface (an X window or pixmap), 0 for none.
  virtual uint64_t surface_id(const vh_display_surface* surface) const;
};

// The backend of a display setting: "none" gives no display (null, 0); "virtual:..." an
// off-screen display; "x11" the X server of $DISPLAY, "x11:NAME" the X server NAME. A setting that is not usable gives VYR_HOST_E_BADDISPLAY and says why.
int32_t vh_display_create(const std::string& setting, std::unique_ptr<vh_display>* display,
                          std::string* why);
// "CLASS[,alpha][,colors=N][,cell=WxH]" (the text after "virtual:").
int32_t vh_virtual_display_create(const std::string& options,
                                  std::unique_ptr<vh_display>* display, std::string* why);

// The X server of display NAME ($DISPLAY when empty); built only with libx11-dev.
int32_t vh_x11_display_create(const std::string& name, std::unique_ptr<vh_display>* display,
                              std::string* why);

// A connection of its own to the X server NAME ($DISPLAY when empty), opened within the
// display's time limit; null, and why in words naming the display, when it cannot be had.
struct _XDisplay;
_XDisplay* vh_x11_connect(const std::string& name, std::string* why);

// Checks that a record's pixels can be read as it claims; says why not.
bool vh_image_readable(const img_record& image, std::string* why);
// Pixel x of row y of a readable record (depths 1, 8, 24, 32): 1-bit 0/1, 8-bit the byte,
// 24-bit 0xRRGGBB, 32-bit 0xAARRGGBB.
uint32_t vh_image_pixel(const img_record& image, int32_t x, int32_t y);

// A readable record's pixels as display pixel values, row by row: an indexed image's
// (bilevel or colour-mapped) through `map`, a true-colour one's through `true_pixel`.
// False when an index lies past the map.
template <class TruePixel>
bool vh_display_pixels(const img_record& image, bool indexed, const std::vector<uint32_t>& map,
                       std::vector<uint32_t>* out, TruePixel true_pixel) {
  const int32_t w = image.width > 0 ? image.width : 0, h = image.height > 0 ? image.height : 0;
  out->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  uint32_t* d = out->data();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = vh_image_pixel(image, x, y);
      if (indexed) {
        if (v >= map.size()) return false;
        *d++ = map[v];
      } else {
        *d++ = true_pixel(v);
      }
    }
  return true;
}
