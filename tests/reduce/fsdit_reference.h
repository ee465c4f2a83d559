// A plain rendering of igfsdit's colour choice, list by list as the search is described:
// the own cell, the 26 neighbours' lists and the learned slot, the agreement counter and the
// exhaustive check. The module's search must choose exactly as this one does.
#pragma once
#include <string.h>

#include <utility>
#include <vector>

#include "reduce/diffuse.h"

namespace fsdit_reference {

constexpr int kCells = 512;  // 8 x 8 x 8 cells of 32 levels
constexpr int kSlots = 27;   // 26 neighbours and one learned colour
constexpr int kLearned = 26;
constexpr int kFar = 0x30000;      // above any distance
constexpr int kOwnEnough = 129;    // an own-cell answer below this stands
constexpr int kNearEnough = 3072;  // a neighbourhood answer up to this stands
constexpr int kTrusted = 5;        // agreements after which the exhaustive check stops

inline int cell_of(int r, int g, int b) { return (r >> 5) * 64 + (g >> 5) * 8 + (b >> 5); }

struct nearest_search {
  const target_colors* t;
  int32_t n;
  int16_t head[kCells];
  int16_t link[256];
  int16_t* cand;  // kCells x kSlots
  int32_t agree = 0;
  int last = 0;  // the colour chosen for the preceding pixel

  inline int dist(int k, int R, int G, int B) const {
    const int dr = R - t->r[k], dg = G - t->g[k], db = B - t->b[k];
    return dr * dr + dg * dg + db * db;
  }

  // Walks the list from k; true when an exact match ended it.
  inline bool walk(int k, int R, int G, int B, int& best, int& choice) const {
    for (; k >= 0; k = link[k]) {
      const int d = dist(k, R, G, B);
      if (d < best) {
        best = d;
        choice = k;
        if (d == 0) return true;
      }
    }
    return false;
  }

  void prepare() {
    for (int c = 0; c < kCells; ++c) head[c] = -1;
    for (int i = 0; i < n; ++i) {
      const int c = cell_of(t->r[i], t->g[i], t->b[i]);
      link[i] = head[c];
      head[c] = static_cast<int16_t>(i);
    }
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 8; ++b)
        for (int c = 0; c < 8; ++c) {
          const int self = a * 64 + b * 8 + c;
          int16_t* slots = cand + self * kSlots;
          int used = 0;
          for (int a2 = a > 0 ? a - 1 : 0; a2 <= (a < 7 ? a + 1 : 7); ++a2)
            for (int b2 = b > 0 ? b - 1 : 0; b2 <= (b < 7 ? b + 1 : 7); ++b2)
              for (int c2 = c > 0 ? c - 1 : 0; c2 <= (c < 7 ? c + 1 : 7); ++c2) {
                const int16_t h = head[a2 * 64 + b2 * 8 + c2];
                if (h != head[self]) slots[used++] = h;
              }
          for (; used < kSlots; ++used) slots[used] = -1;
        }
  }

  int choose(int R, int G, int B) {
    const int cell = cell_of(R, G, B);
    int best = kFar;
    int choice = last;
    if (walk(head[cell], R, G, B, best, choice)) return last = choice;
    if (head[cell] >= 0 && best < kOwnEnough) return last = choice;
    int16_t* slots = cand + cell * kSlots;
    for (int s = 0; s < kSlots; ++s)
      if (slots[s] >= 0 && walk(slots[s], R, G, B, best, choice)) return last = choice;
    if (best != kFar && (agree >= kTrusted || best <= kNearEnough)) return last = choice;
    // Exhaustive check: the lowest index wins a tie.
    int best_all = kFar, exact = 0;
    for (int k = 0; k < n; ++k) {
      const int d = dist(k, R, G, B);
      if (d < best_all) {
        best_all = d;
        exact = k;
        if (d == 0) break;
      }
    }
    if (exact == choice) {
      ++agree;
    } else {
      --agree;
      if (slots[kLearned] < 0) slots[kLearned] = static_cast<int16_t>(exact);
    }
    return last = exact;
  }
};

// Dithers like igfsdit with the plain search and the plain Floyd-Steinberg rows: every share
// added in place in 16 bits, through the weight tables.
inline void dither(const pix_view& v, uint8_t* indices, int32_t n, const cmap_entry* cmap) {
  const int w = v.width, h = v.height;
  std::vector<int16_t> cur(static_cast<size_t>(3 * w + 3)), next(cur.size());
  std::vector<int16_t> cand(kCells * kSlots);
  target_colors t;
  target_colors_fill(&t, n, cmap);
  nearest_search s;
  s.t = &t;
  s.n = n;
  s.cand = cand.data();
  s.prepare();
  auto pixel = [&](int x, int y, int c) {
    const uint8_t* row = v.data + y * v.stride;
    if (pix_is_cmap8(v)) {
      const cmap_entry e = row[x] < v.cmap_length ? v.cmap[row[x]] : cmap_entry{0, 0, 0};
      return (c == 0 ? e.red : c == 1 ? e.green : e.blue) >> 8;
    }
    return static_cast<int>(row[3 * x + c]);
  };
  auto load = [&](int y, std::vector<int16_t>& row) {
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        row[static_cast<size_t>(3 * x + c)] = static_cast<int16_t>(pixel(x, y, c));
  };
  load(0, next);
  for (int y = 0; y < h; ++y) {
    std::swap(cur, next);
    if (y < h - 1) load(y + 1, next);
    for (int x = 0; x < w; ++x) {
      int rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = clamp255(cur[static_cast<size_t>(3 * x + c)]);
      const int k = s.choose(rgb[0], rgb[1], rgb[2]);
      indices[y * w + x] = static_cast<uint8_t>(k);
      const int target[3] = {t.r[k], t.g[k], t.b[k]};
      for (int c = 0; c < 3; ++c) {
        const int e = rgb[c] - target[c];
        auto at = [&](std::vector<int16_t>& row, int xx) -> int16_t& {
          return row[static_cast<size_t>(3 * xx + c)];
        };
        if (x < w - 1) add16(at(cur, x + 1), kFsTables.t7.at()[e]);
        if (y < h - 1) {
          add16(at(next, x), kFsTables.t5.at()[e]);
          if (x > 0) add16(at(next, x - 1), kFsTables.t3.at()[e]);
          if (x < w - 1) add16(at(next, x + 1), kFsTables.t1.at()[e]);
        }
      }
    }
  }
}

}  // namespace fsdit_reference
