// igdither: dithers an image onto a given colormap (igfsdit, or fsdit_lut for the table modes)
// or, with flag 0x10, to a 1-bit black-and-white image (igbwdit). A source that is already
// black and white is copied as it is.
#include <string.h>

#include "image/output.h"
#include "image/record.h"
#include "module/bridge.h"
#include "reduce/pixels.h"

namespace {
enum : uint32_t { DITHER_BW = 0x10, DITHER_TABLE = 0x80 | 0x100 | 0x200 };
}

extern "C" int32_t igdither(img_allocator* alloc, img_record* src, img_record** out, int32_t n,
                            const cmap_entry* cmap, uint32_t flags) {
  if (!src) return IMG_E_NULLIMG;
  const bool already_bw = src->type == IMG_GRAY && src->depth == 1;
  const bool bw = (flags & DITHER_BW) || already_bw;
  const int32_t depth = bw ? 1 : 8;
  int32_t rc;
  if (already_bw) {
    rc = reduce_check_source("igdither", src);
    if (rc != IMG_OK) return rc;
  }
  const int64_t bpl64 = img_row_bytes(src->width < 0 ? 0 : src->width, depth);
  const int64_t size64 = bpl64 * (src->height < 0 ? 0 : src->height);
  if (size64 > INT32_MAX) return IMG_E_BADOPT;  // cannot happen for 16-bit sizes
  const int32_t bpl = static_cast<int32_t>(bpl64), size = static_cast<int32_t>(size64);

  img_output o(alloc, src, out);
  rc = o.prepare(size);
  if (rc != IMG_OK) return rc;

  int32_t result_count = n;
  cmap_entry* result_cmap = nullptr;
  if (already_bw) {
    if (size > 0) memcpy(o.data(), src->data, static_cast<size_t>(size));
  } else if (bw) {
    // The bits past each row's last pixel are not written: a reused buffer is cleared so
    // they read 0 as in a new one.
    if (o.status() == IMG_OUT_EXISTING) memset(o.data(), 0, static_cast<size_t>(size));
    rc = igbwdit(alloc, src, o.data(), flags);
  } else if (flags & DITHER_TABLE) {
    rc = fsdit_lut(alloc, src, o.data(), n, cmap, &result_count, &result_cmap, flags);
  } else {
    rc = igfsdit(alloc, src, o.data(), n, cmap, 0);
  }
  if (rc != IMG_OK) return rc;

  // The output's colormap is settled before any record changes.
  cmap_entry* new_cmap = nullptr;
  int32_t new_count = 0;
  if (!bw) {
    if (result_cmap) {
      new_cmap = result_cmap;
      new_count = result_count;
    } else {
      new_cmap = static_cast<cmap_entry*>(img_alloc(alloc, int64_t{n} * 6));
      if (!new_cmap) return IMG_E_NOMEM;
      memcpy(new_cmap, cmap, static_cast<size_t>(n) * 6);
      new_count = n;
    }
  }

  // The pixels of a black-and-white source are copied as they are; others get new indexes.
  const int32_t transparent = bw ? -1 : img_transparent_follow(src, o.data(), bpl);
  const int32_t old_cmap_length = src->cmap_length;
  cmap_entry* old_cmap = src->cmap;
  const bool in_place = o.in_place();
  rc = o.finish(IMG_FLAG_SHARE_CMAP, src->width, src->height, bpl);
  if (rc != IMG_OK) {
    img_free(alloc, new_cmap, new_count * 6);
    return rc;
  }
  if (in_place && old_cmap_length != 0) img_free(alloc, old_cmap, old_cmap_length * 6);
  img_record* r = o.record();
  r->depth = static_cast<uint8_t>(depth);
  r->cmap = new_cmap;
  r->cmap_length = new_count;
  r->type = bw ? IMG_GRAY : IMG_CMAP;
  r->r_depth = r->g_depth = r->b_depth = 0;
  if (!already_bw) img_transparent_settle("igdither", r, transparent);
  return IMG_OK;
}
