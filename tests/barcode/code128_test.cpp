// igcode128 on hand-drawn bands: pair sums at several module widths, code sets and their
// changes, shifts and function characters, the check symbol, the vote between rows, the
// three passes, refusals and allocation failures.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "support/test_host.h"
#include "support/test_image.h"
#include "symbols.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// A check symbol is a remainder of 103 and so lies in 0 to 102; it can never be taken for one of
// these four.
constexpr int kStartA = 103, kStartB = 104, kStartC = 105, kStop = 106;

// Start, data, the right check symbol and stop.
std::vector<int> with_check(std::vector<int> v) {
  v.push_back(code128_check(v));
  v.push_back(kStop);
  return v;
}

decoded read128(check_alloc& a, img_record* img, uint32_t flags = 0) {
  return read_symbol(a, igcode128, img, flags);
}

}  // namespace

// Sets A and B give value + 32 for values below 64, so 33 is 'A'; from 64 on, A gives value - 64
// (73 is the tab, 9) while B goes on adding 32 (73 is 'i'). In set C each value is a pair of
// digits.
TEST(Igcode128, CodeSetsAndModuleWidths) {
  test_host th;
  check_alloc a;
  struct tcase {
    const char* what;
    std::vector<int> values;
    // Literals with a hex escape are split where the next character is a hex digit, as "\x09" "A";
    // in one piece the escape would swallow the 'A'.
    std::string text;
  } cases[] = {
      {"Hi in code set B", with_check({kStartB, 40, 73}), "Hi"},
      {"1234 in code set C", with_check({kStartC, 12, 34}), "1234"},
      {"AA in code set A", with_check({kStartA, 33, 33}), "AA"},
      {"control code in code set A", with_check({kStartA, 33, 73, 33}), std::string("A\x09" "A")},
      {"letters of both cases in code set B", with_check({kStartB, 33, 66}), "Ab"},
  };
  for (const auto& c : cases) {
    for (int module : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(c.what) + ", module " + std::to_string(module));
      img_record* img = band_of(a, code128_row(c.values, module));
      const decoded d = read128(a, img);
      EXPECT_EQ(d.rc, 0);
      EXPECT_EQ(d.text, c.text);
      igfree(a, img);
    }
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode128, CodeSetChangesShiftsAndFunctionCharacters) {
  test_host th;
  check_alloc a;
  constexpr int kFnc3 = 96, kFnc2 = 97, kShift = 98, kCodeC = 99, kFnc1 = 102;
  constexpr int kCodeB = 100, kCodeA = 101;     // in code set C (and 100 in A, 101 in B)
  // The value that would change to the set already in use stands for FNC4 instead: 101 in A, 100
  // in B.
  constexpr int kFnc4A = 101, kFnc4B = 100;
  struct tcase {
    const char* what;
    // Worked values: in set B 65 is 'a', in set A it is 1, so a shift shows up as a single \x01 or
    // 'a'. FNC4 adds 128: 73 in B gives 105 + 128 = 233, \xE9. The first FNC1 gives no text, a
    // later one gives \x1D.
    std::vector<int> values;
    std::string text;
  } cases[] = {
      {"one character", with_check({kStartB, 56}), "X"},
      {"A changes to B", with_check({kStartA, 33, kCodeB, 66}), "Ab"},
      {"B changes to C for a digit run", with_check({kStartB, 33, 34, 35, kCodeC, 12, 34, 56}),
       "ABC123456"},
      {"C changes to B and back", with_check({kStartC, 12, kCodeB, 33, kCodeC, 34}), "12A34"},
      {"C changes to A", with_check({kStartC, 12, kCodeA, 65}), "12\x01"},
      {"B changes to A", with_check({kStartB, 65, kCodeA, 65}), "a\x01"},
      {"shift from B reads one symbol in A", with_check({kStartB, 65, kShift, 65, 65}), "a\x01" "a"},
      {"shift from A reads one symbol in B", with_check({kStartA, 65, kShift, 65, 65}),
       "\x01" "a\x01"},
      {"GS1: FNC1 first, then field separators",
       with_check({kStartC, kFnc1, 10, 12, kFnc1, 21, 34}), "1012\x1D" "2134"},
      {"FNC2 and FNC3 give no text", with_check({kStartB, kFnc3, 33, kFnc2, 34}), "AB"},
      {"FNC4 in B: the next character takes 128 more", with_check({kStartB, kFnc4B, 73, 73}),
       "\xE9i"},
      {"FNC4 in A", with_check({kStartA, kFnc4A, 33}), "\xC1"},
      {"FNC4 twice latches, once then reads one plain, twice again unlatches",
       with_check({kStartB, kFnc4B, kFnc4B, 33, 34, kFnc4B, 35, kFnc4B, kFnc4B, 36}),
       "\xC1\xC2" "CD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    th.log.clear();
    img_record* img = band_of(a, code128_row(c.values, 2));
    const decoded d = read128(a, img);
    EXPECT_EQ(d.rc, 0) << th.log_text();
    EXPECT_EQ(d.text, c.text);
    // A value without a meaning in its code set ends the text with a warning but still returns 0,
    // so the return code alone would not show it.
    EXPECT_FALSE(th.logged("WARNING")) << th.log_text();
    igfree(a, img);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode128, StartSymbolAmongTheDataEndsTheTextWithAWarning) {
  test_host th;
  check_alloc a;
  // with_check counts the stray 103 as data, so the check holds and the symbol is accepted; only
  // the conversion to text stops there, and the 35 after it is lost.
  img_record* img = band_of(a, code128_row(with_check({kStartB, 33, 34, kStartA, 35}), 2));
  const decoded d = read128(a, img);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.text, "AB");
  EXPECT_TRUE(th.logged("WARNING: igcode128: the symbol holds a value that its code set does not "
                        "give after 2 characters"))
      << th.log_text();
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode128, RefusedReadings) {
  test_host th;
  check_alloc a;
  // A symbol of 24 modules: no pair sum falls in a class.
  const std::string broken = code128_row({kStartB}, 2).substr(0, 10 + 22) +
                             draw_widths("444444", 2) + code128_row({73, 84, kStop}, 2, 0);
  struct tcase {
    const char* what;
    // A case with only r0 is drawn from that one row. In the rows that disagree, the first data
    // symbol is 40, 56, 33 and 66 and each row has a right check of its own, so no two rows
    // support the same value there.
    std::string r0, r1, r2, r3;
  } cases[] = {
      {"wrong check symbol", code128_row({kStartB, 40, 73, 85, kStop}, 2), "", "", ""},
      {"no data: stop at place 2", code128_row(with_check({kStartB}), 2), "", "", ""},
      // One data symbol and its check, then a symbol that is not the stop.
      {"one symbol without its stop",
       code128_row({kStartB, 56, code128_check({kStartB, 56}), 42}, 2), "", "", ""},
      {"rows that disagree", code128_row(with_check({kStartB, 40, 73}), 2),
       code128_row(with_check({kStartB, 56, 73}), 2), code128_row(with_check({kStartB, 33, 73}), 2),
       code128_row(with_check({kStartB, 66, 73}), 2)},
      {"a symbol no row reads", broken, broken, broken, broken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    th.log.clear();
    img_record* img = c.r1.empty() ? band_of(a, c.r0) : band_of(a, c.r0, c.r1, c.r2, c.r3);
    // Flag 1 turns on the diagnostic lines, which show that all three passes ran before the
    // refusal.
    EXPECT_EQ(read128(a, img, 1).rc, IMG_E_NOCODE);
    // Three passes, each with its own tolerance.
    EXPECT_TRUE(th.logged("scan result: 0 "));
    EXPECT_TRUE(th.logged("scan result: 1 "));
    EXPECT_TRUE(th.logged("scan result: 2 "));
    EXPECT_TRUE(th.logged("ERROR: igcode128: no Code 128 symbol")) << th.log_text();
    igfree(a, img);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

// A row that cannot decode a place does not outvote one that can: a single good row is enough,
// whether it is the second or the fourth.
TEST(Igcode128, VoteAndFourthRow) {
  test_host th;
  check_alloc a;
  const std::string hi = code128_row(with_check({kStartB, 40, 73}), 2);
  // 'H' replaced by a symbol of six 4-module elements: undecoded in that row.
  const std::string bad_h = code128_row({kStartB}, 2).substr(0, 10 + 22) +
                            draw_widths("444444", 2) + code128_row({73, 84, kStop}, 2, 0);
  struct tcase {
    const char* what;
    std::string r0, r1, r2, r3;
  } cases[] = {
      {"one damaged row", hi, bad_h, hi, bad_h},
      {"two damaged rows", bad_h, hi, bad_h, bad_h},
      {"the fourth row fills the third", bad_h, bad_h, bad_h, hi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    th.log.clear();
    img_record* img = band_of(a, c.r0, c.r1, c.r2, c.r3);
    const decoded d = read128(a, img, 1);
    EXPECT_EQ(d.rc, 0) << th.log_text();
    EXPECT_EQ(d.text, "Hi");
    // 104 + 40 + 2 * 73 = 290 and 290 - 2 * 103 = 84, so the 'H' missing from the damaged rows was
    // recovered before the check was computed.
    EXPECT_TRUE(th.logged("total= 290 Check=84 expected=84 endcount=3")) << th.log_text();
    igfree(a, img);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode128, RowsLongerThanTheyHold) {
  test_host th;
  check_alloc a;
  // 256 places hold start, 253 digit pairs, check and stop; a longer symbol is refused
  // rather than read as far as the places go.
  for (int pairs : {253, 254, 300}) {
    SCOPED_TRACE(pairs);
    std::vector<int> values = {kStartC};
    std::string digits;
    for (int i = 0; i < pairs; ++i) {
      values.push_back(i % 100);
      // Tens and units of the pair: for i = 252 the value is 52, and the digits are 252 % 100 / 10
      // = 5 and 252 % 10 = 2.
      digits += std::to_string(i % 100 / 10) + std::to_string(i % 10);
    }
    img_record* img = band_of(a, code128_row(with_check(values), 1));
    const decoded d = read128(a, img);
    EXPECT_EQ(d.rc, pairs == 253 ? 0 : IMG_E_NOCODE);
    EXPECT_EQ(d.text, pairs == 253 ? digits : "");
    igfree(a, img);
  }
  // A longer symbol whose 255th place happens to hold the check of the places before it.
  std::vector<int> values = {kStartC};
  for (int i = 0; i < 253; ++i) values.push_back(i % 100);
  // The first data symbol has weight 1, so raising it by one raises the check by one, modulo 103.
  // If the check starts at 100 to 102, which is no digit pair in set C, a few steps bring it round
  // to 0.
  for (int first = 0; first < 100; ++first) {
    values[1] = first;
    const int fake_check = code128_check(values);
    if (fake_check > 99) continue;
    values.push_back(fake_check);
    break;
  }
  // Start, 253 pairs and the fake check. Ten more symbols, the real check and the stop bring the
  // symbol to 267 places, so a reader that stopped at its 256 places would find a matching check
  // in the 255th.
  ASSERT_EQ(values.size(), 255u);
  for (int i = 0; i < 10; ++i) values.push_back(42);
  img_record* img = band_of(a, code128_row(with_check(values), 1));
  EXPECT_EQ(read128(a, img).rc, IMG_E_NOCODE);
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode128, ShiftedClassBoundariesInLaterPasses) {
  test_host th;
  check_alloc a;
  // 'i' drawn at 20 pixels a module with its elements off by a few pixels, so that pair
  // sums fall near a class boundary: the first pass (tolerance 0.1) misreads it, and, for
  // the second set of widths, the second pass (-0.1) as well.
  auto pixels = [](std::initializer_list<int> widths) {
    std::string row;
    bool bar = true;
    for (int w : widths) {
      row.append(static_cast<size_t>(w), bar ? '#' : '.');
      bar = !bar;
    }
    return row;
  };
  struct tcase {
    // Undistorted, 'i' has widths of 1 4 2 1 1 2 modules, which is 20 80 40 20 20 40 pixels. The
    // first case is off by up to 4 pixels, the second by up to 6, and it needs one pass more.
    std::string i;
    int passes;
  } cases[] = {
      {pixels({20, 76, 36, 24, 24, 44}), 2},
      {pixels({19, 74, 34, 23, 26, 40}), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passes);
    th.log.clear();
    // The cut keeps the margin of 10 and two symbols of 11 * 20 = 220 pixels, the start and 'H'.
    // The distorted 'i' follows, then check and stop drawn without margins, so the light pixels at
    // the end are added by hand.
    const std::string row = code128_row({kStartB, 40}, 20).substr(0, 10 + 2 * 220) + c.i +
                            code128_row({84, kStop}, 20, 0) + std::string(10, '.');
    img_record* img = band_of(a, row);
    const decoded d = read128(a, img, 1);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.text, "Hi");
    // Passes are numbered from 0: the last one needed is logged, and the one after it must not
    // have started.
    EXPECT_TRUE(th.logged("scan result: " + std::to_string(c.passes - 1) + " "));
    EXPECT_FALSE(th.logged("scan result: " + std::to_string(c.passes) + " "));
    igfree(a, img);
  }
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode128, DiagnosticLines) {
  test_host th;
  check_alloc a;
  img_record* img = band_of(a, code128_row(with_check({kStartC, 12, 34}), 3));
  EXPECT_EQ(read128(a, img, 1).text, "1234");
  EXPECT_TRUE(th.logged("coordinates: 0 0 " + std::to_string(img->width - 1) + " 7"));
  EXPECT_TRUE(th.logged("scan result: 0 "));
  EXPECT_FALSE(th.logged("scan result: 1 "));
  // The check is 105 + 12 + 2 * 34 = 185, and 185 - 103 = 82. Places after the stop are printed as
  // -1.
  EXPECT_TRUE(th.logged("  code0 105 12 34 82 106 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1"));
  EXPECT_TRUE(th.logged("  code4 105 12 34 82 106 -1"));
  EXPECT_FALSE(th.logged("  code3 "));
  igfree(a, img);
  EXPECT_TRUE(a.clean()) << a.report();
}

// Unlike igbarcode, which leaves the text pointer alone, igcode128 has to return a null pointer
// and length 0 on a refusal.
TEST(Igcode128, RefusedBands) {
  test_host th;
  check_alloc a;
  img_record* img = band_of(a, code128_row(with_check({kStartB, 40, 73}), 2));
  img_record* cmap = make_image(a, 40, 8, IMG_CMAP, 8);
  img_record* blank = make_bits(a, std::vector<std::string>(8, std::string(40, '.')));
  char* text = nullptr;
  int32_t length = 7;
  struct tcase {
    const char* what;
    img_record* img;
    int32_t xlo, ylo, xhi, yhi;
    int32_t rc;
  } cases[] = {
      {"null image", nullptr, 0, 0, 1, 1, IMG_E_NULLIMG},
      {"colormapped image", cmap, 0, 0, 39, 7, IMG_E_UNSUPPORTED},
      {"band past the right edge", img, 0, 0, img->width, 7, IMG_E_BADOPT},
      {"band above the image", img, 0, -3, 10, 7, IMG_E_BADOPT},
      {"no bars at all", blank, 0, 0, 39, 7, IMG_E_NOCODE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each case, so that a 0 afterwards can only come from the call.
    length = 7;
    EXPECT_EQ(c.rc, igcode128(a, c.img, c.xlo, c.ylo, c.xhi, c.yhi, 1, &text, &length, 0));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(text, nullptr);
  }
  img->data_length = 3;  // data shorter than its rows
  EXPECT_EQ(IMG_E_BADDATA, igcode128(a, img, 0, 0, 10, 7, 1, &text, &length, 0));
  img->data_length = img->bytes_line * img->height;
  // Three images of two blocks each, record and data; the refused calls have added none.
  EXPECT_EQ(a.live_count(), 6u);
  for (img_record* i : {img, cmap, blank}) igfree(a, i);
  EXPECT_TRUE(a.clean()) << a.report();
}

TEST(Igcode128, ResultBufferNotAllocated) {
  test_host th;
  // The image belongs to a separate allocator, so the sweep reaches only the allocations of
  // igcode128.
  check_alloc src;
  img_record* img = band_of(src, code128_row(with_check({kStartB, 40, 73}), 2));
  run_alloc_sweep(
      [&](check_alloc& a) {
        char* text = nullptr;
        int32_t length = 3;
        const int32_t rc = igcode128(a, img, 0, 0, img->width - 1, 7, 1, &text, &length, 0);
        // "Hi" has 2 characters; when the buffer cannot be allocated the length must be 0, even
        // though the symbol itself was read.
        EXPECT_EQ(length, rc == 0 ? 2 : 0);
        if (rc == 0) a.pair.free(a, text, length, 0);
        return rc;
      },
      IMG_E_NOMEM);
  igfree(src, img);
}
