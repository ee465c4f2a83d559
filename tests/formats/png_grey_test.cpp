// GREY=AUTO on the PNG reader: a colour file whose pixels are all grey comes as CMAP 8 on a
// grey ramp, with the values the plain read gives, by libpng row by row or by the quick
// reading of the whole image data (every row filter, odd sizes, many IDAT chunks); colour
// anywhere, and it is the plain record after all; damaged files are refused as before.
#include <png.h>
#include <zlib.h>
#include <string.h>

#include <random>

#include "formats/module_fixture.h"

namespace {

struct png_out {
  std::string bytes;
};

void put(png_structp png, png_bytep data, size_t n) {
  static_cast<png_out*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<char*>(data), n);
}
void flush(png_structp) {}

// An 8-bit RGB file of the pixels, with one row filter (or libpng's choice among all), the
// compression level and the size of libpng's compression buffer (a small one: many IDATs).
std::string rgb_png(const std::vector<uint8_t>& px, int w, int h, int filter, int level = 6,
                    size_t buffer = 8192, bool interlace = false) {
  png_out out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, put, flush);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, filter);
  png_set_compression_level(png, level);
  png_set_compression_buffer_size(png, buffer);
  png_write_info(png, info);
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(px.data() + size_t(y) * w * 3);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out.bytes;
}

// Recomputes the CRC of the chunk whose type starts at `type`.
void fix_crc(std::string& f, size_t type) {
  const auto* b = reinterpret_cast<const uint8_t*>(f.data());
  const uint32_t n = uint32_t(b[type - 4]) << 24 | uint32_t(b[type - 3]) << 16 |
                     uint32_t(b[type - 2]) << 8 | b[type - 1];
  const uint32_t c = static_cast<uint32_t>(crc32(0, b + type, n + 4));
  for (int k = 0; k < 4; ++k) f[type + 4 + n + k] = static_cast<char>(c >> (24 - 8 * k));
}

class PngGrey : public FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    png = load("VYRIGPNG");
    ASSERT_NE(png.read.format, nullptr);
  }
  // Reads the bytes plainly and with GREY=AUTO: the same result, and the same pixels.
  void expect_same(const std::string& bytes, bool grey) {
    check_alloc a, b;
    img_record* plain = nullptr;
    img_record* auto_grey = nullptr;
    const int32_t rc = read_bytes(png, bytes, a, &plain);
    ASSERT_EQ(read_bytes(png, bytes, b, &auto_grey, "GREY=AUTO"), rc);
    if (rc == 0) {
      ASSERT_EQ(plain->type, IMG_RGBA);
      EXPECT_EQ(auto_grey->type, grey ? IMG_CMAP : IMG_RGBA);
      EXPECT_EQ(auto_grey->width, plain->width);
      EXPECT_EQ(auto_grey->height, plain->height);
      EXPECT_EQ(record_rgba(auto_grey), record_rgba(plain));
      if (!grey) {
        EXPECT_EQ(auto_grey->depth, 24);
        EXPECT_EQ(auto_grey->bytes_line, plain->bytes_line);
        EXPECT_EQ(auto_grey->data_length, plain->data_length);
      }
    }
    free_record(plain, a);
    free_record(auto_grey, b);
    EXPECT_TRUE(a.clean()) << a.report();
    EXPECT_TRUE(b.clean()) << b.report();
  }
  module_table png{};
};

std::vector<uint8_t> grey_pixels(int w, int h, std::mt19937& rng, bool flat) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    // Mostly paper with runs of ink (long matches), or noise.
    const uint8_t v = flat ? ((rng() % 16) ? 255 : uint8_t(rng() % 60)) : uint8_t(rng());
    px[i] = px[i + 1] = px[i + 2] = v;
  }
  return px;
}

TEST_F(PngGrey, EveryFilterAndSizeGivesThePlainValues) {
  std::mt19937 rng(7);
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                         PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  const struct {
    int w, h;
  } sizes[] = {{1, 1}, {2, 3}, {3, 1}, {1, 9}, {7, 5}, {33, 17}, {301, 40}};
  for (int filter : filters)
    for (const auto& s : sizes)
      for (bool flat : {true, false}) {
        SCOPED_TRACE(std::to_string(filter) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
        const std::vector<uint8_t> px = grey_pixels(s.w, s.h, rng, flat);
        expect_same(rgb_png(px, s.w, s.h, filter), true);
        // Stored blocks and the best compression; IDAT chunks of 64 bytes (past the quick
        // reading's count of chunks for the larger sizes); interlaced (row by row only).
        expect_same(rgb_png(px, s.w, s.h, filter, 0), true);
        expect_same(rgb_png(px, s.w, s.h, filter, 9, 64), true);
        expect_same(rgb_png(px, s.w, s.h, filter, 6, 8192, true), false);
      }
}

TEST_F(PngGrey, ColourAnywhereGivesTheColourRecord) {
  std::mt19937 rng(11);
  const int w = 45, h = 23;
  for (int at : {0, 44, 22 * 45 + 3, w * h - 1}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> px = grey_pixels(w, h, rng, true);
    px[size_t(at) * 3 + 1] ^= 1;
    for (int filter : {PNG_FILTER_UP, PNG_ALL_FILTERS}) {
      expect_same(rgb_png(px, w, h, filter), false);
      expect_same(rgb_png(px, w, h, filter, 9, 64), false);
    }
  }
}

TEST_F(PngGrey, DamagedDataIsRefusedAsBefore) {
  std::mt19937 rng(3);
  const std::vector<uint8_t> px = grey_pixels(64, 32, rng, false);
  const std::string good = rgb_png(px, 64, 32, PNG_ALL_FILTERS);
  const size_t idat = good.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  std::string crc = good, cut = good.substr(0, idat + 100), window = good;
  crc[idat + 30] = static_cast<char>(crc[idat + 30] ^ 0x10);  // data no longer of its CRC
  window[idat + 4] = 0x68;  // a zlib head that declares a 16 KiB window
  window[idat + 5] = static_cast<char>(31 - (0x68 * 256 % 31));
  fix_crc(window, idat);
  for (const std::string* b : {&crc, &cut, &window}) expect_same(*b, true);
  // Each allocation failing in turn: the quick way's blocks refused, the reading goes on
  // row by row and gives the same pixels; the others are reported. Nothing leaks.
  const std::string page = rgb_png(grey_pixels(200, 60, rng, true), 200, 60, PNG_ALL_FILTERS);
  std::string want;
  {
    check_alloc a;
    img_record* img = nullptr;
    ASSERT_EQ(read_bytes(png, page, a, &img, "GREY=AUTO"), 0);
    want = record_rgba(img);
    free_record(img, a);
  }
  int recovered = 0;
  for (int n = 1; n < 200; ++n) {
    check_alloc a;
    a.fail_at = n;
    img_record* img = nullptr;
    const int32_t rc = read_bytes(png, page, a, &img, "GREY=AUTO");
    if (a.calls < n) break;
    if (rc == 0) {
      ++recovered;
      EXPECT_EQ(record_rgba(img), want) << n;
    } else {
      EXPECT_EQ(rc, IMG_E_NOMEM) << n;
    }
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << n << ": " << a.report();
  }
  EXPECT_GE(recovered, 1);
  // A value other than AUTO is refused, saying so.
  check_alloc a;
  img_record* img = nullptr;
  EXPECT_EQ(read_bytes(png, page, a, &img, "GREY=ALWAYS"), IMG_E_BADOPT);
  EXPECT_TRUE(log.contains("GREY=ALWAYS is not known"));
  EXPECT_TRUE(a.clean()) << a.report();
}

}  // namespace
