// True colour for GIF: a 24- or 32-bit image is reduced to a colormap through the image
// module's own operations (igquant to 256 colours; with DITHER=FS, igfsdit onto the colormap
// igquant chose). Pixels of a 32-bit image that are fully transparent keep one index of
// their own, which the file names as its transparent colour; other alpha is dropped.
#include "gif_codec.h"

namespace {

// DITHER=FS or DITHER=NONE (the default); *fs set for the first.
int32_t dither_option(const loc_handle* h, bool* fs) {
  *fs = false;
  char value[16];
  if (!fm::find_option(h->options, "DITHER", value, sizeof value)) return 0;
  for (char* p = value; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  if (strcmp(value, "FS") == 0) *fs = true;
  else if (strcmp(value, "NONE") != 0) {
    fm::log("%1zDITHER=%s is not known: DITHER=FS diffuses the error, DITHER=NONE (the "
            "default) takes the nearest colour.", value);
    return IMG_E_BADOPT;
  }
  return 0;
}

// Frees an image made here (null allowed).
void drop(igfree_fn free_op, img_allocator* a, img_record** img) {
  if (*img) free_op(a, *img);
  *img = nullptr;
}

}  // namespace

int32_t gif_reduce(img_record* img, loc_handle* h, img_record** out) {
  *out = nullptr;
  bool fs = false;
  int32_t rc = dither_option(h, &fs);
  if (rc) return rc;
  auto quant = fm::op<igquant_fn>(IMG_SLOT_IGQUANT);
  auto fsdit = fm::op<igfsdit_fn>(IMG_SLOT_IGFSDIT);
  auto to24 = fm::op<ig32to24_fn>(IMG_SLOT_IG32TO24);
  auto free_op = fm::op<igfree_fn>(IMG_SLOT_IGFREE);
  if (!quant || !fsdit || !to24 || !free_op) {
    fm::log("%1zGIF holds at most 256 colours and the image operations that reduce the image "
            "are not at hand: quantize it to 256 colours first.");
    return IMG_E_UNSUPPORTED;
  }
  img_allocator* a = h->allocator;
  img_record* rgb = nullptr;
  img_record* reduced = nullptr;
  int64_t clear = 0;
  if (img->depth == 32) {
    if ((rc = to24(a, img, &rgb)) != 0) return rc;
    // Fully transparent pixels take the colour of the first opaque one, so that they spend
    // no colour of the palette.
    const uint8_t* fill = nullptr;
    for (int32_t y = 0; y < img->height; ++y)
      for (int32_t x = 0; x < img->width; ++x) {
        const uint8_t* p = img->data + int64_t{y} * img->bytes_line + x * 4;
        if (p[3] == 0) ++clear;
        else if (!fill) fill = p;
      }
    if (clear > 0 && fill)
      for (int32_t y = 0; y < img->height; ++y)
        for (int32_t x = 0; x < img->width; ++x)
          if (img->data[int64_t{y} * img->bytes_line + x * 4 + 3] == 0)
            memcpy(rgb->data + int64_t{y} * rgb->bytes_line + x * 3, fill, 3);
  }
  img_record* source = rgb ? rgb : img;
  rc = quant(a, source, &reduced, clear > 0 ? 255 : 256);
  if (rc == 0 && fs) rc = fsdit(a, source, reduced->data, reduced->cmap_length, reduced->cmap, 0);
  const int32_t colours = reduced ? reduced->cmap_length : 0;
  if (rc == 0 && clear > 0) {
    // One more colormap entry (black) for the transparent pixels, and an auxiliary block
    // that names it.
    auto* cmap = static_cast<cmap_entry*>(a->alloc(a, (colours + 1) * 6, IMG_AF_RECORD));
    auto* aux = reduced->aux ? reduced->aux
                             : static_cast<img_aux*>(a->alloc(a, sizeof(img_aux), IMG_AF_RECORD));
    if (!cmap || !aux) {
      if (cmap) a->free(a, cmap, (colours + 1) * 6, 0);
      if (aux && aux != reduced->aux) a->free(a, aux, sizeof(img_aux), 0);
      rc = IMG_E_NOMEM;
    } else {
      memcpy(cmap, reduced->cmap, static_cast<size_t>(colours) * 6);
      a->free(a, reduced->cmap, colours * 6, 0);
      reduced->cmap = cmap;
      reduced->cmap_length = colours + 1;
      reduced->aux = aux;
      aux->transp_kind = 2;
      aux->transp_flags |= 2;
      aux->transp_index = colours;
      for (int32_t y = 0; y < img->height; ++y)
        for (int32_t x = 0; x < img->width; ++x)
          if (img->data[int64_t{y} * img->bytes_line + x * 4 + 3] == 0)
            reduced->data[int64_t{y} * reduced->bytes_line + x] = static_cast<uint8_t>(colours);
    }
  }
  drop(free_op, a, &rgb);
  if (rc) {
    drop(free_op, a, &reduced);
    if (rc == IMG_E_NOMEM) fm::log("%1zThere is not enough memory to write the GIF image.");
    return rc;
  }
  if (clear > 0)
    fm::log("%3zThe %d-bit image was reduced to %d colours for GIF%s; its %lld fully "
            "transparent pixels are the transparent index %d.",
            img->depth, colours, fs ? " with error diffusion" : "",
            static_cast<long long>(clear), colours);
  else
    fm::log("%3zThe %d-bit image was reduced to %d colours for GIF%s.", img->depth, colours,
            fs ? " with error diffusion" : "");
  *out = reduced;
  return 0;
}
