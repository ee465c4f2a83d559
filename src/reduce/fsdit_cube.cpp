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
  for (int ch = 0; ch < 3; ++ch)
    channel_make(levels[ch], m[ch], stride[ch], ch, q->key[ch], q->level[ch], present[ch]);
  return true;
}
