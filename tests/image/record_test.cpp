// The shared record helpers: output geometry, the checks of records from outside, colormap
// lookups, type names and the transparency rule.
#include "image/record.h"

#include <gtest/gtest.h>

#include "support/test_host.h"

TEST(RecordGeometry, RowsArePackedToTheByte) {
  struct Case {
    int64_t width, height, depth;
    int32_t rc, bytes_line, data_length;
  } cases[] = {
      {10, 3, 1, 0, 2, 6},          {5, 2, 24, 0, 15, 30},       {5, 2, 32, 0, 20, 40},
      {7, 1, 8, 0, 7, 7},           {1, 1, 1, 0, 1, 1},          {32767, 65, 8, 0, 32767, 2129855},
      {0, 5, 8, IMG_E_BADOPT, 0, 0},      {5, 0, 8, IMG_E_BADOPT, 0, 0},     {-1, 5, 8, IMG_E_BADOPT, 0, 0},
      {32768, 1, 1, IMG_E_BADOPT, 0, 0},  {1, 32768, 1, IMG_E_BADOPT, 0, 0},
      {10923, 1, 24, IMG_E_BADOPT, 0, 0},  // 32769 bytes a row: past the 16-bit bytes per line
      {32767, 32767, 8, 0, 32767, 1073676289},
  };
  test_host th;
  for (const Case& c : cases) {
    int32_t bpl = -9, len = -9;
    EXPECT_EQ(img_out_geometry("op", c.width, c.height, c.depth, &bpl, &len), c.rc)
        << c.width << "x" << c.height << "x" << c.depth;
    if (c.rc == 0) {
      EXPECT_EQ(bpl, c.bytes_line);
      EXPECT_EQ(len, c.data_length);
    } else {
      EXPECT_EQ(bpl, -9);  // nothing written on a refusal
      EXPECT_TRUE(th.logged("ERROR: op: "));
    }
  }
}

TEST(RecordChecks, DataMustCoverWhatTheRecordClaims) {
  test_host th;
  uint8_t block[64] = {};
  struct Case {
    int16_t width, height, bytes_line;
    uint8_t depth;
    int32_t data_length;
    bool data;
    int32_t rc;
  } cases[] = {
      {10, 3, 2, 1, 6, true, 0},            {10, 3, 4, 1, 12, true, 0},  // wider rows are fine
      {10, 3, 1, 1, 64, true, IMG_E_BADDATA},  // a row of 1 byte cannot hold 10 pixels
      {5, 2, 15, 24, 29, true, IMG_E_BADDATA},  // 30 bytes needed
      {5, 2, 15, 24, 30, false, IMG_E_BADDATA},
      {-1, 2, 15, 24, 64, true, IMG_E_BADDATA}, {4, -2, 4, 8, 64, true, IMG_E_BADDATA},
      {0, 0, 0, 8, 0, false, 0},            {4, 2, -4, 8, 64, true, IMG_E_BADDATA},
  };
  for (const Case& c : cases) {
    img_record r{};
    r.width = c.width;
    r.height = c.height;
    r.bytes_line = c.bytes_line;
    r.depth = c.depth;
    r.data_length = c.data_length;
    r.data = c.data ? block : nullptr;
    EXPECT_EQ(img_check_data("chk", &r), c.rc)
        << c.width << "x" << c.height << " bpl " << c.bytes_line << " len " << c.data_length;
  }
  EXPECT_TRUE(th.logged("ERROR: chk: "));
}

TEST(RecordLookups, MissingEntriesNamesAndTransparency) {
  cmap_entry map[2] = {{1, 2, 3}, {4, 5, 6}};
  img_record r{};
  r.cmap = map;
  r.cmap_length = 2;
  EXPECT_EQ(img_cmap_at(&r, 1).blue, 6);
  for (uint32_t i : {2u, 255u, 0xFFFFFFFFu}) {
    const cmap_entry e = img_cmap_at(&r, i);
    EXPECT_EQ(e.red + e.green + e.blue, 0) << i;  // past the colormap: black
  }
  r.cmap_length = -3;  // a length from outside that holds no entries
  for (uint32_t i : {0u, 1u, 5u}) EXPECT_EQ(img_cmap_at(&r, i).red, 0) << i;
  r.cmap = nullptr;
  r.cmap_length = 2;
  EXPECT_EQ(img_cmap_at(&r, 0).red, 0);

  EXPECT_STREQ(img_type_name(IMG_CMAP), "CMAP");
  EXPECT_STREQ(img_type_name(IMG_RGBA), "RGBA");
  EXPECT_STREQ(img_type_name(IMG_GRAY), "GRAY");
  EXPECT_STREQ(img_type_name(7), "UNKNOWN");
  EXPECT_STREQ(img_type_name(-1), "UNKNOWN");

  img_aux aux{};
  aux.transp_index = 9;
  EXPECT_EQ(img_transparent_index(&r), -1);  // no aux
  r.aux = &aux;
  aux.transp_kind = 2;
  aux.transp_flags = 1 | 4;
  EXPECT_EQ(img_transparent_index(&r), -1);  // the index is not marked valid
  aux.transp_flags = 2;
  EXPECT_EQ(img_transparent_index(&r), 9);
}
