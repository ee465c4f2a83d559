// igfsdit: Floyd-Steinberg dithering onto a given colormap. Each pixel gets the nearest
// target colour (squared distance in 8-bit RGB) found in the pixel's own 32-level cell, then
// in the lists of the 26 neighbouring cells; doubtful answers are checked against an
// exhaustive search until the fast answer has been confirmed often enough.
//
// A cell's search takes the first nearest candidate in its search order (own list, then the
// neighbours' lists, then the learned colour's). Each 8-level subcell of a cell keeps that
// order but only the candidates that can be the first nearest somewhere in the subcell (see
// prune), so leaving the others out changes no answer. A subcell's first few colours are
// searched one at a time; when more come, the answers of all its 512 colours are made at
// once, side by side (reduce/fsdit_fill.h), with a bit per colour telling whether its answer
// stands without a check. The exhaustive search tries every target side by side (reduce/nearest.h);
// five rows are dithered at once, each behind the one above (reduce/diffuse.h). Onto a
// colour cube, per-channel tables answer most colours before any of this (reduce/fsdit_cube.h).
#include <string.h>

#include <type_traits>

#include "image/record.h"
#include "module/bridge.h"
#include "reduce/diffuse.h"
#include "reduce/fsdit_cube.h"
#include "reduce/fsdit_fill.h"
#include "reduce/nearest.h"
#include "reduce/pixels.h"
#include "image/scratch.h"

namespace {

constexpr int kCells = 512;  // 8 x 8 x 8 cells of 32 levels
constexpr int kSlots = 27;   // 26 neighbours and one learned colour
constexpr int kLearned = 26;
constexpr int kTrusted = 5;  // agreements after which the exhaustive check stops

constexpr int kSubcells = kCells * 64;   // 4 x 4 x 4 subcells of 8 levels per cell
// A subcell's candidates: at most 256 of its own cell, and all targets once each plus the
// learned colour's list.
constexpr int kWorkRows = 256 + 512;
// A subcell's first colours are searched one at a time; its answers are made all at once
// when more come (a colour search costs a fraction of making a subcell's answers).
constexpr int kTouches = 4;

inline int cell_of(int r, int g, int b) { return (r >> 5) * 64 + (g >> 5) * 8 + (b >> 5); }

// The answers of every colour of a subcell, made the first time a pixel falls in it: colours
// repeat a great deal from pixel to pixel, neighbouring pixels fall in the same subcells, and
// the cell search's answer depends only on the colour and on the cell's learned colour. A
// cell that learns a colour has its subcells' answers made again when next needed.
namespace answers {
// A subcell's word: the byte offset of its block in the pool (from bit kShift) and flags.
constexpr uint32_t kMake = 1,      // the answers must be made (again)
    kDoubtful = 2,                 // some answers do not stand without a check
    kUnchecked = 4,                // no candidate anywhere near: answers are exhaustive ones
    kNoBlock = 8;                  // no block given yet
constexpr int kShift = 4;
constexpr uint32_t kFlags = (1u << kShift) - 1;
// A block (fill_subcell): an answer per colour. Its bits, a bit per colour (the answer
// stands; with kUnchecked: the answer is known), are kept apart, at the block's offset over
// kBlock / kBits, so that a block is a power of two bytes and the blocks' pages hold nothing
// that the usual case does not read.
constexpr int kBlock = kSubcellColours;
constexpr int kBits = kSubcellBits;
constexpr uint32_t bits_at(uint32_t word) { return (word >> kShift) / (kBlock / kBits); }
// A subcell's number: the top 5 bits of red, green and blue.
constexpr uint32_t index(int r, int g, int b) {
  return static_cast<uint32_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
}
// A colour's place in its subcell's block: the low 3 bits of red, green and blue.
constexpr uint32_t place(int r, int g, int b) {
  return static_cast<uint32_t>((r & 7) << 6 | (g & 7) << 3 | (b & 7));
}
// The same two from a pixel's lanes read as one 64-bit word (red in bits 0-15, green 16-31,
// blue 32-47): the wanted bits are masked and one multiplication moves each to its place in
// a window of the product, where no two copies overlap.
// (At run time the multiplier is hidden from the compiler, which would otherwise spell the
// multiplication out as shifts and additions, three times the instructions.)
constexpr uint64_t multiplier(uint64_t m) {
  if (!std::is_constant_evaluated()) asm("" : "+r"(m));
  return m;
}
constexpr uint32_t index(uint64_t rgb) {
  constexpr uint64_t kWanted = 0xF8u | 0xF8ull << 16 | 0xF8ull << 32;
  uint64_t move = multiplier(1ull << 42 | 1ull << 21 | 1);
  return static_cast<uint32_t>(((rgb & kWanted) * move) >> 35) & 0x7FFF;
}
constexpr uint32_t place(uint64_t rgb) {
  constexpr uint64_t kWanted = 7u | 7ull << 16 | 7ull << 32;
  uint64_t move = multiplier(1ull << 38 | 1ull << 19 | 1);
  return static_cast<uint32_t>(((rgb & kWanted) * move) >> 32) & 0x1FF;
}
constexpr bool word_forms_agree() {
  for (int v = 0; v < 256; ++v) {
    const int colours[4][3] = {{v, 0, 0}, {0, v, 0}, {0, 0, v}, {v, 255 - v, v ^ 0x5A}};
    for (const auto& c : colours) {
      const uint64_t rgb = uint64_t(c[0]) | uint64_t(c[1]) << 16 | uint64_t(c[2]) << 32;
      if (index(rgb) != index(c[0], c[1], c[2]) || place(rgb) != place(c[0], c[1], c[2]))
        return false;
    }
  }
  return true;
}
static_assert(word_forms_agree());
static_assert(uint64_t{kSubcells} * kBlock << kShift <= UINT32_MAX);  // offsets fit a word
}  // namespace answers

// The greatest (low half) and least (high half) squared distance from a level v to the
// levels lo..lo+7 of a subcell, by v - lo; at(lo)[v] is the entry of v.
struct box_spans {
  uint64_t v[511];
  constexpr const uint64_t* at(int lo) const { return v + 255 - lo; }
};
constexpr box_spans box_spans_make() {
  box_spans s{};
  for (int d = -255; d <= 255; ++d) {
    const uint64_t far = static_cast<uint64_t>(d > 7 - d ? d : 7 - d);
    const uint64_t near = static_cast<uint64_t>(d < 0 ? -d : (d > 7 ? d - 7 : 0));
    s.v[d + 255] = far * far | (near * near) << 32;
  }
  return s;
}
inline constexpr box_spans kSpans = box_spans_make();
static_assert(kSpans.at(8)[8] == 49 && kSpans.at(8)[20] == (144 | 25ull << 32));

// Own: the pool holds a block for every subcell and each subcell's block is its own, found
// from the colour alone; otherwise blocks are given out in the order subcells are first made.
template <bool Own>
struct nearest_search {
  const target_colors* t;
  const rgb_lanes* lanes;  // the targets' colours as lanes
  const nearest_keys* keys;
  int32_t n;
  int16_t head[kCells];
  int16_t link[256];
  int16_t* cand;   // kCells x kSlots: neighbour list heads and the learned colour
  uint8_t* order;  // every cell's own list, then its neighbours' lists
  int32_t start[kCells + 1];
  int16_t own[kCells];
  uint32_t* words;  // answers::index -> the subcell's block and flags
  uint8_t* blocks;  // answers::kBlock bytes a subcell
  uint8_t* bits;    // answers::kBits bytes a block (answers::bits_at)
  int64_t blocks_used = 0;
  candidate_rows* work;  // kWorkRows: room for a subcell's candidates
  uint8_t* touches;      // answers::index -> colours searched one at a time so far
  int32_t agree = 0;
  // The flags that send a pixel to the slow path: answers to make, unchecked ones, and until
  // the counter trusts the search, answers that do not stand.
  uint32_t slow = answers::kMake | answers::kUnchecked | answers::kDoubtful;
  // Changes of what an answer that needs no check depends on: a cell's learned colour, and
  // whether the search is trusted.
  int32_t changes_seen = 0;
  // What the last check in order changed, for taken_alike(): the cell that learned a colour
  // (-1: none), and whether the search was trusted before it.
  int changed_cell = -1;
  bool trusted_before = false;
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


  // The least, over the box lo..lo+7, of target c's squared distance less target j's. The
  // difference is affine in the colour, so its least value is at the corner that each
  // channel's sign picks.
  int least_excess(int c, int j, const int lo[3]) const {
    const int cv[3] = {t->r[c], t->g[c], t->b[c]}, jv[3] = {t->r[j], t->g[j], t->b[j]};
    int least = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const int step = cv[ch] - jv[ch];
      const int p = step > 0 ? lo[ch] + 7 : lo[ch];
      least += cv[ch] * cv[ch] - jv[ch] * jv[ch] - 2 * p * step;
    }
    return least;
  }

  // Copies the candidates of seq[0..count) that can be the first nearest somewhere in the
  // box, in order. Left out are those whose least distance exceeds the smallest greatest
  // distance, those that another is nearer than everywhere, and those that an earlier one is
  // at least as near as everywhere (a tie goes to the earlier), such as a repeated colour.
  int prune(const uint8_t* seq, int count, const int lo[3], uint8_t* out) const {
    int far_d[512], near_d[512];
    int bound = kFar, closest = 0;
    const uint64_t* const span_r = kSpans.at(lo[0]);
    const uint64_t* const span_g = kSpans.at(lo[1]);
    const uint64_t* const span_b = kSpans.at(lo[2]);
    for (int i = 0; i < count; ++i) {
      const int k = seq[i];
      const uint64_t both = span_r[t->r[k]] + span_g[t->g[k]] + span_b[t->b[k]];
      far_d[i] = static_cast<int>(both & 0xFFFFFFFF);
      near_d[i] = static_cast<int>(both >> 32);
      if (far_d[i] < bound) {
        bound = far_d[i];
        closest = i;
      }
    }
    uint8_t near_list[512];
    int near_n = 0, closest_at = 0;
    for (int i = 0; i < count; ++i) {
      if (i == closest) closest_at = near_n;
      if (near_d[i] <= bound) near_list[near_n++] = seq[i];
    }
    // Whether the j-th leaves the i-th out; the candidate with the least greatest distance
    // leaves most of the others out, and is tried first.
    auto leaves_out = [&](int i, int j) {
      if (i == j) return false;
      const int least = least_excess(near_list[i], near_list[j], lo);
      return j < i ? least >= 0 : least > 0;
    };
    int kept = 0;
    for (int i = 0; i < near_n; ++i) {
      bool out_here = leaves_out(i, closest_at);
      for (int j = 0; j < near_n && !out_here; ++j) out_here = leaves_out(i, j);
      if (!out_here) out[kept++] = near_list[i];
    }
    return kept;
  }

  // The answers of every colour of subcell `index`: the cell search of each colour, made
  // eight colours at a time over the subcell's pruned candidates.
  void make_answers(uint32_t index) {
    uint32_t& word = words[index];
    if (word & answers::kNoBlock) {
      word = static_cast<uint32_t>(blocks_used) << answers::kShift | answers::kMake;
      blocks_used += answers::kBlock;
    }
    uint8_t* block = blocks + (word >> answers::kShift);
    uint8_t* stand_bits = bits + answers::bits_at(word);
    const int lo[3] = {static_cast<int>(index >> 10) << 3, static_cast<int>(index >> 5 & 31) << 3,
                       static_cast<int>(index & 31) << 3};
    const int cell = cell_of(lo[0], lo[1], lo[2]);
    // The cell's search order: its own list, its neighbours' lists, the learned colour's.
    uint8_t seq[512];
    int seq_n = start[cell + 1] - start[cell];
    memcpy(seq, order + start[cell], static_cast<size_t>(seq_n));
    for (int k = cand[cell * kSlots + kLearned]; k >= 0; k = link[k])
      seq[seq_n++] = static_cast<uint8_t>(k);
    uint8_t own_list[256], all_list[512];
    const int own_n = prune(seq, own[cell], lo, own_list);
    const int all_n = prune(seq, seq_n, lo, all_list);
    uint32_t flags = 0;
    if (all_n == 0) {
      // Nothing in the neighbourhood: every pixel here is checked against the exhaustive
      // answer, which depends on the colour alone; it is found when first wanted, and the
      // bits tell which colours have it.
      memset(stand_bits, 0, answers::kBits);
      flags = answers::kUnchecked;
    } else if (!fill_answers(own_list, own_n, all_list, all_n, lo, block, stand_bits)) {
      flags = answers::kDoubtful;
    }
    word = (word & ~answers::kFlags) | flags;
  }

  // Fills a block with the answers of the subcell lo..lo+7 and its bits from its pruned
  // candidate lists (see fill_subcell); returns whether every answer stands.
  bool fill_answers(const uint8_t* own_list, int own_n, const uint8_t* all_list, int all_n,
                    const int lo[3], uint8_t* block, uint8_t* stand_bits) const {
    candidate_rows* own_c = work;
    candidate_rows* all_c = work + 256;
    for (int m = 0; m < own_n; ++m) own_c[m] = candidate_rows_of(*t, own_list[m], lo);
    for (int m = 0; m < all_n; ++m) all_c[m] = candidate_rows_of(*t, all_list[m], lo);
    return fill_subcell(own_c, own_n, all_c, all_n, block, stand_bits);
  }

  // The cell search of one colour, over the cell's whole search order: its answer, whether it
  // found a candidate, and whether the answer stands without a check. With nothing found the
  // answer is the exhaustive one.
  void search_one(int R, int G, int B, int* answer, bool* found, bool* stands) const {
    const int cell = cell_of(R, G, B);
    const uint8_t* seq = order + start[cell];
    const int own_n = own[cell], all_n = start[cell + 1] - start[cell];
    int best = kFar, choice = 0;
    auto take = [&](int k) {
      const int d = dist(k, R, G, B);
      if (d < best) {
        best = d;
        choice = k;
      }
    };
    for (int i = 0; i < own_n; ++i) take(seq[i]);
    if (own_n > 0 && best < kOwnEnough) {
      *answer = choice;
      *found = *stands = true;
      return;
    }
    best = kFar;
    for (int i = 0; i < all_n; ++i) take(seq[i]);
    for (int k = cand[cell * kSlots + kLearned]; k >= 0; k = link[k]) take(k);
    *found = best != kFar;
    *stands = best <= kNearEnough;
    *answer = *found ? choice : exhaustive(R, G, B);
  }

  // The exhaustive search: every target, the lowest index winning a tie.
  int exhaustive(int R, int G, int B) const { return nearest_of(*keys, R, G, B); }

  int32_t changes() const { return changes_seen; }

  // Whether a colour that a row below took before the last change is taken alike now: the
  // same answer, standing without a check as it did, or checked as it was. A learned colour
  // changes only its cell's answers. A turn of the counter is taken as changing every row
  // below (finding the answers that need a check among their pixels costs more than
  // starting them again).
  bool taken_alike(rgb_lanes c) const {
    const int R = c[0], G = c[1], B = c[2];
    const int cell = cell_of(R, G, B);
    if ((agree >= kTrusted) != trusted_before) return false;
    if (cell != changed_cell) return true;
    // The learned colour's list is searched last, after everything the cell searched before:
    // the answer changes where one of it is strictly nearer.
    const uint8_t* seq = order + start[cell];
    const int own_n = own[cell], all_n = start[cell + 1] - start[cell];
    int best = kFar;
    for (int i = 0; i < own_n; ++i) best = min_dist(best, seq[i], R, G, B);
    if (own_n > 0 && best < kOwnEnough) return true;
    for (int i = own_n; i < all_n; ++i) best = min_dist(best, seq[i], R, G, B);
    int learned = kFar;
    for (int k = cand[cell * kSlots + kLearned]; k >= 0; k = link[k])
      learned = min_dist(learned, k, R, G, B);
    return learned >= best;
  }

  int min_dist(int best, int k, int R, int G, int B) const {
    const int d = dist(k, R, G, B);
    return d < best ? d : best;
  }


  // Applies the outcomes of checks made out of order (a cell, and whether the answer was
  // confirmed), as if they were made now in that order; false, with nothing changed, if one
  // of them would change what answers depend on (the pixels after it were taken wrongly).
  bool replay(const deferred_checks& d) {
    const bool trusted = agree >= kTrusted;
    int32_t a = agree;
    for (int32_t i = 0; i < d.count; ++i) {
      if (d.at[i] & 1) {
        ++a;
      } else {
        --a;
        if (cand[(d.at[i] >> 1) * kSlots + kLearned] < 0) return false;
      }
      if ((a >= kTrusted) != trusted) return false;
    }
    agree = a;
    return true;
  }

  // The usual case, an answer made that stands, is kept inline in the row loop. o is where
  // the pixel's index goes. With `later` the pixel is taken out of order: a check that found
  // a candidate is made but its outcome kept in `later` for replay(); another check gives -1.
  [[gnu::always_inline]] inline int choose(rgb_lanes c, const uint8_t* o,
                                           deferred_checks* later) {
    const int k = fast(c);
    if (k >= 0) return k;
    uint64_t rgb;
    memcpy(&rgb, &c, sizeof rgb);
    return choose_slow(c[0], c[1], c[2], answers::index(rgb), answers::place(rgb), o, later);
  }

  // The usual case alone: a made answer that stands, else -1 (nothing is changed).
  [[gnu::always_inline]] inline int fast(rgb_lanes c) const {
    rgb_lanes colour;
    return usual()(c, &colour);
  }

  // The usual case as a value of its own, to be taken again after any other step: kept in
  // registers, it need not be read again after each index is stored.
  struct usual_answers {
    const uint32_t* words;
    const uint8_t* blocks;
    const rgb_lanes* colours;
    uint32_t slow;
    [[gnu::always_inline]] inline int operator()(rgb_lanes c, rgb_lanes* colour) const {
      uint64_t rgb;
      memcpy(&rgb, &c, sizeof rgb);
      const uint32_t index = answers::index(rgb), place = answers::place(rgb);
      const uint32_t word = words[index];
      const uint32_t at = Own ? index * answers::kBlock : word >> answers::kShift;
      if (word & slow) return -1;
      const int k = blocks[at + place];
      *colour = colours[k];
      return k;
    }
  };
  usual_answers usual() const { return {words, blocks, lanes, slow}; }

  // A cell that learns a colour has all its subcells' answers made again.
  void learn(int cell, int exact) {
    int16_t& learned = cand[cell * kSlots + kLearned];
    if (learned >= 0) return;
    learned = static_cast<int16_t>(exact);
    ++changes_seen;
    changed_cell = cell;
    const uint32_t a = static_cast<uint32_t>(cell >> 6) << 2,
                   b = static_cast<uint32_t>(cell >> 3 & 7) << 2,
                   c = static_cast<uint32_t>(cell & 7) << 2;
    for (uint32_t i = 0; i < 4; ++i)
      for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t k = 0; k < 4; ++k)
          words[(a + i) << 10 | (b + j) << 5 | (c + k)] |= answers::kMake;
  }

  [[gnu::noinline]] int choose_slow(int R, int G, int B, uint32_t index, uint32_t place,
                                    const uint8_t* o, deferred_checks* later) {
    int answer;
    bool found, stands;
    if ((words[index] & answers::kMake) && touches[index] < kTouches) {
      ++touches[index];
      search_one(R, G, B, &answer, &found, &stands);
    } else {
      if (words[index] & answers::kMake) make_answers(index);
      const uint32_t word = words[index];
      uint8_t* block = blocks + (word >> answers::kShift);
      uint8_t* bits = this->bits + answers::bits_at(word);
      found = !(word & answers::kUnchecked);
      if (!found && !(bits[place / 8] >> (place & 7) & 1)) {
        block[place] = static_cast<uint8_t>(exhaustive(R, G, B));
        bits[place / 8] = static_cast<uint8_t>(bits[place / 8] | 1 << (place & 7));
      }
      answer = block[place];
      stands = !(word & answers::kDoubtful) || (bits[place / 8] >> (place & 7) & 1);
    }
    if (found && (stands || agree >= kTrusted)) return answer;
    if (later) {
      if (!found) return -1;
      // A check that would teach its cell a colour changes what later pixels take: it waits
      // to be made in order.
      const int exact = exhaustive(R, G, B), cell = cell_of(R, G, B);
      if (exact != answer && cand[cell * kSlots + kLearned] < 0) return -1;
      later->at[later->count++] = static_cast<uint16_t>(cell << 1 | (exact == answer));
      return exact;
    }
    // A doubtful answer is checked against the exhaustive search (the answer of a colour
    // with nothing near is the exhaustive one already); with nothing near, against the
    // colour chosen for the preceding pixel (none before the first: 0).
    const int exact = found ? exhaustive(R, G, B) : answer;
    const int expected = found ? answer : (o == first_index ? 0 : o[-1]);
    changed_cell = -1;
    trusted_before = agree >= kTrusted;
    if (exact == expected) {
      ++agree;
    } else {
      --agree;
      // Later pixels of this cell search the exhaustive answer's list too.
      learn(cell_of(R, G, B), exact);
    }
    const uint32_t now = answers::kMake | answers::kUnchecked |
                         (agree >= kTrusted ? 0 : answers::kDoubtful);
    if (now != slow) ++changes_seen;
    slow = now;
    return exact;
  }
};

// Onto a colour cube: the cube's tables answer where they are sure to give the search's
// answer (reduce/fsdit_cube.h); the search answers the rest. The tables' answers stand
// without a check, so the search's counter and learned colours stay what they would be had
// it answered them itself.
template <class Search>
struct cube_search {
  Search* search;
  const cube_tables* cube;

  [[gnu::always_inline]] inline int choose(rgb_lanes c, const uint8_t* o,
                                           deferred_checks* later) {
    rgb_lanes colour;
    const int k = cube_answer(*cube, c, &colour);
    return k >= 0 ? k : search->choose(c, o, later);
  }
  int32_t changes() const { return search->changes(); }
  bool taken_alike(rgb_lanes c) const {
    rgb_lanes colour;
    return cube_answer(*cube, c, &colour) >= 0 || search->taken_alike(c);
  }
  bool replay(const deferred_checks& d) { return search->replay(d); }

  struct usual_answers {
    const cube_tables* cube;
    [[gnu::always_inline]] inline int operator()(rgb_lanes c, rgb_lanes* colour) const {
      return cube_answer(*cube, c, colour);
    }
  };
  usual_answers usual() const { return {cube}; }
};

}  // namespace

int32_t fsdit_view(img_allocator* alloc, const pix_view& v, uint8_t* indices, int32_t n,
                   const cmap_entry* cmap) {
  if (!fsdit_supports(v)) {
    host_log("%-3zigfsdit does not support that image type/depth");
    return IMG_E_BADARG;
  }
  scratch_blocks scratch(alloc);
  const int64_t row_bytes = error_row_bytes(v);
  // The rows under way at once, the row below the last of them and one that the image's last
  // row adds to, each after room for one pixel's lanes.
  const int64_t row_step = row_bytes / 2 + 4;
  auto* row_block = scratch.take<int16_t>((kStaggeredRows + 2) * row_step * 2);
  int16_t* rows[kStaggeredRows + 2];
  for (int i = 0; i < kStaggeredRows + 2; ++i) rows[i] = row_block + i * row_step + 4;
  if (!row_block) return IMG_E_NOMEM;
  target_colors t;
  target_colors_fill(&t, n, cmap);
  // A cube whose tables answer every colour needs no search at all.
  cube_tables cube;
  const bool is_cube = cube_tables_make(&cube, t, n);
  static_assert(kStaggeredRows + 2 >= 5, "the cube's rows are four and one added to");
  if (is_cube && cube.whole) {
    diffuse_rows_cube(v, indices, rows, cube);
    return IMG_OK;
  }
  auto* cand = scratch.take<int16_t>(int64_t{kCells} * kSlots * 2);
  auto* order = scratch.take<uint8_t>(int64_t{kSlots} * 256);
  // Each pixel makes at most one subcell's answers (again after a learned colour, into the
  // same block).
  const int64_t pixels = int64_t{v.width} * v.height;
  const int64_t subcells = pixels < kSubcells ? pixels : kSubcells;
  auto* words = scratch.take<uint32_t>(int64_t{kSubcells} * 4);
  auto* blocks = scratch.take<uint8_t>((subcells > 0 ? subcells : 1) * answers::kBlock);
  auto* bits = scratch.take<uint8_t>((subcells > 0 ? subcells : 1) * answers::kBits);
  auto* work = scratch.take<candidate_rows>(int64_t{kWorkRows} * sizeof(candidate_rows));
  auto* touches = scratch.take<uint8_t>(kSubcells);
  auto* logs = scratch.take<uint16_t>(int64_t{kStaggeredRows} * (v.width + 1) * 2);
  if (!touches || !logs || !cand || !order || !words || !blocks || !bits || !work)
    return IMG_E_NOMEM;
  nearest_keys keys;
  nearest_keys_fill(&keys, t, n);
  rgb_lanes lanes[256];
  for (int i = 0; i < 256; ++i) lanes[i] = rgb_lanes{t.r[i], t.g[i], t.b[i], 0};
  auto run = [&](auto search) {
    search.t = &t;
    search.lanes = lanes;
    search.keys = &keys;
    search.n = n;
    search.cand = cand;
    search.order = order;
    search.words = words;
    search.blocks = blocks;
    search.bits = bits;
    search.work = work;
    search.touches = touches;
    search.first_index = indices;
    search.prepare();
    if (is_cube) {
      cube_search<decltype(search)> on_cube{&search, &cube};
      diffuse_rows_staggered(v, indices, rows, logs, t, on_cube);
    } else {
      diffuse_rows_staggered(v, indices, rows, logs, t, search);
    }
  };
  if (subcells == kSubcells) {
    for (uint32_t i = 0; i < kSubcells; ++i)
      words[i] = i * answers::kBlock << answers::kShift | answers::kMake;
    run(nearest_search<true>{});
  } else {
    for (int i = 0; i < kSubcells; ++i) words[i] = answers::kMake | answers::kNoBlock;
    run(nearest_search<false>{});
  }
  return IMG_OK;
}

// Checks shared by both dithers before anything is allocated: the target colormap, the
// image's type and depth, then the rows that will be read.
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
  if (!fsdit_supports(pix_view_of(image))) {
    host_log("%-3zigfsdit does not support that image type/depth");
    return IMG_E_BADARG;
  }
  return reduce_check_source("igfsdit", image);
}

extern "C" int32_t igfsdit(img_allocator* alloc, img_record* image, uint8_t* indices, int32_t n,
                           const cmap_entry* cmap, int32_t /*reserved*/) {
  const int32_t rc = fsdit_check(image, indices, n, cmap);
  if (rc != IMG_OK) return rc;
  return fsdit_view(alloc, pix_view_of(image), indices, n, cmap);
}
