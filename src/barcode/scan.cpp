// Checks of a band given to a decoder, and the hand-over of the decoded text.
#include "barcode/scan.h"

#include <string.h>

#include "image/record.h"
#include "module/bridge.h"

int32_t check_band(const char* op, const img_record* img, int32_t xlo, int32_t ylo, int32_t xhi,
                   int32_t yhi, char** text_out, int32_t* length_out) {
  if (!text_out || !length_out) {
    host_log("%1z%s: no place for the decoded text", op);
    return IMG_E_BADARG;
  }
  *length_out = 0;
  // From here on a failure leaves the length at 0 but does not touch the text pointer.
  if (!img) return IMG_E_NULLIMG;
  if (img->depth != 1) {
    host_log("%1z%s: a barcode is read from a 1-bit image, not a %s image of depth %d", op,
             img_type_name(img->type), img->depth);
    return IMG_E_UNSUPPORTED;
  }
  if (const int32_t rc = img_check_data(op, img); rc != IMG_OK) return rc;
  // Both ends are inclusive, so a band of one pixel passes and a width of 100 allows xhi up to 99.
  // bit_at has no bounds check of its own and relies on this one.
  if (xlo > xhi || ylo > yhi || xlo < 0 || ylo < 0 || xhi > img->width - 1 ||
      yhi > img->height - 1) {
    host_log("%1z%s: band %d,%d to %d,%d is not inside the %dx%d image", op, xlo, ylo, xhi, yhi,
             img->width, img->height);
    return IMG_E_BADOPT;
  }
  return IMG_OK;
}

int32_t deliver_text(img_allocator* alloc, const char* text, int32_t length, char** text_out,
                     int32_t* length_out) {
  *length_out = 0;
  if (length <= 0) {
    *text_out = nullptr;
    return IMG_OK;
  }
  char* buf = static_cast<char*>(img_alloc(alloc, length, IMG_AF_TEXT));
  if (!buf) return IMG_E_NOMEM;
  // No terminator is added: the length alone marks the end, and the text may itself hold a zero
  // byte, as the extended Code 39 pair %U gives.
  memcpy(buf, text, static_cast<size_t>(length));
  *text_out = buf;
  *length_out = length;
  return IMG_OK;
}
