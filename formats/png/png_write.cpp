// Writing PNG: GRAY 1 as 1-bit grey, CMAP at depth 1, 2, 4 or 8 as a palette of that depth
// (with the transparent index as tRNS), RGBA 24 as RGB and RGBA 32 as RGBA, 8 bits a sample.
// The image's resolution, when it has one, goes into pHYs.
//
// COMPRESS= in the option text trades time for size: FAST, DEFAULT (when not given), BEST or
// NONE. True-colour pictures are looked at first: a picture whose rows mostly repeat the row
// above (drawings, screenshots, flat colour) is deflated unfiltered at zlib level 6, where
// long matches pay; a photograph, where they seldom do, is Paeth-filtered and deflated at
// level 3 — as small as the deeper search within a few per cent, in half the time. FAST
// makes the same choice at level 1; BEST tries every filter on every row at level 9.
#include <setjmp.h>

#include "png_codec.h"
#include "png_memory.h"

namespace {

void write_bytes(png_structp png, png_bytep data, size_t n) {
  auto* w = static_cast<fm::writer*>(png_get_io_ptr(png));
  w->put(data, static_cast<int64_t>(n));
  if (w->status != 0) png_error(png, "the host stream failed");
}
void flush_bytes(png_structp) {}

// The palette entries to write: the colormap's, and black for any pixel value past it (a
// missing entry reads as black), at most 2^depth.
int palette_size(const img_record* img) {
  const int limit = 1 << img->depth;
  int n = img->cmap_length < limit ? img->cmap_length : limit;
  const int per_byte = 8 / img->depth;
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t* row = img->data + int64_t{y} * img->bytes_line;
    for (int32_t x = 0; x < img->width; ++x) {
      const int shift = 8 - img->depth * (x % per_byte + 1);
      const int v = img->depth == 8 ? row[x] : (row[x / per_byte] >> shift) & (limit - 1);
      if (v + 1 > n) n = v + 1;
    }
  }
  return n < 1 ? 1 : n;
}

enum class effort { none, fast, normal, best };

// The COMPRESS= option; false (and a message) for a value it does not know.
bool compress_option(const loc_handle* h, effort* e) {
  char v[16];
  *e = effort::normal;
  if (!fm::find_option(h->options, "COMPRESS", v, sizeof v)) return true;
  for (char* p = v; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  if (strcmp(v, "FAST") == 0) *e = effort::fast;
  else if (strcmp(v, "DEFAULT") == 0) *e = effort::normal;
  else if (strcmp(v, "BEST") == 0) *e = effort::best;
  else if (strcmp(v, "NONE") == 0) *e = effort::none;
  else {
    fm::log("%1zCOMPRESS=%s is not one of FAST, DEFAULT, BEST and NONE for PNG.", v);
    return false;
  }
  return true;
}

// True when most bytes of a sample of rows equal the byte above them.
bool mostly_flat(const img_record* img) {
  if (img->height < 2) return false;
  const int64_t row = (int64_t{img->width} * img->depth + 7) / 8;
  const int32_t step = img->height > 64 ? img->height / 32 : 1;
  int64_t same = 0, seen = 0;
  for (int32_t y = 1; y < img->height; y += step) {
    const uint8_t* a = img->data + int64_t{y} * img->bytes_line;
    const uint8_t* b = a - img->bytes_line;
    for (int64_t i = 0; i < row; ++i) same += a[i] == b[i];
    seen += row;
  }
  return same * 10 >= seen * 6;
}

void set_effort(png_structp png, const img_record* img, effort e) {
  const bool true_colour = img->type == IMG_RGBA;
  switch (e) {
    case effort::none:
      png_set_compression_level(png, 0);
      png_set_filter(png, 0, PNG_FILTER_NONE);
      return;
    case effort::best:
      png_set_compression_level(png, 9);
      if (true_colour) png_set_filter(png, 0, PNG_ALL_FILTERS);
      return;
    case effort::fast:
    case effort::normal: {
      const bool flat = !true_colour || mostly_flat(img);
      const int level = e == effort::fast ? 1 : flat ? 6 : 3;
      png_set_compression_level(png, level);
      png_set_filter(png, 0, flat ? PNG_FILTER_NONE : PNG_FILTER_PAETH);
      return;
    }
  }
}

int32_t encode(img_record* img, fm::writer* out, pngm::memory* mem, effort e) {
  png_structp png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, pngm::error,
                                              pngm::warning, mem, pngm::alloc, pngm::release);
  if (!png) return IMG_E_NOMEM;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return IMG_E_NOMEM;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (out->status != 0) return out->status;
    return mem->refused ? IMG_E_NOMEM : IMG_E_BADDATA;
  }
  png_set_write_fn(png, out, write_bytes, flush_bytes);
  int colour, bits = 8;
  if (img->type == IMG_GRAY) {
    colour = PNG_COLOR_TYPE_GRAY;
    bits = 1;
  } else if (img->type == IMG_CMAP) {
    colour = PNG_COLOR_TYPE_PALETTE;
    bits = img->depth;
  } else {
    colour = img->depth == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(img->width),
               static_cast<png_uint_32>(img->height), bits, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[256];
    const int n = palette_size(img);
    for (int i = 0; i < n; ++i) {
      const cmap_entry e = i < img->cmap_length ? img->cmap[i] : cmap_entry{0, 0, 0};
      palette[i] = {static_cast<png_byte>(e.red >> 8), static_cast<png_byte>(e.green >> 8),
                    static_cast<png_byte>(e.blue >> 8)};
    }
    png_set_PLTE(png, info, palette, n);
    const img_aux* aux = img->aux;
    if (aux && (aux->transp_flags & 2) && aux->transp_index >= 0 && aux->transp_index < n) {
      png_byte alpha[256];
      memset(alpha, 255, sizeof alpha);
      alpha[aux->transp_index] = 0;
      png_set_tRNS(png, info, alpha, aux->transp_index + 1, nullptr);
    }
  }
  if (img->xdpi > 0 && img->ydpi > 0)
    png_set_pHYs(png, info, static_cast<png_uint_32>((img->xdpi * 10000 + 127) / 254),
                 static_cast<png_uint_32>((img->ydpi * 10000 + 127) / 254),
                 PNG_RESOLUTION_METER);
  set_effort(png, img, e);
  png_write_info(png, info);
  for (int32_t y = 0; y < img->height; ++y)
    png_write_row(png, img->data + int64_t{y} * img->bytes_line);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out->flush();
}

}  // namespace

int32_t png_write(img_record* img, loc_handle* h) {
  int32_t rc = fm::check_image(img);
  if (rc) return rc;
  const bool ok = (img->type == IMG_GRAY && img->depth == 1) ||
                  (img->type == IMG_CMAP && (img->depth == 1 || img->depth == 2 ||
                                             img->depth == 4 || img->depth == 8)) ||
                  (img->type == IMG_RGBA && (img->depth == 24 || img->depth == 32));
  if (!ok) {
    fm::log("%1zPNG cannot hold an image of type %d at depth %d.", img->type, img->depth);
    return IMG_E_UNSUPPORTED;
  }
  effort e;
  if (!compress_option(h, &e)) return IMG_E_BADVALUE;
  fm::writer out(h);
  pngm::memory mem{h->allocator, false};
  rc = encode(img, &out, &mem, e);
  if (rc == IMG_E_NOMEM) fm::log("%1zThere is not enough memory to write the PNG image.");
  return rc;
}
