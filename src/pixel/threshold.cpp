// Bilevel conversion by luminance: igthreshold writes 1-bit rows (1 = light) from CMAP-8 or
// RGB-24 pixels whose luminance passes a threshold; igbilevel builds a GRAY-1 image with it.
#include <string.h>

#include "image/output.h"
#include "image/record.h"
#include "module/bridge.h"

namespace {

constexpr int32_t kDefaultThreshold = 126;
constexpr int32_t kMeanThreshold = -1;

// 1..255 as given, 0 the default, -1 the image's mean; anything else is refused.
bool threshold_valid(int32_t t) { return (t >= 1 && t <= 255) || t == 0 || t == kMeanThreshold; }

// Luminance of an 8-bit colour, in double precision and in this order, before truncation.
inline double luminance(uint32_t r, uint32_t g, uint32_t b) {
  return (0.3 * r + 0.59 * g) + 0.11 * b;
}

inline double cmap_luminance(const img_record* src, uint8_t index) {
  const cmap_entry c = img_cmap_at(src, index);
  return luminance(c.red >> 8, c.green >> 8, c.blue >> 8);
}

inline int16_t clamp_luma(double l) {
  const int v = static_cast<int>(l);
  return static_cast<int16_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

bool is_cmap8(const img_record* s) { return s->type == IMG_CMAP && s->depth == 8; }
bool is_rgb24(const img_record* s) { return s->type == IMG_RGBA && s->depth == 24; }
bool is_gray1(const img_record* s) { return s->type == IMG_GRAY && s->depth == 1; }

int32_t refuse_source(const char* op, const img_record* s) {
  host_log("%1z%s: no luminance for a %s image of depth %d", op, img_type_name(s->type), s->depth);
  return IMG_E_UNSUPPORTED;
}

// The working row of luminances, released on every path.
struct luma_row {
  img_allocator* alloc;
  int16_t* row = nullptr;
  int32_t size = 0;
  ~luma_row() { img_free(alloc, row, size); }
};

// Mean luminance over the image's pixels (the untruncated sum over their number).
int32_t mean_luminance(const img_record* src) {
  double sum = 0;
  const int64_t count = int64_t{src->width} * src->height;
  if (count <= 0) return kDefaultThreshold;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* p = src->data + int64_t{y} * src->bytes_line;
    if (is_cmap8(src)) {
      for (int32_t x = 0; x < src->width; ++x) sum += cmap_luminance(src, p[x]);
    } else {
      for (int32_t x = 0; x < src->width; ++x, p += 3) sum += luminance(p[0], p[1], p[2]);
    }
  }
  return static_cast<int32_t>(sum / static_cast<double>(count));
}

}  // namespace

extern "C" int32_t igthreshold(img_allocator* alloc, img_record* src, uint8_t* out_data,
                               int32_t threshold, int32_t /*reserved*/) {
  if (!src) return IMG_E_NULLIMG;
  if (!threshold_valid(threshold)) {
    host_log("%1zigthreshold: threshold %d is not 1 to 255, 0 or -1", threshold);
    return IMG_E_BADOPT;
  }
  if (!is_cmap8(src) && !is_rgb24(src)) return refuse_source("igthreshold", src);
  if (const int32_t rc = img_check_data("igthreshold", src); rc != IMG_OK) return rc;
  if (!out_data) {
    host_log("%1zigthreshold: no output buffer");
    return IMG_E_BADARG;
  }

  // One 16-bit luminance per source byte position of a row.
  luma_row work{alloc};
  work.size = 2 * src->bytes_line * (src->depth / 8);
  work.row = static_cast<int16_t*>(img_alloc(alloc, work.size));
  if (!work.row && work.size > 0) return IMG_E_NOMEM;

  int32_t t = threshold == 0 ? kDefaultThreshold : threshold;
  if (t == kMeanThreshold) t = mean_luminance(src);

  const int64_t out_bpl = img_row_bytes(src->width, 1);
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* p = src->data + int64_t{y} * src->bytes_line;
    if (is_cmap8(src)) {
      for (int32_t x = 0; x < src->width; ++x) work.row[x] = clamp_luma(cmap_luminance(src, p[x]));
    } else {
      for (int32_t x = 0; x < src->width; ++x, p += 3)
        work.row[x] = clamp_luma(luminance(p[0], p[1], p[2]));
    }
    uint8_t* o = out_data + y * out_bpl;
    memset(o, 0, static_cast<size_t>(out_bpl));
    for (int32_t x = 0; x < src->width; ++x)
      if (work.row[x] > t) o[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
  }
  return IMG_OK;
}

extern "C" int32_t igbilevel(img_allocator* alloc, img_record* src, img_record** out,
                             int32_t threshold, int32_t reserved) {
  if (!src) return IMG_E_NULLIMG;
  if (!threshold_valid(threshold)) {
    host_log("%1zigbilevel: threshold %d is not 1 to 255, 0 or -1", threshold);
    return IMG_E_BADOPT;
  }
  if (!is_cmap8(src) && !is_rgb24(src) && !is_gray1(src)) return refuse_source("igbilevel", src);
  if (const int32_t rc = img_check_data("igbilevel", src); rc != IMG_OK) return rc;
  int32_t bpl = 0, len = 0;
  if (const int32_t rc = img_out_geometry("igbilevel", src->width, src->height, 1, &bpl, &len);
      rc != IMG_OK)
    return rc;

  img_output o(alloc, src, out);
  if (const int32_t rc = o.prepare(len); rc != IMG_OK) return rc;
  if (is_gray1(src)) {
    // Already black and white: the rows are copied bit for bit.
    for (int32_t y = 0; y < src->height; ++y)
      memcpy(o.data() + int64_t{y} * bpl, src->data + int64_t{y} * src->bytes_line,
             static_cast<size_t>(bpl));
  } else if (const int32_t rc = igthreshold(alloc, src, o.data(), threshold, reserved);
             rc != IMG_OK) {
    return rc;
  }

  const bool was_bits = is_gray1(src);  // the pixels stay as they are
  // The output has no colormap: in place the source's own is released after the finish,
  // otherwise the output is finished without a copy of it.
  if (const int32_t rc = o.finish(IMG_FLAG_SHARE_CMAP, src->width, src->height, bpl);
      rc != IMG_OK)
    return rc;
  img_record* r = o.record();
  if (o.in_place()) img_free(alloc, r->cmap, r->cmap_length * 6);
  r->cmap = nullptr;
  r->cmap_length = 0;
  r->depth = 1;
  r->type = IMG_GRAY;
  r->r_depth = r->g_depth = r->b_depth = 0;
  if (!was_bits) img_transparent_settle("igbilevel", r, -1);
  return IMG_OK;
}
