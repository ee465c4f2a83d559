// What a reader may take: a stream that never ends (a device of zeros) is not read past the
// signature it lacks, libjpeg's working memory is held in the caller's allocator, and a read
// through the host stops at the host's memory ceiling with the ceiling named.
#include <string.h>

#include "formats/host_io_fixture.h"
#include "formats/module_fixture.h"

namespace {

using BoundsTest = FormatTest;

TEST_F(BoundsTest, AStreamWithoutEndIsNotReadPastTheSignatureItLacks) {
  struct reader_case {
    const char* module;
    const char* message;
  } cases[] = {
      {"VYRIGPNG", "ERROR: The data are not a PNG image: the signature is missing."},
      {"VYRIGJPG", "ERROR: The data are not a JPEG image: the signature is missing."},
      {"VYRIGGIF", "ERROR: The data are not a GIF image: the signature is missing."},
      {"VYRIGTIF", "ERROR: The data are not a TIFF image: the signature is missing."},
      {"VYRIGPNM", "ERROR: The PNM file is not valid: it does not begin with P1 to P6."},
      {"VYRIGCAT", "ERROR: The catalog image entry is not valid: it does not begin with VYRIMG01."},
  };
  for (const reader_case& c : cases) {
    SCOPED_TRACE(c.module);
    const module_table m = load(c.module);
    ASSERT_NE(m.read.format, nullptr);
    check_alloc a;
    mem_stream s;
    s.endless = 0;
    s.piece = 4096;
    loc_handle h = handle_for(s, a);
    img_record* img = new_record(a);
    log.lines.clear();
    EXPECT_NE(m.read.format(img, a, &h), 0);
    EXPECT_TRUE(log.has(c.message)) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_LE(s.delivered, 64 * 1024);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

// A progressive JPEG keeps every coefficient of the image until its last scan: libjpeg's
// buffer for them is asked of the caller's allocator before it is taken, and a refusal
// there is a refused read.
TEST_F(BoundsTest, ProgressiveJpegCoefficientsAreHeldInTheCallersAllocator) {
  const module_table jpeg = load("VYRIGJPG");
  const std::string bytes =
      read_file(magick_file("-size 1024x512 plasma:fractal -colorspace gray -interlace JPEG", "jpg"));
  check_alloc a;
  largest_alloc big(a);
  mem_stream s(bytes);
  loc_handle h = handle_for(s, &big.pair);
  img_record* img = new_record(a);
  ASSERT_EQ(jpeg.read.format(img, &big.pair, &h), 0);
  // 128 x 64 blocks of 64 coefficients of 2 bytes: 1 MiB, twice the grey image's data.
  EXPECT_GE(big.largest, 1 << 20);
  EXPECT_EQ(img->data_length, 1024 * 512);
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
  run_alloc_sweep(
      [&](check_alloc& sweep) {
        img_record* out = nullptr;
        const int32_t rc = read_bytes(jpeg, bytes, sweep, &out);
        free_record(out, sweep);
        return rc;
      },
      IMG_E_NOMEM);
}

using CeilingIoTest = HostIoTest;

TEST_F(CeilingIoTest, AnImageLargerThanTheCeilingIsRefusedNamingIt) {
  const std::string dir = temp_dir();
  const std::string png = dir + "/big.png", jpg = dir + "/big.jpg";
  run("/usr/bin/convert -size 4000x3000 xc:gray +noise Random " + png);
  run("/usr/bin/convert -size 3000x2000 xc:gray +noise Random -interlace JPEG " + jpg);
  setenv("VYR_MAX_MEMORY", "8M", 1);
  open_host();
  unsetenv("VYR_MAX_MEMORY");
  ASSERT_EQ(vyr_host_memory_limit(host), 8 << 20);
  for (const std::string& name : {png, jpg}) {
    SCOPED_TRACE(name);
    log.lines.clear();
    img_record* img = nullptr;
    EXPECT_EQ(read(name, nullptr, &img), IMG_E_NOMEM);
    EXPECT_EQ(img, nullptr);
    EXPECT_TRUE(log.contains("would pass the memory ceiling of 8.0 MiB (VYR_MAX_MEMORY)"));
    expect_no_live_blocks();
  }
  // What fits is read.
  run("/usr/bin/convert -size 300x200 xc:red " + png);
  img_record* img = nullptr;
  ASSERT_EQ(read(png, nullptr, &img), 0);
  free_fn(alloc, img);
  expect_no_live_blocks();
}

}  // namespace
