// igcompare: compares two images field by field, then their colormaps, then the pixels of
// their common area, logging every difference; can hand back a 1-bit image marking the
// pixels that differ. Image A's type and depth decide how pixels are compared.
#include <string.h>

#include "diag/color_usage.h"
#include "image/record.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

namespace {

// Works in stages that share one marks record. The field checks fill it first; a severe mismatch,
// or a colormap in just one image, ends the run before any pixel is read. Next come the colormaps,
// which add to the same count, and the checks that the rows fit the data. Only then are pixels
// compared over the common area, with each difference set as a bit in a new map. That map is
// freed, or becomes the data of the difference image handed to the caller.
struct marks {
  int32_t d = 0;  // field and colormap differences
  bool size = false;
  bool severe = false;
};

// Logs and counts one mismatch; mark is the flag to raise as well, or null when the mismatch only
// counts.
void field(marks& m, bool differs, const char* fmt, int32_t a, int32_t b, bool* mark) {
  if (!differs) return;
  host_log(fmt, a, b);
  ++m.d;
  if (mark) *mark = true;
}

void compare_fields(const img_record* a, const img_record* b, marks& m) {
  field(m, a->width != b->width, "%2zImage width is different: %d %d", a->width, b->width,
        &m.size);
  field(m, a->height != b->height, "%2zImage height is different: %d %d", a->height, b->height,
        &m.size);
  field(m, a->depth != b->depth, "%2zImage depth is different: %d %d", a->depth, b->depth,
        &m.severe);
  if (a->type != b->type) {
    host_log("%2zImage type is different: %s %s", img_type_name(a->type),
             img_type_name(b->type));
    ++m.d;
    m.severe = true;
  }
  field(m, a->bytes_line != b->bytes_line, "%2zImage Bytes_line is different: %d %d",
        a->bytes_line, b->bytes_line, &m.size);
  // Channel depths matter only where pixels carry channels.
  const bool rgba = a->type == IMG_RGBA || b->type == IMG_RGBA;
  // Null here leaves a channel depth mismatch logged and counted but lets the pixels still be
  // compared.
  bool* channel = rgba ? &m.severe : nullptr;
  field(m, a->a_depth != b->a_depth, "%2zImage a_depth is different: %d %d", a->a_depth,
        b->a_depth, channel);
  field(m, a->r_depth != b->r_depth, "%2zImage r_depth is different: %d %d", a->r_depth,
        b->r_depth, channel);
  field(m, a->g_depth != b->g_depth, "%2zImage g_depth is different: %d %d", a->g_depth,
        b->g_depth, channel);
  field(m, a->b_depth != b->b_depth, "%2zImage b_depth is different: %d %d", a->b_depth,
        b->b_depth, channel);
  field(m, a->cmap_length != b->cmap_length, "%2zImage Colormap length is different: %d %d",
        a->cmap_length, b->cmap_length, &m.size);
  if (a->data_length != b->data_length) {
    host_log("%2zImage data length is different: %ld %ld", static_cast<long>(a->data_length),
             static_cast<long>(b->data_length));
    ++m.d;
    m.size = true;
  }
}

bool same_color(const cmap_entry& x, const cmap_entry& y) {
  return x.red == y.red && x.green == y.green && x.blue == y.blue;
}

void compare_colormaps(const img_record* a, const img_record* b, int32_t quiet, marks& m) {
  color_usage ua, ub;
  color_usage_of(a, &ua);
  color_usage_of(b, &ub);
  // Logged only: a different number of used colours does not raise m.d.
  if (ua.count != ub.count)
    host_log("%2zImages do not use the same number of colors: %d %d", ua.count, ub.count);
  if (quiet == 1) return;
  int32_t n = a->cmap_length < b->cmap_length ? a->cmap_length : b->cmap_length;
  if (n > 256) n = 256;
  bool listed = false;
  for (int32_t i = 0; i < n; ++i) {
    const cmap_entry& x = a->cmap[i];
    const cmap_entry& y = b->cmap[i];
    // An entry counts if either image uses it; one that neither uses may differ without a report.
    if (same_color(x, y) || !(ua.used[i] || ub.used[i])) continue;
    if (!listed) host_log("%2zColor Map Differences:");
    listed = true;
    host_log("      position %d : %d %d %d  %d %d %d", i, x.red, x.green, x.blue, y.red, y.green,
             y.blue);
    ++m.d;
  }
}

// How A's pixels are laid out for the comparison; kNone: the data is not compared.
enum layout { kNone, kIndexed, kBytes, kBits };

layout layout_of(const img_record* a, int32_t* bytes_per_pixel) {
  *bytes_per_pixel = 0;
  if (a->type == IMG_CMAP && a->depth == 8) return kIndexed;
  if (a->depth == 24 || a->depth == 32) {
    *bytes_per_pixel = a->depth / 8;
    return kBytes;
  }
  if (a->depth == 1) return kBits;
  return kNone;
}

// Both images hold `h` rows of `w` pixels of A's depth inside their data.
bool rows_hold(const img_record* img, int64_t w, int64_t h, int depth) {
  // The data length must match exactly, not merely suffice; the product is taken in 64 bits so
  // that it does not overflow.
  if (int64_t{img->bytes_line} * img->height != img->data_length) return false;
  if (w <= 0 || h <= 0) return true;
  return img->bytes_line >= img_row_bytes(w, depth);
}

// The colour behind an index. Without a colormap in either image the index itself is
// what is compared; an index past its colormap reads as black.
cmap_entry color_at(const img_record* img, uint8_t index) {
  // Only equality is tested, so placing the index in red is enough. igcompare has already turned
  // away pairs where just one image has a colormap.
  if (!img->cmap) return cmap_entry{index, 0, 0};
  return img_cmap_at(img, index);
}

// Returns the number of differing pixels and sets their bits, leftmost pixel in the highest bit.
// Bits are set but not cleared here, so the map must start as zeros.
int64_t compare_pixels(const img_record* a, const img_record* b, int32_t w, int32_t h,
                       layout how, int32_t bpp, uint8_t* bits, int32_t bits_line) {
  int64_t n = 0;
  bool shifted_noted = false;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* ra = a->data + int64_t{y} * a->bytes_line;
    const uint8_t* rb = b->data + int64_t{y} * b->bytes_line;
    uint8_t* rd = bits + int64_t{y} * bits_line;
    for (int32_t x = 0; x < w; ++x) {
      bool differs = false;
      switch (how) {
        case kIndexed:
          differs = !same_color(color_at(a, ra[x]), color_at(b, rb[x]));
          // Index 3 in A and 7 in B with the same colour is no difference, just another colormap
          // order; it is noted once per run.
          if (!differs && ra[x] != rb[x] && !shifted_noted) {
            host_log("%2zData values are shifted due to colormap order.");
            shifted_noted = true;
          }
          break;
        case kBytes:
          // All bytes of the pixel count, so at 32 bits the fourth byte can make a difference by
          // itself.
          differs = memcmp(ra + int64_t{x} * bpp, rb + int64_t{x} * bpp,
                           static_cast<size_t>(bpp)) != 0;
          break;
        case kBits: {
          // x = 10 reads byte 1 with mask 0x20.
          const uint8_t mask = static_cast<uint8_t>(0x80u >> (x % 8));
          differs = (ra[x / 8] & mask) != (rb[x / 8] & mask);
          break;
        }
        case kNone:
          break;
      }
      if (differs) {
        rd[x / 8] = static_cast<uint8_t>(rd[x / 8] | (0x80u >> (x % 8)));
        ++n;
      }
    }
  }
  return n;
}

}  // namespace

extern "C" int32_t igcompare(img_allocator* alloc, img_record* a, img_record* b,
                             img_record** diff_out, int32_t* count_out, int32_t quiet) {
  int32_t local_count = 0;
  // The count starts at -1, which stays on exits taken before anything was counted, such as a null
  // image.
  int32_t* count = count_out ? count_out : &local_count;
  *count = -1;
  if (!a || !b) {
    host_log("%1zUnable to compare NULL image");
    return IMG_E_NULLIMG;
  }
  if (diff_out && *diff_out) {
    // The difference image is a new image; an image already there stays the caller's.
    host_log("%1zThe output for the difference image already holds an image.");
    return IMG_E_NOTEMPTY;
  }
  host_log("%3zComparing images.");

  marks m;
  compare_fields(a, b, m);
  const bool one_cmap = (a->cmap != nullptr) != (b->cmap != nullptr);
  if (one_cmap) {
    host_log("%2zOne image has a color map and the other image does not.");
    ++m.d;
  }
  // Severe means another type, another depth or, where an RGBA image is involved, another channel
  // depth, so the bytes of the two images cannot be matched up.
  if (one_cmap || m.severe) {
    host_log("%2zData not compared due to other differences");
    *count = m.d;
    return IMG_S_DIFFERENT;
  }
  // This count lasts only if a later check fails; once the pixel stage is done it is replaced by
  // the number of differing pixels.
  if (m.d != 0) {
    host_log("%2zData may compare badly due to significant differences");
    *count = m.d;
  }
  if (a->cmap && b->cmap) compare_colormaps(a, b, quiet, m);

  if (!a->data || !b->data) {
    host_log("%2zAt least one image has NULL data");
    return IMG_E_BADDATA;
  }
  const int32_t w = a->width < b->width ? a->width : b->width;
  const int32_t h = a->height < b->height ? a->height : b->height;
  if (m.size && (a->width != b->width || a->height != b->height))
    host_log("%2zOnly smaller image area will be compared due to size difference");
  int32_t bpp = 0;
  // A can decide for both, since a differing type or depth has returned above.
  const layout how = layout_of(a, &bpp);
  // Rows are read with each image's own bytes per line; both must hold the common area.
  const int depth = how == kNone ? 0 : a->depth;
  if (!rows_hold(a, w, h, depth) || !rows_hold(b, w, h, depth)) {
    host_log("%2zAt least one image has an invalid bytes per line.");
    return IMG_E_BADDATA;
  }

  // Rounded up to whole bytes: 10 pixels take 2, and 3 such rows take 6.
  const int32_t bits_line = w > 0 ? (w + 7) / 8 : 0;
  const int32_t bits_length = h > 0 ? h * bits_line : 0;
  uint8_t* bits = nullptr;
  // An empty common area gets no map, and the pixel stage then counts 0.
  if (bits_length > 0) {
    bits = static_cast<uint8_t*>(img_alloc(alloc, bits_length));
    if (!bits) {
      host_log("%1zA failure has stopped the comparison");
      return IMG_E_NOMEM;
    }
  }
  const int64_t n =
      bits && how != kNone ? compare_pixels(a, b, w, h, how, bpp, bits, bits_line) : 0;

  // Equal pixels give count 0 and return 0 even when fields or colormaps differed; those
  // differences are then only in the log.
  if (n == 0) {
    if (m.d == 0) host_log("%3zNo Difference.");
    img_free(alloc, bits, bits_length);
    *count = 0;
    return 0;
  }
  host_log("%2z%ld differences were found in the data", static_cast<long>(n));
  *count = static_cast<int32_t>(n);
  // Without an output the result is IMG_S_DIFFERENT; IMG_S_MISMATCH goes with a finished
  // difference image.
  if (!diff_out) {
    img_free(alloc, bits, bits_length);
    return IMG_S_DIFFERENT;
  }
  host_log("%3zA difference image was generated.");
  auto* d = static_cast<img_record*>(img_alloc(alloc, IMG_RECORD_SIZE));
  if (!d) {
    host_log("%1zA failure has stopped the comparison");
    img_free(alloc, bits, bits_length);
    return IMG_E_NOMEM;
  }
  d->type = IMG_GRAY;
  d->depth = 1;
  d->width = static_cast<int16_t>(w);
  d->height = static_cast<int16_t>(h);
  d->bytes_line = static_cast<int16_t>(bits_line);
  d->data_length = bits_length;
  // The map now belongs to the record, so it is not freed on this path.
  d->data = bits;
  *diff_out = d;
  return IMG_S_MISMATCH;
}
