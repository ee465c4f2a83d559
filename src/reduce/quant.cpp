// igquant: reduces an image to at most 2..256 colours of the quantizer's choosing and makes
// it an 8-bit colour-mapped image.
#include "image/output.h"
#include "image/record.h"
#include "module/bridge.h"
#include "reduce/pixels.h"

extern "C" int32_t igquant(img_allocator* alloc, img_record* src, img_record** out,
                           int32_t colors) {
  if (!src) return IMG_E_NULLIMG;
  if (colors < 2 || colors > 256) {
    host_log("%1zigquant: %d colours asked; the count must lie in 2..256", colors);
    return IMG_E_BADOPT;
  }
  const pix_view v = pix_view_of(src);
  if (!pix_is_cmap8(v) && v.depth != 24) {
    host_log("%1zigquant: image type %s with depth %d is not supported", img_type_name(src->type),
             src->depth);
    return IMG_E_UNSUPPORTED;
  }
  int32_t rc = reduce_check_source("igquant", src);
  if (rc != IMG_OK) return rc;

  const int32_t width = src->width;
  // One byte per pixel with no row padding, the layout quantize_view writes, so width also serves
  // as the bytes per line given to finish.
  const int32_t size = src->height * width;
  img_output o(alloc, src, out);
  rc = o.prepare(size);
  if (rc != IMG_OK) return rc;
  // Goes in as the count asked and comes back as the count made, which is lower once no box has
  // variance left: a one-colour image asked for 16 gives 1.
  int32_t count = colors;
  cmap_entry* map = nullptr;
  rc = quantize_view(alloc, v, o.data(), &count, &map);
  if (rc != IMG_OK) return rc;

  // Must run while src still has its old type and colormap, which an in-place result overwrites
  // below.
  const int32_t transparent = img_transparent_follow(src, o.data(), width);
  // The output gets the new colormap, so the source's is never duplicated.
  const int32_t old_cmap_length = src->cmap_length;
  cmap_entry* old_cmap = src->cmap;
  const bool in_place = o.in_place();
  rc = o.finish(IMG_FLAG_SHARE_CMAP, width, src->height, width);
  if (rc != IMG_OK) {
    // No record holds the new map yet, so it is freed here, at 6 bytes an entry.
    img_free(alloc, map, count * 6);
    return rc;
  }
  img_record* r = o.record();
  // With a separate output, src keeps its colormap.
  if (in_place && old_cmap_length != 0) img_free(alloc, old_cmap, old_cmap_length * 6);
  r->depth = 8;
  r->cmap_length = static_cast<int16_t>(count);
  r->cmap = map;
  r->type = IMG_CMAP;
  r->r_depth = r->g_depth = r->b_depth = 0;
  img_transparent_settle("igquant", r, transparent);
  return IMG_OK;
}
