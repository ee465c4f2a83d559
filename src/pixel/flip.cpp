// igflip: mirror left to right (direction 0) or top to bottom (direction 1). Top to bottom
// copies whole rows; left to right reverses the pixels of each row.
#include <string.h>

#include "image/output.h"
#include "module/bridge.h"
#include "pixel/pixels.h"
#include "pixel/reverse.h"
#include "vyrimgu/vector.h"

namespace {

void reverse_packed(uint8_t* d, const uint8_t* s, int64_t w, int depth, int64_t dbpl) {
  memset(d, 0, static_cast<size_t>(dbpl));
  for (int64_t x = 0; x < w; ++x) {
    const uint32_t v = px_packed_get(s, w - 1 - x, depth);
    if (v) px_packed_put(d, x, depth, v);
  }
}

}  // namespace

extern "C" int32_t igflip(img_allocator* alloc, img_record* src, img_record** out,
                          int32_t direction, uint32_t flags) {
  if (!src) return px_no_image("igflip");
  if (direction != 0 && direction != 1) {
    host_log("%1zigflip: direction %d is neither 0 (left to right) nor 1 (top to bottom)",
             direction);
    return IMG_E_BADOPT;
  }
  int32_t rc = img_check_data("igflip", src);
  if (rc != IMG_OK) return rc;
  const int depth = src->depth;
  if (!px_movable_depth(depth)) {
    host_log("%1zigflip: an image of depth %d cannot be mirrored", depth);
    return IMG_E_UNSUPPORTED;
  }
  const int64_t w = src->width, h = src->height;
  int32_t obpl = 0, olen = 0;
  rc = img_out_geometry("igflip", w, h, depth, &obpl, &olen);
  if (rc != IMG_OK) return rc;

  img_output o(alloc, src, out);
  rc = o.prepare(olen);
  if (rc != IMG_OK) return rc;

  const int64_t sbpl = src->bytes_line;
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* d = o.data() + y * obpl;
    if (direction == 1) {
      // Top to bottom: a packed row's padding bits are cleared, the pixels copied whole.
      const uint8_t* s = src->data + (h - 1 - y) * sbpl;
      memcpy(d, s, static_cast<size_t>(obpl));
      if (px_is_packed(depth)) {
        const int used = static_cast<int>((w * depth) & 7);
        if (used) d[obpl - 1] &= static_cast<uint8_t>(0xFF00u >> used);
      }
      continue;
    }
    const uint8_t* s = src->data + y * sbpl;
    if (px_is_packed(depth)) {
      reverse_packed(d, s, w, depth, obpl);
      continue;
    }
    px_reverse_row(d, s, w, depth / 8);
  }
  return o.finish(flags, static_cast<int32_t>(w), static_cast<int32_t>(h), obpl);
}
