// vyrops_rotate: rotation by any angle onto a canvas grown to hold the whole picture. Each
// output pixel centre is turned back into the source and interpolated there (bilinear, or
// Catmull-Rom bicubic) from premultiplied colour, the pixels outside the source counting as
// the background, so the edges blend into it. Right angles are igrot90's job, exactly.
#include <math.h>

#include "ops_internal.h"

namespace vyrops {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct sampler {
  const plane* src;
  float bg[4];
  void at(int32_t x, int32_t y, float out[4]) const {
    if (x < 0 || y < 0 || x >= src->w || y >= src->h) {
      memcpy(out, bg, sizeof bg);
      return;
    }
    const uint8_t* p = src->row(y) + int64_t{x} * 4;
    for (int c = 0; c < 4; ++c) out[c] = p[c];
  }
};

void cubic_weights(float t, float w[4]) {
  // Catmull-Rom (B = 0, C = 0.5) at offsets -1, 0, 1, 2 from the sample's left neighbour.
  const float t2 = t * t, t3 = t2 * t;
  w[0] = -0.5f * t3 + t2 - 0.5f * t;
  w[1] = 1.5f * t3 - 2.5f * t2 + 1.0f;
  w[2] = -1.5f * t3 + 2.0f * t2 + 0.5f * t;
  w[3] = 0.5f * t3 - 0.5f * t2;
}

void sample(const sampler& s, double u, double v, int32_t interp, uint8_t out[4]) {
  const double fu = floor(u), fv = floor(v);
  const int32_t x0 = static_cast<int32_t>(fu), y0 = static_cast<int32_t>(fv);
  const float tx = static_cast<float>(u - fu), ty = static_cast<float>(v - fv);
  float acc[4] = {0, 0, 0, 0};
  float p[4];
  if (interp == VYROPS_INTERP_BICUBIC) {
    float wx[4], wy[4];
    cubic_weights(tx, wx);
    cubic_weights(ty, wy);
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        s.at(x0 - 1 + i, y0 - 1 + j, p);
        const float w = wx[i] * wy[j];
        for (int c = 0; c < 4; ++c) acc[c] += w * p[c];
      }
  } else {
    const float wx[2] = {1 - tx, tx}, wy[2] = {1 - ty, ty};
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        s.at(x0 + i, y0 + j, p);
        const float w = wx[i] * wy[j];
        for (int c = 0; c < 4; ++c) acc[c] += w * p[c];
      }
  }
  // Premultiplied colour never passes its alpha.
  const uint8_t a = clip8(static_cast<int32_t>(lrintf(acc[3])));
  out[3] = a;
  for (int c = 0; c < 3; ++c) {
    const int32_t v8 = static_cast<int32_t>(lrintf(acc[c]));
    out[c] = v8 > a ? a : clip8(v8);
  }
}

// The plane of the result: grey when the source is grey and the background opaque grey,
// colour without alpha when both are opaque, else colour with alpha.
int32_t result_channels(source_kind k, const uint8_t bg[4]) {
  if (bg[3] != 255 || k == source_kind::rgba || k == source_kind::cmap_transparent) return 4;
  if (k == source_kind::grey && bg[0] == bg[1] && bg[1] == bg[2]) return 1;
  return 3;
}

}  // namespace
}  // namespace vyrops

extern "C" int32_t vyrops_rotate(const vyrops_env* env, img_allocator* alloc, img_record* src,
                                 img_record** out, double degrees, int32_t interp,
                                 const uint8_t background[4]) {
  using namespace vyrops;
  int32_t rc = check_out(env, out, "rotation");
  if (rc == IMG_OK) rc = check_source(env, src, "rotation");
  if (rc != IMG_OK) return rc;
  if (!isfinite(degrees) || (interp != VYROPS_INTERP_BILINEAR && interp != VYROPS_INTERP_BICUBIC)) {
    log(env, "%1zA rotation needs a finite angle and bilinear or bicubic interpolation.");
    return IMG_E_BADOPT;
  }
  double turn = fmod(degrees, 360.0);
  if (turn < 0) turn += 360.0;
  if (turn == 0.0 || turn == 90.0 || turn == 180.0 || turn == 270.0) {
    if (turn == 0.0) return op<igdup_fn>(env, IMG_SLOT_IGDUP)(alloc, src, out);
    return op<igrot90_fn>(env, IMG_SLOT_IGROT90)(alloc, src, out, static_cast<int32_t>(turn), 0);
  }
  const uint8_t white[4] = {255, 255, 255, 255};
  const uint8_t* bg = background ? background : white;
  const double rad = turn * kPi / 180.0;
  const double c = cos(rad), s = sin(rad);
  const double w = src->width, h = src->height;
  // The canvas holds the turned rectangle; a hair's breadth of rounding adds no column.
  const int64_t W = static_cast<int64_t>(ceil(fabs(w * c) + fabs(h * s) - 1e-6));
  const int64_t H = static_cast<int64_t>(ceil(fabs(w * s) + fabs(h * c) - 1e-6));
  const source_kind k = kind_of(src);
  const int32_t ch = result_channels(k, bg);
  if (W > kMaxSide || H > kMaxSide || W * (ch == 1 ? 1 : ch) > INT16_MAX) {
    log(env, "%1zThe rotated image, %lldx%lld pixels, is past what an image record holds "
             "(1..32767 a side, 32767 bytes a row).", static_cast<long long>(W),
        static_cast<long long>(H));
    return IMG_E_BADOPT;
  }
  plane in(alloc), res(alloc);
  rc = unpack(src, 4, true, in);
  if (rc == IMG_OK) rc = res.make(static_cast<int32_t>(W), static_cast<int32_t>(H), ch);
  if (rc != IMG_OK) return rc;
  res.premultiplied = ch == 4;
  sampler smp{&in, {}};
  for (int i = 0; i < 3; ++i) smp.bg[i] = static_cast<float>((bg[i] * bg[3] + 127) / 255);
  smp.bg[3] = bg[3];
  for (int64_t y = 0; y < H; ++y) {
    uint8_t* o = res.row(y);
    const double dy = y + 0.5 - H / 2.0;
    for (int64_t x = 0; x < W; ++x) {
      const double dx = x + 0.5 - W / 2.0;
      // Turned back: the inverse of a clockwise turn (y grows downwards).
      const double u = c * dx + s * dy + w / 2.0 - 0.5;
      const double v = -s * dx + c * dy + h / 2.0 - 0.5;
      uint8_t p[4];
      sample(smp, u, v, interp, p);
      if (ch == 4) {
        memcpy(o, p, 4);
      } else if (ch == 3) {
        memcpy(o, p, 3);
      } else {
        *o = p[0];
      }
      o += ch;
    }
  }
  in.px.reset();
  return pack_like(env, alloc, src, res, out);
}
