// The error-diffusion pieces the dithers share: the Floyd-Steinberg weight tables (w * e / 16
// rounded to nearest, halves away from zero, symmetric about 0) and 8-bit clamping.
#pragma once
#include <stdint.h>

// A weight table indexed by an error -256..255 (the pointer is the entry for 0).
struct fs_weight {
  int16_t v[512];
  const int16_t* at() const { return v + 256; }
};

inline void fs_weight_fill(fs_weight* t, int w) {
  for (int e = -256; e < 256; ++e)
    t->v[e + 256] = static_cast<int16_t>(e >= 0 ? (w * e + 8) >> 4 : -((w * -e + 8) >> 4));
}

inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// 16-bit error addition (the rows hold signed 16-bit values and wrap as such).
inline void add16(int16_t& slot, int v) { slot = static_cast<int16_t>(slot + v); }
