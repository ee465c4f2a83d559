// igresize: scales an image to a new width and height. By default each output pixel copies
// the nearest source pixel (any depth). With flag 4 the four source pixels around the
// sampling point are blended bilinearly; a smoothed colour-mapped image is blended in true
// colour and brought back to a colormap, a new one from the quantizer or (flag 1) the
// source's own by dithering.
#include <string.h>

#include "image/output.h"
#include "image/record.h"
#include "module/bridge.h"
#include "reduce/pixels.h"
#include "image/scratch.h"

namespace {

enum : uint32_t { RESIZE_ONTO_OWN = 1, RESIZE_SMOOTH = 4 };

inline int get_bit(const uint8_t* row, int64_t bit) {
  return (row[bit >> 3] >> (7 - (bit & 7))) & 1;
}
inline void put_bit(uint8_t* row, int64_t bit, int v) {
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit & 7));
  row[bit >> 3] = static_cast<uint8_t>((row[bit >> 3] & ~mask) | (v ? mask : 0));
}

void sample_nearest(const img_record* src, uint8_t* out, int32_t w2, int32_t h2, int32_t bpl2) {
  const int d = src->depth;
  const int64_t w = src->width, h = src->height;
  for (int32_t y2 = 0; y2 < h2; ++y2) {
    const uint8_t* s = src->data + (h * y2 / h2) * src->bytes_line;
    uint8_t* o = out + int64_t{y2} * bpl2;
    for (int32_t x2 = 0; x2 < w2; ++x2) {
      const int64_t x = w * x2 / w2;
      if (d == 8) {
        o[x2] = s[x];
      } else if (d > 8) {
        memcpy(o + int64_t{x2} * d / 8, s + x * d / 8, static_cast<size_t>(d / 8));
      } else {
        for (int b = 0; b < d; ++b) put_bit(o, int64_t{x2} * d + b, get_bit(s, x * d + b));
      }
    }
  }
}

struct rgb {
  float c[4];
};

// The blended colours of the whole output, `channels` bytes per pixel with no row padding
// (depth 1: one bit per pixel, rows of bpl2 bytes).
void sample_smooth(const img_record* src, uint8_t* out, int32_t w2, int32_t h2, int32_t bpl2) {
  const int d = src->depth;
  const int w = src->width, h = src->height;
  const int channels = d == 32 ? 4 : 3;
  cmap_entry pal[256];
  if (d == 8)
    for (int i = 0; i < 256; ++i) pal[i] = img_cmap_at(src, static_cast<uint32_t>(i));
  auto pixel = [&](int x, int y) {
    rgb p{{0, 0, 0, 0}};
    const uint8_t* row = src->data + int64_t{y} * src->bytes_line;
    if (d == 1) {
      p.c[0] = static_cast<float>(get_bit(row, x));
    } else if (d == 8) {
      const cmap_entry& e = pal[row[x]];
      p.c[0] = static_cast<float>(e.red >> 8);
      p.c[1] = static_cast<float>(e.green >> 8);
      p.c[2] = static_cast<float>(e.blue >> 8);
    } else {
      const uint8_t* q = row + int64_t{x} * (d / 8);
      for (int c = 0; c < channels; ++c) p.c[c] = q[c];
    }
    return p;
  };
  const rgb black{{0, 0, 0, 0}};
  const float sx = static_cast<float>(w) / static_cast<float>(w2);
  const float sy = static_cast<float>(h) / static_cast<float>(h2);
  float fy = 0.0f;
  uint8_t* o = out;
  for (int32_t y2 = 0; y2 < h2; ++y2) {
    const int iy = static_cast<int>(fy);
    const float ty = fy - static_cast<float>(iy);
    float fx = 0.0f;
    uint8_t* bits_row = out + int64_t{y2} * bpl2;
    for (int32_t x2 = 0; x2 < w2; ++x2) {
      const int ix = static_cast<int>(fx);
      const float tx = fx - static_cast<float>(ix);
      fx += sx;
      const rgb p00 = (iy < h && ix < w) ? pixel(ix, iy) : black;
      const rgb p10 = ix + 1 < w && iy < h ? pixel(ix + 1, iy) : p00;
      rgb p01, p11;
      if (iy + 1 < h) {
        p01 = ix < w ? pixel(ix, iy + 1) : black;
        p11 = ix + 1 < w ? pixel(ix + 1, iy + 1) : p01;
      } else {
        p01 = p00;
        p11 = p10;
      }
      float v[4];
      for (int c = 0; c < channels; ++c) {
        const float top = p00.c[c] + (p10.c[c] - p00.c[c]) * tx;
        const float bottom = p01.c[c] + (p11.c[c] - p01.c[c]) * tx;
        v[c] = top + (bottom - top) * ty;
      }
      if (d == 1) {
        put_bit(bits_row, x2, v[0] > 0.5f);
      } else {
        for (int c = 0; c < channels; ++c) *o++ = static_cast<uint8_t>(static_cast<int>(v[c]));
      }
    }
    fy += sy;
  }
}

}  // namespace

extern "C" int32_t igresize(img_allocator* alloc, img_record* src, img_record** out,
                            int32_t new_width, int32_t new_height, uint32_t flags) {
  if (!src) return IMG_E_NULLIMG;
  if (new_width == -1 && new_height == -1) {
    host_log("%1zigresize: width and height cannot both be -1");
    return IMG_E_BADOPT;
  }
  int32_t rc = reduce_check_source("igresize", src);
  if (rc != IMG_OK) return rc;
  const int d = src->depth;
  const bool smooth = flags & RESIZE_SMOOTH;
  if (d < 1 || d > 32 || (d > 8 && d % 8 != 0) ||
      (smooth && d != 1 && d != 8 && d != 24 && d != 32) ||
      (smooth && d == 8 && (!src->cmap || src->cmap_length < 1))) {
    host_log("%1zigresize: image type %s with depth %d%s is not supported",
             img_type_name(src->type), d, smooth ? " cannot be smoothed or" : "");
    return IMG_E_UNSUPPORTED;
  }
  if (src->width < 1 || src->height < 1) {
    host_log("%1zigresize: image of %dx%d pixels has nothing to sample", src->width, src->height);
    return IMG_E_BADDATA;
  }
  int64_t w2 = new_width, h2 = new_height;
  if (new_width == -1) w2 = int64_t{src->width} * h2 / src->height;
  if (new_height == -1) h2 = int64_t{src->height} * w2 / src->width;
  int32_t bpl2, size;
  rc = img_out_geometry("igresize", w2, h2, d, &bpl2, &size);
  if (rc != IMG_OK) return rc;

  img_output o(alloc, src, out);
  rc = o.prepare(size);
  if (rc != IMG_OK) return rc;

  // Sub-byte rows are written bit by bit and leave the bits past the last pixel: a reused
  // buffer is cleared so they read 0 as in a new one.
  if (d < 8 && o.status() == IMG_OUT_EXISTING) memset(o.data(), 0, static_cast<size_t>(size));

  cmap_entry* new_cmap = nullptr;
  int32_t new_count = 0;
  const bool via_true_colour = smooth && d == 8;
  if (!smooth) {
    sample_nearest(src, o.data(), static_cast<int32_t>(w2), static_cast<int32_t>(h2), bpl2);
  } else if (!via_true_colour) {
    sample_smooth(src, o.data(), static_cast<int32_t>(w2), static_cast<int32_t>(h2), bpl2);
  } else {
    // The blended colours go into a true-colour working image first.
    scratch_blocks temp(alloc);
    const int64_t stride = 3 * w2;
    auto* rgb_data = temp.take<uint8_t>(stride * h2);
    if (!rgb_data) return IMG_E_NOMEM;
    sample_smooth(src, rgb_data, static_cast<int32_t>(w2), static_cast<int32_t>(h2), 0);
    const pix_view v{
        IMG_RGBA, 24, static_cast<int32_t>(w2), static_cast<int32_t>(h2), stride, rgb_data,
        nullptr,  0};
    if (flags & RESIZE_ONTO_OWN) {
      rc = fsdit_view(alloc, v, o.data(), src->cmap_length > 256 ? 256 : src->cmap_length,
                      src->cmap);
    } else {
      new_count = 256;
      rc = quantize_view(alloc, v, o.data(), &new_count, &new_cmap);
    }
    if (rc != IMG_OK) return rc;
  }

  const bool in_place = o.in_place();
  const int32_t old_cmap_length = src->cmap_length;
  cmap_entry* old_cmap = src->cmap;
  // Every output owns its colormap: a new one from the quantizer, else a copy of the source's.
  const uint32_t finish_flags = new_cmap ? (flags | IMG_FLAG_SHARE_CMAP) : (flags & ~1u);
  rc = o.finish(finish_flags, static_cast<int32_t>(w2), static_cast<int32_t>(h2), bpl2);
  if (rc != IMG_OK) {
    img_free(alloc, new_cmap, new_count * 6);
    return rc;
  }
  img_record* r = o.record();
  if (new_cmap) {
    if (in_place && old_cmap_length != 0) img_free(alloc, old_cmap, old_cmap_length * 6);
    r->cmap = new_cmap;
    r->cmap_length = static_cast<int16_t>(new_count);
    // Blended and quantized anew, no index of the new colormap stands for the old one's.
    img_transparent_settle("igresize", r, -1);
  } else if (!in_place && r->cmap_length == 0) {
    r->cmap = nullptr;  // a colormap pointer without entries stays with the source
  }
  return IMG_OK;
}
