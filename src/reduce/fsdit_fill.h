// igfsdit's answers for every colour of an 8-level subcell at once: the first nearest of its
// pruned own-cell candidates where one is near enough, else of its pruned neighbourhood
// candidates, and whether each answer stands without a check.
#pragma once
#include <stdint.h>

#include "reduce/diffuse.h"

constexpr int kFar = 0x30000;      // above any distance
constexpr int kOwnEnough = 129;    // an own-cell answer below this stands
constexpr int kNearEnough = 3072;  // a neighbourhood answer up to this stands

// A subcell's answers: the answer of colour (lo + i, lo + j, lo + b) at i * 64 + j * 8 + b;
// its bits in the same order (kSubcellBits bytes): the answer stands.
constexpr int kSubcellColours = 512;
constexpr int kSubcellBits = kSubcellColours / 8;

// Four colours of a subcell that differ in blue only, as 32-bit lanes.
typedef int32_t blue_lanes __attribute__((vector_size(16)));

// A candidate's squared differences to the eight levels of each channel of a subcell.
struct candidate_rows {
  int32_t dr[8], dg[8];
  blue_lanes db[2];  // blue levels 0-3 and 4-7
  int32_t k;
};

inline candidate_rows candidate_rows_of(const target_colors& t, int k, const int lo[3]) {
  candidate_rows c;
  c.k = k;
  for (int i = 0; i < 8; ++i) {
    const int r = lo[0] + i - t.r[k], g = lo[1] + i - t.g[k], b = lo[2] + i - t.b[k];
    c.dr[i] = r * r;
    c.dg[i] = g * g;
    c.db[i / 4][i % 4] = b * b;
  }
  return c;
}

// Fills a subcell's answers with the first nearest of each colour: among own[0..own_n) when
// one there is nearer than kOwnEnough, else among all[0..all_n) (a strictly smaller distance
// replaces the choice), and its bits with those of the answers that stand (up to
// kNearEnough, or taken from own). Returns whether every answer stands. Sixteen colours a
// step with AVX-512 where the processor has it, eight with AVX2, else four.
bool fill_subcell(const candidate_rows* own, int own_n, const candidate_rows* all, int all_n,
                  uint8_t* answers, uint8_t* bits);

// The forms fill_subcell chooses from, the widest first: form 0 sixteen colours a step, 1
// eight, 2 four. Null for a form the processor cannot run (or past the last).
typedef bool (*fill_subcell_fn)(const candidate_rows* own, int own_n, const candidate_rows* all,
                                int all_n, uint8_t* answers, uint8_t* bits);
fill_subcell_fn fill_subcell_form(int form);
