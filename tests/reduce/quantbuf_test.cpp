// igquantbuf: box splitting, colormap order and means, 5-bit cells, the scratch pool, refusals.
#include <gtest/gtest.h>

#include <map>

#include "images.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

struct quantized {
  int32_t rc = 0, count = 0;
  std::vector<cmap_entry> cmap;
  std::vector<uint8_t> idx;
};

// The count goes in as the number of colours wanted and comes back as the number of entries made.
// The colormap comes from the image's allocator and belongs to the caller, who frees it with its
// size of six bytes per entry. The image is also checked to be unchanged, whether the call
// succeeds or not.
quantized quantize(check_alloc& a, const image_desc& s, int32_t want) {
  img_record* img = make_image(a, s);
  quantized q;
  // The filler makes an index the call did not write stand out.
  q.idx.assign(static_cast<size_t>(s.width * s.height), 0xEE);
  q.count = want;
  // Starts as a non-null pointer that can't be read, so a failing call has to set it to null
  // itself; otherwise the copy below would read from address 1.
  cmap_entry* map = reinterpret_cast<cmap_entry*>(1);
  q.rc = igquantbuf(a, img, q.idx.data(), &q.count, &map, 0);
  if (map) q.cmap.assign(map, map + q.count);
  if (map) a.pair.free(a.get(), map, q.count * 6, 0);
  expect_image(img, s);
  free_image(a, img);
  return q;
}

}  // namespace

TEST(Igquantbuf, SmallImagesGiveTheirColoursInBoxOrder) {
  test_host th;
  // 200 and 201 both give 25 when shifted right by three, so they share a cell and can't be split
  // even with 256 entries allowed. Their mean of 200.5 truncates to 200, stored as 0xC800.
  const image_desc half_and_half = rgb_image(4, 2, [](int x, int) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x < 2 ? 200 : 201), 0, 0};
  });
  // Three black pixels and one white. With a single entry the mean is 255 / 4 = 63.75, truncated
  // to 63, or 0x3F00 in the colormap.
  const image_desc black_white = rgb_image(4, 1, [](int x, int) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x == 3 ? 255 : 0),
                                static_cast<uint8_t>(x == 3 ? 255 : 0),
                                static_cast<uint8_t>(x == 3 ? 255 : 0)};
  });
  struct tcase {
    const char* what;
    image_desc image;
    int32_t want;
    std::vector<cmap_entry> cmap;
    std::vector<uint8_t> idx;
  } cases[] = {
      {"one colour", rgb_fill(3, 2, 200, 10, 0), 256, {{0xC800, 0x0A00, 0}}, {0, 0, 0, 0, 0, 0}},
      {"one cell: the mean truncated",
       half_and_half,
       256,
       {{0xC800, 0, 0}},
       std::vector<uint8_t>(8, 0)},
      // Box 0 keeps the lower part of every cut; the upper part becomes the next entry.
      {"two colours", black_white, 256, {{0, 0, 0}, {0xFF00, 0xFF00, 0xFF00}}, {0, 0, 0, 1}},
      {"one colour asked: the whole mean",
       black_white,
       1,
       {{0x3F00, 0x3F00, 0x3F00}},
       {0, 0, 0, 0}},
      {"a count above 256 is 256", rgb_fill(2, 1, 1, 2, 3), 1000, {{0x100, 0x200, 0x300}}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    check_alloc a;
    const quantized q = quantize(a, c.image, c.want);
    EXPECT_EQ(q.rc, IMG_OK);
    EXPECT_EQ(q.count, static_cast<int32_t>(c.cmap.size()));
    EXPECT_EQ(q.cmap, c.cmap);
    EXPECT_EQ(q.idx, c.idx);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// Rebuilds the means from the returned indices instead of expecting a fixed colormap, so the test
// holds for whichever boxes the quantizer chooses.
TEST(Igquantbuf, EveryEntryIsTheMeanOfItsPixelsAndCellsStayTogether) {
  test_host th;
  const image_desc s = noisy_rgb(61, 47, 7);
  for (int32_t want : {2, 5, 16, 256}) {
    SCOPED_TRACE(want);
    check_alloc a;
    const quantized q = quantize(a, s, want);
    ASSERT_EQ(q.rc, IMG_OK);
    EXPECT_GE(q.count, 1);
    EXPECT_LE(q.count, want);
    // Four slots per entry: the sums of red, green and blue, then the pixel count.
    std::vector<int64_t> sum(static_cast<size_t>(q.count) * 4, 0);
    std::map<int, int> cell_index;
    for (size_t i = 0; i < q.idx.size(); ++i) {
      const int k = q.idx[i];
      ASSERT_LT(k, q.count);
      // The pixel number can be used directly because noisy_rgb packs its rows without padding.
      const uint8_t* p = &s.data[3 * i];
      for (int c = 0; c < 3; ++c) sum[static_cast<size_t>(k) * 4 + c] += p[c];
      sum[static_cast<size_t>(k) * 4 + 3] += 1;
      // The top five bits of each channel form a 15-bit key: (200, 10, 0) gives 25 << 10 | 1 << 5
      // | 0 = 25632.
      const int cell = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
      // The first pixel of a cell records its entry; for later ones emplace leaves the map as it
      // is and returns the recorded entry to compare with.
      auto [it, fresh] = cell_index.emplace(cell, k);
      EXPECT_EQ(it->second, k) << "pixels of one 5-bit cell share an entry";
    }
    for (int k = 0; k < q.count; ++k) {
      const int64_t n = sum[static_cast<size_t>(k) * 4 + 3];
      // An entry without pixels would be a wasted colour, and the means below would divide by
      // zero.
      ASSERT_GT(n, 0) << "entry " << k << " has pixels";
      // Division binds tighter than the shift, so the mean is truncated to 8 bits before it moves
      // to the high byte: a sum of 401 over 2 pixels gives 200, then 0xC800.
      const cmap_entry mean{static_cast<uint16_t>(sum[k * 4] / n << 8),
                            static_cast<uint16_t>(sum[k * 4 + 1] / n << 8),
                            static_cast<uint16_t>(sum[k * 4 + 2] / n << 8)};
      EXPECT_EQ(q.cmap[static_cast<size_t>(k)], mean) << "entry " << k;
    }
    if (want == 256) {
      // The equalities above would also hold for very few boxes, so this asks that a large
      // allowance is really used.
      EXPECT_GT(q.count, 100);
    }
  }
}

TEST(Igquantbuf, ColourMappedAndPaddedSourcesReadOnlyTheirPixels) {
  test_host th;
  check_alloc a;
  // 0xFFFF reads as 255 at 8 bits and as cell 31.
  const image_desc cm = cmap_image(2, 1, {{0xFFFF, 0x0800, 0}, {0xF800, 0x0800, 0}}, {0, 1});
  const quantized q = quantize(a, cm, 256);
  ASSERT_EQ(q.rc, IMG_OK);
  EXPECT_EQ(q.count, 1);
  EXPECT_EQ(q.cmap[0], (cmap_entry{0xFB00, 0x0800, 0}));  // (255 + 248) / 2 = 251

  // Row padding with colours of its own changes nothing.
  const image_desc packed = noisy_rgb(9, 6, 3);
  image_desc padded = packed;
  padded.bytes_line = 3 * 9 + 5;
  // If the five white bytes after each row were counted as pixels, they would shift the means and
  // the boxes, and the two results would differ.
  padded.data.assign(static_cast<size_t>(padded.bytes_line * 6), 0xFF);
  for (int y = 0; y < 6; ++y)
    std::copy_n(&packed.data[static_cast<size_t>(y * 27)], 27,
                &padded.data[static_cast<size_t>(y * padded.bytes_line)]);
  const quantized qp = quantize(a, packed, 16), qq = quantize(a, padded, 16);
  EXPECT_EQ(qp.cmap, qq.cmap);
  EXPECT_EQ(qp.idx, qq.idx);
  EXPECT_TRUE(a.clean()) << a.report();
}

// Two allocators keep the accounts apart: the image and the returned colormap use one, the scratch
// blocks the other. One pool must be created and destroyed per call.
TEST(Igquantbuf, ScratchComesFromTheHostPoolWhenThereIsOne) {
  test_host th;
  check_alloc pool, a;
  th.pool_allocator = pool.get();
  const quantized q = quantize(a, noisy_rgb(20, 10, 1), 8);
  EXPECT_EQ(q.rc, IMG_OK);
  EXPECT_EQ(th.pools_created, 1);
  EXPECT_EQ(th.pools_destroyed, 1);
  EXPECT_GE(pool.calls, 6) << "the grids, cell indices and tags come from the pool";
  EXPECT_TRUE(a.clean()) << a.report();
  pool.free_all();  // a pool drops its blocks at once
}

// Whether an image is refused for its type or an allocation fails, the caller must get a count of
// 0, a null colormap and no leaked block.
TEST(Igquantbuf, RefusedImagesAndFailedAllocationsLeaveNothing) {
  test_host th;
  image_desc deep = rgb_fill(2, 2, 1, 2, 3);
  struct tcase {
    const char* what;
    int16_t type;
    uint8_t depth;
  } refused[] = {{"32-bit", IMG_RGBA, 32}, {"16-bit", IMG_RGBA, 16}, {"8-bit grey", IMG_GRAY, 8}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    check_alloc a;
    image_desc s = deep;
    s.type = c.type;
    s.depth = c.depth;
    // Only the stride follows the new depth: 8, 4 and 2 bytes for the three cases. The data stays
    // at the 12 bytes of the RGB fill.
    s.bytes_line = static_cast<int16_t>(2 * c.depth / 8);
    // Cleared for each case, so a message from the previous one can't satisfy the check.
    th.log.clear();
    const quantized q = quantize(a, s, 16);
    EXPECT_EQ(q.rc, IMG_E_UNSUPPORTED);
    EXPECT_TRUE(th.logged("igquantbuf: image type")) << th.log_text();
    EXPECT_EQ(q.count, 0);
    EXPECT_TRUE(q.cmap.empty());
    EXPECT_TRUE(a.clean()) << a.report();
  }
  const image_desc s = noisy_rgb(5, 4, 2);
  // The exact count pins how many allocations one call makes, so adding or removing a scratch
  // block means changing this number. Those of make_image don't count, since it restores the
  // counters.
  EXPECT_EQ(8, run_alloc_sweep(
                   [&](check_alloc& a) {
                     const quantized q = quantize(a, s, 16);
                     if (q.rc != IMG_OK) {
                       EXPECT_EQ(q.count, 0);
                       EXPECT_TRUE(q.cmap.empty());
                     }
                     return q.rc;
                   },
                   IMG_E_NOMEM));
}
