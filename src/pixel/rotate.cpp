// igrot90: quarter, half and three-quarter turns clockwise, without resampling.
#include "image/output.h"
#include "module/bridge.h"
#include "pixel/pixels.h"
#include "pixel/turn.h"
#include "vyrimgu/vector.h"

// Validates the angle, data and depth, sizes the output for the turned shape, then lets
// img_turn_pixels write into the buffer that img_output prepared; finish receives the new
// dimensions and row length.
extern "C" int32_t igrot90(img_allocator* alloc, img_record* src, img_record** out,
                           int32_t angle, uint32_t flags) {
  if (!src) return px_no_image("igrot90");
  if (angle != 90 && angle != 180 && angle != 270) {
    host_log("%-3zOnly 90 degree increments supported.");
    return IMG_E_BADOPT;
  }
  int32_t rc = img_check_data("igrot90", src);
  if (rc != IMG_OK) return rc;
  const int depth = src->depth;
  if (!px_movable_depth(depth)) {
    host_log("%1zigrot90: an image of depth %d cannot be turned", depth);
    return IMG_E_UNSUPPORTED;
  }
  // Quarter turns swap the sides, so 640x480 becomes 480x640, while a half turn keeps them.
  const int64_t ow = angle == 180 ? src->width : src->height;
  const int64_t oh = angle == 180 ? src->height : src->width;
  int32_t obpl = 0, olen = 0;
  rc = img_out_geometry("igrot90", ow, oh, depth, &obpl, &olen);
  if (rc != IMG_OK) return rc;

  img_output o(alloc, src, out);
  rc = o.prepare(olen);
  if (rc != IMG_OK) return rc;

  // Source and output rows can differ in length, so each side passes its own bytes per line.
  img_turn_pixels(src->data, src->bytes_line, src->width, src->height, depth, angle, o.data(),
                  obpl);
  return o.finish(flags, static_cast<int32_t>(ow), static_cast<int32_t>(oh), obpl);
}
