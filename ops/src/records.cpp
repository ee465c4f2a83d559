// Records in and out: checking a source, unpacking its pixels into a plane, making output
// records on the caller's allocator and packing a plane back into the source's form.
#include <stdio.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ops_internal.h"

namespace vyrops {
namespace {

// Bits rounded up to whole bytes, with no wider padding: 10 pixels at depth 1 take (10 + 7) / 8 =
// 2 bytes. check_source uses this as the least a row may have, new_record as the exact stride.
int64_t row_bytes(int64_t width, int64_t depth) { return (width * depth + 7) / 8; }

// Reads one packed value, the leftmost pixel in a byte's high bits. As d divides 8, no value
// straddles two bytes. For d = 2, x = 5: bit 10, so byte 1, shift 8 - 2 - 2 = 4, mask 3.
uint32_t field(const uint8_t* row, int64_t x, int d) {
  if (d == 8) return row[x];
  const int64_t bit = x * d;
  const int shift = 8 - d - static_cast<int>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << d) - 1);
}

bool packed_or_byte(int d) { return d == 1 || d == 2 || d == 4 || d == 8; }

// Gives -1 for no transparency: no auxiliary block, flag bit 2 clear, or an index outside 0..255.
// The range is not tied to the depth, so at depth 1 an index of 5 is accepted though no pixel can
// hold it.
int32_t transparent_index(const img_record* img) {
  if (!img->aux || !(img->aux->transp_flags & 2u)) return -1;
  const int32_t t = img->aux->transp_index;
  return t >= 0 && t < 256 ? t : -1;
}

// A colormap entry as bytes; an index past the colormap reads black.
void entry_rgb(const img_record* img, uint32_t i, uint8_t rgb[3]) {
  if (img->cmap && img->cmap_length > 0 && i < static_cast<uint32_t>(img->cmap_length)) {
    // Colormap samples are 16-bit and the high byte is kept; the ramp of plane_record (i * 257)
    // therefore reads back as exactly i.
    rgb[0] = static_cast<uint8_t>(img->cmap[i].red >> 8);
    rgb[1] = static_cast<uint8_t>(img->cmap[i].green >> 8);
    rgb[2] = static_cast<uint8_t>(img->cmap[i].blue >> 8);
  } else {
    rgb[0] = rgb[1] = rgb[2] = 0;
  }
}

// The weights add up to 1000 and the 500 rounds, so a grey pixel v, v, v gives exactly v. The
// identity test in row_reader::open depends on that.
uint8_t luma601(const uint8_t* p) {
  return static_cast<uint8_t>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

}  // namespace

int32_t check_out(const vyrops_env* env, img_record** out, const char* what) {
  if (!out) {
    log(env, "%1zThe %s has no place for its result.", what);
    return IMG_E_BADARG;
  }
  // A filled place is refused rather than overwritten, as the caller would lose its pointer to the
  // image there.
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
  // Transparency is tested before greyness, so a grey ramp with a transparent index is still
  // worked in four channels and keeps its alpha.
  if (transparent_index(src) >= 0) return source_kind::cmap_transparent;
  // Without a colormap the loop has nothing to test and the image counts as grey; its pixels then
  // read black through entry_rgb.
  const int32_t n = src->cmap ? src->cmap_length : 0;
  for (int32_t i = 0; i < n && i < 256; ++i) {
    const cmap_entry& e = src->cmap[i];
    // Only the high bytes are compared, since entry_rgb drops the low ones: entries differing just
    // there still count as grey.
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
    // Covers rgba and cmap_transparent, but unsupported lands here too, so the source has to pass
    // check_source first.
    default: return 4;
  }
}

int32_t check_source(const vyrops_env* env, const img_record* src, const char* what) {
  if (!src) {
    log(env, "%1zThe %s was given no image.", what);
    return IMG_E_NULLIMG;
  }
  // The kind is settled before the size test, so row_bytes below works with a supported depth.
  if (kind_of(src) == source_kind::unsupported) {
    log(env, "%1zThe %s takes RGBA 24 or 32, CMAP or GRAY images of depth 1, 2, 4 or 8; "
             "this one is %s of depth %d.",
        what, src->type == IMG_CMAP ? "CMAP" : src->type == IMG_RGBA ? "RGBA"
              : src->type == IMG_GRAY ? "GRAY" : "of an unknown type", src->depth);
    return IMG_E_UNSUPPORTED;
  }
  const int64_t need = row_bytes(src->width, src->depth);
  // With a width of at least 1, need is at least 1, so this also turns away a zero or negative
  // stride. The data must hold every row at full stride, the last one included; the 64-bit product
  // cannot overflow.
  if (src->width < 1 || src->height < 1 || !src->data || src->bytes_line < need ||
      src->data_length < int64_t{src->height} * src->bytes_line) {
    log(env, "%1zThe image given to the %s has no pixels, or data too short for its %dx%d "
             "pixels.", what, src->width, src->height);
    return IMG_E_BADDATA;
  }
  return IMG_OK;
}

namespace {

// Colour with alpha premultiplied, (c * a + 127) / 255 for each colour sample; the division
// is a multiply and shift, (t * 0x8081) >> 23, that equals it for every t up to 255 * 255 +
// 127. Four pixels at a time in SSE2: each pixel's alpha spread over its samples (255 over
// the alpha sample itself, which so stays as it is).
void premultiply_row(const uint8_t* s, uint8_t* o, int32_t w) {
  // Shared by both loops: the vector loop stops at a multiple of four and the scalar one finishes
  // the remaining 0 to 3 pixels, or the whole row without SSE2.
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(127);
  const __m128i inverse = _mm_set1_epi16(static_cast<short>(0x8081));
  // _mm_set_epi16 takes the highest lane first, so the set lanes are 3 and 7, the alpha samples of
  // the two pixels.
  const __m128i alpha_lanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  const __m128i opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  auto half = [&](__m128i p) {  // two pixels as 16-bit samples
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0xFF), 0xFF);
    a = _mm_or_si128(_mm_andnot_si128(alpha_lanes, a), opaque);
    // The largest sum, 255 * 255 + 127 = 65152, still fits an unsigned 16-bit lane. The alpha lane
    // computes (a * 255 + 127) / 255, which is a again.
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(p, a), round);
    // The high half of the product is a shift by 16, and 7 more make the 23.
    return _mm_srli_epi16(_mm_mulhi_epu16(t, inverse), 7);
  };
  for (; x + 4 <= w; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + int64_t{x} * 4));
    // The pack saturates, but the quotients are at most 255, so nothing is clipped.
    const __m128i q = _mm_packus_epi16(half(_mm_unpacklo_epi8(p, zero)),
                                       half(_mm_unpackhi_epi8(p, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + int64_t{x} * 4), q);
  }
#endif
  for (; x < w; ++x) {
    const uint8_t* p = s + int64_t{x} * 4;
    const uint32_t a = p[3];
    // For colour 200 under alpha 128: 200 * 128 + 127 = 25727, and 25727 / 255 gives 100. The
    // product with 0x8081 stays below 2^32 even for 65152.
    for (int c = 0; c < 3; ++c)
      o[int64_t{x} * 4 + c] = static_cast<uint8_t>(((p[c] * a + 127) * 0x8081u) >> 23);
    o[int64_t{x} * 4 + 3] = p[3];
  }
}

// luma601 of each pixel of a row of N-byte pixels: a loop the compiler vectorizes.
template <int N>
VYROPS_CLONES void luma_row(const uint8_t* __restrict s, uint8_t* __restrict o, int32_t w) {
  // The __restrict pointers promise that s and o do not overlap, so a row cannot be converted in
  // place here.
  for (int32_t x = 0; x < w; ++x) {
    const uint8_t* p = s + int64_t{x} * N;
    o[x] = static_cast<uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
  }
}

}  // namespace

// Keeps the pointer to src, which must outlive the reader. The tables are a snapshot, so a
// colormap changed after open is not seen until the next open.
void row_reader::open(const img_record* src, int32_t channels, bool premultiply) {
  src_ = src;
  channels_ = channels;
  premultiply_ = channels == 4 && premultiply;
  const int d = src->depth;
  // The bytes match only for depth 24 as 3 channels or depth 32 as 4; premultiplying changes them
  // and so rules out reading in place.
  in_place_ = src->type == IMG_RGBA && d == channels * 8 && !premultiply_;
  // Colour-mapped and grey pixels go through a table of their values.
  if (src->type != IMG_RGBA) {
    // A transparent index counts for CMAP only; a GRAY record's auxiliary block is ignored.
    const int32_t t = src->type == IMG_CMAP ? transparent_index(src) : -1;
    const uint32_t levels = 1u << d;
    bool identity = d == 8 && channels == 1;
    for (uint32_t i = 0; i < 256; ++i) {
      uint8_t* e = table_[i];
      if (src->type == IMG_GRAY) {
        // Spreads the levels over 0..255: at depth 2 the values 0, 1, 2, 3 become 0, 85, 170, 255.
        // Entries past the levels are never looked up, because field masks to the depth.
        e[0] = e[1] = e[2] = static_cast<uint8_t>(i < levels ? i * 255 / (levels - 1) : 0);
      } else {
        entry_rgb(src, i, e);
      }
      e[3] = static_cast<int32_t>(i) == t ? 0 : 255;
      // The transparent entry's own colour is cleared, so it cannot bleed into results and the
      // entry is already in premultiplied form.
      if (e[3] == 0) e[0] = e[1] = e[2] = 0;
      grey_[i] = luma601(e);
      // One differing entry is enough to send every row through the table.
      identity = identity && grey_[i] == i;
    }
    // 8-bit grey whose values are its indices (a grey ramp) is read where it is.
    in_place_ = identity;
  }
}

// The result points either into the record or at `into`, so callers must use the returned pointer
// and not assume `into` was filled. The special cases come first, the per-pixel loop last.
const uint8_t* row_reader::row(int32_t y, uint8_t* into) const {
  const img_record* src = src_;
  const uint8_t* s = src->data + int64_t{y} * src->bytes_line;
  if (in_place_) return s;
  uint8_t* o = into;
  const int32_t w = src->width;
  const int d = src->depth;
  if (channels_ == 1 && src->type != IMG_RGBA) {
    if (d == 8)
      for (int32_t x = 0; x < w; ++x) o[x] = grey_[s[x]];
    else
      for (int32_t x = 0; x < w; ++x) o[x] = grey_[field(s, x, d)];
    return o;
  }
  // No test of premultiply_ is needed: four channels from depth 32 without it are in place and
  // have already returned.
  if (src->type == IMG_RGBA && d == 32 && channels_ == 4) {
    premultiply_row(s, o, w);
    return o;
  }
  if (src->type == IMG_RGBA && channels_ == 1) {
    if (d == 24)
      luma_row<3>(s, o, w);
    else
      luma_row<4>(s, o, w);
    return o;
  }
  // Left for this loop are mapped or grey pixels to 3 or 4 channels, depth 32 to 3 with alpha
  // dropped, and depth 24 to 4 with alpha 255.
  uint8_t* const start = o;
  for (int32_t x = 0; x < w; ++x) {
    uint8_t p[4];
    if (src->type == IMG_RGBA) {
      const uint8_t* q = s + int64_t{x} * (d / 8);
      p[0] = q[0];
      p[1] = q[1];
      p[2] = q[2];
      p[3] = d == 32 ? q[3] : 255;
    } else {
      memcpy(p, table_[field(s, x, d)], 4);
    }
    if (channels_ == 1) {
      *o++ = luma601(p);
    } else if (channels_ == 3) {
      *o++ = p[0];
      *o++ = p[1];
      *o++ = p[2];
    } else {
      // Opaque pixels skip the step because (c * 255 + 127) / 255 is c. The rounding is that of
      // premultiply_row, so both paths agree.
      if (premultiply_ && p[3] != 255)
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * p[3] + 127) / 255);
      memcpy(o, p, 4);
      o += 4;
    }
  }
  return start;
}

// Allocates the plane, then lets row_reader convert each row straight into it. `out` must have no
// base set, or row() would point there instead of at the new block.
int32_t unpack(const img_record* src, int32_t channels, bool premultiply, plane& out) {
  int32_t rc = out.make(src->width, src->height, channels);
  if (rc != IMG_OK) return rc;
  // pack_plane later relies on this flag to decide whether to divide by alpha, so it follows the
  // same condition as row_reader::open.
  out.premultiplied = channels == 4 && premultiply;
  row_reader rows;
  rows.open(src, channels, premultiply);
  const size_t n = static_cast<size_t>(src->width) * channels;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* r = rows.row(y, out.row(y));
    // Only an in-place row still has to be copied; a converted one is already in the plane.
    if (r != out.row(y)) memcpy(out.row(y), r, n);
  }
  return IMG_OK;
}

int32_t new_record(const vyrops_env* env, img_allocator* alloc, int32_t type, int32_t depth,
                   int64_t width, int64_t height, img_record** out) {
  const int64_t bpl = row_bytes(width, depth);
  // Sides and stride are stored as int16_t, hence the limits. The row limit often bites first: at
  // depth 32 a width of 8191 takes 32764 bytes and passes, 8192 takes 32768 and is refused.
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
    // The record is given back when its pixels cannot be had; on failure `out` is left untouched.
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

// A published igfree takes precedence. By hand, each block goes back with the size it was taken
// with, 6 bytes per colormap entry, and the record last, since it holds the other pointers.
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

// The entries are copied, so the caller's array may be a local one. The image must not have a
// colormap yet, as the old pointer is replaced without being freed. On failure the image is
// unchanged and still the caller's to free.
int32_t attach_cmap(img_allocator* alloc, img_record* img, const cmap_entry* entries, int32_t n) {
  auto* c = static_cast<cmap_entry*>(alloc->alloc(alloc, n * 6, IMG_AF_RECORD));
  if (!c) return IMG_E_NOMEM;
  memcpy(c, entries, static_cast<size_t>(n) * 6);
  img->cmap = c;
  img->cmap_length = n;
  return IMG_OK;
}

int32_t attach_transparent(img_allocator* alloc, img_record* img, int32_t index) {
  // An existing auxiliary block is kept and only its transparency fields change, so a second call
  // just moves the index.
  if (!img->aux) {
    img->aux = static_cast<img_aux*>(alloc->alloc(alloc, IMG_AUX_SIZE, IMG_AF_RECORD));
    if (!img->aux) return IMG_E_NOMEM;
    memset(img->aux, 0, IMG_AUX_SIZE);
    memset(img->aux->from_format, ' ', 16);
  }
  img->aux->transp_kind = 2;
  // The very bit transparent_index tests; without it the index would be ignored.
  img->aux->transp_flags |= 2u;
  img->aux->transp_index = index;
  return IMG_OK;
}

int32_t plane_record(const vyrops_env* env, img_allocator* alloc, int32_t w, int32_t h,
                     int32_t ch, img_record** out) {
  img_record* r = nullptr;
  int32_t rc = new_record(env, alloc, ch == 1 ? IMG_CMAP : IMG_RGBA, ch == 1 ? 8 : ch * 8, w, h,
                          &r);
  // Colour records need no colormap and are finished. On failure r is still null, and that is what
  // the caller receives.
  if (rc != IMG_OK || ch != 1) {
    *out = r;
    return rc;
  }
  cmap_entry ramp[256];
  for (int i = 0; i < 256; ++i)
    ramp[i].red = ramp[i].green = ramp[i].blue = static_cast<uint16_t>(i * 257);
  rc = attach_cmap(alloc, r, ramp, 256);
  if (rc != IMG_OK) {
    // The record is complete apart from its colormap, so this releases its pixels as well.
    free_record(env, alloc, r);
    return rc;
  }
  *out = r;
  return IMG_OK;
}

namespace {

// 2^32 / a, just above, for a = 1 .. 255 (33 bits for a = 1): (n * inverse) >> 32 is n / a
// for every n below 2^16 (the rounding error n * (inverse * a - 2^32) stays below 2^32). 0 for
// a = 0, so that colour under alpha 0 comes out 0, and 255 needs no case of its own: no branch
// on alpha.
struct alpha_inverses {
  uint64_t v[256];
  constexpr alpha_inverses() : v() {
    for (uint64_t a = 1; a < 256; ++a) v[a] = (uint64_t{1} << 32) / a + 1;
  }
};
constexpr alpha_inverses kAlphaInverse;

}  // namespace

// Premultiplying has already rounded, so the way back is not exact: 200 under alpha 128 was stored
// as 100 and returns as (25500 + 64) / 128 = 199.
void unpremultiply_row(const uint8_t* s, uint8_t* o, int32_t w) {
  for (int32_t x = 0; x < w; ++x, s += 4, o += 4) {
    const uint32_t a = s[3];
    const uint64_t inverse = kAlphaInverse.v[a];
    uint8_t p[4];
    for (int c = 0; c < 3; ++c) {
      const uint64_t q = ((s[c] * 255u + a / 2) * inverse) >> 32;
      // A colour above its alpha would pass 255: 200 under alpha 100 gives 510, held at 255
      // instead of wrapping in the byte.
      p[c] = static_cast<uint8_t>(q < 255 ? q : 255);
    }
    p[3] = static_cast<uint8_t>(a);
    // Written only once the whole pixel has been read, which is what lets `o` be `s`.
    memcpy(o, p, 4);
  }
}

int32_t pack_plane(const vyrops_env* env, img_allocator* alloc, plane& p, img_record** out) {
  img_record* r = nullptr;
  const int32_t rc = plane_record(env, alloc, p.w, p.h, p.ch, &r);
  if (rc != IMG_OK) return rc;
  // Goes row by row because the plane's stride and the record's may differ. Straight alpha is
  // copied as it is.
  for (int32_t y = 0; y < p.h; ++y) {
    uint8_t* o = r->data + int64_t{y} * r->bytes_line;
    if (p.ch == 4 && p.premultiplied) unpremultiply_row(p.row(y), o, p.w);
    else memcpy(o, p.row(y), static_cast<size_t>(p.w) * p.ch);
  }
  *out = r;
  return IMG_OK;
}

int32_t finish_like(const vyrops_env* env, img_allocator* alloc, const img_record* like,
                    img_record* r, img_record** out) {
  const source_kind k = kind_of(like);
  int32_t rc = IMG_OK;
  // A result that is already CMAP, or a source that was not colour-mapped in colour, skips the
  // quantizer and only gets its resolution. A GRAY source thus comes back as a CMAP grey ramp.
  if ((k == source_kind::cmap_colour || k == source_kind::cmap_transparent) &&
      r->type == IMG_RGBA) {
    // Back to a colormap: the quantizer's colours, and a transparent index where there is
    // transparency.
    img_record* mapped = nullptr;
    if (r->depth == 24) {
      auto quant = op<igquant_fn>(env, IMG_SLOT_IGQUANT);
      // Without a published quantizer this ends in IMG_E_NOTAVAIL, and r is still freed below.
      rc = quant ? quant(alloc, r, &mapped, 256) : IMG_E_NOTAVAIL;
    } else {
      rc = vyrops_colors(env, alloc, r, &mapped, 256, VYROPS_DITHER_NONE);
    }
    // The mapped image is a separate record, so the true-colour one goes on success and failure
    // alike.
    free_record(env, alloc, r);
    if (rc != IMG_OK) return rc;
    r = mapped;
  }
  keep_resolution(like, r);
  *out = r;
  return IMG_OK;
}

// `out` is set only on success. After a failed pack_plane there is nothing to free, and
// finish_like disposes of r itself.
int32_t pack_like(const vyrops_env* env, img_allocator* alloc, const img_record* like, plane& p,
                  img_record** out) {
  img_record* r = nullptr;
  const int32_t rc = pack_plane(env, alloc, p, &r);
  return rc == IMG_OK ? finish_like(env, alloc, like, r, out) : rc;
}

}  // namespace vyrops

extern "C" int64_t vyrops_transparent_pixels(const img_record* image) {
  using namespace vyrops;
  if (!image || !image->data) return 0;
  const source_kind k = kind_of(image);
  // The other kinds carry no transparency, so the answer is 0 without reading a pixel.
  if (k != source_kind::rgba && k != source_kind::cmap_transparent) return 0;
  const int64_t need = row_bytes(image->width, image->depth);
  // Repeats the size test of check_source, but silently: there is no environment to log through,
  // and data too short counts as 0.
  if (image->bytes_line < need || image->data_length < int64_t{image->height} * image->bytes_line)
    return 0;
  const int32_t t = transparent_index(image);
  int64_t n = 0;
  for (int32_t y = 0; y < image->height; ++y) {
    const uint8_t* s = image->data + int64_t{y} * image->bytes_line;
    // Counts only full transparency: alpha exactly 0 at depth 32, or the transparent index in a
    // mapped image. A pixel of alpha 1 is not counted.
    for (int32_t x = 0; x < image->width; ++x)
      n += k == source_kind::rgba ? s[int64_t{x} * 4 + 3] == 0
                                  : static_cast<int32_t>(field(s, x, image->depth)) == t;
  }
  return n;
}
