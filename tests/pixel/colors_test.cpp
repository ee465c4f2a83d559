// igcolors and igrgbcount: counts per type, the colour and pixel-count lists, transparent
// and translucent colours, refusals and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "pixel/patterns.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

// A 1-bit row of 10 pixels fills one byte and the top two bits of the next. With 3 bytes per row,
// that leaves six spare bits and a whole padding byte. The test fills these in turn, and the count
// must stay at 1 until a pixel inside the width changes.
TEST(Igcolors, GrayCountsOnlyPixelsInTheWidth) {
  test_host th;
  check_alloc a;
  img_record* img = make_image(a, 10, 3, IMG_GRAY, 1, 3);
  int32_t n = -1;
  ASSERT_EQ(IMG_OK, igcolors(a, img, &n));
  EXPECT_EQ(n, 1);
  for (int y = 0; y < 3; ++y) img->data[y * 3 + 1] = 0x3F;  // bits past pixel 9
  for (int y = 0; y < 3; ++y) img->data[y * 3 + 2] = 0xFF;  // padding byte
  ASSERT_EQ(IMG_OK, igcolors(a, img, &n));
  EXPECT_EQ(n, 1);
  // Pixel 9 is bit 0x40 of the row's second byte, the last bit that still belongs to the picture,
  // so this one pixel raises the count to 2.
  set_pixel(img, 9, 2, 1);
  ASSERT_EQ(IMG_OK, igcolors(a, img, &n));
  EXPECT_EQ(n, 2);
  // Nine bytes are the 3 rows of 3 bytes. With every pixel now 1, the value 0 is gone and the
  // answer drops back to 1, since values present are counted and not the highest value.
  memset(img->data, 0xFF, 9);
  ASSERT_EQ(IMG_OK, igcolors(a, img, &n));
  EXPECT_EQ(n, 1);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcolors, CmapCountsIndexesUsed) {
  test_host th;
  check_alloc a;
  // Rows are 4 pixels in 6 bytes. Indexes 0, 5 and 200 occur, which gives 3; reading the padding
  // would add 0xEE and give 4, and counting colormap entries would give 256.
  img_record* img = make_image(a, 4, 2, IMG_CMAP, 8, 6, 256);
  const uint8_t px[] = {0, 5, 200, 5, 0xEE, 0xEE, 200, 0, 0, 0, 0, 0};
  memcpy(img->data, px, 12);  // bytes 4, 5 are padding of row 0
  int32_t n = 0;
  ASSERT_EQ(IMG_OK, igcolors(a, img, &n));
  EXPECT_EQ(n, 3);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igrgbcount, ListsAndAlphaCounts) {
  test_host th;
  check_alloc a;
  img_record* img = make_image(a, 4, 1, IMG_RGBA, 32);
  const uint8_t px[16] = {10, 20, 30, 0, 10, 20, 30, 255, 10, 20, 30, 255, 1, 2, 3, 128};
  memcpy(img->data, px, 16);
  // reserved starts at 9 so that the check for 0 below proves the call writes it.
  int32_t n = 0, reserved = 9, transparent = 0, translucent = 0;
  uint16_t* colours = nullptr;
  uint32_t* counts = nullptr;
  ASSERT_EQ(IMG_OK, igrgbcount(a, img, &n, &colours, &counts, &reserved, &transparent,
                               &translucent, 0));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(reserved, 0);
  // Alpha 0 counts as transparent, 128 as translucent and 255 as neither. Alpha is also part of
  // the colour, so (10, 20, 30) is listed once with alpha 0 and once with 255.
  EXPECT_EQ(transparent, 1);
  EXPECT_EQ(translucent, 1);
  ASSERT_NE(colours, nullptr);
  // Three colours of four 16-bit channels make 24 bytes; the counts take 4 bytes per colour.
  EXPECT_EQ(a.live.at(colours).size, 3 * 8);
  EXPECT_EQ(a.live.at(colours).flags, 0x2002u);
  EXPECT_EQ(a.live.at(counts).size, 3 * 4);
  // Collecting the entries in a set leaves the list order out of this test while still tying each
  // count to its colour.
  std::set<std::tuple<int, int, int, int, uint32_t>> got;
  for (int i = 0; i < n; ++i)
    got.insert({colours[4 * i], colours[4 * i + 1], colours[4 * i + 2], colours[4 * i + 3], counts[i]});
  const std::set<std::tuple<int, int, int, int, uint32_t>> want = {
      {10, 20, 30, 0, 1}, {10, 20, 30, 255, 2}, {1, 2, 3, 128, 1}};
  EXPECT_EQ(got, want);
  // Both lists belong to the caller, who gives them back with their exact byte sizes; the final
  // check of the allocator depends on it.
  a.pair.free(a.get(), colours, 24, 0);
  a.pair.free(a.get(), counts, 12, 0);

  int32_t via = 0;
  ASSERT_EQ(IMG_OK, igcolors(a, img, &via));
  EXPECT_EQ(via, 3);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igrgbcount, ListOrderFollowsTheBuckets) {
  test_host th;
  check_alloc a;
  // 24-bit: one colour of width x height pixels; two colours in bucket order.
  img_record* img = make_image(a, 5, 3, IMG_RGBA, 24, 17);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) set_pixel(img, x, y, 0x070809);
  int32_t n = 0;
  uint16_t* colours = nullptr;
  uint32_t* counts = nullptr;
  ASSERT_EQ(IMG_OK, igrgbcount(a, img, &n, &colours, &counts, nullptr, nullptr, nullptr, 0));
  ASSERT_EQ(n, 1);
  // Channels are the pixel bytes widened to 16 bits without scaling, so 7 stays 7.
  EXPECT_EQ(colours[0], 7);
  EXPECT_EQ(colours[1], 8);
  EXPECT_EQ(colours[2], 9);
  EXPECT_EQ(counts[0], 15u);
  a.pair.free(a.get(), colours, 6, 0);
  a.pair.free(a.get(), counts, 4, 0);
  // (0, 0, 1) hashes to 27011 mod 20023 = 6988, (1, 0, 0) to 33023 mod 20023 = 13000.
  set_pixel(img, 0, 0, 0x010000);
  // The pixel for bucket 13000 stands before this one in the picture, so finding bucket 6988 first
  // shows that the list does not follow scan order. The remaining (7, 8, 9) sums to 714364, which
  // is 13559 mod 20023, and comes last.
  set_pixel(img, 1, 0, 0x000001);
  ASSERT_EQ(IMG_OK, igrgbcount(a, img, &n, &colours, nullptr, nullptr, nullptr, nullptr, 0));
  ASSERT_EQ(n, 3);
  EXPECT_EQ(colours[3 * 0 + 2], 1) << "bucket 6988 comes first";
  EXPECT_EQ(colours[3 * 1 + 0], 1);
  a.pair.free(a.get(), colours, 18, 0);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcolors, Refusals) {
  test_host th;
  check_alloc a;
  struct { int type, depth; int32_t want; } cases[] = {
      {IMG_GRAY, 8, IMG_E_UNSUPPORTED}, {IMG_CMAP, 4, IMG_E_UNSUPPORTED}, {5, 8, IMG_E_BADDATA}};
  for (const auto& c : cases) {
    img_record* img = patterned(a, 3, 2, c.type, c.depth);
    // A start value of 7 shows that a refusal still sets the count to 0.
    int32_t n = 7;
    EXPECT_EQ(c.want, igcolors(a, img, &n));
    EXPECT_EQ(n, 0);
    igfree(a, img);
  }
  img_record* empty = make_image(a, 3, 2, IMG_RGBA, 24);
  // The pixels are freed by hand while data_length still holds their size. Clearing the pointer
  // afterwards keeps igfree from releasing them again.
  a.pair.free(a.get(), empty->data, empty->data_length, 0);
  empty->data = nullptr;
  int32_t n = 7;
  EXPECT_EQ(IMG_E_BADDATA, igcolors(a, empty, &n));
  empty->data_length = 0;
  EXPECT_EQ(IMG_E_BADDATA, igcolors(a, empty, &n));
  igfree(a, empty);

  img_record* cm = patterned(a, 3, 2, IMG_CMAP, 8);
  // A non-null dummy, which the test does not dereference, shows that a refused call clears the
  // list pointer.
  uint16_t* colours = reinterpret_cast<uint16_t*>(1);
  EXPECT_EQ(IMG_E_NOTAVAIL, igrgbcount(a, cm, &n, &colours, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(colours, nullptr);
  cm->type = IMG_GRAY;
  EXPECT_EQ(IMG_E_BADDATA, igrgbcount(a, cm, &n, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  igfree(a, cm);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igrgbcount, AllocationFailuresLeaveNothing) {
  test_host th;
  EXPECT_GT(run_alloc_sweep(
                [&](check_alloc& a) {
                  img_record* img = patterned(a, 4, 3, IMG_RGBA, 32);
                  int32_t n = 0;
                  uint16_t* colours = nullptr;
                  uint32_t* counts = nullptr;
                  const int32_t rc =
                      igrgbcount(a, img, &n, &colours, &counts, nullptr, nullptr, nullptr, 0);
                  // A failure must leave both pointers null, even when one list was already
                  // allocated before the other request failed.
                  if (rc != IMG_OK) {
                    EXPECT_EQ(colours, nullptr);
                    EXPECT_EQ(counts, nullptr);
                  } else {
                    a.pair.free(a.get(), colours, n * 8, 0);
                    a.pair.free(a.get(), counts, n * 4, 0);
                  }
                  igfree(a, img);
                  return rc;
                },
                IMG_E_NOMEM),
            0);
}

// The count, colour list and pixel counts of the plain chained table, built here from the
// bucket rule: colours in bucket order, newest first within a bucket.
struct counted {
  // Three or four values per colour, depending on the depth, laid end to end: colour i starts at i
  // times the channel count.
  std::vector<uint16_t> colours;
  std::vector<uint32_t> counts;
};
counted reference_count(const img_record* img) {
  const bool alpha = img->depth == 32;
  const int n = alpha ? 4 : 3;
  std::vector<std::vector<std::pair<std::vector<uint16_t>, uint32_t>>> buckets(20023);
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      const uint8_t* p = img->data + y * img->bytes_line + x * n;
      // The largest sum, for four bytes of 255, is 29083770, so 32 bits hold it without wrapping.
      uint32_t h = p[0] * 33023u + p[1] * 30013u + p[2] * 27011u + (alpha ? p[3] * 24007u : 0);
      auto& chain = buckets[h % 20023];
      std::vector<uint16_t> c(p, p + n);
      bool found = false;
      for (auto& e : chain)
        if (e.first == c) found = true, ++e.second;
      if (!found) chain.insert(chain.begin(), {c, 1});
    }
  counted r;
  for (const auto& chain : buckets)
    for (const auto& e : chain) {
      r.colours.insert(r.colours.end(), e.first.begin(), e.first.end());
      r.counts.push_back(e.second);
    }
  return r;
}

// Many colours (the lookup index grows several times), runs of one colour and colours that
// share buckets give the answer of the plain chained table, bit for bit.
TEST(Igrgbcount, ManyColoursMatchThePlainChainedTable) {
  test_host th;
  for (int depth : {24, 32}) {
    check_alloc a;
    img_record* img = make_image(a, 300, 200, IMG_RGBA, depth, 300 * depth / 8 + 5);
    // The fixed seed is set again for each depth, so both depths get the same sequence and every
    // run the same picture.
    uint32_t st = 12345;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x) {
        st = st * 1103515245u + 12345u;
        uint32_t v = (st >> 8) % 9000;  // about 9000 colours, some repeated
        if (x % 7 < 3) v = 77;          // runs of one colour
        // The multiplier is odd, hence one-to-one modulo 2^24, so different v give different
        // colours. For example, v = 77 becomes 0x4DE91B.
        const uint32_t rgb = v * 0x010307u & 0xFFFFFF;
        // Alpha depends on v alone and so splits no colour in two. Multiples of 3 take their low
        // byte, the others 0xFF; 77 is opaque.
        set_pixel(img, x, y, depth == 32 ? (rgb << 8) | (v % 3 ? 0xFF : v & 0xFF) : rgb);
      }
    const counted want = reference_count(img);
    ASSERT_GT(want.counts.size(), 5000u);
    const int n = depth / 8;
    auto run = [&](check_alloc& al) {
      int32_t count = 0;
      uint16_t* colours = nullptr;
      uint32_t* counts = nullptr;
      ASSERT_EQ(IMG_OK, igrgbcount(al, img, &count, &colours, &counts, nullptr, nullptr,
                                   nullptr, 0));
      // This must stop the lambda on a mismatch, because the comparisons below read as many
      // elements as the reference holds.
      ASSERT_EQ(static_cast<size_t>(count), want.counts.size());
      EXPECT_TRUE(std::equal(want.colours.begin(), want.colours.end(), colours));
      EXPECT_TRUE(std::equal(want.counts.begin(), want.counts.end(), counts));
      al.pair.free(al.get(), colours, count * n * 2, 0);
      al.pair.free(al.get(), counts, count * 4, 0);
    };
    run(a);
    igfree(a, img);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}
