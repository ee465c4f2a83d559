// The exhaustive nearest-colour search of the dithers: every target colour is tried and the
// first one at the least squared distance (8-bit RGB) wins. Each target's distance becomes a
// key, distance above the target's index, so the least key names the winner at once and the
// keys of several targets are compared side by side.
#pragma once
#include <stdint.h>

#include "pixel/cpu_features.h"
#include "reduce/diffuse.h"

struct nearest_keys {
  // Per target: red and green as two 16-bit halves, blue with 0 above it, and the index (past
  // n, a bit above every key, so that such a target never wins).
  alignas(64) int32_t rg[256];
  alignas(64) int32_t b[256];
  alignas(64) int32_t index[256];
  int32_t count;  // targets to try: n rounded up to a multiple of 8
};

void nearest_keys_fill(nearest_keys* keys, const target_colors& t, int32_t n);

// The first of the targets at the least squared distance from (R, G, B), each 0..255.
int nearest_of(const nearest_keys& keys, int R, int G, int B);

#if defined(__x86_64__)
// The forms that nearest_of chooses from: sixteen targets a step where the processor has
// AVX-512, eight with AVX2, four with SSE2. Each may be called only where it runs.
int nearest_of_avx512(const nearest_keys& keys, int R, int G, int B);
int nearest_of_avx2(const nearest_keys& keys, int R, int G, int B);
int nearest_of_sse2(const nearest_keys& keys, int R, int G, int B);
#endif
