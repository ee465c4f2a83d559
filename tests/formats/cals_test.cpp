// The CALS module: Group 4 data made by libtiff (through ImageMagick) behind a hand-made
// header read as ImageMagick decodes them, in every orientation the header can name; files
// we write read back and decode with libtiff; the resolution both ways; bad or lying files
// refused with a message, before any large block and without a leak.
#include <string.h>

#include <array>

#include "formats/host_io_fixture.h"
#include "formats/module_fixture.h"

namespace {

// Goes from the highest byte down: the bytes 2C 01 give 1, then 1 << 8 | 0x2C = 300. The cast to
// uint8_t keeps bytes from 0x80 up from being sign-extended into the result.
uint32_t le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The one strip of a little-endian single-strip TIFF, and its size.
std::string only_strip(const std::string& tiff, int* width, int* height) {
  // Byte 4 of a TIFF holds the offset of its directory: a 2-byte count, then entries of 12 bytes
  // with the tag at 0, the type at 2 and the value at 8.
  const uint32_t dir = le(tiff, 4, 4);
  const uint32_t n = le(tiff, dir, 2);
  uint32_t offset = 0, count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = dir + 2 + 12 * i;
    const uint32_t tag = le(tiff, e, 2), type = le(tiff, e + 2, 2);
    // Type 3 is a 16-bit value that fills just the first half of the 4-byte field, so only those
    // two bytes are read.
    const uint32_t v = type == 3 ? le(tiff, e + 8, 2) : le(tiff, e + 8, 4);
    if (tag == 256) *width = static_cast<int>(v);
    if (tag == 257) *height = static_cast<int>(v);
    // With one strip the field holds the strip's offset itself. With several it would point to an
    // array of offsets, which is why SetUp asks for 1000 rows per strip.
    if (tag == 273) offset = v;
    if (tag == 279) count = v;
  }
  return tiff.substr(offset, count);
}

// The Group 4 data in a TIFF of our own making (what libtiff, through ImageMagick, decodes).
std::string g4_tiff(int width, int height, const std::string& data) {
  // Tag, type and value, in the ascending tag order TIFF asks for. The strip offset adds the
  // 8-byte file header, the 2-byte count, eight entries of 12 bytes and the 4-byte link to the
  // next directory: 110. Adding an entry means changing that 8 too.
  const std::vector<std::array<uint32_t, 3>> entries = {
      {256, 4, static_cast<uint32_t>(width)}, {257, 4, static_cast<uint32_t>(height)},
      {258, 3, 1}, {259, 3, 4}, {262, 3, 0}, {273, 4, 8 + 2 + 12 * 8 + 4},
      {278, 4, static_cast<uint32_t>(height)}, {279, 4, static_cast<uint32_t>(data.size())}};
  // The length is given because the literal contains NUL bytes; without it the string would end
  // after "II*".
  std::string t("II*\0\x08\0\0\0", 8);
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) t.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(static_cast<uint32_t>(entries.size()), 2);
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(1, 4);
    // Written as four bytes even for the 16-bit type: little-endian order puts the value in the
    // first two, where a reader looks for it.
    put(e[2], 4);
  }
  // A zero link ends the list of directories.
  put(0, 4);
  return t + data;
}

// A CALS header of the given records (each padded to 128 bytes, 16 of them).
std::string header(const std::vector<std::string>& records) {
  std::string h;
  // A record must not exceed 128 characters, or the unsigned subtraction wraps round and the
  // padding cannot be built.
  for (const std::string& r : records) h += r + std::string(128 - r.size(), ' ');
  return h + std::string(2048 - h.size(), ' ');
}

// The tests find records by position: rtype is record 6, rorient 7, rpelcnt 8 and rdensty 9, each
// at 128 times its number. Keep this order when adding a record.
std::string cals_file(int w, int h, const std::string& g4, const std::string& orient = "000,270",
                      const std::string& density = "0300") {
  char size[64];
  // Six digits each make "rpelcnt: 000083,000051", 22 characters, the length that the bad-file
  // test overwrites.
  snprintf(size, sizeof size, "rpelcnt: %06d,%06d", w, h);
  return header({"srcdocid: TEST", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
                 "srcgph: NONE", "docls: NONE", "rtype: 1", "rorient: " + orient, size,
                 "rdensty: " + density, "notes: made by hand"}) +
         g4;
}

// Gives each test the loaded module and one Group 4 strip with its size, plus the TIFF it came
// from, so that expected pixels can be made from the same source.
class CalsTest : public FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    cals = load("VYRIGCLS");
    ASSERT_NE(cals.read.format, nullptr);
    ASSERT_NE(cals.write.format, nullptr);
    ASSERT_NE(cals.query, nullptr);
    // ImageMagick's rose as Group 4 in one strip: the data of an independent coder.
    tiff_path = magick_file("rose: -resize 83x51! -threshold 50% -type bilevel -compress group4 "
                            "-define tiff:rows-per-strip=1000", "tif");
    g4 = only_strip(read_file(tiff_path), &width, &height);
    ASSERT_EQ(width, 83);
    ASSERT_FALSE(g4.empty());
  }
  module_table cals{};
  std::string tiff_path, g4;
  int width = 0, height = 0;
};

}  // namespace

// The strip stays the same while the header's orientation changes, so any difference in the result
// comes from the reader's turning. A quarter turn also swaps the sides, 83 x 51 becoming 51 x 83,
// which the size checks cover.
TEST_F(CalsTest, IndependentGroup4DataReadInEveryOrientationAsImageMagickTurnsThem) {
  struct turn {
    const char* rorient;
    const char* options;
    const char* magick;  // ImageMagick's operations that make the upright picture
  } cases[] = {
      {"000,270", nullptr, ""},
      {"090,270", nullptr, "-rotate 90"},
      {"180,270", nullptr, "-rotate 180"},
      {"270,270", nullptr, "-rotate 270"},
      {"000,090", nullptr, "-flip"},           // rows following one another upward
      {"090,090", nullptr, "-flip -rotate 90"},
      {"090,270", "ORIENT=KEEP", ""},          // the stored pixels
      {" 180 , 270 ", "orient=auto", "-rotate 180"},
  };
  for (const turn& c : cases) {
    SCOPED_TRACE(std::string(c.rorient) + " " + (c.options ? c.options : ""));
    check_alloc a;
    img_record* img = nullptr;
    log.lines.clear();
    ASSERT_EQ(read_bytes(cals, cals_file(width, height, g4, c.rorient), a, &img, c.options), 0);
    EXPECT_TRUE(log.lines.empty()) << log.lines.front().second;
    EXPECT_EQ(img->type, IMG_GRAY);
    EXPECT_EQ(img->depth, 1);
    // The resolution follows from the density "0300" that cals_file writes by default.
    EXPECT_EQ(img->xdpi, 300);
    EXPECT_EQ(img->ydpi, 300);
    const std::string upright = magick_file(tiff_path + " " + c.magick, "png");
    int w = 0, h = 0;
    const std::string want = magick_rgba(upright, &w, &h);
    EXPECT_EQ(img->width, w);
    EXPECT_EQ(img->height, h);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole pixel buffer.
    EXPECT_TRUE(record_rgba(img) == want);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// Each file is decoded twice, by the module's own reader and by libtiff. A mistake shared by
// writer and reader would pass the first check but not the second. The width of 77 is no multiple
// of 8, so rows end within a byte.
TEST_F(CalsTest, WrittenFilesReadBackAndTheirGroup4DataDecodeWithLibtiff) {
  struct form {
    int type, depth;
    std::vector<cmap_entry> cmap;
    int16_t xdpi, ydpi;
    const char* density;
  } cases[] = {
      {IMG_GRAY, 1, {}, 0, 0, "0200"},  // no resolution: the usual 200
      {IMG_GRAY, 1, {}, 400, 400, "0400"},
      {IMG_CMAP, 1, {{65535, 65535, 65535}, {0, 0, 0}}, 150, 300, "0150"},  // white 0, black 1
  };
  for (const form& f : cases) {
    SCOPED_TRACE(f.density);
    check_alloc a;
    img_record* img = make_image(a, f.type, f.depth, 77, 33, f.cmap);
    img->xdpi = f.xdpi;
    img->ydpi = f.ydpi;
    std::string out;
    ASSERT_EQ(write_bytes(cals, img, a, nullptr, &out), 0);
    // An assertion, because the substr calls below throw if they start beyond the end of the
    // output.
    ASSERT_GT(out.size(), 2048u);
    // Sixteen records of 128 bytes: the keywords in their order, the values we gave.
    EXPECT_EQ(out.substr(0, 9), "srcdocid:");
    EXPECT_EQ(out.substr(6 * 128, 8), "rtype: 1");
    EXPECT_EQ(out.substr(7 * 128, 16), "rorient: 000,270");
    EXPECT_EQ(out.substr(8 * 128, 22), "rpelcnt: 000077,000033");
    // The header has one density, so the 150 x 300 case expects the horizontal value.
    EXPECT_EQ(out.substr(9 * 128, 13), std::string("rdensty: ") + f.density);
    EXPECT_EQ(out.substr(11 * 128, 128), std::string(128, ' '));

    img_record* back = nullptr;
    ASSERT_EQ(read_bytes(cals, out, a, &back), 0);
    EXPECT_EQ(back->type, IMG_GRAY);
    // The colormap image comes back as grey, so the two are compared as colours and not as stored
    // bits, whose meaning may differ.
    EXPECT_TRUE(record_rgba(back) == record_rgba(img));
    EXPECT_EQ(back->xdpi, atoi(f.density));
    const std::string tif = temp_path("tif");
    // The data after the 2048-byte header are wrapped in a TIFF, since libtiff needs the size and
    // compression stated in tags.
    write_file(tif, g4_tiff(77, 33, out.substr(2048)));
    int w = 0, h = 0;
    EXPECT_TRUE(magick_rgba(tif, &w, &h) == record_rgba(img));
    free_record(back, a);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(CalsTest, OnlyBilevelImagesAreWritten) {
  for (auto [type, depth] : {std::pair{IMG_CMAP, 8}, std::pair{IMG_RGBA, 24}, std::pair{IMG_CMAP, 4}}) {
    log.lines.clear();
    check_alloc a;
    img_record* img = make_image(a, type, depth, 9, 9, {{1, 2, 3}});
    std::string out;
    EXPECT_EQ(write_bytes(cals, img, a, nullptr, &out), IMG_E_UNSUPPORTED);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.contains("CALS holds black and white pictures only"));
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// The nine characters "srcdocid:" at the very start are enough. A missing colon, a leading blank,
// another keyword or no data at all gives IMG_E_NOTMINE.
TEST_F(CalsTest, QueryKnowsTheFirstRecordOnly) {
  check_alloc a;
  struct probe {
    std::string bytes;
    int32_t rc;
  } cases[] = {{cals_file(width, height, g4), 0},
               {"srcdocid:", 0},
               {"srcdocid", IMG_E_NOTMINE},
               {" srcdocid: x", IMG_E_NOTMINE},
               {"dstdocid: x", IMG_E_NOTMINE},
               {"", IMG_E_NOTMINE}};
  for (const probe& p : cases) {
    mem_stream s(p.bytes);
    loc_handle h = handle_for(s, a);
    EXPECT_EQ(cals.query(&h), p.rc) << p.bytes.substr(0, 12);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(CalsTest, BadFilesAreRefusedWithAMessageAndNoLeak) {
  const std::string good = cals_file(width, height, g4);
  std::string no_size = good;
  // The replacement has the same 22 characters as the text it covers, so the records after it keep
  // their places.
  no_size.replace(8 * 128, 22, "rpelcnt: 83 by 51     ");
  std::string flipped = good;
  // Inverts every third byte after the header. The header stays valid, so the refusal has to come
  // from the Group 4 data.
  for (size_t i = 2048; i < flipped.size(); i += 3) flipped[i] = static_cast<char>(~flipped[i]);
  // The "absurd" size lies within the 32767 limit, so the range check does not catch it. At one
  // bit a pixel it needs rows of 4096 bytes, about 134 million bytes in all, claimed by two bytes
  // of data.
  struct bad {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "ERROR: The data are not a CALS raster file: the srcdocid: record is missing."},
      {"header only", good.substr(0, 2048), "ERROR: The CALS file ends within its 2048-byte header"},
      {"half a header", good.substr(0, 700), "ERROR: The CALS file ends within its 2048-byte header"},
      {"truncated", good.substr(0, 2048 + g4.size() / 3), "ERROR: The CALS"},
      {"flipped bytes", flipped, "ERROR: The CALS"},
      {"type 2", cals_file(width, height, g4).replace(6 * 128, 8, "rtype: 2"),
       "ERROR: The CALS file is of raster type 2; type 1 is read."},
      {"no size", no_size, "ERROR: The CALS header does not give the picture's size (rpelcnt:)."},
      {"no width", cals_file(0, 5, g4), "ERROR: An image of 0 x 5 pixels is out of range: images hold 1 to 32767 pixels a side."},
      {"too wide", cals_file(40000, 5, g4), "ERROR: An image of 40000 x 5 pixels is out of range: images hold 1 to 32767 pixels a side."},
      {"absurd", cals_file(32767, 32767, "\x26\xA0"),
       "ERROR: The CALS file claims 32767 x 32767 pixels but is far too small to hold them."},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.name);
    expect_refused_read(cals, b.bytes, b.message);
  }
  // An orientation the reader does not know: read as stored, with a warning.
  check_alloc a;
  img_record* img = nullptr;
  log.lines.clear();
  // An unknown orientation in the file costs only a warning, and the unchanged width shows that
  // the picture was not turned. An unknown ORIENT option, tried below, is an error.
  ASSERT_EQ(read_bytes(cals, cals_file(width, height, g4, "045,270"), a, &img), 0);
  EXPECT_TRUE(log.contains("WARNING: The CALS orientation \"045,270\" is not known"));
  EXPECT_EQ(img->width, width);
  free_record(img, a);
  EXPECT_EQ(read_bytes(cals, good, a, &img, "ORIENT=SIDEWAYS"), IMG_E_BADOPT);
  EXPECT_TRUE(log.contains("ORIENT=SIDEWAYS is not known"));
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(CalsTest, EveryAllocationFailureIsReportedAndLeaksNothing) {
  // A quarter turn is asked for so that the sweep covers the turning as well as the decoding.
  const std::string bytes = cals_file(width, height, g4, "090,270");
  run_alloc_sweep(
      [&](check_alloc& a) {
        img_record* img = nullptr;
        const int32_t rc = read_bytes(cals, bytes, a, &img);
        // Freed before the result is returned, so that blocks still held afterwards are the
        // reader's own leaks.
        free_record(img, a);
        return rc;
      },
      IMG_E_NOMEM);
  // The source image has an allocator of its own. Its blocks stay out of the sweep, and the same
  // image serves each run of the writer.
  check_alloc src;
  img_record* img = make_image(src, IMG_GRAY, 1, 90, 70);
  run_alloc_sweep(
      [&](check_alloc& a) {
        mem_stream s;
        loc_handle h = handle_for(s, a);
        return cals.write.format(img, &h);
      },
      IMG_E_NOMEM);
  free_record(img, src);
}

using CalsFileTest = HostIoTest;

TEST_F(CalsFileTest, FilesAreFoundByTheirFirstRecordAndWrittenByName) {
  REQUIRE_FILES();
  const std::string dir = temp_dir();
  const std::string png = dir + "/in.png", cal = dir + "/out.cal";
  run("/usr/bin/convert rose: -threshold 50% -type bilevel " + png);
  img_record* img = nullptr;
  ASSERT_EQ(read(png, nullptr, &img), 0);
  ASSERT_EQ(write(img, cal, "FORMAT=CALS"), 0) << (log.lines.empty() ? "" : log.lines.back().second);
  free_fn(alloc, img);
  img = nullptr;
  // No FORMAT option is given here, so the reader has to be chosen from the file itself;
  // from_format then shows that it was CALS.
  ASSERT_EQ(read(cal, nullptr, &img), 0) << (log.lines.empty() ? "" : log.lines.back().second);
  EXPECT_EQ(name8(img->aux->from_format), "CALS    ");
  int w = 0, h = 0;
  // The PNG is already black and white, so the trip through CALS must keep every pixel exactly.
  EXPECT_TRUE(record_rgba(img) == magick_rgba(png, &w, &h));
  free_fn(alloc, img);
  expect_no_live_blocks();
}
