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
// each then runs over as many taps as the most of the four has, those past its own count
// weighing 0: a sum of products of bytes never becomes -0, so adding 0 leaves it as it is.
// The widened row is followed by `taps` pixels of finite values, so that no tap reads past it.
// Where two source rows are filtered at once, their widened pixels alternate, and one vector
// of eight holds a pixel of each: the same sums, two at a time.
typedef float vec4 __attribute__((vector_size(16)));
typedef float vec8 __attribute__((vector_size(32)));

typedef int32_t int4 __attribute__((vector_size(16)));

inline vec4 load4(const float* p) {
  vec4 v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Adds the eight floats at p times w to acc.
inline void add8(vec8& acc, const float* p, float w) {
  vec8 v;
  memcpy(&v, p, sizeof v);
  acc += v * w;
}

// The most taps any of output pixels x .. x + 3 has.
inline int32_t taps_of_four(const axis_weights& ax, int32_t x) {
  int32_t n = ax.count[x];
  for (int i = 1; i < 4; ++i) n = ax.count[x + i] > n ? ax.count[x + i] : n;
  return n;
}

// to_byte of each channel of a pixel, the first out_ch of them stored.
inline void store4(vec4 v, uint8_t* out, int out_ch) {
  const vec4 zero = {0, 0, 0, 0}, top = {255, 255, 255, 255}, half = {0.5f, 0.5f, 0.5f, 0.5f};
  v = v < zero ? zero : v > top ? top : v;
  const int4 b = __builtin_convertvector(v + half, int4);
  for (int c = 0; c < out_ch; ++c) out[c] = static_cast<uint8_t>(b[c]);
}

VYROPS_CLONES void filter_row4(const float* src, uint8_t* out, int out_ch, const axis_weights& ax) {
  int32_t x = 0;
  for (; x + 4 <= ax.out; x += 4) {
    const int32_t taps = taps_of_four(ax, x);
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
  int32_t x = 0;
  for (; x + 4 <= ax.out; x += 4) {
    const int32_t taps = taps_of_four(ax, x);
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

// Two output rows from two source rows of 3 or 4 channels widened and alternated.
VYROPS_CLONES void filter_rows2(const float* src, uint8_t* out_a, uint8_t* out_b, int out_ch,
                                const axis_weights& ax) {
  int32_t x = 0;
  for (; x + 4 <= ax.out; x += 4) {
    const int32_t taps = taps_of_four(ax, x);
    const float* s0 = src + int64_t{ax.first[x]} * 8;
    const float* s1 = src + int64_t{ax.first[x + 1]} * 8;
    const float* s2 = src + int64_t{ax.first[x + 2]} * 8;
    const float* s3 = src + int64_t{ax.first[x + 3]} * 8;
    const float *w0 = ax.at(x), *w1 = ax.at(x + 1), *w2 = ax.at(x + 2), *w3 = ax.at(x + 3);
    vec8 a0 = {0, 0, 0, 0, 0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
    for (int32_t k = 0; k < taps; ++k) {
      add8(a0, s0 + 8 * k, w0[k]);
      add8(a1, s1 + 8 * k, w1[k]);
      add8(a2, s2 + 8 * k, w2[k]);
      add8(a3, s3 + 8 * k, w3[k]);
    }
    const vec8* acc[4] = {&a0, &a1, &a2, &a3};
    for (int i = 0; i < 4; ++i) {
      const vec8 v = *acc[i];
      store4(vec4{v[0], v[1], v[2], v[3]}, out_a + i * out_ch, out_ch);
      store4(vec4{v[4], v[5], v[6], v[7]}, out_b + i * out_ch, out_ch);
    }
    out_a += 4 * out_ch;
    out_b += 4 * out_ch;
  }
  for (; x < ax.out; ++x) {
    const float* s = src + int64_t{ax.first[x]} * 8;
    const float* w = ax.at(x);
    vec8 acc = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int32_t k = 0; k < ax.count[x]; ++k) add8(acc, s + 8 * k, w[k]);
    store4(vec4{acc[0], acc[1], acc[2], acc[3]}, out_a, out_ch);
    store4(vec4{acc[4], acc[5], acc[6], acc[7]}, out_b, out_ch);
    out_a += out_ch;
    out_b += out_ch;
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

// Two source rows of 3 or 4 channels as floats, each pixel widened to 4, the rows' pixels
// alternating: a pixel of each row read as one word (the fourth byte cleared for 3 channels;
// the last pixel of 3 channels byte by byte, as its word would pass the row), the eight bytes
// made floats at once.
typedef uint8_t bytes8 __attribute__((vector_size(8)));
typedef int32_t int8v __attribute__((vector_size(32)));

VYROPS_CLONES void widen2(const uint8_t* a, const uint8_t* b, int32_t w, int ch, float* out) {
  const uint8_t fourth = ch == 4 ? 0xFF : 0;
  const bytes8 keep = {0xFF, 0xFF, 0xFF, fourth, 0xFF, 0xFF, 0xFF, fourth};
  const int32_t words = ch == 4 ? w : w - 1;
  for (int32_t x = 0; x < words; ++x, a += ch, b += ch, out += 8) {
    bytes8 v;
    memcpy(&v, a, 4);
    memcpy(reinterpret_cast<uint8_t*>(&v) + 4, b, 4);
    const vec8 f = __builtin_convertvector(__builtin_convertvector(v & keep, int8v), vec8);
    memcpy(out, &f, sizeof f);
  }
  for (int32_t x = words; x < w; ++x, a += ch, b += ch, out += 8) {
    for (int c = 0; c < 3; ++c) {
      out[c] = a[c];
      out[4 + c] = b[c];
    }
    out[3] = out[7] = 0;
  }
}

void filter_row_any(int ch, const uint8_t* src, int32_t src_w, float* wide, uint8_t* out,
                    const axis_weights& ax) {
  widen(src, src_w, ch, wide);
  if (ch == 1) filter_row1(wide, out, ax);
  else filter_row4(wide, out, ch, ax);
}

// Source rows a and b filtered into out_a and out_b: two at a time where they have more than
// one channel.
void filter_rows_any(int ch, const uint8_t* a, const uint8_t* b, int32_t src_w, float* wide,
                     uint8_t* out_a, uint8_t* out_b, const axis_weights& ax) {
  if (ch == 1) {
    filter_row_any(ch, a, src_w, wide, out_a, ax);
    filter_row_any(ch, b, src_w, wide, out_b, ax);
    return;
  }
  widen2(a, b, src_w, ch, wide);
  filter_rows2(wide, out_a, out_b, ch, ax);
}

// The rows under one output row's vertical weights combined into it; row(k) is the k-th.
VYROPS_CLONES void add_row(float* acc, const uint8_t* r, float wk, int64_t n) {
  for (int64_t i = 0; i < n; ++i) acc[i] += static_cast<float>(r[i]) * wk;
}
VYROPS_CLONES void store_row(const float* acc, uint8_t* out, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) store4(load4(acc + i), out + i, 4);
  for (; i < n; ++i) out[i] = to_byte(acc[i]);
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
  // Room for two widened rows and the taps past their end, all 0 until written.
  block<float> wide(alloc);
  const int64_t wide_len = (int64_t{src.w} + ax.taps) * (src.ch == 1 ? 1 : 8);
  if (across) {
    if (!wide.take(wide_len)) return IMG_E_NOMEM;
    for (int64_t i = 0; i < wide_len; ++i) wide.get()[i] = 0.0f;
  }
  if (!down) {
    int32_t y = 0;
    for (; y + 1 < dst.h; y += 2)
      filter_rows_any(src.ch, src.row(y), src.row(y + 1), src.w, wide.get(), dst.row(y),
                      dst.row(y + 1), ax);
    if (y < dst.h) filter_row_any(src.ch, src.row(y), src.w, wide.get(), dst.row(y), ax);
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
    auto slot = [&](int32_t r) { return ring.get() + (r % ring_rows) * n; };
    for (; across && next + 1 < end; next += 2)
      filter_rows_any(src.ch, src.row(next), src.row(next + 1), src.w, wide.get(), slot(next),
                      slot(next + 1), ax);
    if (across && next < end) {
      filter_row_any(src.ch, src.row(next), src.w, wide.get(), slot(next), ax);
      ++next;
    }
    if (across)
      combine_rows(ay, y, n, acc.get(), dst.row(y), slot);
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
