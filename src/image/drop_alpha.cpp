// ig32to24: a 32-bit RGBA image becomes a 24-bit one; the alpha byte of every pixel is
// dropped, the colour bytes keep their order.
#include <string.h>

#include "image/output.h"
#include "image/record.h"
#include "module/bridge.h"

extern "C" int32_t ig32to24(img_allocator* alloc, img_record* src, img_record** out) {
  if (!src) {
    host_log("%1zig32to24: no source image");
    return IMG_E_NULLIMG;
  }
  if (src->depth != 32) return IMG_OK;  // nothing to convert
  int32_t rc = img_check_data("ig32to24", src);
  if (rc != IMG_OK) return rc;
  // Three bytes where the source row holds four, so the output always fits the record's
  // fields; an empty image converts to an empty one.
  const int32_t bytes_line = static_cast<int32_t>(img_row_bytes(src->width, 24));
  const int32_t size = bytes_line * src->height;

  img_output o(alloc, src, out);
  rc = o.prepare(size);
  if (rc != IMG_OK) return rc;
  uint8_t* dst = o.data();
  const int32_t w = src->width, h = src->height;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src->data + int64_t{y} * src->bytes_line;
    uint8_t* d = dst + int64_t{y} * bytes_line;
    for (int32_t x = 0; x < w; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  rc = o.finish(0, w, h, bytes_line);
  if (rc != IMG_OK) return rc;
  img_record* r = o.record();
  r->depth = 24;
  r->type = IMG_RGBA;
  r->r_depth = r->g_depth = r->b_depth = 8;
  r->a_depth = 0;
  return IMG_OK;
}
