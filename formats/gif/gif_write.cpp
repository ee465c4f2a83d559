// Writing GIF: CMAP at depth 1, 2, 4 or 8 with its colormap (entries past the colormap that
// pixels use are black), GRAY 1 with a black and white colormap, and the transparent index
// as a graphic control extension. 24- and 32-bit images are reduced to a colormap first
// (gif_reduce.cpp).
#include <gif_lib.h>

#include "gif_codec.h"

namespace {

// Hands giflib's bytes to the module's writer, reached through UserData. Returning 0 instead of n
// after a failed write is how giflib learns of it; the exact cause stays in the writer's status,
// which gif_write returns ahead of giflib's own error.
int output(GifFileType* g, const GifByteType* data, int n) {
  auto* w = static_cast<fm::writer*>(g->UserData);
  w->put(data, n);
  return w->status == 0 ? n : 0;
}

// Packed pixels run from the high bits down. At depth 2, x = 5 falls in byte 5 / 4 = 1, with a
// shift of 8 - 2 * (1 + 1) = 4, so bits 5 and 4 are taken.
int pixel(const img_record* img, const uint8_t* row, int32_t x) {
  const int d = img->depth;
  if (d == 8) return row[x];
  const int per_byte = 8 / d;
  return (row[x / per_byte] >> (8 - d * (x % per_byte + 1))) & ((1 << d) - 1);
}

// Colours the palette needs: the colormap's and any pixel value past it.
int palette_size(const img_record* img) {
  if (img->type == IMG_GRAY) return 2;
  const int limit = 1 << img->depth;
  int n = img->cmap_length < limit ? img->cmap_length : limit;
  // The whole image is scanned because a pixel may exceed the colormap: with 3 entries and a
  // highest pixel of 5 the result is 6, and encode then takes 3 bits and an 8-colour map.
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t* row = img->data + int64_t{y} * img->bytes_line;
    for (int32_t x = 0; x < img->width; ++x) {
      const int v = pixel(img, row, x);
      if (v + 1 > n) n = v + 1;
    }
  }
  return n < 2 ? 2 : n;
}

int32_t encode(GifFileType* g, img_record* img, fm::block& line) {
  const int n = palette_size(img);
  int bits = 1;
  while ((1 << bits) < n) ++bits;
  // Zero filling makes every entry not set below black, index 0 of a GRAY image included.
  GifColorType colours[256] = {};
  if (img->type == IMG_GRAY) {
    colours[1] = {255, 255, 255};
  } else {
    for (int i = 0; i < n && i < img->cmap_length; ++i)
      colours[i] = {static_cast<GifByteType>(img->cmap[i].red >> 8),
                    static_cast<GifByteType>(img->cmap[i].green >> 8),
                    static_cast<GifByteType>(img->cmap[i].blue >> 8)};
  }
  // giflib accepts only a power of two as the colour count, hence 1 << bits rather than n.
  ColorMapObject* map = GifMakeMapObject(1 << bits, colours);
  if (!map) return IMG_E_NOMEM;
  const img_aux* aux = img->aux;
  // An index outside the written map is dropped and the image goes out opaque.
  const bool transparent = img->type == IMG_CMAP && aux && (aux->transp_flags & 2) &&
                           aux->transp_index >= 0 && aux->transp_index < (1 << bits);
  // The version belongs to the header, which EGifPutScreenDesc writes, so it has to be chosen
  // before that call; the control extension needs GIF89a.
  EGifSetGifVersion(g, transparent);
  int ok = EGifPutScreenDesc(g, img->width, img->height, bits, 0, map);
  // The screen descriptor keeps its own copy of the map, so this one is freed whether or not the
  // call succeeded.
  GifFreeMapObject(map);
  if (ok == GIF_OK && transparent) {
    // The packed byte 1 sets the transparency flag, the next two are a zero delay, and the last is
    // the index. The extension must precede the image descriptor it applies to.
    const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(aux->transp_index)};
    ok = EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, control);
  }
  if (ok == GIF_OK) ok = EGifPutImageDesc(g, 0, 0, img->width, img->height, false, nullptr);
  for (int32_t y = 0; ok == GIF_OK && y < img->height; ++y) {
    const uint8_t* row = img->data + int64_t{y} * img->bytes_line;
    for (int32_t x = 0; x < img->width; ++x)
      line.data[x] = static_cast<uint8_t>(pixel(img, row, x));
    ok = EGifPutLine(g, line.data, img->width);
  }
  return ok == GIF_OK ? 0 : g->Error == E_GIF_ERR_NOT_ENOUGH_MEM ? IMG_E_NOMEM : IMG_E_BADDATA;
}

}  // namespace

int32_t gif_write(img_record* img, loc_handle* h) {
  int32_t rc = fm::check_image(img);
  if (rc) return rc;
  img_record* reduced = nullptr;
  if (img->type == IMG_RGBA && (img->depth == 24 || img->depth == 32)) {
    if ((rc = gif_reduce(img, h, &reduced)) != 0) return rc;
    // The reduced image passes through all the checks again, and is freed here whatever the
    // outcome.
    rc = gif_write(reduced, h);
    fm::op<igfree_fn>(IMG_SLOT_IGFREE)(h->allocator, reduced);
    return rc;
  }
  const bool ok = (img->type == IMG_GRAY && img->depth == 1) ||
                  (img->type == IMG_CMAP && (img->depth == 1 || img->depth == 2 ||
                                             img->depth == 4 || img->depth == 8));
  if (!ok) {
    fm::log("%1zGIF cannot hold an image of type %d at depth %d.", img->type, img->depth);
    return IMG_E_UNSUPPORTED;
  }
  fm::block line(h->allocator);
  if (!line.take(img->width)) {
    fm::log("%1zThere is not enough memory to write the GIF image.");
    return IMG_E_NOMEM;
  }
  fm::writer out(h);
  int error = 0;
  GifFileType* g = EGifOpen(&out, output, &error);
  if (!g) {
    fm::log("%1zThere is not enough memory to write the GIF image.");
    return IMG_E_NOMEM;
  }
  rc = encode(g, img, line);
  // Read before EGifCloseFile, which frees g.
  int reason = g->Error;
  // Closing writes the trailer, so it can fail after a good encode; an earlier error keeps
  // precedence.
  if (EGifCloseFile(g, &error) != GIF_OK && rc == 0) {
    rc = error == E_GIF_ERR_NOT_ENOUGH_MEM ? IMG_E_NOMEM : IMG_E_BADDATA;
    reason = error;
  }
  if (out.status != 0) return out.status;
  if (rc == IMG_E_NOMEM) {
    fm::log("%1zThere is not enough memory to write the GIF image.");
  } else if (rc) {
    const char* text = GifErrorString(reason);
    fm::log("%1zThe GIF image cannot be written: %s.", text ? text : "unknown error");
  }
  if (rc) return rc;
  return out.flush();
}
