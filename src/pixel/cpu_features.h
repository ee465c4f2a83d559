// What the processor runs beyond the compiler's baseline, for the loops that choose a wider
// form at run time. Each question is asked of the processor once.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
inline bool cpu_has_ssse3() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return yes;
}

inline bool cpu_has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

// AVX-512 with its 16-bit forms (F and BW).
inline bool cpu_has_avx512bw() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  }();
  return yes;
}
#endif
