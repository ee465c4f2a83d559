// vyrops_resample: separable resampling with a chosen kernel. Source rows are filtered
// horizontally into a small ring of rows, and each output row is combined from the ring by
// its vertical weights (a plain multiply-add over contiguous bytes), so only the rows one
// vertical kernel spans are held, whatever the image's size. Reduction by whole factors
// with the box kernel takes a direct block average (box_reduce.cpp).
#include "kernels.h"

namespace vyrops {
namespace {

inline uint8_t to_byte(float v) {
  v = v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v;
  return static_cast<uint8_t>(v + 0.5f);
}

// One output row from one source row of 1 or 4 channels: each output pixel the weighted sum
// of its taps, in tap order. Rows of 3 channels are widened to 4 first, so that a pixel is one
// vector. Four output pixels are summed side by side, four chains the processor overlaps;
// each then runs over all `taps` weights, those past its own count being 0: a sum of products
// of bytes never becomes -0, so adding 0 leaves it as it is. The widened row is followed by
// `taps` zero pixels, so that no tap reads past it.
typedef float vec4 __attribute__((vector_size(16)));

typedef int32_t int4 __attribute__((vector_size(16)));

inline vec4 load4(const float* p) {
  vec4 v;
  memcpy(&v, p, sizeof v);
  return v;
}

// to_byte of each channel of a pixel, the first out_ch of them stored.
inline void store4(vec4 v, uint8_t* out, int out_ch) {
  const vec4 zero = {0, 0, 0, 0}, top = {255, 255, 255, 255}, half = {0.5f, 0.5f, 0.5f, 0.5f};
  v = v < zero ? zero : v > top ? top : v;
  const int4 b = __builtin_convertvector(v + half, int4);
  for (int c = 0; c < out_ch; ++c) out[c] = static_cast<uint8_t>(b[c]);
}

VYROPS_CLONES void filter_row4(const float* src, uint8_t* out, int out_ch, const axis_weights& ax) {
  const int32_t taps = ax.taps;
  int32_t x = 0;
  for (; x + 4 <= ax.out; x += 4) {
    const float* s0 = src + int64_t{ax.first[x]} * 4;
    const float* s1 = src + int64_t{ax.first[x + 1]} * 4;
    const float* s2 = src + int64_t{ax.first[x + 2]} * 4;
    const float* s3 = src + int64_t{ax.first[x + 3]} * 4;
    const float *w0 = ax.at(x), *w1 = ax.at(x + 1), *w2 = ax.at(x + 2), *w3 = ax.at(x + 3);
    vec4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
    for (int32_t k = 0; k < taps; ++k) {
      a0 += load4(s0 + 4 * k) * w0[k];
      a1 += load4(s1 + 4 * k) * w1[k];
      a2 += load4(s2 + 4 * k) * w2[k];
      a3 += load4(s3 + 4 * k) * w3[k];
    }
    store4(a0, out, out_ch);
    store4(a1, out + out_ch, out_ch);
    store4(a2, out + 2 * out_ch, out_ch);
    store4(a3, out + 3 * out_ch, out_ch);
    out += 4 * out_ch;
  }
  for (; x < ax.out; ++x) {
    const float* s = src + int64_t{ax.first[x]} * 4;
    const float* w = ax.at(x);
    vec4 acc = {0, 0, 0, 0};
    for (int32_t k = 0; k < ax.count[x]; ++k) acc += load4(s + 4 * k) * w[k];
    for (int c = 0; c < out_ch; ++c) out[c] = to_byte(acc[c]);
    out += out_ch;
  }
}

VYROPS_CLONES void filter_row1(const float* src, uint8_t* out, const axis_weights& ax) {
  const int32_t taps = ax.taps;
  int32_t x = 0;
  for (; x + 4 <= ax.out; x += 4) {
    const float *s0 = src + ax.first[x], *s1 = src + ax.first[x + 1];
    const float *s2 = src + ax.first[x + 2], *s3 = src + ax.first[x + 3];
    const float *w0 = ax.at(x), *w1 = ax.at(x + 1), *w2 = ax.at(x + 2), *w3 = ax.at(x + 3);
    float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    for (int32_t k = 0; k < taps; ++k) {
      a0 += s0[k] * w0[k];
      a1 += s1[k] * w1[k];
      a2 += s2[k] * w2[k];
      a3 += s3[k] * w3[k];
    }
    out[x] = to_byte(a0);
    out[x + 1] = to_byte(a1);
    out[x + 2] = to_byte(a2);
    out[x + 3] = to_byte(a3);
  }
  for (; x < ax.out; ++x) {
    const float* s = src + ax.first[x];
    const float* w = ax.at(x);
    float acc = 0;
    for (int32_t k = 0; k < ax.count[x]; ++k) acc += s[k] * w[k];
    out[x] = to_byte(acc);
  }
}

// A source row as floats, 3 channels widened to 4.
VYROPS_CLONES void widen(const uint8_t* row, int32_t w, int ch, float* out) {
  if (ch == 3) {
    for (int32_t x = 0; x < w; ++x) {
      out[4 * x] = row[3 * x];
      out[4 * x + 1] = row[3 * x + 1];
      out[4 * x + 2] = row[3 * x + 2];
      out[4 * x + 3] = 0;
    }
  } else {
    for (int64_t i = 0; i < int64_t{w} * ch; ++i) out[i] = row[i];
  }
}

void filter_row_any(int ch, const uint8_t* src, int32_t src_w, float* wide, uint8_t* out,
                    const axis_weights& ax) {
  widen(src, src_w, ch, wide);
  if (ch == 1) filter_row1(wide, out, ax);
  else filter_row4(wide, out, ch, ax);
}

// The rows under one output row's vertical weights combined into it; row(k) is the k-th.
VYROPS_CLONES void add_row(float* acc, const uint8_t* r, float wk, int64_t n) {
  for (int64_t i = 0; i < n; ++i) acc[i] += static_cast<float>(r[i]) * wk;
}
VYROPS_CLONES void store_row(const float* acc, uint8_t* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i) out[i] = to_byte(acc[i]);
}

template <class Rows>
void combine_rows(const axis_weights& ay, int32_t y, int64_t n, float* acc, uint8_t* out,
                  Rows&& row) {
  for (int64_t i = 0; i < n; ++i) acc[i] = 0.0f;
  const float* w = ay.at(y);
  for (int32_t k = 0; k < ay.count[y]; ++k) add_row(acc, row(ay.first[y] + k), w[k], n);
  store_row(acc, out, n);
}

int32_t resample_plane(img_allocator* alloc, int32_t kernel, const plane& src, plane& dst) {
  axis_weights ax(alloc), ay(alloc);
  const bool across = src.w != dst.w, down = src.h != dst.h;
  int32_t rc = IMG_OK;
  if (across) rc = make_axis(alloc, kernel, src.w, dst.w, ax);
  if (rc == IMG_OK && down) rc = make_axis(alloc, kernel, src.h, dst.h, ay);
  if (rc != IMG_OK) return rc;
  block<float> wide(alloc);
  const int64_t wide_ch = src.ch == 1 ? 1 : 4;
  if (across) {
    if (!wide.take((int64_t{src.w} + ax.taps) * wide_ch)) return IMG_E_NOMEM;
    for (int64_t i = int64_t{src.w} * wide_ch; i < (int64_t{src.w} + ax.taps) * wide_ch; ++i)
      wide.get()[i] = 0.0f;
  }
  if (!down) {
    for (int32_t y = 0; y < dst.h; ++y)
      filter_row_any(src.ch, src.row(y), src.w, wide.get(), dst.row(y), ax);
    return IMG_OK;
  }
  // Horizontal pass first, as the usual libraries make it: each source row is filtered once
  // into a ring of as many rows as the vertical kernel spans, then combined downwards.
  const int64_t n = int64_t{dst.w} * dst.ch;
  const int32_t ring_rows = across ? ay.taps : 0;
  block<float> acc(alloc);
  block<uint8_t> ring(alloc);
  if (!acc.take(n) || (across && !ring.take(n * ring_rows))) return IMG_E_NOMEM;
  int32_t next = 0;  // the next source row to filter into the ring
  for (int32_t y = 0; y < dst.h; ++y) {
    const int32_t end = ay.first[y] + ay.count[y];
    for (; across && next < end; ++next)
      filter_row_any(src.ch, src.row(next), src.w, wide.get(), ring.get() + (next % ring_rows) * n,
                     ax);
    if (across)
      combine_rows(ay, y, n, acc.get(), dst.row(y),
                   [&](int32_t r) { return ring.get() + (r % ring_rows) * n; });
    else
      combine_rows(ay, y, n, acc.get(), dst.row(y), [&](int32_t r) { return src.row(r); });
  }
  return IMG_OK;
}

}  // namespace

// The other side of a size given as -1: the source's proportions, rounded, at least 1.
int64_t proportional(int64_t given, int64_t src_given, int64_t src_other) {
  const int64_t v = (given * src_other * 2 + src_given) / (src_given * 2);
  return v < 1 ? 1 : v;
}

int32_t resample_to(const vyrops_env* env, img_allocator* alloc, int32_t kernel,
                    const plane& src, int32_t width, int32_t height, plane& out) {
  int32_t rc = out.make(width, height, src.ch);
  if (rc != IMG_OK) return rc;
  out.premultiplied = src.premultiplied;
  rc = resample_plane(alloc, kernel, src, out);
  (void)env;
  return rc;
}

}  // namespace vyrops

extern "C" const char* vyrops_kernel_name(int32_t kernel) {
  static const char* const names[] = {"box", "linear", "cubic", "mitchell", "lanczos"};
  return kernel >= 0 && kernel <= 4 ? names[kernel] : nullptr;
}

extern "C" int32_t vyrops_kernel_of(const char* name) {
  if (!name) return -1;
  for (int32_t k = 0; k <= 4; ++k)
    if (strcmp(name, vyrops_kernel_name(k)) == 0) return k;
  return -1;
}

extern "C" int32_t vyrops_resample(const vyrops_env* env, img_allocator* alloc, img_record* src,
                                   img_record** out, int32_t width, int32_t height,
                                   int32_t kernel) {
  using namespace vyrops;
  int32_t rc = check_out(env, out, "resampling");
  if (rc == IMG_OK) rc = check_source(env, src, "resampling");
  if (rc != IMG_OK) return rc;
  if (!vyrops_kernel_name(kernel)) {
    log(env, "%1zResampling kernel %d is none of box, linear, cubic, mitchell, lanczos.", kernel);
    return IMG_E_BADOPT;
  }
  int64_t w = width, h = height;
  if ((w == -1 && h == -1) || (w < 1 && w != -1) || (h < 1 && h != -1)) {
    log(env, "%1zA resampled size of %dx%d is not one to make: give both sides, or one and -1.",
        width, height);
    return IMG_E_BADOPT;
  }
  if (w == -1) w = proportional(h, src->height, src->width);
  if (h == -1) h = proportional(w, src->width, src->height);
  const source_kind k = kind_of(src);
  const int32_t ch = channels_for(k);
  // The record's limits are checked before any pixel is worked on.
  if (w > kMaxSide || h > kMaxSide || ((w * (ch == 1 ? 8 : ch * 8) + 7) / 8) > INT16_MAX) {
    log(env, "%1zA result of %lldx%lld pixels is past what an image record holds (1..32767 a "
             "side, 32767 bytes a row).", static_cast<long long>(w), static_cast<long long>(h));
    return IMG_E_BADOPT;
  }
  if (kernel == VYROPS_BOX && src->width % w == 0 && src->height % h == 0) {
    // Whole factors: block means from the source's rows straight into the result's.
    img_record* r = nullptr;
    rc = plane_record(env, alloc, static_cast<int32_t>(w), static_cast<int32_t>(h), ch, &r);
    if (rc != IMG_OK) return rc;
    rc = box_reduce(alloc, src, r, ch, src->width / r->width, src->height / r->height);
    if (rc != IMG_OK) {
      free_record(env, alloc, r);
      return rc;
    }
    return finish_like(env, alloc, src, r, out);
  }
  plane in(alloc), res(alloc);
  if (k == source_kind::rgb) {
    // 24-bit rows are read where they are.
    in.w = src->width;
    in.h = src->height;
    in.ch = 3;
    in.base = src->data;
    in.stride = src->bytes_line;
  } else {
    rc = unpack(src, ch, true, in);
  }
  if (rc == IMG_OK)
    rc = resample_to(env, alloc, kernel, in, static_cast<int32_t>(w), static_cast<int32_t>(h),
                     res);
  in.px.reset();
  if (rc == IMG_OK) rc = pack_like(env, alloc, src, res, out);
  return rc;
}
