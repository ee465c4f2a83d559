// igremap: nearest-colour remapping of colormaps and pixels, substitution, true-colour sources.
#include <gtest/gtest.h>

#include "op_modes.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {
// The map is captured by reference, so the vector must outlive the returned operation; the flags
// are copied.
image_op remap_op(const std::vector<cmap_entry>& map, uint32_t flags) {
  return [&map, flags](img_allocator* a, img_record* s, img_record** o) {
    return igremap(a, s, o, static_cast<int32_t>(map.size()), map.data(), flags);
  };
}
// 256 greys, with a red at 7 and a blue at 200.
std::vector<cmap_entry> grey_map() {
  std::vector<cmap_entry> m;
  for (int i = 0; i < 256; ++i) m.push_back(entry8(i, i, i));
  // Replacing entries 7 and 200 removes those two greys, so a colour close to grey 200 has to
  // settle for 199 or 201.
  m[7] = entry8(250, 10, 10);
  m[200] = entry8(10, 10, 250);
  return m;
}
}  // namespace

TEST(Igremap, ColourMappedSourcesTakeTheNearestGivenColours) {
  test_host th;
  const std::vector<cmap_entry> given = grey_map();
  const image_desc cm = cmap_image(
      4, 2, {entry8(255, 0, 0), entry8(3, 3, 3), entry8(0, 0, 255), entry8(200, 201, 199)},
      {0, 1, 2, 3, 3, 2, 1, 0});
  // Fewer colours than given: the colormap changes, the pixels stay.
  image_desc fewer = cm;
  // (200, 201, 199) is as near to grey 199 as to 201: the lower index wins.
  fewer.cmap = {given[7], given[3], given[200], given[199]};
  // Four colours against 256 given, so each entry is replaced in place by its nearest given one:
  // (255, 0, 0) becomes the red at 7, at squared distance 25 + 100 + 100 = 225.
  check_op_modes(cm, remap_op(given, 0), fewer);
  // The whole given colormap kept: the pixels follow.
  image_desc whole = cm;
  // Each pixel now holds the position in the given map of its old colour's nearest entry: indices
  // 0, 1, 2, 3 turn into 7, 3, 200, 199.
  whole.cmap = given;
  whole.data = {7, 3, 200, 199, 199, 200, 3, 7};
  check_op_modes(cm, remap_op(given, 0x40), whole);
  // More colours than given: as with 0x40.
  const std::vector<cmap_entry> two = {entry8(0, 0, 0), entry8(255, 255, 255)};
  image_desc onto_two = cm;
  onto_two.cmap = two;
  // Pure red and pure blue are nearer to black (255² away) than to white (2 · 255²), so of the
  // four source colours only the light grey, index 3, goes to white.
  onto_two.data = {0, 0, 0, 1, 1, 0, 0, 0};
  check_op_modes(cm, remap_op(two, 0), onto_two);
}

TEST(Igremap, SubstitutionReplacesTheFirstEntriesOnly) {
  test_host th;
  std::vector<cmap_entry> own, given;
  for (int i = 0; i < 16; ++i) own.push_back(entry8(i, i * 2, i * 3));
  for (int i = 0; i < 8; ++i) given.push_back(entry8(200, i, 0));
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 20; ++i) pixels.push_back(static_cast<uint8_t>(i % 16));
  const image_desc cm = cmap_image(5, 4, own, pixels);
  image_desc expected = cm;
  // Entries 8 to 15 keep the image's own colours and the pixels stay as they were, although they
  // use all sixteen indices.
  for (int i = 0; i < 8; ++i) expected.cmap[static_cast<size_t>(i)] = given[static_cast<size_t>(i)];
  check_op_modes(cm, remap_op(given, 0x80), expected);
  // With 0x40 every given entry may take a place, up to the image's own count.
  std::vector<cmap_entry> many(20, entry8(1, 1, 1));
  image_desc all = cm;
  // Twenty entries are given for sixteen places: the last four are dropped and the colormap does
  // not grow.
  all.cmap.assign(16, entry8(1, 1, 1));
  check_op_modes(cm, remap_op(many, 0x80 | 0x40), all);
}

TEST(Igremap, TrueColourSourcesAreQuantizedFirst) {
  test_host th;
  image_desc rgb = rgb_image(6, 2, [](int x, int) {
    return x < 3 ? std::vector<uint8_t>{240, 5, 5} : std::vector<uint8_t>{5, 5, 240};
  });
  rgb.aux = true;
  const std::vector<cmap_entry> given = grey_map();
  image_desc expected;
  expected.type = IMG_CMAP;
  expected.depth = 8;
  expected.width = 6;
  expected.height = 2;
  expected.bytes_line = 6;
  expected.cmap = given;
  // (240, 5, 5) lies 100 + 25 + 25 = 150 from the red at 7, much nearer than to a grey, so the red
  // half becomes index 7 and the blue half 200.
  expected.data = {7, 7, 7, 200, 200, 200, 7, 7, 7, 200, 200, 200};
  expected.aux = true;
  check_op_modes(rgb, remap_op(given, 0x40), expected);
  // Without 0x40: the two quantized colours (the lower red half first) become their nearest
  // given ones.
  expected.cmap = {given[200], given[7]};
  // Blue comes first in the two-entry colormap, so the red pixels on the left carry index 1.
  expected.data = {1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0};
  check_op_modes(rgb, remap_op(given, 0), expected);
}

TEST(Igremap, Refusals) {
  test_host th;
  // One allocator serves all the cases, so the check at the end catches a block leaked by any
  // refusal.
  check_alloc a;
  const std::vector<cmap_entry> given = grey_map();
  image_desc bw;
  bw.type = IMG_GRAY;
  bw.depth = 1;
  bw.width = 8;
  bw.height = 1;
  bw.bytes_line = 1;
  bw.data = {0x0F};
  image_desc grey8 = cmap_image(2, 1, {}, {1, 2});
  grey8.type = IMG_GRAY;
  // Widened by hand to four bytes a pixel, two pixels making 8 bytes. With 256 colours this image
  // is refused for its depth, but with a single colour for the count, so the count has to be
  // tested first.
  image_desc deep = rgb_fill(2, 1, 1, 2, 3);
  deep.depth = 32;
  deep.bytes_line = 8;
  deep.data.resize(8);
  const image_desc cm = cmap_image(2, 1, {entry8(1, 1, 1)}, {0, 0});
  struct tcase {
    const char* what;
    const image_desc* image;
    int32_t n;
    const cmap_entry* map;
    int32_t rc;
  } cases[] = {
      {"one-bit image", &bw, 256, given.data(), IMG_E_BILEVEL},
      {"no colormap to remap", &grey8, 256, given.data(), IMG_E_UNSUPPORTED},
      {"32-bit", &deep, 256, given.data(), IMG_E_UNSUPPORTED},
      {"null colormap", &cm, 4, nullptr, IMG_E_BADCMAP},
      {"257 entries", &cm, 257, given.data(), IMG_E_BADCMAP},
      {"true colour to one colour", &deep, 1, given.data(), IMG_E_BADOPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that a logged reason can only come from the call under test.
    th.log.clear();
    img_record* src = make_image(a, *c.image);
    img_record* out = nullptr;
    EXPECT_EQ(igremap(a, src, &out, c.n, c.map, 0), c.rc);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(th.log.empty()) << "the reason is logged";
    expect_image(src, *c.image);
    free_image(a, src);
  }
  img_record* out = nullptr;
  EXPECT_EQ(igremap(a, nullptr, &out, 4, given.data(), 0), IMG_E_NULLIMG);
  EXPECT_TRUE(a.clean()) << a.report();
}
