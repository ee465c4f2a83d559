// igfsdit: Floyd-Steinberg dithering onto a given colormap. Each pixel gets the nearest
// target colour (squared distance in 8-bit RGB) found in the pixel's own 32-level cell, then
// in the lists of the 26 neighbouring cells; doubtful answers are checked against an
// exhaustive search until the fast answer has been confirmed often enough.
//
// A cell's search takes the first nearest candidate in its search order (own list, then the
// neighbours' lists). Each 8-level subcell of a cell keeps that order but only the
// candidates that can be nearest somewhere in the subcell: one whose least distance to the
// subcell exceeds another's greatest distance can never be nearest there, nor tie with the
// nearest, so leaving it out changes no answer. The subcell lists are made the first time a
// pixel falls in the subcell, and the answer for each exact colour is remembered.
#include <string.h>

#include "image/record.h"
#include "module/bridge.h"
#include "reduce/diffuse.h"
#include "reduce/pixels.h"
#include "image/scratch.h"

namespace {

constexpr int kCells = 512;  // 8 x 8 x 8 cells of 32 levels
constexpr int kSlots = 27;   // 26 neighbours and one learned colour
constexpr int kLearned = 26;
constexpr int kFar = 0x30000;      // above any distance
constexpr int kOwnEnough = 129;    // an own-cell answer below this stands
constexpr int kNearEnough = 3072;  // a neighbourhood answer up to this stands
constexpr int kTrusted = 5;        // agreements after which the exhaustive check stops

constexpr int kSubcells = kCells * 64;   // 4 x 4 x 4 subcells of 8 levels per cell
constexpr int64_t kPoolBytes = 1 << 20;  // room for the subcell lists

inline int cell_of(int r, int g, int b) { return (r >> 5) * 64 + (g >> 5) * 8 + (b >> 5); }
inline int subcell_of(int r, int g, int b) {
  return cell_of(r, g, b) * 64 + ((r >> 3) & 3) * 16 + ((g >> 3) & 3) * 4 + ((b >> 3) & 3);
}

// What the search of one exact colour found, kept in a direct-mapped cache: colours repeat a
// great deal from pixel to pixel, and the cell search's answer depends only on the colour and
// on the cell's learned colour. Learning is rare, so a cell that learns a colour clears its
// colours' entries rather than every pixel checking for it.
namespace memo {
constexpr int kBits = 17;
constexpr uint32_t kSize = 1u << kBits;
// An entry: the colour bits its slot does not give (the top 2 of red and green, 3 of blue),
// flags, the cell search's choice and the exhaustive answer.
constexpr uint32_t kTag = 0xFFu, kValid = 1u << 8, kStands = 1u << 10,
                   kFound = 1u << 11, kHasExact = 1u << 12;
// The low 6, 6 and 5 bits of red, green and blue: colours that differ by less than 32 in
// every channel never share a slot.
constexpr uint32_t slot(int r, int g, int b) {
  return static_cast<uint32_t>((r & 0x3F) << 11 | (g & 0x3F) << 5 | (b & 0x1F));
}
constexpr uint32_t tag(int r, int g, int b) {
  return static_cast<uint32_t>((r >> 6) << 5 | (g >> 6) << 3 | (b >> 5));
}
// The same two from a pixel's lanes read as one 64-bit word (red in bits 0-15, green 16-31,
// blue 32-47): the wanted bits are masked and one multiplication moves each to its place in
// a window of the product, where no two copies overlap.
constexpr uint32_t slot(uint64_t rgb) {
  constexpr uint64_t kWanted = 0x3Fu | 0x3Full << 16 | 0x1Full << 32;
  constexpr uint64_t kMove = 1ull << 43 | 1ull << 21 | 1;
  return static_cast<uint32_t>(((rgb & kWanted) * kMove) >> 32) & (kSize - 1);
}
constexpr uint32_t tag(uint64_t rgb) {
  constexpr uint64_t kWanted = 0xC0u | 0xC0ull << 16 | 0xE0ull << 32;
  constexpr uint64_t kMove = 1ull << 36 | 1ull << 18 | 1;
  return static_cast<uint32_t>(((rgb & kWanted) * kMove) >> 37) & 0x7F;
}
// Both forms give the same slot and tag (forget_cell walks a cell's slots with the first).
constexpr bool word_forms_agree() {
  for (int r = 0; r < 256; r += 7)
    for (int g = 1; g < 256; g += 9)
      for (int b = 2; b < 256; b += 5) {
        const uint64_t rgb = uint64_t(r) | uint64_t(g) << 16 | uint64_t(b) << 32;
        if (slot(rgb) != slot(r, g, b) || tag(rgb) != tag(r, g, b)) return false;
      }
  return slot(uint64_t{255} | uint64_t{255} << 16 | uint64_t{255} << 32) == slot(255, 255, 255) &&
         tag(uint64_t{255} | uint64_t{255} << 16 | uint64_t{255} << 32) == tag(255, 255, 255);
}
static_assert(word_forms_agree());
inline int choice(uint32_t e) { return static_cast<int>((e >> 16) & 0xFF); }
inline int exact(uint32_t e) { return static_cast<int>(e >> 24); }
}  // namespace memo

// Where a subcell's lists are in the pool: own-cell candidates, then all candidates.
struct subcell_lists {
  int32_t at;  // offset + 1 in the pool; 0 = not made yet, -1 = the pool was full
  uint16_t own_n, all_n;
};

struct nearest_search {
  const target_colors* t;
  int32_t n;
  int16_t head[kCells];
  int16_t link[256];
  int16_t* cand;   // kCells x kSlots: neighbour list heads and the learned colour
  uint8_t* order;  // every cell's own list, then its neighbours' lists
  int32_t start[kCells + 1];
  int16_t own[kCells];
  subcell_lists* sub;  // kSubcells
  uint32_t* cache;     // memo::kSize
  uint8_t* pool;  // kPoolBytes
  int32_t pool_used = 0;
  int32_t agree = 0;
  // The entries taken without a check: those that stand, or once the counter trusts the
  // search, every one that found a candidate.
  uint32_t accept = memo::kStands;
  int32_t checks = 0;          // answers checked so far (each one changes the state)
  const uint8_t* first_index;  // where the first pixel's index goes

  inline int dist(int k, int R, int G, int B) const {
    const int dr = R - t->r[k], dg = G - t->g[k], db = B - t->b[k];
    return dr * dr + dg * dg + db * db;
  }

  void prepare() {
    for (int c = 0; c < kCells; ++c) head[c] = -1;
    for (int i = 0; i < n; ++i) {
      const int c = cell_of(t->r[i], t->g[i], t->b[i]);
      link[i] = head[c];
      head[c] = static_cast<int16_t>(i);
    }
    int32_t used = 0;
    auto append_list = [&](int k) {
      for (; k >= 0; k = link[k]) order[used++] = static_cast<uint8_t>(k);
    };
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 8; ++b)
        for (int c = 0; c < 8; ++c) {
          const int self = a * 64 + b * 8 + c;
          int16_t* slots = cand + self * kSlots;
          int filled = 0;
          for (int a2 = a > 0 ? a - 1 : 0; a2 <= (a < 7 ? a + 1 : 7); ++a2)
            for (int b2 = b > 0 ? b - 1 : 0; b2 <= (b < 7 ? b + 1 : 7); ++b2)
              for (int c2 = c > 0 ? c - 1 : 0; c2 <= (c < 7 ? c + 1 : 7); ++c2) {
                const int16_t h = head[a2 * 64 + b2 * 8 + c2];
                if (h != head[self]) slots[filled++] = h;
              }
          for (; filled < kSlots; ++filled) slots[filled] = -1;
          start[self] = used;
          append_list(head[self]);
          own[self] = static_cast<int16_t>(used - start[self]);
          for (int s = 0; s < kLearned; ++s) append_list(slots[s]);
        }
    start[kCells] = used;
  }

  // Greatest and least squared distances from target k to the subcell box lo..lo+7.
  void box_distances(int k, const int lo[3], int* far_d, int* near_d) const {
    const int v[3] = {t->r[k], t->g[k], t->b[k]};
    int f = 0, m = 0;
    for (int c = 0; c < 3; ++c) {
      const int below = v[c] - lo[c], above = lo[c] + 7 - v[c];
      const int fc = below > above ? below : above;
      const int mc = below < 0 ? -below : (above < 0 ? -above : 0);
      f += fc * fc;
      m += mc * mc;
    }
    *far_d = f;
    *near_d = m;
  }

  // True when target c is farther than target j from every colour of the box lo..lo+7. The
  // difference of the two squared distances is affine in the colour, so its least value over
  // the box is at the corner that each channel's sign picks.
  bool beaten_everywhere(int c, int j, const int lo[3]) const {
    const int cv[3] = {t->r[c], t->g[c], t->b[c]}, jv[3] = {t->r[j], t->g[j], t->b[j]};
    int64_t least = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const int step = cv[ch] - jv[ch];
      const int p = step > 0 ? lo[ch] + 7 : lo[ch];
      least += int64_t{cv[ch]} * cv[ch] - int64_t{jv[ch]} * jv[ch] - 2 * int64_t{p} * step;
    }
    return least > 0;
  }

  // Copies the candidates of seq[0..count) that can be nearest in the box, in order: first
  // those whose least distance is within the smallest greatest distance, then those that no
  // kept candidate beats everywhere in the box.
  int prune(const uint8_t* seq, int count, const int lo[3], uint8_t* out) const {
    int bound = kFar;
    for (int i = 0; i < count; ++i) {
      int f, m;
      box_distances(seq[i], lo, &f, &m);
      if (f < bound) bound = f;
    }
    uint8_t near_list[256];
    int near_n = 0;
    for (int i = 0; i < count; ++i) {
      int f, m;
      box_distances(seq[i], lo, &f, &m);
      if (m <= bound) near_list[near_n++] = seq[i];
    }
    int kept = 0;
    for (int i = 0; i < near_n; ++i) {
      bool beaten = false;
      for (int j = 0; j < near_n && !beaten; ++j)
        beaten = j != i && beaten_everywhere(near_list[i], near_list[j], lo);
      if (!beaten) out[kept++] = near_list[i];
    }
    return kept;
  }

  const subcell_lists& lists_for(int cell, int R, int G, int B) {
    subcell_lists& s = sub[subcell_of(R, G, B)];
    if (s.at != 0) return s;
    const int own_n = own[cell], all_n = start[cell + 1] - start[cell];
    if (pool_used + own_n + all_n > kPoolBytes) {
      s.at = -1;
      return s;
    }
    const int lo[3] = {R & ~7, G & ~7, B & ~7};
    const uint8_t* seq = order + start[cell];
    uint8_t* out = pool + pool_used;
    s.own_n = static_cast<uint16_t>(prune(seq, own_n, lo, out));
    s.all_n = static_cast<uint16_t>(prune(seq, all_n, lo, out + s.own_n));
    s.at = pool_used + 1;
    pool_used += s.own_n + s.all_n;
    return s;
  }

  // First nearest of a list: a strictly smaller distance replaces the choice.
  inline void scan(const uint8_t* list, int count, int R, int G, int B, int& best,
                   int& choice) const {
    for (int i = 0; i < count; ++i) {
      const int k = list[i];
      const int d = dist(k, R, G, B);
      choice = d < best ? k : choice;
      best = d < best ? d : best;
    }
  }

  // The cell search: the own list (an answer below kOwnEnough stands), then the neighbours'
  // lists and the learned colour's list. Returns whether the answer stands without a check.
  bool search(int cell, int R, int G, int B, int& best, int& choice) {
    const subcell_lists& s = lists_for(cell, R, G, B);
    const uint8_t* own_list;
    const uint8_t* all_list;
    int own_n, all_n;
    if (s.at > 0) {
      own_list = pool + s.at - 1;
      own_n = s.own_n;
      all_list = own_list + own_n;
      all_n = s.all_n;
    } else {
      own_list = all_list = order + start[cell];
      own_n = own[cell];
      all_n = start[cell + 1] - start[cell];
    }
    scan(own_list, own_n, R, G, B, best, choice);
    if (own_n > 0 && best < kOwnEnough) return true;
    best = kFar;
    scan(all_list, all_n, R, G, B, best, choice);
    for (int k = cand[cell * kSlots + kLearned]; k >= 0; k = link[k]) {
      const int d = dist(k, R, G, B);
      if (d < best) {
        best = d;
        choice = k;
      }
    }
    return best <= kNearEnough;
  }

  // The exhaustive search: every target, the lowest index winning a tie.
  int exhaustive(int R, int G, int B) const {
    int best = kFar, k_best = 0;
    for (int k = 0; k < n; ++k) {
      const int d = dist(k, R, G, B);
      if (d < best) {
        best = d;
        k_best = k;
        if (d == 0) break;
      }
    }
    return k_best;
  }

  int32_t events() const { return checks; }

  // The usual case, an answer remembered that stands, is kept inline in the row loop. o is
  // where the pixel's index goes; a speculative search gives -1 rather than check an answer.
  [[gnu::always_inline]] inline int choose(rgb_lanes c, const uint8_t* o, bool speculative) {
    uint64_t rgb;
    memcpy(&rgb, &c, sizeof rgb);
    uint32_t* slot = cache + memo::slot(rgb);
    const uint32_t e = *slot;
    const uint32_t want = memo::tag(rgb) | memo::kValid;
    if ((e & (memo::kTag | memo::kValid)) == want && (e & accept)) return memo::choice(e);
    return choose_slow(c[0], c[1], c[2], slot, e, want, o, speculative);
  }

  // Clears the entries of every colour of a cell: the slot gives the low 6, 6 and 5 bits of
  // red, green and blue, so bit 5 of red and green is the cell's and the rest run free.
  void forget_cell(int cell) {
    const int a = cell >> 6, b = (cell >> 3) & 7, c = cell & 7;
    const uint32_t tag = memo::tag(a << 5, b << 5, c << 5);
    for (int r = 0; r < 32; ++r)
      for (int g = 0; g < 32; ++g) {
        uint32_t* row = cache + memo::slot((a & 1) << 5 | r, (b & 1) << 5 | g, 0);
        for (int i = 0; i < 32; ++i)
          if ((row[i] & (memo::kTag | memo::kValid)) == (tag | memo::kValid)) row[i] = 0;
      }
  }

  [[gnu::noinline]] int choose_slow(int R, int G, int B, uint32_t* slot, uint32_t e,
                                    uint32_t want, const uint8_t* o, bool speculative) {
    const int cell = cell_of(R, G, B);
    if ((e & (memo::kTag | memo::kValid)) != want) {
      int best = kFar, choice = 0;
      const bool stands = search(cell, R, G, B, best, choice);
      e = want | static_cast<uint32_t>(choice) << 16;
      if (stands) e |= memo::kStands;
      if (best != kFar) e |= memo::kFound;
      *slot = e;
    }
    const bool found = e & memo::kFound;
    if ((e & memo::kStands) || (found && agree >= kTrusted)) return memo::choice(e);
    if (speculative) return -1;
    ++checks;
    // The colour chosen for the preceding pixel (none before the first: 0).
    const int last = o == first_index ? 0 : o[-1];
    // A doubtful answer is checked against the exhaustive search.
    if (!(e & memo::kHasExact)) {
      e |= memo::kHasExact | static_cast<uint32_t>(exhaustive(R, G, B)) << 24;
      *slot = e;
    }
    const int exact = memo::exact(e);
    if (exact == (found ? memo::choice(e) : last)) {
      ++agree;
    } else {
      --agree;
      int16_t& learn = cand[cell * kSlots + kLearned];
      // Later pixels of this cell search the exhaustive answer's list too.
      if (learn < 0) {
        learn = static_cast<int16_t>(exact);
        forget_cell(cell);
      }
    }
    accept = agree >= kTrusted ? memo::kFound : memo::kStands;
    return exact;
  }
};

}  // namespace

int32_t fsdit_view(img_allocator* alloc, const pix_view& v, uint8_t* indices, int32_t n,
                   const cmap_entry* cmap) {
  scratch_blocks scratch(alloc);
  const int64_t row_bytes = error_row_bytes(v);
  auto* row_a = scratch.take<int16_t>(row_bytes);
  auto* row_b = scratch.take<int16_t>(row_bytes);
  auto* row_c = scratch.take<int16_t>(row_bytes);
  auto* cand = scratch.take<int16_t>(int64_t{kCells} * kSlots * 2);
  auto* order = scratch.take<uint8_t>(int64_t{kSlots} * 256);
  auto* sub = scratch.take<subcell_lists>(int64_t{kSubcells} * sizeof(subcell_lists));
  auto* pool = scratch.take<uint8_t>(kPoolBytes);
  auto* cache = scratch.take<uint32_t>(int64_t{memo::kSize} * 4);
  if (!row_a || !row_b || !row_c || !cand || !order || !sub || !pool || !cache)
    return IMG_E_NOMEM;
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
  s.order = order;
  s.sub = sub;
  s.pool = pool;
  s.cache = cache;
  s.first_index = indices;
  s.prepare();
  int16_t* const rows[3] = {row_a, row_b, row_c};
  diffuse_rows_paired(v, indices, rows, t, s);
  return IMG_OK;
}

// Checks shared by both dithers before anything is allocated: the target colormap, then the
// rows of an image that will be read.
int32_t fsdit_check(const img_record* image, const uint8_t* indices, int32_t n,
                    const cmap_entry* cmap) {
  if (!cmap || n > 256 || n < 1) {
    if (!cmap)
      host_log("%1zigfsdit: no target colormap given");
    else
      host_log("%1zigfsdit: target colormap of %d entries is outside 1..256", n);
    return IMG_E_BADCMAP;
  }
  const int32_t rc = reduce_check_args("igfsdit", image, indices);
  if (rc != IMG_OK) return rc;
  const pix_view v = pix_view_of(image);
  if (pix_is_cmap8(v) || (v.type == IMG_RGBA && v.depth == 24))
    return reduce_check_source("igfsdit", image);
  return IMG_OK;
}

extern "C" int32_t igfsdit(img_allocator* alloc, img_record* image, uint8_t* indices, int32_t n,
                           const cmap_entry* cmap, int32_t /*reserved*/) {
  const int32_t rc = fsdit_check(image, indices, n, cmap);
  if (rc != IMG_OK) return rc;
  return fsdit_view(alloc, pix_view_of(image), indices, n, cmap);
}
