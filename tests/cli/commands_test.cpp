// info, formats, compare, barcode, dump and undump end to end, with their exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>

#include "run.h"

using clitest::info;
using clitest::sample;
using clitest::vyrimg;

// Checks the order of the listing by comparing offsets in the text, so the two headings act as the
// bounds of the readers' section.
TEST(CliCommands, FormatsListsTheRegistry) {
  clitest::result r = vyrimg({"formats"});
  if (clitest::not_available(r)) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(r.out.rfind("Readers:\n", 0), 0u);
  EXPECT_NE(r.out.find("\nWriters:\n"), std::string::npos);
  // The catalog formats lead the readers; PNG is read and written.
  size_t readers = r.out.find("Readers:"), writers = r.out.find("Writers:");
  EXPECT_LT(r.out.find("CAT "), r.out.find("PNG "));
  // A PNG missing from the whole list also fails here, since npos is larger than any offset.
  EXPECT_LT(r.out.find("PNG ", readers), writers);
  EXPECT_NE(r.out.find("PNG ", writers), std::string::npos);
}

TEST(CliCommands, InfoDescribesEachFileAndGoesOnAfterABadOne) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // The signature is right and the rest is not, so the file is recognised as PNG before it fails.
  clitest::write_file(dir / "bad.png", "\x89PNG\r\n\x1a\n not really");
  clitest::result r = vyrimg({"info", sample("colour.png"), dir / "bad.png", sample("grey.pgm")});
  EXPECT_EQ(r.status, 2);
  ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
  EXPECT_NE(r.err.find("bad.png"), std::string::npos);
  auto f = info(sample("colour.png"));
  EXPECT_EQ(f["width"], "128");
  EXPECT_EQ(f["height"], "96");
  EXPECT_EQ(f["type"], "RGBA");
  EXPECT_EQ(f["depth"], "24");
  // 128 pixels of 3 bytes each, with no padding.
  EXPECT_EQ(f["bytes per line"], "384");
  EXPECT_EQ(f["colormap length"], "0");
  EXPECT_EQ(f["format"], "PNG");
  EXPECT_EQ(f["device"], "(none)");
  EXPECT_NE(r.out.find("grey.pgm"), std::string::npos);
  EXPECT_EQ(info(sample("grey.pgm"))["format"], "PNM");
}

// The exit status carries the answer: 0 for equal images, 1 for different ones. A difference is no
// error, so stderr stays empty in that case.
TEST(CliCommands, CompareSaysWhetherImagesDiffer) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::result same = vyrimg({"compare", sample("colour.png"), sample("colour.ppm")});
  if (clitest::not_available(same)) GTEST_SKIP() << same.err;
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.out.find("No Difference."), std::string::npos) << same.out;
  EXPECT_NE(same.out.find("differences: 0"), std::string::npos);

  // colour-b.png has one 16 x 16 patch painted black.
  clitest::result differ =
      vyrimg({"compare", sample("colour.png"), sample("colour-b.png"), "--diff", dir / "d.png"});
  EXPECT_EQ(differ.status, 1) << differ.err;
  EXPECT_EQ(differ.err, "");
  EXPECT_NE(differ.out.find("differences were found in the data"), std::string::npos);
  // The count is in pixels: 16 * 16 = 256.
  EXPECT_NE(differ.out.find("differences: 256"), std::string::npos) << differ.out;
  auto f = info(dir / "d.png");
  // The difference image is bilevel, one bit for each pixel, and as wide as the inputs.
  EXPECT_EQ(f["type"], "GRAY");
  EXPECT_EQ(f["depth"], "1");
  EXPECT_EQ(f["width"], "128");
}

// The text must be the same by three routes: located in the image, read with --skip-locate and a
// region, and read as extended Code 39. The two runs on blank.png then separate an image without a
// barcode, status 1, from an unusable region, status 2.
TEST(CliCommands, BarcodePrintsTheTextAlone) {
  VYR_NEED_READING();
  clitest::result r = vyrimg({"barcode", sample("barcode39.png"), "--type", "code39"});
  if (clitest::not_available(r)) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "VYRIMGU-42\n");
  r = vyrimg({"barcode", sample("barcode39.png"), "--type", "code39", "--skip-locate",
              "--region", "0,0,-1,-1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "VYRIMGU-42\n");
  // The text holds none of the extended pairs, so extended Code 39 reads it the same.
  r = vyrimg({"barcode", sample("barcode39.png"), "--type", "code39x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "VYRIMGU-42\n");
  // No barcode is a valid "no": status 1 and the reason on one line.
  r = vyrimg({"barcode", sample("blank.png"), "--type", "code128"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
  // A region outside the image is bad input.
  r = vyrimg({"barcode", sample("blank.png"), "--type", "code39", "--region", "0,0,64,31"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
}

// Takes an image through dump and undump and lets compare judge the result, so its pixels are
// checked and not only its header fields.
TEST(CliCommands, DumpAndUndumpKeepTheImage) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::result r = vyrimg({"dump", sample("colour.png"), dir / "colour.dmp"});
  if (clitest::not_available(r)) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  // The 14-character mark begins after the first four bytes of the file.
  EXPECT_EQ(clitest::read_file(dir / "colour.dmp").substr(4, 14), "VYR/IMAGE DUMP");
  r = vyrimg({"undump", dir / "colour.dmp", dir / "back.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = vyrimg({"compare", sample("colour.png"), dir / "back.png"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A file that is not a dump file.
  clitest::write_file(dir / "junk.dmp", std::string(200, 'x'));
  r = vyrimg({"undump", dir / "junk.dmp", dir / "junk.png"});
  // Any failure status will do here; what matters is that no output file is left.
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(clitest::exists(dir / "junk.png"));
}

// Writes an image as a catalog entry and reads it back in a separate run, so the entry has to come
// from storage.
TEST(CliCommands, CatalogEntriesAreWrittenAndReadBack) {
  VYR_NEED_READING();
  if (!clitest::exists(std::string(VYR_MODULE_DIR) + "/vyrigcat.so"))
    GTEST_SKIP() << "the catalog format module is not built";
  clitest::temp_dir dir;
  const std::string lib = "--library";
  // Ties the library name VYRTEST to the temporary directory. Each run needs the mapping again,
  // because nothing carries it from one process to the next.
  const std::string map = "VYRTEST=" + dir.path();
  clitest::result r = vyrimg({sample("colour.png"), "--quant", "16",
                              "catalog:VYRTEST.PICS.COLOUR", lib, map});
  if (clitest::not_available(r)) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.status, 0) << r.err;
  r = vyrimg({"catalog:VYRTEST.PICS.COLOUR", dir / "back.png", lib, map});
  ASSERT_EQ(r.status, 0) << r.err;
  // The 16 colours made by --quant must survive both the write and the read.
  EXPECT_EQ(info(dir / "back.png")["colormap length"], "16");
  r = vyrimg({"catalog:VYRTEST.PICS.NOSUCH", dir / "x.png", lib, map});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
}

// Runs a table of bad command lines and holds each to the same form: the expected status, one line
// on stderr that names the culprit, and no o.png. Status 2 covers unusable inputs and option
// values; 3 is expected for the output whose directory does not exist.
TEST(CliCommands, EveryFailureIsOneLineInWordsWithItsStatus) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // A PNG signature and then a chunk header cut short.
  clitest::write_file(dir / "corrupt.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12) + "IHDR");
  // Neither the content nor the extension names a known format, so nothing can identify the file.
  clitest::write_file(dir / "unknown.xyz", "no image format starts like this");
  struct failure {
    std::vector<std::string> args;
    int status;
    // A std::string, since one case expects the path of the temporary directory, known only at run
    // time.
    std::string names;  // what the line must name
  };
  const std::vector<failure> cases = {
      {{dir / "missing.png", dir / "o.png"}, 2, "missing.png"},
      {{dir.path(), dir / "o.png"}, 2, dir.path()},
      {{"catalog:NOSUCHLB.PICS.X", dir / "o.png"}, 2, "NOSUCHLB"},
      {{dir / "unknown.xyz", dir / "o.png"}, 2, "unknown.xyz"},
      {{dir / "corrupt.png", dir / "o.png"}, 2, "corrupt.png"},
      {{sample("colour.png"), dir / "o.xyz"}, 2, "o.xyz"},
      {{sample("colour.png"), "--filter", "4 1 2", dir / "o.png"}, 2, "--filter"},
      {{sample("colour.png"), "--filter", "3 1 1 1 1 1 1 1 1 1 0", dir / "o.png"}, 2, "--filter"},
      {{sample("colour.png"), "--rotate", "45", dir / "o.png"}, 2, "--rotate"},
      {{sample("colour.png"), "--quant", "1", dir / "o.png"}, 2, "--quant"},
      {{sample("colour.png"), "--dither", "cube:7,7,7", dir / "o.png"}, 2, "--dither"},
      {{sample("colour.png"), "--read-opts", "FORMAT=NOSUCH", dir / "o.png"}, 2, "colour.png"},
      {{sample("colour.png"), dir / "no/such/dir/o.png"}, 3, "o.png"},
  };
  for (const failure& c : cases) {
    std::string all;
    for (const std::string& a : c.args) all += a + " ";
    SCOPED_TRACE(all);
    clitest::result r = vyrimg(c.args);
    // The case that expects 3 is never skipped, even if its result looks like an operation that is
    // not available.
    if (clitest::not_available(r) && c.status != 3) continue;  // that operation is not built yet
    EXPECT_EQ(r.status, c.status) << r.err;
    // An assertion, so the first failure with more or fewer lines ends the whole table.
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("0x8"), std::string::npos) << "a bare number: " << r.err;
    // The cases share one directory, so the check after each run shows which case left a file.
    EXPECT_FALSE(clitest::exists(dir / "o.png"));
  }
}

// The page count is shown for a file of three pages, both as text and as JSON, and left out
// entirely for the PNG of a single image.
TEST(CliCommands, InfoSaysHowManyPagesAFileHolds) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string tif = dir / "three.tif";
  if (std::system(("convert " + sample("colour.png") + " " + sample("colour-b.png") + " " +
                   sample("colour.png") + " " + tif + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "ImageMagick is not installed";
  clitest::result r = vyrimg({"info", tif});
  ASSERT_EQ(r.status, 0) << r.err;
  // The space after the 3 keeps a count such as 30 from matching.
  EXPECT_NE(r.out.find("  pages            3 "), std::string::npos) << r.out;
  r = vyrimg({"info", tif, "--json"});
  EXPECT_NE(r.out.find("\"pages\": 3"), std::string::npos) << r.out;
  r = vyrimg({"info", sample("colour.png")});
  EXPECT_EQ(r.out.find("pages"), std::string::npos) << r.out;
}
