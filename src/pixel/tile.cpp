// igtile: repeat an image across and down to a requested size, starting at the top-left
// corner; a size smaller than the source cuts it.
#include <string.h>

#include "image/output.h"
#include "module/bridge.h"
#include "pixel/pixels.h"
#include "vyrimgu/vector.h"

extern "C" int32_t igtile(img_allocator* alloc, img_record* src, img_record** out,
                          int32_t width, int32_t height, uint32_t flags) {
  if (!src) return px_no_image("igtile");
  if (width < 1 || height < 1) {
    host_log("%1zigtile: requested size %dx%d is below 1x1", width, height);
    return IMG_E_BADOPT;
  }
  int32_t rc = img_check_data("igtile", src);
  if (rc != IMG_OK) return rc;
  const int depth = src->depth;
  if (!px_movable_depth(depth)) {
    host_log("%1zigtile: an image of depth %d cannot be tiled", depth);
    return IMG_E_UNSUPPORTED;
  }
  const int64_t sw = src->width, sh = src->height;
  if (sw < 1 || sh < 1) {
    host_log("%1zigtile: the source image %lldx%lld has no pixels",
             static_cast<long long>(sw), static_cast<long long>(sh));
    return IMG_E_BADDATA;
  }
  int32_t obpl = 0, olen = 0;
  rc = img_out_geometry("igtile", width, height, depth, &obpl, &olen);
  if (rc != IMG_OK) return rc;

  img_output o(alloc, src, out);
  rc = o.prepare(olen);
  if (rc != IMG_OK) return rc;

  // Across: the first rows of the output from the source rows of the same number.
  const int64_t rows = sh < height ? sh : height;
  const int64_t pix = depth / 8;
  const int64_t src_row = sw * pix;  // the pixel bytes of a source row
  for (int64_t y = 0; y < rows; ++y) {
    const uint8_t* s = src->data + y * src->bytes_line;
    uint8_t* d = o.data() + y * obpl;
    if (px_is_packed(depth)) {
      memset(d, 0, static_cast<size_t>(obpl));
      for (int64_t x = 0; x < width; ++x) px_packed_put(d, x, depth, px_packed_get(s, x % sw, depth));
      continue;
    }
    int64_t done = 0;
    const int64_t total = int64_t{width} * pix;
    while (done < total) {
      const int64_t n = total - done < src_row ? total - done : src_row;
      memcpy(d + done, s, static_cast<size_t>(n));
      done += n;
    }
  }
  // Down: the block of the first rows repeated, then cut.
  if (sh < height) {
    const int64_t block = sh * obpl;
    for (int64_t y = sh; y < height; y += sh) {
      const int64_t n = (height - y < sh ? height - y : sh) * obpl;
      memcpy(o.data() + y * obpl, o.data(), static_cast<size_t>(n < block ? n : block));
    }
  }
  return o.finish(flags, width, height, obpl);
}
