// igquantbuf: the variance-minimizing colour quantizer (Wu's box splitting). A histogram of
// the colours at 5 bits per channel becomes cumulative moment tables; the box with the
// greatest variance is cut again and again where the two halves' summed variance is least;
// each final box gives one colormap entry, the mean of its pixels.
#include <string.h>

#include <type_traits>

#include "image/record.h"
#include "module/bridge.h"
#include "reduce/pixels.h"
#include "image/scratch.h"

namespace {

constexpr int kSide = 33;
constexpr int kCells = kSide * kSide * kSide;  // 35,937
constexpr int kR = kSide * kSide;              // index step of red (1089)
constexpr int kG = kSide;                      // index step of green
constexpr int kMaxBoxes = 256;

enum { DIR_BLUE = 0, DIR_GREEN = 1, DIR_RED = 2 };

struct quant_box {
  int16_t r0, r1, g0, g1, b0, b1, vol;
};

// The moment grid. Channel sums are kept in 64 bits, so no image size can overflow them;
// for every image the 32-bit sums could hold, the results are the same.
struct moment_grid {
  int32_t* wt;
  int64_t* mr;
  int64_t* mg;
  int64_t* mb;
  double* m2;
  // The histogram sums the squares of each cell as integers in the second moment's block
  // (m2 and m2_sum are the same memory); to_double_moments turns them into doubles. Every
  // such sum is an integer far below 2^53, so the doubles are those that adding pixel by
  // pixel in double would give.
  int64_t* m2_sum;
};

void to_double_moments(const moment_grid& g) {
  for (int i = 0; i < kSide * kSide * kSide; ++i) {
    int64_t v;
    memcpy(&v, g.m2_sum + i, 8);
    const double d = static_cast<double>(v);
    memcpy(g.m2 + i, &d, 8);
  }
}

inline int at(int r, int g, int b) { return r * kR + g * kG + b; }

// Sums of integer moments are taken in 64 bits, of the second moment in double.
template <class T>
using sum_t = std::conditional_t<std::is_floating_point_v<T>, double, int64_t>;

template <class T>
sum_t<T> box_volume(const quant_box& c, const T* m) {
  using S = sum_t<T>;
  return S{m[at(c.r1, c.g1, c.b1)]} - m[at(c.r1, c.g1, c.b0)] - m[at(c.r1, c.g0, c.b1)] +
         m[at(c.r1, c.g0, c.b0)] - m[at(c.r0, c.g1, c.b1)] + m[at(c.r0, c.g1, c.b0)] +
         m[at(c.r0, c.g0, c.b1)] - m[at(c.r0, c.g0, c.b0)];
}

template <class T>
int64_t box_bottom(const quant_box& c, int dir, const T* m) {
  switch (dir) {
    case DIR_RED:
      return -int64_t{m[at(c.r0, c.g1, c.b1)]} + m[at(c.r0, c.g1, c.b0)] + m[at(c.r0, c.g0, c.b1)] -
             m[at(c.r0, c.g0, c.b0)];
    case DIR_GREEN:
      return -int64_t{m[at(c.r1, c.g0, c.b1)]} + m[at(c.r1, c.g0, c.b0)] + m[at(c.r0, c.g0, c.b1)] -
             m[at(c.r0, c.g0, c.b0)];
    default:
      return -int64_t{m[at(c.r1, c.g1, c.b0)]} + m[at(c.r1, c.g0, c.b0)] + m[at(c.r0, c.g1, c.b0)] -
             m[at(c.r0, c.g0, c.b0)];
  }
}

template <class T>
int64_t box_top(const quant_box& c, int dir, int p, const T* m) {
  switch (dir) {
    case DIR_RED:
      return int64_t{m[at(p, c.g1, c.b1)]} - m[at(p, c.g1, c.b0)] - m[at(p, c.g0, c.b1)] +
             m[at(p, c.g0, c.b0)];
    case DIR_GREEN:
      return int64_t{m[at(c.r1, p, c.b1)]} - m[at(c.r1, p, c.b0)] - m[at(c.r0, p, c.b1)] +
             m[at(c.r0, p, c.b0)];
    default:
      return int64_t{m[at(c.r1, c.g1, p)]} - m[at(c.r1, c.g0, p)] - m[at(c.r0, c.g1, p)] +
             m[at(c.r0, c.g0, p)];
  }
}

double box_variance(const quant_box& c, const moment_grid& g) {
  const double dr = static_cast<double>(box_volume(c, g.mr));
  const double dg = static_cast<double>(box_volume(c, g.mg));
  const double db = static_cast<double>(box_volume(c, g.mb));
  const double xx = box_volume(c, g.m2);
  return xx - (dr * dr + dg * dg + db * db) / static_cast<double>(box_volume(c, g.wt));
}

struct sums {
  int64_t r, g, b, w;
};

inline double sq_over(int64_t r, int64_t g, int64_t b, int64_t w) {
  const double dr = static_cast<double>(r), dg = static_cast<double>(g),
               db = static_cast<double>(b);
  return (dr * dr + dg * dg + db * db) / static_cast<double>(w);
}

// The best cut of a box in one direction over positions first..last-1: the greatest summed
// score of the two parts; the lowest position wins a tie; -1 when no position has pixels on
// both sides.
double maximize_cut(const quant_box& c, int dir, int first, int last, const sums& whole,
                    const moment_grid& g, int* cut) {
  const int64_t base_r = box_bottom(c, dir, g.mr), base_g = box_bottom(c, dir, g.mg),
                base_b = box_bottom(c, dir, g.mb), base_w = box_bottom(c, dir, g.wt);
  double best = 0.0;
  *cut = -1;
  for (int p = first; p < last; ++p) {
    const int64_t lr = base_r + box_top(c, dir, p, g.mr);
    const int64_t lg = base_g + box_top(c, dir, p, g.mg);
    const int64_t lb = base_b + box_top(c, dir, p, g.mb);
    const int64_t lw = base_w + box_top(c, dir, p, g.wt);
    if (lw == 0) continue;
    const int64_t uw = whole.w - lw;
    if (uw == 0) continue;
    const double score =
        sq_over(lr, lg, lb, lw) + sq_over(whole.r - lr, whole.g - lg, whole.b - lb, uw);
    if (score > best) {
      best = score;
      *cut = p;
    }
  }
  return best;
}

int16_t volume_of(const quant_box& c) {
  return static_cast<int16_t>((c.r1 - c.r0) * (c.g1 - c.g0) * (c.b1 - c.b0));
}

// Cuts box `a` into itself (the lower part) and `b` (the upper part); false when no cut exists.
bool cut_box(quant_box& a, quant_box& b, const moment_grid& g) {
  const sums whole{box_volume(a, g.mr), box_volume(a, g.mg), box_volume(a, g.mb),
                   box_volume(a, g.wt)};
  int cutr, cutg, cutb;
  const double maxr = maximize_cut(a, DIR_RED, a.r0 + 1, a.r1, whole, g, &cutr);
  const double maxg = maximize_cut(a, DIR_GREEN, a.g0 + 1, a.g1, whole, g, &cutg);
  const double maxb = maximize_cut(a, DIR_BLUE, a.b0 + 1, a.b1, whole, g, &cutb);
  int dir;
  if (maxr >= maxg && maxr >= maxb) {
    dir = DIR_RED;
    if (cutr < 0) return false;
  } else if (maxg >= maxr && maxg >= maxb) {
    dir = DIR_GREEN;
  } else {
    dir = DIR_BLUE;
  }
  b.r1 = a.r1;
  b.g1 = a.g1;
  b.b1 = a.b1;
  switch (dir) {
    case DIR_RED:
      b.r0 = a.r1 = static_cast<int16_t>(cutr);
      b.g0 = a.g0;
      b.b0 = a.b0;
      break;
    case DIR_GREEN:
      b.g0 = a.g1 = static_cast<int16_t>(cutg);
      b.r0 = a.r0;
      b.b0 = a.b0;
      break;
    default:
      b.b0 = a.b1 = static_cast<int16_t>(cutb);
      b.r0 = a.r0;
      b.g0 = a.g0;
      break;
  }
  a.vol = volume_of(a);
  b.vol = volume_of(b);
  return true;
}

// Turns the histogram into cumulative moments: M[r][g][b] = sum over cells (1..r, 1..g, 1..b).
template <class T>
void cumulate(T* m) {
  for (int r = 1; r < kSide; ++r) {
    T area[kSide] = {};
    for (int g = 1; g < kSide; ++g) {
      T line = 0;
      for (int b = 1; b < kSide; ++b) {
        const int i = at(r, g, b);
        line += m[i];
        area[b] += line;
        m[i] = m[i - kR] + area[b];
      }
    }
  }
}

// The histogram pass: every pixel's cell index is kept for the mapping pass.
void histogram(const pix_view& v, const int32_t* squares, const moment_grid& g, uint16_t* cells) {
  const int w = v.width;
  if (pix_is_cmap8(v)) {
    // Each colormap entry's 8-bit colour, cell and square sum, found once.
    uint8_t r8[256], g8[256], b8[256];
    uint16_t cell[256];
    int32_t sq[256];
    for (int p = 0; p < 256; ++p) {
      cmap_entry e{0, 0, 0};
      if (v.cmap && p < v.cmap_length) e = v.cmap[p];
      r8[p] = static_cast<uint8_t>(e.red >> 8);
      g8[p] = static_cast<uint8_t>(e.green >> 8);
      b8[p] = static_cast<uint8_t>(e.blue >> 8);
      cell[p] =
          static_cast<uint16_t>(at((e.red >> 11) + 1, (e.green >> 11) + 1, (e.blue >> 11) + 1));
      sq[p] = squares[r8[p]] + squares[g8[p]] + squares[b8[p]];
    }
    for (int y = 0; y < v.height; ++y) {
      const uint8_t* row = v.data + y * v.stride;
      uint16_t* out = cells + int64_t{y} * w;
      for (int x = 0; x < w; ++x) {
        const uint8_t p = row[x];
        const int c = cell[p];
        out[x] = static_cast<uint16_t>(c);
        g.wt[c] += 1;
        g.mr[c] += r8[p];
        g.mg[c] += g8[p];
        g.mb[c] += b8[p];
        g.m2_sum[c] += sq[p];
      }
    }
    return;
  }
  for (int y = 0; y < v.height; ++y) {
    const uint8_t* row = v.data + y * v.stride;
    uint16_t* out = cells + int64_t{y} * w;
    for (int x = 0; x < w; ++x) {
      const int r = row[3 * x], gg = row[3 * x + 1], b = row[3 * x + 2];
      const int c = at((r >> 3) + 1, (gg >> 3) + 1, (b >> 3) + 1);
      out[x] = static_cast<uint16_t>(c);
      g.wt[c] += 1;
      g.mr[c] += r;
      g.mg[c] += gg;
      g.mb[c] += b;
      g.m2_sum[c] += squares[r] + squares[gg] + squares[b];
    }
  }
}

}  // namespace

int32_t quantize_view(img_allocator* alloc, const pix_view& v, uint8_t* indices, int32_t* count,
                      cmap_entry** cmap) {
  int32_t want = *count;
  *count = 0;
  *cmap = nullptr;
  // Counts outside the box table are brought into it.
  if (want > kMaxBoxes) want = kMaxBoxes;
  if (want < 1) want = 1;

  scratch_blocks scratch(alloc, host_pool_create(287000, 144000, 0));
  moment_grid g{};
  g.m2 = scratch.take<double>(int64_t{kCells} * 8);
  g.m2_sum = reinterpret_cast<int64_t*>(g.m2);
  g.wt = scratch.take<int32_t>(int64_t{kCells} * 4);
  g.mr = scratch.take<int64_t>(int64_t{kCells} * 8);
  g.mg = scratch.take<int64_t>(int64_t{kCells} * 8);
  g.mb = scratch.take<int64_t>(int64_t{kCells} * 8);
  const int64_t pixels = int64_t{v.width} * v.height;
  uint16_t* cells = scratch.take<uint16_t>(pixels * 2);
  if (!g.m2 || !g.wt || !g.mr || !g.mg || !g.mb || !cells) return IMG_E_NOMEM;

  int32_t squares[256];
  for (int i = 0; i < 256; ++i) squares[i] = i * i;

  if (!pix_is_cmap8(v) && v.depth != 24) {
    host_log("%1zigquantbuf: image type %s with depth %d is not supported",
             img_type_name(v.type), v.depth);
    return IMG_E_UNSUPPORTED;
  }
  histogram(v, squares, g, cells);
  to_double_moments(g);
  cumulate(g.wt);
  cumulate(g.mr);
  cumulate(g.mg);
  cumulate(g.mb);
  cumulate(g.m2);

  quant_box box[kMaxBoxes];
  double var[kMaxBoxes] = {};
  box[0] = quant_box{0, 32, 0, 32, 0, 32, 0};
  box[0].vol = volume_of(box[0]);
  int K = want;
  if (K > 1) {
    int next = 0;
    for (int i = 1; i < K; ++i) {
      if (cut_box(box[next], box[i], g)) {
        var[next] = box[next].vol > 1 ? box_variance(box[next], g) : 0.0;
        var[i] = box[i].vol > 1 ? box_variance(box[i], g) : 0.0;
      } else {
        var[next] = 0.0;  // never tried again
        --i;              // slot i was not made
      }
      next = 0;
      double best = var[0];
      for (int k = 1; k <= i; ++k) {
        if (var[k] > best) {
          best = var[k];
          next = k;
        }
      }
      if (best <= 0.0) {
        K = i + 1;
        break;
      }
    }
  } else {
    K = 1;
  }

  scratch.drop(g.m2);
  uint8_t* tag = scratch.take<uint8_t>(kCells);
  if (!tag) return IMG_E_NOMEM;
  auto* map = static_cast<cmap_entry*>(img_alloc(alloc, int64_t{K} * 6));
  if (!map) return IMG_E_NOMEM;

  for (int k = 0; k < K; ++k) {
    const quant_box& c = box[k];
    for (int r = c.r0 + 1; r <= c.r1; ++r)
      for (int gg = c.g0 + 1; gg <= c.g1; ++gg)
        memset(tag + at(r, gg, c.b0 + 1), k, static_cast<size_t>(c.b1 - c.b0));
    const int64_t w = box_volume(c, g.wt);
    if (w != 0) {
      map[k].red = static_cast<uint16_t>((box_volume(c, g.mr) / w) << 8);
      map[k].green = static_cast<uint16_t>((box_volume(c, g.mg) / w) << 8);
      map[k].blue = static_cast<uint16_t>((box_volume(c, g.mb) / w) << 8);
    }
  }
  scratch.drop(g.wt);
  scratch.drop(g.mr);
  scratch.drop(g.mg);
  scratch.drop(g.mb);
  for (int64_t i = 0; i < pixels; ++i) indices[i] = tag[cells[i]];

  *count = K;
  *cmap = map;
  return IMG_OK;
}

extern "C" int32_t igquantbuf(img_allocator* alloc, img_record* image, uint8_t* indices,
                              int32_t* count, cmap_entry** cmap, int32_t /*reserved*/) {
  if (!count || !cmap) {
    host_log("%1zigquantbuf: no count or colormap pointer given");
    return IMG_E_BADARG;
  }
  int32_t rc = reduce_check_args("igquantbuf", image, indices);
  if (rc != IMG_OK) {
    *count = 0;
    *cmap = nullptr;
    return rc;
  }
  const pix_view v = pix_view_of(image);
  if (pix_is_cmap8(v) || v.depth == 24) {
    rc = reduce_check_source("igquantbuf", image);
    if (rc != IMG_OK) {
      *count = 0;
      *cmap = nullptr;
      return rc;
    }
  }
  return quantize_view(alloc, v, indices, count, cmap);
}
