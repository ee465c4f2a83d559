// The fixed palettes, built at compile time from their rules and level tables.
#include "cmap/palettes.h"

namespace {

// Builds the palettes as plain arrays of 16-bit intensities. The built-in palette is assembled
// once, by a constexpr constructor that appends corners, greys and two level grids while skipping
// repeats, and is then shared read-only through a pointer. The fill functions instead write into
// an array the caller owns, which must have room for the full count of that palette. They keep no
// state, so they can be called in any order.
struct builtin_table {
  cmap_entry e[kBuiltinCount] = {};
  int n = 0;

  // Looks only at the first n entries, so the still zero tail is not taken for black. The match is
  // exact on all 16 bits, unlike the merge, which compares high bytes.
  constexpr bool has(uint16_t r, uint16_t g, uint16_t b) const {
    for (int i = 0; i < n; ++i)
      if (e[i].red == r && e[i].green == g && e[i].blue == b) return true;
    return false;
  }
  // There is no room check: a write past the array would not be a constant expression, so the
  // build stops instead.
  constexpr void add(uint16_t r, uint16_t g, uint16_t b) { e[n++] = cmap_entry{r, g, b}; }
  // Every colour of the level grid not yet present; red outermost, blue innermost.
  template <int L>
  constexpr void grid(const uint16_t (&levels)[L]) {
    for (uint16_t r : levels)
      for (uint16_t g : levels)
        for (uint16_t b : levels)
          if (!has(r, g, b)) add(r, g, b);
  }

  constexpr builtin_table() {
    // The eight corners of the colour cube.
    constexpr uint16_t F = 65535;
    // The order is part of the result: the merges take filler colours from the front, so with a
    // small capacity these corners get in before the greys and the grids.
    add(0, 0, 0);
    add(F, F, F);
    add(0, F, 0);
    add(0, 0, F);
    add(F, 0, 0);
    add(0, F, F);
    add(F, 0, F);
    add(F, F, 0);
    // Seven greys between black and white.
    for (int k = 1; k <= 7; ++k) {
      // k = 1 gives 8192 and k = 7 gives 57344. The values for k = 2, 4 and 6 are also grid
      // levels, so the grids below skip those greys.
      const uint16_t v = static_cast<uint16_t>(k * 8192);
      add(v, v, v);
    }
    // 27 combinations, of which the 8 corners and the grey 32768 are present: 18 are added, making
    // 33.
    constexpr uint16_t three[] = {0, 32768, F};
    grid(three);
    // 125 combinations, less the 27 of the first grid and the greys 16384 and 49152: 96 are added,
    // making 129.
    constexpr uint16_t five[] = {0, 16384, 32768, 49152, F};
    grid(five);
  }
};

constexpr builtin_table kBuiltin;
static_assert(kBuiltin.n == kBuiltinCount, "the built-in palette holds 129 colours");

// "COLORMIX_192": red, green, blue levels (0 to 31, times 2048) per entry.
constexpr uint8_t kColormixLevels[kColormix192Count][3] = {
    {0, 0, 0},    {0, 1, 0},    {0, 1, 2},    {0, 7, 25},   {1, 0, 4},    {1, 2, 6},
    {1, 3, 1},    {1, 3, 11},   {1, 4, 1},    {2, 6, 7},    {3, 1, 1},    {3, 5, 3},
    {3, 5, 15},   {3, 8, 11},   {4, 8, 3},    {4, 8, 7},    {4, 10, 15},  {4, 13, 11},
    {4, 15, 25},  {5, 0, 1},    {5, 1, 4},    {5, 2, 6},    {5, 5, 1},    {5, 5, 19},
    {5, 6, 7},    {5, 10, 5},   {5, 26, 27},  {6, 2, 1},    {6, 3, 11},   {6, 5, 3},
    {6, 15, 19},  {6, 22, 15},  {7, 8, 11},   {7, 11, 18},  {7, 13, 4},   {7, 15, 14},
    {7, 20, 26},  {7, 23, 3},   {8, 1, 0},    {8, 2, 3},    {8, 2, 7},    {8, 5, 4},
    {8, 5, 6},    {8, 6, 5},    {8, 6, 8},    {8, 8, 8},    {8, 8, 24},   {8, 16, 4},
    {9, 6, 1},    {9, 8, 3},    {9, 10, 11},  {9, 13, 11},  {10, 10, 5},  {10, 14, 10},
    {10, 15, 25}, {11, 6, 7},   {11, 7, 15},  {11, 8, 8},   {11, 8, 11},  {11, 11, 11},
    {11, 11, 15}, {11, 14, 14}, {12, 2, 1},   {12, 3, 6},   {12, 4, 11},  {12, 5, 2},
    {12, 8, 2},   {12, 8, 5},   {12, 9, 11},  {12, 15, 14}, {12, 15, 19}, {13, 10, 3},
    {13, 10, 8},  {13, 11, 10}, {13, 11, 12}, {13, 12, 5},  {13, 13, 11}, {13, 13, 14},
    {13, 15, 10}, {13, 21, 15}, {14, 8, 8},   {14, 15, 23}, {14, 18, 24}, {14, 23, 26},
    {15, 4, 7},   {15, 9, 14},  {15, 9, 20},  {15, 14, 15}, {15, 16, 22}, {15, 22, 15},
    {16, 3, 1},   {16, 6, 11},  {16, 10, 11}, {16, 11, 12}, {16, 12, 10}, {16, 15, 9},
    {16, 15, 11}, {16, 16, 14}, {16, 16, 16}, {16, 18, 13}, {17, 8, 7},   {17, 9, 1},
    {17, 9, 5},   {17, 11, 7},  {17, 19, 21}, {17, 19, 26}, {17, 24, 23}, {17, 25, 29},
    {18, 12, 11}, {18, 14, 2},  {18, 15, 7},  {18, 18, 12}, {18, 18, 18}, {18, 19, 14},
    {18, 24, 15}, {19, 7, 11},  {19, 15, 12}, {19, 16, 14}, {20, 3, 3},   {20, 9, 2},
    {20, 9, 8},   {20, 15, 10}, {21, 14, 15}, {21, 18, 16}, {21, 18, 18}, {21, 19, 21},
    {21, 19, 23}, {21, 20, 19}, {21, 20, 27}, {21, 21, 21}, {21, 23, 23}, {21, 24, 19},
    {21, 24, 28}, {21, 26, 23}, {21, 28, 29}, {22, 9, 14},  {22, 14, 4},  {22, 14, 9},
    {22, 14, 12}, {22, 16, 14}, {22, 16, 21}, {22, 17, 4},  {22, 18, 11}, {22, 19, 14},
    {22, 20, 14}, {22, 23, 4},  {22, 24, 13}, {23, 7, 22},  {23, 14, 21}, {23, 16, 16},
    {24, 7, 11},  {24, 12, 11}, {24, 14, 10}, {24, 19, 20}, {24, 22, 20}, {25, 9, 2},
    {25, 9, 7},   {25, 19, 16}, {25, 25, 20}, {25, 26, 25}, {25, 26, 29}, {25, 29, 25},
    {26, 3, 3},   {26, 16, 14}, {26, 21, 24}, {26, 21, 27}, {26, 29, 29}, {27, 14, 4},
    {27, 19, 10}, {27, 22, 16}, {27, 24, 24}, {27, 24, 27}, {27, 28, 20}, {27, 29, 30},
    {28, 15, 10}, {28, 19, 13}, {28, 19, 16}, {28, 19, 20}, {28, 22, 11}, {28, 22, 21},
    {28, 26, 12}, {28, 26, 16}, {28, 26, 24}, {29, 18, 4},  {29, 25, 3},  {29, 25, 20},
    {29, 26, 28}, {29, 29, 25}, {30, 29, 28}, {30, 29, 30}, {30, 31, 31}, {31, 28, 20}};
static_assert(sizeof(kColormixLevels) / sizeof(kColormixLevels[0]) == kColormix192Count,
              "COLORMIX_192 holds 192 colours");

}  // namespace

// Points into static storage, so it stays valid for the whole run and must not be freed.
const cmap_entry* builtin_palette() { return kBuiltin.e; }

// Only the full level changes: 65535 becomes 65280, while the others, multiples of 8192, have no
// low byte to lose. No two entries become equal.
void fill_builtin_cleared(cmap_entry* out) {
  for (int i = 0; i < kBuiltinCount; ++i) {
    const cmap_entry& e = kBuiltin.e[i];
    out[i] = cmap_entry{static_cast<uint16_t>(e.red & 0xFF00), static_cast<uint16_t>(e.green & 0xFF00),
                        static_cast<uint16_t>(e.blue & 0xFF00)};
  }
}

// The highest level, 31, gives 63488, so this palette does not reach full intensity.
void fill_colormix192(cmap_entry* out) {
  for (int i = 0; i < kColormix192Count; ++i) {
    const uint8_t* l = kColormixLevels[i];
    out[i] = cmap_entry{static_cast<uint16_t>(l[0] * 2048), static_cast<uint16_t>(l[1] * 2048),
                        static_cast<uint16_t>(l[2] * 2048)};
  }
}

// Entries 0 to 7 are the half-intensity colours of the index bits (1 red, 2 green, 4 blue),
// entry 8 light grey, entries 9 to 15 the bright colours of indexes 1 to 7.
void fill_cga(cmap_entry* out) {
  auto colour = [](int i, uint16_t on) {
    return cmap_entry{static_cast<uint16_t>(i & 1 ? on : 0), static_cast<uint16_t>(i & 2 ? on : 0),
                      static_cast<uint16_t>(i & 4 ? on : 0)};
  };
  for (int i = 0; i < 8; ++i) out[i] = colour(i, 32768);
  out[8] = cmap_entry{49152, 49152, 49152};
  // Starts at 1 because a bright index 0 would be black again; index 5, red and blue, goes to
  // entry 13.
  for (int i = 1; i < 8; ++i) out[8 + i] = colour(i, 65280);
}
