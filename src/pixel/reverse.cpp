// Row reversal. Pixels of 1, 3 and 4 bytes are reversed sixteen bytes at a time with byte
// shuffles where the processor has them; the rest of a row, and other sizes, one pixel at a
// time.
#include "pixel/reverse.h"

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
// Five 3-byte pixels per step: 16 bytes loaded from one byte before the fifth pixel back,
// shuffled, and stored; the sixteenth byte stored is overwritten by the next step.
__attribute__((target("ssse3"))) int64_t reverse3_ssse3(uint8_t* d, const uint8_t* s, int64_t w) {
  const __m128i mask = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, 0);
  int64_t x = 0;
  for (; x + 6 <= w; x += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * (w - 5 - x) - 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x), _mm_shuffle_epi8(v, mask));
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

bool have_ssse3() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return yes;
}
#endif

}  // namespace

void px_reverse_row(uint8_t* d, const uint8_t* s, int64_t w, int n) {
  switch (n) {
    case 1: {
      int64_t x = 0;
#ifdef VYR_X86
      if (have_ssse3()) x = reverse1_ssse3(d, s, w);
#endif
      reverse_plain<1>(d, s, x, w, 1);
      return;
    }
    case 3: {
      int64_t x = 0;
#ifdef VYR_X86
      if (have_ssse3()) x = reverse3_ssse3(d, s, w);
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
