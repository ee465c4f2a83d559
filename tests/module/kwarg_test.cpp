// The keyword-argument parser: defaults, the five kinds, quoting and upper-casing, the
// failures with their message texts, and the consuming mode that leaves unknown words.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/check_alloc.h"
#include "module/vector_table.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

using strings = std::vector<std::string>;

// Feeds keyword texts to igkwarg together with descriptors that name a keyword, its kind, the
// variable to set and a default. The tests then compare the result code, the variables, the text
// left behind and the messages and signals the test host recorded. The parser edits the text in
// place, so it is laid out anew before each parse. In normal mode text values point into that
// buffer; in consuming mode recognised words are taken out and text values are copies from the
// allocator, which the test must free before the fixture's final leak check.
struct kwarg : ::testing::Test {
  test_host th;
  check_alloc alloc;
  char text[256] = {};

  // Fills the buffer with '#' first, so a missing NUL or a stray write shows up in the comparison.
  // The text and its NUL must fit in 256 bytes.
  char* set_text(const std::string& s) {
    memset(text, '#', sizeof text);
    memcpy(text, s.c_str(), s.size() + 1);
    return text;
  }
  // The text up to its NUL.
  std::string rest() const { return text; }
  // The first n bytes of the text, NULs included.
  std::string raw(size_t n) const { return std::string(text, n); }

  // Runs after each test, so a text copy that was neither freed by the parser nor by the test
  // fails it.
  void TearDown() override { EXPECT_TRUE(alloc.clean()) << alloc.report(); }
  // Releases a text copy the parser handed over.
  void img_free_text(char* t) { alloc.pair.free(alloc, t, static_cast<int32_t>(strlen(t)) + 2, 0); }
};

}  // namespace

TEST_F(kwarg, NoTextLeavesEveryVariableAtItsDefault) {
  static char dflt_text[] = "DEFAULT";
  // Three forms of having no text: a null pointer, an empty string and blanks only.
  for (const char* t : {static_cast<const char*>(nullptr), "", "    "}) {
    char* txt = nullptr;
    char name[8], name_null[8];
    // The starting values differ from the defaults, so a variable that was never set is noticed.
    int32_t num = 0, flag = 7, logical = 0;
    if (t) txt = set_text(t);
    memset(name, '#', 8);
    memset(name_null, '#', 8);
    // The 6 tells the variadic call how many descriptors follow and must match them. txt plays two
    // parts: its value is the text to parse, and its address is the variable for TYPE.
    EXPECT_EQ(0, igkwarg(alloc, txt, 0, 6, kw_desc{KW_TEXT, "TYPE", &txt, (intptr_t)dflt_text},
                         kw_desc{KW_NAME8, "FORMAT", name, (intptr_t) "GIF     "},
                         kw_desc{KW_NAME8, "DEVICE", name_null, 0},
                         kw_desc{KW_INT, "WIDTH", &num, -5},
                         kw_desc{KW_BOOL, "ALPHA", &logical, 1},
                         kw_desc{KW_FLAG, "$PREOPEN", &flag, 0}));
    // The default pointer itself is stored, not a copy of its text.
    EXPECT_EQ(txt, dflt_text);
    EXPECT_EQ(std::string(name, 8), "GIF     ");
    // A default of 0 for a name gives eight blanks.
    EXPECT_EQ(std::string(name_null, 8), "        ");
    EXPECT_EQ(num, -5);
    EXPECT_EQ(logical, 1);
    EXPECT_EQ(flag, 0);
  }
  EXPECT_TRUE(th.msg_args.empty());
  EXPECT_TRUE(th.error_signals.empty());
}

TEST_F(kwarg, NormalModeCutsTheTextAndUpperCases) {
  char name[8];
  set_text("format=gif");
  ASSERT_EQ(0, igkwarg(alloc, text, 0, 1, kw_desc{KW_NAME8, "FORMAT", name, 0}));
  // The field has eight characters, blank-padded and without a NUL, so its length has to be given.
  EXPECT_EQ(std::string(name, 8), "GIF     ");
  // The '=' and the end of the value have become NULs: 6 + 1 + 3 + 1 makes the 11 bytes compared.
  EXPECT_EQ(raw(11), std::string("FORMAT\0GIF\0", 11));
  // The texts are handed over as written, before the upper-casing.
  EXPECT_EQ(th.msg_args, (std::vector<strings>{{"format", "gif"}}));

  // A value longer than the field is cut to 8 characters.
  set_text("FORMAT=ABCDEFGHIJK");
  ASSERT_EQ(0, igkwarg(alloc, text, 0, 1, kw_desc{KW_NAME8, "FORMAT", name, 0}));
  EXPECT_EQ(std::string(name, 8), "ABCDEFGH");
}

TEST_F(kwarg, QuotedValuesKeepTheirCaseAndBlanks) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"TYPE='Cmap'", "Cmap"},          {"TYPE=Cmap", "CMAP"},
      {"TYPE=\"a 'b' c\"", "a 'b' c"},  {"type  =   'x y'  ", "x y"},
      {"TYPE='say \"hi\"'", "say \"hi\""},  // only the opening kind of quote closes
  };
  for (const Case& c : cases) {
    char* type = nullptr;
    set_text(c.text);
    ASSERT_EQ(0, igkwarg(alloc, text, 0, 1, kw_desc{KW_TEXT, "TYPE", &type, 0})) << c.text;
    // In the fourth case the blanks around '=' and after the closing quote are skipped, while the
    // one inside the quotes stays.
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type, c.want) << c.text;
    EXPECT_GE(type, text);  // points into the caller's text
    EXPECT_LT(type, text + sizeof text);
  }
}

TEST_F(kwarg, EveryKindInOneText) {
  char* type = nullptr;
  char name[8];
  int32_t width = 0, alpha = -1, preopen = 0, mono = 1;
  // WIDTH appears twice: 0x20 is accepted as hexadecimal, then -7 replaces it.
  set_text("  WIDTH=0x20 $PREOPEN  format = tiff alpha=on MONO=No TYPE=rgba WIDTH=-7 ");
  ASSERT_EQ(0, igkwarg(alloc, text, 0, 6, kw_desc{KW_INT, "WIDTH", &width, 0},
                       kw_desc{KW_FLAG, "$PREOPEN", &preopen, 0},
                       kw_desc{KW_NAME8, "FORMAT", name, 0},
                       kw_desc{KW_BOOL, "ALPHA", &alpha, 0},
                       kw_desc{KW_BOOL, "MONO", &mono, 1},
                       kw_desc{KW_TEXT, "TYPE", &type, 0}));
  EXPECT_EQ(width, -7);  // the last occurrence wins
  EXPECT_EQ(preopen, 1);
  EXPECT_EQ(std::string(name, 8), "TIFF    ");
  EXPECT_EQ(alpha, 1);
  EXPECT_EQ(mono, 0);
  EXPECT_STREQ(type, "RGBA");
  // One entry for each of the seven words, the repeated WIDTH included.
  ASSERT_EQ(th.msg_args.size(), 7u);
  // A word without '=' reports its value as "<null>"; with '=' and nothing after it, the value
  // would be an empty text.
  EXPECT_EQ(th.msg_args[1], (strings{"$PREOPEN", "<null>"}));
  EXPECT_EQ(th.msg_args[2], (strings{"format", "tiff"}));
}

TEST_F(kwarg, LogicalValues) {
  struct Case {
    const char* text;
    int32_t rc;
    int32_t want;
  } cases[] = {
      {"L=TRUE", 0, 1},    {"L=on", 0, 1},         {"L=yes", 0, 1},  {"L='YES  '", 0, 1},
      {"L=FALSE", 0, 0},   {"L=off", 0, 0},        {"L=NO", 0, 0},   {"L=Y", IMG_E_BADBOOL, 9},
      {"L='yes'", IMG_E_BADBOOL, 9}, {"L=1", IMG_E_BADBOOL, 9}, {"L=NOPE", IMG_E_BADBOOL, 9},
  };
  // Values are matched in upper case. An unquoted yes is upper-cased first and passes, but 'yes'
  // in quotes keeps its case and is refused. Trailing blanks inside the quotes do no harm.
  for (const Case& c : cases) {
    int32_t v = 0;
    set_text(c.text);
    // The default is set first; a refused value leaves it there.
    EXPECT_EQ(c.rc, igkwarg(alloc, text, 0, 1, kw_desc{KW_BOOL, "L", &v, 9})) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
  }
}

TEST_F(kwarg, FailuresNameTheKeywordAndValueAndSignal) {
  struct Case {
    const char* text;
    int32_t rc;
    strings args;  // the texts handed over for the failing word
  } cases[] = {
      {"$PREOPEN=", IMG_E_FLAGVALUE, {"$PREOPEN", ""}},
      {"$PREOPEN=1", IMG_E_FLAGVALUE, {"$PREOPEN", "1"}},
      {"WIDTH=", IMG_E_NOVALUE, {"WIDTH", ""}},
      {"WIDTH=   ", IMG_E_NOVALUE, {"WIDTH", ""}},
      {"WIDTH", IMG_E_NOVALUE, {"WIDTH", "<null>"}},
      {"TYPE=''", IMG_E_NOVALUE, {"TYPE", ""}},
      {"WIDTH=12x", IMG_E_BADNUM, {"WIDTH", "12x"}},
      {"TYPE=\"open end", IMG_E_BADVALUE, {"TYPE", "open end"}},
      {"FORM=GIF", IMG_E_UNKKEY, {"FORM", "GIF"}},
      {"FORMATS=GIF", IMG_E_UNKKEY, {"FORMATS", "GIF"}},
      {"=GIF", IMG_E_UNKKEY, {"", "GIF"}},
      {"WIDTH=5 quality=high", IMG_E_UNKKEY, {"quality", "high"}},
  };
  // FORM and FORMATS both fail against FORMAT: a keyword must match in full, neither shortened nor
  // extended.
  for (const Case& c : cases) {
    // The host collects across calls, so both lists are emptied for each case.
    th.msg_args.clear();
    th.error_signals.clear();
    int32_t width = 0, flag = 0;
    char* type = nullptr;
    char name[8];
    set_text(c.text);
    EXPECT_EQ(c.rc, igkwarg(alloc, text, 0, 4, kw_desc{KW_FLAG, "$PREOPEN", &flag, 0},
                            kw_desc{KW_INT, "WIDTH", &width, 0},
                            kw_desc{KW_TEXT, "TYPE", &type, 0},
                            kw_desc{KW_NAME8, "FORMAT", name, 0}))
        << c.text;
    ASSERT_FALSE(th.msg_args.empty()) << c.text;
    // The last entry is the failing word. In the final case WIDTH=5 was recorded before it.
    EXPECT_EQ(th.msg_args.back(), c.args) << c.text;
    EXPECT_EQ(th.error_signals, std::vector<int32_t>{1}) << c.text;
  }
}

TEST_F(kwarg, VariablesSetBeforeAFailureKeepTheirValues) {
  int32_t width = 0, height = 0;
  set_text("WIDTH=640 HEIGHT=oops WIDTH=1");
  EXPECT_EQ(IMG_E_BADNUM, igkwarg(alloc, text, 0, 2, kw_desc{KW_INT, "WIDTH", &width, 0},
                                  kw_desc{KW_INT, "HEIGHT", &height, 3}));
  // The first WIDTH had been stored when HEIGHT failed, and WIDTH=1 after the failure was never
  // read.
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 3);
}

TEST_F(kwarg, BadDescriptorKindStopsBeforeTheText) {
  int32_t a = 0, b = 5, c = 6;
  set_text("A=1 B=2");
  // Defaults are set in descriptor order, and the unknown kind 0x58 ends that walk. So 43 never
  // reaches b, 44 never reaches c, and A=1 in the text is not parsed either.
  EXPECT_EQ(IMG_E_BADARG, igkwarg(alloc, text, 0, 3, kw_desc{KW_INT, "A", &a, 42},
                                  kw_desc{0x58, "B", &b, 43}, kw_desc{KW_INT, "C", &c, 44}));
  EXPECT_EQ(a, 42);  // the descriptors before it got their defaults
  EXPECT_EQ(b, 5);
  EXPECT_EQ(c, 6);
  EXPECT_EQ(rest(), "A=1 B=2");
  EXPECT_TRUE(th.msg_args.empty());
  EXPECT_EQ(th.error_signals, std::vector<int32_t>{1});
  EXPECT_TRUE(th.logged("ERROR: "));
}

TEST_F(kwarg, ConsumingModeLeavesTheUnknownWords) {
  char format[8], device[8];
  set_text("FORMAT=GIF quality=high DEVICE=X");
  ASSERT_EQ(0, igkwarg(alloc, text, KW_CONSUME, 2, kw_desc{KW_NAME8, "FORMAT", format, 0},
                       kw_desc{KW_NAME8, "DEVICE", device, 0}));
  EXPECT_EQ(std::string(format, 8), "GIF     ");
  EXPECT_EQ(std::string(device, 8), "X       ");
  // The unknown word is upper-cased, and the blank that separated it from DEVICE stays.
  EXPECT_EQ(rest(), "QUALITY=HIGH ");

  struct Case {
    const char* text;
    const char* left;
  } cases[] = {
      {"$NOMENU", ""},
      {"$NOMENU   COMPRESS=lzw", "COMPRESS=LZW"},
      {"A='Mixed Case' $NOMENU B = 2", "A='Mixed Case' B = 2"},
      {"$NOMENU DESC='d' QUALITY=9", " QUALITY=9"},  // the blank after a closing quote stays
      {"x y DESC=abc z", "X Y Z"},
  };
  for (const Case& c : cases) {
    int32_t nomenu = 0;
    char desc[8];
    set_text(c.text);
    // Consuming still works with the extra 0x100 bit set in the mode.
    ASSERT_EQ(0, igkwarg(alloc, text, KW_CONSUME | 0x100, 2,
                         kw_desc{KW_FLAG, "$NOMENU", &nomenu, 0},
                         kw_desc{KW_NAME8, "DESC", desc, 0}))
        << c.text;
    // A removed word takes the blanks after it along, so three blanks after $NOMENU vanish with
    // it. Unknown words keep their quotes, the case inside them and the blanks around '='.
    EXPECT_EQ(rest(), c.left) << c.text;
  }
}

TEST_F(kwarg, WithoutDescriptorsTheTextIsLeftAsWritten) {
  set_text("Format=gif quality=high");
  // With nothing to look for, consuming succeeds and does not even upper-case the text.
  ASSERT_EQ(0, igkwarg(alloc, text, KW_CONSUME, 0));
  EXPECT_EQ(rest(), "Format=gif quality=high");
  set_text("Format=gif");
  EXPECT_EQ(IMG_E_UNKKEY, igkwarg(alloc, text, 0, 0));
  // Normal mode has already cut the word at '=' and at its end when it finds the keyword unknown,
  // but has not upper-cased it.
  EXPECT_EQ(raw(11), std::string("Format\0gif\0", 11));
}

TEST_F(kwarg, ConsumingFailurePutsTheWordBack) {
  struct Case {
    const char* text;
    int32_t rc;
    const char* after;
  } cases[] = {
      {"A=1 WIDTH=x B=2", IMG_E_BADNUM, "A=1 WIDTH=X B=2"},
      {"A=1 WIDTH='x' B=2", IMG_E_BADNUM, "A=1 WIDTH='x' B=2"},
      {"keep WIDTH=\"x B=2", IMG_E_BADVALUE, "KEEP WIDTH=\"x B=2"},
      {"WIDTH=1 $F=2", IMG_E_FLAGVALUE, "$F=2"},
      {"$F WIDTH", IMG_E_NOVALUE, "WIDTH"},
  };
  // Words consumed before the failure stay gone: WIDTH=1 $F=2 leaves only $F=2. The failing word
  // returns with its '=' and quotes, and the words after it remain.
  for (const Case& c : cases) {
    int32_t width = 0, flag = 0;
    set_text(c.text);
    EXPECT_EQ(c.rc, igkwarg(alloc, text, KW_CONSUME, 2, kw_desc{KW_INT, "WIDTH", &width, 0},
                            kw_desc{KW_FLAG, "$F", &flag, 0}))
        << c.text;
    EXPECT_EQ(rest(), c.after) << c.text;
  }
}

TEST_F(kwarg, ConsumingTextValuesAreCopiesTheCallerOwns) {
  char* type = nullptr;
  set_text("TYPE=first OTHER TYPE='Second'");
  // The first TYPE gets a copy too, which the parser must release when the second replaces it.
  ASSERT_EQ(0, igkwarg(alloc, text, KW_CONSUME, 1, kw_desc{KW_TEXT, "TYPE", &type, 0}));
  EXPECT_EQ(rest(), "OTHER ");
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type, "Second");
  // Only the copy of the last occurrence is left, sized for the value and two more bytes.
  ASSERT_EQ(alloc.live_count(), 1u);
  EXPECT_EQ(alloc.live.begin()->first, type);
  // Six characters of "Second" plus two.
  EXPECT_EQ(alloc.live.begin()->second.size, 8);
  EXPECT_EQ(alloc.live.begin()->second.flags, static_cast<uint32_t>(IMG_AF_TEXT));
  alloc.pair.free(alloc, type, 8, 0);

  // The copy cannot be had: the word stays and the call fails.
  alloc.fail_at = alloc.calls + 1;
  type = nullptr;
  set_text("A TYPE=x B");
  EXPECT_EQ(IMG_E_NOMEM,
            igkwarg(alloc, text, KW_CONSUME, 1, kw_desc{KW_TEXT, "TYPE", &type, 0}));
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(rest(), "A TYPE=X B");
  EXPECT_EQ(th.error_signals.back(), 1);
}

TEST_F(kwarg, TheHostReachesItThroughSlotOne) {
  auto* v = static_cast<img_vector*>(img_vector_address());
  // Slots hold untyped pointers, so the cast has to name the parser's exact function type.
  auto fn = reinterpret_cast<igkwarg_fn>(v->slot[IMG_SLOT_IGKWARG]);
  int32_t w = 0;
  set_text("W=3");
  EXPECT_EQ(0, fn(alloc, text, 0, 1, kw_desc{KW_INT, "W", &w, 0}));
  EXPECT_EQ(w, 3);
}

TEST_F(kwarg, ArbitraryTextsStayInsideTheirBuffer) {
  // Texts from a small alphabet rich in the characters the scanner cares about, each in a
  // heap block of exactly its size (the sanitizer build catches any step past it).
  const char alphabet[] = "AB= '\"x$";
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  // The unsigned arithmetic wraps by design. The upper 16 bits are used because the low bits of
  // such a generator repeat after short cycles.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const uint32_t len = next() % 14;
    // Subtracting one leaves out the NUL that ends the alphabet array.
    for (uint32_t i = 0; i < len; ++i) s += alphabet[next() % (sizeof alphabet - 1)];
    const bool consuming = round % 2 == 1;
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    char* a = nullptr;
    int32_t b = 0, x = 0;
    const int32_t rc = igkwarg(alloc, buf.data(), consuming ? KW_CONSUME : 0, 3,
                               kw_desc{KW_TEXT, "A", &a, 0}, kw_desc{KW_BOOL, "B", &b, 0},
                               kw_desc{KW_FLAG, "$X", &x, 0});
    EXPECT_TRUE(rc == 0 || (rc >= IMG_E_UNKKEY && rc <= IMG_E_BADVALUE) || rc == IMG_E_NOMEM)
        << s << " gave " << rc;
    // In normal mode a points into buf and must not be freed.
    if (!consuming) continue;
    // Comes before the test of rc, because a copy may have been stored before a later word failed.
    if (a) img_free_text(a);
    const std::string left = buf.data();
    // Consuming may shorten the text but must not lengthen it, since the buffer has no spare room.
    EXPECT_LE(left.size(), s.size()) << s;
    if (rc != 0) continue;
    // What is left holds no word the parser recognises: a second pass changes nothing.
    std::vector<char> again(left.begin(), left.end());
    again.push_back('\0');
    // The copy was freed above, so the old pointer must not survive into the second pass.
    a = nullptr;
    EXPECT_EQ(0, igkwarg(alloc, again.data(), KW_CONSUME, 3, kw_desc{KW_TEXT, "A", &a, 0},
                         kw_desc{KW_BOOL, "B", &b, 0}, kw_desc{KW_FLAG, "$X", &x, 0}))
        << s;
    EXPECT_EQ(std::string(again.data()), left) << s;
    // Frees a copy the second pass should not have made, so that such a failure is not reported
    // again as a leak.
    if (a) img_free_text(a);
  }
}
