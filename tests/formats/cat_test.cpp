// The catalog image module: any record written comes back exactly; entries that do not
// hold what their head says are refused before their blocks are taken.
#include <string.h>

#include "formats/module_fixture.h"

namespace {

class CatTest : public FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    cat = load("VYRIGCAT");
    ASSERT_NE(cat.read.format, nullptr);
    ASSERT_NE(cat.write.format, nullptr);
  }
  int32_t write(img_record* img, check_alloc& a, std::string* bytes) {
    return write_bytes(cat, img, a, nullptr, bytes);
  }
  module_table cat{};
};

img_record* make(check_alloc& a, int type, int depth, int w, int h, int cmap_length) {
  auto* img = static_cast<img_record*>(a.pair.alloc(a, IMG_RECORD_SIZE, IMG_AF_RECORD));
  img->aux = static_cast<img_aux*>(a.pair.alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD));
  img->type = static_cast<int16_t>(type);
  img->depth = static_cast<uint8_t>(depth);
  img->width = static_cast<int16_t>(w);
  img->height = static_cast<int16_t>(h);
  img->bytes_line = static_cast<int16_t>((w * depth + 7) / 8);
  img->data_length = img->bytes_line * h;
  img->data = static_cast<uint8_t*>(a.pair.alloc(a, img->data_length, IMG_AF_RECORD));
  for (int32_t i = 0; i < img->data_length; ++i) img->data[i] = static_cast<uint8_t>(i * 29 + 3);
  img->cmap_length = cmap_length;
  if (cmap_length) {
    img->cmap = static_cast<cmap_entry*>(a.pair.alloc(a, cmap_length * 6, IMG_AF_RECORD));
    for (int i = 0; i < cmap_length; ++i)
      img->cmap[i] = {static_cast<uint16_t>(i * 1001), static_cast<uint16_t>(65535 - i),
                      static_cast<uint16_t>(i * 7)};
  }
  return img;
}

}  // namespace

TEST_F(CatTest, EveryFieldComesBackAsWritten) {
  struct form {
    int type, depth, cmap;
  } forms[] = {{IMG_GRAY, 1, 0}, {IMG_CMAP, 8, 200}, {IMG_CMAP, 4, 16}, {IMG_RGBA, 24, 0},
               {IMG_RGBA, 32, 0}, {7, 16, 3}};
  for (const form& f : forms) {
    SCOPED_TRACE(testing::Message() << "type " << f.type << " depth " << f.depth);
    check_alloc a;
    img_record* img = make(a, f.type, f.depth, 11, 4, f.cmap);
    img->xdpi = 300;
    img->ydpi = -1;
    img->r_depth = 5;
    img->a_depth = 2;
    img->aux->transp_kind = 2;
    img->aux->transp_flags = 2;
    img->aux->transp_index = 9;
    std::string entry;
    ASSERT_EQ(write(img, a, &entry), 0);
    EXPECT_EQ(entry.substr(0, 8), "VYRIMG01");
    img_record* back = nullptr;
    ASSERT_EQ(read_bytes(cat, entry, a, &back), 0);
    EXPECT_EQ(back->xdpi, 300);
    EXPECT_EQ(back->ydpi, -1);
    EXPECT_EQ(back->width, img->width);
    EXPECT_EQ(back->height, img->height);
    EXPECT_EQ(back->type, img->type);
    EXPECT_EQ(back->bytes_line, img->bytes_line);
    EXPECT_EQ(back->depth, img->depth);
    EXPECT_EQ(back->r_depth, 5);
    EXPECT_EQ(back->g_depth, 0);
    EXPECT_EQ(back->a_depth, 2);
    EXPECT_EQ(back->cmap_length, img->cmap_length);
    if (f.cmap) {
      EXPECT_EQ(0, memcmp(back->cmap, img->cmap, f.cmap * 6));
    }
    EXPECT_EQ(back->data_length, img->data_length);
    EXPECT_EQ(0, memcmp(back->data, img->data, img->data_length));
    EXPECT_EQ(0, memcmp(&back->aux->transp_kind, &img->aux->transp_kind, 12));
    free_record(back, a);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(CatTest, RowsAreStoredPacked) {
  check_alloc a;
  img_record* img = make(a, IMG_RGBA, 24, 3, 2, 0);
  // Rows 12 bytes apart, 9 of them pixels.
  a.pair.free(a, img->data, img->data_length, 0);
  img->bytes_line = 12;
  img->data_length = 24;
  img->data = static_cast<uint8_t*>(a.pair.alloc(a, 24, IMG_AF_RECORD));
  for (int i = 0; i < 24; ++i) img->data[i] = static_cast<uint8_t>(i);
  std::string entry;
  ASSERT_EQ(write(img, a, &entry), 0);
  img_record* back = nullptr;
  ASSERT_EQ(read_bytes(cat, entry, a, &back), 0);
  EXPECT_EQ(back->bytes_line, 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back->data), 18),
            std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14", 18));
  free_record(back, a);
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(CatTest, EntriesThatBreakTheirHeadAreRefused) {
  check_alloc src;
  img_record* img = make(src, IMG_CMAP, 8, 5, 5, 10);
  std::string good;
  ASSERT_EQ(write(img, src, &good), 0);
  free_record(img, src);
  auto with = [&](int at, std::string bytes) {
    std::string e = good;
    e.replace(static_cast<size_t>(at), bytes.size(), bytes);
    return e;
  };
  struct bad {
    const char* name;
    std::string entry;
    const char* message;
  } cases[] = {
      {"short", good.substr(0, good.size() - 1), "shorter than its head says"},
      {"head only", good.substr(0, 40), "it does not begin with VYRIMG01"},
      {"magic", with(0, "VYRIMG02"), "it does not begin with VYRIMG01"},
      {"huge claim", with(8, std::string("\xFF\x7F\xFF\x7F", 4)),
       "the data length does not match"},
      {"huge colormap", with(24, std::string("\x00\x00\x10\x00", 4)),
       "the colormap length is out of range"},
      {"no depth", with(14, std::string(1, '\0')), "the depth is not within 1 to 64"},
      {"negative width", with(8, std::string("\x00\x80", 2)), "out of range"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.name);
    log.lines.clear();
    check_alloc a;
    img_record* out = nullptr;
    EXPECT_EQ(read_bytes(cat, b.entry, a, &out), IMG_E_BADDATA);
    EXPECT_TRUE(log.contains(b.message)) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_TRUE(a.clean()) << a.report();
  }
  EXPECT_TRUE(src.clean()) << src.report();
}

TEST_F(CatTest, AllocationFailuresLeaveNothingBehind) {
  check_alloc src;
  img_record* img = make(src, IMG_CMAP, 8, 7, 3, 12);
  std::string entry;
  ASSERT_EQ(write(img, src, &entry), 0);
  run_alloc_sweep(
      [&](check_alloc& a) {
        img_record* out = nullptr;
        const int32_t rc = read_bytes(cat, entry, a, &out);
        free_record(out, a);
        return rc;
      },
      IMG_E_NOMEM);
  free_record(img, src);
  EXPECT_TRUE(src.clean()) << src.report();
}
