// Writing WebP: RGBA 24 as RGB, RGBA 32 with its alpha, CMAP (its transparent index as
// alpha) and GRAY 1 through their colours. QUALITY= 0 to 100 (default 75) for lossy data,
// LOSSLESS for lossless data.
#include <stdlib.h>
#include <strings.h>
#include <webp/encode.h>

#include "webp_codec.h"

namespace {

// Both fields keep these defaults when the handle has no option text, since options() then returns
// before touching them.
struct settings {
  int32_t quality = 75;
  int32_t lossless = 0;
};

// LOSSLESS standing alone among the words of the option text (no parser at hand).
bool has_word(const char* text, const char* word) {
  const size_t n = strlen(word);
  for (const char* p = text; p && *p;) {
    while (*p == ' ') ++p;
    const char* w = p;
    while (*p && *p != ' ') ++p;
    // The length is compared first, so the whole word must match, in either case: "lossless"
    // counts, "LOSSLESS=1" (10 characters against 8) does not.
    if (static_cast<size_t>(p - w) == n && strncasecmp(w, word, n) == 0) return true;
  }
  return false;
}

// Fills s from the option text, through the host's parser when there is one and by hand otherwise.
// Both ways meet at the range check below, so a return of 0 means the quality lies in 0 to 100.
int32_t options(loc_handle* h, settings* s) {
  if (!h->options || !h->options[0]) return 0;
  int32_t rc = 0;
  if (auto kwarg = fm::op<igkwarg_fn>(IMG_SLOT_IGKWARG)) {
    // Parsed in a copy, so the handle's text stays as the caller gave it.
    const size_t n = strlen(h->options);
    fm::block copy(h->allocator);
    if (!copy.take(static_cast<int64_t>(n) + 1)) {
      fm::log("%1zThere is not enough memory to write the WebP image.");
      return IMG_E_NOMEM;
    }
    memcpy(copy.data, h->options, n + 1);
    rc = kwarg(h->allocator, reinterpret_cast<char*>(copy.data), 0, 2,
               kw_desc{KW_INT, "QUALITY", &s->quality, 75},
               kw_desc{KW_FLAG, "LOSSLESS", &s->lossless, 0});
  } else {
    char text[16];
    if (fm::find_option(h->options, "QUALITY", text, sizeof text)) {
      char* end = nullptr;
      const long v = strtol(text, &end, 10);
      // Empty text and trailing characters ("80x") are refused. Other values are clamped before
      // narrowing: 4294967371 would otherwise wrap to 75 where long has 64 bits, whereas 1000
      // still fails the range check.
      if (end == text || *end) rc = IMG_E_BADNUM;
      else s->quality = static_cast<int32_t>(v < -1000 ? -1000 : v > 1000 ? 1000 : v);
    }
    s->lossless = has_word(h->options, "LOSSLESS");
  }
  if (rc != 0) {
    fm::log("%1zThe WebP writer cannot use the options \"%s\": it takes QUALITY= and LOSSLESS.",
            h->options);
    return rc;
  }
  if (s->quality < 0 || s->quality > 100) {
    fm::log("%1zQUALITY=%d is out of range: a WebP quality is from 0 to 100.", s->quality);
    return IMG_E_BADOPT;
  }
  return 0;
}

// The image as packed RGB or RGBA rows (a copy unless the record's rows are that already).
int32_t pixels(const img_record* img, fm::block* out, int* channels) {
  // -1 stands for no transparent index. Pixel values are never negative, so the comparison with t
  // further down then never holds.
  const int32_t t = img->type == IMG_CMAP && img->aux && (img->aux->transp_flags & 2)
                        ? img->aux->transp_index
                        : -1;
  *channels = img->depth == 32 || t >= 0 ? 4 : 3;
  const int c = *channels;
  if (!out->take(int64_t{img->width} * img->height * c)) return IMG_E_NOMEM;
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t* in = img->data + int64_t{y} * img->bytes_line;
    uint8_t* o = out->data + int64_t{y} * img->width * c;
    // Rows are copied one at a time because bytes_line may exceed the pixels' own bytes, while the
    // output has no padding between rows.
    if (img->type == IMG_RGBA) {
      memcpy(o, in, static_cast<size_t>(img->width) * c);
      continue;
    }
    const int d = img->depth;
    for (int32_t x = 0; x < img->width; ++x, o += c) {
      const int64_t bit = int64_t{x} * d;
      // Pixels are packed from the high bit down. At depth 2, x = 5 starts at bit 10: byte 1,
      // shifted right by 8 - 2 - 2 = 4, masked with 3.
      const int v = d == 8 ? in[x] : (in[bit / 8] >> (8 - d - bit % 8)) & ((1 << d) - 1);
      if (img->type == IMG_GRAY) {
        o[0] = o[1] = o[2] = v ? 255 : 0;
      } else {
        // An index past the colormap becomes black rather than reading beyond the table.
        const cmap_entry e = v < img->cmap_length ? img->cmap[v] : cmap_entry{0, 0, 0};
        // Colormap entries have 16 bits a channel and the high byte is kept: 0xABCD gives 0xAB.
        o[0] = static_cast<uint8_t>(e.red >> 8);
        o[1] = static_cast<uint8_t>(e.green >> 8);
        o[2] = static_cast<uint8_t>(e.blue >> 8);
      }
      // RGBA rows have already been copied, so four channels here mean a CMAP image with a
      // transparent index.
      if (c == 4) o[3] = v == t ? 0 : 255;
    }
  }
  return 0;
}

}  // namespace

int32_t webp_write(img_record* img, loc_handle* h) {
  int32_t rc = fm::check_image(img);
  if (rc) return rc;
  const bool ok = (img->type == IMG_RGBA && (img->depth == 24 || img->depth == 32)) ||
                  (img->type == IMG_CMAP && img->depth <= 8) ||
                  (img->type == IMG_GRAY && img->depth == 1);
  if (!ok) {
    fm::log("%1zWebP cannot hold an image of type %d at depth %d.", img->type, img->depth);
    return IMG_E_UNSUPPORTED;
  }
  // Checked before any pixel memory is taken; it also bounds the stride computed below to 16383 *
  // 4 = 65532 bytes.
  if (img->width > WEBP_MAX_DIMENSION || img->height > WEBP_MAX_DIMENSION) {
    fm::log("%1zWebP holds pictures of at most %d x %d pixels.", WEBP_MAX_DIMENSION,
            WEBP_MAX_DIMENSION);
    return IMG_E_UNSUPPORTED;
  }
  settings s;
  rc = options(h, &s);
  if (rc) return rc;
  fm::block rows(h->allocator);
  int channels = 3;
  if ((rc = pixels(img, &rows, &channels)) != 0) {
    fm::log("%1zThere is not enough memory to write the WebP image.");
    return rc;
  }
  const int stride = img->width * channels;
  // Lossless data keep every sample as given, under transparent pixels too.
  WebPConfig config;
  WebPPicture picture;
  WebPMemoryWriter coded;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
    fm::log("%1zThe WebP library in use does not match the one the module was built with.");
    return IMG_E_UNSUPPORTED;
  }
  // For lossless data libwebp takes this number as coding effort, not as fidelity.
  config.quality = static_cast<float>(s.quality);
  if (s.lossless) {
    config.lossless = 1;
    config.exact = 1;
  }
  WebPMemoryWriterInit(&coded);
  // Must be set before the import, which consults it to choose between storing ARGB samples and
  // converting to YUV.
  picture.use_argb = s.lossless;
  picture.width = img->width;
  picture.height = img->height;
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &coded;
  const int imported = channels == 4 ? WebPPictureImportRGBA(&picture, rows.data, stride)
                                     : WebPPictureImportRGB(&picture, rows.data, stride);
  const bool done = imported && WebPEncode(&config, &picture);
  const int why = picture.error_code;
  WebPPictureFree(&picture);
  // The import made the picture's own copy of the samples, so these rows can go before the coded
  // data are handed over.
  rows.reset();
  if (!done) {
    WebPMemoryWriterClear(&coded);
    // A failed import is reported as lack of memory, whatever error code it left.
    if (!imported || why == VP8_ENC_ERROR_OUT_OF_MEMORY) {
      fm::log("%1zThere is not enough memory to write the WebP image.");
      return IMG_E_NOMEM;
    }
    fm::log("%1zThe WebP image cannot be coded (libwebp's error %d).", why);
    return IMG_E_BADDATA;
  }
  // The stream is written only once the whole picture is coded, so a failed encoding puts nothing
  // into it.
  fm::writer out(h);
  out.put(coded.mem, static_cast<int64_t>(coded.size));
  WebPMemoryWriterClear(&coded);
  return out.flush();
}
