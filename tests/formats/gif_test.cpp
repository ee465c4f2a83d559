// The GIF module: files ImageMagick writes read as ImageMagick reads them (first frame,
// interlacing, transparency, later frames composed), writes that ImageMagick reads back
// pixel for pixel, true colour reduced on the way, and bad or lying files refused with a
// message, before any large block and without a leak.
#include <stdlib.h>
#include <string.h>

#include "formats/host_io_fixture.h"
#include "formats/module_fixture.h"

namespace {

class GifTest : public FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    gif = load("VYRIGGIF");
    ASSERT_NE(gif.read.format, nullptr);
    ASSERT_NE(gif.write.format, nullptr);
    ASSERT_NE(gif.query, nullptr);
  }
  // A GIF made by ImageMagick from `args` (its input images and settings).
  std::string magick_gif(const std::string& args, const char* prefix = "") {
    return magick_file(args, "gif", prefix);
  }
  int32_t write(img_record* img, check_alloc& a, std::string* bytes) {
    return write_bytes(gif, img, a, nullptr, bytes);
  }
  module_table gif{};
};

// Opaque pixels equal, and transparency in the same places (the colour under a transparent
// pixel is not compared).
void expect_same_rgba(const std::string& got, const std::string& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i += 4) {
    ASSERT_EQ(got[i + 3], want[i + 3]) << "pixel " << i / 4;
    if (static_cast<uint8_t>(want[i + 3]) == 255) {
      ASSERT_EQ(got.substr(i, 3), want.substr(i, 3)) << "pixel " << i / 4;
    }
  }
}

}  // namespace

TEST_F(GifTest, ReadsImageMagickFilesAsItReadsThem) {
  struct expect {
    const char* args;
    const char* prefix;
    int width, height;
    bool transparent;
  } cases[] = {
      {"rose: -colors 16", "", 70, 46, false},
      {"rose: -colors 200 -interlace GIF", "", 70, 46, false},
      {"rose: -colors 4", "GIF87:", 70, 46, false},
      {"rose: -colorspace gray -colors 2", "", 70, 46, false},
      {"-size 20x10 xc:none -fill blue -draw 'rectangle 3,3 12,7'", "", 20, 10, true},
      {"-size 7x5 xc:red xc:blue", "", 7, 5, false},  // two frames: the first is read
  };
  for (const expect& e : cases) {
    SCOPED_TRACE(e.args);
    const std::string path = magick_gif(e.args, e.prefix);
    check_alloc a;
    img_record* img = nullptr;
    ASSERT_EQ(read_bytes(gif, read_file(path), a, &img), 0);
    EXPECT_EQ(img->type, IMG_CMAP);
    EXPECT_EQ(img->depth, 8);
    EXPECT_EQ(img->width, e.width);
    EXPECT_EQ(img->height, e.height);
    EXPECT_EQ(img->bytes_line, img->width);
    EXPECT_GE(img->cmap_length, 2);
    EXPECT_EQ((img->aux->transp_flags & 2) != 0, e.transparent);
    if (e.transparent) {
      EXPECT_EQ(img->aux->transp_kind, 2);
    }
    int w = 0, h = 0;
    const std::string want = magick_rgba(path + "[0]", &w, &h);
    expect_same_rgba(record_rgba(img), want);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(GifTest, QueryKnowsBothVersionsOnly) {
  check_alloc a;
  for (const char* yes : {"GIF87a\x01\0\x01\0", "GIF89a\x01\0\x01\0"}) {
    mem_stream s(std::string(yes, 10));
    loc_handle h = handle_for(s, a);
    EXPECT_EQ(gif.query(&h), 0) << yes;
  }
  for (const char* no : {"GIF88a....", "GIF8", "\x89PNG\r\n\x1a\n", ""}) {
    mem_stream s(no);
    loc_handle h = handle_for(s, a);
    EXPECT_EQ(gif.query(&h), IMG_E_NOTMINE) << no;
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(GifTest, WritesEveryRecordFormThatImageMagickReadsBackExactly) {
  const std::vector<cmap_entry> five = {{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535},
                                        {16 * 257, 32 * 257, 48 * 257}, {65535, 65535, 65535}};
  struct form {
    const char* name;
    int type, depth;
    std::vector<cmap_entry> cmap;
    int transparent;
  } forms[] = {
      {"gray1", IMG_GRAY, 1, {}, -1},
      {"cmap1", IMG_CMAP, 1, {{0, 0, 65535}, {65535, 65535, 0}}, -1},
      {"cmap2 short colormap", IMG_CMAP, 2, {{65535, 0, 0}}, -1},  // values past it are black
      {"cmap4", IMG_CMAP, 4, five, -1},
      {"cmap8", IMG_CMAP, 8, five, -1},
      {"cmap8 transparent", IMG_CMAP, 8, five, 3},
  };
  for (const form& f : forms) {
    SCOPED_TRACE(f.name);
    check_alloc a;
    img_record* img = make_image(a, f.type, f.depth, 37, 21, f.cmap);
    if (f.depth == 8)
      for (int32_t i = 0; i < img->data_length; ++i) img->data[i] %= 5;
    if (f.transparent >= 0) {
      img->aux->transp_kind = 2;
      img->aux->transp_flags |= 2;
      img->aux->transp_index = f.transparent;
    }
    std::string out;
    ASSERT_EQ(write(img, a, &out), 0);
    const std::string path = temp_path("gif");
    write_file(path, out);
    EXPECT_EQ(out.substr(0, 6), f.transparent >= 0 ? "GIF89a" : "GIF87a");
    int w = 0, h = 0;
    expect_same_rgba(magick_rgba(path, &w, &h), record_rgba(img));
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 21);
    if (f.transparent < 0) {  // the same image through the PNG module, compared by ImageMagick
      module_table png = load("VYRIGPNG");
      mem_stream ps;
      loc_handle ph = handle_for(ps, a);
      ASSERT_EQ(png.write.format(img, &ph), 0);
      const std::string png_path = temp_path("png");
      write_file(png_path, ps.data);
      EXPECT_EQ(run("/usr/bin/compare -metric AE " + path + " " + png_path + " null: 2>&1"), "0");
    }
    img_record* back = nullptr;
    ASSERT_EQ(read_bytes(gif, out, a, &back), 0);
    EXPECT_TRUE(record_rgba(back) == record_rgba(img));
    EXPECT_EQ(back->aux->transp_flags & 2, img->aux->transp_flags & 2);
    free_record(back, a);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(GifTest, TrueColourIsReducedThroughTheImageOperations) {
  struct reduce {
    int depth;
    const char* options;
    bool transparent;
  } cases[] = {{24, nullptr, false}, {24, "DITHER=FS", false}, {32, "dither=none", false},
               {32, nullptr, true}, {32, "DITHER=FS", true}};
  for (const reduce& r : cases) {
    SCOPED_TRACE(std::to_string(r.depth) + " " + (r.options ? r.options : "") +
                 (r.transparent ? " transparent" : ""));
    log.lines.clear();
    check_alloc a;
    img_record* img = make_image(a, IMG_RGBA, r.depth, 64, 48);
    if (r.depth == 32)
      for (int32_t y = 0; y < img->height; ++y)
        for (int32_t x = 0; x < img->width; ++x)  // a clear band, or no clear pixel at all
          img->data[y * img->bytes_line + x * 4 + 3] = r.transparent && x >= 10 && x < 20 ? 0 : 200;
    std::string out;
    ASSERT_EQ(write_bytes(gif, img, a, r.options, &out), 0);
    EXPECT_TRUE(log.contains("NOTE: The " + std::to_string(r.depth) + "-bit image was reduced to"));
    const std::string path = temp_path("gif");
    write_file(path, out);
    const int colours = atoi(run("/usr/bin/identify -format %k '" + path + "'").c_str());
    EXPECT_GE(colours, 2);
    EXPECT_LE(colours, 256);
    img_record* back = nullptr;
    ASSERT_EQ(read_bytes(gif, out, a, &back), 0);
    EXPECT_EQ(back->type, IMG_CMAP);
    EXPECT_EQ((back->aux->transp_flags & 2) != 0, r.transparent);
    if (r.transparent) {
      EXPECT_LT(back->aux->transp_index, back->cmap_length);
      EXPECT_TRUE(log.contains("fully transparent pixels are the transparent index"));
    }
    // Every pixel near its colour, transparent exactly where it was clear.
    const std::string want = record_rgba(img), got = record_rgba(back);
    ASSERT_EQ(got.size(), want.size());
    double error = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
      const bool clear = r.transparent && static_cast<uint8_t>(want[i + 3]) == 0;
      ASSERT_EQ(static_cast<uint8_t>(got[i + 3]), clear ? 0 : 255) << i / 4;
      if (clear) continue;
      for (int c = 0; c < 3; ++c)
        error += abs(static_cast<uint8_t>(got[i + c]) - static_cast<uint8_t>(want[i + c]));
    }
    EXPECT_LT(error / (64 * 48 * 3), 24.0);
    free_record(back, a);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST_F(GifTest, TrueColourRefusalsLeaveNothingWritten) {
  struct refusal {
    int type, depth;
    const char* options;
    int32_t rc;
    const char* message;
  } cases[] = {
      {IMG_RGBA, 24, "DITHER=ORDERED", IMG_E_BADOPT, "DITHER=ORDERED is not known"},
      {IMG_CMAP, 16, nullptr, IMG_E_UNSUPPORTED, "GIF cannot hold an image of type 0 at depth 16."},
  };
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.message);
    log.lines.clear();
    check_alloc a;
    img_record* img = make_image(a, r.type, r.depth, 8, 8);
    std::string out;
    EXPECT_EQ(write_bytes(gif, img, a, r.options, &out), r.rc);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.contains(r.message)) << (log.lines.empty() ? "" : log.lines.back().second);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
  check_alloc src;
  img_record* img = make_image(src, IMG_RGBA, 32, 30, 20);
  img->data[3] = 0;
  run_alloc_sweep(
      [&](check_alloc& a) {
        mem_stream s;
        loc_handle h = handle_for(s, a);
        return gif.write.format(img, &h);
      },
      IMG_E_NOMEM);
  free_record(img, src);
}

TEST_F(GifTest, LaterFramesAreComposedAsImageMagickCoalescesThem) {
  // A red screen; a blue square cleared afterwards; a green one with a transparent hole
  // whose screen is restored afterwards; a yellow one left in place; an interlaced last one.
  const std::string path = magick_gif(
      "-size 30x20 xc:red "
      "\\( -size 10x10 xc:blue -set page +5+5 -set dispose Background \\) "
      "\\( -size 8x8 xc:lime -fill none -draw 'color 3,3 point' -alpha set -channel A "
      "-fx 'i==3&&j==3?0:1' +channel -set page +12+4 -set dispose Previous \\) "
      "\\( -size 6x6 xc:yellow -set page +20+10 -set dispose None \\) "
      "\\( -size 5x7 xc:navy -set page +1+1 \\) -loop 0 -interlace GIF");
  const std::string base = temp_path("d");
  int status = 0;
  run("/usr/bin/convert " + path + " -coalesce +adjoin " + base + "-%d.png 2>&1", &status);
  ASSERT_EQ(status, 0);
  for (int page = 2; page <= 5; ++page) {
    SCOPED_TRACE(page);
    const std::string frame = base + "-" + std::to_string(page - 1) + ".png";
    temps.push_back(frame);
    check_alloc a;
    img_record* img = nullptr;
    const std::string options = "PAGE=" + std::to_string(page);
    log.lines.clear();
    ASSERT_EQ(read_bytes(gif, read_file(path), a, &img, options.c_str()), 0);
    EXPECT_TRUE(log.contains("NOTE: The file holds 5 frames; frame " + std::to_string(page) +
                             " was read."));
    EXPECT_EQ(img->type, IMG_RGBA);
    EXPECT_EQ(img->depth, page == 2 ? 24 : 32);  // the cleared square stays clear
    int w = 0, h = 0;
    const std::string want = magick_rgba(frame, &w, &h);
    EXPECT_EQ(img->width, 30);
    EXPECT_EQ(img->height, 20);
    expect_same_rgba(record_rgba(img), want);
    free_record(img, a);
    EXPECT_TRUE(a.clean()) << a.report();
  }
  temps.push_back(base + "-0.png");
  // The first frame stays as it was read before, with the count noted.
  check_alloc a;
  img_record* img = nullptr;
  log.lines.clear();
  ASSERT_EQ(read_bytes(gif, read_file(path), a, &img, "page=1"), 0);
  EXPECT_EQ(img->type, IMG_CMAP);
  EXPECT_TRUE(log.contains("NOTE: The file holds 5 frames; frame 1 was read."));
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(GifTest, PagesOutOfRangeAndBrokenFramesAreRefused) {
  const std::string two = read_file(magick_gif("-size 7x5 xc:red xc:blue"));
  const std::string one = read_file(magick_gif("-size 7x5 xc:red"));
  struct bad {
    const char* name;
    std::string bytes;
    const char* options;
    int32_t rc;
    const char* message;
  } cases[] = {
      {"past the last", two, "PAGE=3", IMG_E_BADOPT, "ERROR: PAGE=3 is out of range: the file holds 2 frames."},
      {"one frame", one, "PAGE=2", IMG_E_BADOPT, "ERROR: PAGE=2 is out of range: the file holds 1 frame."},
      {"zero", two, "PAGE=0", IMG_E_BADOPT, "ERROR: PAGE=0 is not a page: pages are counted from 1."},
      {"not a number", two, "PAGE=two", IMG_E_BADOPT, "ERROR: PAGE=two is not a page"},
      {"truncated", two.substr(0, two.size() - 6), "PAGE=2", IMG_E_BADDATA, "ERROR: The GIF data cannot be processed"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.name);
    log.lines.clear();
    check_alloc a;
    img_record* img = nullptr;
    EXPECT_EQ(read_bytes(gif, b.bytes, a, &img, b.options), b.rc);
    EXPECT_EQ(img, nullptr);
    EXPECT_TRUE(log.contains(b.message)) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_TRUE(a.clean()) << a.report();
  }
  // A screen of 30000 x 30000 pixels behind a small frame is not made.
  std::string big = two;
  big[6] = big[8] = static_cast<char>(30000 & 0xFF);
  big[7] = big[9] = static_cast<char>(30000 >> 8);
  log.lines.clear();
  check_alloc a;
  largest_alloc largest(a);
  img_record* img = new_record(a);
  mem_stream s(big);
  loc_handle h = handle_for(s, &largest.pair);
  std::string text = "PAGE=2";
  h.options = text.data();
  EXPECT_EQ(gif.read.format(img, &largest.pair, &h), IMG_E_BADDATA);
  EXPECT_TRUE(log.contains("screen of 30000 x 30000 pixels is out of range"));
  EXPECT_LE(largest.largest, 64 * 1024);
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
  const std::string bytes = read_file(magick_gif("-size 9x9 xc:red xc:blue -set dispose Previous xc:lime"));
  run_alloc_sweep(
      [&](check_alloc& al) {
        img_record* out = nullptr;
        const int32_t rc = read_bytes(gif, bytes, al, &out, "PAGE=3");
        free_record(out, al);
        return rc;
      },
      IMG_E_NOMEM);
}

TEST_F(GifTest, BadFilesAreRefusedWithAMessageAndNoLeak) {
  const std::string good = read_file(magick_gif("rose: -colors 64"));
  // Header, a 2-entry global colormap, then an image descriptor.
  auto tiny = [](int sw, int sh, int w, int h, const std::string& rest) {
    std::string t("GIF89a", 6);
    auto put16 = [&](int v) {
      t.push_back(static_cast<char>(v & 0xFF));
      t.push_back(static_cast<char>(v >> 8));
    };
    put16(sw);
    put16(sh);
    t += std::string("\x80\0\0", 3) + std::string("\0\0\0\xFF\xFF\xFF", 6) + ",";
    put16(0);
    put16(0);
    put16(w);
    put16(h);
    return t + std::string("\0", 1) + rest;
  };
  const std::string lzw = std::string("\x02\x02\x44\x01\0;", 6);
  struct bad {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "ERROR: The data are not a GIF image: the signature is missing."},
      {"signature", "GIF90a" + good.substr(6), "ERROR: The data are not a GIF image"},
      {"truncated", good.substr(0, good.size() / 2), "ERROR: The GIF data cannot be processed"},
      {"header only", good.substr(0, 13), "ERROR: The GIF data cannot be processed"},
      {"no image", std::string("GIF89a\x01\0\x01\0\0\0\0;", 14), "ERROR: The GIF file holds no image."},
      {"65535 square", tiny(65535, 65535, 65535, 65535, lzw),
       "ERROR: An image of 65535 x 65535 pixels is out of range: images hold 1 to 32767 pixels a side."},
      {"30000 square", tiny(30000, 30000, 30000, 30000, lzw),
       "ERROR: The GIF file claims 30000 x 30000 pixels but is far too small to hold them."},
      {"pixels missing", tiny(40, 40, 40, 40, lzw), "ERROR: The GIF data cannot be processed"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.name);
    expect_refused_read(gif, b.bytes, b.message);
  }
}

// A graphic control extension may name a transparent colour past the colormap (found by
// fuzzing): it names no colour of the image, so the image has no transparent index.
TEST_F(GifTest, ATransparentColourPastTheColormapIsDropped) {
  std::string t("GIF89a\x02\0\x02\0\x80\0\0", 13);
  t += std::string("\0\0\0\xFF\xFF\xFF", 6);       // 2 entries: black, white
  t += std::string("!\xF9\x04\x01\0\0\x9C\0", 8);  // transparent index 156
  t += std::string(",\0\0\0\0\x02\0\x02\0\0", 10);
  t += std::string("\x02\x02\x84\x51\0;", 6);          // four pixels of 0
  check_alloc a;
  img_record* img = nullptr;
  ASSERT_EQ(read_bytes(gif, t, a, &img), 0) << (log.lines.empty() ? "" : log.lines.back().second);
  EXPECT_EQ(img->cmap_length, 2);
  EXPECT_EQ(img->aux->transp_flags & 2, 0u);
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST_F(GifTest, EveryAllocationFailureIsReportedAndLeaksNothing) {
  const std::string bytes = read_file(magick_gif("rose: -colors 32 -interlace GIF"));
  run_alloc_sweep(
      [&](check_alloc& a) {
        img_record* img = nullptr;
        const int32_t rc = read_bytes(gif, bytes, a, &img);
        free_record(img, a);
        return rc;
      },
      IMG_E_NOMEM);
  check_alloc src;
  img_record* img = make_image(src, IMG_CMAP, 4, 90, 70, {{1, 2, 3}, {4, 5, 6}});
  run_alloc_sweep(
      [&](check_alloc& a) {
        mem_stream s;
        loc_handle h = handle_for(s, a);
        return gif.write.format(img, &h);
      },
      IMG_E_NOMEM);
  free_record(img, src);
}

TEST_F(GifTest, StreamFailureWhileWritingIsPassedOn) {
  check_alloc a;
  img_record* img = make_image(a, IMG_CMAP, 8, 200, 200, {{1, 2, 3}});
  mem_stream s;
  s.write_limit = 0;
  loc_handle h = handle_for(s, a);
  EXPECT_EQ(gif.write.format(img, &h), static_cast<int32_t>(0x8000F0F0u));
  EXPECT_TRUE(log.contains("ERROR: The image cannot be written: the host stream failed"));
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}

using GifFileTest = HostIoTest;

TEST_F(GifFileTest, FilesAreFoundByTheirSignatureOrByNameAndWritten) {
  REQUIRE_FILES();
  const std::string dir = temp_dir();
  const std::string in = dir + "/rose.gif";
  run("/usr/bin/convert rose: -colors 100 " + in);
  for (const char* options : {static_cast<const char*>(nullptr), "FORMAT=GIF"}) {
    SCOPED_TRACE(options ? options : "(detected)");
    img_record* img = nullptr;
    ASSERT_EQ(read(in, options, &img), 0) << (log.lines.empty() ? "" : log.lines.back().second);
    EXPECT_EQ(name8(img->aux->from_format), "GIF     ");
    const std::string out = dir + "/out.gif";
    ASSERT_EQ(write(img, out, "FORMAT=GIF"), 0);
    EXPECT_EQ(run("/usr/bin/compare -metric AE " + in + " " + out + " null: 2>&1"), "0");
    free_fn(alloc, img);
  }
  close_host();
  open_host(nullptr, VYR_MODULE_DIR, TASK_OPT_NOGIFTIFF);
  img_record* img = nullptr;
  EXPECT_EQ(read(in, "FORMAT=GIF", &img), IMG_E_GIFTIFF_OFF);
  EXPECT_EQ(img, nullptr);
  expect_no_live_blocks();
}

TEST_F(GifFileTest, APhotographIsWrittenAsGifWithoutAStepFirst) {
  REQUIRE_FILES();
  const std::string dir = temp_dir();
  const std::string jpg = dir + "/photo.jpg", out = dir + "/photo.gif";
  run("/usr/bin/convert rose: -resize 300% -quality 90 " + jpg);
  img_record* img = nullptr;
  ASSERT_EQ(read(jpg, nullptr, &img), 0);
  ASSERT_EQ(img->depth, 24);
  ASSERT_EQ(write(img, out, "FORMAT=GIF"), 0) << (log.lines.empty() ? "" : log.lines.back().second);
  EXPECT_TRUE(log.contains("NOTE: The 24-bit image was reduced to"));
  free_fn(alloc, img);
  const int colours = atoi(run("/usr/bin/identify -format %k " + out).c_str());
  EXPECT_GT(colours, 64);
  EXPECT_LE(colours, 256);
  // Near the photograph: the mean error of a sample well under a tenth of its range.
  const double rmse = atof(run("/usr/bin/compare -metric RMSE " + jpg + " " + out +
                               " null: 2>&1 | sed 's/.*(\\(.*\\))/\\1/'").c_str());
  EXPECT_LT(rmse, 0.05);
  expect_no_live_blocks();
}
