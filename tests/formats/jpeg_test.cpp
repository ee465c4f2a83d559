// The JPEG module: grey, colour, progressive and CMYK files ImageMagick writes read as it
// reads them (within the codec's rounding), the JFIF density, writes of every record form
// that ImageMagick reads back close to what was written, QUALITY=, and bad or lying files
// refused with a message, before any large block and without a leak.
#include <stdlib.h>
#include <string.h>

#include "formats/host_io_fixture.h"
#include "formats/module_fixture.h"

namespace {

class JpegTest : public FormatTest {
 protected:
  // The base set-up runs before the module is loaded. The entry points are asserted here, so a
  // missing one stops the test before its body calls through a null pointer.
  void SetUp() override {
    FormatTest::SetUp();
    jpeg = load("VYRIGJPG");
    ASSERT_NE(jpeg.read.format, nullptr);
    ASSERT_NE(jpeg.write.format, nullptr);
    ASSERT_NE(jpeg.query, nullptr);
  }
  std::string magick_jpeg(const std::string& args) {
    return magick_file(args, "jpg");
  }
  int32_t write(img_record* img, check_alloc& a, const char* options, std::string* bytes) {
    return write_bytes(jpeg, img, a, options, bytes);
  }
  module_table jpeg{};
};

// A record with smooth contents (JPEG keeps gradients close; noise it does not).
img_record* smooth_image(check_alloc& a, int type, int depth, int w, int h,
                         const std::vector<cmap_entry>& cmap = {}) {
  // The one-bit and packed forms below OR their bits in, so they rely on make_record handing over
  // zeroed rows.
  img_record* img = make_record(a, type, depth, w, h, cmap);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = img->data + y * img->bytes_line;
    for (int x = 0; x < w; ++x) {
      if (type == IMG_GRAY) {
        // The left half stays 0 and the right half becomes 1, leftmost pixel in the highest bit: x
        // = 34 sets 0x80 >> 2 = 0x20 in byte 4.
        if (x >= w / 2) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else if (type == IMG_CMAP) {
        // Spreads the colour map evenly over the width and stays below its size: 16 colours over
        // 64 pixels give 4 pixels an index, and x = 63 gives 1008 / 64 = 15.
        const int v = (x * static_cast<int>(cmap.size())) / w;
        // Below depth 8 the leftmost pixel takes the high bits of a byte: at depth 4, x = 0 shifts
        // by 4 and x = 1 shifts by 0.
        if (depth == 8) row[x] = static_cast<uint8_t>(v);
        else row[x * depth / 8] |= static_cast<uint8_t>(v << (8 - depth - (x * depth) % 8));
      } else {
        uint8_t* px = row + x * (depth / 8);
        // The ramp fits a byte up to x = 63 (252) and wraps to 0 at 64. Wider or taller images
        // therefore get hard edges, which JPEG keeps less closely; the test that compares pixels
        // with the source stays at 64 x 40.
        px[0] = static_cast<uint8_t>(x * 4);
        px[1] = static_cast<uint8_t>(y * 4);
        px[2] = static_cast<uint8_t>(128 + x - y);
        if (depth == 32) px[3] = static_cast<uint8_t>(x * 7);
      }
    }
  }
  return img;
}

// The mean and the largest difference of the colour samples (alpha left out).
void compare_rgb(const std::string& got, const std::string& want, double* mean, int* largest) {
  // A size mismatch fails the test and returns before either result is written, so the callers set
  // their variables beforehand.
  ASSERT_EQ(got.size(), want.size());
  int64_t sum = 0;
  *largest = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    // Samples come as four bytes a pixel with alpha last. The mean divides by the three colour
    // samples alone: 70 x 46 pixels are 12880 bytes, hence 9660 samples.
    if (i % 4 == 3) continue;
    const int d = abs(static_cast<uint8_t>(got[i]) - static_cast<uint8_t>(want[i]));
    sum += d;
    if (d > *largest) *largest = d;
  }
  *mean = got.empty() ? 0 : static_cast<double>(sum) / (got.size() / 4 * 3);
}

// The file with its frame header claiming `w` x `h` pixels.
std::string with_size(std::string jpeg, int w, int h) {
  // Starts after the two-byte start marker and looks for a baseline (C0) or progressive (C2) frame
  // header. The bound of i + 9 keeps the furthest write, at i + 8, inside the file.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    const auto m = static_cast<uint8_t>(jpeg[i + 1]);
    if (static_cast<uint8_t>(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC2)) {
      // After the marker come two length bytes and one precision byte, then height before width,
      // high byte first: 30000 is stored as 0x75 0x30. Only the claim changes; the compressed data
      // stay as they were.
      jpeg[i + 5] = static_cast<char>(h >> 8);
      jpeg[i + 6] = static_cast<char>(h & 0xFF);
      jpeg[i + 7] = static_cast<char>(w >> 8);
      jpeg[i + 8] = static_cast<char>(w & 0xFF);
      return jpeg;
    }
  }
  // ASSERT macros need a function returning void, so the failure is added by hand and the file
  // goes back unchanged.
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

}  // namespace

TEST_F(JpegTest, ReadsImageMagickFilesAsItReadsThem) {
  struct expect {
    const char* args;
    int type, depth, cmap_length;
  } cases[] = {
      {"rose:", IMG_RGBA, 24, 0},
      {"rose: -interlace JPEG", IMG_RGBA, 24, 0},
      {"rose: -sampling-factor 1x1", IMG_RGBA, 24, 0},
      {"rose: -colorspace gray", IMG_CMAP, 8, 256},
      {"rose: -colorspace cmyk", IMG_RGBA, 24, 0},
  };
  // The rose picture is 70 x 46. Grey files are expected as a 256-entry colour map at depth 8, the
  // others, CMYK included, as 24-bit colour.
  for (const expect& e : cases) {
    SCOPED_TRACE(e.args);
    const std::string path = magick_jpeg(e.args);
    check_alloc a;
    img_record* img = nullptr;
    ASSERT_EQ(read_bytes(jpeg, read_file(path), a, &img), 0);
    EXPECT_EQ(img->type, e.type);
    EXPECT_EQ(img->depth, e.depth);
    EXPECT_EQ(img->cmap_length, e.cmap_length);
    EXPECT_EQ(img->width, 70);
    EXPECT_EQ(img->height, 46);
    // Rows carry no padding: 210 bytes at depth 24 and 70 at depth 8.
    EXPECT_EQ(img->bytes_line, 70 * e.depth / 8);
    EXPECT_EQ(img->data_length, img->bytes_line * 46);
    EXPECT_EQ(img->a_depth, 0);
    int w = 0, h = 0;
    double mean = 0;
    int largest = 0;
    compare_rgb(record_rgba(img), magick_rgba(path, &w, &h), &mean, &largest);
    // Two decoders may round differently, so a sample may be off by 2 but no more.
    EXPECT_LE(largest, 2);
    // The record was allocated from `a`, so it has to be freed before `a` is asked whether it is
    // clean.
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(JpegTest, ResolutionComesFromTheJfifDensity) {
  struct expect {
    const char* args;
    // JFIF can count per centimetre, which has to be turned into dots per inch: 40 x 2.54 = 101.6,
    // rounded to 102. Without a unit the numbers are no resolution, so 0 is expected.
    int xdpi, ydpi;
  } cases[] = {
      {"rose: -density 300x200 -units PixelsPerInch", 300, 200},
      {"rose: -density 40 -units PixelsPerCentimeter", 102, 102},
      {"rose: -density 3x2 -units Undefined", 0, 0},  // an aspect ratio only
  };
  for (const expect& e : cases) {
    SCOPED_TRACE(e.args);
    check_alloc a;
    img_record* img = nullptr;
    ASSERT_EQ(read_bytes(jpeg, read_file(magick_jpeg(e.args)), a, &img), 0);
    EXPECT_EQ(img->xdpi, e.xdpi);
    EXPECT_EQ(img->ydpi, e.ydpi);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(JpegTest, QueryKnowsItsSignatureOnly) {
  check_alloc a;
  mem_stream yes(std::string("\xFF\xD8\xFF\xE0", 4));
  loc_handle hy = handle_for(yes, a);
  EXPECT_EQ(jpeg.query(&hy), 0);
  // A wrong third byte, a signature cut after two bytes, another format and no data at all. The
  // explicit length of 4 matters for the first: it holds a zero byte, at which the string would
  // otherwise end and become the same as the second.
  for (const std::string& no : {std::string("\xFF\xD8\x00\xE0", 4), std::string("\xFF\xD8"),
                                std::string("GIF89a"), std::string()}) {
    mem_stream s(no);
    loc_handle h = handle_for(s, a);
    EXPECT_EQ(jpeg.query(&h), IMG_E_NOTMINE);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(JpegTest, WritesEveryRecordFormThatImageMagickReadsBack) {
  std::vector<cmap_entry> ramp16, colours;
  for (int i = 0; i < 16; ++i) {
    // 65535 / 15 is exactly 4369 (0x1111), so each step has equal high and low bytes and loses
    // nothing when cut to 8 bits: i = 5 gives 0x5555.
    const auto v = static_cast<uint16_t>(i * 65535 / 15);
    ramp16.push_back({v, v, v});
    colours.push_back({v, static_cast<uint16_t>(65535 - v), 32768});
  }
  // The two grey ramps differ from the coloured map only in their entries, so the expected "Gray"
  // shows that the writer looks at the colours and not just at the record type.
  struct form {
    const char* name;
    int type, depth;
    std::vector<cmap_entry> cmap;
    const char* colourspace;  // as ImageMagick reports it
    int largest;              // the largest difference allowed (hard edges ring)
  } forms[] = {
      {"rgb24", IMG_RGBA, 24, {}, "sRGB", 24},
      {"rgba32 drops alpha", IMG_RGBA, 32, {}, "sRGB", 24},
      {"grey ramp cmap8", IMG_CMAP, 8, ramp16, "Gray", 40},
      {"grey ramp cmap4", IMG_CMAP, 4, ramp16, "Gray", 40},
      {"colour cmap8", IMG_CMAP, 8, colours, "sRGB", 60},
      {"gray1", IMG_GRAY, 1, {}, "Gray", 80},
  };
  for (const form& f : forms) {
    SCOPED_TRACE(f.name);
    check_alloc a;
    img_record* img = smooth_image(a, f.type, f.depth, 64, 40, f.cmap);
    // Different values on the two axes, so that swapping them would show.
    img->xdpi = 150;
    img->ydpi = 75;
    std::string out;
    ASSERT_EQ(write(img, a, nullptr, &out), 0);
    const std::string path = temp_path("jpg");
    write_file(path, out);
    // No options were passed to the writer, so the 90 here pins its default quality. The units are
    // forced to inches to make the printed densities comparable with xdpi and ydpi.
    EXPECT_EQ(run("/usr/bin/identify -format '%[colorspace] %Q %x %y' -units PixelsPerInch " +
                  path + " 2>/dev/null"),
              std::string(f.colourspace) + " 90 150 75");
    int w = 0, h = 0;
    double mean = 0;
    int largest = 0;
    compare_rgb(magick_rgba(path, &w, &h), record_rgba(img), &mean, &largest);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 40);
    // The mean holds the whole picture close, while the looser per-form limit on the largest
    // difference leaves room for ringing at hard edges.
    EXPECT_LE(mean, 3.0);
    EXPECT_LE(largest, f.largest);

    img_record* back = nullptr;
    ASSERT_EQ(read_bytes(jpeg, out, a, &back), 0);
    // The record form does not survive the trip: whatever was written as grey, even from one bit a
    // pixel, comes back as a colour map, and the rest as true colour.
    EXPECT_EQ(back->type, std::string(f.colourspace) == "Gray" ? IMG_CMAP : IMG_RGBA);
    EXPECT_EQ(back->xdpi, 150);
    EXPECT_EQ(back->ydpi, 75);
    // compare_rgb returns void, so the comma operator runs it and then yields the test on
    // `largest`. It runs only if the pixels are not identical, and compares with ImageMagick's
    // reading of the file, not with the source record.
    EXPECT_TRUE(record_rgba(back) == magick_rgba(path, &w, &h) ||
                (compare_rgb(record_rgba(back), magick_rgba(path, &w, &h), &mean, &largest), largest <= 2));
    free_record(back, a);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(JpegTest, QualityChoosesTheCompression) {
  check_alloc a;
  img_record* img = smooth_image(a, IMG_RGBA, 24, 64, 64);
  std::string low, high;
  ASSERT_EQ(write(img, a, "QUALITY=10", &low), 0);
  // Lower case on purpose: the option key must be accepted in either case.
  ASSERT_EQ(write(img, a, "quality=100", &high), 0);
  EXPECT_LT(low.size(), high.size());
  for (const auto& [bytes, q] : {std::pair{low, "10"}, std::pair{high, "100"}}) {
    const std::string path = temp_path("jpg");
    write_file(path, bytes);
    // A smaller file alone would not prove the number was used, so ImageMagick's estimate of the
    // quality must match it exactly.
    EXPECT_EQ(run("/usr/bin/identify -format %Q " + path + " 2>/dev/null"), q);
  }
  struct bad {
    const char* options;
    int32_t rc;
    const char* message;
  } cases[] = {
      {"QUALITY=0", IMG_E_BADOPT, "ERROR: QUALITY=0 is out of range: a JPEG quality is from 1 to 100."},
      {"QUALITY=101", IMG_E_BADOPT, "ERROR: QUALITY=101 is out of range: a JPEG quality is from 1 to 100."},
      {"COMPRESS=LZW", IMG_E_UNKKEY,
       "ERROR: The JPEG writer cannot use the options \"COMPRESS=LZW\": it takes QUALITY= alone."},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.options);
    // Cleared for each case, so a message left by the previous one cannot satisfy the check.
    log.lines.clear();
    std::string out;
    EXPECT_EQ(write(img, a, b.options, &out), b.rc);
    // A refusal over options must come before the first byte goes out.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.has(b.message)) << (log.lines.empty() ? "" : log.lines.back().second);
  }
  log.lines.clear();
  std::string out;
  // For a value that is no number, only a failure, an empty output and some message are required;
  // the code and wording are left open.
  EXPECT_NE(write(img, a, "QUALITY=high", &out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(log.lines.empty());
  free_record(img, a);
  img = smooth_image(a, IMG_RGBA, 16, 8, 8);
  EXPECT_EQ(write(img, a, nullptr, &out), IMG_E_UNSUPPORTED);
  EXPECT_TRUE(log.has("ERROR: JPEG cannot hold an image of type 1 at depth 16."));
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(JpegTest, BadFilesAreRefusedWithAMessageAndNoLeak) {
  // The variants matter because the size check depends on the frame: progressive files have a
  // minimum size that can be worked out from their blocks.
  const std::string good = read_file(magick_jpeg("rose:"));
  const std::string progressive = read_file(magick_jpeg("rose: -interlace JPEG"));
  const std::string progressive_grey = read_file(magick_jpeg("rose: -colorspace gray -interlace JPEG"));
  const std::string progressive_cmyk = read_file(magick_jpeg("rose: -colorspace cmyk -interlace JPEG"));
  // The entropy-coded data of the scan cut off and the end marker put right after.
  const std::string cut_scan = good.substr(0, good.size() * 3 / 4) + "\xFF\xD9";
  // The size claims are false on purpose. 12000 square in grey is 1500 x 1500 = 2,250,000 blocks,
  // at one bit each at least 281,250 bytes, far more than the small file holds. 65000 x 10 is few
  // pixels but breaks the limit of 32767 a side, so it must get the range message instead. The cut
  // scan ends in a proper end marker, so only the missing data give it away.
  struct bad {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "ERROR: The data are not a JPEG image: the signature is missing."},
      {"signature", "\xFF\xD9\xFF" + good.substr(3), "ERROR: The data are not a JPEG image"},
      {"truncated", good.substr(0, good.size() / 2), "ERROR: The JPEG data cannot be processed"},
      {"truncated progressive", progressive.substr(0, progressive.size() / 2),
       "ERROR: The JPEG data cannot be processed"},
      {"headers only", good.substr(0, 100), "ERROR: The JPEG data cannot be processed"},
      {"30000 square", with_size(good, 30000, 30000),
       "ERROR: The JPEG file claims 30000 x 30000 pixels but is far too small to hold them."},
      {"65000 wide", with_size(good, 65000, 10), "ERROR: An image of 65000 x 10 pixels is out of range: images hold 1 to 32767 pixels a side."},
      // Progressive data code every 8 x 8 block in their first scan, at one bit at least.
      {"progressive grey 12000 square", with_size(progressive_grey, 12000, 12000),
       "ERROR: The JPEG file claims 12000 x 12000 pixels but is far too small to hold them."},
      {"progressive cmyk 8000 square", with_size(progressive_cmyk, 8000, 8000),
       "ERROR: The JPEG file claims 8000 x 8000 pixels but is far too small to hold them."},
      {"scan cut short", cut_scan,
       "ERROR: The JPEG data cannot be processed: Corrupt JPEG data: premature end of data segment."},
      {"no pixels", with_size(good, 0, 46), "ERROR: The JPEG data cannot be processed"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.name);
    expect_refused_read(jpeg, b.bytes, b.message);
  }
}

TEST_F(JpegTest, EveryAllocationFailureIsReportedAndLeaksNothing) {
  // Grey and CMYK take different routes to a record, a colour map and a colour conversion, so both
  // are swept. The file is made once outside the sweep, as the function inside may run many times.
  for (const char* args : {"rose: -colorspace gray", "rose: -colorspace cmyk"}) {
    SCOPED_TRACE(args);
    const std::string bytes = read_file(magick_jpeg(args));
    run_alloc_sweep(
        [&](check_alloc& a) {
          img_record* img = nullptr;
          const int32_t rc = read_bytes(jpeg, bytes, a, &img);
          // Runs after failed reads too, with `img` starting as null. The record is released here
          // so that whatever remains in the allocator is a leak of the reader.
          free_record(img, a);
          return rc;
        },
        IMG_E_NOMEM);
  }
  // The source record lives in its own allocator, so the failures injected through `a` and the
  // blocks counted there belong to the writer alone.
  check_alloc src;
  img_record* img = smooth_image(src, IMG_RGBA, 32, 90, 70);
  run_alloc_sweep(
      [&](check_alloc& a) {
        mem_stream s;
        loc_handle h = handle_for(s, a);
        // A writable array that lives until the call returns, since the handle only points at it.
        char options[] = "QUALITY=75";
        h.options = options;
        return jpeg.write.format(img, &h);
      },
      IMG_E_NOMEM);
  free_record(img, src);
}

TEST_F(JpegTest, StreamFailureWhileWritingIsPassedOn) {
  // A limit of 0 fails the very first write; 5000 fails with part of the file already out. The
  // picture is 300 x 300 so that its file is larger than that. Both values are spelled as int64_t
  // because the list needs a single type.
  for (int64_t limit : {int64_t{0}, int64_t{5000}}) {
    SCOPED_TRACE(limit);
    log.lines.clear();
    check_alloc a;
    img_record* img = smooth_image(a, IMG_RGBA, 24, 300, 300);
    mem_stream s;
    s.write_limit = limit;
    loc_handle h = handle_for(s, a);
    // The code is compared exactly, so the writer may not replace it with one of its own. The cast
    // is needed because the constant does not fit a positive int32_t.
    EXPECT_EQ(jpeg.write.format(img, &h), static_cast<int32_t>(0x8000F0F0u));
    EXPECT_TRUE(log.contains("ERROR: The image cannot be written: the host stream failed"));
    // The codec stops because of the stream here, and that must not also be reported as bad JPEG
    // data.
    EXPECT_FALSE(log.contains("JPEG data cannot be processed"));
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

using JpegFileTest = HostIoTest;

TEST_F(JpegFileTest, FilesAreFoundByTheirSignatureOrByNameAndWrittenWithQuality) {
  // Has to come first: it opens the host that read, write and free_fn work through.
  REQUIRE_FILES();
  const std::string dir = temp_dir();
  const std::string in = dir + "/rose.jpeg";
  run("/usr/bin/convert rose: " + in);
  // Null options leave the format to be detected from the data; the second round names it. The
  // cast gives both list elements the same type, without which the list's type cannot be deduced.
  for (const char* options : {static_cast<const char*>(nullptr), "FORMAT=JPEG"}) {
    SCOPED_TRACE(options ? options : "(detected)");
    img_record* img = nullptr;
    ASSERT_EQ(read(in, options, &img), 0) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_EQ(name8(img->aux->from_format), "JPEG    ");
    const std::string out = dir + "/out.jpg";
    ASSERT_EQ(write(img, out, "FORMAT=JPEG QUALITY=50"), 0);
    EXPECT_EQ(run("/usr/bin/identify -format '%Q %w %h' " + out), "50 70 46");
    // The refused write leaves an error pending in the host. Taking it on the next line checks
    // that, and keeps it from reaching the next round.
    EXPECT_EQ(write(img, out, "FORMAT=JPEG QUALITY=200"), IMG_E_BADOPT);
    EXPECT_EQ(vyr_host_take_error(host), 1);
    free_fn(alloc, img);
  }
  // Asked while the host is still open, as the counts come from its allocator.
  expect_no_live_blocks();
}

namespace {

// The file with an APP1 segment of `exif` (the TIFF structure after "Exif\0\0") put right
// after its start marker.
std::string with_exif(const std::string& jpeg, const std::string& exif) {
  // The explicit length keeps the two zero bytes, which would otherwise end the string after
  // "Exif".
  const std::string body = std::string("Exif\0\0", 6) + exif;
  // A segment's length counts its own two bytes but not the marker, and is stored high byte first.
  // The 26 bytes of exif_entry make a body of 32, so n = 34 is written as 0x00 0x22.
  const size_t n = body.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF) +
         body + jpeg.substr(2);
}

// A little-endian TIFF structure of one directory entry (tag, type, count, value).
std::string exif_entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value,
                       uint32_t dir = 8) {
  std::string t("II*\0", 4);
  // Writes the lowest byte first, as "II" announces: tag 0x0112 in two bytes becomes 12 01.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) t.push_back(static_cast<char>(v >> (8 * i)));
  };
  // The offset counts from the start of the TIFF structure, and 8 is just past this header.
  // Another `dir` changes only this pointer; the directory itself is still written at 8, which
  // lets a test aim the pointer at the wrong place.
  put(dir, 4);
  put(1, 2);
  put(tag, 2);
  put(type, 2);
  put(count, 4);
  // A short sits in the first two bytes of the four-byte field. In little-endian order writing 6
  // as four bytes gives 06 00 00 00, so the same call serves shorts and longs.
  put(value, 4);
  // A next-directory offset of 0 ends the chain.
  put(0, 4);
  return t;
}

}  // namespace

TEST_F(JpegTest, TheExifOrientationTurnsTheImageUprightAsImageMagickDoes) {
  for (const char* kind : {"", "-colorspace gray"}) {
    // The sides differ, so a missing swap shows, and neither is a multiple of 8, so the picture
    // has partly filled blocks at its edges. The "!" forces the exact size instead of keeping the
    // proportions.
    const std::string base = magick_jpeg("rose: -resize 45x29! " + std::string(kind));
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(kind) + " orientation " + std::to_string(orientation));
      const std::string path = temp_path("jpg");
      // A fresh copy for each orientation, because exiftool rewrites the file in place and `base`
      // is needed unturned later.
      write_file(path, read_file(base));
      int status = 0;
      run("/usr/bin/exiftool -q -overwrite_original -n -Orientation=" +
              std::to_string(orientation) + " " + path + " 2>&1",
          &status);
      ASSERT_EQ(status, 0);
      // Saved as PNG, which is lossless, so that turning the picture adds no second round of JPEG
      // error to the expected pixels.
      const std::string upright = magick_file(path + " -auto-orient", "png");
      for (const char* options : {static_cast<const char*>(nullptr), "ORIENT=KEEP"}) {
        check_alloc a;
        img_record* img = nullptr;
        ASSERT_EQ(read_bytes(jpeg, read_file(path), a, &img, options), 0);
        int w = 0, h = 0;
        // With ORIENT=KEEP the tag must be ignored, so the pixels of the untagged file are
        // expected; by default the turned ones are.
        const std::string want = magick_rgba(options ? base : upright, &w, &h);
        EXPECT_EQ(img->width, w);
        EXPECT_EQ(img->height, h);
        EXPECT_TRUE(record_rgba(img) == want);
        free_record(img, a);
        EXPECT_TRUE(a.clean()) << a.report();
      }
    }
  }
}

TEST_F(JpegTest, ATurnSwapsTheResolutionsAndBrokenExifIsReadAsStored) {
  const std::string base = read_file(magick_jpeg("rose: -units PixelsPerInch -density 300x150"));
  check_alloc a;
  img_record* img = nullptr;
  // Tag 0x0112 as one short with value 6 is a quarter turn: 70 x 46 becomes 46 wide, and 300 x 150
  // dots per inch become 150 x 300.
  ASSERT_EQ(read_bytes(jpeg, with_exif(base, exif_entry(0x0112, 3, 1, 6)), a, &img), 0);
  EXPECT_EQ(img->width, 46);
  EXPECT_EQ(img->xdpi, 150);
  EXPECT_EQ(img->ydpi, 300);
  free_record(img, a);
  // Each case breaks one rule: a value outside 1 to 8, a wrong type, a wrong count, a directory
  // offset beyond the 26 bytes or inside the 8-byte header, an entry cut in the middle of its type
  // field (byte 13), and a wrong byte-order mark.
  struct broken {
    const char* name;
    std::string exif;
  } cases[] = {
      {"value 9", exif_entry(0x0112, 3, 1, 9)},
      {"a long, not a short", exif_entry(0x0112, 4, 1, 6)},
      {"two values", exif_entry(0x0112, 3, 2, 6)},
      {"directory past the segment", exif_entry(0x0112, 3, 1, 6, 4000)},
      {"directory inside the header", exif_entry(0x0112, 3, 1, 6, 2)},
      {"cut short", exif_entry(0x0112, 3, 1, 6).substr(0, 13)},
      {"not tiff", std::string("XX*\0\x08\0\0\0", 8)},
  };
  for (const broken& b : cases) {
    SCOPED_TRACE(b.name);
    log.lines.clear();
    ASSERT_EQ(read_bytes(jpeg, with_exif(base, b.exif), a, &img), 0);
    EXPECT_EQ(img->width, 70);
    // A broken tag costs nothing but the turn: the read succeeds at the stored width and logs no
    // message.
    EXPECT_TRUE(log.lines.empty());
    free_record(img, a);
  }
  EXPECT_EQ(read_bytes(jpeg, base, a, &img, "ORIENT=UPSIDE"), IMG_E_BADOPT);
  EXPECT_TRUE(log.contains("ERROR: ORIENT=UPSIDE is not known"));
  EXPECT_TRUE(a.clean()) << a.report();
  // Value 7 also swaps the sides, so the sweep reaches the allocations made for turning as well as
  // those for decoding.
  run_alloc_sweep(
      [&](check_alloc& al) {
        img_record* out = nullptr;
        const int32_t rc = read_bytes(jpeg, with_exif(base, exif_entry(0x0112, 3, 1, 7)), al, &out);
        free_record(out, al);
        return rc;
      },
      IMG_E_NOMEM);
}
