// Reading JPEG: grey as CMAP 8 with a grey ramp, colour as RGBA 24, CMYK (Adobe's inverted
// form included) converted to RGBA 24. The JFIF density gives the resolution; the EXIF
// orientation turns the image upright unless ORIENT=KEEP.
#include "jpeg_codec.h"
#include "jpeg_error.h"
#include "orient.h"
#include "stream_source.h"

namespace {

// libjpeg takes the file straight from the host stream, in the stream's own pieces. At the
// end of the data it is given an end-of-image marker with the warning that the file ends
// early, as libjpeg's own sources do (the reader makes that warning an error); a failure of
// the stream itself was reported when it happened and ends the decoding without another.
struct stream_src {
  jpeg_source_mgr pub;
  fm::source* in;
};

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr c) {
  static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
  auto* s = reinterpret_cast<stream_src*>(c->src);
  const uint8_t* p = nullptr;
  const int32_t n = s->in->next(&p, 65536);
  if (n > 0) {
    s->pub.next_input_byte = p;
    s->pub.bytes_in_buffer = static_cast<size_t>(n);
    return TRUE;
  }
  if (s->in->status) {
    reinterpret_cast<jpg::error_mgr*>(c->err)->quiet = true;
    ERREXIT(c, JERR_INPUT_EOF);
  }
  WARNMS(c, JWRN_JPEG_EOF);
  s->pub.next_input_byte = kEnd;
  s->pub.bytes_in_buffer = 2;
  return TRUE;
}

void skip_input_data(j_decompress_ptr c, long n) {
  auto* s = reinterpret_cast<stream_src*>(c->src);
  if (n <= 0) return;
  while (n > static_cast<long>(s->pub.bytes_in_buffer)) {
    n -= static_cast<long>(s->pub.bytes_in_buffer);
    fill_input_buffer(c);
  }
  s->pub.next_input_byte += n;
  s->pub.bytes_in_buffer -= static_cast<size_t>(n);
}

void term_source(j_decompress_ptr) {}

// The bytes of the file that libjpeg has read; what it holds unread goes back to the source.
int64_t hand_back(stream_src* s) {
  s->in->give_back(static_cast<int32_t>(s->pub.bytes_in_buffer));
  s->pub.bytes_in_buffer = 0;
  s->pub.next_input_byte = nullptr;
  return s->in->taken;
}

// What the decoder took from the allocator, kept outside the frame that setjmp returns to.
struct work {
  img_allocator* a;
  uint8_t* data = nullptr;
  int32_t length = 0;
  uint8_t* line = nullptr;
  int32_t line_size = 0;
  cmap_entry* cmap = nullptr;
  fm::held_memory held;  // what libjpeg takes itself
  void release() {
    held.release();
    if (data) a->free(a, data, length, 0);
    if (line) a->free(a, line, line_size, 0);
    if (cmap) a->free(a, cmap, 256 * 6, 0);
    data = line = nullptr;
    cmap = nullptr;
  }
};

int16_t dpi(unsigned density, int unit) {
  const unsigned v = unit == 2 ? (density * 254 + 50) / 100 : density;
  return static_cast<int16_t>(v > 32767 ? 32767 : v);
}

// Baseline data spend at least two bits on every 8 x 8 block (a DC and an end-of-block
// code), so at most 256 pixels come from a byte. Progressive data may run the blocks of
// their AC scans together, but the first DC scan still codes every block, at one bit at
// least: 512 pixels a byte. The stream is read ahead as far as that, no further.
bool too_small(jpeg_decompress_struct* c, stream_src* s) {
  const int64_t pixels = int64_t{c->image_width} * c->image_height;
  const int64_t least = pixels / (c->progressive_mode ? 512 : 256);
  const int64_t read = hand_back(s);
  return least > read && !s->in->at_least(least - read);
}

// The bytes of the whole-image coefficient buffer libjpeg keeps for data of several scans
// (one 8 x 8 block of 16-bit coefficients per block of every component, rows and columns
// rounded up to the component's sampling), after jpeg_read_header.
int64_t coefficient_bytes(const jpeg_decompress_struct& c) {
  if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&c))) return 0;
  int64_t total = 0;
  for (int i = 0; i < c.num_components; ++i) {
    const jpeg_component_info& k = c.comp_info[i];
    const int64_t h = k.h_samp_factor > 0 ? k.h_samp_factor : 1;
    const int64_t v = k.v_samp_factor > 0 ? k.v_samp_factor : 1;
    const int64_t cols = (int64_t{k.width_in_blocks} + h - 1) / h * h;
    const int64_t rows = (int64_t{k.height_in_blocks} + v - 1) / v * v;
    total += cols * rows * DCTSIZE2 * static_cast<int64_t>(sizeof(JCOEF));
  }
  return total;
}

// What libjpeg may take beside the coefficient buffer before it refuses: sample rows and
// tables, a few rows of MCUs whatever the image's height (small enough not to be held).
int64_t working_bytes(const jpeg_decompress_struct& c) {
  return (int64_t{8} << 20) + int64_t{c.image_width} * c.num_components * 64;
}

void cmyk_to_rgb(const uint8_t* in, uint8_t* out, int32_t width, bool inverted) {
  for (int32_t x = 0; x < width; ++x, in += 4, out += 3) {
    const int k = inverted ? in[3] : 255 - in[3];
    for (int i = 0; i < 3; ++i) {
      const int v = inverted ? in[i] : 255 - in[i];
      out[i] = static_cast<uint8_t>((v * k + 127) / 255);
    }
  }
}

int32_t decode(jpeg_decompress_struct* c, img_record* img, fm::source* in, work* w,
               jpg::error_mgr* err) {
  c->err = jpg::install(err);
  stream_src src{};
  src.in = in;
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(c);
    w->release();
    if (in->status) return in->status;
    // Past what libjpeg was allowed to take, it asks for a backing store: memory too.
    if (err->pub.msg_code != JERR_OUT_OF_MEMORY && err->pub.msg_code != JERR_NO_BACKING_STORE)
      return IMG_E_BADDATA;
    fm::log("%1zThere is not enough memory to read the JPEG image.");
    return IMG_E_NOMEM;
  }
  jpeg_create_decompress(c);
  src.pub.init_source = init_source;
  src.pub.fill_input_buffer = fill_input_buffer;
  src.pub.skip_input_data = skip_input_data;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = term_source;
  c->src = &src.pub;
  jpeg_read_header(c, TRUE);
  if (too_small(c, &src)) {
    if (in->status) {
      jpeg_destroy_decompress(c);
      return in->status;
    }
    fm::log("%1zThe JPEG file claims %u x %u pixels but is far too small to hold them.",
            c->image_width, c->image_height);
    jpeg_destroy_decompress(c);
    return IMG_E_BADDATA;
  }
  const bool grey = c->jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
  c->out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  const int depth = grey ? 8 : 24;
  if (fm::set_geometry(img, c->image_width, c->image_height, depth, &w->length) != 0) {
    jpeg_destroy_decompress(c);
    return IMG_E_BADDATA;
  }
  w->data = static_cast<uint8_t*>(w->a->alloc(w->a, w->length, IMG_AF_RECORD));
  if (cmyk) {
    w->line_size = img->width * 4;
    w->line = static_cast<uint8_t*>(w->a->alloc(w->a, w->line_size, IMG_AF_NODE));
  }
  if (grey) w->cmap = fm::grey_ramp(w->a, 256);
  // libjpeg's memory is held in the allocator first and libjpeg kept to it: a file of
  // several scans needs its whole coefficient buffer before the first row comes out.
  const int64_t coefficients = coefficient_bytes(*c);
  const bool held = w->data && w->held.hold(w->a, coefficients);
  if (!w->data || !held || (cmyk && !w->line) || (grey && !w->cmap)) {
    jpeg_destroy_decompress(c);
    w->release();
    fm::log("%1zThere is not enough memory to read the JPEG image.");
    return IMG_E_NOMEM;
  }
  c->mem->max_memory_to_use = static_cast<long>(coefficients + working_bytes(*c));
  jpeg_start_decompress(c);
  // Adobe's CMYK files store the inks inverted.
  const bool inverted = c->saw_Adobe_marker;
  while (c->output_scanline < c->output_height) {
    uint8_t* row = w->data + int64_t{c->output_scanline} * img->bytes_line;
    JSAMPROW target = cmyk ? w->line : row;
    if (jpeg_read_scanlines(c, &target, 1) != 1) ERREXIT(c, JERR_INPUT_EOF);
    if (cmyk) cmyk_to_rgb(w->line, row, img->width, inverted);
  }
  jpeg_finish_decompress(c);
  if (c->saw_JFIF_marker && (c->density_unit == 1 || c->density_unit == 2) &&
      c->X_density > 0 && c->Y_density > 0) {
    img->xdpi = dpi(c->X_density, c->density_unit);
    img->ydpi = dpi(c->Y_density, c->density_unit);
  }
  jpeg_destroy_decompress(c);
  w->held.release();
  if (w->line) w->a->free(w->a, w->line, w->line_size, 0);
  w->line = nullptr;
  img->type = grey ? IMG_CMAP : IMG_RGBA;
  if (!grey) img->r_depth = img->g_depth = img->b_depth = 8;
  img->data = w->data;
  img->data_length = w->length;
  img->cmap = w->cmap;
  img->cmap_length = grey ? 256 : 0;
  w->data = nullptr;
  w->cmap = nullptr;
  return 0;
}

}  // namespace

int32_t jpeg_query(loc_handle* h) {
  uint8_t head[3];
  if (fm::read_head(h, head, 3) == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
    return 0;
  return IMG_E_NOTMINE;
}

int32_t jpeg_read(img_record* img, img_allocator* a, loc_handle* h) {
  int32_t rc = 0;
  const bool keep = fm::keep_orientation(h, &rc);
  if (rc) return rc;
  static const fm::signature kSig{
      3, [](const uint8_t* p) { return p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF; }};
  fm::source src(h, a);
  if (!src.at_least(4) || !kSig.matches(src.peek())) {
    if (src.status) return src.status;
    fm::log("%1zThe data are not a JPEG image: the signature is missing.");
    return IMG_E_BADDATA;
  }
  // The EXIF orientation stands before the scan: the head of the file is read ahead as far
  // as the walk over its segments needs (the decoder then takes it from there).
  int orientation = 1;
  if (!keep) {
    for (int64_t head = 64 * 1024;; head *= 2) {
      const bool all = !src.at_least(head);
      if (src.status) return src.status;
      bool more = false;
      orientation = jpeg_exif_orientation(src.peek(), src.buffered(), &more);
      if (!more || all) break;
    }
  }
  work w{a, nullptr, 0, nullptr, 0, nullptr, {}};
  jpeg_decompress_struct c{};
  jpg::error_mgr err;
  rc = decode(&c, img, &src, &w, &err);
  if (rc == 0 && !keep) rc = fm::apply_orientation(img, a, orientation);
  if (rc) fm::drop_contents(img, a);
  return rc;
}
