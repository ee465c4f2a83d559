// The TIFF module: files ImageMagick writes (every kind, compression, strips and tiles) read
// as ImageMagick reads them, writes that ImageMagick reads back as written, options, and bad
// or lying files refused with a message and without a leak.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>

#include "formats/module_fixture.h"

namespace {

// Loads the TIFF module anew for each test and gives the tests short ways to make a file with
// ImageMagick and to write a record through the module. Tests read with read_bytes, which takes
// `tiff` itself. A fatal failure in SetUp keeps googletest from running the test body, so the
// tests call the three entries without checking them for null.
class TiffTest : public FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    tiff = load("VYRIGTIF");
    ASSERT_NE(tiff.read.format, nullptr);
    ASSERT_NE(tiff.write.format, nullptr);
    ASSERT_NE(tiff.query, nullptr);
  }
  // A TIFF made by ImageMagick from its built-in 70 x 46 picture.
  std::string magick_tiff(const std::string& args) {
    // The arguments follow the input picture, so operators such as -resize act on it, and
    // parenthesised pictures in `args` are added as further pages behind it.
    return magick_file("rose: " + args, "tif");
  }
  // Writes the image through the module with `options` and returns the result code.
  int32_t write(img_record* img, check_alloc& a, const char* options, std::string* bytes) {
    return write_bytes(tiff, img, a, options, bytes);
  }
  // Value-initialised, so the entries start out null until SetUp assigns what load returns.
  module_table tiff{};
};

// A little-endian TIFF of one directory: entries (tag, type, count, value), the directory
// right after the header, then `tail` (its offset is 8 + 2 + 12n + 4).
std::string tiny_tiff(const std::vector<std::array<uint32_t, 4>>& entries, const std::string& tail) {
  // The length is given because the literal holds NUL bytes, at the first of which a plain C
  // string would end. The eight bytes are the little-endian mark "II", the version 42 (the
  // character '*' and a zero) and the directory's offset, 8, which is the byte right after this
  // header.
  std::string t("II*\0\x08\0\0\0", 8);
  // Appends the low `n` bytes of `v`, lowest first: put(258, 2) appends 02 01. Higher bytes are
  // dropped, so a value must fit the width it is given.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) t.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(static_cast<uint32_t>(entries.size()), 2);
  // Entries go out in the order given, and TIFF wants them in ascending order of tag, so callers
  // list them that way. The value is written as four bytes whatever the type: in little-endian
  // order a single 16-bit value then stands in the first two bytes of the field, where a reader
  // looks for it. Data longer than four bytes must go into the tail, with their offset as the
  // value.
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
    put(e[3], 4);
  }
  // A next-directory offset of zero ends the chain, so the file has one page.
  put(0, 4);
  return t + tail;
}
// Where the tail begins after `entries` directory entries. For 9 entries that is 8 + 2 + 108 + 4 =
// 122, and each entry added moves it by 12 bytes.
uint32_t tail_offset(size_t entries) { return static_cast<uint32_t>(8 + 2 + 12 * entries + 4); }

// A grey image's directory: width, height, bits, compression, photometric, one strip of
// `bytes` at the tail.
std::vector<std::array<uint32_t, 4>> grey_directory(uint32_t w, uint32_t h, uint32_t bits,
                                                    uint32_t compression, uint32_t bytes) {
  // The strip's offset, tag 273, is worked out for exactly these nine entries, so a caller who
  // adds one must set it again. `bytes` is just what the directory claims: it is not compared with
  // the tail, which lets tests describe a strip longer than the file. Rows per strip equals the
  // height, which makes the image one strip.
  return {{256, 4, 1, w},         {257, 4, 1, h}, {258, 3, 1, bits}, {259, 3, 1, compression},
          {262, 3, 1, 1},         {273, 4, 1, tail_offset(9)},       {277, 3, 1, 1},
          {278, 4, 1, h},         {279, 4, 1, bytes}};
}

}  // namespace

// Each file is decoded twice, by the module and by ImageMagick, and the two are compared as RGBA
// bytes, so the test does not depend on how the record stores its pixels. The record's own form is
// checked apart from that, against the table.
TEST_F(TiffTest, ReadsEveryKindAsImageMagickDoes) {
  // The colormap length expected is that of the stored samples, not the number of colours asked
  // for: 200 colours need 8-bit indices and give 256 entries, while 16 colours give 16. Grey
  // images other than bilevel ones without alpha also come back as colormapped records, and 16-bit
  // grey is brought down to 256 levels.
  struct expect {
    const char* args;
    int type, depth, cmap_length;  // cmap_length -1: whatever the file's palette holds
    // The largest difference allowed in any one RGBA byte. It is above zero where the two decoders
    // round differently, as for 16-bit samples and JPEG data.
    int slack;
  } cases[] = {
      {"-threshold 50% -type bilevel -depth 1 -compress none", IMG_GRAY, 1, 0, 0},
      {"-threshold 50% -type bilevel -compress group4", IMG_GRAY, 1, 0, 0},
      {"-threshold 50% -type bilevel -depth 1 -compress lzw -define tiff:tile-geometry=16x16", IMG_GRAY, 1, 0, 0},
      {"-threshold 50% -type bilevel -depth 1 -define tiff:photometric=min-is-black", IMG_GRAY, 1, 0, 0},
      // ImageMagick's colormaps hold 16-bit values, which it scales to 8 bits by truncation
      // and the module rounds.
      {"-colors 16 -type palette -compress lzw", IMG_CMAP, 8, 16, 1},
      {"-colors 200 -type palette -compress rle -define tiff:tile-geometry=16x16", IMG_CMAP, 8, 256, 1},
      {"-colors 4 -type palette -compress none", IMG_CMAP, 8, 4, 1},
      {"-colorspace gray -type grayscale -compress zip", IMG_CMAP, 8, 256, 0},
      {"-colorspace gray -type grayscale -depth 4", IMG_CMAP, 8, 16, 0},
      {"-colorspace gray -type grayscale -depth 16 -endian MSB", IMG_CMAP, 8, 256, 1},
      {"-colorspace gray -type grayscale -define tiff:photometric=min-is-white", IMG_CMAP, 8, 256, 0},
      {"-type truecolor -compress lzw", IMG_RGBA, 24, 0, 0},
      {"-type truecolor -compress none -define tiff:tile-geometry=16x16", IMG_RGBA, 24, 0, 0},
      {"-type truecolor -depth 16 -endian MSB", IMG_RGBA, 24, 0, 1},
      {"-type truecolor -interlace plane -compress zip", IMG_RGBA, 24, 0, 0},
      {"-alpha set -channel A -fx i/w +channel -type truecolormatte", IMG_RGBA, 32, 0, 0},
      {"-alpha set -channel A -fx j/h +channel -type truecolormatte -interlace plane "
       "-define tiff:tile-geometry=16x16", IMG_RGBA, 32, 0, 0},
      {"-colorspace gray -alpha set -channel A -fx i/w +channel -type grayscalematte", IMG_RGBA, 32, 0, 0},
      {"-compress jpeg", IMG_RGBA, 24, 0, 2},
  };
  for (const expect& e : cases) {
    SCOPED_TRACE(e.args);
    const std::string path = magick_tiff(e.args);
    check_alloc a;
    img_record* img = nullptr;
    log.lines.clear();
    ASSERT_EQ(read_bytes(tiff, read_file(path), a, &img), 0);
    // None of these files may cause even a warning, so any line in the log fails the case.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front().second;
    EXPECT_EQ(img->type, e.type);
    EXPECT_EQ(img->depth, e.depth);
    if (e.cmap_length >= 0) {
      EXPECT_EQ(img->cmap_length, e.cmap_length);
    }
    // Rows are packed to whole bytes with no further padding: 70 pixels take 9 bytes at depth 1,
    // 70 at depth 8, 210 at depth 24 and 280 at depth 32.
    EXPECT_EQ(img->bytes_line, (img->width * img->depth + 7) / 8);
    EXPECT_EQ(img->data_length, img->bytes_line * img->height);
    EXPECT_EQ(img->a_depth, e.depth == 32 ? 8 : 0);
    int w = 0, h = 0;
    const std::string want = magick_rgba(path, &w, &h);
    EXPECT_EQ(img->width, 70);
    EXPECT_EQ(w, 70);
    EXPECT_EQ(img->height, h);
    const std::string got = record_rgba(img);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_LE(abs(static_cast<uint8_t>(got[i]) - static_cast<uint8_t>(want[i])), e.slack) << i;
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// The record holds whole dots per inch. Centimetre values are multiplied by 2.54 and rounded to
// the nearest, so 40 and 20 become 102 and 51, and a density without a unit is read as 0, meaning
// not known.
TEST_F(TiffTest, ResolutionInInchesOrCentimetres) {
  struct res {
    const char* args;
    int x, y;
  } cases[] = {
      {"-units PixelsPerInch -density 150x75", 150, 75},
      {"-units PixelsPerCentimeter -density 40x20", 102, 51},  // 101.6 and 50.8 dots an inch
      {"-units Undefined -density 1x1", 0, 0},
  };
  for (const res& r : cases) {
    SCOPED_TRACE(r.args);
    check_alloc a;
    img_record* img = nullptr;
    ASSERT_EQ(read_bytes(tiff, read_file(magick_tiff(r.args)), a, &img), 0);
    EXPECT_EQ(img->xdpi, r.x);
    EXPECT_EQ(img->ydpi, r.y);
    // The values read are written and read again, which shows that the writer stores them in a
    // unit the reader turns back into the same whole numbers. The case without a resolution has
    // nothing to bring back and is left out.
    if (r.x > 0) {
      std::string out;
      ASSERT_EQ(write(img, a, nullptr, &out), 0);
      img_record* back = nullptr;
      ASSERT_EQ(read_bytes(tiff, out, a, &back), 0);
      EXPECT_EQ(back->xdpi, r.x);
      EXPECT_EQ(back->ydpi, r.y);
      free_record(back, a);
    }
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(TiffTest, LibraryWarningsGoToTheHostLog) {
  // A 4 x 1 grey image with a private tag libtiff does not know.
  auto dir = grey_directory(4, 1, 8, 1, 4);
  // 65000 is higher than the tags already there, so appending it keeps the directory in ascending
  // order. The directory now has ten entries, which moves the tail from 122 to 134; the loop below
  // puts the new offset into the strip's entry.
  dir.push_back({65000, 3, 1, 7});
  for (auto& e : dir)
    if (e[0] == 273) e[3] = tail_offset(dir.size());
  check_alloc a;
  img_record* img = nullptr;
  ASSERT_EQ(read_bytes(tiff, tiny_tiff(dir, std::string("\x00\x40\x80\xFF", 4)), a, &img), 0);
  // The unknown tag costs a warning but not the read: the call above returned 0 and the pixels
  // below are intact. The message must name the tag, which shows that libtiff's own text reaches
  // the log.
  EXPECT_TRUE(log.contains("WARNING: TIFF: ")) << (log.lines.empty() ? "" : log.lines.back().second);
  EXPECT_TRUE(log.contains("65000")) << (log.lines.empty() ? "" : log.lines.back().second);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(img->data), 4), std::string("\x00\x40\x80\xFF", 4));
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(TiffTest, GreyWithSeveralExtraSamplesTakesTheFirstAsAlpha) {
  // 2 x 1, 8-bit grey with three extra samples (alpha, then two unspecified).
  std::vector<std::array<uint32_t, 4>> dir = {
      {256, 4, 1, 2}, {257, 4, 1, 1}, {258, 3, 1, 8}, {262, 3, 1, 1}, {273, 4, 1, 0},
      {277, 3, 1, 4}, {278, 4, 1, 1}, {279, 4, 1, 8}, {338, 3, 3, 0}};
  // Both offsets depend on the number of entries, so they are filled in once the list is complete.
  // Entry 4 is the strip, at 122. Entry 8 lists the kinds of the extra samples: three 16-bit
  // values take 6 bytes, too many for the 4-byte value field, so they stand in the tail behind the
  // 8 pixel bytes, at 130.
  dir[4][3] = tail_offset(dir.size());
  dir[8][3] = tail_offset(dir.size()) + 8;
  // Two pixels of four samples (grey, alpha and two of 07), then the kinds 2, 0, 0. Kind 2 is
  // alpha that the colour has not been multiplied by, so grey 0A with alpha C8 must come out as 0A
  // 0A 0A C8, with the 07 samples dropped.
  const std::string tail("\x0A\xC8\x07\x07\x32\x64\x07\x07\x02\x00\x00\x00\x00\x00", 14);
  check_alloc a;
  img_record* img = nullptr;
  ASSERT_EQ(read_bytes(tiff, tiny_tiff(dir, tail), a, &img), 0);
  EXPECT_EQ(img->type, IMG_RGBA);
  EXPECT_EQ(img->depth, 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(img->data), 8),
            std::string("\x0A\x0A\x0A\xC8\x32\x32\x32\x64", 8));
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(TiffTest, QueryKnowsBothByteOrders) {
  check_alloc a;
  // The version 42 must be stored in the byte order that the first two letters announce.
  for (const std::string& yes : {std::string("II*\0\x08\0\0\0", 8), std::string("MM\0*\0\0\0\x08", 8)}) {
    mem_stream s(yes);
    loc_handle h = handle_for(s, a);
    EXPECT_EQ(tiff.query(&h), 0);
  }
  // Refused are version 43 (the '+'), which marks BigTIFF, a big-endian mark followed by a
  // little-endian version, a file that ends after two bytes, and another format's signature.
  for (const std::string& no : {std::string("II+\0", 4), std::string("MM*\0", 4), std::string("II"),
                                std::string("\x89PNG\r\n\x1a\n")}) {
    mem_stream s(no);
    loc_handle h = handle_for(s, a);
    EXPECT_EQ(tiff.query(&h), IMG_E_NOTMINE);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(TiffTest, WritesEveryRecordFormThatImageMagickReadsBack) {
  // Multiplying by 257 widens an 8-bit level to 16 bits without loss (16 becomes 4112, or 0x1010),
  // so both truncating and rounding give 16 back and the comparisons below can be exact.
  const std::vector<cmap_entry> five = {{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535},
                                        {16 * 257, 32 * 257, 48 * 257}, {65535, 65535, 65535}};
  std::vector<cmap_entry> ramp16;
  // 65535 / 15 is exactly 4369, so the sixteen entries are the evenly spaced greys of a 4-bit
  // image. The writer is expected to notice this and store 4-bit min-is-black samples without a
  // palette, though the record has 8-bit indices.
  for (int i = 0; i < 16; ++i) {
    const auto v = static_cast<uint16_t>(i * 65535 / 15);
    ramp16.push_back({v, v, v});
  }
  struct form {
    const char* name;
    int type, depth;
    std::vector<cmap_entry> cmap;
    const char* options;
    const char* identified;  // compression, depth, photometric, as ImageMagick reports them
  } forms[] = {
      {"gray1 none", IMG_GRAY, 1, {}, "COMPRESS=NONE", "None 1 min-is-white"},
      {"gray1 g4", IMG_GRAY, 1, {}, "compress=g4", "Group4 1 min-is-white"},
      {"gray1 default", IMG_GRAY, 1, {}, nullptr, "LZW 1 min-is-white"},
      {"cmap8", IMG_CMAP, 8, five, "COMPRESS=PACKBITS", "RLE 8 palette"},
      {"cmap4", IMG_CMAP, 4, five, "COMPRESS=DEFLATE", "Zip 4 palette"},
      {"grey ramp", IMG_CMAP, 8, ramp16, "COMPRESS=LZW", "LZW 4 min-is-black"},
      {"rgb24", IMG_RGBA, 24, {}, "COMPRESS=DEFLATE", "Zip 8 RGB"},
      {"rgba32", IMG_RGBA, 32, {}, "COMPRESS=LZW", "LZW 8 RGB"},
  };
  for (const form& f : forms) {
    SCOPED_TRACE(f.name);
    check_alloc a;
    img_record* img = make_image(a, f.type, f.depth, 37, 21, f.cmap);
    // An index past the end of the colormap would have no defined colour to compare. With five
    // entries, 8-bit indices are taken modulo 5; at depth 4 the high half of a byte runs over 0 to
    // 4 and the low half over 0 to 2.
    if (f.type == IMG_CMAP) {  // indices within the colormap
      const int n = static_cast<int>(f.cmap.size());
      for (int32_t i = 0; i < img->data_length; ++i)
        img->data[i] = static_cast<uint8_t>(f.depth == 8 ? img->data[i] % n : (i % 5) << 4 | (i % 3));
      if (f.depth == 4) img->data[img->data_length - 1] &= 0xF0;  // 37 is odd
    }
    img->xdpi = 300;
    img->ydpi = 200;
    std::string out;
    ASSERT_EQ(write(img, a, f.options, &out), 0);
    const std::string path = temp_path("tif");
    write_file(path, out);
    EXPECT_EQ(run("/usr/bin/identify -format '%C %z %[tiff:photometric]' " + path + " 2>/dev/null"),
              f.identified);
    EXPECT_EQ(run("/usr/bin/identify -format '%x %y' -units PixelsPerInch " + path + " 2>/dev/null"),
              "300 200");
    int w = 0, h = 0;
    EXPECT_TRUE(magick_rgba(path, &w, &h) == record_rgba(img));
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 21);
    // The same image through the PNG module, compared pixel for pixel by ImageMagick.
    module_table png = load("VYRIGPNG");
    // A second opinion that does not rest on the test's own conversion of a record to RGBA: the
    // PNG module writes the same record, and ImageMagick counts the pixels in which the two files
    // differ. compare prints that count on standard error, hence the redirection.
    mem_stream ps;
    loc_handle ph = handle_for(ps, a);
    ASSERT_EQ(png.write.format(img, &ph), 0);
    const std::string png_path = temp_path("png");
    write_file(png_path, ps.data);
    int status = -1;
    EXPECT_EQ(run("/usr/bin/compare -metric AE " + path + " " + png_path + " null: 2>&1", &status), "0");
    EXPECT_EQ(status, 0);

    img_record* back = nullptr;
    ASSERT_EQ(read_bytes(tiff, out, a, &back), 0);
    EXPECT_TRUE(record_rgba(back) == record_rgba(img));
    // The 4-bit form is left out because 4-bit samples come back at depth 8, as the reading test
    // expects. A five-entry colormap stored with 8-bit indices comes back with 256 entries,
    // whereas the grey ramp, stored at 4 bits, keeps its 16.
    if (f.depth == 1 || f.depth == 8) {
      EXPECT_EQ(back->type, img->type);
      EXPECT_EQ(back->depth, img->depth);
      EXPECT_EQ(back->cmap_length, f.name == std::string("cmap8") ? 256 : img->cmap_length);
    }
    // Colormapped images may come back with their indices packed differently, so for them equal
    // colours are enough. The other forms must return the very bytes of the record.
    if (f.type != IMG_CMAP) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(back->data), back->data_length),
                std::string(reinterpret_cast<char*>(img->data), img->data_length));
    }
    free_record(back, a);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// A refusal has to come before the first byte is written, so the output must stay empty. An
// unsuitable value of a known key, an unknown key and an image form TIFF cannot take each have a
// code of their own.
TEST_F(TiffTest, OptionsAndFormsItCannotTakeAreRefused) {
  struct bad {
    int type, depth;
    const char* options;
    int32_t rc;
    const char* message;
  } cases[] = {
      {IMG_RGBA, 24, "COMPRESS=JPEG", IMG_E_BADOPT,
       "ERROR: COMPRESS=JPEG is not a TIFF compression: NONE, LZW, PACKBITS, DEFLATE or G4."},
      {IMG_RGBA, 24, "COMPRESS=G4", IMG_E_BADOPT, "ERROR: COMPRESS=G4 is for bilevel images only."},
      {IMG_GRAY, 1, "QUALITY=90", IMG_E_UNKKEY,
       "ERROR: The TIFF writer cannot use the options \"QUALITY=90\": it takes COMPRESS= alone."},
      {IMG_RGBA, 16, nullptr, IMG_E_UNSUPPORTED, "ERROR: TIFF cannot hold an image of type 1 at depth 16."},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.message);
    log.lines.clear();
    check_alloc a;
    img_record* img = make_image(a, b.type, b.depth, 8, 8);
    std::string out;
    EXPECT_EQ(write(img, a, b.options, &out), b.rc);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.has(b.message)) << (log.lines.empty() ? "" : log.lines.back().second);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(TiffTest, BadFilesAreRefusedWithAMessageAndNoLeak) {
  const std::string rgb = read_file(magick_tiff("-type truecolor -compress none"));
  const std::string lzw = read_file(magick_tiff("-type truecolor -compress lzw"));
  // The noise comes from a formula, so a failure shows up again with the same bytes.
  std::string noise(200, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 89 + 7);
  // Several cases claim far more than they hold, and the claim itself must be refused: 30000 x
  // 30000 pixels of 8 bits would be 900 million bytes, described by a file of under 200. The
  // directory offset F0 FF is 65520 in a file of 208 bytes. The complex and 24-bit float cases
  // carry exactly the data their sizes call for (4 x 4 x 8 = 128 and 4 x 4 x 3 = 48 bytes), so the
  // kind of sample is the one thing wrong with them.
  struct bad {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "ERROR: The data are not a TIFF image"},
      {"signature", "GIF89a" + rgb.substr(6), "ERROR: The data are not a TIFF image"},
      {"truncated", rgb.substr(0, rgb.size() / 2), "ERROR: The TIFF data cannot be processed"},
      {"truncated lzw", lzw.substr(0, lzw.size() - 300), "ERROR: The TIFF data cannot be processed"},
      {"directory past the end", std::string("II*\0\xF0\xFF\0\0", 8) + noise,
       "ERROR: The TIFF data cannot be processed"},
      {"strip past the end", tiny_tiff(grey_directory(16, 16, 8, 1, 256), noise.substr(0, 10)),
       "ERROR: The TIFF data cannot be processed"},
      {"lzw noise", tiny_tiff(grey_directory(16, 16, 8, 5, 200), noise),
       "ERROR: The TIFF data cannot be processed"},
      {"65535 square", tiny_tiff(grey_directory(65535, 65535, 1, 1, 100), noise.substr(0, 60)),
       "ERROR: An image of 65535 x 65535 pixels is out of range: images hold 1 to 32767 pixels a side."},
      {"30000 square", tiny_tiff(grey_directory(30000, 30000, 8, 5, 100), noise.substr(0, 60)),
       "ERROR: The TIFF file claims 30000 x 30000 pixels but is far too small to hold them."},
      {"30000 square fax", tiny_tiff(grey_directory(30000, 30000, 1, 4, 100), noise.substr(0, 60)),
       "ERROR: The TIFF file claims 30000 x 30000 pixels but is far too small to hold them."},
      // A tile's size is a claim too: 32768 x 32768 on a 16 x 16 image is 1 GiB of tile.
      {"huge tile",
       tiny_tiff({{256, 4, 1, 16}, {257, 4, 1, 16}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                  {322, 4, 1, 32768}, {323, 4, 1, 32768}, {324, 4, 1, tail_offset(9)}, {325, 4, 1, 100}},
                 noise.substr(0, 100)),
       "ERROR: The TIFF file's tiles of 32768 x 32768 pixels need far more data than it holds."},
      {"huge lzw tile",
       tiny_tiff({{256, 4, 1, 16}, {257, 4, 1, 16}, {258, 3, 1, 8}, {259, 3, 1, 5}, {262, 3, 1, 1},
                  {322, 4, 1, 4096}, {323, 4, 1, 4096}, {324, 4, 1, tail_offset(9)}, {325, 4, 1, 100}},
                 noise.substr(0, 100)),
       "ERROR: The TIFF file's tiles of 4096 x 4096 pixels need far more data than it holds."},
      // Fax data hold one bilevel sample a pixel, however many the directory claims.
      {"fax of 64 samples",
       tiny_tiff({{256, 4, 1, 8191}, {257, 4, 1, 32767}, {258, 3, 1, 1}, {259, 3, 1, 4}, {262, 3, 1, 0},
                  {273, 4, 1, tail_offset(9)}, {277, 3, 1, 64}, {278, 4, 1, 32767}, {279, 4, 1, 4000}},
                 std::string(4000, '\0')),
       "ERROR: The TIFF fax image claims BitsPerSample 1 and SamplesPerPixel 64; fax data hold one "
       "sample of 1 bit."},
      {"complex samples",
       tiny_tiff({{256, 4, 1, 4}, {257, 4, 1, 4}, {258, 3, 1, 64}, {262, 3, 1, 1}, {273, 4, 1, tail_offset(8)},
                  {278, 4, 1, 4}, {279, 4, 1, 128}, {339, 3, 1, 6}}, noise.substr(0, 128)),
       "ERROR: The TIFF image has samples of format 6 and 64 bits"},
      {"24-bit float samples",
       tiny_tiff({{256, 4, 1, 4}, {257, 4, 1, 4}, {258, 3, 1, 24}, {262, 3, 1, 1}, {273, 4, 1, tail_offset(8)},
                  {278, 4, 1, 4}, {279, 4, 1, 48}, {339, 3, 1, 3}}, noise.substr(0, 48)),
       "ERROR: The TIFF image has samples of format 3 and 24 bits"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.name);
    expect_refused_read(tiff, b.bytes, b.message, true);
  }
}

TEST_F(TiffTest, EveryAllocationFailureIsReportedAndLeaksNothing) {
  // One file has a palette and tiles, the other an alpha channel and separate planes, so the sweep
  // meets the allocations of quite different ways of reading.
  for (const char* args : {"-colors 16 -type palette -define tiff:tile-geometry=16x16",
                           "-alpha set -type truecolormatte -interlace plane"}) {
    SCOPED_TRACE(args);
    const std::string bytes = read_file(magick_tiff(args));
    run_alloc_sweep(
        [&](check_alloc& a) {
          img_record* img = nullptr;
          const int32_t rc = read_bytes(tiff, bytes, a, &img);
          free_record(img, a);
          return rc;
        },
        IMG_E_NOMEM);
  }
  for (int type : {IMG_CMAP, IMG_RGBA}) {
    // The source image has an allocator of its own, so the allocator given to the sweep sees the
    // writer's blocks and not the image's.
    check_alloc src;
    img_record* img = make_image(src, type, type == IMG_CMAP ? 8 : 32, 90, 70,
                                 type == IMG_CMAP ? std::vector<cmap_entry>{{1, 2, 3}, {4, 5, 6}}
                                                  : std::vector<cmap_entry>{});
    // Writing in order and writing at places are separate ways through the writer, so allocation
    // failures are tried on both.
    for (bool placed : {false, true}) {
      SCOPED_TRACE(placed ? "written at places" : "written in order");
      run_alloc_sweep(
          [&](check_alloc& a) {
            // The stream, its handle and the options are made inside the function, so no run
            // starts with what an earlier one left behind. The options are an array because the
            // handle takes a pointer to characters that may be changed.
            mem_stream s;
            if (placed) s.offer_write_at();
            loc_handle h = handle_for(s, a);
            char options[] = "COMPRESS=DEFLATE";
            h.options = options;
            return tiff.write.format(img, &h);
          },
          IMG_E_NOMEM);
    }
    free_record(img, src);
  }
}

// A stream that can be written at places (a file on the disk) gets the file byte for byte
// as a stream written in order does, every part of it where libtiff put it, in writes of
// up to a megabyte gathered from libtiff's small ones.
TEST_F(TiffTest, WrittenAtPlacesTheFileIsTheOneWrittenInOrder) {
  std::vector<cmap_entry> ramp16, five = {{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535},
                                          {16 * 257, 32 * 257, 48 * 257}, {65535, 65535, 65535}};
  for (int i = 0; i < 16; ++i) {
    const auto v = static_cast<uint16_t>(i * 65535 / 15);
    ramp16.push_back({v, v, v});
  }
  // The large colour image has 611 x 3 = 1833 bytes a row, or 1,123,629 in all, and the noisy
  // bilevel one 376 bytes a row, or 1,128,000. Both are past a megabyte (1,048,576), so a single
  // gathering buffer cannot hold either when it is stored uncompressed.
  struct form {
    const char* name;
    int type, depth, w, h;
    std::vector<cmap_entry> cmap;
    bool noise = false;
  } forms[] = {
      {"gray1", IMG_GRAY, 1, 1001, 37, {}},     {"grey ramp", IMG_CMAP, 8, 37, 21, ramp16},
      {"cmap4", IMG_CMAP, 4, 37, 21, five},     {"rgb24", IMG_RGBA, 24, 37, 21, {}},
      {"rgba32", IMG_RGBA, 32, 37, 21, {}},
      // More than a megabyte uncompressed, of strips of one row.
      {"rgb24 large", IMG_RGBA, 24, 611, 613, {}},
      // One strip of fax data that noise makes larger than the image: libtiff hands it over
      // in writes of more than a megabyte.
      {"gray1 noise", IMG_GRAY, 1, 3001, 3000, {}, true},
  };
  for (const form& f : forms) {
    for (const char* scheme : {"NONE", "LZW", "PACKBITS", "DEFLATE", "G4"}) {
      // G4 takes bilevel images alone, and the noisy image is there for its oversized fax strip,
      // so it runs with G4 and, for comparison, NONE.
      if (!strcmp(scheme, "G4") && f.depth != 1) continue;
      if (f.noise && strcmp(scheme, "G4") && strcmp(scheme, "NONE")) continue;
      SCOPED_TRACE(std::string(f.name) + " " + scheme);
      check_alloc a;
      img_record* img = make_image(a, f.type, f.depth, f.w, f.h, f.cmap);
      uint32_t seed = 12345;
      // A linear congruential generator, started from the same seed for each image. The shift
      // takes bits 23 to 30 of the state, since the low bits of such a generator repeat after
      // short periods and would give the fax coder a pattern to compress.
      if (f.noise)
        for (int32_t i = 0; i < img->data_length; ++i)
          img->data[i] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
      if (f.type == IMG_CMAP)
        for (int32_t i = 0; i < img->data_length; ++i)
          img->data[i] = static_cast<uint8_t>(f.depth == 8 ? i % 16 : (i % 5) << 4 | (i % 3));
      img->xdpi = img->ydpi = 150;
      const std::string options = std::string("COMPRESS=") + scheme;
      // The file written in order is the reference. The same record is then written to a stream
      // that takes writes at places, and the two files must agree in every byte.
      std::string ordered;
      ASSERT_EQ(write(img, a, options.c_str(), &ordered), 0);
      mem_stream s;
      s.offer_write_at();
      loc_handle h = handle_for(s, a);
      std::string text = options;
      h.options = text.data();
      ASSERT_EQ(tiff.write.format(img, &h), 0);
      EXPECT_TRUE(s.data == ordered) << s.data.size() << " bytes, in order " << ordered.size();
      EXPECT_EQ(s.largest_write, 0);  // nothing went through the ordered write
      EXPECT_GE(s.writes_at, 1);
      // One write for each full megabyte plus five for the remainders, tables, directory and
      // header. The large uncompressed image may take 1 + 5 = 6 writes, though it has 613 strips,
      // so a writer that passed libtiff's small writes straight on would fail here.
      EXPECT_LE(s.writes_at, static_cast<int>(ordered.size() >> 20) + 5);
      free_record(img, a);
      EXPECT_TRUE(a.clean()) << a.report();
    }
  }
}

// Each write at a place may fail, the last (the header's directory place) too: the write
// fails with the stream's status, says so once and leaks nothing.
TEST_F(TiffTest, AFailedWriteAtAPlaceIsPassedOn) {
  check_alloc src;
  img_record* img = make_image(src, IMG_RGBA, 24, 611, 613);
  int writes = 0;
  // Fails the first write, then the second, and so on, until the chosen number lies past the last
  // write and the file is completed. That reaches each write without knowing beforehand how many
  // there are: with five writes, passes 1 to 5 fail and pass 6 succeeds.
  for (int fail = 1;; ++fail) {
    SCOPED_TRACE(fail);
    // Ends the loop if the writer keeps failing for some other reason.
    ASSERT_LT(fail, 50);
    log.lines.clear();
    check_alloc a;
    mem_stream s;
    s.offer_write_at();
    s.fail_write_at = fail;
    loc_handle h = handle_for(s, a);
    char options[] = "COMPRESS=NONE";
    h.options = options;
    const int32_t rc = tiff.write.format(img, &h);
    if (rc == 0) {
      writes = s.writes_at;
      break;
    }
    EXPECT_EQ(rc, static_cast<int32_t>(0x8000F0F0u));
    EXPECT_EQ(s.writes_at, fail);  // none after the failure
    ASSERT_EQ(log.lines.size(), 1u) << log.lines.back().second;
    EXPECT_EQ(log.lines[0].second,
              "ERROR: The image cannot be written: the host stream failed (status 0x8000F0F0).");
    EXPECT_TRUE(a.clean()) << a.report();
  }
  EXPECT_GE(writes, 4);  // strips, tables, directory, header
  free_record(img, src);
}

TEST_F(TiffTest, StreamFailureWhileWritingIsPassedOn) {
  check_alloc a;
  img_record* img = make_image(a, IMG_RGBA, 24, 64, 64);
  mem_stream s;
  // The stream accepts no bytes at all, so the failure comes with the first data handed over, on
  // the way that writes in order.
  s.write_limit = 0;
  loc_handle h = handle_for(s, a);
  EXPECT_EQ(tiff.write.format(img, &h), static_cast<int32_t>(0x8000F0F0u));
  EXPECT_TRUE(log.contains("ERROR: The image cannot be written: the host stream failed"));
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

#include "formats/host_io_fixture.h"

using TiffFileTest = HostIoTest;

TEST_F(TiffFileTest, FilesAreFoundByTheirSignatureOrByEitherNameAndWrittenWithOptions) {
  REQUIRE_FILES();
  const std::string dir = temp_dir();
  const std::string big = dir + "/rose.tiff";
  run("/usr/bin/convert rose: -endian MSB -compress lzw " + big);
  struct read_case {
    const char* options;
    // The name the record remembers, padded with blanks to eight characters. The module answers to
    // two names: the one asked for is kept, and a file recognised by its signature counts as TIFF.
    const char* format;
  } cases[] = {{nullptr, "TIFF    "}, {"FORMAT=TIFF", "TIFF    "}, {"FORMAT=TIF", "TIF     "}};
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.options ? c.options : "(detected)");
    img_record* img = nullptr;
    ASSERT_EQ(read(big, c.options, &img), 0) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_EQ(name8(img->aux->from_format), c.format);
    int w = 0, h = 0;
    EXPECT_TRUE(record_rgba(img) == magick_rgba(big, &w, &h));

    const std::string out = dir + "/out.tif";
    ASSERT_EQ(write(img, out, "FORMAT=TIFF COMPRESS=PACKBITS"), 0);
    EXPECT_EQ(run("/usr/bin/identify -format %C " + out), "RLE");
    EXPECT_EQ(run("/usr/bin/compare -metric AE " + big + " " + out + " null: 2>&1"), "0");
    // ZIP is ImageMagick's word for what the module calls DEFLATE, and it is refused like any
    // unknown scheme. The host must then have an error to hand over, which the next line collects.
    EXPECT_EQ(write(img, out, "FORMAT=TIFF COMPRESS=ZIP"), IMG_E_BADOPT);
    EXPECT_EQ(vyr_host_take_error(host), 1);
    free_fn(alloc, img);
  }
  close_host();
  // With this option the host turns the format off. Asking for it by name gives a code that says
  // so, while detection merely finds no reader for the file. Neither call may set `img`.
  open_host(nullptr, VYR_MODULE_DIR, TASK_OPT_NOGIFTIFF);
  img_record* img = nullptr;
  EXPECT_EQ(read(big, "FORMAT=TIF", &img), IMG_E_GIFTIFF_OFF);
  EXPECT_NE(read(big, nullptr, &img), 0);  // detection passes over the TIFF rows
  EXPECT_EQ(img, nullptr);
  expect_no_live_blocks();
}

TEST_F(TiffTest, PagesAreDirectoriesCountedFromOne) {
  // Four pages of different sizes and kinds.
  const std::string path = magick_tiff("\\( rose: -rotate 90 \\) \\( rose: -negate -colors 16 "
                                       "-type palette \\) \\( rose: -resize 33x21! -colorspace "
                                       "gray \\) -compress lzw");
  const std::string bytes = read_file(path);
  for (int page = 1; page <= 4; ++page) {
    SCOPED_TRACE(page);
    const std::string options = "PAGE=" + std::to_string(page);
    check_alloc a;
    img_record* img = nullptr;
    log.lines.clear();
    ASSERT_EQ(read_bytes(tiff, bytes, a, &img, options.c_str()), 0);
    EXPECT_TRUE(log.contains("NOTE: The file holds 4 pages; page " + std::to_string(page) +
                             " was read."));
    int w = 0, h = 0;
    // ImageMagick counts pages from 0, so PAGE=3 is compared with its [2].
    const std::string want = magick_rgba(path + "[" + std::to_string(page - 1) + "]", &w, &h);
    EXPECT_EQ(img->width, w);
    EXPECT_EQ(img->height, h);
    const std::string got = record_rgba(img);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)  // ImageMagick truncates 16-bit colormaps
      ASSERT_LE(abs(static_cast<uint8_t>(got[i]) - static_cast<uint8_t>(want[i])), 1) << i;
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
  // The page after the last, the page before the first, and a number with something behind it,
  // which must not pass as page 3.
  struct refusal {
    const char* options;
    const char* message;
  } cases[] = {{"PAGE=5", "ERROR: PAGE=5 is out of range: the file holds 4 pages."},
               {"PAGE=0", "ERROR: PAGE=0 is not a page: pages are counted from 1."},
               {"PAGE=3x", "ERROR: PAGE=3x is not a page"}};
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.options);
    log.lines.clear();
    check_alloc a;
    img_record* img = nullptr;
    EXPECT_EQ(read_bytes(tiff, bytes, a, &img, r.options), IMG_E_BADOPT);
    EXPECT_TRUE(log.contains(r.message)) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_TRUE(a.clean()) << a.report();
  }
  // A single page reads without a note.
  check_alloc a;
  img_record* img = nullptr;
  log.lines.clear();
  ASSERT_EQ(read_bytes(tiff, read_file(magick_tiff("")), a, &img, "PAGE=1"), 0);
  // The note about pages is for files with more than one, so asking for page 1 of a single-page
  // file leaves the log empty.
  EXPECT_TRUE(log.lines.empty());
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(TiffTest, TheOrientationTagTurnsTheImageUpright) {
  // Kinds read directly and one through libtiff's RGBA conversion (YCbCr). ImageMagick's own
  // decode of a turned YCbCr file already mirrors some orientations, so the reference is the
  // same file tagged 1 (the stored pixels), turned by ImageMagick's operations.
  const char* kinds[] = {"-type truecolor -compress lzw",
                         "-threshold 50% -type bilevel -compress group4",
                         "-compress jpeg -define tiff:photometric=ycbcr -sampling-factor 1x1"};
  // Indexed by the orientation tag; index 0 is a filler and 1 needs no turn. Tag 6, for example,
  // is put right by a quarter turn clockwise. Tags 5 to 8 swap the sides, so the 31 x 17 picture
  // becomes 17 x 31 and a missing turn already shows in the width.
  const char* turns[9] = {"", "", "-flop", "-rotate 180", "-flip", "-transpose", "-rotate 90",
                          "-transverse", "-rotate 270"};
  for (const char* kind : kinds) {
    const std::string stored = magick_file("rose: -resize 31x17! " + std::string(kind), "tif");
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(kind) + " orientation " + std::to_string(orientation));
      const std::string path = temp_path("tif");
      // tiffset changes the file in place, so it works on a copy and `stored` keeps the untagged
      // pixels for the other orientations.
      write_file(path, read_file(stored));
      int status = 0;
      run("/usr/bin/tiffset -s 274 " + std::to_string(orientation) + " " + path, &status);
      ASSERT_EQ(status, 0);
      const std::string upright = magick_file(stored + " " + turns[orientation], "png");
      // Without options the image must come out upright; ORIENT=KEEP must give the pixels as
      // stored, whatever the tag says. The cast gives both elements of the list one type, without
      // which the loop would not compile.
      for (const char* options : {static_cast<const char*>(nullptr), "ORIENT=KEEP"}) {
        check_alloc a;
        img_record* img = nullptr;
        ASSERT_EQ(read_bytes(tiff, read_file(path), a, &img, options), 0);
        int w = 0, h = 0;
        const std::string want = magick_rgba(options ? stored : upright, &w, &h);
        EXPECT_EQ(img->width, w);
        EXPECT_EQ(img->height, h);
        const std::string got = record_rgba(img);
        ASSERT_EQ(got.size(), want.size());
        // The largest difference is gathered first and checked once, so a wrong turn gives one
        // failure that shows its size. JPEG data may differ by 2; the other two kinds must match
        // exactly.
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
          worst = std::max(worst, abs(static_cast<uint8_t>(got[i]) - static_cast<uint8_t>(want[i])));
        EXPECT_LE(worst, strstr(kind, "jpeg") ? 2 : 0);
        free_record(img, a);
        EXPECT_TRUE(a.clean()) << a.report();
      }
    }
  }
}
