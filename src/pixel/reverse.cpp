// Row reversal. Pixels of 1, 3 and 4 bytes are reversed a vector at a time with byte
// shuffles where the processor has them; the rest of a row, and other sizes, one pixel at a
// time.
#include "pixel/reverse.h"

#include "pixel/cpu_features.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VYR_X86 1
#endif

namespace {

template <int N>
void reverse_plain(uint8_t* d, const uint8_t* s, int64_t from, int64_t w, int n) {
  const int k = N ? N : n;
  for (int64_t x = from; x < w; ++x) memcpy(d + x * k, s + (w - 1 - x) * k, static_cast<size_t>(k));
}

#ifdef VYR_X86
// Sixteen 3-byte pixels (48 bytes, three vectors) per step. Output byte b of the step is
// source byte 45 - 3 (b / 3) + b % 3; each output vector is gathered from the source vectors
// that hold its bytes, one byte shuffle per pair.
struct reverse3_masks {
  alignas(16) int8_t m[3][3][16];  // [output vector][source vector][byte]
  constexpr reverse3_masks() : m{} {
    for (int v = 0; v < 3; ++v) {
      for (int j = 0; j < 16; ++j) {
        const int b = 16 * v + j, from = 45 - 3 * (b / 3) + b % 3;
        for (int u = 0; u < 3; ++u) m[v][u][j] = static_cast<int8_t>(from / 16 == u ? from % 16 : -128);
      }
    }
  }
};
constexpr reverse3_masks kReverse3;

__attribute__((target("ssse3"))) int64_t reverse3_ssse3(uint8_t* d, const uint8_t* s, int64_t w) {
  __m128i m[3][3];
  for (int v = 0; v < 3; ++v)
    for (int u = 0; u < 3; ++u)
      m[v][u] = _mm_load_si128(reinterpret_cast<const __m128i*>(kReverse3.m[v][u]));
  int64_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const uint8_t* q = s + 3 * (w - 16 - x);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32));
    __m128i* o = reinterpret_cast<__m128i*>(d + 3 * x);
    _mm_storeu_si128(o, _mm_or_si128(_mm_shuffle_epi8(c, m[0][2]), _mm_shuffle_epi8(b, m[0][1])));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[1][0]),
                                                      _mm_shuffle_epi8(b, m[1][1])),
                                         _mm_shuffle_epi8(c, m[1][2])));
    _mm_storeu_si128(o + 2, _mm_or_si128(_mm_shuffle_epi8(b, m[2][1]), _mm_shuffle_epi8(a, m[2][0])));
  }
  return x;
}

__attribute__((target("ssse3"))) int64_t reverse1_ssse3(uint8_t* d, const uint8_t* s, int64_t w) {
  const __m128i mask = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  int64_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (w - 16 - x)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_shuffle_epi8(v, mask));
  }
  return x;
}

int64_t reverse4_sse2(uint8_t* d, const uint8_t* s, int64_t w) {
  int64_t x = 0;
  for (; x + 4 <= w; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * (w - 4 - x)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), _mm_shuffle_epi32(v, 0x1B));
  }
  return x;
}

#endif

}  // namespace

void px_reverse_row(uint8_t* d, const uint8_t* s, int64_t w, int n) {
  switch (n) {
    case 1: {
      int64_t x = 0;
#ifdef VYR_X86
      if (cpu_has_ssse3()) x = reverse1_ssse3(d, s, w);
#endif
      reverse_plain<1>(d, s, x, w, 1);
      return;
    }
    case 3: {
      int64_t x = 0;
#ifdef VYR_X86
      if (cpu_has_ssse3()) x = reverse3_ssse3(d, s, w);
#endif
      reverse_plain<3>(d, s, x, w, 3);
      return;
    }
    case 4: {
      int64_t x = 0;
#ifdef VYR_X86
      x = reverse4_sse2(d, s, w);
#endif
      reverse_plain<4>(d, s, x, w, 4);
      return;
    }
    default:
      reverse_plain<0>(d, s, 0, w, n);
  }
}
