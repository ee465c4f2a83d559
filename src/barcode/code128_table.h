// Code 128 symbol table: the 107 symbols (0 to 102 data, 103 to 105 start in code set A, B,
// C, 106 stop) with their characters in code sets A and B, their digits in code set C and the
// five sums of neighbouring element widths that identify them.
#pragma once
#include <stdint.h>

inline constexpr int kCode128StartA = 103;
inline constexpr int kCode128StartB = 104;
inline constexpr int kCode128StartC = 105;
inline constexpr int kCode128Stop = 106;
inline constexpr int kCode128Symbols = 107;

// Element widths in modules, bar first (the stop symbol has a seventh, final bar).
inline constexpr const char* kCode128Widths[] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};
static_assert(sizeof(kCode128Widths) / sizeof(kCode128Widths[0]) == kCode128Symbols,
              "107 Code 128 symbols");

struct code128_symbol {
  char set_a;        // value 0 to 95: ASCII 32 to 95, then the codes 0 to 31
  char set_b;        // value 0 to 95: ASCII 32 to 127
  char set_c[2];     // value 0 to 99: its two decimal digits
  uint8_t sums[5];   // widths of elements 1 + 2, 2 + 3, 3 + 4, 4 + 5, 5 + 6
};

struct code128_table {
  code128_symbol symbol[kCode128Symbols];
};

constexpr code128_table make_code128_table() {
  code128_table t{};
  for (int v = 0; v < kCode128Symbols; ++v) {
    code128_symbol& s = t.symbol[v];
    s.set_a = static_cast<char>(v < 64 ? 32 + v : (v < 96 ? v - 64 : 0));
    s.set_b = static_cast<char>(v < 96 ? 32 + v : 0);
    s.set_c[0] = static_cast<char>(v < 100 ? '0' + v / 10 : 0);
    s.set_c[1] = static_cast<char>(v < 100 ? '0' + v % 10 : 0);
    const char* w = kCode128Widths[v];
    for (int j = 0; j < 5; ++j) s.sums[j] = static_cast<uint8_t>((w[j] - '0') + (w[j + 1] - '0'));
  }
  return t;
}
inline constexpr code128_table kCode128 = make_code128_table();

// Each symbol spans 11 modules over its first six elements (the stop adds a final bar of 2),
// with an even number of bar modules; no two symbols share their five sums.
constexpr bool code128_table_well_formed() {
  for (int v = 0; v < kCode128Symbols; ++v) {
    const char* w = kCode128Widths[v];
    int total = 0, bars = 0, n = 0;
    for (; w[n]; ++n) {
      if (w[n] < '1' || w[n] > '4') return false;
      if (n < 6) total += w[n] - '0';
      if (n < 6 && n % 2 == 0) bars += w[n] - '0';
    }
    if (n != (v == kCode128Stop ? 7 : 6) || total != 11 || bars % 2 != 0) return false;
    for (int u = 0; u < v; ++u) {
      bool same = true;
      for (int j = 0; j < 5; ++j) same = same && kCode128.symbol[u].sums[j] == kCode128.symbol[v].sums[j];
      if (same) return false;
    }
  }
  return true;
}
static_assert(code128_table_well_formed(), "Code 128 widths: 11 modules, even bars, unique sums");
