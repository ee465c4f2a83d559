// Readers take their file from the host stream as they decode: beside the image they hold a
// few pieces of the file, not the file; a failure of the stream in the middle of the file
// is the read's failure, reported once; and a TIFF file too large to be kept in memory,
// which libtiff reads by seeking, gives the same image whatever order its parts stand in.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/module_fixture.h"

namespace {

// Passes blocks on to a checking allocator and notes the most bytes live at once.
struct peak_alloc {
  img_allocator pair;
  check_alloc* inner;
  int64_t live = 0, peak = 0;
  explicit peak_alloc(check_alloc& a) : inner(&a) {
    pair.alloc = [](img_allocator* self, int32_t size, uint32_t flags) -> void* {
      auto* p = reinterpret_cast<peak_alloc*>(self);
      void* b = p->inner->pair.alloc(p->inner->get(), size, flags);
      if (b) {
        p->live += size;
        if (p->live > p->peak) p->peak = p->live;
      }
      return b;
    };
    pair.free = [](img_allocator* self, void* block, int32_t size, uint32_t flags) {
      auto* p = reinterpret_cast<peak_alloc*>(self);
      p->live -= size;
      p->inner->pair.free(p->inner->get(), block, size, flags);
    };
  }
};

using StreamingTest = FormatTest;

constexpr int64_t kFewPieces = 5 << 20;

TEST_F(StreamingTest, ReadersHoldTheImageAndAFewPiecesOfTheFileNotTheFile) {
  struct reader_case {
    const char* module;
    const char* args;
    const char* ext;
  } cases[] = {
      {"VYRIGPNG", "-quality 0", "png"},
      {"VYRIGPNG", "-interlace PNG -quality 0", "png"},
      {"VYRIGJPG", "-quality 100", "jpg"},
      {"VYRIGGIF", "-colorspace gray", "gif"},
      {"VYRIGTIF", "-depth 8 -compress none", "tif"},
      {"VYRIGTIF", "-depth 8 -compress none -define tiff:tile-geometry=256x256", "tif"},
  };
  for (const reader_case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.args);
    const module_table m = load(c.module);
    const std::string bytes =
        read_file(magick_file(std::string("-size 3000x2400 xc:gray +noise Random ") + c.args, c.ext));
    // Larger than the allowance, so that a reader holding the file whole would pass it.
    ASSERT_GT(static_cast<int64_t>(bytes.size()), kFewPieces + (1 << 20));
    check_alloc a;
    peak_alloc peak(a);
    mem_stream s(bytes);
    s.piece = 65536;
    loc_handle h = handle_for(s, &peak.pair);
    img_record* img = new_record(a);
    ASSERT_EQ(m.read.format(img, &peak.pair, &h), 0);
    EXPECT_EQ(img->width, 3000);
    EXPECT_LE(peak.peak, int64_t{img->data_length} + kFewPieces)
        << "file " << bytes.size() << " bytes, image " << img->data_length;
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(StreamingTest, AStreamThatFailsInTheMiddleOfTheFileFailsTheRead) {
  struct reader_case {
    const char* module;
    const char* args;
    const char* ext;
  } cases[] = {
      {"VYRIGPNG", "-size 300x200 xc:gray +noise Random", "png"},
      {"VYRIGJPG", "-size 300x200 xc:gray +noise Random", "jpg"},
      {"VYRIGGIF", "-size 300x200 xc:gray +noise Random", "gif"},
      // A GIF fails also where only the frames after the one read are counted.
      {"VYRIGGIF", "-size 300x200 xc:gray +noise Random xc:red[300x200]", "gif"},
      {"VYRIGTIF", "-size 300x200 xc:gray +noise Random -compress lzw", "tif"},
      {"VYRIGTIF", "-size 1500x1000 xc:gray +noise Random -compress none", "tif"},
  };
  for (const reader_case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.args);
    const module_table m = load(c.module);
    const std::string bytes = read_file(magick_file(c.args, c.ext));
    for (const double at : {0.3, 0.9}) {
      SCOPED_TRACE(at);
      check_alloc a;
      mem_stream s(bytes);
      s.fail_after = static_cast<int64_t>(static_cast<double>(bytes.size()) * at);
      loc_handle h = handle_for(s, a);
      img_record* img = new_record(a);
      log.lines.clear();
      EXPECT_EQ(m.read.format(img, a, &h), static_cast<int32_t>(0x8000F0F1u));
      EXPECT_EQ(img->data, nullptr);
      ASSERT_EQ(log.lines.size(), 1u) << log.lines.back().second;
      EXPECT_TRUE(log.has("ERROR: The image cannot be read: the host stream failed "
                          "(status 0x8000F0F1)."));
      free_record(img, a);
      EXPECT_TRUE(a.clean()) << a.report();
    }
  }
}

// An uncompressed grey TIFF of one strip every 16 rows, its directory and tables first or
// last, its strips in order or in reverse.
std::string grey_tiff(int w, int h, bool directory_first, bool reversed) {
  const int rps = 16, strips = (h + rps - 1) / rps, entries = 9;
  auto put16 = [](std::string& s, uint32_t v) { s.append({char(v & 255), char(v >> 8)}); };
  auto put32 = [&](std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); };
  const uint32_t tables = 2 + entries * 12 + 4, data = uint64_t{uint32_t(w)} * h;
  const uint32_t tables_at = directory_first ? 8 + tables : 8 + data;
  const uint32_t dir_at = directory_first ? 8 : tables_at + 8 * strips;
  const uint32_t data_at = directory_first ? tables_at + 8 * strips : 8;
  std::string pixels(data, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[size_t(y) * w + x] = char((x * 7 + y * 13 + x * y) & 255);
  std::string offsets, counts, strip_data;
  std::vector<uint32_t> at(strips);
  uint32_t next = data_at;
  for (int i = 0; i < strips; ++i) {
    const int s = reversed ? strips - 1 - i : i;
    const int rows = std::min(rps, h - s * rps);
    at[s] = next;
    strip_data += pixels.substr(size_t(s) * rps * w, size_t(rows) * w);
    next += uint32_t(rows) * w;
  }
  for (int s = 0; s < strips; ++s) {
    put32(offsets, at[s]);
    put32(counts, uint32_t(std::min(rps, h - s * rps)) * w);
  }
  std::string dir;
  put16(dir, entries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(dir, tag), put16(dir, type), put32(dir, count);
    if (type == 3 && count == 1) put16(dir, value), put16(dir, 0);
    else put32(dir, value);
  };
  entry(256, 4, 1, w);
  entry(257, 4, 1, h);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 1);
  entry(273, 4, strips, tables_at);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, rps);
  entry(279, 4, strips, tables_at + 4 * strips);
  put32(dir, 0);
  std::string f = "II*";
  f += '\0';
  put32(f, dir_at);
  if (directory_first) return f + dir + offsets + counts + strip_data;
  return f + strip_data + offsets + counts + dir;
}

TEST_F(StreamingTest, ALargeTiffIsReadAlikeWhereverItsPartsStand) {
  const module_table tiff = load("VYRIGTIF");
  const int w = 2600, h = 2000;
  struct layout {
    bool directory_first, reversed;
    int most_rewinds;
  } layouts[] = {{true, false, 1}, {false, false, 1}, {false, true, 40}};
  for (const layout& l : layouts) {
    SCOPED_TRACE(std::to_string(l.directory_first) + std::to_string(l.reversed));
    const std::string bytes = grey_tiff(w, h, l.directory_first, l.reversed);
    check_alloc a;
    mem_stream s(bytes);
    s.piece = 65536;
    loc_handle h8 = handle_for(s, a);
    img_record* img = new_record(a);
    log.lines.clear();
    ASSERT_EQ(tiff.read.format(img, a, &h8), 0) << log.lines.back().second;
    EXPECT_LE(s.rewinds, l.most_rewinds);
    ASSERT_EQ(img->width, w);
    ASSERT_EQ(img->height, h);
    ASSERT_EQ(img->type, IMG_CMAP);
    bool same = true;
    for (int y = 0; y < h && same; ++y)
      for (int x = 0; x < w && same; ++x)
        same = img->data[size_t(y) * img->bytes_line + x] == uint8_t((x * 7 + y * 13 + x * y) & 255);
    EXPECT_TRUE(same);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
  // A strip that ends past the file is reported as it is for a file held in memory.
  const std::string whole = grey_tiff(w, h, true, false);
  check_alloc a;
  img_record* img = nullptr;
  log.lines.clear();
  EXPECT_EQ(read_bytes(tiff, whole.substr(0, whole.size() - 500), a, &img), IMG_E_BADDATA);
  EXPECT_TRUE(log.has("ERROR: The TIFF data cannot be processed: Read error on strip 124; got "
                      "41100 bytes, expected 41600."));
  EXPECT_TRUE(a.clean()) << a.report();
}

}  // namespace

namespace {

// The TIFF writer hands the file to the stream as libtiff makes it where a second encoding
// costs little; otherwise it holds the encoded file, in blocks, never a grown copy of it.
TEST_F(StreamingTest, TheTiffWriterHoldsAStripOrTheEncodedFileNeverMore) {
  const module_table tiff = load("VYRIGTIF");
  check_alloc src;
  img_record* img = make_image(src, IMG_RGBA, 24, 3000, 2000);
  std::string reference;
  for (const char* options : {"COMPRESS=NONE", "COMPRESS=PACKBITS", "COMPRESS=LZW"}) {
    SCOPED_TRACE(options);
    check_alloc a;
    peak_alloc peak(a);
    mem_stream s;
    loc_handle h = handle_for(s, &peak.pair);
    std::string text = options;
    h.options = text.data();
    ASSERT_EQ(tiff.write.format(img, &h), 0);
    const bool twice = strcmp(options, "COMPRESS=LZW") != 0;
    EXPECT_LE(peak.peak, (twice ? 0 : static_cast<int64_t>(s.data.size())) + (2 << 20))
        << "file " << s.data.size() << " bytes";
    EXPECT_TRUE(a.clean()) << a.report();
    // Every scheme gives back the same pixels.
    img_record* back = nullptr;
    ASSERT_EQ(read_bytes(tiff, s.data, a, &back), 0);
    const std::string pixels(reinterpret_cast<const char*>(back->data),
                             static_cast<size_t>(back->data_length));
    if (reference.empty()) reference = pixels;
    EXPECT_TRUE(pixels == reference);
    free_record(back, a);
    EXPECT_TRUE(a.clean()) << a.report();
    // A stream that fails in the middle of the file fails the write, reported once.
    mem_stream failing;
    failing.write_limit = static_cast<int64_t>(s.data.size() / 2);
    loc_handle fh = handle_for(failing, a);
    fh.options = text.data();
    log.lines.clear();
    EXPECT_EQ(tiff.write.format(img, &fh), static_cast<int32_t>(0x8000F0F0u));
    ASSERT_EQ(log.lines.size(), 1u) << log.lines.back().second;
    EXPECT_TRUE(log.contains("ERROR: The image cannot be written: the host stream failed"));
    EXPECT_TRUE(a.clean()) << a.report();
  }
  free_record(img, src);
}

}  // namespace
