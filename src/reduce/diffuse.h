// The error-diffusion pieces the dithers share: the Floyd-Steinberg weight tables (w * e / 16
// rounded to nearest, halves away from zero, symmetric about 0), 8-bit clamping, and the row
// scheme that walks an image top to bottom with two rows of 16-bit errors.
#pragma once
#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "reduce/pixels.h"

// A weight table indexed by an error -256..255 (at() is the entry for 0).
struct fs_weight {
  int16_t v[512];
  constexpr const int16_t* at() const { return v + 256; }
};

constexpr fs_weight fs_weight_make(int w) {
  fs_weight t{};
  for (int e = -256; e < 256; ++e)
    t.v[e + 256] = static_cast<int16_t>(e >= 0 ? (w * e + 8) >> 4 : -((w * -e + 8) >> 4));
  return t;
}

// The four Floyd-Steinberg shares, 1/16, 3/16, 5/16 and 7/16.
struct fs_tables {
  fs_weight t1, t3, t5, t7;
};
inline constexpr fs_tables kFsTables{fs_weight_make(1), fs_weight_make(3), fs_weight_make(5),
                                     fs_weight_make(7)};
static_assert(kFsTables.t7.at()[8] == 4 && kFsTables.t1.at()[8] == 1);
static_assert(kFsTables.t3.at()[-8] == -2 && kFsTables.t7.at()[1] == 0);

inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// 16-bit error addition (the rows hold signed 16-bit values and wrap as such).
inline void add16(int16_t& slot, int v) { slot = static_cast<int16_t>(slot + v); }

// A target colormap at 8-bit precision (entries past n are black).
struct target_colors {
  int16_t r[256], g[256], b[256];
};
inline void target_colors_fill(target_colors* t, int32_t n, const cmap_entry* cmap) {
  for (int i = 0; i < 256; ++i) {
    const bool have = i < n;
    t->r[i] = static_cast<int16_t>(have ? cmap[i].red >> 8 : 0);
    t->g[i] = static_cast<int16_t>(have ? cmap[i].green >> 8 : 0);
    t->b[i] = static_cast<int16_t>(have ? cmap[i].blue >> 8 : 0);
  }
}

// The images both dithers read: 8-bit colour-mapped and 24-bit RGB. Anything else is
// refused before a size is derived from its depth.
inline bool fsdit_supports(const pix_view& v) {
  return pix_is_cmap8(v) || (v.type == IMG_RGBA && v.depth == 24);
}

// Size in bytes of one error row of a supported image: three values per data byte of a
// colour-mapped row, one per data byte of an RGB row, and 8 bytes more so that a pixel's
// triple can be read and written as four 16-bit lanes at the end of a row too.
inline int64_t error_row_bytes(const pix_view& v) {
  return v.stride * 2 * (pix_is_cmap8(v) ? 3 : 1) + 8;
}

// One pixel's red, green and blue (and a fourth lane kept 0) as 16-bit lanes.
typedef int16_t rgb_lanes __attribute__((vector_size(8)));

inline rgb_lanes lanes_load(const int16_t* p) {
  rgb_lanes v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void lanes_store(int16_t* p, rgb_lanes v) { memcpy(p, &v, sizeof v); }

// Two pixels' worth of lanes: two shares of one error side by side.
typedef int16_t pair_lanes __attribute__((vector_size(16)));

inline rgb_lanes low_half(pair_lanes p) { return __builtin_shufflevector(p, p, 0, 1, 2, 3); }
inline rgb_lanes high_half(pair_lanes p) { return __builtin_shufflevector(p, p, 4, 5, 6, 7); }
// The high half moved down, 0 above it.
inline pair_lanes shift_down(pair_lanes p) {
  const pair_lanes zero = {};
  return __builtin_shufflevector(p, zero, 4, 5, 6, 7, 8, 9, 10, 11);
}

// The Floyd-Steinberg shares A * e / 16 (low half) and B * e / 16 (high half) of every lane
// of e, rounded as the weight tables are, halves away from zero: (w * e + 8) >> 4 for e >= 0
// and (w * e + 7) >> 4 for e < 0 (the shift rounds down). |e| <= 255 keeps 7 * e in 16 bits.
template <int16_t A, int16_t B>
inline pair_lanes fs_shares(rgb_lanes e) {
  const pair_lanes both = __builtin_shufflevector(e, e, 0, 1, 2, 3, 0, 1, 2, 3);
  constexpr pair_lanes w = {A, A, A, A, B, B, B, B}, round = {8, 8, 8, 8, 8, 8, 8, 8};
  return (both * w + (round + (both >> 15))) >> 4;
}

enum diffuse_kernel { KERNEL_FS, KERNEL_HALF };

// Fills an error row with a source row's colours: the source colormap's entries at 8-bit
// precision for a colour-mapped image, the bytes themselves for an RGB image. Only the first
// width pixels of a row are ever read, so only they are converted.
struct row_converter {
  explicit row_converter(const pix_view& v) : v(v), cmap8(pix_is_cmap8(v)) {
    if (!cmap8) return;
    const int m = v.cmap ? (v.cmap_length < 256 ? v.cmap_length : 256) : 0;
    for (int i = 0; i < m; ++i) {
      src_r[i] = static_cast<int16_t>(v.cmap[i].red >> 8);
      src_g[i] = static_cast<int16_t>(v.cmap[i].green >> 8);
      src_b[i] = static_cast<int16_t>(v.cmap[i].blue >> 8);
    }
  }
  void operator()(int y, int16_t* row) const {
    const uint8_t* s = v.data + y * v.stride;
    if (cmap8) {
      for (int x = 0; x < v.width; ++x) {
        row[3 * x] = src_r[s[x]];
        row[3 * x + 1] = src_g[s[x]];
        row[3 * x + 2] = src_b[s[x]];
      }
    } else {
      for (int x = 0; x < 3 * v.width; ++x) row[x] = s[x];
    }
  }
  const pix_view& v;
  const bool cmap8;
  int16_t src_r[256] = {}, src_g[256] = {}, src_b[256] = {};
};

// The row scheme. `choose(R, G, B)` gives the target index of a clamped pixel colour and
// `emit(k)` the byte written for it. Rows are converted one ahead into the "next" error row;
// each pixel's error goes to its unvisited neighbours by the kernel; what would fall outside
// the image is dropped.
template <diffuse_kernel Kernel, class Choose, class Emit>
void diffuse_rows(const pix_view& v, uint8_t* out, int16_t* row_a, int16_t* row_b,
                  const target_colors& t, Choose&& choose, Emit&& emit) {
  const int w = v.width, h = v.height;
  if (w <= 0 || h <= 0) return;
  const row_converter convert(v);
  // The target colours as lanes, for the error of a pixel.
  rgb_lanes target[256];
  for (int i = 0; i < 256; ++i) target[i] = rgb_lanes{t.r[i], t.g[i], t.b[i], 0};
  // One row of the two-neighbour kernel. The share for the right neighbour is carried in
  // registers; a row value never leaves the 16-bit range (at most 255 plus the shares of four
  // neighbours), so adding it late gives what adding it in place would.
  auto run_half_row = [&](auto below_tag, int16_t* cur, int16_t* next, uint8_t* o) {
    constexpr bool below = decltype(below_tag)::value;
    int carry[3] = {0, 0, 0};
    for (int x = 0; x < w; ++x) {
      int16_t* p = cur + 3 * x;
      const int R = clamp255(p[0] + carry[0]), G = clamp255(p[1] + carry[1]),
                B = clamp255(p[2] + carry[2]);
      const int k = choose(R, G, B);
      o[x] = emit(k);
      const int e[3] = {R - t.r[k], G - t.g[k], B - t.b[k]};
      const bool right = x < w - 1;
      for (int c = 0; c < 3; ++c) {
        const int half = e[c] / 2;
        carry[c] = right ? half : 0;
        if constexpr (below) add16(next[3 * x + c], half);
      }
    }
  };
  // One Floyd-Steinberg row, the three channels side by side in 16-bit lanes. 16-bit sums
  // wrap the same in any order, so the shares bound for the next row are summed in registers
  // and each of its values is updated once, when its last share (3/16, from the pixel to its
  // right) is known: next[x - 1] gets 1/16 of x - 2, 5/16 of x - 1 and 3/16 of x. What falls
  // left of the first column or right of the last is never added.
  auto run_fs_row = [&](auto below_tag, const int16_t* cur, int16_t* next, uint8_t* o) {
    constexpr bool below = decltype(below_tag)::value;
    const rgb_lanes keep_rgb = {-1, -1, -1, 0};
    rgb_lanes carry = {0, 0, 0, 0};  // 7/16 of the pixel to the left
    // Low half: what next[x - 1] has gathered before pixel x; high half: what next[x] has.
    pair_lanes gathered = {};
    for (int x = 0; x < w; ++x) {
      rgb_lanes v = (lanes_load(cur + 3 * x) + carry) & keep_rgb;
      v = v < 0 ? 0 : v;
      v = v > 255 ? 255 : v;
      const int k = choose(v[0], v[1], v[2]);
      o[x] = emit(k);
      const rgb_lanes e = v - target[k];
      const pair_lanes s73 = fs_shares<7, 3>(e);
      carry = low_half(s73);
      if constexpr (below) {
        if (x > 0) {
          int16_t* q = next + 3 * (x - 1);
          lanes_store(q, lanes_load(q) + low_half(gathered) + high_half(s73));
        }
        gathered = shift_down(gathered) + fs_shares<5, 1>(e);
      }
    }
    if constexpr (below) {
      int16_t* q = next + 3 * (w - 1);
      lanes_store(q, lanes_load(q) + low_half(gathered));
    }
  };
  auto run_row = [&](auto below_tag, int16_t* cur, int16_t* next, uint8_t* o) {
    if constexpr (Kernel == KERNEL_FS)
      run_fs_row(below_tag, cur, next, o);
    else
      run_half_row(below_tag, cur, next, o);
  };
  int16_t* cur = row_a;
  int16_t* next = row_b;
  convert(0, next);
  for (int y = 0; y < h; ++y) {
    int16_t* tmp = cur;
    cur = next;
    next = tmp;
    uint8_t* o = out + int64_t{y} * w;
    if (y < h - 1) {
      convert(y + 1, next);
      run_row(std::true_type{}, cur, next, o);
    } else {
      run_row(std::false_type{}, cur, next, o);
    }
  }
}

// The checks a row below the top made out of order, one record each in the search's own
// form, for the search to replay when the row is the top one.
struct deferred_checks {
  uint16_t* at;  // room for a row's pixels
  int32_t count;
};

// Floyd-Steinberg rows kStaggeredRows at a time. Each pixel's colour waits for the error of
// the pixel to its left, so one row is one long chain of dependent steps; the rows below it,
// each behind the one above (a value is complete once the row above has passed the pixel
// above-right of it), are chains of their own, and the processor overlaps them.
//
// The search keeps state that must change in raster order (what it learns when it checks an
// answer). Only the top row, whose next pixel is the next in raster order, changes it. The
// rows below are taken out of order (`choose(lanes, o, later)`): the search keeps the
// outcome of a check in `later` or gives -1, and the row waits at that pixel until it is the
// top row. What they choose depends on the state only through what `changes()` counts; when
// that changes, a row below whose pixels taken so far `taken_alike(lanes)` does not all
// confirm starts again, its "next" row converted afresh, and so do the rows below it. A
// row that becomes the top has its checks replayed (`replay(later)`); when the search
// refuses them, it starts again too. `choose(lanes, o, nullptr)` is the ordinary search; o
// is where the pixel's index goes, the one before it being the preceding pixel's;
// `usual()` gives its usual case alone, called as usual(lanes, &colour): inline, without a
// call, the index and its colour's lanes, or -1 where it does not serve; good until the next
// other step. `rows` holds kStaggeredRows + 1 error rows and one more that the last row adds
// to, each with room for one pixel's lanes before it; `logs` room for kStaggeredRows rows'
// checks.
constexpr int kStaggeredRows = 5;
// How far each row keeps behind the one above, in pixels. More than the least (2): the
// values a row reads are then long complete, so that a step waiting for its answer's cache
// line holds up its own row only, not at once every row below it too.
constexpr int kLag = 6;
static_assert(kLag >= 2, "a row reads a value once the row above has passed above-right");

// Whether each of the first `count` pixels of a row, which took the indices out[0..count)
// from its error row cur, would be taken alike after the search's last change
// (`taken_alike(lanes)`); their colours are found again from the row's errors and choices.
// Kept out of the row loop, which it would otherwise crowd.
template <class Search>
[[gnu::noinline]] bool row_taken_alike(const int16_t* cur, const uint8_t* out, int count,
                                       const rgb_lanes* target, const Search& search) {
  const rgb_lanes keep_rgb = {-1, -1, -1, 0};
  rgb_lanes carry = {0, 0, 0, 0};
  for (int x = 0; x < count; ++x) {
    rgb_lanes c = (lanes_load(cur + 3 * x) + carry) & keep_rgb;
    c = c < 0 ? 0 : c;
    c = c > 255 ? 255 : c;
    if (!search.taken_alike(c)) return false;
    carry = low_half(fs_shares<7, 3>(c - target[out[x]]));
  }
  return true;
}

template <class Search>
void diffuse_rows_staggered(const pix_view& v, uint8_t* out, int16_t* const* rows,
                            uint16_t* logs, const target_colors& t, Search& search) {
  const int w = v.width, h = v.height;
  if (w <= 0 || h <= 0) return;
  const row_converter convert(v);
  rgb_lanes target[256];
  for (int i = 0; i < 256; ++i) target[i] = rgb_lanes{t.r[i], t.g[i], t.b[i], 0};
  const rgb_lanes keep_rgb = {-1, -1, -1, 0};
  struct row_run {
    const int16_t* cur;
    int16_t* below;  // on the last row, a row whose values are never read
    uint8_t* out;
    int x;
    bool waits;             // stopped at an answer that needs a check made in order
    deferred_checks later;  // checks made out of order
    rgb_lanes carry;        // 7/16 of the pixel to the left
    pair_lanes gathered;    // low half: what below[x - 1] has gathered; high half: below[x]
  };
  // Row y works on error row y % (kStaggeredRows + 1) and adds to the next one, which it
  // fills first.
  auto start = [&](int y) {
    int16_t* below = rows[(y + 1) % (kStaggeredRows + 1)];
    if (y + 1 < h) convert(y + 1, below);
    return row_run{rows[y % (kStaggeredRows + 1)],
                   y + 1 < h ? below : rows[kStaggeredRows + 1],
                   out + int64_t{y} * w,
                   0,
                   false,
                   {logs + int64_t{y % kStaggeredRows} * w, 0},
                   {},
                   {}};
  };
  // The clamped colour of the row's next pixel.
  auto colour = [&](const row_run& r) {
    rgb_lanes c = (lanes_load(r.cur + 3 * r.x) + r.carry) & keep_rgb;
    c = c < 0 ? 0 : c;
    return c > 255 ? 255 : c;
  };
  // The pixel's error goes to its neighbours.
  auto take = [&](row_run& r, rgb_lanes c, int k, rgb_lanes colour_k) {
    r.out[r.x] = static_cast<uint8_t>(k);
    const rgb_lanes e = c - colour_k;
    const pair_lanes s73 = fs_shares<7, 3>(e);
    r.carry = low_half(s73);
    // (Left of the first pixel is room whose values are never read.)
    int16_t* q = r.below + 3 * (r.x - 1);
    lanes_store(q, lanes_load(q) + low_half(r.gathered) + high_half(s73));
    r.gathered = shift_down(r.gathered) + fs_shares<5, 1>(e);
    ++r.x;
  };
  // One pixel; false when a step out of order needs a check made in order (nothing is
  // changed).
  auto step = [&](row_run& r, bool in_order) {
    const rgb_lanes c = colour(r);
    const int k = search.choose(c, r.out + r.x, in_order ? nullptr : &r.later);
    if (k < 0) return false;
    take(r, c, k, target[k]);
    return true;
  };
  // A step that takes only the usual answer, with no call, so that the loop of such steps
  // keeps the rows' errors in registers; false (nothing changed) when it does not serve.
  auto fast_step = [&](row_run& r, const auto& usual) {
    const rgb_lanes c = colour(r);
    rgb_lanes colour_k;
    const int k = usual(c, &colour_k);
    if (k < 0) return false;
    take(r, c, k, colour_k);
    return true;
  };
  auto taken_alike = [&](const row_run& r) {
    return row_taken_alike(r.cur, r.out, r.x, target, search);
  };
  auto finish = [&](row_run& r) {
    int16_t* q = r.below + 3 * (w - 1);
    lanes_store(q, lanes_load(q) + low_half(r.gathered));
  };

  convert(0, rows[0]);
  // The rows under way, top first, as variables of their own so that each row's carried
  // errors can stay in registers.
  static_assert(kStaggeredRows == 5, "the rows under way are r0 to r4");
  row_run r0 = start(0), r1 = h > 1 ? start(1) : row_run{}, r2 = h > 2 ? start(2) : row_run{},
          r3 = h > 3 ? start(3) : row_run{}, r4 = h > 4 ? start(4) : row_run{};
  int top = 0;                                      // the top row
  int n = h < kStaggeredRows ? h : kStaggeredRows;  // rows under way
  // A row may take pixel x once the row above has taken x + kLag - 1.
  auto may1 = [&] { return n > 1 && !r1.waits && r1.x + kLag <= r0.x; };
  auto may2 = [&] { return n > 2 && !r2.waits && r2.x + kLag <= r1.x; };
  auto may3 = [&] { return n > 3 && !r3.waits && r3.x + kLag <= r2.x; };
  auto may4 = [&] { return n > 4 && !r4.waits && r4.x + kLag <= r3.x; };
  while (n > 0) {
    while (r0.x < w) {
      // Rounds of the usual steps; where one does not serve, that row's step and the rest
      // of the round are taken in full after the loop.
      int stopped;
      const auto usual = search.usual();
      for (;;) {
        if (!fast_step(r0, usual)) {
          stopped = 0;
          break;
        }
        if (r0.x == w) {
          stopped = 5;
          break;
        }
        if (may1() && !fast_step(r1, usual)) {
          stopped = 1;
          break;
        }
        if (may2() && !fast_step(r2, usual)) {
          stopped = 2;
          break;
        }
        if (may3() && !fast_step(r3, usual)) {
          stopped = 3;
          break;
        }
        if (may4() && !fast_step(r4, usual)) {
          stopped = 4;
          break;
        }
      }
      if (stopped == 0) {
        const auto before = search.changes();
        step(r0, true);
        if (search.changes() != before) {
          // The first row below with a pixel that would now be taken otherwise starts
          // again, and so do the rows below it.
          const bool again1 = n > 1 && !taken_alike(r1);
          const bool again2 = n > 2 && (again1 || !taken_alike(r2));
          const bool again3 = n > 3 && (again2 || !taken_alike(r3));
          const bool again4 = n > 4 && (again3 || !taken_alike(r4));
          if (again1) r1 = start(top + 1);
          if (again2) r2 = start(top + 2);
          if (again3) r3 = start(top + 3);
          if (again4) r4 = start(top + 4);
        }
        if (r0.x == w) break;
      }
      if (stopped <= 1 && may1()) r1.waits = !step(r1, false);
      if (stopped <= 2 && may2()) r2.waits = !step(r2, false);
      if (stopped <= 3 && may3()) r3.waits = !step(r3, false);
      if (stopped <= 4 && may4()) r4.waits = !step(r4, false);
    }
    finish(r0);
    r0 = r1;
    r1 = r2;
    r2 = r3;
    r3 = r4;
    ++top;
    if (top + n - 1 >= h)
      --n;
    else if (n == 5)
      r4 = start(top + 4);
    else if (n == 4)
      r3 = start(top + 3);
    else if (n == 3)
      r2 = start(top + 2);
    else if (n == 2)
      r1 = start(top + 1);
    else
      r0 = start(top);
    if (n > 0) {
      r0.waits = false;
      if (!search.replay(r0.later)) {
        r0 = start(top);
        if (n > 1) r1 = start(top + 1);
        if (n > 2) r2 = start(top + 2);
        if (n > 3) r3 = start(top + 3);
        if (n > 4) r4 = start(top + 4);
      }
      r0.later.count = 0;
    }
  }
}
