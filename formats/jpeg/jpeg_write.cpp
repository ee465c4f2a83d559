// Writing JPEG: RGBA 24 as RGB, RGBA 32 as RGB without its alpha, CMAP with a grey colormap
// and GRAY 1 as grey, other CMAP images as RGB through their colormap. QUALITY= (1 to 100,
// 90 when not given) sets the compression; the resolution goes into the JFIF density.
#include <stdlib.h>

#include "jpeg_codec.h"
#include "jpeg_error.h"

namespace {

// The compressed bytes go to the host stream through the module's writer.
struct destination {
  // Has to stay the first member: libjpeg holds only a pointer to it, and the callbacks cast that
  // pointer back to destination.
  jpeg_destination_mgr pub;
  fm::writer* out;
  JOCTET buf[4096];
};

// libjpeg calls this when compression starts, and empty_output_buffer calls it again to make the
// whole buffer free after each write.
void init_destination(j_compress_ptr c) {
  auto* d = reinterpret_cast<destination*>(c->dest);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
}

// Does not return when the stream fails: ERREXIT jumps to the setjmp in encode, which returns the
// writer's status. Setting quiet first keeps error_exit from logging a second message.
void put(j_compress_ptr c, size_t n) {
  auto* d = reinterpret_cast<destination*>(c->dest);
  d->out->put(d->buf, static_cast<int64_t>(n));
  if (d->out->status != 0) {
    reinterpret_cast<jpg::error_mgr*>(c->err)->quiet = true;
    ERREXIT(c, JERR_FILE_WRITE);
  }
}

boolean empty_output_buffer(j_compress_ptr c) {
  auto* d = reinterpret_cast<destination*>(c->dest);
  // The full buffer size is written, not the size less free_in_buffer, because libjpeg does not
  // keep that count up to date when it makes this call.
  put(c, sizeof d->buf);
  init_destination(c);
  return TRUE;
}

void term_destination(j_compress_ptr c) {
  auto* d = reinterpret_cast<destination*>(c->dest);
  // Only the filled part is left to write: with 4000 bytes free, 4096 - 4000 = 96 bytes go out.
  put(c, sizeof d->buf - d->pub.free_in_buffer);
}

// Compares the full 16-bit components of every entry, whether or not a pixel uses it, so one
// coloured entry makes the file RGB. An empty colormap also gives RGB.
bool grey_colormap(const img_record* img) {
  if (img->type == IMG_GRAY) return true;
  if (img->type != IMG_CMAP || img->cmap_length == 0) return false;
  for (int32_t i = 0; i < img->cmap_length; ++i)
    if (img->cmap[i].red != img->cmap[i].green || img->cmap[i].red != img->cmap[i].blue)
      return false;
  return true;
}

// One row of the image as the samples libjpeg takes (grey or RGB, 8 bits each).
void fill_line(const img_record* img, int32_t y, bool grey, uint8_t* line) {
  const uint8_t* row = img->data + int64_t{y} * img->bytes_line;
  if (img->type == IMG_RGBA) {
    const int step = img->depth / 8;
    // Copies the first three bytes of each pixel; at depth 32 the step of 4 passes over the
    // fourth.
    for (int32_t x = 0; x < img->width; ++x) memcpy(line + x * 3, row + x * step, 3);
    return;
  }
  for (int32_t x = 0; x < img->width; ++x) {
    if (img->type == IMG_GRAY) {
      // The leftmost pixel is the high bit, and a set bit is white.
      line[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
      continue;
    }
    const int d = img->depth;
    // At depth 4, x = 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, so the low half of the
    // byte.
    const int i = d == 8 ? row[x] : (row[x * d / 8] >> (8 - d - (x * d) % 8)) & ((1 << d) - 1);
    // A pixel past the colormap reads as black.
    const cmap_entry e = i < img->cmap_length ? img->cmap[i] : cmap_entry{0, 0, 0};
    if (grey) {
      // Red stands for all three components, since grey is set only when grey_colormap found them
      // equal.
      line[x] = static_cast<uint8_t>(e.red >> 8);
    } else {
      line[x * 3] = static_cast<uint8_t>(e.red >> 8);
      line[x * 3 + 1] = static_cast<uint8_t>(e.green >> 8);
      line[x * 3 + 2] = static_cast<uint8_t>(e.blue >> 8);
    }
  }
}

// The QUALITY= option (90 when not given).
int32_t quality(loc_handle* h, int32_t* q) {
  *q = 90;
  if (!h->options || !h->options[0]) return 0;
  // The option text is parsed in a copy, so the handle's text stays as the caller gave it.
  const size_t n = strlen(h->options);
  fm::block copy(h->allocator);
  if (!copy.take(static_cast<int64_t>(n) + 1)) {
    fm::log("%1zThere is not enough memory to write the JPEG image.");
    return IMG_E_NOMEM;
  }
  memcpy(copy.data, h->options, n + 1);
  int32_t rc = 0;
  // The operation vector's parser is preferred; without it find_option looks for QUALITY alone and
  // other options pass unnoticed.
  if (auto kwarg = fm::op<igkwarg_fn>(IMG_SLOT_IGKWARG)) {
    rc = kwarg(h->allocator, reinterpret_cast<char*>(copy.data), 0, 1,
               kw_desc{KW_INT, "QUALITY", q, 90});
  } else {
    char text[16];
    if (fm::find_option(h->options, "QUALITY", text, sizeof text)) {
      char* end = nullptr;
      const long v = strtol(text, &end, 10);
      // Refuses a value without digits, with trailing text such as "85x", or beyond 32 bits.
      if (end == text || *end || v < INT32_MIN || v > INT32_MAX) rc = IMG_E_BADOPT;
      else *q = static_cast<int32_t>(v);
    }
  }
  if (rc != 0) {
    fm::log("%1zThe JPEG writer cannot use the options \"%s\": it takes QUALITY= alone.",
            h->options);
    return rc;
  }
  // Checks the result of either parser, so encode receives 1 to 100.
  if (*q < 1 || *q > 100) {
    fm::log("%1zQUALITY=%d is out of range: a JPEG quality is from 1 to 100.", *q);
    return IMG_E_BADOPT;
  }
  return 0;
}

int32_t encode(jpeg_compress_struct* c, img_record* img, int32_t q, fm::writer* out,
               fm::block& line, jpg::error_mgr* err) {
  destination dest;
  c->err = jpg::install(err);
  // Every libjpeg error after this point lands here. The line buffer and the writer belong to
  // jpeg_write, so the jump skips none of their destructors.
  if (setjmp(err->jump)) {
    jpeg_destroy_compress(c);
    if (out->status != 0) return out->status;
    if (err->pub.msg_code != JERR_OUT_OF_MEMORY) return IMG_E_BADDATA;
    fm::log("%1zThere is not enough memory to write the JPEG image.");
    return IMG_E_NOMEM;
  }
  jpeg_create_compress(c);
  dest.out = out;
  dest.pub.init_destination = init_destination;
  dest.pub.empty_output_buffer = empty_output_buffer;
  dest.pub.term_destination = term_destination;
  c->dest = &dest.pub;
  const bool grey = grey_colormap(img);
  c->image_width = static_cast<JDIMENSION>(img->width);
  c->image_height = static_cast<JDIMENSION>(img->height);
  c->input_components = grey ? 1 : 3;
  c->in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so it is set above; they also reset quality and
  // density, so those are set below.
  jpeg_set_defaults(c);
  jpeg_set_quality(c, q, TRUE);
  if (img->xdpi > 0 && img->ydpi > 0) {
    // Unit 1 is dots per inch. Unless both resolutions are positive, the default density without a
    // unit stays.
    c->density_unit = 1;
    c->X_density = static_cast<UINT16>(img->xdpi);
    c->Y_density = static_cast<UINT16>(img->ydpi);
  }
  jpeg_start_compress(c, TRUE);
  JSAMPROW row = line.data;
  for (int32_t y = 0; y < img->height; ++y) {
    fill_line(img, y, grey, line.data);
    jpeg_write_scanlines(c, &row, 1);
  }
  // Finishing calls term_destination, which passes the last bytes to the writer; flushing any
  // earlier would miss them.
  jpeg_finish_compress(c);
  jpeg_destroy_compress(c);
  return out->flush();
}

}  // namespace

int32_t jpeg_write(img_record* img, loc_handle* h) {
  int32_t rc = fm::check_image(img);
  if (rc) return rc;
  const bool ok = (img->type == IMG_GRAY && img->depth == 1) ||
                  (img->type == IMG_CMAP && (img->depth == 1 || img->depth == 2 ||
                                             img->depth == 4 || img->depth == 8)) ||
                  (img->type == IMG_RGBA && (img->depth == 24 || img->depth == 32));
  if (!ok) {
    fm::log("%1zJPEG cannot hold an image of type %d at depth %d.", img->type, img->depth);
    return IMG_E_UNSUPPORTED;
  }
  int32_t q = 90;
  // The options are settled before a writer exists, so a bad one fails with no output begun.
  rc = quality(h, &q);
  if (rc) return rc;
  fm::block line(h->allocator);
  // Sized for RGB, the larger case; grey rows use a third of it. The product is taken in 64 bits
  // so that a large width cannot overflow.
  if (!line.take(int64_t{img->width} * 3)) {
    fm::log("%1zThere is not enough memory to write the JPEG image.");
    return IMG_E_NOMEM;
  }
  fm::writer out(h);
  // Zeroed so that jpeg_destroy_compress finds no memory manager to release if
  // jpeg_create_compress itself fails.
  jpeg_compress_struct c{};
  jpg::error_mgr err;
  return encode(&c, img, q, &out, line, &err);
}
