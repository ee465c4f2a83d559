// igfsdit and fsdit_lut: weight tables, nearest-colour choice and its tie rules, the kernels,
// the table modes with own-colormap shortcut and compaction, refusals and failed allocations.
#include <gtest/gtest.h>
#include <string.h>

#include "fsdit_reference.h"
#include "images.h"
#include "reduce/diffuse.h"
#include "reduce/pixels.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

const std::vector<cmap_entry> kBlackWhite = {entry8(0, 0, 0), entry8(255, 255, 255)};

struct dithered {
  int32_t rc = 0;
  std::vector<uint8_t> idx;
  int32_t count = -7;
  std::vector<cmap_entry> result_cmap;
};

// flags 0: igfsdit; otherwise fsdit_lut with those flags.
dithered dither(check_alloc& a, const image_desc& s, const std::vector<cmap_entry>& target,
                uint32_t flags = 0, int32_t n = -1, const cmap_entry* cmap = nullptr) {
  img_record* img = make_image(a, s);
  dithered d;
  d.idx.assign(static_cast<size_t>(s.width * s.height), 0xAB);
  if (n < 0) n = static_cast<int32_t>(target.size());
  if (!cmap) cmap = target.data();
  if (flags == 0) {
    d.rc = igfsdit(a, img, d.idx.data(), n, cmap, 0);
  } else {
    cmap_entry* result = nullptr;
    d.count = n;
    d.rc = fsdit_lut(a, img, d.idx.data(), n, cmap, &d.count, &result, flags);
    if (result) {
      d.result_cmap.assign(result, result + d.count);
      a.pair.free(a.get(), result, d.count * 6, 0);
    }
  }
  expect_image(img, s);
  free_image(a, img);
  return d;
}

}  // namespace

TEST(FloydSteinberg, WeightTablesRoundHalvesAwayFromZero) {
  struct tcase {
    int e, t7, t5, t3, t1;
  } cases[] = {{1, 0, 0, 0, 0},
               {-1, 0, 0, 0, 0},
               {8, 4, 3, 2, 1},
               {-8, -4, -3, -2, -1},
               {-127, -56, -40, -24, -8},
               {255, 112, 80, 48, 16},
               {-256, -112, -80, -48, -16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e);
    EXPECT_EQ(kFsTables.t7.at()[c.e], c.t7);
    EXPECT_EQ(kFsTables.t5.at()[c.e], c.t5);
    EXPECT_EQ(kFsTables.t3.at()[c.e], c.t3);
    EXPECT_EQ(kFsTables.t1.at()[c.e], c.t1);
  }
  // The row loop computes the shares in 16-bit lanes; they must be the tables' values.
  for (int e = -255; e <= 255; ++e) {
    const rgb_lanes ev = {static_cast<int16_t>(e), static_cast<int16_t>(-e), 0, 0};
    const pair_lanes s73 = fs_shares<7, 3>(ev), s51 = fs_shares<5, 1>(ev);
    for (int lane = 0; lane < 2; ++lane) {
      const int el = lane == 0 ? e : -e;
      ASSERT_EQ(s73[lane], kFsTables.t7.at()[el]) << el;
      ASSERT_EQ(s73[lane + 4], kFsTables.t3.at()[el]) << el;
      ASSERT_EQ(s51[lane], kFsTables.t5.at()[el]) << el;
      ASSERT_EQ(s51[lane + 4], kFsTables.t1.at()[el]) << el;
    }
    ASSERT_EQ(s73[2], 0);
    ASSERT_EQ(s51[7], 0);
  }
}

TEST(Igfsdit, MidGreyOntoBlackAndWhiteStartsWhiteAndHalves) {
  test_host th;
  check_alloc a;
  const dithered d = dither(a, rgb_fill(16, 16, 128, 128, 128), kBlackWhite);
  ASSERT_EQ(d.rc, IMG_OK);
  // 3 x 127^2 < 3 x 128^2; the error -127 leaves the next pixel 128 - 56 = 72.
  EXPECT_EQ(d.idx[0], 1);
  EXPECT_EQ(d.idx[1], 0);
  int white = 0;
  for (uint8_t v : d.idx) white += v;
  EXPECT_NEAR(white, 128, 8);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igfsdit, ErrorsReachOnlyUnvisitedNeighboursInsideTheImage) {
  test_host th;
  check_alloc a;
  // 100 -> black (+44 right, +31 below, +6 below-right); 144 -> white (error -111: -35 below,
  // -21 below-left, nothing right); 110 -> black (+48 right); 100 + 6 - 35 + 48 = 119 -> black.
  for (uint32_t flags : {0u, 0x100u}) {
    SCOPED_TRACE(flags);
    const dithered d = dither(a, rgb_fill(2, 2, 100, 100, 100), kBlackWhite, flags);
    ASSERT_EQ(d.rc, IMG_OK);
    EXPECT_EQ(d.idx, (std::vector<uint8_t>{0, 1, 0, 0}));
  }
  // A one-pixel-wide column: only the share below is passed.
  // 100 b (+31); 131 w (-39); 61 b (+19); 119 b (+37); 137 w.
  const dithered col = dither(a, rgb_fill(1, 5, 100, 100, 100), kBlackWhite);
  EXPECT_EQ(col.idx, (std::vector<uint8_t>{0, 1, 0, 0, 1}));
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igfsdit, ExactColoursKeepTheirIndices) {
  test_host th;
  check_alloc a;
  // The same colour at 3 and 9: the cell's list runs from the highest index down.
  std::vector<cmap_entry> dup(12);
  for (int i = 0; i < 12; ++i) dup[static_cast<size_t>(i)] = entry8(i * 20, 255 - i * 20, i * 7);
  dup[9] = dup[3];
  const dithered d = dither(a, rgb_fill(7, 3, 60, 195, 21), dup);
  ASSERT_EQ(d.rc, IMG_OK);
  EXPECT_EQ(d.idx, std::vector<uint8_t>(21, 9));

  // A colour-mapped image dithered onto its own colormap keeps every index.
  std::vector<cmap_entry> own;
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 64; ++i)
    own.push_back(entry8((i * 37) & 255, (i * 91) & 255, (i * 53) & 255));
  for (int i = 0; i < 15 * 9; ++i) pixels.push_back(static_cast<uint8_t>((i * 7 + i / 15) % 64));
  const image_desc cm = cmap_image(15, 9, own, pixels);
  for (uint32_t flags : {0u, 0x80u}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(dither(a, cm, own, flags).idx, pixels);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igfsdit, ColoursFarFromEveryTargetAreFoundExhaustively) {
  test_host th;
  check_alloc a;
  // A noisy image onto a sparse colormap: every choice must be a colour of the map and the
  // result must not depend on the rows' padding.
  const std::vector<cmap_entry> sparse = {entry8(0, 0, 0), entry8(255, 0, 0), entry8(0, 0, 255),
                                          entry8(250, 250, 250), entry8(20, 200, 30)};
  const image_desc s = noisy_rgb(40, 30, 9);
  image_desc padded = s;
  padded.bytes_line = 40 * 3 + 2;
  padded.data.assign(static_cast<size_t>(padded.bytes_line * 30), 0x11);
  for (int y = 0; y < 30; ++y)
    memcpy(&padded.data[static_cast<size_t>(y * padded.bytes_line)],
           &s.data[static_cast<size_t>(y * 120)], 120);
  const dithered d = dither(a, s, sparse), dp = dither(a, padded, sparse);
  ASSERT_EQ(d.rc, IMG_OK);
  EXPECT_EQ(d.idx, dp.idx);
  int used[5] = {};
  for (uint8_t v : d.idx) {
    ASSERT_LT(v, 5);
    ++used[v];
  }
  for (int k = 0; k < 5; ++k) EXPECT_GT(used[k], 0) << k;
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igfsdit, RefusalsLeaveTheBufferAndLogTheReason) {
  test_host th;
  check_alloc a;
  const image_desc s = rgb_fill(3, 2, 1, 2, 3);
  for (uint32_t flags : {0u, 0x100u}) {
    SCOPED_TRACE(flags);
    std::vector<cmap_entry> big(257, entry8(1, 1, 1));
    const int64_t calls = a.calls;
    for (int32_t n : {257, 0}) {
      const dithered d = dither(a, s, big, flags, n);
      EXPECT_EQ(d.rc, IMG_E_BADCMAP);
      EXPECT_EQ(d.idx, std::vector<uint8_t>(6, 0xAB));
    }
    std::vector<cmap_entry> no_map;
    EXPECT_EQ(dither(a, s, no_map, flags, 2, no_map.data()).rc, IMG_E_BADCMAP);
    EXPECT_EQ(a.calls, calls) << "the colormap is checked before anything is allocated";
    // Depths below 8 (a colour-mapped 4-bit or a 1-bit grey image) are refused before any
    // size is derived from the depth, and before anything is allocated.
    for (auto [type, depth] : {std::pair<int16_t, uint8_t>{IMG_RGBA, 32},
                               {IMG_GRAY, 8},
                               {IMG_GRAY, 1},
                               {IMG_CMAP, 1},
                               {IMG_CMAP, 2},
                               {IMG_CMAP, 4},
                               {IMG_CMAP, 7},
                               {IMG_CMAP, 0},
                               {IMG_RGBA, 16}}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " depth " << int{depth});
      th.log.clear();
      image_desc bad = s;
      bad.type = type;
      bad.depth = depth;
      bad.bytes_line = static_cast<int16_t>(depth ? (3 * depth + 7) / 8 : 1);
      bad.data.assign(static_cast<size_t>(bad.bytes_line * 2), 0x35);
      const int64_t before = a.calls;
      const dithered d = dither(a, bad, kBlackWhite, flags);
      EXPECT_EQ(d.rc, IMG_E_BADARG);
      EXPECT_EQ(d.idx, std::vector<uint8_t>(6, 0xAB));
      EXPECT_EQ(a.calls, before) << "nothing is allocated for an image that is refused";
      EXPECT_TRUE(th.logged("igfsdit does not support that image type/depth")) << th.log_text();
    }
  }
  image_desc short_data = s;
  short_data.data.resize(10);
  EXPECT_EQ(dither(a, short_data, kBlackWhite).rc, IMG_E_BADDATA);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(FsditLut, ModesNormaliseToTheTwoNeighbourKernel) {
  test_host th;
  check_alloc a;
  std::vector<cmap_entry> map;
  for (int i = 0; i < 27; ++i)
    map.push_back(entry8((i % 3) * 127, (i / 3 % 3) * 127, (i / 9) * 127));
  const image_desc s = noisy_rgb(33, 21, 4);
  const dithered half = dither(a, s, map, 0x200);
  for (uint32_t flags :
       {0x80u | 0x100u, 0x80u | 0x100u | 0x400u, 0x400u, 0x80u | 0x200u | 0x400u}) {
    SCOPED_TRACE(flags);
    const dithered d = dither(a, s, map, flags);
    EXPECT_EQ(d.rc, IMG_OK);
    EXPECT_EQ(d.idx, half.idx);
    EXPECT_TRUE(d.result_cmap.empty()) << "0x400 is dropped with the mode";
    EXPECT_EQ(d.count, 27);
  }
  EXPECT_NE(dither(a, s, map, 0x100).idx, half.idx);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(FsditLut, TwoNeighbourKernelHalvesTowardZero) {
  test_host th;
  check_alloc a;
  // Cell 0 holds (10,10,10), cell 1 (40,40,40). The first pixel (7) errs by -3: -1 goes right
  // (32 -> 31, cell 0) and -1 below (33 -> 32, cell 1); a floor of -1.5 would give -2.
  const std::vector<cmap_entry> map = {entry8(10, 10, 10), entry8(40, 40, 40)};
  const std::vector<std::vector<uint8_t>> rows = {{7, 32}, {33, 60}};
  const image_desc s = rgb_image(2, 2, [&](int x, int y) {
    const uint8_t v = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
    return std::vector<uint8_t>{v, v, v};
  });
  const dithered d = dither(a, s, map, 0x200);
  ASSERT_EQ(d.rc, IMG_OK);
  EXPECT_EQ(d.idx[1], 0);
  EXPECT_EQ(d.idx[2], 1);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(FsditLut, RefinedLookUpWalksTheChainOfTheCell) {
  test_host th;
  check_alloc a;
  // Both colours lie in cell 0; the cell's centre is exactly colour 0.
  const std::vector<cmap_entry> map = {entry8(16, 16, 16), entry8(0, 0, 0)};
  const image_desc black = rgb_fill(1, 1, 0, 0, 0);
  EXPECT_EQ(dither(a, black, map, 0x100).idx[0], 0);
  EXPECT_EQ(dither(a, black, map, 0x80).idx[0], 1);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(FsditLut, OwnColormapIsKeptWhenAllItsColoursAreTargets) {
  test_host th;
  check_alloc a;
  std::vector<cmap_entry> target(256);
  for (int i = 0; i < 256; ++i) target[static_cast<size_t>(i)] = entry8(i, 255 - i, (i * 3) & 255);
  std::vector<cmap_entry> own;
  for (int i = 0; i < 16; ++i) {
    cmap_entry e = target[static_cast<size_t>(i * 16 + 3)];
    e.red = static_cast<uint16_t>(e.red | 0x7F);  // low bytes differ, high bytes agree
    own.push_back(e);
  }
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 10 * 4; ++i) pixels.push_back(static_cast<uint8_t>(i % 16));
  image_desc cm = cmap_image(10, 4, own, pixels);
  const dithered d = dither(a, cm, target, 0x100 | 0x400);
  ASSERT_EQ(d.rc, IMG_OK);
  EXPECT_EQ(d.idx, pixels);
  EXPECT_EQ(d.count, 16);
  EXPECT_EQ(d.result_cmap, own);

  // Padded rows are copied row by row.
  image_desc padded = cm;
  padded.bytes_line = 13;
  padded.data.assign(13 * 4, 0xEE);
  for (int y = 0; y < 4; ++y)
    memcpy(&padded.data[static_cast<size_t>(y * 13)], &pixels[static_cast<size_t>(y * 10)], 10);
  EXPECT_EQ(dither(a, padded, target, 0x100 | 0x400).idx, pixels);

  // One colour missing from the targets: the image is dithered and compacted instead.
  cm.cmap[5] = entry8(1, 2, 3);
  const dithered c = dither(a, cm, target, 0x100 | 0x400);
  EXPECT_EQ(c.rc, IMG_OK);
  EXPECT_EQ(c.count, static_cast<int32_t>(c.result_cmap.size()));
  EXPECT_NE(c.idx, pixels);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(FsditLut, CompactionNumbersColoursByFirstUse) {
  test_host th;
  check_alloc a;
  std::vector<cmap_entry> target(256);
  for (int i = 0; i < 256; ++i) target[static_cast<size_t>(i)] = entry8(i, i, i);
  target[200] = entry8(255, 0, 0);
  target[17] = entry8(0, 255, 0);
  target[90] = entry8(0, 0, 255);
  const image_desc s = rgb_image(6, 1, [](int x, int) {
    static const uint8_t c[6][3] = {{0, 0, 255}, {255, 0, 0}, {0, 0, 255},
                                    {0, 255, 0}, {255, 0, 0}, {0, 255, 0}};
    return std::vector<uint8_t>{c[x][0], c[x][1], c[x][2]};
  });
  const dithered d = dither(a, s, target, 0x100 | 0x400);
  ASSERT_EQ(d.rc, IMG_OK);
  EXPECT_EQ(d.idx, (std::vector<uint8_t>{0, 1, 0, 2, 1, 2}));
  EXPECT_EQ(d.count, 3);
  EXPECT_EQ(d.result_cmap, (std::vector<cmap_entry>{target[90], target[200], target[17]}));
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igfsdit, FailedAllocationsLeaveNothing) {
  test_host th;
  std::vector<cmap_entry> map;
  for (int i = 0; i < 8; ++i) map.push_back(entry8(i * 36, 255 - i * 36, 128));
  const image_desc s = noisy_rgb(6, 5, 5);
  std::vector<cmap_entry> own(map.begin(), map.begin() + 4);
  const image_desc cm = cmap_image(4, 2, own, {0, 1, 2, 3, 3, 2, 1, 0});
  struct tcase {
    const char* what;
    const image_desc* image;
    uint32_t flags;
  } cases[] = {{"igfsdit", &s, 0},
               {"lut", &s, 0x80},
               {"compaction", &s, 0x100 | 0x400},
               {"own colormap", &cm, 0x100 | 0x400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_GT(run_alloc_sweep(
                  [&](check_alloc& a) {
                    const dithered d = dither(a, *c.image, map, c.flags);
                    if (d.rc != IMG_OK) {
                      EXPECT_TRUE(d.result_cmap.empty());
                    }
                    return d.rc;
                  },
                  IMG_E_NOMEM),
              0);
  }
}

TEST(Igfsdit, ChoosesAsThePlainListSearch) {
  test_host th;
  // Palettes dense and sparse, clustered and spread, with duplicates; images smooth and noisy,
  // colour-mapped and true colour.
  struct tcase {
    const char* what;
    int n;
    uint32_t seed;
    int spread;  // 0: anywhere; else colours cluster within this many levels of grey
  } cases[] = {{"256 anywhere", 256, 1, 0}, {"256 clustered", 256, 2, 40},
               {"17 anywhere", 17, 3, 0},   {"3 clustered", 3, 4, 12},
               {"64 clustered", 64, 5, 90}, {"1 colour", 1, 6, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t st = c.seed * 747796405u + 1;
    auto rnd = [&](int m) {
      st ^= st << 13;
      st ^= st >> 17;
      st ^= st << 5;
      return static_cast<int>(st % static_cast<uint32_t>(m));
    };
    std::vector<cmap_entry> map;
    for (int i = 0; i < c.n; ++i) {
      if (i > 2 && rnd(10) == 0) {
        map.push_back(map[static_cast<size_t>(rnd(i))]);
        continue;
      }
      auto level = [&]() { return c.spread ? 128 + rnd(2 * c.spread + 1) - c.spread : rnd(256); };
      map.push_back(cmap_entry{static_cast<uint16_t>(level() << 8 | rnd(256)),
                               static_cast<uint16_t>(level() << 8),
                               static_cast<uint16_t>(level() << 8)});
    }
    for (const image_desc& s :
         {noisy_rgb(97, 61, c.seed), noisy_rgb(1, 17, c.seed), noisy_rgb(2, 9, c.seed),
          noisy_rgb(23, 1, c.seed), rgb_fill(30, 20, 128, 127, 129), cmap_image(40, 30, map, [&] {
            std::vector<uint8_t> p(1200);
            for (auto& v : p) v = static_cast<uint8_t>(rnd(c.n));
            return p;
          }())}) {
      check_alloc a;
      const dithered d = dither(a, s, map);
      ASSERT_EQ(d.rc, IMG_OK);
      img_record* img = make_image(a, s);
      std::vector<uint8_t> ref(d.idx.size());
      fsdit_reference::dither(pix_view_of(img), ref.data(), c.n, map.data());
      free_image(a, img);
      EXPECT_EQ(d.idx, ref);
    }
  }
}

TEST(Igfsdit, ChoosesAsThePlainListSearchOnPhotographs) {
  test_host th;
  // Scenes large enough that colours repeat, boxes fill and cells learn colours, onto the
  // image's own quantized colormap, a colour cube, a few far-apart colours (most answers are
  // checked exhaustively), a clustered colormap with duplicates, and a few colours padded to
  // 256 entries with one repeated colour (a repeated candidate may never win a tie).
  for (uint32_t seed : {11u, 12u}) {
    SCOPED_TRACE(seed);
    const image_desc s = photo_rgb(seed == 11 ? 320 : 173, seed == 11 ? 240 : 301, seed);
    check_alloc a;
    std::vector<cmap_entry> quantized;
    {
      img_record* img = make_image(a, s);
      std::vector<uint8_t> idx(static_cast<size_t>(s.width * s.height));
      int32_t count = 256;
      cmap_entry* cmap = nullptr;
      ASSERT_EQ(igquantbuf(a, img, idx.data(), &count, &cmap, 0), IMG_OK);
      quantized.assign(cmap, cmap + count);
      a.pair.free(a.get(), cmap, count * 6, 0);
      free_image(a, img);
    }
    std::vector<cmap_entry> cube, far_apart, clustered, padded;
    for (int i = 0; i < 216; ++i) cube.push_back(entry8(i / 36 * 51, i / 6 % 6 * 51, i % 6 * 51));
    for (int i = 0; i < 8; ++i)
      far_apart.push_back(entry8(i & 4 ? 250 : 5, i & 2 ? 240 : 20, i & 1 ? 230 : 0));
    far_apart.push_back(entry8(128, 128, 128));
    for (int i = 0; i < 200; ++i)
      clustered.push_back(i % 7 == 6 ? clustered[static_cast<size_t>(i / 2)]
                                     : entry8(100 + i % 40, 90 + i * 7 % 50, 60 + i * 13 % 90));
    for (int i = 0; i < 256; ++i)
      padded.push_back(i < 12 ? quantized[static_cast<size_t>(i * 7 % quantized.size())]
                              : entry8(30, 30, 40));
    for (const auto* map : {&quantized, &cube, &far_apart, &clustered, &padded}) {
      const dithered d = dither(a, s, *map);
      ASSERT_EQ(d.rc, IMG_OK);
      img_record* img = make_image(a, s);
      std::vector<uint8_t> ref(d.idx.size());
      fsdit_reference::dither(pix_view_of(img), ref.data(), static_cast<int32_t>(map->size()),
                              map->data());
      free_image(a, img);
      EXPECT_EQ(d.idx, ref) << map->size() << " colours";
    }
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST(Igfsdit, ChecksKeepRasterOrderAcrossRows) {
  test_host th;
  // Few, far-apart targets: answers are often checked, the counter crosses its threshold both
  // ways and cells learn colours, in rows whose neighbours are worked on at the same time.
  // Every third image is narrow (rows shorter than, as long as and just longer than the
  // distance each row keeps behind the one above) and up to two rows past the number of rows
  // under way at once; every third wide, so that the lowest rows under way get far.
  check_alloc a;
  int mismatches = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    uint32_t st = seed * 2891336453u + 3;
    auto rnd = [&](int m) {
      st ^= st << 13;
      st ^= st >> 17;
      st ^= st << 5;
      return static_cast<int>(st % static_cast<uint32_t>(m));
    };
    std::vector<cmap_entry> map;
    const int n = 2 + rnd(10);
    for (int i = 0; i < n; ++i) map.push_back(entry8(rnd(256), rnd(256), rnd(256)));
    const bool narrow = seed % 3 == 0;
    const bool wide = seed % 3 == 1;
    const int width = narrow ? 1 + rnd(kLag + 3) : wide ? 150 + rnd(100) : 37 + rnd(30);
    const int height = narrow ? 1 + rnd(kStaggeredRows + 2) : wide ? 6 + rnd(8) : 3 + rnd(6);
    const image_desc s = seed % 2 ? noisy_rgb(width, height, seed)
                                  : photo_rgb(width + 4, height, seed);
    const dithered d = dither(a, s, map);
    ASSERT_EQ(d.rc, IMG_OK);
    img_record* img = make_image(a, s);
    std::vector<uint8_t> ref(d.idx.size());
    fsdit_reference::dither(pix_view_of(img), ref.data(), n, map.data());
    free_image(a, img);
    mismatches += d.idx != ref;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(FsditLut, GridLookUpDiffusesAsThePlainRows) {
  test_host th;
  check_alloc a;
  std::vector<cmap_entry> map;
  for (int i = 0; i < 27; ++i)
    map.push_back(entry8(i / 9 * 120 + 7, i / 3 % 3 * 110 + 20, i % 3 * 127));
  target_colors t;
  target_colors_fill(&t, 27, map.data());
  // The grid answer of a colour: the target nearest its cell's centre, the lowest index first.
  auto grid = [&](int r, int g, int b) {
    const int c[3] = {(r >> 5) * 32 + 16, (g >> 5) * 32 + 16, (b >> 5) * 32 + 16};
    int best = 1 << 30, k = 0;
    for (int i = 0; i < 27; ++i) {
      const int d = (c[0] - t.r[i]) * (c[0] - t.r[i]) + (c[1] - t.g[i]) * (c[1] - t.g[i]) +
                    (c[2] - t.b[i]) * (c[2] - t.b[i]);
      if (d < best) best = d, k = i;
    }
    return k;
  };
  for (const image_desc& s : {noisy_rgb(53, 19, 4), photo_rgb(40, 31, 5), noisy_rgb(1, 9, 6)}) {
    const dithered d = dither(a, s, map, 0x100);
    ASSERT_EQ(d.rc, IMG_OK);
    // Every share added in place, through the weight tables.
    const int w = s.width, h = s.height;
    std::vector<int> rows(static_cast<size_t>(w * h * 3));
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = s.data[i];
    std::vector<uint8_t> want(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int* p = &rows[static_cast<size_t>((y * w + x) * 3)];
        const int c[3] = {clamp255(p[0]), clamp255(p[1]), clamp255(p[2])};
        const int k = grid(c[0], c[1], c[2]);
        want[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(k);
        const int tc[3] = {t.r[k], t.g[k], t.b[k]};
        for (int ch = 0; ch < 3; ++ch) {
          const int e = c[ch] - tc[ch];
          if (x < w - 1) p[3 + ch] += kFsTables.t7.at()[e];
          if (y == h - 1) continue;
          int* q = p + 3 * w + ch;
          q[0] += kFsTables.t5.at()[e];
          if (x > 0) q[-3] += kFsTables.t3.at()[e];
          if (x < w - 1) q[3] += kFsTables.t1.at()[e];
        }
      }
    EXPECT_EQ(d.idx, want);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igfsdit, RowsBelowTakeWhatACellLearnsBeforeThem) {
  test_host th;
  // B (index 0) answers every pixel but two, exactly. P1 = (159, 128, 159) in row 0 has
  // nothing within reach in its cell's neighbourhood (B at 3965 needs a check); its exhaustive
  // answer L (index 1, at 1654, outside the neighbourhood) is learned by its cell. P2 = (150,
  // 150, 159), in the same cell but further left in a row below, took B at 2500 without a
  // check before that (far enough left to be taken before P1, however far behind the row
  // above a row below keeps); now L at 1089 is nearer, so the row below must take L there.
  const std::vector<cmap_entry> map = {entry8(100, 150, 159), entry8(150, 150, 192),
                                       entry8(255, 255, 255)};
  struct tcase {
    int p2_x, p2_y;
  } cases[] = {{3, 1}, {1, 2}, {5, 2}, {2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p2_y);
    image_desc s = rgb_fill(48, 5, 100, 150, 159);
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
      uint8_t* p = s.data.data() + y * s.bytes_line + 3 * x;
      p[0] = r, p[1] = g, p[2] = b;
    };
    put(40, 0, 159, 128, 159);
    put(c.p2_x, c.p2_y, 150, 150, 159);
    check_alloc a;
    const dithered d = dither(a, s, map);
    ASSERT_EQ(d.rc, IMG_OK);
    EXPECT_EQ(d.idx[40], 1);
    EXPECT_EQ(d.idx[static_cast<size_t>(c.p2_y * 48 + c.p2_x)], 1);
    img_record* img = make_image(a, s);
    std::vector<uint8_t> ref(d.idx.size());
    fsdit_reference::dither(pix_view_of(img), ref.data(), 3, map.data());
    free_image(a, img);
    EXPECT_EQ(d.idx, ref);
  }
}
