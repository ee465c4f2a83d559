// The exhaustive nearest-colour search, in every form the processor can run, against a plain
// loop over the targets: the first target at the least squared distance, entries past n
// never chosen.
#include "reduce/nearest.h"

#include <gtest/gtest.h>

namespace {

int plain_nearest(const target_colors& t, int n, int R, int G, int B) {
  int best = 1 << 30, choice = 0;
  for (int k = 0; k < n; ++k) {
    const int dr = R - t.r[k], dg = G - t.g[k], db = B - t.b[k];
    const int d = dr * dr + dg * dg + db * db;
    if (d < best) best = d, choice = k;
  }
  return choice;
}

TEST(Nearest, FirstAtTheLeastDistanceForEveryCountOfTargets) {
  uint32_t st = 0x2545F491u;
  auto rnd = [&](int m) {
    st ^= st << 13;
    st ^= st >> 17;
    st ^= st << 5;
    return static_cast<int>(st % static_cast<uint32_t>(m));
  };
  // Counts around each step of four, eight, sixteen and two sixteens; repeated colours (a tie goes to the lower
  // index) and colours at the corners of the cube (the largest distances).
  for (int n : {1, 2, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 100, 255, 256}) {
    SCOPED_TRACE(n);
    target_colors t;
    for (int i = 0; i < 256; ++i) {
      const bool repeat = i > 0 && rnd(4) == 0;
      const int from = repeat ? rnd(i) : i;
      t.r[i] = static_cast<int16_t>(repeat ? t.r[from] : rnd(3) == 0 ? 255 * rnd(2) : rnd(256));
      t.g[i] = static_cast<int16_t>(repeat ? t.g[from] : rnd(256));
      t.b[i] = static_cast<int16_t>(repeat ? t.b[from] : rnd(3) == 0 ? 255 * rnd(2) : rnd(256));
    }
    nearest_keys keys;
    nearest_keys_fill(&keys, t, n);
    // Wrong answers of nearest_of, then of each form the processor runs.
    int wrong = 0, wrong_sse2 = 0, wrong_avx2 = 0, wrong_avx512 = 0;
    for (int c = 0; c < 3000; ++c) {
      int R = rnd(256), G = rnd(256), B = rnd(256);
      if (c % 5 == 0) {  // a target's own colour, or a corner
        const int k = rnd(256);
        R = c % 2 ? t.r[k] : 255 * rnd(2);
        G = c % 2 ? t.g[k] : 255 * rnd(2);
        B = c % 2 ? t.b[k] : 255 * rnd(2);
      }
      const int want = plain_nearest(t, n, R, G, B);
      wrong += nearest_of(keys, R, G, B) != want;
#if defined(__x86_64__)
      wrong_sse2 += nearest_of_sse2(keys, R, G, B) != want;
      if (cpu_has_avx2()) wrong_avx2 += nearest_of_avx2(keys, R, G, B) != want;
      if (cpu_has_avx512bw()) wrong_avx512 += nearest_of_avx512(keys, R, G, B) != want;
#endif
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrong_sse2, 0);
    EXPECT_EQ(wrong_avx2, 0);
    EXPECT_EQ(wrong_avx512, 0);
  }
}

}  // namespace
