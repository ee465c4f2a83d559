// The page scanner: finds regions of bar-like texture on a page, samples lines through each
// along its own direction, binarises them against the local light, measures the elements,
// and hands each run of elements, drawn afresh on a 1-bit row, to the module's decoders.
#include <math.h>

#include <algorithm>

#include "line_sampler.h"
#include "ops_internal.h"

namespace vyrops {
namespace {

constexpr int kCell = 8;              // cells of the texture grid, pixels a side
constexpr double kMinEnergy = 60;     // mean squared gradient of a cell with bars in it
constexpr double kMinCoherence = 0.6; // how much of the gradient keeps one direction
constexpr double kJoinCos = 0.766;    // cos 40 degrees of doubled angle: 20 degrees apart
constexpr int kMinCells = 3;
constexpr int kMaxCandidates = 48;
constexpr int kMaxLine = 8192;        // samples along one line
constexpr int kMaxEdges = 4096;
constexpr int kMinElements = 19;      // the shortest symbol: Code 39 of no characters
constexpr int kMaxReadings = 96;
constexpr int kMaxFound = 128;
constexpr double kNarrowPixels = 6;   // pixels of a narrow element on the redrawn row
constexpr int kQuiet = 16;            // light pixels either side of the redrawn row

// A candidate region: its gradient tensor summed, and the cells it holds.
struct candidate {
  double xx = 0, yy = 0, xy = 0;
  int32_t cells = 0, label = 0;
  int32_t cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;  // cell bounds, inclusive
};

struct reading {
  int32_t type;
  int32_t length;
  char text[VYROPS_SYMBOL_TEXT];
  double ua, ub, v;  // bars from ua to ub along u, on the line at v
  bool reversed;
  bool global;       // read after the line's global threshold
  int32_t votes;
};

struct scan_state {
  const vyrops_env* env;
  img_allocator* alloc;
  grey_page page;
  uint32_t types;
  uint32_t flags = 0;  // for the decoders
  block<float> profile, threshold, contrast;
  block<int32_t> deque_max, deque_min;
  block<double> edges, widths;
  block<reading> readings;
  int32_t nreadings = 0;
  block<vyrops_symbol> found;
  int32_t nfound = 0, total = 0;
  explicit scan_state(img_allocator* a)
      : alloc(a), profile(a), threshold(a), contrast(a), deque_max(a), deque_min(a),
        edges(a), widths(a), readings(a), found(a) {}
};

// The value below which `frac` of the samples lie (samples 0..255).
float percentile(const float* p, int32_t n, double frac) {
  int32_t hist[256] = {0};
  for (int32_t i = 0; i < n; ++i) ++hist[clip8(static_cast<int32_t>(p[i] + 0.5f))];
  const int64_t want = static_cast<int64_t>(frac * n);
  int64_t seen = 0;
  for (int v = 0; v < 256; ++v) {
    seen += hist[v];
    if (seen > want) return static_cast<float>(v);
  }
  return 255;
}

// Thresholds for a line: the global one (halfway between its dark and light ends), or the
// local one (halfway between the darkest and lightest sample within `half` samples, where
// those differ enough to be bars and spaces; elsewhere the point counts as light).
void thresholds(scan_state& s, int32_t n, bool global) {
  const float* p = s.profile.get();
  float* thr = s.threshold.get();
  float* con = s.contrast.get();
  const float lo = percentile(p, n, 0.05), hi = percentile(p, n, 0.95);
  const float mid = (lo + hi) / 2;
  if (global) {
    for (int32_t i = 0; i < n; ++i) {
      thr[i] = mid;
      con[i] = hi - lo;
    }
    return;
  }
  // The window spans a few elements: their mean width from the crossings of the global
  // threshold.
  int32_t crossings = 0, first = -1, last = -1;
  for (int32_t i = 1; i < n; ++i)
    if ((p[i] < mid) != (p[i - 1] < mid)) {
      ++crossings;
      if (first < 0) first = i;
      last = i;
    }
  int32_t half = 24;
  if (crossings > 2) {
    const double mean = static_cast<double>(last - first) / (crossings - 1);
    half = std::clamp(static_cast<int32_t>(3 * mean + 2), 4, 256);
  }
  // Sliding maximum and minimum by monotonic queues of indices.
  int32_t* qmax = s.deque_max.get();
  int32_t* qmin = s.deque_min.get();
  int32_t hmax = 0, tmax = 0, hmin = 0, tmin = 0;
  float best = 0;
  for (int32_t i = 0, j = 0; i < n; ++i) {
    for (; j < n && j <= i + half; ++j) {
      while (tmax > hmax && p[qmax[tmax - 1]] <= p[j]) --tmax;
      qmax[tmax++] = j;
      while (tmin > hmin && p[qmin[tmin - 1]] >= p[j]) --tmin;
      qmin[tmin++] = j;
    }
    while (qmax[hmax] < i - half) ++hmax;
    while (qmin[hmin] < i - half) ++hmin;
    const float mx = p[qmax[hmax]], mn = p[qmin[hmin]];
    thr[i] = (mx + mn) / 2;
    con[i] = mx - mn;
    best = std::max(best, con[i]);
  }
  const float need = std::max(12.0f, 0.22f * best);
  for (int32_t i = 0; i < n; ++i)
    if (con[i] < need) thr[i] = -1;  // too flat for bars: light
}

// Edges of the line at sub-pixel positions, light to dark first; returns how many (an even
// number: every bar closed).
int32_t find_edges(scan_state& s, int32_t n) {
  const float* p = s.profile.get();
  const float* thr = s.threshold.get();
  double* e = s.edges.get();
  int32_t count = 0;
  bool dark = false;
  for (int32_t i = 0; i < n && count < kMaxEdges; ++i) {
    const bool d = p[i] < thr[i];
    if (d == dark) continue;
    double at = i - 0.5;
    if (i > 0 && thr[i] >= 0 && thr[i - 1] >= 0 && p[i] != p[i - 1]) {
      const double t = ((thr[i] + thr[i - 1]) / 2 - p[i - 1]) / (p[i] - p[i - 1]);
      at = i - 1 + std::clamp(t, 0.0, 1.0);
    }
    if (count > 0 && at <= e[count - 1]) at = e[count - 1] + 0.01;
    e[count++] = at;
    dark = d;
  }
  return count & ~1;
}

double quantile(double* v, int32_t n, double frac) {
  const int32_t k = std::clamp(static_cast<int32_t>(frac * n), 0, n - 1);
  std::nth_element(v, v + k, v + n);
  return v[k];
}

bool wants(const scan_state& s, int32_t type) { return (s.types & static_cast<uint32_t>(type)) != 0; }

void add_reading(scan_state& s, int32_t type, const char* text, int32_t length, double ua,
                 double ub, double v, bool reversed, bool global) {
  for (int32_t k = 0; k < s.nreadings; ++k) {
    reading& r = s.readings[k];
    if (r.type == type && r.length == length && memcmp(r.text, text, length) == 0 &&
        ua < r.ub && ub > r.ua) {
      ++r.votes;
      return;
    }
  }
  if (s.nreadings >= kMaxReadings || length >= VYROPS_SYMBOL_TEXT) return;
  reading& r = s.readings[s.nreadings++];
  r.type = type;
  r.length = length;
  memcpy(r.text, text, length);
  r.text[length] = 0;
  r.ua = ua;
  r.ub = ub;
  r.v = v;
  r.reversed = reversed;
  r.global = global;
  r.votes = 1;
}

// Draws the elements between edges a and b (inclusive; a light to dark, b dark to light)
// on a 1-bit row, ink spread taken out and narrow elements kNarrowPixels wide, and runs the
// decoders on it in both directions.
void decode_run(scan_state& s, int32_t a, int32_t b, double v, bool global) {
  const double* e = s.edges.get();
  const int32_t elements = b - a;
  double* w = s.widths.get();
  // Narrow bars and narrow spaces: the lower quartile of each.
  int32_t nb = 0;
  for (int32_t k = 0; k < elements; k += 2) w[nb++] = e[a + k + 1] - e[a + k];
  const double bar = quantile(w, nb, 0.25);
  int32_t ns = 0;
  for (int32_t k = 1; k < elements; k += 2) w[ns++] = e[a + k + 1] - e[a + k];
  const double space = quantile(w, ns, 0.25);
  const double spread = (bar - space) / 2, narrow = (bar + space) / 2;
  if (narrow < 0.4) return;
  const double scale = kNarrowPixels / narrow;
  const double total = (e[b] - e[a]) * scale;
  if (total + 2 * kQuiet + 2 > kMaxSide) return;
  const int32_t width = static_cast<int32_t>(total) + 2 * kQuiet + 2;

  img_record* row = nullptr;
  if (new_record(s.env, s.alloc, IMG_GRAY, 1, width, 1, &row) != IMG_OK) return;
  auto decoder39 = op<igcode39_fn>(s.env, IMG_SLOT_IGCODE39);
  auto decoder128 = op<igcode128_fn>(s.env, IMG_SLOT_IGCODE128);
  for (int dir = 0; dir < 2; ++dir) {
    uint8_t* bits = row->data;
    memset(bits, 0xFF, static_cast<size_t>(row->bytes_line));
    // Edge positions on the row: each element corrected by the spread and scaled.
    double at = kQuiet;
    int32_t prev = kQuiet;
    for (int32_t k = 0; k < elements; ++k) {
      const int32_t idx = dir == 0 ? k : elements - 1 - k;
      const bool is_bar = (idx % 2) == 0;
      const double width_k = e[a + idx + 1] - e[a + idx];
      at += std::max(0.2, is_bar ? width_k - spread : width_k + spread) * scale;
      int32_t next = std::max(prev + 1, static_cast<int32_t>(lround(at)));
      next = std::min(next, width - 1);
      if (is_bar)
        for (int32_t x = prev; x < next; ++x) bits[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
      prev = next;
    }
    struct attempt {
      int32_t type;
      uint32_t flags;
    } attempts[3] = {{VYROPS_CODE128, 0}, {VYROPS_CODE39, 0}, {VYROPS_CODE39X, 2}};
    for (const attempt& t : attempts) {
      if (!wants(s, t.type)) continue;
      char* text = nullptr;
      int32_t length = 0;
      int32_t rc = IMG_E_NOTAVAIL;
      if (t.type == VYROPS_CODE128 && decoder128)
        rc = decoder128(s.alloc, row, 0, 0, width - 1, 0, 1, &text, &length, s.flags & 1u);
      else if (t.type != VYROPS_CODE128 && decoder39)
        rc = decoder39(s.alloc, row, 0, 0, width - 1, 0, 1, &text, &length,
                       t.flags | (s.flags & 1u));
      if (rc == IMG_OK) {
        add_reading(s, t.type, text ? text : "", length, e[a], e[b], v, dir == 1, global);
        if (text) s.alloc->free(s.alloc, text, length, 0);
      }
    }
  }
  free_record(s.env, s.alloc, row);
}

// Splits a line's edges into runs between quiet zones and decodes each run.
void decode_line(scan_state& s, int32_t nedges, double v, bool global) {
  if (nedges < kMinElements + 1) return;
  const double* e = s.edges.get();
  double* w = s.widths.get();
  for (int32_t k = 0; k + 1 < nedges; ++k) w[k] = e[k + 1] - e[k];
  const double narrow = quantile(w, nedges - 1, 0.25);
  const double quiet = std::max(6.0 * narrow, 4.0);
  int32_t a = 0;
  for (int32_t k = 1; k < nedges; k += 2) {
    // Edge k closes a bar; the space after it ends at edge k + 1.
    if (k + 1 < nedges && e[k + 1] - e[k] < quiet) continue;
    if (k - a >= kMinElements) decode_run(s, a, k, v, global);
    a = k + 1;
  }
}

// How far, either side of line v of frame f, the bars between ua and ub go on as they are
// there: the lines further out are compared with it pixel by pixel.
void extent(scan_state& s, const frame& f, double ua, double ub, double v, bool global,
            double reach, double& vlo, double& vhi) {
  const int32_t ia = std::clamp(static_cast<int32_t>(ua), 0, f.length - 1);
  const int32_t ib = std::clamp(static_cast<int32_t>(ub + 1), 0, f.length - 1);
  float* p = s.profile.get();
  sample_line(s.page, f, v, 3, p);
  thresholds(s, f.length, global);
  const float* thr = s.threshold.get();
  vlo = vhi = v;
  block<uint8_t> ref(s.alloc);
  block<float> other(s.alloc);
  if (!ref.take(ib - ia + 1) || !other.take(f.length)) return;
  int32_t ref_edges = 0;
  for (int32_t i = ia; i <= ib; ++i) {
    ref[i - ia] = p[i] < thr[i];
    ref_edges += i > ia && ref[i - ia] != ref[i - ia - 1];
  }
  frame g = f;
  g.start = f.start + ia;
  g.length = ib - ia + 1;
  for (int side = -1; side <= 1; side += 2) {
    for (double dv = 1; dv < reach; dv += 1) {
      const double vv = v + side * dv;
      sample_line(s.page, g, vv, 1, other.get());
      // A line of the same bars: about as many edges, mostly where the first line has them.
      int32_t agree = 0, edges = 0;
      bool prev = false;
      for (int32_t i = 0; i < g.length; ++i) {
        const bool dark = other[i] < thr[ia + i];
        agree += dark == (ref[i] != 0);
        edges += i > 0 && dark != prev;
        prev = dark;
      }
      if (agree < 0.6 * g.length || edges < 0.8 * ref_edges || edges > 1.25 * ref_edges) break;
      if (side < 0) vlo = vv; else vhi = vv;
    }
  }
}

// The box of a reading. The direction measured from the texture may be a degree or so off;
// the one along which the bars run furthest is taken.
void box_of(scan_state& s, const frame& f, const reading& r, vyrops_symbol& out) {
  const double um = f.start + (r.ua + r.ub) / 2;
  const double cx = f.ox + um * f.ux + r.v * f.vx, cy = f.oy + um * f.uy + r.v * f.vy;
  const double reach = 4.0 * (r.ub - r.ua) + 64;
  frame best = f;
  double best_lo = 0, best_hi = -1;
  for (double turn : {0.0, -0.6, 0.6, -1.2, 1.2, -1.8, 1.8}) {
    const double a = turn * M_PI / 180;
    frame g = f;
    g.ux = f.ux * cos(a) - f.uy * sin(a);
    g.uy = f.ux * sin(a) + f.uy * cos(a);
    g.vx = -g.uy;
    g.vy = g.ux;
    g.ox = cx;
    g.oy = cy;
    // Sample indices keep their meaning: index i sits at u = f.start + i on the old frame.
    g.start = f.start - um;
    double lo, hi;
    extent(s, g, r.ua, r.ub, 0, r.global, reach, lo, hi);
    if (hi - lo > best_hi - best_lo) {
      best = g;
      best_lo = lo;
      best_hi = hi;
    }
  }
  if (best_hi < best_lo) best_lo = best_hi = 0;
  const frame& g = best;
  double xmin = 1e30, xmax = -1e30, ymin = 1e30, ymax = -1e30;
  for (double u : {g.start + r.ua, g.start + r.ub})
    for (double vv : {best_lo, best_hi}) {
      const double x = g.ox + u * g.ux + vv * g.vx, y = g.oy + u * g.uy + vv * g.vy;
      xmin = std::min(xmin, x);
      xmax = std::max(xmax, x);
      ymin = std::min(ymin, y);
      ymax = std::max(ymax, y);
    }
  const int32_t x0 = std::clamp(static_cast<int32_t>(floor(xmin)), 0, s.page.w - 1);
  const int32_t y0 = std::clamp(static_cast<int32_t>(floor(ymin)), 0, s.page.h - 1);
  const int32_t x1 = std::clamp(static_cast<int32_t>(ceil(xmax)), 0, s.page.w - 1);
  const int32_t y1 = std::clamp(static_cast<int32_t>(ceil(ymax)), 0, s.page.h - 1);
  out.x = x0;
  out.y = y0;
  out.width = x1 - x0 + 1;
  out.height = y1 - y0 + 1;
  double angle = atan2(g.uy, g.ux) * 180 / M_PI + (r.reversed ? 180 : 0);
  angle = fmod(angle + 720, 360);
  if (angle >= 359.95) angle = 0;
  out.angle = angle;
}

bool overlaps(const vyrops_symbol& a, const vyrops_symbol& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
         b.y < a.y + a.height;
}

void keep(scan_state& s, const vyrops_symbol& sym) {
  for (int32_t k = 0; k < s.nfound; ++k) {
    vyrops_symbol& o = s.found[k];
    if (o.type == sym.type && o.length == sym.length &&
        memcmp(o.text, sym.text, sym.length) == 0 && overlaps(o, sym)) {
      // The same symbol seen from two regions: keep the larger box.
      if (int64_t{sym.width} * sym.height > int64_t{o.width} * o.height) o = sym;
      return;
    }
  }
  ++s.total;
  if (s.nfound < kMaxFound) s.found[s.nfound++] = sym;
}

// Reads one candidate region.
void scan_candidate(scan_state& s, const candidate& c, const int32_t* labels, int32_t cw,
                    int32_t rx, int32_t ry) {
  const double theta = 0.5 * atan2(2 * c.xy, c.xx - c.yy);
  frame f{};
  f.ux = cos(theta);
  f.uy = sin(theta);
  f.vx = -f.uy;
  f.vy = f.ux;
  // The cells' centres, projected along and across the bars.
  double sx = 0, sy = 0;
  for (int32_t cy = c.cy0; cy <= c.cy1; ++cy)
    for (int32_t cx = c.cx0; cx <= c.cx1; ++cx)
      if (labels[int64_t{cy} * cw + cx] == c.label) {
        sx += rx + cx * kCell + kCell / 2.0;
        sy += ry + cy * kCell + kCell / 2.0;
      }
  f.ox = sx / c.cells;
  f.oy = sy / c.cells;
  double umin = 1e30, umax = -1e30, vmin = 1e30, vmax = -1e30;
  for (int32_t cy = c.cy0; cy <= c.cy1; ++cy)
    for (int32_t cx = c.cx0; cx <= c.cx1; ++cx)
      if (labels[int64_t{cy} * cw + cx] == c.label) {
        const double dx = rx + cx * kCell + kCell / 2.0 - f.ox;
        const double dy = ry + cy * kCell + kCell / 2.0 - f.oy;
        const double u = dx * f.ux + dy * f.uy, v = dx * f.vx + dy * f.vy;
        umin = std::min(umin, u);
        umax = std::max(umax, u);
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
      }
  const double pad = 2.0 * kCell;
  f.start = umin - pad;
  const double len = umax - umin + 2 * pad;
  if (len > kMaxLine) return;
  f.length = static_cast<int32_t>(len) + 1;
  s.nreadings = 0;
  // Lines across the region, the middle first.
  static const double kAt[] = {0.5, 0.35, 0.65, 0.22, 0.78, 0.43, 0.57};
  for (int pass = 0; pass < 2; ++pass) {
    const bool global = pass == 1;
    for (double at : kAt) {
      const double v = vmin + (vmax - vmin) * at;
      sample_line(s.page, f, v, 3, s.profile.get());
      thresholds(s, f.length, global);
      decode_line(s, find_edges(s, f.length), v, global);
    }
    bool any = false;
    for (int32_t k = 0; k < s.nreadings; ++k)
      any = any || s.readings[k].votes >= (s.readings[k].type == VYROPS_CODE128 ? 1 : 2);
    if (any) break;
  }
  for (int32_t k = 0; k < s.nreadings; ++k) {
    const reading r = s.readings[k];
    if (r.votes < (r.type == VYROPS_CODE128 ? 1 : 2)) continue;
    vyrops_symbol sym{};
    sym.type = r.type;
    sym.length = r.length;
    memcpy(sym.text, r.text, r.length + 1);
    box_of(s, f, r, sym);
    keep(s, sym);
  }
}

// The gradient products of row `mid` (its rows above and below a stride away) added into
// the column sums, for the columns from..to - 1 of the region (page column rx + x).
VYROPS_CLONES void add_gradients(const uint8_t* __restrict mid, int64_t stride, int32_t from,
                                 int32_t to, int32_t rx, int32_t* __restrict xx,
                                 int32_t* __restrict yy, int32_t* __restrict xy) {
  const uint8_t* m = mid + rx;
  const uint8_t* up = m - stride;
  const uint8_t* down = m + stride;
  for (int32_t x = from; x < to; ++x) {
    const int32_t gx = m[x + 1] - m[x - 1], gy = down[x] - up[x];
    xx[x] += gx * gx;
    yy[x] += gy * gy;
    xy[x] += gx * gy;
  }
}

}  // namespace

int32_t scan_page(const vyrops_env* env, img_allocator* alloc, const img_record* src,
                  const vyrops_scan_options* options, vyrops_symbol* found, int32_t capacity,
                  int32_t* count) {
  const char* what = "barcode scanner";
  if (!count || capacity < 0 || (capacity > 0 && !found) || !alloc) {
    log(env, "%1zThe %s was given no place for what it finds.", what);
    return IMG_E_BADARG;
  }
  *count = 0;
  int32_t rc = check_source(env, src, what);
  if (rc != IMG_OK) return rc;
  if (!op<igcode39_fn>(env, IMG_SLOT_IGCODE39) || !op<igcode128_fn>(env, IMG_SLOT_IGCODE128)) {
    log(env, "%1zThe %s needs the module's decoders (igcode39, igcode128) in the vector.", what);
    return IMG_E_NOTAVAIL;
  }
  int32_t rx = 0, ry = 0, rw = src->width, rh = src->height;
  uint32_t types = VYROPS_CODE39 | VYROPS_CODE128;
  if (options) {
    if (options->types & ~static_cast<uint32_t>(VYROPS_CODE39 | VYROPS_CODE39X | VYROPS_CODE128)) {
      log(env, "%1zThe %s was asked for a symbology it does not know (mask 0x%x).", what,
          options->types);
      return IMG_E_BADOPT;
    }
    if (options->types) types = options->types;
    if (options->width || options->height) {
      const int64_t x1 = int64_t{options->x} + options->width;
      const int64_t y1 = int64_t{options->y} + options->height;
      if (options->x < 0 || options->y < 0 || options->width < 1 || options->height < 1 ||
          x1 > src->width || y1 > src->height) {
        log(env, "%1zThe region %d,%d of %dx%d is not inside the %dx%d page.", options->x,
            options->y, options->width, options->height, src->width, src->height);
        return IMG_E_BADOPT;
      }
      rx = options->x;
      ry = options->y;
      rw = options->width;
      rh = options->height;
    }
  }

  // The page as grey: 8-bit grey whose values are its levels is read where it is.
  plane grey(alloc);
  row_reader direct;
  direct.open(src, 1, false);
  if (!direct.in_place()) {
    rc = unpack(src, 1, false, grey);
    if (rc != IMG_OK) return rc;
  }
  scan_state s(alloc);
  s.env = env;
  s.page = direct.in_place() ? grey_page{src->data, src->width, src->height, src->bytes_line}
                             : grey_page{grey.px.get(), grey.w, grey.h, grey.w};
  s.types = types;
  s.flags = options ? options->flags : 0;

  // Gradient tensor summed over cells of the region.
  const int32_t cw = (rw + kCell - 1) / kCell, ch = (rh + kCell - 1) / kCell;
  const int64_t ncells = int64_t{cw} * ch;
  block<float> cxx(alloc), cyy(alloc), cxy(alloc);
  block<int32_t> labels(alloc), queue(alloc);
  block<candidate> cands(alloc);
  if (!cxx.take(ncells) || !cyy.take(ncells) || !cxy.take(ncells) || !labels.take(ncells) ||
      !queue.take(ncells) || !cands.take(kMaxCandidates) || !s.profile.take(kMaxLine + 1) ||
      !s.threshold.take(kMaxLine + 1) || !s.contrast.take(kMaxLine + 1) ||
      !s.deque_max.take(kMaxLine + 1) || !s.deque_min.take(kMaxLine + 1) ||
      !s.edges.take(kMaxEdges + 1) || !s.widths.take(kMaxEdges + 1) ||
      !s.readings.take(kMaxReadings) || !s.found.take(kMaxFound))
    return IMG_E_NOMEM;
  memset(cxx.get(), 0, sizeof(float) * ncells);
  memset(cyy.get(), 0, sizeof(float) * ncells);
  memset(cxy.get(), 0, sizeof(float) * ncells);
  // Each column's sums over the rows of one row of cells, in whole numbers, then each
  // cell's. A cell's sums stay below 2^24 (64 pixels of at most 255^2), so they are the
  // same whether added up in whole numbers or in float.
  block<int32_t> col(alloc);
  if (!col.take(int64_t{rw} * 3)) return IMG_E_NOMEM;
  int32_t* const col_xx = col.get();
  int32_t* const col_yy = col_xx + rw;
  int32_t* const col_xy = col_yy + rw;
  const int32_t xa = std::max(rx, 1), xb = std::min(rx + rw, s.page.w - 1);
  for (int32_t cy = 0; cy < ch; ++cy) {
    memset(col_xx, 0, sizeof(int32_t) * 3 * rw);
    const int32_t y0 = std::max(ry + cy * kCell, 1);
    const int32_t y1 = std::min(ry + std::min((cy + 1) * kCell, rh), s.page.h - 1);
    if (y0 >= y1 || xa >= xb) continue;
    for (int32_t py = y0; py < y1; ++py)
      add_gradients(s.page.px + int64_t{py} * s.page.stride, s.page.stride, xa - rx, xb - rx,
                    rx, col_xx, col_yy, col_xy);
    float* rxx = cxx.get() + int64_t{cy} * cw;
    float* ryy = cyy.get() + int64_t{cy} * cw;
    float* rxy = cxy.get() + int64_t{cy} * cw;
    for (int32_t cx = 0; cx < cw; ++cx) {
      const int32_t x0 = std::max(cx * kCell, xa - rx), x1 = std::min((cx + 1) * kCell, xb - rx);
      int32_t sxx = 0, syy = 0, sxy = 0;
      for (int32_t x = x0; x < x1; ++x) {
        sxx += col_xx[x];
        syy += col_yy[x];
        sxy += col_xy[x];
      }
      rxx[cx] = static_cast<float>(sxx);
      ryy[cx] = static_cast<float>(syy);
      rxy[cx] = static_cast<float>(sxy);
    }
  }
  // Cells of bar-like texture: judged over their 3 x 3 neighbourhood, so that a wide bar or
  // space between cells does not break a symbol apart.
  block<float> mxx(alloc), myy(alloc), mxy(alloc);
  if (!mxx.take(ncells) || !myy.take(ncells) || !mxy.take(ncells)) return IMG_E_NOMEM;
  for (int32_t cy = 0; cy < ch; ++cy)
    for (int32_t cx = 0; cx < cw; ++cx) {
      float a = 0, b = 0, c = 0;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t x = cx + dx, y = cy + dy;
          if (x < 0 || y < 0 || x >= cw || y >= ch) continue;
          const int64_t i = int64_t{y} * cw + x;
          a += cxx[i];
          b += cyy[i];
          c += cxy[i];
        }
      const int64_t i = int64_t{cy} * cw + cx;
      const double energy = a + b;
      const double coherence = energy > 0 ? sqrt((a - b) * (a - b) + 4.0 * c * c) / energy : 0;
      const bool bars = energy / (9.0 * kCell * kCell) > kMinEnergy && coherence > kMinCoherence;
      mxx[i] = a;
      myy[i] = b;
      mxy[i] = c;
      labels[i] = bars ? -1 : 0;  // -1: bar-like, not yet in a region
    }
  // Regions: cells joined to neighbours whose bars run the same way.
  int32_t ncands = 0, next_label = 0;
  for (int64_t start = 0; start < ncells; ++start) {
    if (labels[start] != -1) continue;
    candidate c;
    c.label = ++next_label;
    int64_t head = 0, tail = 0;
    queue[tail++] = static_cast<int32_t>(start);
    labels[start] = c.label;
    c.cx0 = c.cx1 = static_cast<int32_t>(start % cw);
    c.cy0 = c.cy1 = static_cast<int32_t>(start / cw);
    while (head < tail) {
      const int32_t i = queue[head++];
      const int32_t x = i % cw, y = i / cw;
      c.xx += mxx[i];
      c.yy += myy[i];
      c.xy += mxy[i];
      ++c.cells;
      c.cx0 = std::min(c.cx0, x);
      c.cx1 = std::max(c.cx1, x);
      c.cy0 = std::min(c.cy0, y);
      c.cy1 = std::max(c.cy1, y);
      const double ea = mxx[i] + myy[i];
      const double ca = (mxx[i] - myy[i]) / ea, sa = 2 * mxy[i] / ea;
      const double na = sqrt(ca * ca + sa * sa);
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= cw || ny >= ch) continue;
          const int32_t j = ny * cw + nx;
          if (labels[j] != -1) continue;
          const double eb = mxx[j] + myy[j];
          const double cb = (mxx[j] - myy[j]) / eb, sb = 2 * mxy[j] / eb;
          const double nb = sqrt(cb * cb + sb * sb);
          if ((ca * cb + sa * sb) < kJoinCos * na * nb) continue;
          labels[j] = c.label;
          queue[tail++] = j;
        }
    }
    if (c.cells < kMinCells) continue;
    // The largest regions are kept, up to kMaxCandidates.
    if (ncands < kMaxCandidates) {
      cands[ncands++] = c;
    } else {
      int32_t smallest = 0;
      for (int32_t k = 1; k < ncands; ++k)
        if (cands[k].cells < cands[smallest].cells) smallest = k;
      if (cands[smallest].cells < c.cells) cands[smallest] = c;
    }
  }
  for (int32_t k = 0; k < ncands; ++k) scan_candidate(s, cands[k], labels.get(), cw, rx, ry);

  // Reading order: top to bottom, then left to right.
  std::sort(s.found.get(), s.found.get() + s.nfound,
            [](const vyrops_symbol& a, const vyrops_symbol& b) {
              return a.y != b.y ? a.y < b.y : a.x < b.x;
            });
  for (int32_t k = 0; k < s.nfound && k < capacity; ++k) found[k] = s.found[k];
  *count = s.total;
  return s.total > 0 ? IMG_OK : IMG_E_NOCODE;
}

}  // namespace vyrops

extern "C" {

VYROPS_API int32_t vyrops_scan_barcodes(const vyrops_env* env, img_allocator* alloc,
                                        img_record* src, const vyrops_scan_options* options,
                                        vyrops_symbol* found, int32_t capacity, int32_t* count) {
  return vyrops::scan_page(env, alloc, src, options, found, capacity, count);
}

VYROPS_API const char* vyrops_symbology_name(int32_t type) {
  switch (type) {
    case VYROPS_CODE39: return "code39";
    case VYROPS_CODE39X: return "code39x";
    case VYROPS_CODE128: return "code128";
    default: return nullptr;
  }
}

VYROPS_API int32_t vyrops_symbology_of(const char* name) {
  if (!name) return 0;
  for (int32_t t : {VYROPS_CODE39, VYROPS_CODE39X, VYROPS_CODE128})
    if (strcmp(name, vyrops_symbology_name(t)) == 0) return t;
  return 0;
}

}  // extern "C"
