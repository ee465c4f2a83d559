// igfsdit onto colour cubes: which colormaps are cubes, that every colour the cube tables
// answer is answered so by the plain list search (with no check made), and whole dithers
// against the plain rows on cubes of several shapes, orders and spacings.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fsdit_reference.h"
#include "images.h"
#include "reduce/fsdit_cube.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Every combination of the levels, red slowest, then permuted by `step` (coprime to the
// count) so that entry order is not grid order.
std::vector<cmap_entry> cube_of(const std::vector<int>& r, const std::vector<int>& g,
                                const std::vector<int>& b, size_t step = 1) {
  std::vector<cmap_entry> grid;
  for (int rv : r)
    for (int gv : g)
      for (int bv : b) grid.push_back(entry8(rv, gv, bv));
  std::vector<cmap_entry> out(grid.size());
  for (size_t i = 0; i < grid.size(); ++i) out[i] = grid[i * step % grid.size()];
  return out;
}

std::vector<int> even_levels(int count) {
  std::vector<int> l;
  for (int i = 0; i < count; ++i) l.push_back(count == 1 ? 128 : i * 255 / (count - 1));
  return l;
}

struct named_cube {
  const char* what;
  std::vector<cmap_entry> map;
  bool whole = false;  // the tables answer every colour
};

// Cubes whose tables answer every colour, and cubes where ties between levels, levels two
// cells away, close levels across a cell edge and distances above 3072 send colours to the
// search.
std::vector<named_cube> cubes() {
  std::vector<named_cube> c = {
      {"6x6x6", cube_of(even_levels(6), even_levels(6), even_levels(6)), true},
      {"6x6x6 shuffled", cube_of(even_levels(6), even_levels(6), even_levels(6), 77), true},
      {"4x8x8 of 256 shuffled", cube_of(even_levels(4), even_levels(8), even_levels(8), 101)},
      {"16x4x4, red 17 apart", cube_of(even_levels(16), even_levels(4), even_levels(4), 3)},
      {"2x2x2 black to white", cube_of(even_levels(2), even_levels(2), even_levels(2))},
      {"ties 64 apart", cube_of({0, 64, 128, 192}, {32, 96, 160, 224}, {0, 128, 254}, 5)},
      {"uneven 3x2x5", cube_of({3, 40, 41}, {100, 200}, {0, 9, 30, 33, 250}, 7)},
      {"one colour", {entry8(90, 20, 200)}},
  };
  // A repeated colour at an earlier and a later index: the highest must win.
  std::vector<cmap_entry> dup = c[1].map;
  dup.push_back(dup[100]);
  dup.insert(dup.begin() + 7, dup[150]);
  c.push_back({"6x6x6 with two repeats", dup, true});
  return c;
}

TEST(FsditCube, RecognisesExactlyTheCubes) {
  for (const auto& c : cubes()) {
    SCOPED_TRACE(c.what);
    target_colors t;
    target_colors_fill(&t, static_cast<int32_t>(c.map.size()), c.map.data());
    cube_tables q;
    EXPECT_TRUE(cube_tables_make(&q, t, static_cast<int32_t>(c.map.size())));
  }
  const std::vector<cmap_entry> six = cube_of(even_levels(6), even_levels(6), even_levels(6));
  std::vector<cmap_entry> missing = six, extra = six, swapped = six, low_bytes = six;
  missing.erase(missing.begin() + 40);
  extra.push_back(entry8(10, 10, 10));
  missing.push_back(six[3]);  // as many entries as the cube, one combination absent
  swapped[5] = entry8(0, 51, 52);
  low_bytes[9].green = static_cast<uint16_t>(low_bytes[9].green | 0xFF);  // same at 8 bits
  struct tcase {
    const char* what;
    const std::vector<cmap_entry>* map;
    int32_t n;
    bool cube;
  } cases[] = {{"a combination missing", &missing, 216, false},
               {"an extra colour", &extra, 217, false},
               {"a level off the grid", &swapped, 216, false},
               {"only the first 215", &six, 215, false},
               {"low bytes differ", &low_bytes, 216, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    target_colors t;
    target_colors_fill(&t, c.n, c.map->data());
    cube_tables q;
    EXPECT_EQ(cube_tables_make(&q, t, c.n), c.cube);
  }
}

// Every colour the tables answer, the plain search answers the same from a fresh start,
// without an exhaustive check: its counter and learned colours stay as they were.
TEST(FsditCube, TableAnswersAreThePlainSearchs) {
  for (const auto& c : cubes()) {
    SCOPED_TRACE(c.what);
    const int32_t n = static_cast<int32_t>(c.map.size());
    target_colors t;
    target_colors_fill(&t, n, c.map.data());
    cube_tables q;
    ASSERT_TRUE(cube_tables_make(&q, t, n));
    std::vector<int16_t> cand(fsdit_reference::kCells * fsdit_reference::kSlots);
    fsdit_reference::nearest_search s;
    s.t = &t;
    s.n = n;
    s.cand = cand.data();
    s.prepare();
    const std::vector<int16_t> fresh = cand;
    // Every residue of every channel, in steps that cross every cell edge.
    int answered = 0, refused = 0;
    for (int r = 0; r < 256; r += 5)
      for (int g = r % 5; g < 256; g += 3)
        for (int b = (r + g) % 7; b < 256; b += 7) {
          const rgb_lanes lanes = {static_cast<int16_t>(r), static_cast<int16_t>(g),
                                   static_cast<int16_t>(b), 0};
          rgb_lanes colour;
          const int k = cube_answer(q, lanes, &colour);
          if (k < 0) {
            ++refused;
            continue;
          }
          ++answered;
          ASSERT_EQ(s.choose(r, g, b), k) << r << " " << g << " " << b;
          ASSERT_EQ(s.agree, 0) << r << " " << g << " " << b;
          ASSERT_EQ(colour[0], t.r[k]);
          ASSERT_EQ(colour[1], t.g[k]);
          ASSERT_EQ(colour[2], t.b[k]);
          ASSERT_EQ(colour[3], 0);
        }
    EXPECT_EQ(cand, fresh);
    EXPECT_GT(answered, 0);
    // The 6-level cubes leave nothing to the search; the close, tied and far ones do.
    if (c.whole) {
      EXPECT_EQ(refused, 0);
    } else if (n > 1) {
      EXPECT_GT(refused, 0);
    }
  }
}

TEST(FsditCube, DithersAsThePlainRows) {
  test_host th;
  check_alloc a;
  // Images that hit the tie values exactly: every colour a multiple of 32, errors and all.
  const image_desc ties = rgb_image(53, 29, [](int x, int y) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x * 32 % 256),
                                static_cast<uint8_t>((x + y) * 32 % 256),
                                static_cast<uint8_t>(y * 96 % 256)};
  });
  // A colour-mapped image whose colours are those of a noisy one.
  std::vector<cmap_entry> own;
  std::vector<uint8_t> pixels;
  const image_desc noisy = noisy_rgb(16, 16, 24);
  for (size_t i = 0; i < 256; ++i)
    own.push_back(entry8(noisy.data[3 * i], noisy.data[3 * i + 1], noisy.data[3 * i + 2]));
  for (int i = 0; i < 41 * 23; ++i) pixels.push_back(static_cast<uint8_t>(i * 37 % 251));
  // Heights that leave one and two rows at the bottom, widths down to one pixel.
  const image_desc images[] = {photo_rgb(211, 157, 21), noisy_rgb(97, 61, 22),
                               noisy_rgb(1, 19, 23),    noisy_rgb(2, 8, 25),
                               noisy_rgb(3, 7, 26),     ties,
                               rgb_fill(30, 20, 128, 32, 223), cmap_image(41, 23, own, pixels)};
  // And colormaps that are nearly cubes, which the search answers alone.
  std::vector<named_cube> maps = cubes();
  maps.push_back({"6x6x6 and one more colour", maps[1].map});
  maps.back().map.push_back(entry8(10, 10, 10));
  maps.push_back({"6x6x6 less one", maps[1].map});
  maps.back().map.erase(maps.back().map.begin() + 40);
  for (const auto& c : maps) {
    SCOPED_TRACE(c.what);
    const int32_t n = static_cast<int32_t>(c.map.size());
    for (const image_desc& s : images) {
      img_record* img = make_image(a, s);
      std::vector<uint8_t> got(static_cast<size_t>(s.width * s.height), 0xAB),
          ref(got.size());
      ASSERT_EQ(igfsdit(a, img, got.data(), n, c.map.data(), 0), IMG_OK);
      fsdit_reference::dither(pix_view_of(img), ref.data(), n, c.map.data());
      free_image(a, img);
      EXPECT_EQ(got, ref) << s.width << "x" << s.height;
    }
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

}  // namespace
