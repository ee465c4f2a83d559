// Records in and out: checking a source, unpacking its pixels into a plane, making output
// records on the caller's allocator and packing a plane back into the source's form.
#include <stdio.h>

#include "ops_internal.h"

namespace vyrops {
namespace {

int64_t row_bytes(int64_t width, int64_t depth) { return (width * depth + 7) / 8; }

uint32_t field(const uint8_t* row, int64_t x, int d) {
  if (d == 8) return row[x];
  const int64_t bit = x * d;
  const int shift = 8 - d - static_cast<int>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << d) - 1);
}

bool packed_or_byte(int d) { return d == 1 || d == 2 || d == 4 || d == 8; }

int32_t transparent_index(const img_record* img) {
  if (!img->aux || !(img->aux->transp_flags & 2u)) return -1;
  const int32_t t = img->aux->transp_index;
  return t >= 0 && t < 256 ? t : -1;
}

// A colormap entry as bytes; an index past the colormap reads black.
void entry_rgb(const img_record* img, uint32_t i, uint8_t rgb[3]) {
  if (img->cmap && img->cmap_length > 0 && i < static_cast<uint32_t>(img->cmap_length)) {
    rgb[0] = static_cast<uint8_t>(img->cmap[i].red >> 8);
    rgb[1] = static_cast<uint8_t>(img->cmap[i].green >> 8);
    rgb[2] = static_cast<uint8_t>(img->cmap[i].blue >> 8);
  } else {
    rgb[0] = rgb[1] = rgb[2] = 0;
  }
}

uint8_t luma601(const uint8_t* p) {
  return static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

}  // namespace

int32_t check_out(const vyrops_env* env, img_record** out, const char* what) {
  if (!out) {
    log(env, "%1zThe %s has no place for its result.", what);
    return IMG_E_BADARG;
  }
  if (*out) {
    log(env, "%1zThe %s's result place already holds an image.", what);
    return IMG_E_NOTEMPTY;
  }
  return IMG_OK;
}

source_kind kind_of(const img_record* src) {
  const int d = src->depth;
  if (src->type == IMG_RGBA && d == 24) return source_kind::rgb;
  if (src->type == IMG_RGBA && d == 32) return source_kind::rgba;
  if (src->type == IMG_GRAY && packed_or_byte(d)) return source_kind::grey;
  if (src->type != IMG_CMAP || !packed_or_byte(d)) return source_kind::unsupported;
  if (transparent_index(src) >= 0) return source_kind::cmap_transparent;
  const int32_t n = src->cmap ? src->cmap_length : 0;
  for (int32_t i = 0; i < n && i < 256; ++i) {
    const cmap_entry& e = src->cmap[i];
    if ((e.red >> 8) != (e.green >> 8) || (e.red >> 8) != (e.blue >> 8))
      return source_kind::cmap_colour;
  }
  return source_kind::grey;
}

int32_t channels_for(source_kind k) {
  switch (k) {
    case source_kind::grey: return 1;
    case source_kind::rgb:
    case source_kind::cmap_colour: return 3;
    default: return 4;
  }
}

int32_t check_source(const vyrops_env* env, const img_record* src, const char* what) {
  if (!src) {
    log(env, "%1zThe %s was given no image.", what);
    return IMG_E_NULLIMG;
  }
  if (kind_of(src) == source_kind::unsupported) {
    log(env, "%1zThe %s takes RGBA 24 or 32, CMAP or GRAY images of depth 1, 2, 4 or 8; "
             "this one is %s of depth %d.",
        what, src->type == IMG_CMAP ? "CMAP" : src->type == IMG_RGBA ? "RGBA"
              : src->type == IMG_GRAY ? "GRAY" : "of an unknown type", src->depth);
    return IMG_E_UNSUPPORTED;
  }
  const int64_t need = row_bytes(src->width, src->depth);
  if (src->width < 1 || src->height < 1 || !src->data || src->bytes_line < need ||
      src->data_length < int64_t{src->height} * src->bytes_line) {
    log(env, "%1zThe image given to the %s has no pixels, or data too short for its %dx%d "
             "pixels.", what, src->width, src->height);
    return IMG_E_BADDATA;
  }
  return IMG_OK;
}

int32_t unpack(const img_record* src, int32_t channels, bool premultiply, plane& out) {
  int32_t rc = out.make(src->width, src->height, channels);
  if (rc != IMG_OK) return rc;
  out.premultiplied = channels == 4 && premultiply;
  const int d = src->depth;
  const int32_t t = src->type == IMG_CMAP ? transparent_index(src) : -1;
  // Colour-mapped and grey pixels go through a table of their values.
  uint8_t table[256][4];
  if (src->type != IMG_RGBA) {
    const uint32_t levels = 1u << d;
    for (uint32_t i = 0; i < 256; ++i) {
      uint8_t* e = table[i];
      if (src->type == IMG_GRAY) {
        e[0] = e[1] = e[2] = static_cast<uint8_t>(i < levels ? i * 255 / (levels - 1) : 0);
      } else {
        entry_rgb(src, i, e);
      }
      e[3] = static_cast<int32_t>(i) == t ? 0 : 255;
      if (e[3] == 0) e[0] = e[1] = e[2] = 0;
    }
  }
  // Bytes already in the plane's form are copied a row at a time.
  if (src->type == IMG_RGBA && d == channels * 8 && !out.premultiplied) {
    for (int32_t y = 0; y < src->height; ++y)
      memcpy(out.row(y), src->data + int64_t{y} * src->bytes_line,
             static_cast<size_t>(src->width) * channels);
    return IMG_OK;
  }
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* s = src->data + int64_t{y} * src->bytes_line;
    uint8_t* o = out.row(y);
    for (int32_t x = 0; x < src->width; ++x) {
      uint8_t p[4];
      if (src->type == IMG_RGBA) {
        const uint8_t* q = s + int64_t{x} * (d / 8);
        p[0] = q[0];
        p[1] = q[1];
        p[2] = q[2];
        p[3] = d == 32 ? q[3] : 255;
      } else {
        memcpy(p, table[field(s, x, d)], 4);
      }
      if (channels == 1) {
        *o++ = luma601(p);
      } else if (channels == 3) {
        *o++ = p[0];
        *o++ = p[1];
        *o++ = p[2];
      } else {
        if (out.premultiplied && p[3] != 255)
          for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * p[3] + 127) / 255);
        memcpy(o, p, 4);
        o += 4;
      }
    }
  }
  return IMG_OK;
}

int32_t new_record(const vyrops_env* env, img_allocator* alloc, int32_t type, int32_t depth,
                   int64_t width, int64_t height, img_record** out) {
  const int64_t bpl = row_bytes(width, depth);
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || bpl > INT16_MAX ||
      bpl * height > kMaxBlock) {
    log(env, "%1zA result of %lldx%lld pixels at depth %d is past what an image record holds "
             "(1..32767 a side, 32767 bytes a row).",
        static_cast<long long>(width), static_cast<long long>(height), depth);
    return IMG_E_BADOPT;
  }
  auto* r = static_cast<img_record*>(alloc->alloc(alloc, IMG_RECORD_SIZE, IMG_AF_RECORD));
  if (!r) return IMG_E_NOMEM;
  memset(r, 0, sizeof *r);
  const int32_t len = static_cast<int32_t>(bpl * height);
  r->data = static_cast<uint8_t*>(alloc->alloc(alloc, len, IMG_AF_RECORD));
  if (!r->data) {
    alloc->free(alloc, r, IMG_RECORD_SIZE, 0);
    return IMG_E_NOMEM;
  }
  memset(r->data, 0, static_cast<size_t>(len));
  r->data_length = len;
  r->type = static_cast<int16_t>(type);
  r->depth = static_cast<uint8_t>(depth);
  r->width = static_cast<int16_t>(width);
  r->height = static_cast<int16_t>(height);
  r->bytes_line = static_cast<int16_t>(bpl);
  if (type == IMG_RGBA) {
    r->r_depth = r->g_depth = r->b_depth = 8;
    r->a_depth = depth == 32 ? 8 : 0;
  }
  *out = r;
  return IMG_OK;
}

void free_record(const vyrops_env* env, img_allocator* alloc, img_record* img) {
  if (!img) return;
  if (auto f = op<igfree_fn>(env, IMG_SLOT_IGFREE)) {
    f(alloc, img);
    return;
  }
  if (img->data) alloc->free(alloc, img->data, img->data_length, 0);
  if (img->cmap) alloc->free(alloc, img->cmap, img->cmap_length * 6, 0);
  if (img->aux) alloc->free(alloc, img->aux, IMG_AUX_SIZE, 0);
  alloc->free(alloc, img, IMG_RECORD_SIZE, 0);
}

int32_t attach_cmap(img_allocator* alloc, img_record* img, const cmap_entry* entries, int32_t n) {
  auto* c = static_cast<cmap_entry*>(alloc->alloc(alloc, n * 6, IMG_AF_RECORD));
  if (!c) return IMG_E_NOMEM;
  memcpy(c, entries, static_cast<size_t>(n) * 6);
  img->cmap = c;
  img->cmap_length = n;
  return IMG_OK;
}

int32_t attach_transparent(img_allocator* alloc, img_record* img, int32_t index) {
  if (!img->aux) {
    img->aux = static_cast<img_aux*>(alloc->alloc(alloc, IMG_AUX_SIZE, IMG_AF_RECORD));
    if (!img->aux) return IMG_E_NOMEM;
    memset(img->aux, 0, IMG_AUX_SIZE);
    memset(img->aux->from_format, ' ', 16);
  }
  img->aux->transp_kind = 2;
  img->aux->transp_flags |= 2u;
  img->aux->transp_index = index;
  return IMG_OK;
}

int32_t pack_plane(const vyrops_env* env, img_allocator* alloc, plane& p, img_record** out) {
  img_record* r = nullptr;
  const int32_t type = p.ch == 1 ? IMG_CMAP : IMG_RGBA;
  const int32_t depth = p.ch == 1 ? 8 : p.ch * 8;
  int32_t rc = new_record(env, alloc, type, depth, p.w, p.h, &r);
  if (rc != IMG_OK) return rc;
  for (int32_t y = 0; y < p.h; ++y) {
    const uint8_t* s = p.row(y);
    uint8_t* o = r->data + int64_t{y} * r->bytes_line;
    if (p.ch != 4 || !p.premultiplied) {
      memcpy(o, s, static_cast<size_t>(p.w) * p.ch);
      continue;
    }
    for (int32_t x = 0; x < p.w; ++x, s += 4, o += 4) {
      const uint32_t a = s[3];
      o[3] = s[3];
      if (a == 255) {
        o[0] = s[0], o[1] = s[1], o[2] = s[2];
      } else if (a != 0) {
        for (int c = 0; c < 3; ++c) o[c] = clip8(static_cast<int32_t>((s[c] * 255u + a / 2) / a));
      }
    }
  }
  if (p.ch == 1) {
    cmap_entry ramp[256];
    for (int i = 0; i < 256; ++i)
      ramp[i].red = ramp[i].green = ramp[i].blue = static_cast<uint16_t>(i * 257);
    rc = attach_cmap(alloc, r, ramp, 256);
  }
  if (rc != IMG_OK) {
    free_record(env, alloc, r);
    return rc;
  }
  *out = r;
  return IMG_OK;
}

int32_t pack_like(const vyrops_env* env, img_allocator* alloc, const img_record* like, plane& p,
                  img_record** out) {
  img_record* r = nullptr;
  int32_t rc = pack_plane(env, alloc, p, &r);
  if (rc != IMG_OK) return rc;
  const source_kind k = kind_of(like);
  if ((k == source_kind::cmap_colour || k == source_kind::cmap_transparent) && p.ch != 1) {
    // Back to a colormap: the quantizer's colours, and a transparent index where there is
    // transparency.
    img_record* mapped = nullptr;
    if (p.ch == 3) {
      auto quant = op<igquant_fn>(env, IMG_SLOT_IGQUANT);
      rc = quant ? quant(alloc, r, &mapped, 256) : IMG_E_NOTAVAIL;
    } else {
      rc = vyrops_colors(env, alloc, r, &mapped, 256, VYROPS_DITHER_NONE);
    }
    free_record(env, alloc, r);
    if (rc != IMG_OK) return rc;
    r = mapped;
  }
  keep_resolution(like, r);
  *out = r;
  return IMG_OK;
}

}  // namespace vyrops

extern "C" int64_t vyrops_transparent_pixels(const img_record* image) {
  using namespace vyrops;
  if (!image || !image->data) return 0;
  const source_kind k = kind_of(image);
  if (k != source_kind::rgba && k != source_kind::cmap_transparent) return 0;
  const int64_t need = row_bytes(image->width, image->depth);
  if (image->bytes_line < need || image->data_length < int64_t{image->height} * image->bytes_line)
    return 0;
  const int32_t t = transparent_index(image);
  int64_t n = 0;
  for (int32_t y = 0; y < image->height; ++y) {
    const uint8_t* s = image->data + int64_t{y} * image->bytes_line;
    for (int32_t x = 0; x < image->width; ++x)
      n += k == source_kind::rgba ? s[int64_t{x} * 4 + 3] == 0
                                  : static_cast<int32_t>(field(s, x, image->depth)) == t;
  }
  return n;
}
