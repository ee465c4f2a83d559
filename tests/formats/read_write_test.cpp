// Reading and writing files end to end through the real host: the registry from the system
// library, the format modules from the module path, files through the host's streams.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "formats/host_io_fixture.h"

using ReadWriteTest = HostIoTest;

// Each case names the format, gives no options, gives empty options or asks for AUTODET. All must
// arrive at the row whose name the table expects, which from_format holds padded with blanks to
// eight characters.
TEST_F(ReadWriteTest, ReadsByNameByDetectionAndWithAutodet) {
  REQUIRE_FILES();
  const std::string dir = temp_dir();
  // The length is given because the samples include a zero byte, where a plain C string would end:
  // 11 bytes of header and 3 samples make 14.
  write_file(dir + "/grey.pgm", std::string("P5\n3 1\n255\n\x00\x80\xFF", 14));
  struct read_case {
    std::string file;
    const char* options;
    const char* format;
  } cases[] = {
      {kPngData + "rgb8.png", "FORMAT=PNG", "PNG     "},
      {kPngData + "rgb8.png", nullptr, "PNG     "},
      {kPngData + "p8t.png", "format=autodet", "PNG     "},
      {kPngData + "rgb8i.png", "IFORMAT=PNG", "PNG     "},
      {dir + "/grey.pgm", "FORMAT=PNM", "PNM     "},
      {dir + "/grey.pgm", "", "PNM     "},
      {dir + "/grey.pgm", "IFORMAT=AUTODET", "PNM     "},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.file + " " + (c.options ? c.options : "(no options)"));
    img_record* img = nullptr;
    ASSERT_EQ(read(c.file, c.options, &img), 0) << (log.lines.empty() ? "" : log.lines.back().second);
    ASSERT_NE(img, nullptr);
    ASSERT_NE(img->aux, nullptr);
    EXPECT_EQ(name8(img->aux->from_format), c.format);
    EXPECT_EQ(name8(img->aux->from_device), "        ");
    int w = 0, h = 0;
    // ImageMagick decodes the same file independently, so a wrong pixel shows even when the format
    // name is right.
    EXPECT_EQ(record_rgba(img), magick_rgba(c.file, &w, &h));
    free_fn(alloc, img);
  }
  expect_no_live_blocks();
}

TEST_F(ReadWriteTest, RefusalsOfTheReadOperation) {
  REQUIRE_FILES();
  const std::string png = kPngData + "rgb8.png";
  struct refusal {
    const char* options;
    int32_t rc;
  } cases[] = {
      {"IFORMAT=PNG HFORMAT=BMP", IMG_E_FMTCONFLICT},
      {"FORMAT=CLIPBOAR IFORMAT=PNG", IMG_E_FMTCONFLICT},
      {"FORMAT=XYZ", IMG_E_NOREADER},   // no reader, and no display for a host format
      {"IFORMAT=XYZ", IMG_E_NOREADER},  // registry formats only
      {"FORMAT=CAL", IMG_E_NOREADER},   // the catalog rows are never chosen by name
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.options);
    // The pointer starts as a non-null dummy, so finding it null afterwards proves that the failed
    // read cleared it.
    img_record* img = reinterpret_cast<img_record*>(0x1);
    EXPECT_EQ(read(png, c.options, &img), c.rc);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(vyr_host_take_error(host), 1);
  }
  expect_no_live_blocks();
}

TEST_F(ReadWriteTest, TaskOptionForbidsRegistryModules) {
  // The host is opened again with the usual module path and one task option added, so the refusal
  // comes from the option and not from modules that cannot be found.
  open_host(nullptr, VYR_MODULE_DIR, TASK_OPT_NOMODULES);
  img_record* img = nullptr;
  const int32_t rc = read(kPngData + "rgb8.png", "FORMAT=PNG", &img);
  // The read's own return code tells whether the host serves files, so this test has to come
  // before the expected code is compared.
  if (rc == VYR_HOST_S_NOTAVAIL) GTEST_SKIP() << "the host serves no files";
  EXPECT_EQ(rc, IMG_E_MODULES_OFF);
  EXPECT_EQ(img, nullptr);
  expect_no_live_blocks();
}

// The file read is a good PNG and the module path is left at its default, so only the cut-down
// registry can cause the refusals. They must come by name, by detection and even for a name that
// belongs to one of the remaining rows.
TEST_F(ReadWriteTest, RegistryOfTwoReaderRowsRefusesEveryRead) {
  const std::string lib = temp_dir();
  std::ifstream shipped(std::string(VYR_SOURCE_DIR) + "/data/vyrhelp/imagerw.tsv");
  std::string line, table;
  int readers = 0;
  while (std::getline(shipped, line)) {
    // Keep the header and the two catalog rows; later rows become writers only.
    if (line.empty() || line[0] == '#' || line.rfind("EXT:", 0) == 0) {
      // getline drops the line end, so it is put back for the table to stay one row to a line.
      table += line + "\n";
      continue;
    }
    // The tabs on both sides make the whole field match, so a longer name containing one of these
    // does not count. Rows that match neither name are not copied.
    if (line.find("\tVYRIGCAT\t") != std::string::npos || line.find("\tVYRIGCAL\t") != std::string::npos) {
      ++readers;
      table += line + "\n";
    }
  }
  // Guards the premise of the test: if the shipped table cannot be read or no longer has both
  // rows, the test stops here instead of passing for another reason.
  ASSERT_EQ(readers, 2);
  write_file(lib + "/imagerw.tsv", table);
  open_host(lib.c_str());
  if (!host_has_files()) GTEST_SKIP() << "the host serves no files";
  for (const char* options : {"FORMAT=PNG", "", "FORMAT=PNM", "FORMAT=CAL"}) {
    SCOPED_TRACE(options);
    img_record* img = nullptr;
    EXPECT_EQ(read(kPngData + "rgb8.png", options, &img), IMG_E_NOREADER);
    EXPECT_EQ(img, nullptr);
  }
  expect_no_live_blocks();
}

TEST_F(ReadWriteTest, ThirtyTwoBitImagesAsPngAndThroughA24BitCopyAsPnm) {
  open_host(nullptr, VYR_MODULE_DIR, TASK_OPT_TRACE);
  if (!host_has_files()) GTEST_SKIP() << "the host serves no files";
  img_record* img = nullptr;
  ASSERT_EQ(read(kPngData + "rgba8.png", "FORMAT=PNG", &img), 0);
  ASSERT_EQ(img->depth, 32);
  const std::string before = record_rgba(img);
  const std::string dir = temp_dir();

  // Cleared so that the check after the PNG write sees only what that write logged.
  log.lines.clear();
  ASSERT_EQ(write(img, dir + "/out.png", "FORMAT=PNG"), 0);
  EXPECT_FALSE(log.contains("Converting 32 bit to 24 bit."));
  int w = 0, h = 0;
  EXPECT_EQ(magick_rgba(dir + "/out.png", &w, &h), before);  // alpha kept
  // Colour type 6 in a PNG header is truecolour with alpha, so the file itself stores the fourth
  // channel.
  EXPECT_EQ(run("/usr/bin/identify -format '%[png:IHDR.color-type-orig]' " + dir + "/out.png"), "6");

  ASSERT_EQ(write(img, dir + "/out.ppm", "FORMAT=PNM"), 0);
  EXPECT_TRUE(log.has("Converting 32 bit to 24 bit."));
  std::string opaque = before;
  // Pixels are four bytes with alpha last, so bytes 3, 7, 11 and so on become 255. PPM has no
  // alpha, and ImageMagick reports its pixels as opaque.
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = '\xFF';
  EXPECT_EQ(magick_rgba(dir + "/out.ppm", &w, &h), opaque);
  EXPECT_EQ(read_file(dir + "/out.ppm").substr(0, 2), "P6");
  // The caller's image is untouched by the conversion.
  EXPECT_EQ(img->depth, 32);
  EXPECT_EQ(record_rgba(img), before);

  // Both files come back through detection as they were written.
  img_record* back = nullptr;
  ASSERT_EQ(read(dir + "/out.png", nullptr, &back), 0);
  EXPECT_EQ(record_rgba(back), before);
  // Freed before the next read reuses the pointer; otherwise the block would still be live at the
  // final check.
  free_fn(alloc, back);
  ASSERT_EQ(read(dir + "/out.ppm", nullptr, &back), 0);
  EXPECT_EQ(record_rgba(back), opaque);
  EXPECT_EQ(name8(back->aux->from_format), "PNM     ");
  free_fn(alloc, back);
  free_fn(alloc, img);
  expect_no_live_blocks();
}

TEST_F(ReadWriteTest, WriteNeedsAFormatAWriterAndNoConflict) {
  REQUIRE_FILES();
  img_record* img = nullptr;
  ASSERT_EQ(read(kPngData + "g8.png", nullptr, &img), 0);
  const std::string dir = temp_dir();
  // A read without options can detect the format from the file's bytes, but a write has none to
  // look at, so it ends with the same code as an unknown name.
  EXPECT_EQ(write(img, dir + "/a", nullptr), IMG_E_NOWRITER);
  EXPECT_EQ(write(img, dir + "/a", "FORMAT=XYZ"), IMG_E_NOWRITER);
  EXPECT_EQ(write(img, dir + "/a", "FORMAT=PDF HFORMAT=BMP"), IMG_E_FMTCONFLICT);
  EXPECT_NE(access((dir + "/a").c_str(), F_OK), 0);  // nothing was written
  free_fn(alloc, img);
  expect_no_live_blocks();
}

TEST_F(ReadWriteTest, BadFilesFailCleanlyAndStayUntouched) {
  const std::string lib = temp_dir();
  std::string table = read_file(std::string(VYR_SOURCE_DIR) + "/data/vyrhelp/imagerw.tsv");
  // Adds a row whose module does not exist, for the FORMAT=MIS case. The table must be written
  // before the host is opened on its directory.
  table += "mis\tMIS\tVYRIGMIS\tA format whose module is missing\tN\tY\tY\tY\t0\t0\t\t0\t\n";
  write_file(lib + "/imagerw.tsv", table);
  open_host(lib.c_str());
  if (!host_has_files()) GTEST_SKIP() << "the host serves no files";

  const std::string dir = temp_dir();
  const std::string good = read_file(kPngData + "rgb8i.png");
  std::string huge = "P5\n30000 30000\n255\n";
  // The header takes 19 bytes, so padding the file to 100 leaves 81 for the raster, the number the
  // expected message names.
  huge.resize(100, '\x7F');
  struct bad {
    const char* name;
    std::string bytes;
    const char* options;
    int32_t rc;
    const char* message;
  } cases[] = {
      {"cut.png", good.substr(0, good.size() - 50), "FORMAT=PNG", IMG_E_BADDATA,
       "ERROR: The PNG data cannot be processed"},
      {"cut2.png", good.substr(0, good.size() - 50), nullptr, IMG_E_BADDATA,
       "ERROR: The PNG data cannot be processed"},
      {"bad.ppm", "P6\n2 2\n255\n\x01\x02", "FORMAT=PNM", IMG_E_BADDATA,
       "ERROR: The PNM file claims 2 x 2 pixels"},
      {"huge.pgm", huge, nullptr, IMG_E_BADDATA,
       "ERROR: The PNM file claims 30000 x 30000 pixels but holds only 81 bytes"},
      {"junk.bin", "nothing an image", nullptr, IMG_E_NOREADER, nullptr},
      {"mis.png", good, "FORMAT=MIS", IMG_E_BADARG,
       "ERROR: The format module VYRIGMIS cannot be loaded"},
  };
  for (const bad& b : cases) {
    SCOPED_TRACE(b.name);
    const std::string path = dir + "/" + b.name;
    write_file(path, b.bytes);
    // Taken after the file is written and before it is read. Comparing times to the nanosecond
    // also catches a rewrite that puts back identical bytes.
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    log.lines.clear();
    img_record* img = reinterpret_cast<img_record*>(0x1);
    EXPECT_EQ(read(path, b.options, &img), b.rc);
    EXPECT_EQ(img, nullptr);
    if (b.message) {
      EXPECT_TRUE(log.contains(b.message)) << log.lines.size();
    }
    EXPECT_EQ(read_file(path), b.bytes);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Checked inside the loop so that a leaked block is reported under the case that caused it.
    expect_no_live_blocks();
  }
}

TEST_F(ReadWriteTest, ARowAndAModuleFileMakeANewFormat) {
  // A new module file on the module path (here the PNM module under another name) and a
  // row naming it: the format exists without rebuilding anything.
  const std::string mods = temp_dir();
  // The shell echoes ok only if the copy succeeded, so the output serves as the check.
  ASSERT_EQ(run("cp '" VYR_MODULE_DIR "/vyrigpnm.so' '" + mods + "/vyrignet.so' && echo ok"), "ok\n");
  const std::string lib = temp_dir();
  std::string table = read_file(std::string(VYR_SOURCE_DIR) + "/data/vyrhelp/imagerw.tsv");
  table += "pam\tNETPBM\tVYRIGNET\tNetpbm through a module of its own\tN\tY\tY\tY\t0\t0\t\t0\t\n";
  write_file(lib + "/imagerw.tsv", table);
  // Both directories are on the path, separated by a colon, so the shipped modules stay available
  // beside the new one.
  const std::string path = mods + ":" VYR_MODULE_DIR;
  open_host(lib.c_str(), path.c_str());
  if (!host_has_files()) GTEST_SKIP() << "the host serves no files";
  const std::string dir = temp_dir();
  write_file(dir + "/in.ppm", "P3\n1 1\n255\n1 2 3\n");
  img_record* img = nullptr;
  ASSERT_EQ(read(dir + "/in.ppm", "FORMAT=NETPBM", &img), 0);
  // The name comes from the registry row: the same module code is recorded as PNM when reached
  // through its own row.
  EXPECT_EQ(name8(img->aux->from_format), "NETPBM  ");
  ASSERT_EQ(write(img, dir + "/out.ppm", "FORMAT=NETPBM"), 0);
  // The plain P3 input comes back as raw P6: 11 bytes of header and the three samples.
  EXPECT_EQ(read_file(dir + "/out.ppm"), std::string("P6\n1 1\n255\n\x01\x02\x03", 14));
  free_fn(alloc, img);
  expect_no_live_blocks();
}

TEST_F(ReadWriteTest, AWriteTheModuleRefusesLeavesTheOldFile) {
  REQUIRE_FILES();
  img_record* img = nullptr;
  ASSERT_EQ(read(kPngData + "rgb8.png", nullptr, &img), 0);
  const std::string dir = temp_dir();
  // The old file holds a different picture from the one being written, so truncating, replacing or
  // partly overwriting it would show in the comparison.
  const std::string old_png = read_file(kPngData + "g8.png");
  for (const char* format : {"PNG", "PNM"}) {
    SCOPED_TRACE(format);
    const std::string path = dir + "/keep." + format;
    write_file(path, old_png);
    // Only the depth field changes; the pixel block stays as it was read.
    img->depth = 16;  // RGBA at 16 bits a pixel: no module here can hold it
    const int32_t rc = write(img, path, (std::string("FORMAT=") + format).c_str());
    // Restored straight after the write, before anything else uses the record, so the next format
    // and the final free see it as it was read.
    img->depth = 24;
    EXPECT_EQ(rc, IMG_E_UNSUPPORTED);
    EXPECT_TRUE(log.contains("cannot hold an image of type 1 at depth 16"));
    EXPECT_EQ(read_file(path), old_png);
  }
  free_fn(alloc, img);
  expect_no_live_blocks();
}

// The formats that hold transparency get the 32-bit image itself: TIFF and WebP keep the
// alpha sample, GIF makes the fully transparent pixels its transparent colour.
TEST_F(ReadWriteTest, ThirtyTwoBitImagesKeepTheirTransparencyInEveryFormatThatHoldsIt) {
  open_host(nullptr, VYR_MODULE_DIR, TASK_OPT_TRACE);
  if (!host_has_files()) GTEST_SKIP() << "the host serves no files";
  // The image is built here and not read through the host, so it has an allocator of its own,
  // emptied at the end of the test.
  check_alloc a;
  img_record* img = make_image(a, IMG_RGBA, 32, 12, 7);
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x) {
      // Rows are stepped by bytes_line and not by width. The largest values, 11 * 20 = 220 and 6 *
      // 30 = 180, fit in a byte, and the 56 opaque pixels have distinct colours, few enough for a
      // GIF palette with a transparent entry to spare.
      uint8_t* p = img->data + y * img->bytes_line + 4 * x;
      p[0] = static_cast<uint8_t>(x * 20);
      p[1] = static_cast<uint8_t>(y * 30);
      p[2] = 90;
      p[3] = x < 4 ? 0 : 255;  // a transparent band on the left
    }
  const std::string dir = temp_dir();
  struct format_case {
    const char* format;
    const char* file;
  };
  const format_case cases[] = {{"FORMAT=TIFF", "out.tif"},
                               {"FORMAT=WEBP LOSSLESS", "out.webp"},
                               {"FORMAT=GIF", "out.gif"}};
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.format);
    log.lines.clear();
    ASSERT_EQ(write(img, dir + "/" + c.file, c.format), 0);
    EXPECT_FALSE(log.has("Converting 32 bit to 24 bit."));
    int w = 0, h = 0;
    const std::string back = magick_rgba(dir + "/" + c.file, &w, &h);
    // Asserted before the indexing below, which would run past the end of a shorter result.
    ASSERT_EQ(back.size(), 12u * 7 * 4);
    // The columns are the two edges of the image and the two sides of the band's border.
    for (int x : {0, 3, 4, 11}) {
      // Looks at the alpha bytes of row 5: for x = 4 the index is (60 + 4) * 4 + 3 = 259, the
      // first opaque pixel of that row.
      EXPECT_EQ(static_cast<uint8_t>(back[(5 * 12 + x) * 4 + 3]), x < 4 ? 0 : 255) << "x " << x;
    }
  }
  a.free_all();
}
