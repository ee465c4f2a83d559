// igquant: colour-mapped output with a colormap of the quantizer's choosing.
#include <gtest/gtest.h>

#include "op_modes.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

// Checks the colours and indices by hand on small images first, then uses that result as the
// expected one for every output kind.
TEST(Igquant, MakesAnEightBitColourMappedImage) {
  test_host th;
  const image_desc two = rgb_image(5, 3, [](int x, int) {
    return x < 2 ? std::vector<uint8_t>{10, 20, 30} : std::vector<uint8_t>{240, 120, 0};
  });
  auto op = [](img_allocator* a, img_record* s, img_record** o) { return igquant(a, s, o, 16); };
  image_desc expected = cmap_image(5, 3, {entry8(10, 20, 30), entry8(240, 120, 0)},
                                   {0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1});
  const image_desc got = run_new(two, op);
  EXPECT_EQ(got.cmap, expected.cmap);
  EXPECT_EQ(got.data, expected.data);
  EXPECT_EQ(got.bytes_line, 5);
  check_op_modes(two, op, got);

  // A padded colour-mapped source with an aux block: in place it keeps the block.
  image_desc cm =
      cmap_image(4, 2, {entry8(0, 0, 0), entry8(255, 255, 255), entry8(0, 0, 0)}, {0, 1, 2, 1});
  cm.bytes_line = 6;
  // Each row has four pixels and two padding bytes of 9, an index past the three entries. Entries
  // 0 and 2 are both black and merge, so the row 0, 1, 2, 1 comes out as 0, 1, 0, 1 with a packed
  // stride of 4.
  cm.data = {0, 1, 2, 1, 9, 9, 1, 1, 0, 0, 9, 9};
  cm.aux = true;
  const image_desc q = run_new(cm, op);
  EXPECT_EQ(q.cmap, (std::vector<cmap_entry>{entry8(0, 0, 0), entry8(255, 255, 255)}));
  EXPECT_EQ(q.data, (std::vector<uint8_t>{0, 1, 0, 1, 1, 1, 0, 0}));
  EXPECT_EQ(q.bytes_line, 4);
  check_op_modes(cm, op, q);
}

TEST(Igquant, RefusesCountsTypesAndShortData) {
  test_host th;
  check_alloc a;
  const image_desc s = rgb_fill(3, 3, 1, 2, 3);
  img_record* src = make_image(a, s);
  // A marker that is only compared: a refused count must leave the caller's output pointer
  // untouched.
  img_record* keep = reinterpret_cast<img_record*>(0x1234);
  for (int32_t n : {1, 257, 0, -5}) {
    SCOPED_TRACE(n);
    img_record* out = keep;
    EXPECT_EQ(igquant(a, src, &out, n), IMG_E_BADOPT);
    EXPECT_EQ(out, keep);
  }
  img_record* out = nullptr;
  EXPECT_EQ(igquant(a, nullptr, &out, 16), IMG_E_NULLIMG);
  src->depth = 32;
  EXPECT_EQ(igquant(a, src, &out, 16), IMG_E_UNSUPPORTED);
  EXPECT_TRUE(th.logged("igquant")) << th.log_text();
  src->depth = 24;
  // Three rows of nine bytes need 27, so 20 is too short. The length is put back before
  // expect_image, which reads data_length bytes.
  src->data_length = 20;
  EXPECT_EQ(igquant(a, src, &out, 16), IMG_E_BADDATA);
  EXPECT_EQ(out, nullptr);
  src->data_length = 27;
  expect_image(src, s);
  free_image(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}
