// igcode39 on hand-drawn bands: element widths, retries, the vote between rows, the fourth
// row, extended pairs, refusals and allocation failures.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "support/test_host.h"
#include "support/test_image.h"
#include "symbols.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {


// Draws symbols as text rows, turns them into small 1-bit images and checks what igcode39 makes of
// them. A row from code39_row goes through band_of into an image, read39 passes the whole image to
// read_symbol, and the result code and text are compared with the expected ones. Tests that need
// other corners, another space bit or null output pointers call igcode39 directly. The decoder's
// messages are looked up in the test's own test_host. Images must be freed before clean() is
// asked, since they come from the same allocator.
decoded read39(check_alloc& a, img_record* img, uint32_t flags = 0) {
  return read_symbol(a, igcode39, img, flags);
}

}  // namespace

// Wide elements run from exactly twice the narrow ones (1 and 2) to three times (1 and 3). A quiet
// width of 0 puts the first bar at pixel 0 and the last one at the right edge, with no light pixel
// around the symbol.
TEST(Igcode39, CleanSymbolsOfSeveralWidths) {
  test_host th;
  check_alloc a;
  struct tcase {
    int narrow, wide, quiet;
  } cases[] = {{3, 6, 10}, {3, 7, 10}, {1, 2, 5}, {1, 3, 5}, {2, 4, 0}, {2, 5, 3}, {4, 8, 1}, {5, 12, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE("narrow " + std::to_string(c.narrow) + " wide " + std::to_string(c.wide) +
                 " quiet " + std::to_string(c.quiet));
    img_record* img = band_of(a, code39_row("*CODE39*", c.narrow, c.wide, c.quiet));
    const decoded d = read39(a, img);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.text, "CODE39");
    igfree(a, img);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode39, UnevenElementWidths) {
  test_host th;
  check_alloc a;
  // Narrow elements of 3 to 5 pixels and wide ones of 9 to 11, as a print at 3:1 comes out.
  // The first bar (3) puts the wide threshold at 5; the retry raises it to 7.
  std::string row = code39_row("*UNEVEN-42*", 3, 10);
  std::string jittered;
  int k = 0;
  for (size_t i = 0; i < row.size();) {
    size_t j = i;
    while (j < row.size() && row[j] == row[i]) ++j;
    int run = static_cast<int>(j - i);
    // The first and last runs are the quiet zones and keep their width. The others gain 0, 1 or 2
    // pixels in turn and wide ones lose one, so 3 becomes 3, 4 or 5 and 10 becomes 9, 10 or 11.
    // The first bar meets k at 0 and stays 3.
    if (i > 0 && j < row.size()) run += (k++ % 3) - (run > 3 ? 1 : 0);
    jittered.append(static_cast<size_t>(run), row[i]);
    i = j;
  }
  img_record* img = band_of(a, jittered);
  const decoded d = read39(a, img);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.text, "UNEVEN-42");
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode39, EveryCharacterOfTheSet) {
  test_host th;
  check_alloc a;
  const std::string all = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
  img_record* img = band_of(a, code39_row("*" + all + "*", 2, 5));
  EXPECT_EQ(read39(a, img).text, all);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode39, FirstBarNarrowerThanTheNarrowElements) {
  test_host th;
  check_alloc a;
  // The start character's first bar is 2 pixels while the narrow elements are 3: the first
  // reading takes every element as wide, and a retry with a narrow width of 3 reads it.
  std::string row = code39_row("*AB*", 3, 7);
  ASSERT_EQ(row.substr(10, 3), "###");
  // The first bar covers pixels 10 to 12, so clearing 12 leaves a bar of 2 and widens the space
  // after it from 7 to 8.
  row[12] = '.';
  img_record* img = band_of(a, row);
  const decoded d = read39(a, img);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.text, "AB");
  // An unrecognised start character would be dropped with this message, so its absence shows that
  // the asterisk itself was read.
  EXPECT_FALSE(th.logged("No start code"));
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode39, VoteBetweenRows) {
  test_host th;
  check_alloc a;
  auto row = [](const std::string& t) { return code39_row("*" + t + "*", 2, 5); };
  // r0 to r3 stand in scanning order. ZZZZ in r3 marks cases the first three rows must settle
  // alone. Where three rows differ, the fourth would give X a second vote, yet the symbol is
  // refused: the fourth row fills undecoded characters and does not break ties.
  struct tcase {
    const char* what;
    std::string r0, r1, r2, r3;
    int32_t rc;
    std::string text;
  } cases[] = {
      {"one row with an undecoded character", row("ABCD"), row("AB!D"), row("ABCD"), row("ZZZZ"), 0,
       "ABCD"},
      {"two rows agree against one", row("ABCD"), row("AXCD"), row("AXCD"), row("ZZZZ"), 0, "AXCD"},
      {"the first and the last agree", row("AXCD"), row("AYCD"), row("AXCD"), row("ZZZZ"), 0, "AXCD"},
      {"three rows differ", row("AXCD"), row("AYCD"), row("AZCD"), row("AXCD"), IMG_E_NOCODE, ""},
      {"two readings that differ", row("AXCD"), row("A!CD"), row("AYCD"), row("ZZZZ"),
       IMG_E_NOCODE, ""},
      {"nothing read anywhere: the fourth row goes to the first", row("A!CD"), row("A!CD"),
       row("A!CD"), row("ABCD"), 0, "ABCD"},
      {"many undecoded in the third row: the fourth fills them", row("ABCD"), row("AXCD"),
       row("A!!!"), row("ABCD"), 0, "ABCD"},
      // Characters of 27 pixels and gaps of 2: the first three rows end with the D.
      {"no stop in the first three rows", row("ABCD").substr(0, 10 + 5 * 29 - 2),
       row("ABCD").substr(0, 10 + 5 * 29 - 2), row("ABCD").substr(0, 10 + 5 * 29 - 2),
       row("ABCD"), 0, "ABCD"},
      {"no stop in any row", row("ABCD").substr(0, 70), row("ABCD").substr(0, 70),
       row("ABCD").substr(0, 70), row("ABCD").substr(0, 70), IMG_E_NOCODE, ""},
  };
  // An exclamation mark casts no vote: B, !, B gives B two votes, while X, !, Y leaves one each
  // and is refused. The cut at 70 pixels keeps the quiet zone of 10, two characters of 27 with
  // their gaps of 2, and 2 pixels of the third character.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    img_record* img = band_of(a, c.r0, c.r1, c.r2, c.r3);
    const decoded d = read39(a, img);
    EXPECT_EQ(d.rc, c.rc);
    EXPECT_EQ(d.text, c.text);
    igfree(a, img);
    // Checked inside the loop, so a block left behind is reported under the case that left it.
    EXPECT_TRUE(a.clean()) << a.report();
  }
}

TEST(Igcode39, ExtendedPairs) {
  test_host th;
  check_alloc a;
  // The texts are std::string because a result may hold a NUL, which needs an explicit length.
  // "A\0" and "1" are separate literals because \01 would be read as one octal escape.
  struct tcase {
    std::string symbol;
    uint32_t flags;
    std::string text;
  } cases[] = {
      {"%U", 2, std::string(1, '\0')},
      {"A%U1", 2, std::string("A\0" "1", 3)},
      {"+H+E+L+L+O", 2, "hello"},
      {"$A$Z%A%E", 2, "\x01\x1a\x1b\x1f"},
      {"%F%J%K%O%P%T%V%W%X%Z", 2, ";?[_{\x7f@`\x7f\x7f"},
      {"/A/O/P/Y/Z", 2, "!/09:"},
      {"A+", 2, "A+"},          // a prefix without a letter is kept
      {"%1/", 2, "%1/"},
      {"+H+E", 0, "+H+E"},      // without the flag nothing is translated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    img_record* img = band_of(a, code39_row("*" + c.symbol + "*", 2, 5));
    const decoded d = read39(a, img, c.flags);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.text, c.text);
    igfree(a, img);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode39, MissingStartAndEmptyText) {
  test_host th;
  check_alloc a;
  // Without a start character the first character is dropped with a message.
  img_record* img = band_of(a, code39_row("XABC*", 1, 2));
  const decoded d = read39(a, img);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.text, "ABC");
  EXPECT_TRUE(th.logged("ERROR: No start code"));
  igfree(a, img);
  // Start and stop with nothing between them: an empty text, nothing allocated.
  img = band_of(a, code39_row("**", 2, 5));
  // read_symbol does the rest of the check: at length 0 it expects a null text pointer and frees
  // nothing.
  EXPECT_EQ(read39(a, img).rc, 0);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode39, RowsLongerThanTheyHold) {
  test_host th;
  check_alloc a;
  // 256 characters are read; a symbol of 300 is refused rather than cut short.
  for (int n : {256, 300}) {
    SCOPED_TRACE(n);
    std::string text;
    // Twenty different characters in turn make a lost or shifted one visible. A character takes 12
    // pixels and a gap 1, so the row for 300 is 10 + 302 x 13 - 1 + 10 = 3945 pixels wide.
    for (int i = 0; i < n; ++i) text += "0123456789ABCDEFGHIJ"[i % 20];
    img_record* img = band_of(a, code39_row("*" + text + "*", 1, 2));
    const decoded d = read39(a, img);
    EXPECT_EQ(d.rc, n == 256 ? 0 : IMG_E_NOCODE);
    EXPECT_EQ(d.text, n == 256 ? text : "");
    igfree(a, img);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode39, DiagnosticMessages) {
  test_host th;
  check_alloc a;
  img_record* img = band_of(a, code39_row("*+A!*", 2, 5));
  EXPECT_EQ(read39(a, img, 3).rc, IMG_E_NOCODE);  // the undecoded character has no vote
  // Flags 3 joins the translation flag 2 with 1, which asks for these messages. The corners are
  // inclusive, so 7 is the last of 8 rows.
  EXPECT_TRUE(th.logged("coordinates: 0 0 " + std::to_string(img->width - 1) + " 7"));
  EXPECT_TRUE(th.logged("string1=+A!"));
  EXPECT_TRUE(th.logged("string3=+A!"));
  EXPECT_TRUE(th.logged("string4=+A!"));  // no row read the third character
  // The first symbol logged a string4 line, which would make the check for its absence below fail.
  th.log.clear();
  img_record* ok = band_of(a, code39_row("*+A*", 2, 5));
  EXPECT_EQ(read39(a, ok, 3).text, "a");
  EXPECT_TRUE(th.logged("answer=+A"));
  EXPECT_TRUE(th.logged("answer=a"));
  EXPECT_FALSE(th.logged("string4="));
  igfree(a, img);
  igfree(a, ok);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode39, RefusedBands) {
  test_host th;
  check_alloc a;
  img_record* img = band_of(a, code39_row("*AB*", 2, 5));
  img_record* grey = make_image(a, 40, 8, IMG_GRAY, 8);
  img_record* blank = make_bits(a, std::vector<std::string>(8, std::string(40, '.')));
  char* text = nullptr;
  int32_t length = 7;
  // Corners are inclusive: y = 8 and x = width are each one pixel too far.
  struct tcase {
    const char* what;
    img_record* img;
    int32_t xlo, ylo, xhi, yhi;
    int32_t rc;
  } cases[] = {
      {"null image", nullptr, 0, 0, 1, 1, IMG_E_NULLIMG},
      {"8-bit image", grey, 0, 0, 39, 7, IMG_E_UNSUPPORTED},
      {"band past the right edge", img, 0, 0, img->width, 7, IMG_E_BADOPT},
      {"band past the bottom", img, 0, 0, 10, 8, IMG_E_BADOPT},
      {"band reversed", img, 10, 0, 0, 7, IMG_E_BADOPT},
      {"negative corner", img, -1, 0, 10, 7, IMG_E_BADOPT},
      {"no bars at all", blank, 0, 0, 39, 7, IMG_E_NOCODE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    th.log.clear();
    // Set again for each case, so that the 0 expected below can only come from the call.
    length = 7;
    EXPECT_EQ(c.rc, igcode39(a, c.img, c.xlo, c.ylo, c.xhi, c.yhi, 1, &text, &length, 0));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(text, nullptr);
    if (c.img) {
      EXPECT_TRUE(th.logged("ERROR: igcode39")) << th.log_text();
    }
  }
  // This band lies inside the image, which leaves the null output pointer as the reason to refuse.
  EXPECT_EQ(IMG_E_BADARG, igcode39(a, img, 0, 0, 10, 7, 1, nullptr, &length, 0));
  EXPECT_EQ(IMG_E_BADARG, igcode39(a, img, 0, 0, 10, 7, 1, &text, nullptr, 0));
  EXPECT_EQ(a.live_count(), 6u);  // the three images only
  for (img_record* i : {img, grey, blank}) igfree(a, i);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode39, SpaceBitZeroReadsInvertedImages) {
  test_host th;
  check_alloc a;
  img_record* img = band_of(a, code39_row("*AB*", 2, 5));
  // Flipping the bits swaps bars and spaces, so the space bit passed below is 0 where read_symbol
  // passes 1.
  for (int32_t i = 0; i < img->data_length; ++i) img->data[i] = static_cast<uint8_t>(~img->data[i]);
  char* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(0, igcode39(a, img, 0, 0, img->width - 1, 7, 0, &text, &length, 0));
  EXPECT_EQ(std::string(text, length), "AB");
  a.pair.free(a, text, length, 0);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode39, ResultBufferNotAllocated) {
  test_host th;
  check_alloc src;
  // The image has its own allocator and so stays outside the one the sweep hands to the decoder.
  img_record* img = band_of(src, code39_row("*AB*", 2, 5));
  run_alloc_sweep(
      [&](check_alloc& a) {
        char* text = nullptr;
        int32_t length = 3;
        const int32_t rc = igcode39(a, img, 0, 0, img->width - 1, 7, 1, &text, &length, 0);
        // The preset 3 is neither the length of AB nor 0, so both outcomes show that the call
        // wrote the length.
        EXPECT_EQ(length, rc == 0 ? 2 : 0);
        if (rc == 0) a.pair.free(a, text, length, 0);
        return rc;
      },
      IMG_E_NOMEM);
  igfree(src, img);
}
