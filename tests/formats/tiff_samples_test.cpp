// The TIFF module on sample kinds beyond unsigned integers, written here with libtiff:
// floating-point samples of 16, 32 and 64 bits (with and without the floating-point
// predictor) clipped to 0..1, signed and 32-bit integers scaled over their range, LogLuv
// and LogL tone-mapped; CMYK of 8 and 16 bits as ImageMagick reads it; and damaged strips
// read through libtiff's RGBA interface refused.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

#include <functional>
#include <vector>

#include "formats/module_fixture.h"

namespace {

class TiffSamplesTest : public FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    tiff = load("VYRIGTIF");
    ASSERT_NE(tiff.read.format, nullptr);
  }
  // A one-strip TIFF of `w` x `h` pixels written by libtiff from `samples`.
  std::string write_tiff(uint32_t w, uint32_t h, uint16_t spp, uint16_t bps, uint16_t format,
                         uint16_t photometric, uint16_t compression, uint16_t predictor,
                         const std::vector<uint8_t>& samples) {
    const std::string path = temp_path("tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(t, nullptr);
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24)
      TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    if (predictor > 1) TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint8_t> copy = samples;  // libtiff may change the buffer it is given
    EXPECT_GE(TIFFWriteEncodedStrip(t, 0, copy.data(), static_cast<tmsize_t>(copy.size())), 0);
    TIFFClose(t);
    return read_file(path);
  }
  module_table tiff{};
};

template <class T>
void put(std::vector<uint8_t>& out, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

uint16_t half_bits(double v) {  // exact for the values used here (multiples of 1/16, 0 .. 2)
  if (v == 0) return 0;
  if (std::isnan(v)) return 0x7E00;
  const bool neg = v < 0;
  int e = 0;
  const double m = frexp(fabs(v), &e);  // fabs(v) = m * 2^e, m in [0.5, 1)
  const auto bits = static_cast<uint16_t>(((e + 14) << 10) | static_cast<int>((m * 2 - 1) * 1024));
  return neg ? static_cast<uint16_t>(bits | 0x8000) : bits;
}

// The grey levels of a read image, row after row.
std::vector<int> grey_levels(const img_record* img) {
  const std::string rgba = record_rgba(img);
  std::vector<int> out;
  for (size_t i = 0; i < rgba.size(); i += 4) out.push_back(static_cast<uint8_t>(rgba[i]));
  return out;
}

TEST_F(TiffSamplesTest, FloatingPointSamplesAreClippedToZeroToOne) {
  // 16 x 2 grey: a ramp over 0..1, then values outside (negative, past 1, not a number).
  std::vector<double> values;
  for (int x = 0; x < 16; ++x) values.push_back(x / 15.0);
  for (double v : {-0.5, -1e30, 1.0625, 2.0, static_cast<double>(NAN), 0.25, 0.5, 0.75, 0.0, 1.0, 0.125, 0.375,
                   0.625, 0.875, 0.9375, 0.0625})
    values.push_back(v);
  struct float_case {
    const char* name;
    uint16_t bps, compression, predictor;
  } cases[] = {
      {"64 bits, floating-point predictor, LZW", 64, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT},
      {"64 bits, none", 64, COMPRESSION_NONE, 1},
      {"32 bits, floating-point predictor, deflate", 32, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT},
      {"32 bits, none", 32, COMPRESSION_NONE, 1},
      {"16 bits, none", 16, COMPRESSION_NONE, 1},
  };
  for (const float_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> samples;
    std::vector<double> stored;
    for (double v : values) {
      if (c.bps == 64) put(samples, v);
      if (c.bps == 32) put(samples, static_cast<float>(v));
      if (c.bps == 16) {
        // Half floats hold multiples of 1/16 exactly; the ramp is rounded to them.
        const double q = std::isnan(v) ? v : fabs(v) > 2 ? (v < 0 ? -2 : 2) : round(v * 16) / 16;
        put(samples, half_bits(q));
        stored.push_back(q);
        continue;
      }
      stored.push_back(v);
    }
    const std::string bytes = write_tiff(16, 2, 1, c.bps, SAMPLEFORMAT_IEEEFP,
                                         PHOTOMETRIC_MINISBLACK, c.compression, c.predictor, samples);
    check_alloc a;
    img_record* img = nullptr;
    ASSERT_EQ(read_bytes(tiff, bytes, a, &img), 0) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_EQ(img->type, IMG_CMAP);
    EXPECT_EQ(img->depth, 8);
    EXPECT_EQ(img->cmap_length, 256);
    const std::vector<int> got = grey_levels(img);
    ASSERT_EQ(got.size(), stored.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const double v = stored[i];
      const double want = !(v > 0) ? 0 : v >= 1 ? 255 : v * 255;
      EXPECT_LE(fabs(got[i] - want), 0.5) << i << ": " << v;
    }
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(TiffSamplesTest, SignedAndWideIntegerSamplesAreScaledOverTheirRange) {
  struct int_case {
    const char* name;
    uint16_t bps, format, predictor, photometric;
    int spp;
  } cases[] = {
      {"signed 8 bits", 8, SAMPLEFORMAT_INT, 1, PHOTOMETRIC_MINISBLACK, 1},
      {"signed 16 bits, horizontal predictor", 16, SAMPLEFORMAT_INT, PREDICTOR_HORIZONTAL, PHOTOMETRIC_MINISBLACK, 1},
      {"signed 32 bits", 32, SAMPLEFORMAT_INT, 1, PHOTOMETRIC_MINISBLACK, 1},
      {"unsigned 32 bits", 32, SAMPLEFORMAT_UINT, 1, PHOTOMETRIC_MINISBLACK, 1},
      {"signed 16 bits, white is zero", 16, SAMPLEFORMAT_INT, 1, PHOTOMETRIC_MINISWHITE, 1},
      {"signed 16 bits RGB", 16, SAMPLEFORMAT_INT, 1, PHOTOMETRIC_RGB, 3},
  };
  for (const int_case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool is_signed = c.format == SAMPLEFORMAT_INT;
    const double span = ldexp(1, c.bps) - 1;
    const double lowest = is_signed ? -ldexp(1, c.bps - 1) : 0;
    // 16 x 1 pixels from the lowest value to the highest, each sample of a pixel alike.
    std::vector<uint8_t> samples;
    std::vector<double> fraction;
    for (int x = 0; x < 16; ++x) {
      const double v = lowest + round(span * x / 15);
      fraction.push_back((v - lowest) / span);
      for (int s = 0; s < c.spp; ++s) {
        if (c.bps == 8) put(samples, static_cast<int8_t>(v));
        if (c.bps == 16 && is_signed) put(samples, static_cast<int16_t>(v));
        if (c.bps == 32 && is_signed) put(samples, static_cast<int32_t>(v));
        if (c.bps == 32 && !is_signed) put(samples, static_cast<uint32_t>(v));
      }
    }
    const std::string bytes = write_tiff(16, 1, static_cast<uint16_t>(c.spp), c.bps, c.format,
                                         c.photometric, COMPRESSION_LZW, c.predictor, samples);
    check_alloc a;
    img_record* img = nullptr;
    ASSERT_EQ(read_bytes(tiff, bytes, a, &img), 0) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_EQ(img->type, c.spp == 3 ? IMG_RGBA : IMG_CMAP);
    const std::vector<int> got = grey_levels(img);
    ASSERT_EQ(got.size(), 16u);
    for (int x = 0; x < 16; ++x) {
      const double f = c.photometric == PHOTOMETRIC_MINISWHITE ? 1 - fraction[x] : fraction[x];
      EXPECT_LE(fabs(got[x] - f * 255), 0.5) << x;
    }
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// CIE XYZ of a linear sRGB colour.
std::vector<float> xyz(double r, double g, double b) {
  return {static_cast<float>(0.4124 * r + 0.3576 * g + 0.1805 * b),
          static_cast<float>(0.2126 * r + 0.7152 * g + 0.0722 * b),
          static_cast<float>(0.0193 * r + 0.1192 * g + 0.9505 * b)};
}

TEST_F(TiffSamplesTest, LogLuvIsToneMappedToEightBits) {
  // Black, mid grey, white, four times white (the brightest: it becomes white), pure red.
  const std::vector<std::vector<float>> pixels = {xyz(0, 0, 0), xyz(0.18, 0.18, 0.18),
                                                  xyz(1, 1, 1), xyz(4, 4, 4), xyz(1, 0, 0)};
  // Expected: L' = L (1 + L / 16) / (1 + L) with the brightest luminance 4, colour scaled
  // by L' / L, then the sRGB curve.
  auto srgb = [](double v) {
    v = v > 1 ? 1 : v;
    return 255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1 / 2.4) - 0.055);
  };
  auto mapped = [&](double r, double g, double b, int channel) {
    const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double k = l > 0 ? (1 + l / 16) / (1 + l) : 1;
    return srgb((channel == 0 ? r : channel == 1 ? g : b) * k);
  };
  const double linear[5][3] = {{0, 0, 0}, {0.18, 0.18, 0.18}, {1, 1, 1}, {4, 4, 4}, {1, 0, 0}};
  for (uint16_t compression : {COMPRESSION_SGILOG, COMPRESSION_SGILOG24}) {
    SCOPED_TRACE(compression);
    std::vector<uint8_t> samples;
    for (const auto& p : pixels)
      for (float v : p) put(samples, v);
    const std::string bytes = write_tiff(5, 1, 3, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_LOGLUV,
                                         compression, 1, samples);
    check_alloc a;
    img_record* img = nullptr;
    ASSERT_EQ(read_bytes(tiff, bytes, a, &img), 0) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_EQ(img->type, IMG_RGBA);
    EXPECT_EQ(img->depth, 24);
    const std::string got = record_rgba(img);
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_LE(fabs(static_cast<uint8_t>(got[x * 4 + c]) -
                       mapped(linear[x][0], linear[x][1], linear[x][2], c)),
                  3)
            << x << " " << c;
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
  // LogL holds luminance alone; an image no brighter than white keeps its values.
  std::vector<uint8_t> samples;
  for (float v : {0.0f, 0.05f, 0.5f, 1.0f}) put(samples, v);
  const std::string bytes = write_tiff(4, 1, 1, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_LOGL,
                                       COMPRESSION_SGILOG, 1, samples);
  check_alloc a;
  img_record* img = nullptr;
  ASSERT_EQ(read_bytes(tiff, bytes, a, &img), 0) << (log.lines.empty() ? "" : log.lines.back().second);
  EXPECT_EQ(img->type, IMG_CMAP);
  const std::vector<int> got = grey_levels(img);
  const double want[] = {0, srgb(0.05), srgb(0.5), 255};
  for (int x = 0; x < 4; ++x) EXPECT_LE(fabs(got[x] - want[x]), 2) << x;
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(TiffSamplesTest, CmykOfEightAndSixteenBitsIsReadAsImageMagickReadsIt) {
  for (const char* args : {"-colorspace cmyk", "-colorspace cmyk -depth 16 -compress lzw",
                           "-colorspace cmyk -depth 16 -interlace plane",
                           "-colorspace cmyk -depth 16 -define tiff:tile-geometry=16x16"}) {
    SCOPED_TRACE(args);
    const std::string path = magick_file(std::string("rose: ") + args, "tif");
    check_alloc a;
    img_record* img = nullptr;
    log.lines.clear();
    ASSERT_EQ(read_bytes(tiff, read_file(path), a, &img), 0) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_EQ(img->type, IMG_RGBA);
    EXPECT_EQ(img->depth, 24);
    int w = 0, h = 0;
    const std::string want = magick_rgba(path, &w, &h);
    const std::string got = record_rgba(img);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
      // libtiff's conversion truncates; 16-bit inks are scaled to 8 bits before it.
      ASSERT_LE(abs(static_cast<uint8_t>(got[i]) - static_cast<uint8_t>(want[i])), 2) << i;
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// A kind read through libtiff's RGBA interface (CIE L*a*b*) with one strip's data damaged:
// the read fails with libtiff's reason instead of leaving the strip's pixels wrong.
TEST_F(TiffSamplesTest, ADamagedStripReadThroughTheRgbaInterfaceIsAnError) {
  std::string bytes = read_file(magick_file(
      "rose: -colorspace Lab -compress lzw -define tiff:rows-per-strip=8", "tif"));
  check_alloc a;
  img_record* img = nullptr;
  ASSERT_EQ(read_bytes(tiff, bytes, a, &img), 0);
  free_record(img, a);
  // The third strip's offset and length, from libtiff.
  const std::string path = temp_path("tif");
  write_file(path, bytes);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  ASSERT_GE(TIFFNumberOfStrips(t), 3u);
  const uint64_t at = TIFFGetStrileOffset(t, 2), length = TIFFGetStrileByteCount(t, 2);
  TIFFClose(t);
  ASSERT_GT(length, 100u);
  for (uint64_t i = at + length / 4; i < at + length / 4 + 40; ++i)
    bytes[i] = static_cast<char>(i * 37);
  expect_refused_read(tiff, bytes, "ERROR: The TIFF data cannot be processed", true);
}

}  // namespace
