// igoshr: shear an image. Each row is shifted sideways by an amount that grows linearly
// from the top row to the bottom one, with sub-pixel accuracy by area weighting between
// neighbouring pixels; the triangles the shifted rows leave uncovered take a fill colour.
// A vertical shear turns the image a quarter turn, shears it and turns it back. The result
// is a 24-bit image, wider (or, vertically, taller) than the source.
#include <math.h>
#include <string.h>

#include "image/output.h"
#include "module/bridge.h"
#include "pixel/img_class.h"
#include "image/scratch.h"
#include "pixel/pixels.h"
#include "pixel/turn.h"
#include "vyrimgu/vector.h"

namespace {

enum { TRANSP_SHEAR_DONE = 1, TRANSP_FILL_GIVEN = 2 };

void put(uint8_t* p, const double rgb[3]) {
  for (int i = 0; i < 3; ++i) {
    const double v = rgb[i] < 0 ? 0 : rgb[i] > 255 ? 255 : rgb[i];
    p[i] = static_cast<uint8_t>(v);
  }
}

// Shears the rows read through `in` into 24-bit rows of `dbpl` bytes at `dst`.
void shear_rows(img_class* in, double factor, int64_t extra, const double fill[3],
                uint8_t* dst, int64_t dbpl) {
  const int64_t w = in->image->width, h = in->image->height;
  const double total = h * factor;
  const int64_t wide = w + extra;
  for (int64_t y = 0; y < h; ++y, img_class_next_row(in)) {
    uint8_t* row = dst + y * dbpl;
    double sh = (y + 0.5) * factor;
    if (total < 0) sh -= total;  // the shift is never negative
    const double fl = floor(sh);
    const double f = sh - fl;
    int64_t d = static_cast<int64_t>(fl);
    d = d < 0 ? 0 : d > extra ? extra : d;
    for (int64_t x = 0; x < d; ++x) put(row + 3 * x, fill);
    double carry[3] = {0, 0, 0};
    for (int64_t x = 0; x + 1 < w; ++x) {
      double c[3];
      in->get(in, x, c);
      double v[3];
      for (int i = 0; i < 3; ++i) {
        v[i] = c[i] - f * c[i] + carry[i];
        carry[i] = f * c[i];
      }
      put(row + 3 * (x + d), v);
    }
    put(row + 3 * (w - 1 + d), carry);
    for (int64_t x = w + d; x < wide; ++x) put(row + 3 * x, fill);
  }
}

}  // namespace

extern "C" int32_t igoshr(img_allocator* alloc, img_record* src, img_transparency* transp,
                          img_record** out, int32_t direction, double factor, uint32_t flags) {
  (void)flags;  // the turns happen on private copies; the output never shares a colormap
  if (!src) return px_no_image("igoshr");
  if (!transp) {
    host_log("%1zigoshr: no transparency descriptor was given");
    return IMG_E_BADARG;
  }
  if (!isfinite(factor)) {
    host_log("%1zigoshr: the shear factor is not a finite number");
    return IMG_E_BADOPT;
  }
  int32_t rc = img_check_data("igoshr", src);
  if (rc != IMG_OK) return rc;
  img_class probe;
  if (!init_img_class(&probe, src)) return IMG_E_UNSUPPORTED;
  if (src->depth == 8 && (!src->cmap || src->cmap_length < 1)) {
    host_log("%1zigoshr: an 8-bit image without a colormap has no colours to shear");
    return IMG_E_UNSUPPORTED;
  }
  if (src->width < 1 || src->height < 1) {
    host_log("%1zigoshr: the image %dx%d has no pixels", src->width, src->height);
    return IMG_E_BADDATA;
  }

  const bool vertical = direction == 1;
  const int64_t rw = vertical ? src->height : src->width;  // the rows being shifted
  const int64_t rh = vertical ? src->width : src->height;
  const double total = fabs(rh * factor);
  const int64_t extra = total < 65536.0 ? static_cast<int64_t>(total) : 65536;
  const int64_t wide = rw + extra;
  int32_t obpl = 0, olen = 0;
  rc = vertical ? img_out_geometry("igoshr", rh, wide, 24, &obpl, &olen)
                : img_out_geometry("igoshr", wide, rh, 24, &obpl, &olen);
  if (rc != IMG_OK) return rc;

  // The fill colour of the uncovered corners.
  double fill[3] = {1, 1, 1};
  if (transp->flags & TRANSP_FILL_GIVEN) {
    if (src->type == IMG_CMAP) {
      const cmap_entry e = img_cmap_at(src, static_cast<uint32_t>(transp->fill.index));
      fill[0] = e.red >> 8;
      fill[1] = e.green >> 8;
      fill[2] = e.blue >> 8;
    } else if (src->type == IMG_RGBA) {
      for (int i = 0; i < 3; ++i) fill[i] = transp->fill.rgb[i] > 255 ? 255 : transp->fill.rgb[i];
    } else {
      host_log("igoshr: transparency ignored: type not CMAP or RGBA");
    }
  }

  // A vertical shear reads the source turned a quarter turn clockwise.
  img_record turned;
  scratch_blocks scratch(alloc);
  uint8_t* turned_data = nullptr;
  img_record* reading = src;
  if (vertical) {
    int32_t tbpl = 0, tlen = 0;
    rc = img_out_geometry("igoshr", rw, rh, src->depth, &tbpl, &tlen);
    if (rc != IMG_OK) return rc;
    turned_data = scratch.take(tlen);
    if (!turned_data && tlen > 0) return IMG_E_NOMEM;
    img_turn_pixels(src->data, src->bytes_line, src->width, src->height, src->depth, 90,
                    turned_data, tbpl);
    turned = *src;
    turned.width = static_cast<int16_t>(rw);
    turned.height = static_cast<int16_t>(rh);
    turned.bytes_line = static_cast<int16_t>(tbpl);
    turned.data = turned_data;
    turned.data_length = tlen;
    reading = &turned;
  }

  img_output o(alloc, src, out);
  rc = o.prepare(olen);
  if (rc != IMG_OK) return rc;

  img_class in;
  init_img_class(&in, reading);
  if (vertical) {
    uint8_t* sheared = scratch.take(olen);
    if (!sheared && olen > 0) return IMG_E_NOMEM;
    shear_rows(&in, factor, extra, fill, sheared, wide * 3);
    img_turn_pixels(sheared, wide * 3, wide, rh, 24, 270, o.data(), obpl);
  } else {
    shear_rows(&in, factor, extra, fill, o.data(), obpl);
  }

  const bool in_place = o.in_place();
  rc = o.finish(IMG_FLAG_SHARE_CMAP, static_cast<int32_t>(vertical ? rh : wide),
                static_cast<int32_t>(vertical ? wide : rh), obpl);
  if (rc != IMG_OK) return rc;
  img_record* r = o.record();
  if (in_place) img_free(alloc, r->cmap, r->cmap_length * 6);
  r->cmap = nullptr;
  r->cmap_length = 0;
  r->type = IMG_RGBA;
  r->depth = 24;
  r->r_depth = r->g_depth = r->b_depth = 8;
  r->a_depth = 0;
  img_transparent_settle("igoshr", r, -1);

  if (!(transp->flags & TRANSP_FILL_GIVEN)) {
    transp->fill.rgb[0] = transp->fill.rgb[1] = transp->fill.rgb[2] = 1;
  }
  transp->flags |= TRANSP_SHEAR_DONE | TRANSP_FILL_GIVEN;
  return IMG_OK;
}
