// Reading PNG: every colour type and bit depth, interlaced or not, into the record's own
// forms. Bilevel grey becomes GRAY 1; palette and grey images CMAP 8 (grey gets a ramp),
// with a single fully transparent entry as the transparent index; colour becomes RGBA 24,
// or RGBA 32 when the image has alpha (an alpha channel, partial palette alpha, or a
// transparent colour). 16-bit samples are scaled to 8 bits, rounded. With GREY=AUTO in the
// options, colour whose every pixel is grey (no alpha, not interlaced) comes as CMAP 8 on a
// grey ramp instead, the same values in a third of the memory, for callers that read only
// brightness; one pixel of colour and the image is RGBA 24 after all.
#include <setjmp.h>

#include "png_codec.h"
#include "png_memory.h"
#include "png_quick.h"
#include "stream_source.h"

namespace {

// libpng takes the file straight from the host stream. A failure of the stream itself was
// reported when it happened, so it ends the decoding without a message of libpng's.
// The head of the last chunk libpng read (it reads each head, length and type, alone) is
// kept: after png_read_info it is the first IDAT's, where the quick reading starts.
struct input {
  fm::source* src;
  uint8_t head[8];
};

void read_bytes(png_structp png, png_bytep out, size_t n) {
  auto* in = static_cast<input*>(png_get_io_ptr(png));
  fm::source* s = in->src;
  if (s->read(out, static_cast<int64_t>(n)) == static_cast<int64_t>(n)) {
    if (n == 8) memcpy(in->head, out, 8);
    return;
  }
  if (s->status) png_longjmp(png, 1);
  png_error(png, "the file ends early");
}

enum form { F_GRAY1, F_CMAP8, F_RGB24, F_RGBA32 };

// What the decoder took from the allocator, kept outside the frame that setjmp returns to.
struct work {
  img_allocator* a;
  uint8_t* data = nullptr;
  int32_t length = 0;
  png_bytep* rows = nullptr;
  int32_t rows_size = 0;
  cmap_entry* cmap = nullptr;
  int32_t cmap_length = 0;
  uint8_t* row = nullptr;  // one decoded row, for the grey reading
  int32_t row_size = 0;
  uint8_t* decoded = nullptr;  // every row, from the quick reading
  int32_t decoded_size = 0;
  void drop_cmap() {
    if (cmap) a->free(a, cmap, cmap_length * 6, 0);
    cmap = nullptr;
    cmap_length = 0;
  }
  void release() {
    if (rows) a->free(a, rows, rows_size, 0);
    if (data) a->free(a, data, length, 0);
    if (row) a->free(a, row, row_size, 0);
    if (decoded) a->free(a, decoded, decoded_size, 0);
    drop_cmap();
    rows = nullptr;
    data = nullptr;
    row = nullptr;
    decoded = nullptr;
  }
};

// The GREY= read option: true for GREY=AUTO; another value is refused (*rc IMG_E_BADOPT,
// logged).
bool grey_wanted(const loc_handle* h, int32_t* rc) {
  *rc = 0;
  char value[16];
  if (!fm::find_option(h->options, "GREY", value, sizeof value)) return false;
  for (char* p = value; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  if (strcmp(value, "AUTO") == 0) return true;
  fm::log("%1zGREY=%s is not known: GREY=AUTO reads a colour image whose every pixel is grey "
          "as grey.", value);
  *rc = IMG_E_BADOPT;
  return false;
}

// Whether every pixel of an RGB row is grey; its values go to `grey` meanwhile.
bool grey_row(const uint8_t* rgb, uint8_t* grey, int32_t width) {
  uint32_t differs = 0;
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* p = rgb + int64_t{x} * 3;
    differs |= static_cast<uint32_t>((p[0] ^ p[1]) | (p[0] ^ p[2]));
    grey[x] = p[0];
  }
  return differs == 0;
}

// Reads the rows of a non-interlaced RGB image one at a time as grey, into w->data laid out
// as CMAP 8 (w->length bytes, a grey ramp in w->cmap). At the first row that holds colour
// the rows so far are widened into an RGBA 24 block of `length24` bytes and the rest is read
// into it; *colour then says so and w->data, w->length are that block's.
// The rows come from `decoded` (the quick reading's, packed) when it is there, else from
// libpng one at a time.
void read_grey(png_structp png, img_record* img, work* w, int32_t length24,
               const uint8_t* decoded, bool* colour) {
  *colour = false;
  const int32_t width = img->width, height = img->height;
  const int64_t bpl24 = int64_t{width} * 3;
  if (!decoded) {
    w->row_size = static_cast<int32_t>(bpl24);
    w->row = static_cast<uint8_t*>(w->a->alloc(w->a, w->row_size, IMG_AF_NODE));
    if (!w->row) {
      pngm::refused(png);
      png_error(png, "no memory for the image");
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = decoded ? decoded + y * bpl24 : w->row;
    if (!decoded) png_read_row(png, w->row, nullptr);
    uint8_t* grey = w->data + int64_t{y} * img->bytes_line;
    if (grey_row(row, grey, width)) continue;
    auto* rgb = static_cast<uint8_t*>(w->a->alloc(w->a, length24, IMG_AF_RECORD));
    if (!rgb) {
      pngm::refused(png);
      png_error(png, "no memory for the image");
    }
    for (int32_t r = 0; r < y; ++r) {
      const uint8_t* g = w->data + int64_t{r} * img->bytes_line;
      uint8_t* o = rgb + r * bpl24;
      for (int32_t x = 0; x < width; ++x) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = g[x];
    }
    memcpy(rgb + y * bpl24, row, static_cast<size_t>(bpl24));
    w->a->free(w->a, w->data, w->length, 0);
    w->data = rgb;
    w->length = length24;
    w->drop_cmap();
    img->depth = 24;
    img->bytes_line = static_cast<int16_t>(bpl24);
    *colour = true;
    if (decoded)
      memcpy(rgb + (y + 1) * bpl24, decoded + (y + 1) * bpl24,
             static_cast<size_t>((height - y - 1) * bpl24));
    else
      for (int32_t r = y + 1; r < height; ++r) png_read_row(png, rgb + r * bpl24, nullptr);
    break;
  }
  if (w->row) w->a->free(w->a, w->row, w->row_size, 0);
  w->row = nullptr;
}

// Chooses the record's form for the image and asks libpng for the transformations.
form choose_form(png_structp png, png_infop info, img_record* img, work* w, int* transparent) {
  const int ct = png_get_color_type(png, info);
  const int bd = png_get_bit_depth(png, info);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  *transparent = -1;
  if (bd == 16) png_set_scale_16(png);
  if (ct == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &palette, &count);
    bool cmap_ok = true;
    if (trns) {
      png_bytep alpha = nullptr;
      int na = 0;
      png_get_tRNS(png, info, &alpha, &na, nullptr);
      for (int i = 0; i < na && cmap_ok; ++i) {
        if (alpha[i] == 255) continue;
        if (alpha[i] == 0 && *transparent < 0) {
          *transparent = i;
        } else {
          cmap_ok = false;
        }
      }
    }
    if (!cmap_ok) {
      png_set_palette_to_rgb(png);
      png_set_tRNS_to_alpha(png);
      *transparent = -1;
      return F_RGBA32;
    }
    if (bd < 8) png_set_packing(png);
    w->cmap = static_cast<cmap_entry*>(w->a->alloc(w->a, count * 6, IMG_AF_RECORD));
    if (!w->cmap) {
      pngm::refused(png);
      png_error(png, "no memory for the colormap");
    }
    w->cmap_length = count;
    for (int i = 0; i < count; ++i)
      w->cmap[i] = {static_cast<uint16_t>(palette[i].red * 257),
                    static_cast<uint16_t>(palette[i].green * 257),
                    static_cast<uint16_t>(palette[i].blue * 257)};
    (void)img;
    return F_CMAP8;
  }
  if (ct == PNG_COLOR_TYPE_GRAY) {
    if (bd == 16 && trns) {
      png_set_gray_to_rgb(png);
      png_set_tRNS_to_alpha(png);
      return F_RGBA32;
    }
    if (bd == 1 && !trns) return F_GRAY1;
    const int levels = bd == 16 ? 256 : 1 << bd;
    if (bd < 8) png_set_packing(png);
    if (trns) {
      png_color_16p colour = nullptr;
      png_get_tRNS(png, info, nullptr, nullptr, &colour);
      if (colour && colour->gray < levels) *transparent = colour->gray;
    }
    w->cmap = fm::grey_ramp(w->a, levels);
    if (!w->cmap) {
      pngm::refused(png);
      png_error(png, "no memory for the colormap");
    }
    w->cmap_length = levels;
    return F_CMAP8;
  }
  if (ct == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
    return F_RGBA32;
  }
  if (ct == PNG_COLOR_TYPE_RGB && !trns) return F_RGB24;
  if (trns) png_set_tRNS_to_alpha(png);
  return F_RGBA32;
}

int16_t dpi(png_uint_32 per_metre) {
  const uint64_t v = (uint64_t{per_metre} * 254 + 5000) / 10000;
  return static_cast<int16_t>(v > 32767 ? 32767 : v);
}

// The decoding proper; every block it takes is in *w, so the error return can free them.
int32_t decode(img_record* img, input* in, work* w, pngm::memory* mem, bool grey) {
  fm::source* src = in->src;
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, pngm::error,
                                             pngm::warning, mem, pngm::alloc, pngm::release);
  if (!png) return IMG_E_NOMEM;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return IMG_E_NOMEM;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    w->release();
    if (src->status) return src->status;
    return mem->refused ? IMG_E_NOMEM : IMG_E_BADDATA;
  }
  // Sizes past the record's limits are refused, saying so, before anything is allocated for
  // them: libpng's own limit stays its default, since it would refuse with a word of its own.
  png_set_user_limits(png, 1000000, 1000000);
  // Chunks the record has no place for (texts, profiles, suggested palettes, unknown ones)
  // are passed over unread: libpng would otherwise take a block of the size such a chunk
  // claims before it finds that the file ends.
  static const png_byte kUnused[] = {'i', 'C', 'C', 'P', 0, 's', 'P', 'L', 'T', 0,
                                     't', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0,
                                     'i', 'T', 'X', 't', 0, 'e', 'X', 'I', 'f', 0,
                                     'p', 'C', 'A', 'L', 0, 's', 'C', 'A', 'L', 0};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnused,
                              static_cast<int>(sizeof kUnused / 5));
  png_set_read_fn(png, in, read_bytes);
  png_read_info(png, info);
  if (!fm::size_in_range(png_get_image_width(png, info), png_get_image_height(png, info))) {
    png_destroy_read_struct(&png, &info, nullptr);
    w->release();
    return IMG_E_BADDATA;
  }
  // Deflate packs at most about 1032 bytes into one, so a file too small for the rows it
  // claims is refused before the rows are allocated: the stream is read ahead as far as
  // that many bytes, no further.
  const uint64_t raw =
      (uint64_t{png_get_rowbytes(png, info)} + 1) * png_get_image_height(png, info);
  const int64_t least = static_cast<int64_t>(raw / 1032);
  if (least > src->taken && !src->at_least(least - src->taken)) {
    if (src->status) {
      png_destroy_read_struct(&png, &info, nullptr);
      w->release();
      return src->status;
    }
    fm::log("%1zThe PNG file claims %u x %u pixels but is far too small to hold them.",
            png_get_image_width(png, info), png_get_image_height(png, info));
    png_destroy_read_struct(&png, &info, nullptr);
    return IMG_E_BADDATA;
  }
  int transparent = -1;
  form f = choose_form(png, info, img, w, &transparent);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int depth = f == F_GRAY1 ? 1 : f == F_CMAP8 ? 8 : f == F_RGB24 ? 24 : 32;
  if (fm::set_geometry(img, png_get_image_width(png, info), png_get_image_height(png, info),
                       depth, &w->length) != 0)
    png_error(png, "the image is too large");
  if (png_get_rowbytes(png, info) != static_cast<size_t>(img->bytes_line))
    png_error(png, "unexpected row size");
  // Grey is tried only where the colour record would have been made: what the plain read
  // refuses stays refused.
  if (grey && f == F_RGB24 && png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
    const int32_t length24 = w->length;
    if (fm::set_geometry(img, img->width, img->height, 8, &w->length) != 0)
      png_error(png, "the image is too large");
    w->data = static_cast<uint8_t*>(w->a->alloc(w->a, w->length, IMG_AF_RECORD));
    w->cmap = fm::grey_ramp(w->a, 256);
    if (w->cmap) w->cmap_length = 256;
    if (!w->data || !w->cmap) {
      pngm::refused(png);
      png_error(png, "no memory for the image");
    }
    if (png_get_bit_depth(png, info) == 8)
      pngq::read_rows(src, w->a, in->head, int64_t{img->width} * 3, img->height, 3,
                      &w->decoded, &w->decoded_size);
    bool colour = false;
    read_grey(png, img, w, length24, w->decoded, &colour);
    if (w->decoded) w->a->free(w->a, w->decoded, w->decoded_size, 0);
    w->decoded = nullptr;
    if (!colour) f = F_CMAP8;
  } else {
    w->data = static_cast<uint8_t*>(w->a->alloc(w->a, w->length, IMG_AF_RECORD));
    w->rows_size = static_cast<int32_t>(sizeof(png_bytep)) * img->height;
    w->rows = static_cast<png_bytep*>(w->a->alloc(w->a, w->rows_size, IMG_AF_NODE));
    if (!w->data || !w->rows) {
      pngm::refused(png);
      png_error(png, "no memory for the image");
    }
    for (int32_t y = 0; y < img->height; ++y) w->rows[y] = w->data + int64_t{y} * img->bytes_line;
    png_read_image(png, w->rows);
  }

  png_uint_32 xr = 0, yr = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &xr, &yr, &unit) && unit == PNG_RESOLUTION_METER) {
    img->xdpi = dpi(xr);
    img->ydpi = dpi(yr);
  }
  png_destroy_read_struct(&png, &info, nullptr);

  img->type = f == F_GRAY1 ? IMG_GRAY : f == F_CMAP8 ? IMG_CMAP : IMG_RGBA;
  if (f == F_RGB24 || f == F_RGBA32) img->r_depth = img->g_depth = img->b_depth = 8;
  if (f == F_RGBA32) img->a_depth = 8;
  img->data = w->data;
  img->data_length = w->length;
  img->cmap = w->cmap;
  img->cmap_length = w->cmap_length;
  if (w->rows) w->a->free(w->a, w->rows, w->rows_size, 0);
  w->rows = nullptr;
  w->data = nullptr;
  w->cmap = nullptr;
  if (transparent >= 0 && img->aux) {
    img->aux->transp_kind = 2;
    img->aux->transp_flags |= 2;
    img->aux->transp_index = transparent;
  }
  return 0;
}

}  // namespace

int32_t png_query(loc_handle* h) {
  uint8_t head[8];
  if (fm::read_head(h, head, 8) == 8 && png_sig_cmp(head, 0, 8) == 0) return 0;
  return IMG_E_NOTMINE;
}

int32_t png_read(img_record* img, img_allocator* a, loc_handle* h) {
  fm::source src(h, a);
  if (!src.at_least(8) || png_sig_cmp(src.peek(), 0, 8) != 0) {
    if (src.status) return src.status;
    fm::log("%1zThe data are not a PNG image: the signature is missing.");
    return IMG_E_BADDATA;
  }
  int32_t rc = 0;
  const bool grey = grey_wanted(h, &rc);
  if (rc) return rc;
  work w{a};
  pngm::memory mem{a, false};
  input in{&src, {}};
  rc = decode(img, &in, &w, &mem, grey);
  if (rc == IMG_E_NOMEM) fm::log("%1zThere is not enough memory to read the PNG image.");
  if (rc) fm::drop_contents(img, a);
  return rc;
}
