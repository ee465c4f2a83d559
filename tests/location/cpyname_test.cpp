// igcpyname: copies of plain and packed names.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

// Checks that igcpyname copies a plain name up to its terminator and a packed one only as far as
// its parts reach. Bytes after the last part are dropped: -00z is followed by exactly 61 copied
// bytes, and "rest" stays behind.
TEST(Igcpyname, CopiesExactlyTheNamesBytes) {
  test_host th;
  struct tcase {
    const char* what;
    std::string name;
    std::string copy;
  } cases[] = {
      {"plain", "c:\\a.gif", "c:\\a.gif"},
      {"packed", "\x01" "0102" "01a" "02bc", "\x01" "0102" "01a" "02bc"},
      {"bytes after the last part", "\x01" "0101" "01a" "TRAILING", "\x01" "0101" "01a"},
      {"three-digit length", "\x01" "0101" "-00z" + std::string(61, 'q') + "rest",
       "\x01" "0101" "-00z" + std::string(61, 'q')},
      {"terminated parts", std::string("\x01\x03") + "02" + "ref" + '\0' + "x" + '\0' + "zz",
       std::string("\x01\x03") + "02" + "ref" + '\0' + "x" + '\0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string buf(c.name.size() + 8, '#');
    ASSERT_EQ(0, igcpyname(c.name.c_str(), buf.data()));
    EXPECT_EQ(buf.substr(0, c.copy.size()), c.copy);
    EXPECT_EQ(buf[c.copy.size()], '\0');
    // The untouched filler shows that a single terminator was written and nothing beyond it.
    EXPECT_EQ(buf[c.copy.size() + 1], '#');
  }
}

TEST(Igcpyname, NullOrMalformedNameIsRefused) {
  test_host th;
  char buf[64];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(IMG_E_BADOPT, igcpyname(nullptr, buf));
  EXPECT_EQ(IMG_E_BADOPT, igcpyname("\x01" "0101" "0?x", buf));
  // The part claims nine bytes but only five follow.
  EXPECT_EQ(IMG_E_BADOPT, igcpyname("\x01" "0101" "09short", buf));
  // A refused name must leave the target buffer as it was.
  EXPECT_EQ(buf[0], '#');
  EXPECT_TRUE(th.logged("ERROR: "));
}
