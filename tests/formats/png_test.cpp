// The PNG module: every colour type read as ImageMagick reads it, the record forms chosen,
// writes that ImageMagick reads back as written, and bad files refused without a leak.
#include <stdlib.h>
#include <string.h>

#include "formats/module_fixture.h"

namespace {

const std::string kData = std::string(VYR_SOURCE_DIR) + "/tests/formats/data/png/";

// GoogleTest builds a new fixture for each test, so each one loads the module again and TearDown
// unloads it. SetUp stops on a missing function because load() gives back a zeroed table after a
// failure.
class PngTest : public FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    png = load("VYRIGPNG");
    ASSERT_NE(png.read.format, nullptr);
    ASSERT_NE(png.write.format, nullptr);
    ASSERT_NE(png.query, nullptr);
  }
  // Writes the image through the module and returns the bytes.
  int32_t write(img_record* img, check_alloc& a, std::string* bytes) {
    return write_bytes(png, img, a, nullptr, bytes);
  }
  module_table png{};
};

}  // namespace

TEST_F(PngTest, ReadsEveryColourTypeAsImageMagickDoes) {
  // Each row is the record form expected; `transparent` is the colormap index that must be clear,
  // or -1. Opaque grey of 1 bit stays IMG_GRAY and deeper opaque grey becomes an 8-bit colormap (2
  // bits give 4 entries). g4t.png and p8t.png keep a transparent index, while the other files with
  // transparency come as 32-bit pixels.
  struct expect {
    const char* file;
    int type, depth, cmap_length, transparent;
  } cases[] = {
      {"g1.png", IMG_GRAY, 1, 0, -1},    {"g2.png", IMG_CMAP, 8, 4, -1},
      {"g4t.png", IMG_CMAP, 8, 16, 3},   {"g8.png", IMG_CMAP, 8, 256, -1},
      {"g16.png", IMG_CMAP, 8, 256, -1}, {"g16t.png", IMG_RGBA, 32, 0, -1},
      {"ga8.png", IMG_RGBA, 32, 0, -1},  {"p1.png", IMG_CMAP, 8, 2, -1},
      {"p8t.png", IMG_CMAP, 8, 5, 2},    {"p4a.png", IMG_RGBA, 32, 0, -1},
      {"rgb8.png", IMG_RGBA, 24, 0, -1}, {"rgb16.png", IMG_RGBA, 24, 0, -1},
      {"rgbt.png", IMG_RGBA, 32, 0, -1}, {"rgba8.png", IMG_RGBA, 32, 0, -1},
      {"rgba16.png", IMG_RGBA, 32, 0, -1}, {"rgb8i.png", IMG_RGBA, 24, 0, -1},
  };
  for (const expect& e : cases) {
    SCOPED_TRACE(e.file);
    check_alloc a;
    img_record* img = nullptr;
    ASSERT_EQ(read_bytes(png, read_file(kData + e.file), a, &img), 0);
    EXPECT_EQ(img->type, e.type);
    EXPECT_EQ(img->depth, e.depth);
    EXPECT_EQ(img->cmap_length, e.cmap_length);
    EXPECT_EQ(img->bytes_line, (img->width * img->depth + 7) / 8);
    EXPECT_EQ(img->data_length, img->bytes_line * img->height);
    EXPECT_EQ(img->a_depth, e.depth == 32 ? 8 : 0);
    const bool transp = (img->aux->transp_flags & 2) != 0;
    EXPECT_EQ(transp, e.transparent >= 0);
    if (transp) {
      EXPECT_EQ(img->aux->transp_index, e.transparent);
      EXPECT_EQ(img->aux->transp_kind, 2);
    }
    int w = 0, h = 0;
    const std::string want = magick_rgba(kData + e.file, &w, &h);
    EXPECT_EQ(img->width, w);
    EXPECT_EQ(img->height, h);
    const std::string got = record_rgba(img);
    ASSERT_EQ(got.size(), want.size());
    // ImageMagick scales 16-bit samples down by truncation; the module rounds.
    const int slack = strstr(e.file, "16") ? 1 : 0;
    // The samples are compared as uint8_t: as signed chars, 0x7F and 0x80 would be 255 apart
    // instead of 1.
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_LE(abs(static_cast<uint8_t>(got[i]) - static_cast<uint8_t>(want[i])), slack) << i;
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// PNG stores resolution in whole pixels per metre, so the round trip depends on rounding: 150 dpi
// is about 5905.5 per metre, and 5905 converts back to 149.99. Different values for the two axes
// would expose a swap.
TEST_F(PngTest, ResolutionComesFromPhys) {
  check_alloc a;
  img_record* img = nullptr;
  ASSERT_EQ(read_bytes(png, read_file(kData + "g8.png"), a, &img), 0);
  EXPECT_EQ(img->xdpi, 72);
  EXPECT_EQ(img->ydpi, 150);
  std::string out;
  ASSERT_EQ(write(img, a, &out), 0);
  img_record* back = nullptr;
  ASSERT_EQ(read_bytes(png, out, a, &back), 0);
  EXPECT_EQ(back->xdpi, 72);
  EXPECT_EQ(back->ydpi, 150);
  free_record(back, a);
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(PngTest, QueryKnowsItsSignatureOnly) {
  check_alloc a;
  mem_stream yes(read_file(kData + "rgb8.png"));
  loc_handle h = handle_for(yes, a);
  EXPECT_EQ(png.query(&h), 0);
  // A foreign file, the first 6 of the signature's 8 bytes, and an empty stream whose first read
  // reports the end: each must give the same answer.
  for (const char* other : {"P6\n1 1\n255\nabc", "\x89PNG\r\n", ""}) {
    mem_stream no(other);
    loc_handle hn = handle_for(no, a);
    EXPECT_EQ(png.query(&hn), IMG_E_NOTMINE) << other;
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(PngTest, WritesEveryRecordFormAndReadsItBack) {
  // PNG palettes hold 8-bit samples, so colours are compared after record_rgba takes the high
  // byte: {4096, 8192, 12288} becomes 16, 32, 48.
  const std::vector<cmap_entry> five = {{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535},
                                        {4096, 8192, 12288}, {65535, 65535, 65535}};
  struct form {
    const char* name;
    int type, depth;
    std::vector<cmap_entry> cmap;
    int transparent;
    const char* ihdr;  // bit depth and colour type as ImageMagick reports them
  } forms[] = {
      {"gray1", IMG_GRAY, 1, {}, -1, "1 0"},
      {"cmap8", IMG_CMAP, 8, five, 3, "8 3"},
      {"cmap4", IMG_CMAP, 4, five, -1, "4 3"},
      {"rgb24", IMG_RGBA, 24, {}, -1, "8 2"},
      {"rgba32", IMG_RGBA, 32, {}, -1, "8 6"},
  };
  for (const form& f : forms) {
    SCOPED_TRACE(f.name);
    check_alloc a;
    img_record* img = make_image(a, f.type, f.depth, 13, 5, f.cmap);
    // The fixed pattern runs past the 5 entries of the map. At depth 4 each byte packs two
    // indices, i % 5 in the high half and i % 3 in the low: byte 7 becomes 0x21.
    if (f.type == IMG_CMAP)  // keep indices within the colormap for an exact round trip
      for (int32_t i = 0; i < img->data_length; ++i)
        img->data[i] = static_cast<uint8_t>(f.depth == 8 ? img->data[i] % 5 : (i % 5) << 4 | (i % 3));
    if (f.transparent >= 0) {
      // record_rgba looks at transp_index only when this flag is set.
      img->aux->transp_flags = 2;
      img->aux->transp_kind = 2;
      img->aux->transp_index = f.transparent;
    }
    std::string out;
    ASSERT_EQ(write(img, a, &out), 0);
    const std::string path = temp_path("png");
    write_file(path, out);
    EXPECT_EQ(run("/usr/bin/identify -format '%[png:IHDR.bit-depth-orig] "
                  "%[png:IHDR.color-type-orig]' " + path + " 2>/dev/null"),
              f.ihdr);
    int w = 0, h = 0;
    EXPECT_EQ(magick_rgba(path, &w, &h), record_rgba(img));
    EXPECT_EQ(w, 13);
    EXPECT_EQ(h, 5);

    img_record* back = nullptr;
    ASSERT_EQ(read_bytes(png, out, a, &back), 0);
    EXPECT_EQ(record_rgba(back), record_rgba(img));
    if (f.depth != 4) {  // a 4-bit palette comes back as CMAP 8
      EXPECT_EQ(back->type, img->type);
      EXPECT_EQ(back->depth, img->depth);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(back->data), back->data_length),
                std::string(reinterpret_cast<char*>(img->data), img->data_length));
    }
    EXPECT_EQ(back->cmap_length, img->cmap_length);
    free_record(back, a);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(PngTest, RefusesWhatItCannotHold) {
  check_alloc a;
  img_record* img = make_image(a, IMG_RGBA, 16, 4, 4);
  std::string out;
  EXPECT_EQ(write(img, a, &out), IMG_E_UNSUPPORTED);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log.contains("ERROR: PNG cannot hold an image of type 1 at depth 16"));
  // Depth 24 gets past the refusal above, so the next write reaches the length check: 10 bytes
  // against 4 rows of 8.
  img->depth = 24;
  img->data_length = 10;  // shorter than its rows
  EXPECT_EQ(write(img, a, &out), IMG_E_BADDATA);
  // Back to the 32 bytes allocated, because free_record hands data_length to the allocator as the
  // block's size.
  img->data_length = img->bytes_line * img->height;
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(PngTest, BadFilesAreRefusedWithAMessageAndNoLeak) {
  const std::string good = read_file(kData + "rgb8i.png");
  std::string crc = good;
  crc[20] = static_cast<char>(crc[20] ^ 0x40);  // inside IHDR: its CRC no longer matches
  // IHDR width and height (bytes 16..23) set to w x h, CRC recomputed.
  auto sized = [&](uint32_t w, uint32_t h) {
    std::string f = read_file(kData + "g8.png");
    const uint8_t dims[8] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
                             static_cast<uint8_t>(w >> 8),  static_cast<uint8_t>(w),
                             static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16),
                             static_cast<uint8_t>(h >> 8),  static_cast<uint8_t>(h)};
    memcpy(&f[16], dims, 8);
    uint32_t c = 0xFFFFFFFFu;
    // A chunk's CRC covers its type and data but not its length: bytes 12 to 15 are the type, 16
    // to 28 the 13 bytes of data, and 29 to 32 the CRC itself. With a stale CRC the file would be
    // refused for that and not for its size.
    for (int i = 12; i < 29; ++i) {
      c ^= static_cast<uint8_t>(f[i]);
      // One reflected CRC-32 step for each bit: 0u - (c & 1) is all ones when the low bit is set,
      // so the polynomial is applied without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    c ^= 0xFFFFFFFFu;
    const uint8_t crc_bytes[4] = {static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                                  static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
    memcpy(&f[29], crc_bytes, 4);
    return f;
  };
  // Both sides fit within 32767, so this file is judged on its total of 900 million pixels; 40000
  // x 100 breaks the limit on a side instead.
  const std::string huge = sized(30000, 30000);
  struct bad {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 40), "ERROR: The PNG data cannot be processed"},
      {"crc", crc, "ERROR: The PNG data cannot be processed"},
      {"signature", "GIF89a" + good.substr(6), "ERROR: The data are not a PNG image"},
      {"empty", "", "ERROR: The data are not a PNG image"},
      {"huge claim", huge, "ERROR: The PNG file claims 30000 x 30000 pixels"},
      {"wider than a record", sized(40000, 100),
       "ERROR: An image of 40000 x 100 pixels is out of range: images hold 1 to 32767 pixels a side."},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.name);
    // Emptied for each case so that a message left by an earlier one cannot satisfy the check.
    log.lines.clear();
    check_alloc a;
    img_record* img = nullptr;
    EXPECT_EQ(read_bytes(png, b.bytes, a, &img), IMG_E_BADDATA);
    EXPECT_EQ(img, nullptr);
    EXPECT_TRUE(log.contains(b.message)) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(PngTest, EveryAllocationFailureIsReportedAndLeaksNothing) {
  const std::string bytes = read_file(kData + "p8t.png");
  run_alloc_sweep(
      [&](check_alloc& a) {
        // free_record accepts null, so the same lambda serves runs that succeed and runs that
        // fail, where read_bytes has already freed the record.
        img_record* img = nullptr;
        const int32_t rc = read_bytes(png, bytes, a, &img);
        free_record(img, a);
        return rc;
      },
      IMG_E_NOMEM);
  // The source image has its own allocator and is built once, which keeps its blocks out of the
  // sweep; only what the write takes through the handle comes from `a`.
  check_alloc src;
  img_record* img = make_image(src, IMG_RGBA, 32, 9, 7);
  run_alloc_sweep(
      [&](check_alloc& a) {
        mem_stream s;
        loc_handle h = handle_for(s, a);
        return png.write.format(img, &h);
      },
      IMG_E_NOMEM);
  free_record(img, src);
}

TEST_F(PngTest, StreamFailureWhileWritingIsPassedOn) {
  check_alloc a;
  img_record* img = make_image(a, IMG_RGBA, 24, 64, 64);
  mem_stream s;
  // No byte is accepted, so the first non-empty write fails. The stream's own code must come back
  // unchanged, not one of the module's IMG_E results.
  s.write_limit = 0;
  loc_handle h = handle_for(s, a);
  EXPECT_EQ(png.write.format(img, &h), static_cast<int32_t>(0x8000F0F0u));
  EXPECT_TRUE(log.contains("ERROR: The image cannot be written: the host stream failed"));
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

namespace {

}  // namespace

TEST_F(PngTest, AChunkLongerThanTheFileIsRefusedWithoutABlockOfItsClaimedSize) {
  // After IHDR, a chunk that claims 1.9 GB in a file of a few hundred bytes.
  for (const char* type : {"sPLT", "pCAL", "sCAL", "iCCP", "zTXt", "tEXt", "ruNk"}) {
    SCOPED_TRACE(type);
    std::string bytes = read_file(kData + "g8.png");
    // Offset 33 is just past the 8-byte signature and the 25-byte IHDR chunk (4 length, 4 type, 13
    // data, 4 CRC). The length 0x73737373 is 1936946035, below the format's limit of 2^31 - 1, so
    // the number alone does not make the chunk invalid.
    bytes.insert(33, std::string("\x73\x73\x73\x73", 4) + type + "contents");
    log.lines.clear();
    check_alloc a;
    largest_alloc big(a);
    img_record* img = new_record(a);
    mem_stream s(bytes);
    loc_handle h = handle_for(s, &big.pair);
    EXPECT_EQ(png.read.format(img, &big.pair, &h), IMG_E_BADDATA);
    EXPECT_TRUE(log.contains("ERROR: The PNG data cannot be processed"));
    EXPECT_LT(big.largest, 1 << 20) << "a block sized from the chunk's length was asked for";
    EXPECT_EQ(img->data, nullptr);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// COMPRESS= changes the size, never the pixels: a flat drawing and a noisy photograph-like
// picture, each at every effort, read back by ImageMagick as written; more effort is never
// larger, no compression is the largest; an unknown effort is refused before anything is
// written.
TEST_F(PngTest, CompressTradesTimeForSizeOnly) {
  check_alloc a;
  img_record* flat = make_image(a, IMG_RGBA, 24, 96, 64);
  img_record* noisy = make_image(a, IMG_RGBA, 24, 96, 64);
  uint32_t st = 7;
  for (int32_t i = 0; i < flat->data_length; ++i) {
    st = st * 1103515245u + 12345u;
    const int y = i / flat->bytes_line, x = (i % flat->bytes_line) / 3;
    // Blocks of 16 x 16 pixels in one colour. Rows are 288 bytes, a multiple of 3, so i % 3 is the
    // channel. At x = 20, y = 40, channel 2, the sum is 40 + 140 + 100 = 280, stored as 24.
    flat->data[i] = static_cast<uint8_t>(((x / 16) * 40 + (y / 16) * 70 + i % 3 * 50) % 256);
    // Bits 16 to 20 of the state add 0 to 31 to a smooth slope; the lowest bits of such a
    // generator repeat after few steps.
    noisy->data[i] = static_cast<uint8_t>((x * 2 + y + ((st >> 16) & 31)) % 256);
  }
  const char* efforts[] = {"COMPRESS=NONE", "COMPRESS=FAST", "COMPRESS=DEFAULT", "COMPRESS=BEST"};
  for (img_record* img : {flat, noisy}) {
    // Starts over for each image, so the first effort passes whatever its size, and equal sizes
    // are allowed. The efforts must stay ordered from no compression to the most.
    size_t last = SIZE_MAX;
    for (const char* e : efforts) {
      SCOPED_TRACE(std::string(img == flat ? "flat " : "noisy ") + e);
      std::string out;
      ASSERT_EQ(write_bytes(png, img, a, e, &out), 0);
      EXPECT_LE(out.size(), last);
      last = out.size();
      const std::string path = temp_path("png");
      write_file(path, out);
      int w = 0, h = 0;
      EXPECT_EQ(magick_rgba(path, &w, &h), record_rgba(img));
    }
  }
  log.lines.clear();
  std::string out;
  EXPECT_EQ(write_bytes(png, flat, a, "COMPRESS=HARD", &out), IMG_E_BADVALUE);
  // write_bytes copies the stream even after a failure, so an empty string shows that the refusal
  // came before the first byte.
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log.contains("COMPRESS=HARD is not one of FAST, DEFAULT, BEST and NONE"));
  free_record(flat, a);
  free_record(noisy, a);
  EXPECT_TRUE(a.clean()) << a.report();
}
