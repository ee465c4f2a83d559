// igbarcode on real symbols: zint writes Code 39, extended Code 39 and Code 128 (with code
// set changes, shifts, GS1 and characters above 127) as PNG at module widths of 1 to 4
// pixels, with and without quiet zones and human-readable text; each is read back as a
// 24-bit image and through igbilevel as a 1-bit one.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/test_host.h"
#include "support/test_image.h"
#include "symbols.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

struct symbol_case {
  const char* barcode;  // zint's type number
  const char* type;     // igbarcode's type name
  std::string data;     // as given to zint (with --esc)
  std::string text;     // what the reader returns
};

// zint draws modules of 2 x scale pixels.
struct layout {
  const char* scale;
  int module;  // pixels
  std::vector<std::string> options;
};

const layout kLayouts[] = {
    {"0.5", 1, {"--notext"}},
    {"0.5", 1, {"--quietzones"}},
    {"1", 2, {"--notext"}},
    {"1", 2, {"--quietzones"}},
    {"1", 2, {"--whitesp=3", "--vwhitesp=2"}},
    {"1.5", 3, {"--notext", "--quietzones"}},
    {"1.5", 3, {}},
    {"2", 4, {"--whitesp=1", "--notext"}},
    {"2", 4, {"--quietzones", "--vwhitesp=4"}},
};

const symbol_case kSymbols[] = {
    {"8", "CODE39", "CODE39", "CODE39"},
    {"8", "CODE39", "0123456789", "0123456789"},
    {"8", "CODE39", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {"8", "CODE39", "A-B. C$D/E+F%G", "A-B. C$D/E+F%G"},
    {"9", "CODE39X", "Hello, World!", "Hello, World!"},
    {"9", "CODE39X", "a{|}~`@[\\\\]^_;<=>?", "a{|}~`@[\\]^_;<=>?"},
    {"9", "CODE39X", "Tab\\tand\\x01", "Tab\tand\x01"},
    {"9", "CODE39X", "N\\0L", std::string("N\0L", 3)},
    {"20", "CODE128", "Hi", "Hi"},
    {"20", "CODE128", "Hello World", "Hello World"},
    {"20", "CODE128", "code128 ~{}", "code128 ~{}"},
    {"20", "CODE128", "1234", "1234"},
    {"20", "CODE128", "12345678901234567890", "12345678901234567890"},
    {"20", "CODE128", "AB\\tCD\\nEF", "AB\tCD\nEF"},
    // Symbols that change code set, shift, or carry FNC1 or FNC4.
    {"20", "CODE128", "ABC123456", "ABC123456"},
    {"20", "CODE128", "Order 1234567890", "Order 1234567890"},
    {"20", "CODE128", "A1234B5678C", "A1234B5678C"},
    {"20", "CODE128", "X", "X"},
    {"20", "CODE128", "abc\\tdef", "abc\tdef"},
    {"16", "CODE128", "[10]ABC12[21]123", "10ABC12\x1D" "21123"},
    {"20", "CODE128", "caf\xC3\xA9", "caf\xE9"},
    {"20", "CODE128", "\xC3\xA9\xC3\xA8\xC3\xA0\xC3\xA7", "\xE9\xE8\xE0\xE7"},
};

std::string describe(const symbol_case& s, const layout& l) {
  std::string d = std::string("zint -b ") + s.barcode + " --scale=" + l.scale;
  for (auto& o : l.options) d += " " + o;
  return d + " -d " + s.data + " (" + std::to_string(l.module) + "-pixel modules)";
}

}  // namespace

TEST(RealSymbols, EverySymbolDecodes) {
  test_host th;
  check_alloc a;
  for (const auto& s : kSymbols) {
    for (const auto& l : kLayouts) {
      SCOPED_TRACE(describe(s, l));
      std::vector<std::string> args = {"-b", s.barcode, "--esc", std::string("--scale=") + l.scale,
                                       "-d", s.data};
      args.insert(args.end(), l.options.begin(), l.options.end());
      img_record* rgb = zint_image(a, args);
      ASSERT_NE(rgb, nullptr);
      img_record* bits = nullptr;
      ASSERT_EQ(0, igbilevel(a, rgb, &bits, 0, 0));
      for (img_record* src : {rgb, bits}) {
        th.log.clear();
        char* text = nullptr;
        int32_t length = 0;
        const int32_t rc = igbarcode(a, src, 0, 0, -1, -1, 0, s.type, &text, &length, 0);
        const std::string got = rc == 0 ? std::string(text, static_cast<size_t>(length)) : "";
        if (rc == 0) a.pair.free(a, text, length, 0);
        EXPECT_EQ(rc, 0) << th.log_text();
        EXPECT_EQ(got, s.text);
      }
      igfree(a, bits);
      igfree(a, rgb);
    }
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(RealSymbols, RegionAroundTheSymbolOnALargerPage) {
  test_host th;
  check_alloc a;
  img_record* sym = zint_image(a, {"-b", "20", "--scale=1", "--notext", "-d", "Page 42"});
  ASSERT_NE(sym, nullptr);
  // The symbol pasted at (37, 23) of a white 400 x 160 page with a dark speck elsewhere.
  img_record* page = make_image(a, 400, 160, IMG_RGBA, 24);
  memset(page->data, 255, static_cast<size_t>(page->data_length));
  for (int y = 0; y < sym->height; ++y)
    memcpy(page->data + (23 + y) * page->bytes_line + 37 * 3, sym->data + y * sym->bytes_line,
           static_cast<size_t>(sym->width) * 3);
  for (int y = 140; y < 150; ++y) memset(page->data + y * page->bytes_line + 380 * 3, 0, 30);
  for (const char* options : {"CODE128", "SKIPCODE128"}) {
    SCOPED_TRACE(options);
    char* text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(0, igbarcode(a, page, 30, 20, 37 + sym->width + 5, 23 + sym->height + 2, 0,
                           options, &text, &length, 0));
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "Page 42");
    a.pair.free(a, text, length, 0);
  }
  igfree(a, page);
  igfree(a, sym);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(RealSymbols, CodeSetChangesShiftsAndFunctionCharactersAreReadThrough) {
  test_host th;
  check_alloc a;
  // Each symbol as zint makes it, with the symbol value that shows it switches: zint starts
  // in code set B for letters and changes to C (99) for a run of digits, shifts (98) for one
  // control character among lower-case letters, starts a GS1 symbol with FNC1 (102) and
  // writes a character above 127 with FNC4 (100 in set B).
  struct tcase {
    std::vector<std::string> args;
    std::string text;
    int value;
  } cases[] = {
      {{"-b", "20", "-d", "ABC123456"}, "ABC123456", 99},
      {{"-b", "20", "-d", "Order 1234567890"}, "Order 1234567890", 99},
      {{"-b", "20", "--esc", "-d", "abc\\tdef"}, "abc\tdef", 98},
      {{"-b", "16", "-d", "[01]12345678901231"}, "0112345678901231", 102},
      {{"-b", "20", "-d", "caf\xC3\xA9"}, "caf\xE9", 100},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--scale=1");
    img_record* sym = zint_image(a, args);
    ASSERT_NE(sym, nullptr);
    th.log.clear();
    char* text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(0, igbarcode(a, sym, 0, 0, -1, -1, 0, "CODE128", &text, &length, 1));
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.text);
    a.pair.free(a, text, length, 0);
    // The voted values (the diagnostic line of row 4) hold the switching symbol.
    std::string voted;
    for (const std::string& line : th.log)
      if (line.rfind("  code4 ", 0) == 0) voted = line + " ";
    EXPECT_NE(voted.find(" " + std::to_string(c.value) + " "), std::string::npos) << voted;
    EXPECT_FALSE(th.logged("WARNING")) << th.log_text();
    igfree(a, sym);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(RealSymbols, UnevenModuleWidths) {
  test_host th;
  check_alloc a;
  // Stretched by a factor that is not a whole number, modules come out one pixel wider or
  // narrower here and there, as in a scanned print. Code 128 measures edge to similar edge
  // and reads them all. (zint draws Code 39 with wide elements twice the narrow ones, too
  // close to the fixed threshold of 1.9 narrow widths for such uneven widths.)
  for (const auto& s : kSymbols) {
    if (std::string(s.type) != "CODE128") continue;
    img_record* sym = zint_image(a, {"-b", s.barcode, "--esc", "--scale=0.5", "--quietzones", "-d", s.data});
    ASSERT_NE(sym, nullptr);
    for (double f : {2.3, 2.5, 2.7, 3.4, 4.6}) {
      SCOPED_TRACE(std::string(s.type) + " " + s.data + " stretched by " + std::to_string(f));
      const int w = static_cast<int>(sym->width * f);
      img_record* img = make_image(a, w, sym->height, IMG_RGBA, 24);
      for (int y = 0; y < sym->height; ++y)
        for (int x = 0; x < w; ++x)
          memcpy(img->data + y * img->bytes_line + 3 * x,
                 sym->data + y * sym->bytes_line + 3 * static_cast<int>(x / f), 3);
      th.log.clear();
      char* text = nullptr;
      int32_t length = 0;
      const int32_t rc = igbarcode(a, img, 0, 0, -1, -1, 0, s.type, &text, &length, 0);
      EXPECT_EQ(rc, 0) << th.log_text();
      if (rc == 0) {
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), s.text);
        a.pair.free(a, text, length, 0);
      }
      igfree(a, img);
    }
    igfree(a, sym);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(RealSymbols, InkSpreadLeavesCode128Readable) {
  test_host th;
  check_alloc a;
  // Ink that spreads makes every bar a pixel wider and every space a pixel narrower. Code 128
  // measures from edge to similar edge, where the spread cancels out.
  for (const auto& s : kSymbols) {
    if (std::string(s.type) != "CODE128") continue;
    for (const char* scale : {"1", "1.5", "2"}) {
      SCOPED_TRACE(s.data + " scale " + scale);
      img_record* img = zint_image(
          a, {"-b", s.barcode, "--esc", std::string("--scale=") + scale, "--quietzones", "-d", s.data});
      ASSERT_NE(img, nullptr);
      for (int y = 0; y < img->height; ++y) {
        uint8_t* p = img->data + y * img->bytes_line;
        for (int x = img->width - 1; x > 0; --x)
          if (p[3 * x] > 127 && p[3 * (x - 1)] < 128) memset(p + 3 * x, 0, 3);
      }
      char* text = nullptr;
      int32_t length = 0;
      th.log.clear();
      const int32_t rc = igbarcode(a, img, 0, 0, -1, -1, 0, s.type, &text, &length, 0);
      EXPECT_EQ(rc, 0) << th.log_text();
      if (rc == 0) {
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), s.text);
        a.pair.free(a, text, length, 0);
      }
      igfree(a, img);
    }
  }
  EXPECT_TRUE(a.clean()) << a.report();
}
