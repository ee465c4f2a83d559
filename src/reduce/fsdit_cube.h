// igfsdit onto a colour cube: a target colormap whose colours are exactly every combination
// of a set of red, green and blue levels (in any entry order, colours possibly repeated).
// The nearest colour is then the nearest level in each channel, found by one table per
// channel, and where the cell search is sure to find that colour and let it stand, the
// search's answer is it: the highest index holding it, since cell lists run from the highest
// index down and a later equal distance never replaces an earlier one.
//
// The cell search is sure of it unless, in some channel: two levels are equally near (two
// colours tie); the nearest level lies two or more 32-level cells away (outside the cell's
// neighbourhood); or the nearest level is in another cell while a level of the value's own
// cell is within 11 of it (then an own-cell answer below 129 may stand); or unless the
// distance is above 3072 (the answer would be checked). Such colours are left to the search.
#pragma once
#include <stdint.h>
#include <string.h>

#include "reduce/diffuse.h"

// Per channel and value: the key, the nearest level's offset in the grid (low 8 bits) and
// its squared distance above them, kCubeRefused more where the search must answer; the
// nearest level in the channel's lane. Grid place -> the highest index holding that colour.
struct cube_tables {
  uint32_t key[3][256];
  uint64_t level[3][256];
  uint8_t entry[256];
  bool whole;  // the tables answer every colour
};

// A pixel whose keys sum to this or more is the search's to answer: its distance is above
// 3072 or a channel refused.
constexpr uint32_t kCubeRefused = 3073u << 8;

// Fills the tables when the n target colours form a cube; false when they do not.
bool cube_tables_make(cube_tables* q, const target_colors& t, int32_t n);

// The answer for a clamped colour and its target colour's lanes, or -1 where the search
// must answer.
[[gnu::always_inline]] inline int cube_answer(const cube_tables& q, rgb_lanes c,
                                              rgb_lanes* target) {
  uint64_t rgb;
  memcpy(&rgb, &c, sizeof rgb);
  const uint32_t r = rgb & 0xFF, g = rgb >> 16 & 0xFF, b = rgb >> 32 & 0xFF;
  const uint32_t key = q.key[0][r] + q.key[1][g] + q.key[2][b];
  if (key >= kCubeRefused) return -1;
  const uint64_t lv = q.level[0][r] | q.level[1][g] | q.level[2][b];
  memcpy(target, &lv, sizeof lv);
  return q.entry[key & 0xFF];
}

// Dithers onto a cube whose tables answer every colour: no colour needs the search, so three
// rows at a time run in step, each one pixel behind the one above (a value is complete once
// the row above has taken the pixel above-right of it). `rows` holds four error rows and one
// that the last row adds to, each with room for one pixel's lanes before it.
void diffuse_rows_cube(const pix_view& v, uint8_t* out, int16_t* const* rows,
                       const cube_tables& q);
