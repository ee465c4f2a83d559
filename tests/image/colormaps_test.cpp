// Grey ramps, colour cubes and colormap copies.
#include <gtest/gtest.h>

#include <functional>

#include "image/image_fixture.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Checks the builders of grey ramps, colour cubes and colormap copies: the entries they produce,
// the codes they return for bad arguments, and what they leave in their outputs. The tests share
// one output pair, cmap and count, which each successful call fills from alloc. release() has to
// run before the next build, or the earlier block is lost and TearDown reports it as still held.
// Before most refused calls poison() plants stale outputs, so a builder that returns an error
// without clearing them is caught. The allocation test keeps its own outputs and allocators
// instead.
struct colormaps : ::testing::Test {
  test_host th;
  check_alloc alloc;
  cmap_entry* cmap = nullptr;
  int32_t count = -1;
  void TearDown() override {
    release();
    EXPECT_TRUE(alloc.clean()) << alloc.report();
  }
  void release() {
    if (cmap) {
      // An entry is three 16-bit channels, 6 bytes, so 256 entries must be a block of 1536. The
      // record is read before the free below.
      EXPECT_EQ(alloc.live[cmap].size, count * 6);
      EXPECT_EQ(alloc.live[cmap].flags, 0x2002u);
      alloc.pair.free(alloc, cmap, count * 6, 0);
    }
    // Clearing the pointer lets TearDown call release() again after a test has already done so.
    cmap = nullptr;
    count = -1;
  }
  // Sets the outputs to something a failure must overwrite.
  void poison() {
    release();
    // Static storage, not a block of alloc: the call under test must null cmap, or the next
    // release() would pass this object to the allocator.
    static cmap_entry stale;
    cmap = &stale;
    count = 99;
  }
};

bool operator==(const cmap_entry& a, const cmap_entry& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

}  // namespace

TEST_F(colormaps, GreyRamps) {
  ASSERT_EQ(0, iggraycmap(alloc, &cmap, &count, 256));
  ASSERT_EQ(count, 256);
  for (int i = 0; i < 256; ++i) {
    // 257 spreads 0..255 over the full 16 bits: 255 * 257 = 65535.
    const auto v = static_cast<uint16_t>(i * 257);
    // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
    EXPECT_TRUE((cmap[i] == cmap_entry{v, v, v})) << i;
  }
  release();
  ASSERT_EQ(0, iggraycmap(alloc, &cmap, &count, 2));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(cmap[0].red, 0);
  EXPECT_EQ(cmap[1].green, 65535);
  release();
  ASSERT_EQ(0, iggraycmap(alloc, &cmap, &count, 3));
  // 65535 / 2 is 32767.5, rounded up to 32768; doubled, that is 65536, which would wrap to 0 in 16
  // bits.
  EXPECT_EQ(cmap[1].blue, 32768);
  EXPECT_EQ(cmap[2].blue, 65535);  // 2 x 32768 is held at full intensity
  // A ramp of no entries still yields one black entry, the same as a ramp of one.
  for (int32_t n : {0, 1}) {
    release();
    ASSERT_EQ(0, iggraycmap(alloc, &cmap, &count, n));
    ASSERT_EQ(count, 1);
    EXPECT_TRUE((cmap[0] == cmap_entry{0, 0, 0}));
  }
  for (int32_t n : {257, -1}) {
    poison();
    EXPECT_EQ(IMG_E_CMAPSIZE, iggraycmap(alloc, &cmap, &count, n));
    EXPECT_EQ(cmap, nullptr);
    EXPECT_EQ(count, 0);
  }
  EXPECT_TRUE(th.logged("ERROR: iggraycmap"));
}

TEST_F(colormaps, ColourCubes) {
  ASSERT_EQ(0, igcubecmap(alloc, &cmap, &count, 6, 6, 6));
  ASSERT_EQ(count, 216);
  // Six levels are 65535 / 5 = 13107 apart. Blue varies fastest, then green, then red.
  const uint16_t levels[] = {0, 13107, 26214, 39321, 52428, 65535};
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        EXPECT_TRUE((cmap[r * 36 + g * 6 + b] == cmap_entry{levels[r], levels[g], levels[b]}));
  EXPECT_TRUE((cmap[1] == cmap_entry{0, 0, 13107}));
  EXPECT_TRUE((cmap[6] == cmap_entry{0, 13107, 0}));
  release();

  // A level count of 0 acts as 1, so the cube is a single black entry.
  ASSERT_EQ(0, igcubecmap(alloc, &cmap, &count, 0, 0, 0));
  ASSERT_EQ(count, 1);
  EXPECT_TRUE((cmap[0] == cmap_entry{0, 0, 0}));
  release();

  // Uneven level counts: 2 reds, 3 greens, 1 blue.
  ASSERT_EQ(0, igcubecmap(alloc, &cmap, &count, 2, 3, 1));
  ASSERT_EQ(count, 6);
  // Blue has one level, 0, so the index is r * 3 + g and entry 3 is the first with red.
  EXPECT_TRUE((cmap[1] == cmap_entry{0, 32768, 0}));
  EXPECT_TRUE((cmap[2] == cmap_entry{0, 65535, 0}));
  EXPECT_TRUE((cmap[3] == cmap_entry{65535, 0, 0}));
  release();

  ASSERT_EQ(0, igcubecmap(alloc, &cmap, &count, 256, 1, 0));
  EXPECT_EQ(count, 256);
  release();

  // Each row defeats a different shortcut: 16 * 16 * 2 is 512 entries, -2 * -2 gives a
  // harmless-looking 4, and 65536 * 65536 wraps to 0 in 32 bits.
  struct Case {
    int32_t r, g, b;
  } bad[] = {{16, 16, 2}, {-1, 1, 1}, {1, -2, -2}, {257, 1, 1}, {1, 1, 257}, {65536, 65536, 1}};
  for (const Case& c : bad) {
    poison();
    EXPECT_EQ(IMG_E_CUBESIZE, igcubecmap(alloc, &cmap, &count, c.r, c.g, c.b))
        << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(cmap, nullptr);
    EXPECT_EQ(count, 0);
  }
}

TEST_F(colormaps, Copies) {
  const cmap_entry src[3] = {{1, 2, 3}, {4, 5, 6}, {65535, 0, 7}};
  ASSERT_EQ(0, igcpycmap(alloc, &cmap, &count, src, 3));
  ASSERT_EQ(count, 3);
  EXPECT_NE(cmap, src);
  EXPECT_EQ(0, memcmp(cmap, src, sizeof src));
  release();
  // Copying no entries succeeds with a null map, unlike the ramp and cube, which return one black
  // entry for 0.
  ASSERT_EQ(0, igcpycmap(alloc, &cmap, &count, src, 0));
  EXPECT_EQ(cmap, nullptr);
  EXPECT_EQ(count, 0);
  poison();
  EXPECT_EQ(IMG_E_BADOPT, igcpycmap(alloc, &cmap, &count, src, -1));
  EXPECT_EQ(cmap, nullptr);
  poison();
  EXPECT_EQ(IMG_E_BADCMAP, igcpycmap(alloc, &cmap, &count, nullptr, 2));
  EXPECT_EQ(cmap, nullptr);

  img_record* img = make_filled(alloc, {.cmap_length = 4});
  ASSERT_EQ(0, iggetcmap(alloc, img, &cmap, &count));
  ASSERT_EQ(count, 4);
  EXPECT_NE(cmap, img->cmap);
  EXPECT_EQ(0, memcmp(cmap, img->cmap, 24));
  release();
  igfree(alloc, img);
  img = make_filled(alloc, {});
  poison();
  ASSERT_EQ(0, iggetcmap(alloc, img, &cmap, &count));
  EXPECT_EQ(cmap, nullptr);
  EXPECT_EQ(count, 0);
  img->cmap_length = 3;  // entries claimed, none there
  EXPECT_EQ(IMG_E_BADDATA, iggetcmap(alloc, img, &cmap, &count));
  // Puts the record back as it was built before igfree reads it.
  img->cmap_length = 0;
  igfree(alloc, img);
  EXPECT_EQ(IMG_E_NULLIMG, iggetcmap(alloc, nullptr, &cmap, &count));
}

TEST_F(colormaps, AllocationSweeps) {
  // The image has its own allocator, so the one the sweep passes in sees only the builder's
  // requests.
  check_alloc home;
  img_record* img = make_filled(home, {.cmap_length = 7});
  const image_snapshot before(img);
  const cmap_entry src[2] = {{1, 2, 3}, {4, 5, 6}};
  const std::function<int32_t(img_allocator*, cmap_entry**, int32_t*)> builders[] = {
      [](img_allocator* a, cmap_entry** c, int32_t* n) { return iggraycmap(a, c, n, 16); },
      [](img_allocator* a, cmap_entry** c, int32_t* n) { return igcubecmap(a, c, n, 4, 4, 4); },
      [&](img_allocator* a, cmap_entry** c, int32_t* n) { return igcpycmap(a, c, n, src, 2); },
      [&](img_allocator* a, cmap_entry** c, int32_t* n) { return iggetcmap(a, img, c, n); },
  };
  for (const auto& build : builders) {
    EXPECT_EQ(1, run_alloc_sweep(
                     [&](check_alloc& a) {
                       cmap_entry stale{};
                       cmap_entry* c = &stale;
                       int32_t n = 99;
                       const int32_t rc = build(a, &c, &n);
                       if (rc == 0) {
                         a.pair.free(a, c, n * 6, 0);
                       } else {
                         EXPECT_EQ(c, nullptr);
                         EXPECT_EQ(n, 0);
                       }
                       return rc;
                     },
                     IMG_E_NOMEM));
  }
  // Neither the successful nor the failed copies may have altered the source image.
  EXPECT_EQ(image_snapshot(img), before);
  igfree(home, img);
}
