// Upper-casing and the host's number and value rules.
#include <string.h>

#include "host/host_fixture.h"

// Each test calls a host service through HOST_SERVICE and checks both its return code and what it
// left in the caller's buffer or variable. The number and value tests run tables of texts,
// accepted and refused, against one service each. The last test ties a refused conversion to the
// status text built afterwards.
TEST_F(HostTest, UpcaseTouchesOnlyAsciiLettersWithinTheLength) {
  // The hex escape ends at q, which is no hex digit, so the text is seven characters, the byte
  // 0xE9 and a q: the 9 passed below.
  char text[] = "abc-xyz\xe9q";
  EXPECT_EQ(HOST_SERVICE(host_upcase)(text, 9), 0);
  EXPECT_STREQ(text, "ABC-XYZ\xe9Q");
  char part[] = "abcd";
  HOST_SERVICE(host_upcase)(part, 2);
  EXPECT_STREQ(part, "ABcd");
  EXPECT_EQ(vyr_host_tables(host)->upcase_table['q'], 'Q');
  EXPECT_EQ(vyr_host_tables(host)->upcase_table[0xE9], 0xE9);
}

TEST_F(HostTest, TextToNumber) {
  struct row {
    const char* text;
    int32_t length;  // -1: strlen
    bool ok;
    // Hex may fill all 32 bits, so 0XFFFFFFFF gives -1, while decimal must fit the signed range:
    // 2147483648 is refused.
    int32_t value;
  } rows[] = {
      {"42", -1, true, 42},
      {"  -17  ", -1, true, -17},
      {"+5", -1, true, 5},
      {"0x1F", -1, true, 31},
      {"0XFFFFFFFF", -1, true, -1},
      {"2147483647", -1, true, INT32_MAX},
      {"-2147483648", -1, true, INT32_MIN},
      {"0000000000012", -1, true, 12},
      {"7\0", 2, true, 7},
      {"123", 2, true, 12},
      {"2147483648", -1, false, 0},
      {"-2147483649", -1, false, 0},
      {"99999999999999999999", -1, false, 0},
      {"12a", -1, false, 0},
      {"1 2", -1, false, 0},
      {"--1", -1, false, 0},
      {"-", -1, false, 0},
      {"0x", -1, false, 0},
      {"0x123456789", -1, false, 0},
      {"1.5", -1, false, 0},
      {"", -1, false, 0},
      {"   ", -1, false, 0},
  };
  auto to_number = HOST_SERVICE(host_text_to_number);
  for (const row& r : rows) {
    // No accepted row expects 555, so it shows both that success writes the result and that a
    // refusal leaves it alone.
    int32_t n = 555, extra = 0;
    // Explicit lengths reach what strlen cannot: a counted trailing NUL after 7, and 123 cut to
    // 12.
    const int32_t len = r.length < 0 ? static_cast<int32_t>(strlen(r.text)) : r.length;
    const int32_t rc = to_number(r.text, len, 1, &n, &extra);
    if (r.ok) {
      EXPECT_EQ(rc, 0) << r.text;
      EXPECT_EQ(n, r.value) << r.text;
    } else {
      EXPECT_NE(rc, 0) << r.text;
      EXPECT_EQ(n, 555) << r.text;
    }
  }
  int32_t n = 0;
  EXPECT_NE(to_number("5", 1, 2, &n, nullptr), 0) << "only mode 1 is served";
}

TEST_F(HostTest, TextToValue) {
  struct row {
    const char* text;
    // Mode 8 reads hex digits with or without 0x, unsigned: 8000 is 32768. Modes 0 and 1 read
    // decimals here.
    int32_t mode;
    bool ok;
    double value;
  } rows[] = {
      {"FFFF", 8, true, 65535}, {"0000", 8, true, 0},     {"8000", 8, true, 32768},
      {"c000", 8, true, 49152}, {"0x10", 8, true, 16},    {" FF00\n", 8, true, 65280},
      {"G000", 8, false, 0},    {"123456789", 8, false, 0}, {"", 8, false, 0},
      {"1.5", 0, true, 1.5},    {"-2e3", 0, true, -2000}, {"+.5", 0, true, 0.5},
      {"7", 1, true, 7},        {"abc", 0, false, 0},     {"inf", 0, false, 0},
      {"nan", 0, false, 0},     {"1.5x", 0, false, 0},    {"--1", 0, false, 0},
      {"+-1", 0, false, 0},
  };
  auto to_value = HOST_SERVICE(host_text_to_value);
  for (const row& r : rows) {
    // Like 555 above, a value no row expects.
    double v = -99;
    const int32_t rc = to_value(r.text, static_cast<int32_t>(strlen(r.text)), r.mode, 0, &v);
    if (r.ok) {
      EXPECT_EQ(rc, 0) << r.text;
      EXPECT_DOUBLE_EQ(v, r.value) << r.text;
    } else {
      EXPECT_NE(rc, 0) << r.text;
      EXPECT_EQ(v, -99) << r.text;
    }
  }
}

TEST_F(HostTest, RefusedNumberKeepsTheCallersMessageArguments) {
  // These lengths count the terminating NUL (WIDTH is 5 + 1), unlike the 3 given to the conversion
  // below. The arguments must be set first, since the test is whether the failing call overwrites
  // them.
  HOST_SERVICE(host_msg_args)(2, "WIDTH", 6, "12X", 4);
  int32_t n = 0;
  EXPECT_NE(HOST_SERVICE(host_text_to_number)("12X", 3, 1, &n, nullptr), 0);
  char buf[128];
  vyr_host_status_text(host, IMG_E_BADNUM, buf, sizeof buf);
  EXPECT_STREQ(buf, "option WIDTH: \"12X\" is not a number");
}
