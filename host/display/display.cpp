// The display setting's backend, and reading the pixels of records the display is given.
#include "display/display.h"

#include <strings.h>

#include "vyrhost.h"

// Turns a display setting into a backend, reads single pixels out of image records, and gives the
// default answers for displays without surfaces of their own. Backend names are matched without
// regard to case, and the text after the colon goes to that backend's factory as it stands. A
// record has to pass vh_image_readable before vh_image_pixel is used on it, because the pixel
// reader checks neither depth nor bounds. The default methods answer VYR_HOST_S_NOTAVAIL or
// neutral values, so a backend overrides just what it can do.
int32_t vh_display_create(const std::string& setting, std::unique_ptr<vh_display>* display,
                          std::string* why) {
  display->reset();
  // Having no display is a success: the result is 0 with a null pointer, so a caller must test the
  // pointer as well as the status.
  if (setting.empty() || strcasecmp(setting.c_str(), "none") == 0) return 0;
  static const char kVirtual[] = "virtual:";
  if (strncasecmp(setting.c_str(), kVirtual, sizeof kVirtual - 1) == 0)
    return vh_virtual_display_create(setting.substr(sizeof kVirtual - 1), display, why);
  const bool x11 = strcasecmp(setting.c_str(), "x11") == 0;
  if (x11 || strncasecmp(setting.c_str(), "x11:", 4) == 0) {
#ifdef VYR_HAVE_X11
    return vh_x11_display_create(x11 ? std::string() : setting.substr(4), display, why);
#else
    *why = "this host was built without the X11 display (libx11-dev was not found)";
    return VYR_HOST_E_BADDISPLAY;
#endif
  }
  *why = "the display \"" + setting + "\" is none of none, virtual:CLASS, x11 and x11:NAME";
  return VYR_HOST_E_BADDISPLAY;
}

bool vh_image_readable(const img_record& img, std::string* why) {
  if (img.width < 0 || img.height < 0) {
    *why = "a negative width or height";
    return false;
  }
  if (img.depth != 1 && img.depth != 8 && img.depth != 24 && img.depth != 32) {
    *why = "a depth of " + std::to_string(img.depth) + " bits";
    return false;
  }
  if (img.width == 0 || img.height == 0) return true;
  // Rows are rounded up to whole bytes: 10 pixels of depth 1 need (10 + 7) / 8 = 2 bytes. The
  // 64-bit product keeps a large width from overflowing.
  const int64_t row = (int64_t{img.width} * img.depth + 7) / 8;
  if (img.bytes_line < row) {
    *why = "Bytes_line " + std::to_string(img.bytes_line) + " is too small for the width";
    return false;
  }
  if (!img.data || img.data_length < int64_t{img.height} * img.bytes_line) {
    *why = "the data length does not cover the rows";
    return false;
  }
  return true;
}

uint32_t vh_image_pixel(const img_record& img, int32_t x, int32_t y) {
  const uint8_t* row = img.data + int64_t{y} * img.bytes_line;
  switch (img.depth) {
    case 1:
      // The leftmost pixel is the highest bit: x = 10 reads byte 1 and shifts it right by 7 - 2 =
      // 5.
      return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 8:
      return row[x];
    case 24: {
      const uint8_t* p = row + int64_t{x} * 3;
      return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
    // Depth 32 lies in memory as red, green, blue, alpha; alpha moves to the top byte.
    default: {
      const uint8_t* p = row + int64_t{x} * 4;
      return (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
  }
}

// A display without surfaces of its own: the cairo surfaces serve it.
int32_t vh_display::surface_create(int32_t, int32_t, const std::string*,
                                   std::unique_ptr<vh_display_surface>*) {
  return VYR_HOST_S_NOTAVAIL;
}
int32_t vh_display::window_set(vh_display_surface*, const std::string&, int32_t, int32_t) {
  return VYR_HOST_S_NOTAVAIL;
}
int32_t vh_display::surface_draw(vh_display_surface*, const vh_display_image&, int32_t, int32_t,
                                 int32_t, int32_t, int32_t, int32_t, double, double) {
  return VYR_HOST_S_NOTAVAIL;
}
int32_t vh_display::surface_capture(vh_display_surface*, int32_t, int32_t, int32_t, int32_t,
                                    std::vector<uint32_t>*) {
  return VYR_HOST_S_NOTAVAIL;
}
bool vh_display::window_event(vh_display_surface*, vh_window_event*) { return false; }
void vh_display::screen_size(int32_t* width, int32_t* height) const {
  *width = 0;
  *height = 0;
}
void vh_display::screen_resolution(double* x, double* y) const {
  *x = *y = 72 / 25.4;
}
uint64_t vh_display::surface_id(const vh_display_surface*) const { return 0; }
