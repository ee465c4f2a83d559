// igdither: black and white, a given colormap, the table modes and their colormaps.
#include <gtest/gtest.h>

#include "op_modes.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {
// Checks igdither, which picks a method from its flags: 0x10 gives 1-bit grey through the black
// and white dither, while the other modes tested map pixels onto a given colormap by error
// diffusion. dither_op wraps a call with fixed flags and colormap so that shared helpers can run
// it on a described image. Most tests obtain or write down an expected image and hand it to
// check_op_modes; the last two cover failures, where the source and the output pointer must stay
// as they were.
const std::vector<cmap_entry> kMap = {entry8(0, 0, 0), entry8(255, 0, 0), entry8(0, 255, 0),
                                      entry8(0, 0, 255), entry8(255, 255, 255)};
// The returned function keeps the map pointer, not a copy, so the map has to outlive it. A null
// map is passed on as count 0 with a null pointer.
image_op dither_op(uint32_t flags, const std::vector<cmap_entry>* map = &kMap) {
  return [=](img_allocator* a, img_record* s, img_record** o) {
    return igdither(a, s, o, map ? static_cast<int32_t>(map->size()) : 0,
                    map ? map->data() : nullptr, flags);
  };
}
}  // namespace

TEST(Igdither, BlackAndWhiteGivesOneBitGrey) {
  test_host th;
  const image_desc s = noisy_rgb(11, 6, 3);
  const image_desc got = run_new(s, dither_op(0x10, nullptr));
  EXPECT_EQ(got.type, IMG_GRAY);
  EXPECT_EQ(got.depth, 1);
  EXPECT_EQ(got.bytes_line, 2);
  EXPECT_TRUE(got.cmap.empty());
  // Six rows of (11 + 7) / 8 = 2 bytes.
  std::vector<uint8_t> bits(12, 0);
  {
    check_alloc a;
    img_record* img = make_image(a, s);
    // Calling igbwdit directly with the same flags supplies the reference bits.
    ASSERT_EQ(igbwdit(a, img, bits.data(), 0x10), IMG_OK);
    free_image(a, img);
  }
  for (int y = 0; y < 6; ++y) {
    EXPECT_EQ(got.data[y * 2], bits[y * 2]);
    // Of 11 pixels three fall in the second byte. The mask 0xE0 keeps those, since igbwdit does
    // not write the five bits after them.
    EXPECT_EQ(got.data[y * 2 + 1] & 0xE0, bits[y * 2 + 1] & 0xE0);
  }
  check_op_modes(s, dither_op(0x10, nullptr), got);
}

TEST(Igdither, OneBitSourcesAreCopiedWhateverTheFlags) {
  test_host th;
  image_desc bw;
  bw.type = IMG_GRAY;
  bw.depth = 1;
  bw.width = 9;
  bw.height = 2;
  bw.bytes_line = 2;
  bw.data = {0xA5, 0x80, 0x3C, 0x00};
  bw.cmap = {entry8(0, 0, 0), entry8(255, 255, 255)};
  for (uint32_t flags : {0u, 0x10u, 0x100u | 0x400u}) {
    SCOPED_TRACE(flags);
    image_desc expected = bw;
    // The copy is expected to drop the colormap that the 1-bit grey source carried.
    expected.cmap.clear();
    check_op_modes(bw, dither_op(flags), expected);
  }
}

TEST(Igdither, ColourDitherGetsTheGivenOrTheResultColormap) {
  test_host th;
  const image_desc s = noisy_rgb(13, 7, 2);
  // igfsdit by default: the output owns a copy of the given colormap.
  image_desc by_fsdit = run_new(s, dither_op(0));
  EXPECT_EQ(by_fsdit.type, IMG_CMAP);
  EXPECT_EQ(by_fsdit.depth, 8);
  EXPECT_EQ(by_fsdit.bytes_line, 13);
  EXPECT_EQ(by_fsdit.cmap, kMap);
  check_op_modes(s, dither_op(0), by_fsdit);
  // Compaction: the colours used, in order of first use.
  const image_desc compact = run_new(s, dither_op(0x100 | 0x400));
  EXPECT_LE(compact.cmap.size(), kMap.size());
  for (size_t i = 0; i < compact.data.size(); ++i) ASSERT_LT(compact.data[i], compact.cmap.size());
  // Entries are numbered by first use, so the first pixel always gets index 0.
  EXPECT_EQ(compact.data[0], 0);
  check_op_modes(s, dither_op(0x100 | 0x400), compact);
  // The image's own colormap kept when all its colours are among the given ones.
  const image_desc cm = cmap_image(3, 2, {kMap[4], kMap[1]}, {0, 1, 1, 0, 0, 1});
  image_desc own = run_new(cm, dither_op(0x100 | 0x400));
  EXPECT_EQ(own.cmap, cm.cmap);
  EXPECT_EQ(own.data, cm.data);
  check_op_modes(cm, dither_op(0x100 | 0x400), own);
}

TEST(Igdither, FailuresOfTheDitherLeaveTheOutputAsItWas) {
  test_host th;
  check_alloc a;
  const image_desc s = rgb_fill(4, 4, 9, 9, 9);
  img_record* src = make_image(a, s);
  img_record* out = nullptr;
  EXPECT_EQ(igdither(a, nullptr, &out, 5, kMap.data(), 0), IMG_E_NULLIMG);
  EXPECT_EQ(igdither(a, src, &out, 5, nullptr, 0), IMG_E_BADCMAP);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(igdither(a, src, nullptr, 5, nullptr, 0x200), IMG_E_BADCMAP);
  // Depth and row length change together, 4 * 4 = 16 bytes, so that the unsupported depth is what
  // gets reported. Flags 0 and 0x10 then try both dithers.
  src->depth = 32;
  src->bytes_line = 16;
  EXPECT_EQ(igdither(a, src, &out, 5, kMap.data(), 0), IMG_E_BADARG);
  EXPECT_EQ(igdither(a, src, &out, 5, kMap.data(), 0x10), IMG_E_BADARG);
  EXPECT_EQ(out, nullptr);
  // The header must be restored before the comparison with the original description.
  src->depth = 24;
  src->bytes_line = 12;
  expect_image(src, s);
  free_image(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igdither, PackedColourSourcesAreRefusedByTheErrorDiffusion) {
  // A 4-bit colour-mapped or a 2-bit grey image: the error diffusion (every mode but black
  // and white) refuses it with its message, the output pointer stays null and the source
  // as it was.
  test_host th;
  // 1-bit grey is absent because igdither copies it, while a 1-bit colormap image is refused like
  // the other packed ones.
  struct tcase {
    int16_t type;
    uint8_t depth;
  } sources[] = {{IMG_CMAP, 1}, {IMG_CMAP, 2}, {IMG_CMAP, 4}, {IMG_GRAY, 2}, {IMG_GRAY, 4}};
  for (const tcase& c : sources) {
    for (uint32_t flags : {0u, 0x80u, 0x100u, 0x200u, 0x100u | 0x400u}) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << " depth " << int{c.depth}
                                      << " flags 0x" << std::hex << flags);
      check_alloc a;
      // The pixels stay empty here because the row length depends on the depth: seven pixels take
      // 1, 2 or 4 bytes at 1, 2 or 4 bits.
      image_desc s = cmap_image(7, 3, {entry8(0, 0, 0), entry8(90, 200, 30)}, {});
      s.type = c.type;
      s.depth = c.depth;
      s.bytes_line = static_cast<int16_t>((7 * c.depth + 7) / 8);
      s.data.assign(static_cast<size_t>(s.bytes_line * 3), 0x93);
      img_record* src = make_image(a, s);
      img_record* out = nullptr;
      th.log.clear();
      EXPECT_EQ(igdither(a, src, &out, 5, kMap.data(), flags), IMG_E_BADARG);
      EXPECT_EQ(out, nullptr);
      EXPECT_TRUE(th.logged("igfsdit does not support that image type/depth")) << th.log_text();
      expect_image(src, s);
      free_image(a, src);
      EXPECT_TRUE(a.clean()) << a.report();
    }
  }
}
