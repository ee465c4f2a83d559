// The WebP module: files cwebp makes read as dwebp decodes them (lossless exactly, lossy
// within 2 a sample), files we write decoded by dwebp, the options, and bad or lying files
// refused with a message, before any large block and without a leak.
#include <stdlib.h>
#include <string.h>

#include "formats/host_io_fixture.h"
#include "formats/module_fixture.h"

namespace {

// Lossy data decode the same with the same library; the margin allows a dwebp that
// upsamples its chroma another way.
constexpr int kLossySlack = 2;

// Every test checks the module against an outside tool or a fixed message. Pictures go through
// cwebp into the module, or from the module through dwebp, and both sides are compared as plain
// RGBA strings. SetUp loads the function table into webp before each test, and the two helpers run
// the command line tools on temporary files.
class WebpTest : public FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    webp = load("VYRIGWBP");
    ASSERT_NE(webp.read.format, nullptr);
    ASSERT_NE(webp.write.format, nullptr);
    // A fatal failure in SetUp keeps the test body from running, so no test calls through a null
    // pointer of the table.
    ASSERT_NE(webp.query, nullptr);
  }
  // The file as dwebp decodes it (through a PAM file, which keeps alpha), as RGBA.
  std::string dwebp_rgba(const std::string& path, int* w, int* h) {
    const std::string pam = temp_path("pam");
    int status = 0;
    run("/usr/bin/dwebp -quiet -pam '" + path + "' -o '" + pam + "' 2>&1", &status);
    // ASSERT_EQ works only in functions that return void, so a failed tool is noted here and the
    // caller goes on with whatever the file gives.
    EXPECT_EQ(status, 0) << path;
    return magick_rgba(pam, w, h);
  }
  // A WebP made by cwebp from an ImageMagick picture.
  std::string cwebp_file(const std::string& magick, const std::string& args) {
    // The picture passes through a PNG, which is lossless, so any loss comes from the cwebp
    // arguments alone.
    const std::string png = magick_file(magick, "png");
    const std::string out = temp_path("webp");
    int status = 0;
    run("/usr/bin/cwebp -quiet " + args + " '" + png + "' -o '" + out + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << args;
    return out;
  }
  module_table webp{};
};

// Reports the largest difference once instead of failing at each sample. The size check comes
// first because the loop indexes want by the length of got; its ASSERT leaves only this helper,
// not the test that called it.
void expect_near(const std::string& got, const std::string& want, int slack) {
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    // Plain char may be signed: without the casts the neighbours 127 and 128 would count as 127
    // and -128, a difference of 255 instead of 1.
    const int d = abs(static_cast<uint8_t>(got[i]) - static_cast<uint8_t>(want[i]));
    if (d > worst) worst = d;
  }
  EXPECT_LE(worst, slack);
}

}  // namespace

TEST_F(WebpTest, FilesOfCwebpReadAsDwebpDecodesThem) {
  struct expect {
    const char* magick;
    const char* args;
    int depth, slack;
  } cases[] = {
      {"rose:", "-lossless", 24, 0},
      {"rose: -alpha set -channel A -fx i/w +channel", "-lossless -exact", 32, 0},
      {"rose:", "-q 80", 24, kLossySlack},
      {"rose: -resize 37x23!", "-q 10 -m 6", 24, kLossySlack},  // odd sizes: chroma at the edge
      {"rose: -alpha set -channel A -fx j/h +channel", "-q 60", 32, kLossySlack},
  };
  for (const expect& e : cases) {
    SCOPED_TRACE(std::string(e.magick) + " " + e.args);
    const std::string path = cwebp_file(e.magick, e.args);
    // Each case has its own allocator, so a leak is reported under the trace of the case that made
    // it.
    check_alloc a;
    img_record* img = nullptr;
    log.lines.clear();
    ASSERT_EQ(read_bytes(webp, read_file(path), a, &img), 0);
    // The message is built only when the check fails, and then the log holds a line, so front() is
    // valid.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front().second;
    EXPECT_EQ(img->type, IMG_RGBA);
    EXPECT_EQ(img->depth, e.depth);
    EXPECT_EQ(img->a_depth, e.depth == 32 ? 8 : 0);
    int w = 0, h = 0;
    const std::string want = dwebp_rgba(path, &w, &h);
    EXPECT_EQ(img->width, w);
    EXPECT_EQ(img->height, h);
    expect_near(record_rgba(img), want, e.slack);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(WebpTest, WrittenFilesDecodeWithDwebp) {
  struct form {
    int type, depth;
    std::vector<cmap_entry> cmap;
    const char* options;
    int slack;  // -1: lossy, compared loosely below
    bool transparent_index;
  } cases[] = {
      {IMG_RGBA, 24, {}, "LOSSLESS", 0, false},
      {IMG_RGBA, 32, {}, "LOSSLESS", 0, false},
      {IMG_CMAP, 4, {{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}}, "lossless", 0, true},
      {IMG_GRAY, 1, {}, "LOSSLESS", 0, false},
      {IMG_RGBA, 24, {}, "QUALITY=100", -1, false},
      {IMG_RGBA, 32, {}, nullptr, -1, false},
  };
  for (const form& f : cases) {
    SCOPED_TRACE(std::to_string(f.type) + "/" + std::to_string(f.depth) + " " +
                 (f.options ? f.options : ""));
    check_alloc a;
    img_record* img = make_image(a, f.type, f.depth, 41, 29, f.cmap);
    // Marks entry 1 of the three-colour map, pure green, as transparent. This is set before the
    // write, and the wanted pixels are later taken from the same record.
    if (f.transparent_index) {
      img->aux->transp_flags |= 2;
      img->aux->transp_index = 1;
    }
    std::string out;
    ASSERT_EQ(write_bytes(webp, img, a, f.options, &out), 0);
    const std::string path = temp_path("webp");
    write_file(path, out);
    int w = 0, h = 0;
    const std::string decoded = dwebp_rgba(path, &w, &h);
    EXPECT_EQ(w, 41);
    EXPECT_EQ(h, 29);
    const std::string want = record_rgba(img);
    if (f.slack >= 0) {
      // Compared inside EXPECT_TRUE so that a failure doesn't print two binary strings of 41 x 29
      // x 4 = 4756 bytes.
      EXPECT_TRUE(decoded == want);
    } else {
      // The pattern of make_image is noisy; a lossy coder keeps its mean.
      ASSERT_EQ(decoded.size(), want.size());
      // Mean absolute difference over all samples, alpha included: with 4756 of them the sum must
      // stay below 190240.
      double sum = 0;
      for (size_t i = 0; i < want.size(); ++i)
        sum += abs(static_cast<uint8_t>(decoded[i]) - static_cast<uint8_t>(want[i]));
      EXPECT_LT(sum / static_cast<double>(want.size()), 40.0);
    }
    img_record* back = nullptr;
    ASSERT_EQ(read_bytes(webp, out, a, &back), 0);
    // The module's own reading is held against dwebp's output, not the source image, so exact
    // equality can be asked of the lossy cases too.
    EXPECT_TRUE(record_rgba(back) == decoded);
    free_record(back, a);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(WebpTest, QualityChoosesTheSizeAndBadOptionsAreRefused) {
  check_alloc a;
  img_record* img = make_image(a, IMG_RGBA, 24, 64, 64);
  std::string low, high;
  ASSERT_EQ(write_bytes(webp, img, a, "QUALITY=5", &low), 0);
  ASSERT_EQ(write_bytes(webp, img, a, "QUALITY=95", &high), 0);
  EXPECT_LT(low.size(), high.size());
  // The codes tell apart a number out of range, a value that is no number, a flag given a value
  // and an unknown key, though the last three share one message text.
  struct refusal {
    const char* options;
    int32_t rc;
    const char* message;
  } cases[] = {
      {"QUALITY=101", IMG_E_BADOPT, "QUALITY=101 is out of range: a WebP quality is from 0 to 100."},
      {"QUALITY=-1", IMG_E_BADOPT, "QUALITY=-1 is out of range"},
      {"QUALITY=high", IMG_E_BADNUM, "it takes QUALITY= and LOSSLESS"},
      {"LOSSLESS=YES", IMG_E_FLAGVALUE, "it takes QUALITY= and LOSSLESS"},
      {"SPEED=3", IMG_E_UNKKEY, "it takes QUALITY= and LOSSLESS"},
  };
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.options);
    log.lines.clear();
    std::string out;
    EXPECT_EQ(write_bytes(webp, img, a, r.options, &out), r.rc);
    // A refusal must come before any output: not even a header may have been written.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.contains(r.message)) << (log.lines.empty() ? "" : log.lines.back().second);
  }
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(WebpTest, QueryKnowsTheRiffSignatureOfWebpOnly) {
  check_alloc a;
  // The explicit length of 16 keeps the zero bytes, where a bare literal would stop after five
  // characters. The two long probes differ from the eighth byte on, so RIFF alone can't be enough;
  // the short ones must give the same refusal rather than a read error.
  struct probe {
    std::string bytes;
    int32_t rc;
  } cases[] = {{std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), 0},
               {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), IMG_E_NOTMINE},
               {"RIFF", IMG_E_NOTMINE},
               {"", IMG_E_NOTMINE}};
  for (const probe& p : cases) {
    mem_stream s(p.bytes);
    loc_handle h = handle_for(s, a);
    EXPECT_EQ(webp.query(&h), p.rc);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(WebpTest, BadFilesAreRefusedWithAMessageAndNoLeak) {
  const std::string lossy = read_file(cwebp_file("rose:", "-q 70"));
  const std::string lossless = read_file(cwebp_file("rose:", "-lossless"));
  // The lossless header's 14-bit width and height (less one) set to a claim.
  auto claim = [&](uint32_t side) {
    std::string b = lossless;
    // Skips the four letters of the chunk name, its four-byte size and the one signature byte, to
    // reach the packed dimensions.
    const size_t at = b.find("VP8L") + 9;
    uint32_t bits = 0;
    memcpy(&bits, &b[at], 4);
    // Width less one fills bits 0 to 13 and height less one bits 14 to 27; the mask keeps the top
    // four bits as they were. A side of 16384 stores 16383, the most 14 bits can hold, and gives
    // the row of 16384 x 3 = 49152 bytes named in the message. A side of 4000 needs only 12000
    // bytes a row, so it is refused for the file's small size instead.
    bits = (bits & 0xF0000000u) | (side - 1) | ((side - 1) << 14);
    memcpy(&b[at], &bits, 4);
    return b;
  };
  std::string flipped = lossy;
  // Starting at byte 40 leaves the container and frame headers whole, so the damage is met in the
  // compressed data and not in the signature or size.
  for (size_t i = 40; i < flipped.size(); i += 5) flipped[i] = static_cast<char>(~flipped[i]);
  const std::string anim = magick_file("-size 8x8 xc:red xc:blue -loop 0", "webp");
  struct bad {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "ERROR: The data are not a WebP image: the signature is missing."},
      {"riff of another kind", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "ERROR: The data are not a WebP image"},
      {"header only", lossy.substr(0, 20), "ERROR: The WebP file ends early."},
      {"truncated lossy", lossy.substr(0, lossy.size() / 2), "ERROR: The WebP data cannot be processed"},
      {"truncated lossless", lossless.substr(0, lossless.size() / 2), "ERROR: The WebP data cannot be processed"},
      {"flipped bytes", flipped, "ERROR: The WebP data cannot be processed"},
      {"16384 square", claim(16384), "ERROR: An image of 16384 x 16384 pixels at depth 24 is too large: its rows would hold 49152 bytes"},
      {"4000 square", claim(4000), "ERROR: The WebP file claims 4000 x 4000 pixels but is far too small"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.name);
    expect_refused_read(webp, b.bytes, b.message);
  }
  // Runs only if ImageMagick really wrote an animation chunk; a still picture would not earn this
  // message.
  if (read_file(anim).find("ANIM") != std::string::npos)
    expect_refused_read(webp, read_file(anim), "ERROR: The WebP file is an animation");
}

TEST_F(WebpTest, EveryAllocationFailureIsReportedAndLeaksNothing) {
  const std::string bytes = read_file(cwebp_file("rose: -alpha set", "-lossless"));
  run_alloc_sweep(
      [&](check_alloc& a) {
        img_record* img = nullptr;
        const int32_t rc = read_bytes(webp, bytes, a, &img);
        free_record(img, a);
        return rc;
      },
      IMG_E_NOMEM);
  // The source image has its own allocator, so the sweep covers only what the writer allocates,
  // and one image serves all its runs.
  check_alloc src;
  img_record* img = make_image(src, IMG_CMAP, 8, 50, 40, {{1, 2, 3}, {4000, 5000, 6000}});
  run_alloc_sweep(
      [&](check_alloc& a) {
        mem_stream s;
        loc_handle h = handle_for(s, a);
        // The handle keeps a pointer into text, which must therefore outlive the call to format.
        std::string text = "QUALITY=50";
        h.options = text.data();
        return webp.write.format(img, &h);
      },
      IMG_E_NOMEM);
  free_record(img, src);
}

using WebpFileTest = HostIoTest;

TEST_F(WebpFileTest, FilesAreFoundByTheirSignatureAndWrittenByName) {
  REQUIRE_FILES();
  const std::string dir = temp_dir();
  const std::string png = dir + "/in.png", out = dir + "/out.webp";
  run("/usr/bin/convert rose: " + png);
  img_record* img = nullptr;
  ASSERT_EQ(read(png, nullptr, &img), 0);
  // LOSSLESS is what lets the pixels be compared exactly with the PNG at the end.
  ASSERT_EQ(write(img, out, "FORMAT=WEBP LOSSLESS"), 0)
      << (log.lines.empty() ? "" : log.lines.back().second);
  free_fn(alloc, img);
  // The record was just freed; clearing the pointer keeps a failed read from leaving a stale one.
  img = nullptr;
  ASSERT_EQ(read(out, nullptr, &img), 0) << (log.lines.empty() ? "" : log.lines.back().second);
  // The format name is eight characters, padded with blanks.
  EXPECT_EQ(name8(img->aux->from_format), "WEBP    ");
  int w = 0, h = 0;
  EXPECT_TRUE(record_rgba(img) == magick_rgba(png, &w, &h));
  free_fn(alloc, img);
  // Comes after both records are freed, since either would still count as live.
  expect_no_live_blocks();
}
