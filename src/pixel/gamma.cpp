// iggamma: power-law intensity correction. A colour-mapped image has its colormap
// corrected and keeps its indexes; a 24- or 32-bit RGBA image has every byte of every pixel
// corrected, the alpha byte included. Intensities are taken on a full scale of 65280
// (255 x 256), pixel bytes on 255.
#include <math.h>
#include <string.h>

#include "image/output.h"
#include "module/bridge.h"
#include "pixel/pixels.h"
#include "vyrimgu/vector.h"

namespace {

uint16_t correct_intensity(uint16_t v, double e) {
  const float ratio = static_cast<float>(v) / 65280.0f;
  const double c = trunc(pow(static_cast<double>(ratio), e) * 65280.0 + 0.5);
  return c > 65535.0 ? 65535 : static_cast<uint16_t>(c);  // intensities past 65280 saturate
}

void correct_cmap(cmap_entry* dst, const cmap_entry* src, int32_t n, double e) {
  for (int32_t i = 0; i < n; ++i) {
    dst[i].red = correct_intensity(src[i].red, e);
    dst[i].green = correct_intensity(src[i].green, e);
    dst[i].blue = correct_intensity(src[i].blue, e);
  }
}

// The correction of every byte value, computed as for each byte on its own.
void byte_table(uint8_t table[256], double e) {
  for (int b = 0; b < 256; ++b) {
    const float ratio = static_cast<float>(b) / 255.0f;
    const double c = trunc(pow(static_cast<double>(ratio), e) * 255.0 + 0.5);
    table[b] = static_cast<uint8_t>(c > 255.0 ? 255.0 : c);
  }
}

}  // namespace

extern "C" int32_t iggamma(img_allocator* alloc, img_record* src, img_record** out, double gamma) {
  if (!src) return px_no_image("iggamma");
  if (!(gamma > 0)) {
    host_log("%-3zGamma value must be greater than zero");
    return IMG_E_BADOPT;
  }
  const double e = 1.0 / gamma;
  if (!(e <= 1.7976931348623157e308) || e < 2.2250738585072014e-308) {
    host_log("%-3zGamma value is out of range.");
    return IMG_E_BADOPT;
  }
  int32_t rc = img_check_data("iggamma", src);
  if (rc != IMG_OK) return rc;

  img_output o(alloc, src, out);
  rc = o.prepare(src->data_length, IMG_PREP_NODATA);
  if (rc != IMG_OK) return rc;

  const bool cmap_image = src->type == IMG_CMAP && src->depth == 8;
  const bool rgba_image = src->type == IMG_RGBA && src->depth > 8 && src->depth % 8 == 0;
  if (!cmap_image && !rgba_image) {
    host_log("%-3zImage type and depth not currently supported.");
    return IMG_E_UNSUPPORTED;
  }

  const int64_t h = src->height, bpl = src->bytes_line;
  const int64_t row_bytes = int64_t{src->width} * (src->depth / 8);
  uint8_t table[256];
  if (rgba_image) byte_table(table, e);

  if (o.in_place()) {
    if (cmap_image) {
      correct_cmap(src->cmap, src->cmap, src->cmap ? src->cmap_length : 0, e);
    } else {
      for (int64_t y = 0; y < h; ++y) {
        uint8_t* row = src->data + y * bpl;
        for (int64_t i = 0; i < row_bytes; ++i) row[i] = table[row[i]];
      }
    }
    o.commit();
    return IMG_OK;
  }

  // Another record: it gets its own data (indexes copied, or bytes corrected, in the
  // source's layout) and its own colormap.
  const int32_t len = src->data_length;
  if (!o.data() && len > 0) {
    auto* data = static_cast<uint8_t*>(img_alloc(alloc, len));
    if (!data) return IMG_E_NOMEM;
    o.adopt_data(data, len);
  }
  uint8_t* data = o.data();
  rc = o.finish_only(0);
  if (rc != IMG_OK) return rc;
  img_record* r = o.record();
  if (cmap_image) {
    if (len > 0) memcpy(data, src->data, static_cast<size_t>(len));
    if (r->cmap && src->cmap) correct_cmap(r->cmap, src->cmap, src->cmap_length, e);
  } else {
    if (len > 0) memcpy(data, src->data, static_cast<size_t>(len));
    for (int64_t y = 0; y < h; ++y) {
      uint8_t* row = data + y * bpl;
      for (int64_t i = 0; i < row_bytes; ++i) row[i] = table[row[i]];
    }
  }
  r->data = data;
  r->data_length = len;
  return IMG_OK;
}
