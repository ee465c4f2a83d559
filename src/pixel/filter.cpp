// igfilter: square convolution of size 3, 5 or 7 into a 24-bit true-colour image. Each
// channel of an inner pixel is the kernel-weighted sum of its neighbourhood, divided, biased,
// optionally made absolute and clamped to a byte; border pixels keep the source colour or
// turn black.
#include <math.h>
#include <string.h>

#include "image/output.h"
#include "module/bridge.h"
#include "pixel/filter_text.h"
#include "pixel/pixels.h"
#include "vyrimgu/vector.h"

namespace {

uint8_t channel_value(double s, const filter_def& f) {
  const int64_t q = static_cast<int64_t>(trunc(s / f.divisor)) + f.bias;
  int32_t v = static_cast<int16_t>(static_cast<uint16_t>(q));
  if (f.absolute && v < 0) v = -v;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

extern "C" int32_t igfilter(img_allocator* alloc, img_record* src, img_record** out,
                            const char* filter) {
  filter_def f;
  int32_t rc = filter_parse(filter, &f);
  if (rc != IMG_OK) return rc;
  if (!src) return px_no_image("igfilter");
  px_reader reader;
  if (!reader.init(src)) {
    host_log("%-3zImage type and depth not currently supported.");
    return IMG_E_UNSUPPORTED;
  }
  rc = img_check_data("igfilter", src);
  if (rc != IMG_OK) return rc;
  const int64_t w = src->width, h = src->height;
  int32_t obpl = 0, olen = 0;
  rc = img_out_geometry("igfilter", w, h, 24, &obpl, &olen);
  if (rc != IMG_OK) return rc;

  img_output o(alloc, src, out);
  rc = o.prepare(olen);
  if (rc != IMG_OK) return rc;

  const int r = (f.k - 1) / 2;
  uint8_t nb[7][7][3];
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* d = o.data() + y * obpl;
    for (int64_t x = 0; x < w; ++x, d += 3) {
      uint8_t own[3];
      reader.get(x, y, own);
      const bool edge = x < r || x >= w - r || y < r || y >= h - r;
      if (edge) {
        for (int c = 0; c < 3; ++c) {
          const bool black = f.border || (!f.filtered[c] && f.zero);
          d[c] = black ? 0 : own[c];
        }
        continue;
      }
      for (int i = 0; i < f.k; ++i) {
        for (int j = 0; j < f.k; ++j) reader.get(x + j - r, y + i - r, nb[i][j]);
      }
      for (int c = 0; c < 3; ++c) {
        if (!f.filtered[c]) {
          d[c] = f.zero ? 0 : own[c];
          continue;
        }
        double s = 0;
        for (int i = 0; i < f.k; ++i) {
          for (int j = 0; j < f.k; ++j) s += static_cast<double>(int32_t{f.coef[i][j]} * nb[i][j][c]);
        }
        d[c] = channel_value(s, f);
      }
    }
  }

  const bool in_place = o.in_place();
  rc = o.finish(IMG_FLAG_SHARE_CMAP, static_cast<int32_t>(w), static_cast<int32_t>(h), obpl);
  if (rc != IMG_OK) return rc;
  img_record* out_rec = o.record();
  if (in_place) img_free(alloc, out_rec->cmap, out_rec->cmap_length * 6);
  out_rec->cmap = nullptr;
  out_rec->cmap_length = 0;
  out_rec->type = IMG_RGBA;
  out_rec->depth = 24;
  out_rec->r_depth = out_rec->g_depth = out_rec->b_depth = 8;
  out_rec->a_depth = 0;
  img_transparent_settle("igfilter", out_rec, -1);
  return IMG_OK;
}
