// igconvert: change an image's type. GRAY targets are 1-bit black and white (by the
// black-and-white dither), CMAP targets 8-bit colour-mapped (grey ramp, exact colormap or
// the quantizer), RGBA targets 24-bit, or 32-bit with an alpha byte when a transparent
// colormap index is named.
#include <string.h>

#include "image/output.h"
#include "module/bridge.h"
#include "pixel/convert_rgba32.h"
#include "pixel/pixels.h"
#include "vyrimgu/vector.h"

namespace {

// A colormap or auxiliary block made for the output, released unless installed.
template <class T>
struct owned {
  img_allocator* alloc;
  T* p = nullptr;
  int32_t size = 0;
  explicit owned(img_allocator* a) : alloc(a) {}
  owned(const owned&) = delete;
  owned& operator=(const owned&) = delete;
  ~owned() { img_free(alloc, p, size); }
  T* take() {
    T* r = p;
    p = nullptr;
    return r;
  }
};

int32_t target_of(const char type[8]) {
  if (memcmp(type, "GRAY    ", 8) == 0) return IMG_GRAY;
  if (memcmp(type, "CMAP    ", 8) == 0) return IMG_CMAP;
  if (memcmp(type, "RGBA    ", 8) == 0) return IMG_RGBA;
  return -1;
}

// Whether the source's type and depth have a reading on the paths the conversion runs
// itself (to RGBA). The paths handed to the dither, the quantizer or the grey ramp are
// refused there, with their own codes and messages.
bool convertible(const img_record* src, int32_t target) {
  const int d = src->depth;
  switch (src->type) {
    case IMG_CMAP:
      return target != IMG_RGBA || (d >= 1 && d <= 32);
    case IMG_GRAY:
      return target != IMG_RGBA || (d >= 1 && d <= 8);
    case IMG_RGBA:
      return true;
    default:
      return false;
  }
}

void cmap_to_rgba(const img_record* src, uint8_t* dst, int32_t dbpl, int32_t transparent) {
  const int n = transparent >= 0 ? 4 : 3;
  for (int64_t y = 0; y < src->height; ++y) {
    const uint8_t* row = src->data + y * src->bytes_line;
    uint8_t* d = dst + y * dbpl;
    for (int64_t x = 0; x < src->width; ++x, d += n) {
      const uint32_t v = px_field_get(row, x, src->depth);
      const cmap_entry c = img_cmap_at(src, v);
      d[0] = static_cast<uint8_t>(c.red >> 8);
      d[1] = static_cast<uint8_t>(c.green >> 8);
      d[2] = static_cast<uint8_t>(c.blue >> 8);
      if (n == 4) d[3] = static_cast<int64_t>(v) == transparent ? 0 : 255;
    }
  }
}

// Grey levels spread over the byte: v x (255 / (2^d - 1)), the quotient rounded down. A
// 32-bit output is opaque throughout.
void gray_to_rgba(const img_record* src, uint8_t* dst, int32_t dbpl, bool alpha) {
  const int n = alpha ? 4 : 3;
  const int d = src->depth;
  const uint32_t scale = d == 8 ? 1 : 255u / ((1u << d) - 1);
  for (int64_t y = 0; y < src->height; ++y) {
    const uint8_t* row = src->data + y * src->bytes_line;
    uint8_t* o = dst + y * dbpl;
    for (int64_t x = 0; x < src->width; ++x, o += n) {
      const auto g = static_cast<uint8_t>(px_field_get(row, x, d) * scale);
      o[0] = o[1] = o[2] = g;
      if (alpha) o[3] = 255;
    }
  }
}

void gray_to_indices(const img_record* src, uint8_t* dst, int32_t dbpl) {
  for (int64_t y = 0; y < src->height; ++y) {
    const uint8_t* row = src->data + y * src->bytes_line;
    uint8_t* o = dst + y * dbpl;
    for (int64_t x = 0; x < src->width; ++x) o[x] = static_cast<uint8_t>(px_field_get(row, x, src->depth));
  }
}

}  // namespace

extern "C" int32_t igconvert(img_allocator* alloc, img_record* src, img_record** out,
                             char* options, int32_t transparent) {
  if (!src) return px_no_image("igconvert");
  char type[8];
  int32_t rc = igkwarg(alloc, options, 0, 1, kw_desc{KW_NAME8, "TYPE", type, 0});
  if (rc != IMG_OK) return rc;
  const int32_t target = target_of(type);
  if (target < 0) {
    type[7] = '\0';
    host_msg_args(2, type, 8, "TYPE", 5);
    host_error_signal(1);
    return IMG_E_BADVALUE;
  }
  if (src->type == target) return IMG_OK;
  if (!convertible(src, target)) {
    host_log("%1zigconvert: a %s image of depth %d cannot be converted to %s",
             img_type_name(src->type), src->depth, img_type_name(target));
    return IMG_E_UNSUPPORTED;
  }
  rc = img_check_data("igconvert", src);
  if (rc != IMG_OK) return rc;

  const int depth = target == IMG_GRAY ? 1 : target == IMG_CMAP ? 8 : transparent >= 0 ? 32 : 24;
  int32_t obpl = 0, olen = 0;
  rc = img_out_geometry("igconvert", src->width, src->height, depth, &obpl, &olen);
  if (rc != IMG_OK) return rc;

  img_output o(alloc, src, out);
  rc = o.prepare(olen);
  if (rc != IMG_OK) return rc;
  uint8_t* data = o.data();

  owned<cmap_entry> cmap(alloc);
  owned<img_aux> aux(alloc);
  int32_t count = 0;
  if (target == IMG_RGBA) {
    if (src->type == IMG_CMAP) cmap_to_rgba(src, data, obpl, transparent);
    else gray_to_rgba(src, data, obpl, depth == 32);
  } else if (target == IMG_CMAP) {
    if (src->type == IMG_GRAY) {
      // One entry per grey level; past 8 bits the ramp refuses the count.
      const int d = src->depth;
      rc = iggraycmap(alloc, &cmap.p, &count, d < 31 ? int32_t{1} << d : INT32_MAX);
      if (rc != IMG_OK) return rc;
      gray_to_indices(src, data, obpl);
    } else if (src->depth == 32) {
      rc = convert_rgba32_to_cmap(alloc, src, data, obpl, &cmap.p, &count, &aux.p);
      if (rc != IMG_OK) return rc;
      aux.size = IMG_AUX_SIZE;
    } else {
      count = 256;
      rc = igquantbuf(alloc, src, data, &count, &cmap.p, 0);
      if (rc != IMG_OK) return rc;
    }
    cmap.size = count * 6;
  } else if (src->type == IMG_RGBA && src->depth == 32) {
    img_record* rgb = nullptr;
    rc = ig32to24(alloc, src, &rgb);
    if (rc == IMG_OK) rc = igbwdit(alloc, rgb, data, 0);
    igfree(alloc, rgb);
    if (rc != IMG_OK) return rc;
  } else {
    rc = igbwdit(alloc, src, data, 0);
    if (rc != IMG_OK) return rc;
  }

  // Install: the output keeps the source's fields, with the target's type, depth, layout,
  // colormap and (32-bit to CMAP) transparency block.
  const bool in_place = o.in_place();
  const int32_t src_type = src->type;
  rc = o.finish(IMG_FLAG_SHARE_CMAP, src->width, src->height, obpl);
  if (rc != IMG_OK) return rc;
  img_record* r = o.record();
  if (in_place) img_free(alloc, r->cmap, r->cmap_length * 6);
  r->cmap = cmap.take();
  r->cmap_length = r->cmap ? count : 0;
  const bool aux_made = aux.p != nullptr;
  if (aux.p) {
    // The new block names the transparent index; where the image came from stays.
    if (r->aux) {
      memcpy(aux.p->from_format, r->aux->from_format, sizeof aux.p->from_format);
      memcpy(aux.p->from_device, r->aux->from_device, sizeof aux.p->from_device);
    }
    img_free(alloc, r->aux, IMG_AUX_SIZE);
    r->aux = aux.take();
  }
  r->type = static_cast<int16_t>(target);
  r->depth = static_cast<uint8_t>(depth);
  if (target == IMG_RGBA) {
    r->r_depth = r->g_depth = r->b_depth = 8;
    r->a_depth = depth == 32 ? 8 : 0;
  } else if (src_type == IMG_RGBA) {
    // Colours reduced to indexes or bits: the pixels hold no colour channels any more. A grey
    // or colour-mapped source keeps its own depth fields.
    r->r_depth = r->g_depth = r->b_depth = r->a_depth = 0;
  }
  // The pixels have new values (only the 32-bit path's own block says which is transparent).
  if (!aux_made) img_transparent_settle("igconvert", r, -1);
  return IMG_OK;
}
