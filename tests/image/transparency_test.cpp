// A transparent colour-mapped image (a GIF as its reader makes it) through every operation
// that makes an image of it: an output whose pixels keep their colormap keeps the transparent
// index, one whose indexes were written anew has the index follow the transparent pixels,
// and one that cannot say which entry is transparent drops the index with a note. Every
// output keeps where the image came from, in an auxiliary block of its own.
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

constexpr int kTransparent = 2;

// 6 x 4 pixels of indexes 0 to 3, index 2 transparent.
img_record* transparent_gif(check_alloc& a) {
  static const uint8_t pixels[4][6] = {
      {0, 2, 2, 1, 3, 0}, {1, 2, 0, 3, 3, 1}, {2, 2, 1, 0, 3, 2}, {3, 0, 1, 2, 0, 1}};
  img_record* img = make_image(a, 6, 4, IMG_CMAP, 8, 0, 4);
  for (int y = 0; y < 4; ++y) memcpy(img->data + y * img->bytes_line, pixels[y], 6);
  img->cmap[0] = {0, 0, 0};
  img->cmap[1] = {0xFF00, 0x1000, 0x1000};
  img->cmap[2] = {0x3300, 0xCC00, 0x6600};
  img->cmap[3] = {0xFF00, 0xFF00, 0xFF00};
  img->aux = static_cast<img_aux*>(a.pair.alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD));
  memcpy(img->aux->from_format, "GIF     ", 8);
  memcpy(img->aux->from_device, "SCANNER1", 8);
  img->aux->transp_kind = 2;
  img->aux->transp_flags = 2;
  img->aux->transp_index = kTransparent;
  return img;
}

enum outcome {
  KEEPS,    // the same index, the pixels moved but not renumbered
  FOLLOWS,  // the index that exactly the transparent pixels have now (same geometry)
  DROPS     // no transparent index, and a note
};

using make_fn = std::function<int32_t(img_allocator*, img_record* src, img_record** out)>;

struct tcase {
  const char* name;
  make_fn run;
  outcome want;
};

std::vector<cmap_entry> entries8(std::initializer_list<std::array<int, 3>> colours) {
  std::vector<cmap_entry> m;
  for (const auto& c : colours)
    m.push_back(cmap_entry{static_cast<uint16_t>(c[0] << 8), static_cast<uint16_t>(c[1] << 8),
                           static_cast<uint16_t>(c[2] << 8)});
  return m;
}

const std::vector<cmap_entry> kWide = entries8(
    {{250, 250, 250}, {10, 10, 10}, {200, 30, 30}, {40, 190, 110}, {0, 0, 255}, {255, 255, 0}});
const std::vector<cmap_entry> kTwo = entries8({{0, 0, 0}, {255, 255, 255}});

std::vector<tcase> cases() {
  return {
      {"igcrop", [](img_allocator* a, img_record* s, img_record** o) { return igcrop(a, s, o, 1, 0, 4, 3, 0); }, KEEPS},
      {"igflip left-right", [](img_allocator* a, img_record* s, img_record** o) { return igflip(a, s, o, 0, 0); }, KEEPS},
      {"igflip top-bottom", [](img_allocator* a, img_record* s, img_record** o) { return igflip(a, s, o, 1, 0); }, KEEPS},
      {"igrot90 90", [](img_allocator* a, img_record* s, img_record** o) { return igrot90(a, s, o, 90, 0); }, KEEPS},
      {"igrot90 180", [](img_allocator* a, img_record* s, img_record** o) { return igrot90(a, s, o, 180, 0); }, KEEPS},
      {"igrot90 270", [](img_allocator* a, img_record* s, img_record** o) { return igrot90(a, s, o, 270, 0); }, KEEPS},
      {"igtile", [](img_allocator* a, img_record* s, img_record** o) { return igtile(a, s, o, 13, 9, 0); }, KEEPS},
      {"iginvert", [](img_allocator* a, img_record* s, img_record** o) { return iginvert(a, s, o, 0); }, KEEPS},
      {"iggamma", [](img_allocator* a, img_record* s, img_record** o) { return iggamma(a, s, o, 1.8); }, KEEPS},
      {"igresize", [](img_allocator* a, img_record* s, img_record** o) { return igresize(a, s, o, 11, 7, 0); }, KEEPS},
      {"igresize smooth onto its own colormap",
       [](img_allocator* a, img_record* s, img_record** o) { return igresize(a, s, o, 11, 7, 5); }, KEEPS},
      {"igquant", [](img_allocator* a, img_record* s, img_record** o) { return igquant(a, s, o, 16); }, FOLLOWS},
      {"igdither onto the image's own colours",
       [](img_allocator* a, img_record* s, img_record** o) {
         const std::vector<cmap_entry> own(s->cmap, s->cmap + s->cmap_length);
         return igdither(a, s, o, 4, own.data(), 0);
       },
       FOLLOWS},
      {"igremap, pixels kept",
       [](img_allocator* a, img_record* s, img_record** o) { return igremap(a, s, o, 6, kWide.data(), 0); }, FOLLOWS},
      {"igremap, pixels renumbered",
       [](img_allocator* a, img_record* s, img_record** o) { return igremap(a, s, o, 6, kWide.data(), 0x40); }, FOLLOWS},
      {"igremap onto two colours shared with others",
       [](img_allocator* a, img_record* s, img_record** o) { return igremap(a, s, o, 2, kTwo.data(), 0x40); }, DROPS},
      {"igresize smooth", [](img_allocator* a, img_record* s, img_record** o) { return igresize(a, s, o, 11, 7, 4); }, DROPS},
      {"igdither black and white",
       [](img_allocator* a, img_record* s, img_record** o) { return igdither(a, s, o, 0, nullptr, 0x10); }, DROPS},
      {"igbilevel", [](img_allocator* a, img_record* s, img_record** o) { return igbilevel(a, s, o, 0, 0); }, DROPS},
      {"igconvert RGBA",
       [](img_allocator* a, img_record* s, img_record** o) {
         char options[] = "TYPE=RGBA";
         return igconvert(a, s, o, options, -1);
       },
       DROPS},
      {"igfilter", [](img_allocator* a, img_record* s, img_record** o) { return igfilter(a, s, o, "3 0 0 0 0 1 0 0 0 1"); }, DROPS},
      {"igoshr",
       [](img_allocator* a, img_record* s, img_record** o) {
         img_transparency t{};
         return igoshr(a, s, &t, o, 0, 0.5, 0);
       },
       DROPS},
  };
}

// Exactly the pixels that were transparent hold `index` (for outputs of the source's size).
bool marks_the_transparent_pixels(const img_record* src, const img_record* out, int32_t index) {
  for (int y = 0; y < src->height; ++y)
    for (int x = 0; x < src->width; ++x)
      if ((get_pixel(src, x, y) == kTransparent) != (get_pixel(out, x, y) == uint32_t(index)))
        return false;
  return true;
}

}  // namespace

TEST(Transparency, EveryOperationKeepsFollowsOrDropsIt) {
  test_host th;
  for (const tcase& c : cases()) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (in_place ? ", in place" : ", new output"));
      check_alloc a;
      img_record* src = transparent_gif(a);
      img_record* reference = nullptr;  // the source as it was, for an in-place run
      ASSERT_EQ(IMG_OK, igdup(a, src, &reference));
      const img_aux* src_aux = src->aux;
      const image_snapshot before(src);
      th.log.clear();
      img_record* out = nullptr;
      ASSERT_EQ(IMG_OK, c.run(a, src, in_place ? nullptr : &out)) << th.log_text();
      if (in_place) {
        out = src;
        EXPECT_EQ(out->aux, src_aux) << "in place the image keeps its block";
      } else {
        EXPECT_TRUE(image_snapshot(src) == before) << "the source was changed";
        ASSERT_NE(out->aux, nullptr);
        EXPECT_NE(out->aux, src->aux) << "the output owns its block";
      }
      ASSERT_NE(out->aux, nullptr);
      EXPECT_EQ(std::string(out->aux->from_format, 8), "GIF     ");
      EXPECT_EQ(std::string(out->aux->from_device, 8), "SCANNER1");
      const bool transparent = out->aux->transp_flags & 2u;
      if (c.want == DROPS) {
        EXPECT_FALSE(transparent);
        EXPECT_EQ(out->aux->transp_kind, 0);
        const std::string op(c.name, strcspn(c.name, " "));
        EXPECT_TRUE(th.logged("NOTE: " + op + ": ") && th.logged("transparent colour is dropped"))
            << th.log_text();
      } else {
        ASSERT_TRUE(transparent);
        EXPECT_EQ(out->aux->transp_kind, 2);
        const int32_t index = out->aux->transp_index;
        if (c.want == KEEPS) {
          EXPECT_EQ(index, kTransparent);
        } else {
          ASSERT_LT(index, out->cmap_length);
          EXPECT_TRUE(marks_the_transparent_pixels(reference, out, index)) << "index " << index;
        }
        EXPECT_FALSE(th.logged("NOTE: ")) << th.log_text();
      }
      if (!in_place) igfree(a, out);
      igfree(a, src);
      igfree(a, reference);
      EXPECT_TRUE(a.clean()) << a.report();
    }
  }
}

TEST(Transparency, FinishingWithoutRoomForTheBlockLeavesTheOutputAsItWas) {
  // The block is the last thing the finishing step takes: when it cannot be had, a new
  // output goes again, the source is as it was and nothing leaks.
  test_host th;
  check_alloc home;
  img_record* src = transparent_gif(home);
  const image_snapshot before(src);
  const int failures = run_alloc_sweep(
      [&](check_alloc& a) {
        img_record* out = nullptr;
        const int32_t rc = igflip(a, src, &out, 0, 0);
        if (rc == IMG_OK) {
          igfree(a, out);
        } else {
          EXPECT_EQ(out, nullptr);
        }
        return rc;
      },
      IMG_E_NOMEM);
  EXPECT_EQ(failures, 4);  // record, buffer, colormap, auxiliary block
  EXPECT_TRUE(image_snapshot(src) == before);
  igfree(home, src);
  EXPECT_TRUE(home.clean()) << home.report();
}

TEST(Transparency, AlphaMadeIntoATransparentIndexKeepsWhereTheImageCameFrom) {
  // A 32-bit image with fully transparent pixels becomes colour-mapped with a transparent
  // index of its own; the block also keeps the format and device it was read from.
  test_host th;
  check_alloc a;
  img_record* src = make_image(a, 3, 1, IMG_RGBA, 32);
  const uint8_t px[12] = {10, 20, 30, 255, 0, 0, 0, 0, 10, 20, 30, 255};
  memcpy(src->data, px, sizeof px);
  src->aux = static_cast<img_aux*>(a.pair.alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD));
  memcpy(src->aux->from_format, "PNG     ", 8);
  memcpy(src->aux->from_device, "        ", 8);
  img_record* out = nullptr;
  char options[] = "TYPE=CMAP";
  ASSERT_EQ(IMG_OK, igconvert(a, src, &out, options, -1));
  ASSERT_NE(out->aux, nullptr);
  EXPECT_NE(out->aux, src->aux);
  EXPECT_EQ(std::string(out->aux->from_format, 8), "PNG     ");
  EXPECT_EQ(std::string(out->aux->from_device, 8), "        ");
  ASSERT_TRUE(out->aux->transp_flags & 2u);
  EXPECT_EQ(uint32_t(out->aux->transp_index), get_pixel(out, 1, 0));
  EXPECT_NE(get_pixel(out, 0, 0), get_pixel(out, 1, 0));
  igfree(a, out);
  igfree(a, src);
  EXPECT_TRUE(a.clean()) << a.report();
}
