// Blank-padded text helpers.
#include "module/text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

// Checks the text helpers by calling them with literal strings and comparing the return values and
// the bytes left behind. Several output buffers are first filled with '#', so a write past the end
// shows as a lost '#'. In the copy and join calls a positive size means a blank-padded field,
// while a negative size -n means a buffer of n bytes that holds up to n - 1 characters and a NUL.
// Null pointers and lengths of zero or less are ordinary input here.
TEST(Wzstcom, ComparesAsIfPaddedWithBlanks) {
  struct Case {
    const char* a;
    int32_t an;
    const char* b;
    int32_t bn;
    // The sign says which side is greater, the magnitude is the 1-based place of the first
    // difference. "AB" against "AB#" gives -3, because the blank assumed at place 3 (0x20) sorts
    // below '#' (0x23); a tab (0x09) sorts below the blank and gives 3. Bytes compare unsigned, so
    // "\xff" is above "A".
    int32_t want;
  } cases[] = {
      {"ABC", 3, "ABC  ", 5, 0},  {"ABC", 3, "ABD", 3, -3},  {"ABD", 3, "ABC", 3, 3},
      {"AB", 2, "AB#", 3, -3},    {"AB", 2, "AB\t", 3, 3},   {nullptr, 5, "   ", 3, 0},
      {nullptr, 0, "A", 1, -1},   {"", 0, "", 0, 0},         {"\xff", 1, "A", 1, 1},
      {"A", -4, " ", 1, 0},       {"ABC", 3, "AB", 2, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(wzstcom(c.a, c.an, c.b, c.bn), c.want) << c.b;
}

TEST(Wzstrip, DropsTrailingBlanksOnly) {
  EXPECT_EQ(wzstrip("GIF     ", 8), 3);
  EXPECT_EQ(wzstrip("  A  ", 5), 3);
  EXPECT_EQ(wzstrip("        ", 8), 0);
  EXPECT_EQ(wzstrip(nullptr, 8), 0);
  EXPECT_EQ(wzstrip("ABC", 0), 0);
  EXPECT_EQ(wzstrip("ABC", -1), 0);
}

TEST(TextCopyField, FieldAndTerminatedBuffer) {
  char field[10];
  memset(field, '#', sizeof field);
  EXPECT_EQ(text_copy_field("ABCDEFGHIJK", 11, field, 8), 8);
  EXPECT_EQ(std::string(field, 10), "ABCDEFGH##");

  EXPECT_EQ(text_copy_field("GIF", 3, field, 8), 3);
  EXPECT_EQ(std::string(field, 10), "GIF     ##");

  // The result counts copied characters, not padding, so a null source gives 0 although eight
  // blanks are written.
  EXPECT_EQ(text_copy_field(nullptr, 3, field, 8), 0);
  EXPECT_EQ(std::string(field, 10), "        ##");

  memset(field, '#', sizeof field);
  EXPECT_EQ(text_copy_field("ABCDEFGHIJK", 11, field, -9), 8);
  // The explicit length is needed because the text holds a NUL, which would otherwise end the
  // expected string after 8 characters.
  EXPECT_EQ(std::string(field, 10), std::string("ABCDEFGH\0#", 10));

  EXPECT_EQ(text_copy_field(nullptr, 4, field, -9), 0);
  EXPECT_EQ(field[0], '\0');

  // Capacity 0: only the terminator.
  field[0] = 'x';
  EXPECT_EQ(text_copy_field("AB", 2, field, -1), 0);
  EXPECT_EQ(field[0], '\0');

  // Overlapping source and destination.
  char buf[] = "ABCDEF  ";
  // A plain forward byte copy would read bytes it had already overwritten and leave ABABABAB.
  EXPECT_EQ(text_copy_field(buf, 6, buf + 2, 6), 6);
  EXPECT_EQ(std::string(buf, 8), "ABABCDEF");
}

TEST(TextCopyPadded, CopiesAndPads) {
  char field[6];
  text_copy_padded("AB", 2, field, 6);
  EXPECT_EQ(std::string(field, 6), "AB    ");
  text_copy_padded("ABCDEFGH", 8, field, 6);
  EXPECT_EQ(std::string(field, 6), "ABCDEF");
  text_copy_padded("XYZ", 0, field, 6);
  EXPECT_EQ(std::string(field, 6), "      ");
}

TEST(TextMove, OverlapBothWays) {
  char a[] = "0123456789";
  text_move(a, a + 2, 5);
  EXPECT_STREQ(a, "0101234789");
  char b[] = "0123456789";
  text_move(b + 2, b, 5);
  EXPECT_STREQ(b, "2345656789");
  text_move(b, b + 1, 0);
  EXPECT_STREQ(b, "2345656789");
}

TEST(TextSearch, SpanFindCharFindAllEqual) {
  EXPECT_EQ(text_span("   X", 4, ' '), 3);
  EXPECT_EQ(text_span("    ", 4, ' '), -1);
  EXPECT_EQ(text_span(nullptr, 4, ' '), -1);
  EXPECT_EQ(text_span("A", 0, ' '), -1);

  EXPECT_EQ(text_find_char("A.B.C", 5, '.'), 1);
  EXPECT_EQ(text_find_char("A.B.C", 1, '.'), -1);
  EXPECT_EQ(text_find_char(nullptr, 5, '.'), -1);

  EXPECT_EQ(text_find("AXYXY", 5, "XY", 2), 1);
  // A needle length of -1 takes the needle up to its NUL.
  EXPECT_EQ(text_find("AXYXY", 5, "XY", -1), 1);
  EXPECT_EQ(text_find("AXYXY", 5, "YY", 2), -1);
  EXPECT_EQ(text_find("AXYXY", 2, "XY", 2), -1);  // the match would pass the length
  EXPECT_EQ(text_find("AXYXY", 5, "", 0), 0);
  EXPECT_EQ(text_find("AXYXY", 5, nullptr, 3), 0);
  EXPECT_EQ(text_find(nullptr, 5, "XY", 2), -1);
  EXPECT_EQ(text_find("AB", 2, "ABC", 3), -1);

  EXPECT_EQ(text_all_equal(' ', "   ", 3), 1);
  EXPECT_EQ(text_all_equal(' ', "  x", 3), 0);
  EXPECT_EQ(text_all_equal(' ', "x", 0), 1);
  // With no characters to check the answer is 1, even for a null pointer; a null with a positive
  // length gives 0.
  EXPECT_EQ(text_all_equal(' ', nullptr, -2), 1);
  EXPECT_EQ(text_all_equal(' ', nullptr, 2), 0);
}

TEST(TextJoin, FieldsAndBuffers) {
  char out[12];
  memset(out, '#', sizeof out);
  EXPECT_EQ(text_join(out, 6, ' ', 2, "P", 1, "QR", 2), 4);
  EXPECT_EQ(std::string(out, 7), "P QR  #");

  // Room runs out inside a piece: it is cut, nothing more is written.
  memset(out, '#', sizeof out);
  EXPECT_EQ(text_join(out, 4, '.', 3, "AB", 2, "CD", 2, "EF", 2), 4);
  EXPECT_EQ(std::string(out, 5), "AB.C#");

  // Room runs out exactly before a separator.
  memset(out, '#', sizeof out);
  EXPECT_EQ(text_join(out, 2, '.', 2, "AB", 2, "CD", 2), 2);
  EXPECT_EQ(std::string(out, 3), "AB#");

  // No separator, NUL-terminated buffer of capacity 5.
  memset(out, '#', sizeof out);
  EXPECT_EQ(text_join(out, -6, -1, 3, "AB", 2, "CD", 2, "EF", 2), 5);
  EXPECT_EQ(std::string(out, 7), std::string("ABCDE\0#", 7));

  // Null and negative-length pieces contribute nothing; the separator still separates.
  memset(out, '#', sizeof out);
  EXPECT_EQ(text_join(out, -9, ',', 3, "A", 1, static_cast<const char*>(nullptr), 4, "B", -3),
            3);
  EXPECT_STREQ(out, "A,,");

  // No pieces.
  EXPECT_EQ(text_join(out, 3, ' ', 0), 0);
  EXPECT_EQ(std::string(out, 3), "   ");

  const text_piece pieces[] = {{"LIB", 3}, {"CAT", 3}, {"ENTRY", 5}};
  // Size -12 leaves room for 11 characters: LIB.CAT. takes 8, so ENTRY is cut to ENT and the NUL
  // fills the last byte of out.
  EXPECT_EQ(text_join_pieces(out, -12, '.', 3, pieces), 11);
  EXPECT_STREQ(out, "LIB.CAT.ENT");
}
