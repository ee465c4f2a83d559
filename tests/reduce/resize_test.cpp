// igresize: the new size and its aspect rules, nearest-pixel sampling at every depth,
// bilinear smoothing and the return of smoothed colour-mapped images to a colormap.
#include <gtest/gtest.h>

#include "op_modes.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {
// The size and flags are captured by value, so the operation can be kept longer than the call that
// made it.
image_op resize_op(int32_t w, int32_t h, uint32_t flags) {
  return [=](img_allocator* a, img_record* s, img_record** o) {
    return igresize(a, s, o, w, h, flags);
  };
}
image_desc packed(int16_t type, uint8_t depth, int16_t w, int16_t h, std::vector<uint8_t> data,
                  std::vector<cmap_entry> cmap = {}) {
  image_desc s;
  s.type = type;
  s.depth = depth;
  s.width = w;
  s.height = h;
  // Rows are rounded up to whole bytes without further padding: ten 1-bit pixels give (10 + 7) / 8
  // = 2 bytes.
  s.bytes_line = static_cast<int16_t>((w * depth + 7) / 8);
  s.data = std::move(data);
  s.cmap = std::move(cmap);
  return s;
}
}  // namespace

TEST(Igresize, NewSizeAndAspectRules) {
  test_host th;
  const image_desc s = packed(IMG_CMAP, 8, 100, 50, std::vector<uint8_t>(5000, 1),
                              {entry8(1, 2, 3), entry8(4, 5, 6)});
  // A size of -1 is derived from the other one by the source's 100:50 shape. Width 10 gives height
  // 5, but width 1 gives half a row, which truncates to 0 and is refused. Height 30000 would need
  // width 60000, more than the 16-bit width field holds, and 40000 fails the same way when given
  // directly. With both sizes given, as in 3 x 7, the shape is not kept.
  struct tcase {
    int32_t w, h;
    int32_t rc;
    int16_t out_w, out_h;
  } cases[] = {
      {10, -1, IMG_OK, 10, 5},      {-1, 5, IMG_OK, 10, 5},         {3, 7, IMG_OK, 3, 7},
      {-1, -1, IMG_E_BADOPT, 0, 0}, {0, 5, IMG_E_BADOPT, 0, 0},     {1, -1, IMG_E_BADOPT, 0, 0},
      {-2, 5, IMG_E_BADOPT, 0, 0},  {40000, 2, IMG_E_BADOPT, 0, 0}, {-1, 30000, IMG_E_BADOPT, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    check_alloc a;
    img_record* src = make_image(a, s);
    img_record* out = nullptr;
    EXPECT_EQ(igresize(a, src, &out, c.w, c.h, 0), c.rc);
    if (c.rc == IMG_OK) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->width, c.out_w);
      EXPECT_EQ(out->height, c.out_h);
      EXPECT_EQ(out->data_length, c.out_w * c.out_h);
      EXPECT_EQ(cmap_of(out), s.cmap);
      // Equal colours in a separate block: source and output are freed one after the other, so a
      // shared colormap would be freed twice.
      EXPECT_NE(out->cmap, src->cmap);
      free_image(a, out);
    } else {
      EXPECT_EQ(out, nullptr);
      // The source was built with this same allocator, so the check relies on make_image leaving
      // the call counter at 0.
      EXPECT_EQ(a.calls, 0) << "nothing allocated";
    }
    // Compared after the output is gone, so an output that shared or changed the source's data
    // would show here.
    expect_image(src, s);
    free_image(a, src);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST(Igresize, NearestPixelAtEveryDepth) {
  test_host th;
  std::vector<uint8_t> grid;
  for (int i = 0; i < 16; ++i) grid.push_back(static_cast<uint8_t>(i));
  const std::vector<cmap_entry> map(16, entry8(9, 9, 9));
  // Packed depths are sampled by pixel, not by byte. The ten bits 1010010101 double to 11001100
  // 00110011 0011, and the four unused bits of the last byte stay 0, giving CC 33 30. The nibbles
  // 9 and F tripled give 99 9F FF. Shrinking three columns to two takes columns 0 and 1, as 1 · 3
  // / 2 truncates to 1.
  struct tcase {
    const char* what;
    image_desc src;
    int32_t w, h;
    image_desc out;
  } cases[] = {
      {"8-bit halved: rows and columns 0 and 2", packed(IMG_CMAP, 8, 4, 4, grid, map), 2, 2,
       packed(IMG_CMAP, 8, 2, 2, {0, 2, 8, 10}, map)},
      {"24-bit doubled: columns 0 0 1 1", packed(IMG_RGBA, 24, 2, 1, {1, 2, 3, 4, 5, 6}), 4, 1,
       packed(IMG_RGBA, 24, 4, 1, {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6})},
      {"1-bit 10 to 20 wide", packed(IMG_GRAY, 1, 10, 1, {0xA5, 0x40}), 20, 1,
       packed(IMG_GRAY, 1, 20, 1, {0xCC, 0x33, 0x30})},
      {"4-bit tripled", packed(IMG_CMAP, 4, 2, 1, {0x9F}, map), 6, 1,
       packed(IMG_CMAP, 4, 6, 1, {0x99, 0x9F, 0xFF}, map)},
      {"2-bit to 3 rows", packed(IMG_CMAP, 2, 3, 1, {0xE4}, map), 3, 3,
       packed(IMG_CMAP, 2, 3, 3, {0xE4, 0xE4, 0xE4}, map)},
      {"32-bit shrunk", packed(IMG_RGBA, 32, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 2, 1,
       packed(IMG_RGBA, 32, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    check_op_modes(c.src, resize_op(c.w, c.h, 0), c.out);
  }
  // A source row padded past its pixels reads only the pixels.
  image_desc padded = packed(IMG_RGBA, 24, 2, 2, {1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4, 0, 0});
  // Two 24-bit pixels fill 6 of the 8 bytes in a row. Were the stride taken as 6, the second row
  // would start in the padding and yield 0, 0, 3 instead of 3, 3, 3.
  padded.bytes_line = 8;
  check_op_modes(padded, resize_op(1, 2, 0), packed(IMG_RGBA, 24, 1, 2, {1, 1, 1, 3, 3, 3}));
}

// Flag 4 turns smoothing on, and a sample's source position is its index times old size / new
// size. In the middle of the 3 x 3 output both fractions are 2/3, so the blue of 40 in the lower
// right pixel counts 4/9: 17.8, cut to 17. In the last column the position 1.3333 has no right
// neighbour, so only the vertical blend acts and 40 · 2/3 gives 26. The 1-bit row samples as 1,
// 0.5, 0, 0, which leaves just the top bit set.
TEST(Igresize, SmoothingBlendsTheFourNeighbours) {
  test_host th;
  // sx = 0.5; the last sample (fx = 1.5) repeats the edge pixel.
  check_op_modes(packed(IMG_RGBA, 24, 2, 1, {0, 0, 0, 200, 100, 50}), resize_op(4, 1, 4),
                 packed(IMG_RGBA, 24, 4, 1, {0, 0, 0, 100, 50, 25, 200, 100, 50, 200, 100, 50}));
  // A 2 x 2 grown to 3 x 3: fx and fy run 0, 0.6667, 1.3333, blending with weights of thirds,
  // truncated.
  // clang-format off
  check_op_modes(packed(IMG_RGBA, 24, 2, 2, {0, 0, 0,    100, 0, 0,
                                             0, 200, 0,  100, 200, 40}),
                 resize_op(3, 3, 4),
                 packed(IMG_RGBA, 24, 3, 3, {0, 0, 0,    66, 0, 0,      100, 0, 0,
                                             0, 133, 0,  66, 133, 17,   100, 133, 26,
                                             0, 200, 0,  66, 200, 26,   100, 200, 40}));
  // clang-format on
  // One bit: exactly 0.5 gives 0.
  check_op_modes(packed(IMG_GRAY, 1, 2, 1, {0x80}), resize_op(4, 1, 4),
                 packed(IMG_GRAY, 1, 4, 1, {0x80}));
  // 32 bits: the fourth byte is blended as well.
  check_op_modes(packed(IMG_RGBA, 32, 2, 1, {0, 0, 0, 0, 200, 100, 50, 255}), resize_op(4, 1, 4),
                 packed(IMG_RGBA, 32, 4, 1,
                        {0, 0, 0, 0, 100, 50, 25, 127, 200, 100, 50, 255, 200, 100, 50, 255}));
}

TEST(Igresize, SmoothedColourMappedImagesReturnToAColormap) {
  test_host th;
  std::vector<cmap_entry> map;
  for (int i = 0; i < 8; ++i) map.push_back(entry8(i * 32, 255 - i * 32, (i * 80) & 255));
  std::vector<uint8_t> pixels;
  // Indices differ by 5 (mod 8) from the left neighbour in a row and by 7 from the pixel above, so
  // no two adjacent pixels share a colour and blending has work to do everywhere.
  for (int i = 0; i < 6 * 5; ++i) pixels.push_back(static_cast<uint8_t>((i * 5 + i / 6) % 8));
  image_desc cm = cmap_image(6, 5, map, pixels);
  cm.aux = true;

  // A new colormap of the blended colours.
  const image_desc requant = run_new(cm, resize_op(11, 9, 4));
  EXPECT_EQ(requant.type, IMG_CMAP);
  EXPECT_EQ(requant.width, 11);
  EXPECT_EQ(requant.bytes_line, 11);
  EXPECT_GT(requant.cmap.size(), map.size()) << "blending makes colours the source lacks";
  EXPECT_LE(requant.cmap.size(), 256u);
  for (uint8_t v : requant.data) ASSERT_LT(v, requant.cmap.size());
  check_op_modes(cm, resize_op(11, 9, 4), requant);

  // Flag 1: dithered onto the source's colormap, which the output owns a copy of.
  const image_desc onto_own = run_new(cm, resize_op(11, 9, 4 | 1));
  EXPECT_EQ(onto_own.cmap, map);
  for (uint8_t v : onto_own.data) ASSERT_LT(v, 8);
  check_op_modes(cm, resize_op(11, 9, 4 | 1), onto_own);

  // Blending a uniform image gives back its one colour.
  const image_desc flat = cmap_image(3, 3, map, std::vector<uint8_t>(9, 5));
  const image_desc flat_out = run_new(flat, resize_op(7, 2, 4));
  // The quantized colormap holds that single colour, so all 7 x 2 pixels become index 0. With
  // flags 5 (4 and 1) the source's colormap is kept and they stay at index 5.
  EXPECT_EQ(flat_out.cmap, std::vector<cmap_entry>{map[5]});
  EXPECT_EQ(flat_out.data, std::vector<uint8_t>(14, 0));
  EXPECT_EQ(run_new(flat, resize_op(7, 2, 5)).data, std::vector<uint8_t>(14, 5));
}

TEST(Igresize, RefusedSources) {
  test_host th;
  check_alloc a;
  image_desc grey8 = cmap_image(2, 2, {}, {1, 2, 3, 4});
  grey8.type = IMG_GRAY;
  const image_desc deep16 = packed(IMG_RGBA, 16, 2, 1, {1, 2, 3, 4});
  // Two rows of two 24-bit pixels need 12 bytes, and only 3 are present.
  image_desc short_data = packed(IMG_RGBA, 24, 2, 2, {1, 2, 3});
  const image_desc empty = packed(IMG_RGBA, 24, 0, 3, {});
  // The target of 4 x 4 is valid, so each refusal stems from the source. The first two images are
  // refused because of flag 4; the last two fail with plain sampling too.
  struct tcase {
    const char* what;
    const image_desc* image;
    uint32_t flags;
    int32_t rc;
  } cases[] = {
      {"smoothing 8 bits without colormap", &grey8, 4, IMG_E_UNSUPPORTED},
      {"smoothing 16 bits", &deep16, 4, IMG_E_UNSUPPORTED},
      {"data shorter than its rows", &short_data, 0, IMG_E_BADDATA},
      {"no pixels to sample", &empty, 0, IMG_E_BADDATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    th.log.clear();
    img_record* src = make_image(a, *c.image);
    img_record* out = nullptr;
    EXPECT_EQ(igresize(a, src, &out, 4, 4, c.flags), c.rc);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(th.logged("igresize")) << th.log_text();
    expect_image(src, *c.image);
    free_image(a, src);
  }
  img_record* out = nullptr;
  EXPECT_EQ(igresize(a, nullptr, &out, 4, 4, 0), IMG_E_NULLIMG);
  EXPECT_TRUE(a.clean()) << a.report();
  // Nearest sampling of 16 bits is fine.
  check_op_modes(deep16, resize_op(1, 1, 0), packed(IMG_RGBA, 16, 1, 1, {1, 2}));
}
