// iginvert: the negative of an image. A colour-mapped image has its colormap intensities
// complemented and keeps its indexes; grey and true-colour images have every bit of every
// pixel complemented.
#include <string.h>

#include "image/output.h"
#include "module/bridge.h"
#include "pixel/pixels.h"
#include "vyrimgu/vector.h"

namespace {

// Complements the first `bits` bits of a row, leaving the bits after them as they are.
void invert_bits(uint8_t* row, int64_t bits) {
  const int64_t full = bits / 8;
  for (int64_t i = 0; i < full; ++i) row[i] = static_cast<uint8_t>(~row[i]);
  const int rest = static_cast<int>(bits & 7);
  if (rest) row[full] ^= static_cast<uint8_t>(0xFF00u >> rest);
}

void invert_cmap(cmap_entry* cmap, int32_t n) {
  for (int32_t i = 0; cmap && i < n; ++i) {
    cmap[i].red = static_cast<uint16_t>(65535 - cmap[i].red);
    cmap[i].green = static_cast<uint16_t>(65535 - cmap[i].green);
    cmap[i].blue = static_cast<uint16_t>(65535 - cmap[i].blue);
  }
}

}  // namespace

extern "C" int32_t iginvert(img_allocator* alloc, img_record* src, img_record** out,
                            uint32_t flags) {
  if (!src) return px_no_image("iginvert");
  int32_t rc = img_check_data("iginvert", src);
  if (rc != IMG_OK) return rc;
  const bool cmap_image = src->type == IMG_CMAP;
  const int depth = src->depth;
  if (!cmap_image && !px_movable_depth(depth)) {
    host_log("%1ziginvert: an image of depth %d cannot be inverted", depth);
    return IMG_E_UNSUPPORTED;
  }
  const int64_t w = src->width, h = src->height;
  const int64_t row_bits = w * depth;
  int32_t obpl = 0, olen = 0;
  if (cmap_image) {
    // The indexes stay as they are, in the source's own layout.
    obpl = src->bytes_line;
    olen = src->data_length;
  } else {
    rc = img_out_geometry("iginvert", w, h, depth, &obpl, &olen);
    if (rc != IMG_OK) return rc;
  }

  img_output o(alloc, src, out);
  rc = o.prepare(olen, IMG_PREP_NODATA);
  if (rc != IMG_OK) return rc;

  if (o.in_place()) {
    if (cmap_image) {
      invert_cmap(src->cmap, src->cmap_length);
    } else {
      for (int64_t y = 0; y < h; ++y) invert_bits(src->data + y * src->bytes_line, row_bits);
    }
    o.commit();
    return IMG_OK;
  }

  if (!o.data() && olen > 0) {
    auto* data = static_cast<uint8_t*>(img_alloc(alloc, olen));
    if (!data) return IMG_E_NOMEM;
    o.adopt_data(data, olen);
  }
  uint8_t* data = o.data();
  rc = o.finish_only(flags);
  if (rc != IMG_OK) return rc;
  img_record* r = o.record();
  if (cmap_image) {
    if (olen > 0) memcpy(data, src->data, static_cast<size_t>(olen));
    invert_cmap(r->cmap, r->cmap_length);
  } else {
    for (int64_t y = 0; y < h; ++y) {
      uint8_t* d = data + y * obpl;
      memcpy(d, src->data + y * src->bytes_line, static_cast<size_t>(obpl));
      const int rest = static_cast<int>(row_bits & 7);
      if (rest) d[obpl - 1] &= static_cast<uint8_t>(0xFF00u >> rest);  // padding reads 0
      invert_bits(d, row_bits);
    }
  }
  r->data = data;
  r->data_length = olen;
  r->bytes_line = static_cast<int16_t>(obpl);
  return IMG_OK;
}
