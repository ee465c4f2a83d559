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
    std::string name(packed, static_cast<size_t>(length));  // the packed name has no NUL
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
    // The system's own comparison finds no difference either.
    auto compare = reinterpret_cast<igcompare_fn>(vyr_host_vector(host)->slot[IMG_SLOT_IGCOMPARE]);
    int32_t differences = -1;
    EXPECT_EQ(compare(alloc, const_cast<img_record*>(a), const_cast<img_record*>(b), nullptr,
                      &differences, 0),
              0);
    EXPECT_EQ(differences, 0);
  }

  // Stores `bytes` as the entry PICS.ALBUM.<name> of `type` through the host's services.
  void put_entry(const char* name, const char* type8, const std::string& bytes) {
    const host_tables* t = vyr_host_tables(host);
    auto svc = [t](int c, int f) { return t->components[c][f]; };
    auto cat_open = reinterpret_cast<host_cat_open_fn>(svc(HOST_C_host_cat_open, HOST_F_host_cat_open));
    auto cat_close =
        reinterpret_cast<host_cat_close_fn>(svc(HOST_C_host_cat_close, HOST_F_host_cat_close));
    auto entry_open =
        reinterpret_cast<host_entry_open_fn>(svc(HOST_C_host_entry_open, HOST_F_host_entry_open));
    auto entry_close =
        reinterpret_cast<host_entry_close_fn>(svc(HOST_C_host_entry_close, HOST_F_host_entry_close));
    cat_open_request creq{};
    memcpy(creq.library, "PICS    ", 8);
    creq.name_length = 5;
    memcpy(creq.name, "ALBUM", 5);
    creq.mode = CAT_OPEN_WRITE;
    host_catalog* cat = nullptr;
    ASSERT_EQ(cat_open(&cat, &creq, t->context), 0);
    entry_open_request ereq{};
    ereq.catalog = cat;
    ereq.name_length = static_cast<int16_t>(strlen(name));
    memcpy(ereq.name, name, strlen(name));
    memcpy(ereq.type, type8, 8);
    ereq.create_flags = ENTRY_CREATE;
    ereq.minus1 = -1;
    ereq.access = ENTRY_ACCESS_WRITE;
    host_stream* s = nullptr;
    ASSERT_EQ(entry_open(&s, &ereq, t->context), 0);
    const int32_t wrc = s->alt && s->alt->write
                            ? s->alt->write(s, bytes.data(), static_cast<int32_t>(bytes.size()), 0)
                            : s->functions->write(s->handle, bytes.data(),
                                                  static_cast<int32_t>(bytes.size()), 0);
    EXPECT_EQ(wrc, 0);
    EXPECT_EQ(entry_close(s, 0), 0);
    EXPECT_EQ(cat_close(cat, 0), 0);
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

TEST_F(CatalogTest, LinksThatGoNowhereOrInACircleAreRefused) {
  img_record* img = nullptr;
  REQUIRE_CATALOGS(img);
  free_fn(alloc, img);
  const std::string self = entry_name(LOC_CATLINK, "PICS.ALBUM.LOOP");
  put_entry("LOOP", "IMAGELNK", self + "\n");
  put_entry("EMPTY", "IMAGELNK", "\n");
  struct bad {
    std::string name;
    const char* message;
  } cases[] = {
      {self, "ERROR: The catalog link leads through more than 8 links; it is not followed."},
      {entry_name(LOC_CATLINK, "PICS.ALBUM.EMPTY"), "ERROR: The catalog link names no image."},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.message);
    log.lines.clear();
    img = reinterpret_cast<img_record*>(0x1);
    EXPECT_EQ(read(b.name, nullptr, &img), IMG_E_BADDATA);
    EXPECT_EQ(img, nullptr);
    EXPECT_TRUE(log.has(b.message)) << log.lines.size();
    expect_no_live_blocks();
  }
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
