// The exhaustive nearest-colour search, sixteen targets a step with AVX-512 where the
// processor has it, eight with AVX2, four with SSE2 otherwise, one at a time elsewhere. A key is the squared distance
// (at most 3 x 255 x 255, 18 bits) shifted above the 8-bit index, so keys of different
// targets never tie and the least of them is the first target at the least distance.
#include "reduce/nearest.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VYR_X86 1
#endif

namespace {

constexpr int32_t kPastN = 1 << 30;  // above every key of a target that counts

#ifdef VYR_X86
// The keys of targets i..i + 7 for the colour whose red and green are prg, blue pb.
__attribute__((target("avx2"), always_inline)) inline __m256i keys_avx2(const nearest_keys& k,
                                                                        int i, __m256i prg,
                                                                        __m256i pb) {
  const __m256i drg =
      _mm256_sub_epi16(prg, _mm256_load_si256(reinterpret_cast<const __m256i*>(k.rg + i)));
  const __m256i db =
      _mm256_sub_epi16(pb, _mm256_load_si256(reinterpret_cast<const __m256i*>(k.b + i)));
  const __m256i d = _mm256_add_epi32(_mm256_madd_epi16(drg, drg), _mm256_madd_epi16(db, db));
  return _mm256_or_si256(_mm256_slli_epi32(d, 8),
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(k.index + i)));
}

}  // namespace

__attribute__((target("avx2"))) int nearest_of_avx2(const nearest_keys& k, int R, int G, int B) {
  const __m256i prg = _mm256_set1_epi32(R | G << 16), pb = _mm256_set1_epi32(B);
  __m256i best0 = _mm256_set1_epi32(INT32_MAX), best1 = best0;
  int i = 0;
  for (; i + 16 <= k.count; i += 16) {
    best0 = _mm256_min_epi32(best0, keys_avx2(k, i, prg, pb));
    best1 = _mm256_min_epi32(best1, keys_avx2(k, i + 8, prg, pb));
  }
  if (i < k.count) best0 = _mm256_min_epi32(best0, keys_avx2(k, i, prg, pb));
  const __m256i both = _mm256_min_epi32(best0, best1);
  __m128i m = _mm_min_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
  m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0xB1));
  return _mm_cvtsi128_si32(m) & 0xFF;
}

namespace {

// Sixteen 32-bit lanes; shifts, minima and halves are written as vector operations, since
// the compiler's own forms of those intrinsics trip its uninitialised-value warning.
typedef int32_t lanes16 __attribute__((vector_size(64)));
typedef int32_t lanes8 __attribute__((vector_size(32)));

// The keys of targets i..i + 15, as keys_avx2 makes eight.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline lanes16 keys_avx512(
    const nearest_keys& k, int i, __m512i prg, __m512i pb) {
  const __m512i drg = _mm512_sub_epi16(prg, _mm512_load_si512(k.rg + i));
  const __m512i db = _mm512_sub_epi16(pb, _mm512_load_si512(k.b + i));
  const lanes16 d = reinterpret_cast<lanes16>(_mm512_madd_epi16(drg, drg)) +
                    reinterpret_cast<lanes16>(_mm512_madd_epi16(db, db));
  return d << 8 | reinterpret_cast<lanes16>(_mm512_load_si512(k.index + i));
}

__attribute__((target("avx512f,avx512bw"), always_inline)) inline lanes16 min16(lanes16 a,
                                                                                lanes16 b) {
  return a < b ? a : b;
}

}  // namespace

// The keys past count are those of targets past n (never the least), so the count of
// targets tried may be rounded up to sixteen.
__attribute__((target("avx512f,avx512bw"))) int nearest_of_avx512(const nearest_keys& k, int R,
                                                                   int G, int B) {
  const __m512i prg = _mm512_set1_epi32(R | G << 16), pb = _mm512_set1_epi32(B);
  const lanes16 none = {};
  lanes16 best0 = none + INT32_MAX, best1 = best0;
  int i = 0;
  for (; i + 32 <= k.count; i += 32) {
    best0 = min16(best0, keys_avx512(k, i, prg, pb));
    best1 = min16(best1, keys_avx512(k, i + 16, prg, pb));
  }
  for (; i < k.count; i += 16) best0 = min16(best0, keys_avx512(k, i, prg, pb));
  const lanes16 both = min16(best0, best1);
  const lanes8 lo = __builtin_shufflevector(both, both, 0, 1, 2, 3, 4, 5, 6, 7);
  const lanes8 hi = __builtin_shufflevector(both, both, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i half = reinterpret_cast<__m256i>(lo < hi ? lo : hi);
  __m128i m = _mm_min_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
  m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0xB1));
  return _mm_cvtsi128_si32(m) & 0xFF;
}

namespace {

inline __m128i min_sse2(__m128i a, __m128i b) {
  const __m128i lt = _mm_cmplt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(lt, a), _mm_andnot_si128(lt, b));
}

inline __m128i keys_sse2(const nearest_keys& k, int i, __m128i prg, __m128i pb) {
  const __m128i drg =
      _mm_sub_epi16(prg, _mm_load_si128(reinterpret_cast<const __m128i*>(k.rg + i)));
  const __m128i db = _mm_sub_epi16(pb, _mm_load_si128(reinterpret_cast<const __m128i*>(k.b + i)));
  const __m128i d = _mm_add_epi32(_mm_madd_epi16(drg, drg), _mm_madd_epi16(db, db));
  return _mm_or_si128(_mm_slli_epi32(d, 8),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(k.index + i)));
}

}  // namespace

int nearest_of_sse2(const nearest_keys& k, int R, int G, int B) {
  const __m128i prg = _mm_set1_epi32(R | G << 16), pb = _mm_set1_epi32(B);
  __m128i best0 = _mm_set1_epi32(INT32_MAX), best1 = best0;
  for (int i = 0; i < k.count; i += 8) {
    best0 = min_sse2(best0, keys_sse2(k, i, prg, pb));
    best1 = min_sse2(best1, keys_sse2(k, i + 4, prg, pb));
  }
  __m128i m = min_sse2(best0, best1);
  m = min_sse2(m, _mm_shuffle_epi32(m, 0x4E));
  m = min_sse2(m, _mm_shuffle_epi32(m, 0xB1));
  return _mm_cvtsi128_si32(m) & 0xFF;
}

#endif

void nearest_keys_fill(nearest_keys* keys, const target_colors& t, int32_t n) {
  keys->count = (n + 7) & ~7;
  for (int i = 0; i < 256; ++i) {
    keys->rg[i] = t.r[i] | t.g[i] << 16;
    keys->b[i] = t.b[i];
    keys->index[i] = i < n ? i : i | kPastN;
  }
}

int nearest_of(const nearest_keys& k, int R, int G, int B) {
#ifdef VYR_X86
  if (cpu_has_avx512bw()) return nearest_of_avx512(k, R, G, B);
  return cpu_has_avx2() ? nearest_of_avx2(k, R, G, B) : nearest_of_sse2(k, R, G, B);
#else
  int32_t best = INT32_MAX;
  for (int i = 0; i < k.count; ++i) {
    const int dr = R - (k.rg[i] & 0xFFFF), dg = G - (k.rg[i] >> 16), db = B - k.b[i];
    const int32_t key = (dr * dr + dg * dg + db * db) << 8 | k.index[i];
    if (key < best) best = key;
  }
  return best & 0xFF;
#endif
}
