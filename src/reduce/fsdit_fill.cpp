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

// The first nearest of a list of candidates for the 64 colours of red level i of a subcell,
// in four vectors of two greens' eight blue levels each (pick[p]: lanes 0-7 take green 2p,
// lanes 8-15 green 2p + 1): a candidate's distances to a red level take four steps.
__attribute__((target("avx512f"))) inline void scan_red_level(const candidate_rows* c,
                                                              int count, int i,
                                                              const __m512i pick[4],
                                                              __m512i best[4],
                                                              __m512i choice[4]) {
  for (int p = 0; p < 4; ++p) {
    best[p] = _mm512_set1_epi32(kFar);
    choice[p] = _mm512_setzero_si512();
  }
  for (int m = 0; m < count; ++m) {
    const __m256i dg = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c[m].dg));
    const __m256i db = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c[m].db));
    // Both in both halves (the picks read the low half).
    const __m512i rg16 =
        _mm512_maskz_broadcast_i64x4(0xFF, _mm256_add_epi32(dg, _mm256_set1_epi32(c[m].dr[i])));
    const __m512i db16 = _mm512_maskz_broadcast_i64x4(0xFF, db);
    const __m512i k = _mm512_set1_epi32(c[m].k);
    for (int p = 0; p < 4; ++p) {
      const __m512i d =
          _mm512_add_epi32(_mm512_maskz_permutexvar_epi32(0xFFFF, pick[p], rg16), db16);
      const __mmask16 nearer = _mm512_cmplt_epi32_mask(d, best[p]);
      best[p] = _mm512_mask_mov_epi32(best[p], nearer, d);
      choice[p] = _mm512_mask_mov_epi32(choice[p], nearer, k);
    }
  }
}

// Sixteen colours a step: two greens' blue levels of a red level.
__attribute__((target("avx512f"))) bool fill_subcell_avx512(const candidate_rows* own_c,
                                                            int own_n,
                                                            const candidate_rows* all_c,
                                                            int all_n, uint8_t* answers,
                                                            uint8_t* stand_bits) {
  __m512i pick[4];
  for (int p = 0; p < 4; ++p) {
    const int a = 2 * p, b = 2 * p + 1;
    pick[p] = _mm512_setr_epi32(a, a, a, a, a, a, a, a, b, b, b, b, b, b, b, b);
  }
  bool all_stand = true;
  for (int i = 0; i < 8; ++i) {
    __m512i own_best[4], own_choice[4], best[4], choice[4];
    scan_red_level(own_c, own_n, i, pick, own_best, own_choice);
    scan_red_level(all_c, all_n, i, pick, best, choice);
    for (int p = 0; p < 4; ++p) {
      const __mmask16 take_own =
          own_n > 0 ? _mm512_cmplt_epi32_mask(own_best[p], _mm512_set1_epi32(kOwnEnough)) : 0;
      const __mmask16 stands = static_cast<__mmask16>(
          take_own | _mm512_cmple_epi32_mask(best[p], _mm512_set1_epi32(kNearEnough)));
      const __m128i row = _mm512_maskz_cvtepi32_epi8(
          0xFFFF, _mm512_mask_mov_epi32(choice[p], take_own, own_choice[p]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(answers + i * 64 + p * 16), row);
      const uint16_t bits = stands;  // green 2p's in the low byte
      memcpy(stand_bits + i * 8 + p * 2, &bits, sizeof bits);
      all_stand = all_stand && bits == 0xFFFF;
    }
  }
  return all_stand;
}

#endif

// Four colours that differ in blue only side by side.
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

}  // namespace

fill_subcell_fn fill_subcell_form(int form) {
  switch (form) {
#if defined(__x86_64__)
    case 0:
      return cpu_has_avx512bw() ? fill_subcell_avx512 : nullptr;
    case 1:
      return cpu_has_avx2() ? fill_subcell_avx2 : nullptr;
#endif
    case 2:
      return fill_subcell_by4;
    default:
      return nullptr;
  }
}

bool fill_subcell(const candidate_rows* own, int own_n, const candidate_rows* all, int all_n,
                  uint8_t* answers, uint8_t* bits) {
  static const fill_subcell_fn widest =
      fill_subcell_form(0) ? fill_subcell_form(0)
                           : fill_subcell_form(1) ? fill_subcell_form(1) : fill_subcell_form(2);
  return widest(own, own_n, all, all_n, answers, bits);
}
