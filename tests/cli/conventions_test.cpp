// The conventions a person brings from other tools: quiet success, --opt=value and --,
// sizes and crops as they are usually written, right angles either way round, extension
// names of formats, and output names whose extension names a form.
#include <gtest/gtest.h>

#include "run.h"

using clitest::info;
using clitest::sample;
using clitest::vyrimg;

TEST(CliConventions, SuccessIsQuietAndVerboseSaysItOnStderr) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::vector<std::vector<std::string>> runs = {
      {sample("colour.png"), "--invert", dir / "a.png"},
      {"dump", sample("colour.png"), dir / "a.dmp"},
      {"undump", dir / "a.dmp", dir / "b.png"},
      {"compare", sample("colour.png"), sample("colour-b.png"), "--diff", dir / "d.png"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    clitest::result r = vyrimg(args);
    EXPECT_LE(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    // compare's answer is its output; nothing else says a write went well.
    if (args[0] == "compare") EXPECT_EQ(r.out.find("difference image:"), std::string::npos) << r.out;
    else EXPECT_EQ(r.out, "");
  }
  clitest::result r = vyrimg({sample("colour.png"), "--invert", dir / "a.png", "--verbose"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("a.png: 128x96 RGBA 24-bit, 1 step"), std::string::npos) << r.err;
}

TEST(CliConventions, OptionsWithEqualsAndNamesAfterDoubleDash) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::result r = vyrimg({sample("colour.png"), "--resize=64x", "--format=PNM", dir / "a.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(clitest::read_file(dir / "a.out").rfind("P6\n64 48\n", 0), 0u);
  // After "--" a name may begin with "-": here the output is the file "-x.png".
  r = vyrimg({sample("colour.png"), "--quant", "8", "--", dir / "-x.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(info(dir / "-x.png")["colormap length"], "8");
  // A step's value after "=" (--colors takes a count in a pipeline).
  r = vyrimg({sample("colour.png"), "--colors=16", dir / "c.png"});
  if (!clitest::not_available(r)) {
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(info(dir / "c.png")["type"], "CMAP");
  }
  // --read-opts=FORMAT=PNG: only the first "=" divides.
  r = vyrimg({sample("colour.png"), "--read-opts=FORMAT=PNG", dir / "b.png"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(CliConventions, SizesAndCropsAsOtherToolsWriteThem) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // colour.png is 128 x 96.
  const std::vector<std::tuple<std::vector<std::string>, const char*, const char*>> cases = {
      {{"--resize", "64x"}, "64", "48"},
      {{"--resize", "x24"}, "32", "24"},
      {{"--resize", "50%"}, "64", "48"},
      {{"--resize", "100x100"}, "100", "75"},   // fits inside, aspect kept
      {{"--resize", "100x100!"}, "100", "100"}, // exactly
      {{"--resize", "64x-1"}, "64", "48"},      // the older form still works
      {{"--crop", "20x10+5+6"}, "20", "10"},
      {{"--crop", "5,6,24,15"}, "20", "10"},
      {{"--rotate", "-90"}, "96", "128"},
      {{"--rotate", "450"}, "96", "128"},
      {{"--rotate", "360"}, "128", "96"},
      {{"--rotate", "-180"}, "128", "96"},
  };
  for (const auto& [steps, w, h] : cases) {
    SCOPED_TRACE(steps[0] + " " + steps[1]);
    std::vector<std::string> args = {sample("colour.png")};
    args.insert(args.end(), steps.begin(), steps.end());
    args.push_back(dir / "o.png");
    clitest::result r = vyrimg(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto f = info(dir / "o.png");
    EXPECT_EQ(f["width"], w);
    EXPECT_EQ(f["height"], h);
  }
  // The two crop forms and the normalised angles give the same pixels.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> same = {
      {{"--crop", "20x10+5+6"}, {"--crop", "24,15,5,6"}},
      {{"--rotate", "-90"}, {"--rotate", "270"}},
      {{"--rotate", "450"}, {"--rotate", "90"}},
  };
  for (const auto& [a, b] : same) {
    SCOPED_TRACE(a[0] + " " + a[1]);
    vyrimg({sample("colour.png"), a[0], a[1], dir / "a.png"});
    vyrimg({sample("colour.png"), b[0], b[1], dir / "b.png"});
    EXPECT_EQ(vyrimg({"compare", dir / "a.png", dir / "b.png"}).status, 0);
  }
  // A crop past the edge is clipped and said in a note; the run succeeds.
  clitest::result r = vyrimg({sample("colour.png"), "--crop", "100x100+100+80", dir / "c.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("note: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cropped to 28x16+100+80"), std::string::npos) << r.err;
  EXPECT_EQ(info(dir / "c.png")["width"], "28");
}

TEST(CliConventions, FormatsByTheirExtensionNames) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  for (const char* name : {"JPG", "jpg", "JPEG", "TIF", "PNM"}) {
    SCOPED_TRACE(name);
    clitest::result r = vyrimg({sample("colour.png"), "--format", name, dir / "out.bin"});
    if (clitest::not_available(r)) continue;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(clitest::read_file(dir / "out.bin").rfind("P6", 0), 0u);
  vyrimg({sample("colour.png"), "--format", "JPG", dir / "j.bin"});
  EXPECT_EQ(clitest::read_file(dir / "j.bin").substr(0, 3), "\xFF\xD8\xFF");
  clitest::result r = vyrimg({sample("colour.png"), "--format", "XYZ", dir / "x.bin"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no registered writer for format XYZ"), std::string::npos) << r.err;
}

TEST(CliConventions, AnExtensionThatNamesAFormGetsThatForm) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  struct c {
    const char* input;
    const char* output;
    const char* magic;
    const char* type;
    const char* depth;
    bool noted;  // a lossy conversion is said
  };
  const c cases[] = {
      {"colour.png", "o.pgm", "P5", "CMAP", "8", true},
      {"colour.png", "o.pbm", "P4", "GRAY", "1", true},
      {"colour.png", "o.ppm", "P6", "RGBA", "24", false},
      {"colour.png", "o.pnm", "P6", "RGBA", "24", false},
      {"grey.pgm", "g.ppm", "P6", "RGBA", "24", false},
      {"grey.pgm", "g.pgm", "P5", "CMAP", "8", false},
      {"grey.pgm", "g.pbm", "P4", "GRAY", "1", true},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(std::string(k.input) + " -> " + k.output);
    clitest::result r = vyrimg({sample(k.input), dir / k.output});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clitest::read_file(dir / k.output).substr(0, 2), k.magic);
    auto f = info(dir / k.output);
    EXPECT_EQ(f["type"], k.type);
    EXPECT_EQ(f["depth"], k.depth);
    EXPECT_EQ(r.err.find("note: ") != std::string::npos, k.noted) << r.err;
  }
  // The grey made of a colour picture is its luminance: the PGM's pixels are all grey and
  // lighter where the picture is.
  auto f = info(dir / "o.pgm");
  EXPECT_NE(f["holds"].find("grey"), std::string::npos) << f["holds"];
  // --quiet keeps the note to itself; a bilevel image to .pbm needs no conversion.
  clitest::result r = vyrimg({sample("colour.png"), "--bw", dir / "q.pbm", "--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}
