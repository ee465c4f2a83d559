// Images in catalog entries through the real host: IMAGE entries written whatever the
// format asked for and read back whole; IMAGELNK entries that lead to an image file.
#include <string.h>
#include <unistd.h>

#include "formats/host_io_fixture.h"

namespace {

class CatalogTest : public HostIoTest {
 protected:
  void SetUp() override {
    lib = temp_dir();
    libraries = "PICS=" + lib;
    open_host(nullptr, VYR_MODULE_DIR, TASK_OPT_TRACE, libraries.c_str());
    mkname = reinterpret_cast<igmkname_fn>(vyr_host_vector(host)->slot[IMG_SLOT_IGMKNAME]);
  }
  // The packed name of a catalog entry of `kind` (IMAGE or IMAGELNK).
  std::string entry_name(int32_t kind, const char* dotted) {
    const char* parts[1] = {dotted};
    int32_t length = 0;
    char* packed = mkname(task, alloc, kind, 1, parts, &length);
    EXPECT_NE(packed, nullptr);
    if (!packed) return {};
    std::string name(packed);
    alloc->free(alloc, packed, length, 0);
    return name;
  }
  // True when the host keeps catalogs (the test is skipped otherwise).
  bool host_has_catalogs(img_record* img) {
    const int32_t rc = write(img, entry_name(LOC_CATIMAGE, "PICS.PROBE.ONE"), "FORMAT=CAT");
    log.lines.clear();
    vyr_host_take_error(host);
    return rc != VYR_HOST_S_NOTAVAIL;
  }
  void expect_same(const img_record* a, const img_record* b) {
    EXPECT_EQ(a->width, b->width);
    EXPECT_EQ(a->height, b->height);
    EXPECT_EQ(a->type, b->type);
    EXPECT_EQ(a->depth, b->depth);
    EXPECT_EQ(a->xdpi, b->xdpi);
    EXPECT_EQ(a->a_depth, b->a_depth);
    ASSERT_EQ(a->cmap_length, b->cmap_length);
    if (a->cmap_length) {
      EXPECT_EQ(0, memcmp(a->cmap, b->cmap, static_cast<size_t>(a->cmap_length) * 6));
    }
    EXPECT_EQ(record_rgba(a), record_rgba(b));
    EXPECT_EQ(a->aux->transp_flags & 2, b->aux->transp_flags & 2);
    EXPECT_EQ(a->aux->transp_index, b->aux->transp_index);
  }

  std::string lib, libraries;
  igmkname_fn mkname = nullptr;
};

#define REQUIRE_CATALOGS(img)                                                   \
  do {                                                                          \
    if (!host_has_files()) GTEST_SKIP() << "the host serves no files";          \
    ASSERT_EQ(read(kPngData + "p8t.png", "FORMAT=PNG", &img), 0);               \
    if (!host_has_catalogs(img)) {                                              \
      free_fn(alloc, img);                                                      \
      GTEST_SKIP() << "the host keeps no catalogs";                             \
    }                                                                           \
  } while (0)

}  // namespace

TEST_F(CatalogTest, AnyFormatNamedForAnImageEntryWritesTheCatalogImage) {
  img_record* img = nullptr;
  REQUIRE_CATALOGS(img);
  const std::string name = entry_name(LOC_CATIMAGE, "PICS.ALBUM.SUNSET");
  ASSERT_EQ(write(img, name, "FORMAT=GIF"), 0);
  EXPECT_TRUE(log.has("NOTE: Format GIF overridden; wrote as a catalog entry."));
  log.lines.clear();
  ASSERT_EQ(write(img, name, "FORMAT=CAT"), 0);
  EXPECT_FALSE(log.contains("overridden"));

  img_record* back = nullptr;
  ASSERT_EQ(read(name, nullptr, &back), 0);
  EXPECT_EQ(name8(back->aux->from_format), "CAT     ");
  expect_same(back, img);
  free_fn(alloc, back);
  // A plain name with FORMAT=CAT names the same entry.
  ASSERT_EQ(read("PICS.ALBUM.SUNSET", "FORMAT=CAT", &back), 0);
  expect_same(back, img);
  free_fn(alloc, back);
  free_fn(alloc, img);
  expect_no_live_blocks();
}

TEST_F(CatalogTest, ThirtyTwoBitImagesGoIntoTheCatalogUnconverted) {
  img_record* probe = nullptr;
  REQUIRE_CATALOGS(probe);
  free_fn(alloc, probe);
  img_record* img = nullptr;
  ASSERT_EQ(read(kPngData + "rgba8.png", nullptr, &img), 0);
  ASSERT_EQ(img->depth, 32);
  log.lines.clear();
  ASSERT_EQ(write(img, "PICS.ALBUM.GLASS", "FORMAT=CAT"), 0);
  EXPECT_FALSE(log.has("Converting 32 bit to 24 bit."));
  img_record* back = nullptr;
  ASSERT_EQ(read(entry_name(LOC_CATIMAGE, "PICS.ALBUM.GLASS"), nullptr, &back), 0);
  expect_same(back, img);
  free_fn(alloc, back);
  free_fn(alloc, img);
  expect_no_live_blocks();
}

TEST_F(CatalogTest, LinkEntriesLeadToTheImageFile) {
  img_record* img = nullptr;
  REQUIRE_CATALOGS(img);
  const std::string file = temp_dir() + "/linked.png";
  const std::string link = entry_name(LOC_CATLINK, "PICS.ALBUM.LINKED");
  EXPECT_EQ(write(img, link, "FORMAT=CAL"), IMG_E_BADOPT);  // no LINK=
  EXPECT_TRUE(log.contains("ERROR: Writing a catalog link needs LINK="));
  // Unquoted option values are upper-cased, so a path is given in quotes.
  ASSERT_EQ(write(img, link, ("FORMAT=CAL LINK=\"" + file + "\"").c_str()), 0);
  // The image went to the file as PNG.
  int w = 0, h = 0;
  EXPECT_EQ(magick_rgba(file, &w, &h), record_rgba(img));

  img_record* back = nullptr;
  ASSERT_EQ(read(link, nullptr, &back), 0);
  EXPECT_EQ(name8(back->aux->from_format), "CAL     ");
  expect_same(back, img);
  free_fn(alloc, back);

  // A link whose file is gone: the reason, no image, nothing left over.
  ASSERT_EQ(unlink(file.c_str()), 0);
  log.lines.clear();
  back = reinterpret_cast<img_record*>(0x1);
  EXPECT_NE(read(link, nullptr, &back), 0);
  EXPECT_EQ(back, nullptr);
  EXPECT_TRUE(log.contains("ERROR: The image linked as " + file + " cannot be read"));
  free_fn(alloc, img);
  expect_no_live_blocks();
}

TEST_F(CatalogTest, MissingEntryIsAFailureWithNoImage) {
  img_record* img = nullptr;
  REQUIRE_CATALOGS(img);
  free_fn(alloc, img);
  img = reinterpret_cast<img_record*>(0x1);
  EXPECT_NE(read(entry_name(LOC_CATIMAGE, "PICS.ALBUM.NOSUCH"), nullptr, &img), 0);
  EXPECT_EQ(img, nullptr);
  expect_no_live_blocks();
}
