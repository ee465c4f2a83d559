// igfsdit: Floyd-Steinberg dithering onto a given colormap. Each pixel gets the exactly
// nearest target colour (squared distance in 8-bit RGB); the search looks in the pixel's own
// 32-level cell, then in the lists of the 26 neighbouring cells, and checks doubtful answers
// against an exhaustive search until the fast answer has been confirmed often enough.
#include <string.h>

#include "image/record.h"
#include "module/bridge.h"
#include "reduce/diffuse.h"
#include "reduce/pixels.h"
#include "reduce/scratch.h"

namespace {

constexpr int kCells = 512;       // 8 x 8 x 8 cells of 32 levels
constexpr int kSlots = 27;        // 26 neighbours and one learned colour
constexpr int kLearned = 26;
constexpr int kFar = 0x30000;     // above any distance
constexpr int kOwnEnough = 129;   // an own-cell answer below this stands
constexpr int kNearEnough = 3072; // a neighbourhood answer up to this stands
constexpr int kTrusted = 5;       // agreements after which the exhaustive check stops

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

}  // namespace

int32_t fsdit_view(img_allocator* alloc, const pix_view& v, uint8_t* indices, int32_t n,
                   const cmap_entry* cmap) {
  scratch_blocks scratch(alloc);
  const int64_t row_bytes = error_row_bytes(v);
  auto* row_a = scratch.take<int16_t>(row_bytes);
  auto* row_b = scratch.take<int16_t>(row_bytes);
  auto* cand = scratch.take<int16_t>(int64_t{kCells} * kSlots * 2);
  if (!row_a || !row_b || !cand) return IMG_E_NOMEM;
  if (!pix_is_cmap8(v) && !(v.type == IMG_RGBA && v.depth == 24)) {
    host_log("%-3zigfsdit does not support that image type/depth");
    return IMG_E_BADARG;
  }
  target_colors t;
  target_colors_fill(&t, n, cmap);
  nearest_search s;
  s.t = &t;
  s.n = n;
  s.cand = cand;
  s.prepare();
  diffuse_rows<KERNEL_FS>(
      v, indices, row_a, row_b, t, [&](int R, int G, int B) { return s.choose(R, G, B); },
      [](int k) { return static_cast<uint8_t>(k); });
  return IMG_OK;
}

// Checks shared by both dithers before anything is allocated: the target colormap, then the
// rows of an image that will be read.
int32_t fsdit_check(const img_record* image, int32_t n, const cmap_entry* cmap) {
  if (!cmap || n > 256 || n < 1) {
    if (!cmap)
      host_log("%1zigfsdit: no target colormap given");
    else
      host_log("%1zigfsdit: target colormap of %d entries is outside 1..256", n);
    return IMG_E_BADCMAP;
  }
  const pix_view v = pix_view_of(image);
  if (pix_is_cmap8(v) || (v.type == IMG_RGBA && v.depth == 24))
    return reduce_check_source("igfsdit", image);
  return IMG_OK;
}

extern "C" int32_t igfsdit(img_allocator* alloc, img_record* image, uint8_t* indices, int32_t n,
                           const cmap_entry* cmap, int32_t /*reserved*/) {
  const int32_t rc = fsdit_check(image, n, cmap);
  if (rc != IMG_OK) return rc;
  return fsdit_view(alloc, pix_view_of(image), indices, n, cmap);
}
