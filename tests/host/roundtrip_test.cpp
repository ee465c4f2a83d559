// Images written and read by the real module through the host's places: the drivers' stream
// information, the rewind after each query and the end of the stream, on files, directory
// members and file references.
#include <string.h>

#include "host/places_fixture.h"

namespace {

// A 5 x 3 RGB image of distinct pixels, in the host's allocator.
img_record* make_image(img_allocator* a) {
  auto* img = static_cast<img_record*>(a->alloc(a, sizeof(img_record), IMG_AF_RECORD));
  img->width = 5;
  img->height = 3;
  img->type = IMG_RGBA;
  img->depth = 24;
  img->r_depth = img->g_depth = img->b_depth = 8;
  img->bytes_line = 15;
  img->data_length = 45;
  img->data = static_cast<uint8_t*>(a->alloc(a, 45, IMG_AF_RECORD));
  for (int i = 0; i < 45; ++i) img->data[i] = static_cast<uint8_t>(i * 5);
  return img;
}

}  // namespace

TEST_F(PlacesTest, ImagesGoThroughFilesMembersAndReferences) {
  auto igwrite = op<igwrite_fn>(IMG_SLOT_IGWRITE);
  auto igread = op<igread_fn>(IMG_SLOT_IGREAD);
  auto igfree = op<igfree_fn>(IMG_SLOT_IGFREE);
  std::filesystem::create_directory(path("pics"));
  ASSERT_EQ(vyr_host_fileref_set(host, "PICS", path("pics").c_str()), 0);
  ASSERT_EQ(vyr_host_fileref_set(host, "ONE", path("pics/one.png").c_str()), 0);
  img_record* image = make_image(alloc());

  ASSERT_EQ(igwrite(task(), image, alloc(), path("a.png").c_str(), "FORMAT=PNG"), 0)
      << vyr_host_last_error(host);
  ASSERT_EQ(igwrite(task(), image, alloc(), pk(4, {"PICS", "one.png"}).c_str(), "FORMAT=PNG"), 0);
  EXPECT_EQ(get("pics/one.png").substr(1, 3), "PNG");

  const std::string names[] = {path("a.png"), pk(2, {path("pics"), "one.png"}), pk(3, {"ONE"})};
  for (const std::string& name : names) {
    img_record* back = nullptr;
    // No format named: the registry's readers are asked in turn, the stream rewound after each.
    ASSERT_EQ(igread(task(), &back, alloc(), name.c_str(), nullptr), 0) << name;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, 5);
    EXPECT_EQ(back->height, 3);
    EXPECT_EQ(std::string(back->aux->from_format, 8), "PNG     ");
    ASSERT_EQ(back->data_length >= 45, true);
    EXPECT_EQ(memcmp(back->data, image->data, 45), 0) << name;
    igfree(alloc(), back);
    EXPECT_EQ(vyr_host_open_objects(host), 0) << name;
  }

  // A write the module refuses leaves the file that was there.
  const std::string before = get("a.png");
  image->data_length = 10;  // shorter than its rows
  EXPECT_NE(igwrite(task(), image, alloc(), path("a.png").c_str(), "FORMAT=PNG"), 0);
  image->data_length = 45;
  EXPECT_EQ(get("a.png"), before);

  img_record* none = nullptr;
  EXPECT_EQ(igread(task(), &none, alloc(), path("pics/none.png").c_str(), nullptr), HOST_S_NOTFOUND);
  EXPECT_EQ(none, nullptr);
  igfree(alloc(), image);
  int64_t blocks = -1;
  vyr_host_allocator_stats(host, &blocks, nullptr);
  EXPECT_EQ(blocks, 0);
}

TEST_F(PlacesTest, DumpFilesGoThroughTheHostsStreamsInRecords) {
  img_allocator* a = alloc();
  auto* img = static_cast<img_record*>(a->alloc(a, sizeof(img_record), IMG_AF_RECORD));
  img->width = 120;
  img->height = 100;
  img->type = IMG_RGBA;
  img->depth = 24;
  img->r_depth = img->g_depth = img->b_depth = 8;
  img->bytes_line = 360;
  img->data_length = 36000;  // more than one record of the stream
  img->data = static_cast<uint8_t*>(a->alloc(a, 36000, IMG_AF_RECORD));
  for (int i = 0; i < 36000; ++i) img->data[i] = static_cast<uint8_t>(i % 253);
  ASSERT_EQ(op<igdmpwrite_fn>(IMG_SLOT_IGDMPWRITE)(task(), a, img, path("d.dmp").c_str()), 0);
  img_record* back = nullptr;
  ASSERT_EQ(op<igdmpread_fn>(IMG_SLOT_IGDMPREAD)(task(), a, &back, path("d.dmp").c_str()), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width, 120);
  ASSERT_EQ(back->data_length, 36000);
  EXPECT_EQ(memcmp(back->data, img->data, 36000), 0);
  op<igfree_fn>(IMG_SLOT_IGFREE)(a, back);
  op<igfree_fn>(IMG_SLOT_IGFREE)(a, img);
  int64_t blocks = -1;
  vyr_host_allocator_stats(host, &blocks, nullptr);
  EXPECT_EQ(blocks, 0);
}
