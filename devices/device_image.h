// What the device modules share: the image a device read hands back. A device module's read
// makes the whole record itself (record, auxiliary block, data and colormap from the
// caller's allocator) and gives it to the caller only when it is complete.
#pragma once
#include <stdlib.h>
#include <string.h>

#include "format_module.h"

namespace dev {

// An image under construction; freed whole unless handed over with give().
struct new_image {
  img_allocator* alloc;
  img_record* img = nullptr;

  explicit new_image(img_allocator* a) : alloc(a) {}
  new_image(const new_image&) = delete;
  new_image& operator=(const new_image&) = delete;
  ~new_image() {
    if (!img) return;
    fm::drop_contents(img, alloc);
    if (img->aux) alloc->free(alloc, img->aux, IMG_AUX_SIZE, 0);
    alloc->free(alloc, img, IMG_RECORD_SIZE, 0);
  }

  // Record, auxiliary block (device family, no format) and zeroed data of the given form.
  // A grey image (CMAP 8) gets a 256-entry grey ramp. IMG_E_BADDATA for a size no record
  // holds, IMG_E_NOMEM when a block cannot be had.
  int32_t make(int64_t width, int64_t height, int type, int depth, const char* family8,
               int dpi) {
    img = static_cast<img_record*>(alloc->alloc(alloc, IMG_RECORD_SIZE, IMG_AF_RECORD));
    if (!img) return IMG_E_NOMEM;
    img->aux = static_cast<img_aux*>(alloc->alloc(alloc, IMG_AUX_SIZE, IMG_AF_RECORD));
    if (!img->aux) return IMG_E_NOMEM;
    memset(img->aux->from_format, ' ', 8);
    memcpy(img->aux->from_device, family8, 8);
    int32_t length = 0;
    if (const int32_t rc = fm::set_geometry(img, width, height, depth, &length)) return rc;
    img->type = static_cast<int16_t>(type);
    if (type == IMG_RGBA) img->r_depth = img->g_depth = img->b_depth = 8;
    if (dpi > 0 && dpi <= 32767) img->xdpi = img->ydpi = static_cast<int16_t>(dpi);
    img->data = static_cast<uint8_t*>(alloc->alloc(alloc, length, IMG_AF_RECORD));
    if (!img->data) return IMG_E_NOMEM;
    img->data_length = length;
    if (type == IMG_CMAP) {
      img->cmap = fm::grey_ramp(alloc, 256);
      if (!img->cmap) return IMG_E_NOMEM;
      img->cmap_length = 256;
    }
    return 0;
  }

  uint8_t* row(int32_t y) { return img->data + static_cast<int64_t>(y) * img->bytes_line; }

  void give(img_record** out) {
    *out = img;
    img = nullptr;
  }
};

// The value of an option word as a whole number in [lo, hi]; `fallback` when absent.
// False (and a message naming the word) when present but not such a number.
inline bool int_option(const char* options, const char* key, long lo, long hi, long fallback,
                       long* out) {
  char text[32];
  *out = fallback;
  if (!fm::find_option(options, key, text, sizeof text)) return true;
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (end == text || *end || v < lo || v > hi) {
    fm::log("%1z%s=%s is not a whole number from %ld to %ld.", key, text, lo, hi);
    return false;
  }
  *out = v;
  return true;
}

}  // namespace dev
