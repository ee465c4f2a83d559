// Colour reduction that keeps transparency: the quantizer's palette of the visible pixels
// (igquantbuf), each pixel mapped by the quantizer or by error diffusion (igfsdit), and
// transparent pixels given one more colormap entry made the transparent index. Also the
// mapping onto a given colormap, and putting RGBA 32 over a background.
#include "ops_internal.h"

namespace vyrops {
namespace {

// A record over a 3-channel plane's bytes, for the described operations to read.
img_record rgb_view(const plane& p) {
  // The record borrows the plane's bytes without a copy, so the plane must outlive it and the
  // record must not be freed. The stride is narrowed to 16 bits, which the width limit in
  // split_source keeps in range.
  img_record r{};
  r.type = IMG_RGBA;
  r.depth = 24;
  r.r_depth = r.g_depth = r.b_depth = 8;
  r.width = static_cast<int16_t>(p.w);
  r.height = static_cast<int16_t>(p.h);
  r.bytes_line = static_cast<int16_t>(p.w * 3);
  r.data_length = p.w * 3 * p.h;
  r.data = p.px.get();
  return r;
}

// The source's colours (3 channels, unpremultiplied) and which pixels are transparent.
struct split {
  explicit split(img_allocator* a) : rgb(a), clear(a) {}
  plane rgb;
  block<uint8_t> clear;  // 1 where the pixel is transparent
  // Any count above zero makes make_result add one more colormap entry.
  int64_t transparent = 0;
};

// Fills s from a single 4-channel unpack. The count in s.transparent is added to and not reset, so
// s must be freshly made.
int32_t split_source(const vyrops_env* env, img_allocator* alloc, const img_record* src,
                     split& s) {
  // The pixels are later handed on as records whose bytes_line is a signed 16-bit number: 10922 *
  // 3 = 32766 fits, 10923 * 3 = 32769 does not.
  if (int64_t{src->width} * 3 > INT16_MAX) {
    log(env, "%1zAn image %d pixels wide is too wide to reduce in true colour (at most 10922).",
        src->width);
    return IMG_E_BADOPT;
  }
  plane rgba(alloc);
  int32_t rc = unpack(src, 4, false, rgba);
  if (rc == IMG_OK) rc = s.rgb.make(rgba.w, rgba.h, 3);
  if (rc != IMG_OK) return rc;
  const int64_t n = int64_t{rgba.w} * rgba.h;
  if (!s.clear.take(n)) return IMG_E_NOMEM;
  const uint8_t* p = rgba.px.get();
  uint8_t* o = s.rgb.px.get();
  for (int64_t i = 0; i < n; ++i, p += 4, o += 3) {
    o[0] = p[0], o[1] = p[1], o[2] = p[2];
    // Only alpha 0 counts as transparent. A pixel with alpha 1..254 is treated as visible and its
    // alpha is dropped here.
    s.clear[i] = p[3] == 0;
    s.transparent += p[3] == 0;
  }
  return IMG_OK;
}

// Transparent pixels take the colour of entry 0, so that they add no error of their own to
// the diffusion around them.
void fill_clear(split& s, const cmap_entry& e) {
  // This overwrites s.rgb in place, so a colormap must exist first. make_result goes by s.clear
  // and does not read these colours.
  uint8_t* o = s.rgb.px.get();
  const int64_t n = int64_t{s.rgb.w} * s.rgb.h;
  for (int64_t i = 0; i < n; ++i)
    if (s.clear[i]) {
      // Colormap channels hold 16 bits and the plane 8, so the high byte is taken: 0x80FF gives
      // 128.
      o[i * 3] = static_cast<uint8_t>(e.red >> 8);
      o[i * 3 + 1] = static_cast<uint8_t>(e.green >> 8);
      o[i * 3 + 2] = static_cast<uint8_t>(e.blue >> 8);
    }
}

// The CMAP 8 result: indices, the colormap and, with transparent pixels, one more entry
// (black) as the transparent index.
int32_t make_result(const vyrops_env* env, img_allocator* alloc, const img_record* src,
                    const uint8_t* indices, const split& s, const cmap_entry* cmap, int32_t n,
                    img_record** out) {
  // Here n is both the number of colours in cmap and the transparent index. With transparent
  // pixels it must be at most 255, or total would pass the 256 entries and the index would not fit
  // a byte.
  img_record* r = nullptr;
  int32_t rc = new_record(env, alloc, IMG_CMAP, 8, s.rgb.w, s.rgb.h, &r);
  if (rc != IMG_OK) return rc;
  // Zeroing the array is what makes the extra entry black. With 15 colours and some transparency,
  // total is 16 and entry 15 is the transparent one.
  cmap_entry entries[256] = {};
  memcpy(entries, cmap, static_cast<size_t>(n) * 6);
  const int32_t total = s.transparent ? n + 1 : n;
  rc = attach_cmap(alloc, r, entries, total);
  if (rc == IMG_OK && s.transparent) rc = attach_transparent(alloc, r, n);
  if (rc != IMG_OK) {
    // The record reaches *out only when complete, so a failure here leaves the caller nothing to
    // free.
    free_record(env, alloc, r);
    return rc;
  }
  // Indices and flags are packed at w per row, while the record has its own stride. The flag wins
  // over whatever index the quantizer or the diffusion gave a transparent pixel.
  for (int32_t y = 0; y < s.rgb.h; ++y) {
    const int64_t base = int64_t{y} * s.rgb.w;
    uint8_t* o = r->data + int64_t{y} * r->bytes_line;
    for (int32_t x = 0; x < s.rgb.w; ++x)
      o[x] = s.clear[base + x] ? static_cast<uint8_t>(n) : indices[base + x];
  }
  r->r_depth = r->g_depth = r->b_depth = 0;
  keep_resolution(src, r);
  *out = r;
  return IMG_OK;
}

int32_t check_reduce(const vyrops_env* env, img_record* src, img_record** out, const char* what) {
  int32_t rc = check_out(env, out, what);
  if (rc == IMG_OK) rc = check_source(env, src, what);
  // An empty igfree slot is taken as the sign that the vector is absent, which ends the call
  // before any pixel is unpacked.
  if (rc == IMG_OK && !op<igfree_fn>(env, IMG_SLOT_IGFREE)) {
    log(env, "%1zThe %s needs the module's operation vector.", what);
    rc = IMG_E_NOTAVAIL;
  }
  return rc;
}

}  // namespace
}  // namespace vyrops

// The quantizer supplies the palette and a plain mapping, error diffusion may then replace the
// mapping, and make_result builds the record. The quantizer's colormap is owned here and can be
// freed at the end because make_result copies it.
extern "C" int32_t vyrops_colors(const vyrops_env* env, img_allocator* alloc, img_record* src,
                                 img_record** out, int32_t colors, int32_t dither) {
  using namespace vyrops;
  int32_t rc = check_reduce(env, src, out, "colour reduction");
  if (rc != IMG_OK) return rc;
  if (colors < 2 || colors > 256 || (dither != VYROPS_DITHER_NONE && dither != VYROPS_DITHER_FS)) {
    log(env, "%1zColour reduction to %d colours (method %d): the count must lie in 2..256.",
        colors, dither);
    return IMG_E_BADOPT;
  }
  split s(alloc);
  rc = split_source(env, alloc, src, s);
  if (rc != IMG_OK) return rc;
  const int64_t n = int64_t{s.rgb.w} * s.rgb.h;
  const int64_t visible = n - s.transparent;
  block<uint8_t> indices(alloc);
  if (!indices.take(n)) return IMG_E_NOMEM;
  // Transparent pixels get no index from the quantizer, and with nothing visible no pixel does, so
  // the buffer must start out defined.
  memset(indices.get(), 0, static_cast<size_t>(n));
  cmap_entry* cmap = nullptr;
  // The transparent entry counts towards the requested total: 16 colours with some transparency
  // ask the quantizer for 15. The count is passed by address, and later steps use the value it
  // holds after the call.
  int32_t count = s.transparent ? colors - 1 : colors;
  cmap_entry black{0, 0, 0};
  auto quantbuf = op<igquantbuf_fn>(env, IMG_SLOT_IGQUANTBUF);
  if (visible == 0) {
    // Nothing visible: one black entry beside the transparent one.
    cmap = &black;
    count = 1;
  } else if (s.transparent == 0) {
    // With no transparent pixels the plane can go to the quantizer as it is, without a gathered
    // copy.
    img_record view = rgb_view(s.rgb);
    rc = quantbuf(alloc, &view, indices.get(), &count, &cmap, 0);
  } else {
    // The palette is chosen from the visible pixels alone, gathered into rows of their own
    // (the last row padded with the first visible pixel).
    plane packed(alloc);
    const int32_t w = s.rgb.w;
    // Rounded up to whole rows: 250 visible pixels at width 100 give 349 / 100 = 3 rows, so 50
    // places are left to pad.
    const int64_t rows = (visible + w - 1) / w;
    rc = packed.make(w, static_cast<int32_t>(rows), 3);
    if (rc != IMG_OK) return rc;
    block<uint8_t> packed_idx(alloc);
    if (!packed_idx.take(int64_t{w} * rows)) return IMG_E_NOMEM;
    uint8_t* o = packed.px.get();
    const uint8_t* first = nullptr;
    for (int64_t i = 0; i < n; ++i)
      if (!s.clear[i]) {
        if (!first) first = s.rgb.px.get() + i * 3;
        memcpy(o, s.rgb.px.get() + i * 3, 3);
        o += 3;
      }
    // Padding with a colour already in the picture keeps foreign colours out of the palette. At
    // least one pixel is visible in this branch, so first is set.
    for (int64_t i = visible; i < int64_t{w} * rows; ++i, o += 3) memcpy(o, first, 3);
    img_record view = rgb_view(packed);
    rc = quantbuf(alloc, &view, packed_idx.get(), &count, &cmap, 0);
    // Here j advances only on visible pixels, in the same scan order as the gathering loop, so
    // packed index j belongs to the j-th visible pixel. The indices of the padding are not read.
    for (int64_t i = 0, j = 0; rc == IMG_OK && i < n; ++i)
      if (!s.clear[i]) indices[i] = packed_idx[j++];
  }
  if (rc != IMG_OK) return rc;
  // Diffusion keeps the palette but writes the indices anew. It runs over the full image and not
  // the gathered rows, because it needs each pixel's true neighbours.
  if (dither == VYROPS_DITHER_FS && visible > 0) {
    fill_clear(s, cmap[0]);
    img_record view = rgb_view(s.rgb);
    auto fsdit = op<igfsdit_fn>(env, IMG_SLOT_IGFSDIT);
    rc = fsdit(alloc, &view, indices.get(), count, cmap, 0);
  }
  if (rc == IMG_OK) rc = make_result(env, alloc, src, indices.get(), s, cmap, count, out);
  // The black entry lives on the stack, so only a colormap from the quantizer goes back to the
  // allocator, at six bytes an entry.
  if (cmap != &black) alloc->free(alloc, cmap, count * 6, 0);
  return rc;
}

// The colormap stays the caller's: it is read, copied into the result in its own order, and not
// freed. Both methods end in packed indices for make_result.
extern "C" int32_t vyrops_map_onto(const vyrops_env* env, img_allocator* alloc, img_record* src,
                                   img_record** out, int32_t count, const cmap_entry* cmap,
                                   int32_t dither) {
  using namespace vyrops;
  int32_t rc = check_reduce(env, src, out, "colormap mapping");
  if (rc != IMG_OK) return rc;
  if (!cmap || count < 1 || count > 256 ||
      (dither != VYROPS_DITHER_NONE && dither != VYROPS_DITHER_FS)) {
    log(env, "%1zA colormap of %d entries cannot be mapped onto: it must hold 1..256.", count);
    return IMG_E_BADOPT;
  }
  split s(alloc);
  rc = split_source(env, alloc, src, s);
  if (rc != IMG_OK) return rc;
  // Without transparent pixels all 256 entries may be used; with them the limit is 255, since the
  // index after the last colour must still fit a byte.
  if (s.transparent && count == 256) {
    log(env, "%1zThe colormap has 256 entries, so none is left for the image's transparent "
             "pixels; give one of at most 255, or put the image on a background first.");
    return IMG_E_CMAPSIZE;
  }
  fill_clear(s, cmap[0]);
  const int64_t n = int64_t{s.rgb.w} * s.rgb.h;
  block<uint8_t> indices(alloc);
  if (!indices.take(n)) return IMG_E_NOMEM;
  img_record view = rgb_view(s.rgb);
  if (dither == VYROPS_DITHER_FS) {
    rc = op<igfsdit_fn>(env, IMG_SLOT_IGFSDIT)(alloc, &view, indices.get(), count, cmap, 0);
  } else {
    // The remapped image comes back as a record with its own stride, so its rows are copied one by
    // one into the packed indices that make_result expects.
    img_record* mapped = nullptr;
    rc = op<igremap_fn>(env, IMG_SLOT_IGREMAP)(alloc, &view, &mapped, count, cmap, 0);
    if (rc == IMG_OK)
      for (int32_t y = 0; y < s.rgb.h; ++y)
        memcpy(indices.get() + int64_t{y} * s.rgb.w, mapped->data + int64_t{y} * mapped->bytes_line,
               static_cast<size_t>(s.rgb.w));
    free_record(env, alloc, mapped);
  }
  if (rc != IMG_OK) return rc;
  return make_result(env, alloc, src, indices.get(), s, cmap, count, out);
}

extern "C" int32_t vyrops_flatten(const vyrops_env* env, img_allocator* alloc, img_record* src,
                                  img_record** out, const uint8_t background[3]) {
  using namespace vyrops;
  int32_t rc = check_out(env, out, "flattening");
  if (rc == IMG_OK) rc = check_source(env, src, "flattening");
  if (rc != IMG_OK) return rc;
  if (kind_of(src) != source_kind::rgba || !background) {
    log(env, "%1zOnly an RGBA 32 image can be put on a background.");
    return IMG_E_UNSUPPORTED;
  }
  img_record* r = nullptr;
  rc = new_record(env, alloc, IMG_RGBA, 24, src->width, src->height, &r);
  if (rc != IMG_OK) return rc;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* s = src->data + int64_t{y} * src->bytes_line;
    uint8_t* o = r->data + int64_t{y} * r->bytes_line;
    for (int32_t x = 0; x < src->width; ++x, s += 4, o += 3) {
      // Each channel is the alpha-weighted mean of colour and background, with 127 added to round
      // to nearest. For colour 200, alpha 128 and background 255: (25600 + 32385 + 127) / 255 =
      // 227. Alpha 255 gives exactly the source and alpha 0 exactly the background.
      const uint32_t a = s[3];
      for (int c = 0; c < 3; ++c)
        o[c] = static_cast<uint8_t>((s[c] * a + background[c] * (255 - a) + 127) / 255);
    }
  }
  keep_resolution(src, r);
  *out = r;
  return IMG_OK;
}

// Runs the callback twice, on the colour and on the alpha, and joins the two results. The callback
// must return a record of its own and not its input, since both are freed here, and must treat
// both calls alike.
extern "C" int32_t vyrops_keep_alpha(const vyrops_env* env, img_allocator* alloc,
                                     img_record* src, img_record** out, vyrops_rgb_op op,
                                     void* user) {
  using namespace vyrops;
  int32_t rc = check_out(env, out, "operation keeping alpha");
  if (rc == IMG_OK) rc = check_source(env, src, "operation keeping alpha");
  if (rc != IMG_OK) return rc;
  if (kind_of(src) != source_kind::rgba || !op) {
    log(env, "%1zOnly an RGBA 32 image has an alpha to keep.");
    return IMG_E_UNSUPPORTED;
  }
  // The colour and the alpha as two 24-bit images of the source's size.
  img_record* parts[2] = {nullptr, nullptr};
  // All four pointers start null so that the one cleanup at the end can serve every path after
  // this point.
  img_record* results[2] = {nullptr, nullptr};
  for (int k = 0; k < 2 && rc == IMG_OK; ++k)
    rc = new_record(env, alloc, IMG_RGBA, 24, src->width, src->height, &parts[k]);
  if (rc == IMG_OK) {
    for (int32_t y = 0; y < src->height; ++y) {
      const uint8_t* s = src->data + int64_t{y} * src->bytes_line;
      uint8_t* c = parts[0]->data + int64_t{y} * parts[0]->bytes_line;
      uint8_t* a = parts[1]->data + int64_t{y} * parts[1]->bytes_line;
      for (int32_t x = 0; x < src->width; ++x, s += 4, c += 3, a += 3) {
        memcpy(c, s, 3);
        // The alpha is repeated in three channels so that the callback gets the same 24-bit layout
        // for both images.
        a[0] = a[1] = a[2] = s[3];
      }
    }
    keep_resolution(src, parts[0]);
    keep_resolution(src, parts[1]);
  }
  for (int k = 0; k < 2 && rc == IMG_OK; ++k) rc = op(user, parts[k], &results[k]);
  img_record* r = nullptr;
  if (rc == IMG_OK) {
    const img_record* c = results[0];
    const img_record* a = results[1];
    // The results may differ from the source in size but must agree with each other. A missing
    // result, another type or a depth below 24 is refused before the copy reads three bytes per
    // pixel.
    if (!c || !a || c->width != a->width || c->height != a->height || c->type != IMG_RGBA ||
        a->type != IMG_RGBA || c->depth < 24 || a->depth < 24 ||
        check_source(env, c, "operation keeping alpha") != IMG_OK ||
        check_source(env, a, "operation keeping alpha") != IMG_OK) {
      log(env, "%1zThe operation gave the colour and the alpha different shapes.");
      rc = IMG_E_BADDATA;
    } else {
      // Sized from the result and not from src, so an operation that changes the dimensions works
      // too.
      rc = new_record(env, alloc, IMG_RGBA, 32, c->width, c->height, &r);
    }
    if (rc == IMG_OK) {
      // The two results may differ in depth, so each is stepped by its own bytes per pixel.
      const int cn = c->depth / 8, an = a->depth / 8;
      for (int32_t y = 0; y < r->height; ++y) {
        const uint8_t* cp = c->data + int64_t{y} * c->bytes_line;
        const uint8_t* ap = a->data + int64_t{y} * a->bytes_line;
        uint8_t* o = r->data + int64_t{y} * r->bytes_line;
        for (int32_t x = 0; x < r->width; ++x, cp += cn, ap += an, o += 4) {
          memcpy(o, cp, 3);
          // Only the first channel of the alpha result is used, even if the operation made the
          // three differ.
          o[3] = ap[0];
        }
      }
      keep_resolution(src, r);
      *out = r;
    }
  }
  // Reached after success and failure alike; the joined image holds copies, so the parts and
  // results can go.
  for (int k = 0; k < 2; ++k) {
    free_record(env, alloc, parts[k]);
    free_record(env, alloc, results[k]);
  }
  return rc;
}
