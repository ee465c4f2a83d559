// Recognises a colour-cube target colormap and makes its per-channel tables (see
// reduce/fsdit_cube.h for when a table's answer is the cell search's).
#include "reduce/fsdit_cube.h"

namespace {

// One channel's tables over its sorted levels; stride is a level's step in the grid.
void channel_make(const int* levels, int m, uint32_t stride, int lane, uint32_t* key,
                  uint64_t* level, const bool* present) {
  int j = 0;  // the greatest level at or below v, or the least level
  for (int v = 0; v < 256; ++v) {
    while (j + 1 < m && levels[j + 1] <= v) ++j;
    int best = j;
    bool refused = false;
    if (levels[j] < v && j + 1 < m) {
      const int below = v - levels[j], above = levels[j + 1] - v;
      if (above < below) best = j + 1;
      refused = above == below;  // two colours equally near
    }
    const int l = levels[best], d = v - l;
    const int cell = v >> 5, level_cell = l >> 5;
    // Outside the neighbourhood of the value's cell.
    if (level_cell < cell - 1 || level_cell > cell + 1) refused = true;
    // In another cell, while an own-cell level within 11 may make an answer below 129.
    if (level_cell != cell)
      for (int u = v - 11; u <= v + 11 && !refused; ++u)
        refused = u >= 0 && u < 256 && present[u] && u >> 5 == cell;
    key[v] = static_cast<uint32_t>(best) * stride |
             static_cast<uint32_t>(d * d + (refused ? 3073 : 0)) << 8;
    level[v] = static_cast<uint64_t>(l) << (16 * lane);
  }
}

}  // namespace

bool cube_tables_make(cube_tables* q, const target_colors& t, int32_t n) {
  if (n < 1 || n > 256) return false;
  const int16_t* const chan[3] = {t.r, t.g, t.b};
  bool present[3][256] = {};
  for (int ch = 0; ch < 3; ++ch)
    for (int i = 0; i < n; ++i) present[ch][chan[ch][i]] = true;
  int levels[3][256], m[3] = {0, 0, 0}, rank[3][256];
  for (int ch = 0; ch < 3; ++ch)
    for (int v = 0; v < 256; ++v)
      if (present[ch][v]) {
        rank[ch][v] = m[ch];
        levels[ch][m[ch]++] = v;
      }
  const int places = m[0] * m[1] * m[2];
  if (places > n) return false;  // some combination is missing
  const uint32_t stride[3] = {static_cast<uint32_t>(m[1] * m[2]), static_cast<uint32_t>(m[2]),
                              1};
  bool filled[256] = {};
  int distinct = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t p = rank[0][t.r[i]] * stride[0] + rank[1][t.g[i]] * stride[1] +
                       static_cast<uint32_t>(rank[2][t.b[i]]);
    distinct += !filled[p];
    filled[p] = true;
    q->entry[p] = static_cast<uint8_t>(i);  // the highest index holding the colour
  }
  if (distinct != places) return false;
  uint32_t most = 0;  // the greatest distance over all colours, or refused
  for (int ch = 0; ch < 3; ++ch) {
    channel_make(levels[ch], m[ch], stride[ch], ch, q->key[ch], q->level[ch], present[ch]);
    uint32_t channel_most = 0;
    for (int v = 0; v < 256; ++v)
      channel_most = q->key[ch][v] >> 8 > channel_most ? q->key[ch][v] >> 8 : channel_most;
    most += channel_most;
  }
  q->whole = most < kCubeRefused >> 8;
  return true;
}

void diffuse_rows_cube(const pix_view& v, uint8_t* out, int16_t* const* rows,
                       const cube_tables& q) {
  const int w = v.width, h = v.height;
  if (w <= 0 || h <= 0) return;
  const row_converter convert(v);
  const rgb_lanes keep_rgb = {-1, -1, -1, 0};
  struct row_run {
    const int16_t* cur;
    int16_t* below;  // on the last row, a row whose values are never read
    uint8_t* out;
    rgb_lanes carry;      // 7/16 of the pixel to the left
    pair_lanes gathered;  // low half: what below[x - 1] has gathered; high half: below[x]
  };
  // Row y works on error row y % 4 and adds to the next one, which it fills first.
  auto start = [&](int y) {
    int16_t* below = rows[(y + 1) % 4];
    if (y + 1 < h) convert(y + 1, below);
    return row_run{rows[y % 4], y + 1 < h ? below : rows[4], out + int64_t{y} * w, {}, {}};
  };
  // Pixel x of a row: its colour's answer, and its error to the neighbours. (Left of the
  // first pixel is room whose values are never read.)
  auto take = [&](row_run& r, int x) __attribute__((always_inline)) {
    rgb_lanes c = (lanes_load(r.cur + 3 * x) + r.carry) & keep_rgb;
    c = c < 0 ? 0 : c;
    c = c > 255 ? 255 : c;
    uint64_t rgb;
    memcpy(&rgb, &c, sizeof rgb);
    const uint32_t R = rgb & 0xFF, G = rgb >> 16 & 0xFF, B = rgb >> 32 & 0xFF;
    r.out[x] = q.entry[(q.key[0][R] + q.key[1][G] + q.key[2][B]) & 0xFF];
    const uint64_t lv = q.level[0][R] | q.level[1][G] | q.level[2][B];
    rgb_lanes level;
    memcpy(&level, &lv, sizeof lv);
    const rgb_lanes e = c - level;
    const pair_lanes s73 = fs_shares<7, 3>(e);
    r.carry = low_half(s73);
    int16_t* p = r.below + 3 * (x - 1);
    lanes_store(p, lanes_load(p) + low_half(r.gathered) + high_half(s73));
    r.gathered = shift_down(r.gathered) + fs_shares<5, 1>(e);
  };
  auto finish = [&](row_run& r) __attribute__((always_inline)) {
    int16_t* p = r.below + 3 * (w - 1);
    lanes_store(p, lanes_load(p) + low_half(r.gathered));
  };
  convert(0, rows[0]);
  for (int y = 0; y < h; y += 3) {
    // The rows of the step (one or two at the bottom), each finished as soon as it has taken
    // its last pixel: the row below reads that pixel's value next.
    const int count = h - y < 3 ? h - y : 3;
    row_run a = start(y), b = count > 1 ? start(y + 1) : row_run{},
            c = count > 2 ? start(y + 2) : row_run{};
    auto step = [&](row_run& r, int x) __attribute__((always_inline)) {
      take(r, x);
      if (x == w - 1) finish(r);
    };
    // Pixel x of the top row, x - 1 of the middle one, x - 2 of the bottom one: each row
    // reads a value just as the row above has stored it whole.
    auto edge = [&](int x) __attribute__((always_inline)) {
      if (x < w) step(a, x);
      if (count > 1 && x >= 1 && x - 1 < w) step(b, x - 1);
      if (count > 2 && x >= 2 && x - 2 < w) step(c, x - 2);
    };
    int x = 0;
    for (; x < 2 && x < w; ++x) edge(x);
    if (count == 3)
      for (; x < w - 1; ++x) {
        take(a, x);
        take(b, x - 1);
        take(c, x - 2);
      }
    for (; x < w + 2; ++x) edge(x);
  }
}
