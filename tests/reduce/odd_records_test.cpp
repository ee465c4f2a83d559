// Records from outside with unusual but readable fields go through every operation without
// a read or write outside a block (the sanitizer build checks), without a leak, and with the
// source unchanged; every output is consistent.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "op_modes.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Entry 1 is {7, 13, 29} at 8 bits. The components wrap at 256, so in a ramp of 300 the entries
// from 256 on repeat those from 0, giving a long map that also has duplicates.
std::vector<cmap_entry> ramp(int n) {
  std::vector<cmap_entry> m;
  for (int i = 0; i < n; ++i) m.push_back(entry8((i * 7) & 255, (i * 13) & 255, (i * 29) & 255));
  return m;
}

}  // namespace

// Runs every operation on every odd source. An operation may succeed or refuse, but a success must
// give a record whose sizes agree with each other, and a refusal must give one of three known
// codes and no output.
TEST(OddRecords, EveryOperationStaysInsideItsBlocks) {
  test_host th;
  std::vector<uint8_t> wild;
  // The products wrap at 256: 0, 37, 74 and so on, then 3 at i = 7. Only the first of the 45
  // values is below 3, so nearly every pixel of the three-entry image points past its colormap,
  // while all of them are inside the map of 300.
  for (int i = 0; i < 9 * 5; ++i) wild.push_back(static_cast<uint8_t>(i * 37));
  image_desc beyond = cmap_image(9, 5, ramp(3), wild);     // pixels past the colormap
  image_desc big_map = cmap_image(9, 5, ramp(300), wild);  // more than 256 entries
  image_desc padded_cm = cmap_image(9, 5, ramp(16), {});
  // Nine pixels and five padding bytes make a row. The real indices reach at most (8 + 4) % 16 =
  // 12, while the 0xFF padding lies past the 16 entries, so treating padding as pixels would index
  // outside the map.
  padded_cm.bytes_line = 14;
  padded_cm.data.assign(14 * 5, 0xFF);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x)
      padded_cm.data[static_cast<size_t>(y * 14 + x)] = static_cast<uint8_t>((x + y) % 16);
  // The same arguments give the same pixels again below, so the packed rows of 27 bytes can be
  // copied into rows of 31, leaving four bytes of 0xEE after each.
  image_desc padded_rgb = noisy_rgb(9, 5, 4);
  padded_rgb.bytes_line = 31;
  padded_rgb.data.assign(31 * 5, 0xEE);
  {
    const image_desc packed = noisy_rgb(9, 5, 4);
    for (int y = 0; y < 5; ++y)
      std::copy_n(&packed.data[static_cast<size_t>(y * 27)], 27,
                  &padded_rgb.data[static_cast<size_t>(y * 31)]);
  }
  image_desc one_bit;
  one_bit.type = IMG_GRAY;
  one_bit.depth = 1;
  // Thirteen 1-bit pixels need two bytes, so the other two bytes of each row are padding.
  one_bit.width = 13;
  one_bit.height = 3;
  one_bit.bytes_line = 4;
  one_bit.data = {0xA5, 0x5A, 0xFF, 0x01, 0x00, 0xF8, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF};

  // The operations that take a colormap capture this vector by reference and pass its buffer, so
  // it must outlive the loops below.
  const std::vector<cmap_entry> given = ramp(40);
  const struct {
    const char* name;
    image_op op;
  } ops[] = {
      {"igquant",
       [](img_allocator* a, img_record* s, img_record** o) { return igquant(a, s, o, 16); }},
      {"igdither fs", [&](img_allocator* a, img_record* s,
                          img_record** o) { return igdither(a, s, o, 40, given.data(), 0); }},
      {"igdither bw", [&](img_allocator* a, img_record* s,
                          img_record** o) { return igdither(a, s, o, 40, given.data(), 0x10); }},
      {"igdither refined",
       [&](img_allocator* a, img_record* s, img_record** o) {
         return igdither(a, s, o, 40, given.data(), 0x80);
       }},
      {"igdither compact",
       [&](img_allocator* a, img_record* s, img_record** o) {
         return igdither(a, s, o, 40, given.data(), 0x100 | 0x400);
       }},
      {"igremap", [&](img_allocator* a, img_record* s,
                      img_record** o) { return igremap(a, s, o, 40, given.data(), 0); }},
      {"igremap all", [&](img_allocator* a, img_record* s,
                          img_record** o) { return igremap(a, s, o, 40, given.data(), 0x40); }},
      {"igremap substitute",
       [&](img_allocator* a, img_record* s, img_record** o) {
         return igremap(a, s, o, 40, given.data(), 0x80);
       }},
      {"igresize nearest",
       [](img_allocator* a, img_record* s, img_record** o) { return igresize(a, s, o, 17, 4, 0); }},
      {"igresize smooth",
       [](img_allocator* a, img_record* s, img_record** o) { return igresize(a, s, o, 5, 11, 4); }},
      {"igresize smooth onto own",
       [](img_allocator* a, img_record* s, img_record** o) { return igresize(a, s, o, 5, 11, 5); }},
  };
  const std::set<int32_t> refusals = {IMG_E_UNSUPPORTED, IMG_E_BILEVEL, IMG_E_BADARG};
  const struct {
    const char* name;
    const image_desc* image;
  } sources[] = {{"pixels past the colormap", &beyond},
                 {"300 colormap entries", &big_map},
                 {"padded colour-mapped rows", &padded_cm},
                 {"padded RGB rows", &padded_rgb},
                 {"padded 1-bit rows", &one_bit}};
  for (const auto& src : sources) {
    for (const auto& op : ops) {
      SCOPED_TRACE(testing::Message() << op.name << " on " << src.name);
      // A fresh allocator for each pair ties a leak to the operation and source named in the
      // trace.
      check_alloc a;
      img_record* s = make_image(a, *src.image);
      img_record* out = nullptr;
      const int32_t rc = op.op(a, s, &out);
      if (rc == IMG_OK) {
        ASSERT_NE(out, nullptr);
        // The data must cover all rows, and a row must hold all its pixels' bits: an 8-bit output
        // 17 pixels wide needs a stride of at least 17 bytes. Larger values pass, so padded
        // outputs are allowed.
        EXPECT_GE(out->data_length, out->height * out->bytes_line);
        EXPECT_GE(out->bytes_line * 8, out->width * out->depth);
        EXPECT_EQ(out->cmap == nullptr, out->cmap_length == 0);
        if (out->cmap) {
          EXPECT_NE(out->cmap, s->cmap) << "the output owns its colormap";
        }
        free_image(a, out);
      } else {
        EXPECT_TRUE(refusals.count(rc)) << std::hex << rc;
        EXPECT_EQ(out, nullptr);
      }
      // The output is already freed here, so this comparison would also notice a source that
      // shared a block with it and lost it.
      expect_image(s, *src.image);
      free_image(a, s);
      EXPECT_TRUE(a.clean()) << a.report();
    }
  }
}
