// The PNM module: plain and raw bitmaps, greymaps and pixmaps read into the record's forms,
// P4/P5/P6 written and read back by ImageMagick, and bad files refused before any pixel
// block is taken.
#include <string.h>

#include "formats/module_fixture.h"

namespace {

class PnmTest : public FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    pnm = load("VYRIGPNM");
    ASSERT_NE(pnm.read.format, nullptr);
    ASSERT_NE(pnm.write.format, nullptr);
    ASSERT_NE(pnm.query, nullptr);
  }
  int32_t write(img_record* img, check_alloc& a, std::string* bytes) {
    return write_bytes(pnm, img, a, nullptr, bytes);
  }
  module_table pnm{};
};

std::string bytes_of(const img_record* img) {
  return std::string(reinterpret_cast<const char*>(img->data), img->data_length);
}

}  // namespace

TEST_F(PnmTest, ReadsEveryKindIntoTheRecordForms) {
  struct read_case {
    const char* name;
    std::string file;
    int type, depth, cmap_length;
    std::string data;  // the record's pixel bytes
  } cases[] = {
      // PBM 1 is black; the record's 1 is white. Digits may run together; comments anywhere.
      {"P1", "P1\n# comment\n10 2\n1 0 1 0 1 0 1 0 1 1\n0000000000\n", IMG_GRAY, 1, 0,
       std::string("\x55\x00\xFF\xC0", 4)},
      {"P4", std::string("P4 10 2\n\xAA\xC0\x00\x3F", 12), IMG_GRAY, 1, 0,
       std::string("\x55\x00\xFF\xC0", 4)},
      {"P2", "P2\n3 2\n15\n0 7 15\n1 2 3\n", IMG_CMAP, 8, 16, std::string("\x00\x07\x0F\x01\x02\x03", 6)},
      {"P5", std::string("P5\n3 1\n255\n\x00\x80\xFF", 14), IMG_CMAP, 8, 256,
       std::string("\x00\x80\xFF", 3)},
      {"P5 with comments against the magic and before the raster",
       std::string("P5#a\n3 1 255#b\n\x00\x80\xFF", 18), IMG_CMAP, 8, 256,
       std::string("\x00\x80\xFF", 3)},
      {"P5 16-bit", std::string("P5\n2 1\n65535\n\x00\x00\xFF\xFF", 17), IMG_CMAP, 8, 256,
       std::string("\x00\xFF", 2)},
      {"P3", "P3\n2 1\n255\n255 0 10  1 2 3\n", IMG_RGBA, 24, 0,
       std::string("\xFF\x00\x0A\x01\x02\x03", 6)},
      {"P6 maxval 1000", std::string("P6\n1 1\n1000\n\x03\xE8\x01\xF6\x00\x00", 18), IMG_RGBA,
       24, 0, std::string("\xFF\x80\x00", 3)},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.name);
    check_alloc a;
    img_record* img = nullptr;
    ASSERT_EQ(read_bytes(pnm, c.file, a, &img), 0) << log.lines.back().second;
    EXPECT_EQ(img->type, c.type);
    EXPECT_EQ(img->depth, c.depth);
    EXPECT_EQ(img->cmap_length, c.cmap_length);
    EXPECT_EQ(bytes_of(img), c.data);
    if (img->cmap_length > 0) {  // a grey ramp from black to white
      EXPECT_EQ(img->cmap[0].red, 0);
      EXPECT_EQ(img->cmap[img->cmap_length - 1].blue, 65535);
    }
    // ImageMagick sees the same picture.
    const std::string path = temp_path("pnm");
    write_file(path, c.file);
    int w = 0, h = 0;
    EXPECT_EQ(record_rgba(img), magick_rgba(path, &w, &h));
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(PnmTest, QueryAcceptsTheSixMagicNumbersOnly) {
  check_alloc a;
  for (const char* head : {"P1\n", "P2 ", "P3\t", "P4\n", "P5\r", "P6 ", "P6#"}) {
    mem_stream s(head);
    loc_handle h = handle_for(s, a);
    EXPECT_EQ(pnm.query(&h), 0) << head;
  }
  for (const char* head : {"P7\n", "P6x", "P", "", "\x89PNG"}) {
    mem_stream s(head);
    loc_handle h = handle_for(s, a);
    EXPECT_EQ(pnm.query(&h), IMG_E_NOTMINE) << head;
  }
}

TEST_F(PnmTest, BadFilesAreRefusedBeforeThePixelsAreAllocated) {
  std::string huge = "P5\n30000 30000\n255\n";
  huge.resize(100, 'x');
  struct bad_case {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"huge claim", huge, "ERROR: The PNM file claims 30000 x 30000 pixels but holds only 81 bytes"},
      {"truncated P6", std::string("P6\n4 4\n255\n\x01\x02\x03", 14), "claims 4 x 4 pixels"},
      {"short P2", "P2\n3 3\n255\n1 2 3 4", "claims 3 x 3 pixels but holds only 7 bytes"},
      {"truncated P2", "P2\n3 1\n255\n1 2 ", "the raster is short"},
      {"sample above maxval", "P2\n2 1\n10\n3 11\n", "holds a value above the maximum"},
      {"bad magic", "P9\n1 1\n", "it does not begin with P1 to P6"},
      {"no size", "P6\n# only a comment\n", "the width and height are missing"},
      {"zero width", "P5\n0 4\n255\n", "the width or height is 0"},
      {"maxval too large", "P5\n1 1\n70000\n\x01", "the maximum value is missing"},
      {"too wide for a record", "P4\n40000 1\n", "out of range"},
      {"P1 other digit", "P1\n2 1\n1 2\n", "the raster is short"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    check_alloc a;
    img_record* img = nullptr;
    EXPECT_EQ(read_bytes(pnm, c.file, a, &img), IMG_E_BADDATA);
    EXPECT_TRUE(log.contains(c.message)) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(PnmTest, WritesP4P5P6AsImageMagickReadsThem) {
  check_alloc a;
  // GRAY 1, 10 x 2: P4 with PBM's bit sense.
  img_record* bw = nullptr;
  ASSERT_EQ(read_bytes(pnm, "P1\n10 2\n1 0 1 0 1 0 1 0 1 1\n0 0 0 0 0 0 0 0 0 1\n", a, &bw), 0);
  // A grey colormap: P5. A colour colormap (with an index past its end): P6.
  img_record* grey = nullptr;
  ASSERT_EQ(read_bytes(pnm, "P2\n3 1\n4\n0 2 4\n", a, &grey), 0);
  img_record* colour = nullptr;
  ASSERT_EQ(read_bytes(pnm, "P2\n3 1\n4\n0 2 4\n", a, &colour), 0);
  colour->cmap[2] = {65535, 0, 0};
  colour->cmap_length = 3;  // entry 4 is now past the end: it reads as black
  img_record* rgb = nullptr;
  ASSERT_EQ(read_bytes(pnm, "P3\n2 1\n255\n1 2 3 250 251 252\n", a, &rgb), 0);

  struct write_case {
    const char* name;
    img_record* img;
    std::string file;
  } cases[] = {
      {"P4", bw, std::string("P4\n10 2\n\xAA\xC0\x00\x40", 12)},
      {"P5", grey, std::string("P5\n3 1\n255\n\x00\x7F\xFF", 14)},
      {"P6", colour, std::string("P6\n3 1\n255\n\x00\x00\x00\xFF\x00\x00\x00\x00\x00", 20)},
      {"P6 from RGBA 24", rgb, std::string("P6\n2 1\n255\n\x01\x02\x03\xFA\xFB\xFC", 17)},
  };
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_EQ(write(c.img, a, &out), 0);
    EXPECT_EQ(out, c.file);
    const std::string path = temp_path("pnm");
    write_file(path, out);
    int w = 0, h = 0;
    const std::string seen = magick_rgba(path, &w, &h);
    EXPECT_EQ(w, c.img->width);
    EXPECT_EQ(seen, record_rgba(c.img));
  }
  colour->cmap_length = 5;
  for (img_record* img : {bw, grey, colour, rgb}) free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(PnmTest, ThirtyTwoBitPixelsLoseOnlyTheirAlpha) {
  check_alloc a;
  img_record* img = nullptr;
  ASSERT_EQ(read_bytes(pnm, "P3\n2 1\n255\n1 2 3 4 5 6\n", a, &img), 0);
  // Rebuild the pixels as RGBA 32.
  a.pair.free(a, img->data, img->data_length, 0);
  img->depth = 32;
  img->a_depth = 8;
  img->bytes_line = 8;
  img->data_length = 8;
  img->data = static_cast<uint8_t*>(a.pair.alloc(a, 8, IMG_AF_RECORD));
  memcpy(img->data, "\x01\x02\x03\x80\x04\x05\x06\x00", 8);
  std::string out;
  ASSERT_EQ(write(img, a, &out), 0);
  EXPECT_EQ(out, std::string("P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06", 17));
  img->depth = 16;
  EXPECT_EQ(write(img, a, &out), IMG_E_UNSUPPORTED);
  EXPECT_TRUE(log.contains("ERROR: PNM cannot hold an image of type 1 at depth 16."));
  img->depth = 32;
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

// Rows of 24-bit pixels that follow each other go to a file straight from the record, in
// pieces far longer than a catalog record; a catalog entry still gets pieces of at most
// one record. Padding past a row's pixels never reaches the file, and a write that fails
// midway is reported.
TEST_F(PnmTest, WideRowsGoStraightFromTheRecordAndStopAtAFailedWrite) {
  check_alloc a;
  const int w = 10000, h = 4;  // 30000 bytes a row
  img_record* packed = make_image(a, IMG_RGBA, 24, w, h);
  std::string expected = "P6\n10000 4\n255\n" + bytes_of(packed);
  // The same pixels in rows padded by 5 bytes.
  img_record* padded = make_record(a, IMG_RGBA, 24, w, h);
  a.pair.free(a, padded->data, padded->data_length, 0);
  padded->bytes_line = static_cast<int16_t>(w * 3 + 5);
  padded->data_length = padded->bytes_line * h;
  padded->data = static_cast<uint8_t*>(a.pair.alloc(a, padded->data_length, IMG_AF_RECORD));
  for (int y = 0; y < h; ++y) {
    memcpy(padded->data + y * padded->bytes_line, packed->data + y * w * 3, w * 3);
    memset(padded->data + y * padded->bytes_line + w * 3, 0xEE, 5);
  }
  struct piece_case {
    const char* name;
    img_record* img;
    int32_t kind;
    int32_t longest;  // the longest piece expected
  } cases[] = {
      {"file, rows one after another", packed, LOC_PHYSICAL, w * 3 * h},
      {"file, padded rows", padded, LOC_PHYSICAL, 32767},
      {"catalog entry", packed, LOC_CATIMAGE, 32767},
  };
  for (const piece_case& c : cases) {
    SCOPED_TRACE(c.name);
    mem_stream s;
    loc_handle hd = handle_for(s, a);
    hd.kind = c.kind;
    ASSERT_EQ(pnm.write.format(c.img, &hd), 0);
    EXPECT_EQ(s.data, expected);
    EXPECT_EQ(s.largest_write, c.longest);
  }
  mem_stream full;
  full.write_limit = 60000;
  loc_handle hd = handle_for(full, a);
  EXPECT_NE(pnm.write.format(packed, &hd), 0);
  EXPECT_TRUE(log.contains("The image cannot be written: the host stream failed"));
  free_record(packed, a);
  free_record(padded, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(PnmTest, AllocationFailuresLeaveNothingBehind) {
  const std::string file = "P2\n4 2\n200\n1 2 3 4 5 6 7 8\n";
  run_alloc_sweep(
      [&](check_alloc& a) {
        img_record* img = nullptr;
        const int32_t rc = read_bytes(pnm, file, a, &img);
        free_record(img, a);
        return rc;
      },
      IMG_E_NOMEM);
  check_alloc src;
  img_record* img = nullptr;
  ASSERT_EQ(read_bytes(pnm, file, src, &img), 0);
  run_alloc_sweep(
      [&](check_alloc& a) {
        mem_stream s;
        loc_handle h = handle_for(s, a);
        return pnm.write.format(img, &h);
      },
      IMG_E_NOMEM);
  free_record(img, src);
  EXPECT_TRUE(src.clean()) << src.report();
}

// Raw files larger than the head the reader looks at first stream into the record (which
// grows as rows arrive); their records must equal those of the same samples in the plain
// forms, which are parsed from memory. Then the faults of a streamed raster.
TEST_F(PnmTest, LargeRawFilesReadAsTheirPlainForms) {
  struct big_case {
    int kind;  // 4, 5 or 6
    int w, h, maxval;
  } cases[] = {{4, 2000, 300, 1},   {5, 500, 300, 255},  {5, 500, 300, 100},
               {5, 300, 200, 1000}, {6, 400, 100, 255},  {6, 400, 100, 200},
               {6, 200, 100, 65535}};
  auto value = [](int x, int y, int k, int maxval) {
    return static_cast<int>((x * 7 + y * 13 + k * 101 + (x * y) % 17) % (maxval + 1));
  };
  for (const big_case& c : cases) {
    SCOPED_TRACE("P" + std::to_string(c.kind) + " maxval " + std::to_string(c.maxval));
    const int channels = c.kind == 6 ? 3 : 1;
    const std::string size = std::to_string(c.w) + " " + std::to_string(c.h) + "\n";
    std::string raw = "P" + std::to_string(c.kind) + "\n" + size +
                      (c.kind == 4 ? "" : std::to_string(c.maxval) + "\n");
    std::string plain = "P" + std::to_string(c.kind - 3) + "\n" + size +
                        (c.kind == 4 ? "" : std::to_string(c.maxval) + "\n");
    const int64_t head = static_cast<int64_t>(raw.size());
    for (int y = 0; y < c.h; ++y) {
      uint8_t bits = 0;
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < channels; ++k) {
          const int v = value(x, y, k, c.maxval);
          plain += std::to_string(v) + (x % 16 == 15 ? "\n" : " ");
          if (c.kind == 4) {
            bits = static_cast<uint8_t>(bits << 1 | v);
            if (x % 8 == 7 || x == c.w - 1) {
              raw += static_cast<char>(bits << (x % 8 == 7 ? 0 : 7 - x % 8));
              bits = 0;
            }
          } else if (c.maxval > 255) {
            raw += static_cast<char>(v >> 8);
            raw += static_cast<char>(v & 0xFF);
          } else {
            raw += static_cast<char>(v);
          }
        }
    }
    ASSERT_GT(raw.size(), 70000u);
    check_alloc a;
    img_record* streamed = nullptr;
    img_record* parsed = nullptr;
    ASSERT_EQ(read_bytes(pnm, raw, a, &streamed), 0);
    ASSERT_EQ(read_bytes(pnm, plain, a, &parsed), 0);
    EXPECT_EQ(streamed->type, parsed->type);
    EXPECT_EQ(streamed->depth, parsed->depth);
    EXPECT_EQ(streamed->cmap_length, parsed->cmap_length);
    EXPECT_EQ(streamed->data_length, parsed->data_length);
    EXPECT_TRUE(bytes_of(streamed) == bytes_of(parsed));
    if (parsed->cmap_length) {
      EXPECT_EQ(memcmp(streamed->cmap, parsed->cmap, parsed->cmap_length * 6u), 0);
    }
    // A header whose comment runs past the head is read whole, to the same record.
    if (c.kind == 6 && c.maxval == 255) {
      img_record* commented = nullptr;
      std::string file = raw;
      file.insert(3, "#" + std::string(70000, 'c') + "\n");
      ASSERT_EQ(read_bytes(pnm, file, a, &commented), 0);
      EXPECT_TRUE(bytes_of(commented) == bytes_of(parsed));
      free_record(commented, a);
    }
    free_record(streamed, a);
    free_record(parsed, a);
    // Cut short: the bytes the raster does hold are named; nothing is left behind.
    log.lines.clear();
    img_record* cut = nullptr;
    const int64_t raster = static_cast<int64_t>(raw.size()) - head;
    EXPECT_EQ(read_bytes(pnm, raw.substr(0, raw.size() - 1001), a, &cut), IMG_E_BADDATA);
    EXPECT_TRUE(log.contains("holds only " + std::to_string(raster - 1001) + " bytes of raster"))
        << (log.lines.empty() ? "" : log.lines.back().second);
    // A sample above the maximum in the last row.
    if (c.kind != 4 && c.maxval < 255) {
      log.lines.clear();
      std::string high = raw;
      high[high.size() - 1] = static_cast<char>(c.maxval + 1);
      EXPECT_EQ(read_bytes(pnm, high, a, &cut), IMG_E_BADDATA);
      EXPECT_TRUE(log.contains("holds a value above the maximum"));
    }
    EXPECT_TRUE(a.clean()) << a.report();
  }
}
