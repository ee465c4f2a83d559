// igfsdit's answers for every colour of a subcell, four or eight colours that differ in blue
// only side by side.
#include "reduce/fsdit_fill.h"

#include <string.h>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "reduce/nearest.h"

namespace {

// First nearest of candidates for four colours (red i, green j, blue half h): a strictly
// smaller distance replaces the choice.
inline void scan_lanes(const candidate_rows* c, int count, int i, int j, int h, blue_lanes& best,
                       blue_lanes& choice) {
  for (int m = 0; m < count; ++m) {
    const blue_lanes d = c[m].db[h] + (c[m].dr[i] + c[m].dg[j]);
    const blue_lanes nearer = d < best;  // all bits set where nearer
    choice = (choice & ~nearer) | (c[m].k & nearer);
    best = (best & ~nearer) | (d & nearer);
  }
}

// Stores eight answers (0..255) as bytes; returns the bits of those that stand.
inline int put_answers(const blue_lanes choice[2], const blue_lanes stands[2], uint8_t* out) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_packus_epi16(
      _mm_packs_epi32(reinterpret_cast<__m128i>(choice[0]), reinterpret_cast<__m128i>(choice[1])),
      _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  return _mm_movemask_ps(_mm_castsi128_ps(reinterpret_cast<__m128i>(stands[0]))) |
         _mm_movemask_ps(_mm_castsi128_ps(reinterpret_cast<__m128i>(stands[1]))) << 4;
#else
  int bits = 0;
  for (int b = 0; b < 8; ++b) {
    out[b] = static_cast<uint8_t>(choice[b / 4][b % 4]);
    bits |= (stands[b / 4][b % 4] & 1) << b;
  }
  return bits;
#endif
}

#if defined(__x86_64__)
// All eight blue levels of a row of a subcell in one vector.
__attribute__((target("avx2"))) bool fill_subcell_avx2(const candidate_rows* own_c, int own_n,
                                                       const candidate_rows* all_c, int all_n,
                                                       uint8_t* answers, uint8_t* stand_bits) {
  typedef int32_t lanes8 __attribute__((vector_size(32)));
  typedef uint8_t bytes8 __attribute__((vector_size(8)));
  const lanes8 far = {kFar, kFar, kFar, kFar, kFar, kFar, kFar, kFar};
  bool all_stand = true;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      lanes8 own_best = far, own_choice = {}, best = far, choice = {};
      for (int m = 0; m < own_n; ++m) {
        lanes8 db;
        memcpy(&db, own_c[m].db, sizeof db);
        const lanes8 d = db + (own_c[m].dr[i] + own_c[m].dg[j]);
        const lanes8 nearer = d < own_best;
        own_choice = nearer ? own_c[m].k : own_choice;
        own_best = nearer ? d : own_best;
      }
      for (int m = 0; m < all_n; ++m) {
        lanes8 db;
        memcpy(&db, all_c[m].db, sizeof db);
        const lanes8 d = db + (all_c[m].dr[i] + all_c[m].dg[j]);
        const lanes8 nearer = d < best;
        choice = nearer ? all_c[m].k : choice;
        best = nearer ? d : best;
      }
      const lanes8 take_own = own_n > 0 ? own_best < kOwnEnough : lanes8{};
      const lanes8 stands = take_own | (best <= kNearEnough);
      const bytes8 row = __builtin_convertvector(take_own ? own_choice : choice, bytes8);
      memcpy(answers + i * 64 + j * 8, &row, sizeof row);
      const int bits = _mm256_movemask_ps(reinterpret_cast<__m256>(stands));
      stand_bits[i * 8 + j] = static_cast<uint8_t>(bits);
      all_stand = all_stand && bits == 0xFF;
    }
  return all_stand;
}
#endif

}  // namespace

bool fill_subcell_by4(const candidate_rows* own_c, int own_n, const candidate_rows* all_c,
                      int all_n, uint8_t* answers, uint8_t* stand_bits) {
  bool all_stand = true;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      blue_lanes choice[2], stands[2];
      for (int h = 0; h < 2; ++h) {
        const blue_lanes far = {kFar, kFar, kFar, kFar};
        blue_lanes own_best = far, own_choice = {}, best = far;
        choice[h] = blue_lanes{};
        scan_lanes(own_c, own_n, i, j, h, own_best, own_choice);
        scan_lanes(all_c, all_n, i, j, h, best, choice[h]);
        const blue_lanes take_own = own_n > 0 ? own_best < kOwnEnough : blue_lanes{};
        stands[h] = take_own | (best <= kNearEnough);
        choice[h] = (choice[h] & ~take_own) | (own_choice & take_own);
      }
      const int bits = put_answers(choice, stands, answers + i * 64 + j * 8);
      stand_bits[i * 8 + j] = static_cast<uint8_t>(bits);
      all_stand = all_stand && bits == 0xFF;
    }
  return all_stand;
}

bool fill_subcell(const candidate_rows* own, int own_n, const candidate_rows* all, int all_n,
                  uint8_t* answers, uint8_t* bits) {
#if defined(__x86_64__)
  if (cpu_has_avx2()) return fill_subcell_avx2(own, own_n, all, all_n, answers, bits);
#endif
  return fill_subcell_by4(own, own_n, all, all_n, answers, bits);
}
