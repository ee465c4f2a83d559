// igmkname: packed names from kinds and parts, the blank name, kind 0 merging, limits.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Runs igmkname, checks the block it returns, copies the bytes out and frees the block at once, so
// a test can compare plain strings. When no name is made, length holds the refusal code instead of
// a size. The destructor then checks that nothing was left allocated.
struct made {
  test_host th;
  check_alloc alloc;
  int32_t length = 0;
  std::string name;  // the bytes made, empty when none
  bool null = true;
  void make(int32_t kind, std::vector<const char*> parts) {
    char* n = igmkname(&th.task, alloc, kind, static_cast<int32_t>(parts.size()),
                       parts.data(), &length);
    null = n == nullptr;
    name.clear();
    if (n) {
      EXPECT_EQ(alloc.live.at(n).flags, 0x2004u);
      EXPECT_EQ(alloc.live.at(n).size, length) << "block is exactly the name";
      // Assigned by length, because the blank name ends in a NUL that belongs to the result.
      name.assign(n, static_cast<size_t>(length));
      alloc.pair.free(alloc.get(), n, alloc.live.at(n).size, 0);
    }
  }
  ~made() { EXPECT_TRUE(alloc.clean()) << alloc.report(); }
};

// Adding the marker as a separate string keeps the first digits of the body out of the \x escape.
std::string packed(const std::string& body) { return std::string("\x01") + body; }

}  // namespace

TEST(Igmkname, PhysicalFileName) {
  made m;
  m.make(1, {"c:\\pic.gif"});
  // One marker byte, two digits each for kind and count, two for the part's length and ten
  // characters: 1 + 4 + 2 + 10. The length digits 0A are 10.
  EXPECT_EQ(m.length, 17);
  EXPECT_EQ(m.name, packed("0101" "0Ac:\\pic.gif"));
}

TEST(Igmkname, LongPartUsesTheThreeDigitForm) {
  made m;
  const std::string big(4000, 'x');
  m.make(1, {big.c_str()});
  ASSERT_FALSE(m.null);
  // Two base-62 digits reach 61 x 62 + 61 = 3843. Beyond that a minus sign and three digits are
  // used: 4000 = 3844 + 2 x 62 + 32, and W is digit 32.
  EXPECT_EQ(m.name.substr(0, 9), packed("0101" "-12W"));
  EXPECT_EQ(m.length, 5 + 4 + 4000);
}

TEST(Igmkname, TrailingBlanksAreNotWritten) {
  made m;
  m.make(2, {"dir  ", "   ", "OPT=1  "});
  // A part of nothing but blanks is written with length 00 yet still counted, so the options keep
  // their place as third part.
  EXPECT_EQ(m.name, packed("0203" "03dir" "00" "05OPT=1"));
}

TEST(Igmkname, NullPartsArrayEntriesAreEmpty) {
  made m;
  // A null entry is handled like an empty text: it counts as a part and gets length 00.
  m.make(5, {"L.C.E", nullptr});
  EXPECT_EQ(m.name, packed("0502" "05L.C.E" "00"));
}

TEST(Igmkname, BlankNameUnlessTheClipboardIsAsked) {
  // With the required parts blank, the result is a single blank and a NUL, two bytes in all, and
  // other options are dropped. A clipboard format in the option part makes a packed name instead,
  // in either case and even in the shorter form "format=clipboa". For kind 2 one non-blank
  // required part is enough to get a packed name.
  struct tcase {
    const char* what;
    int32_t kind;
    std::vector<const char*> parts;
    std::string expect;
  } cases[] = {
      {"blank kind 1", 1, {""}, std::string(" ") + '\0'},
      {"blank with gif", 1, {"", "format=gif"}, std::string(" ") + '\0'},
      {"clipboard", 1, {"", "format=clipboard"}, packed("0102" "00" "0Gformat=clipboard")},
      {"clipboard upper case", 1, {"  ", "FORMAT=CLIPBOARD"}, packed("0102" "00" "0GFORMAT=CLIPBOARD")},
      {"kind 2, both required blank", 2, {" ", "", "format=clipboa"}, packed("0203" "00" "00" "0Eformat=clipboa")},
      {"kind 2, member given", 2, {"", "m"}, packed("0202" "00" "01m")},
      {"clipboard text in the required part only", 1, {"  "}, std::string(" ") + '\0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    made m;
    m.make(c.kind, c.parts);
    EXPECT_EQ(m.name, c.expect);
    EXPECT_EQ(m.length, static_cast<int32_t>(c.expect.size()));
  }
}

TEST(Igmkname, PartCountsByKind) {
  // The refusals are told apart by the length: -1 for too few parts, -2 for too many, -3 for a
  // kind outside 0 to 6. Kind 0 takes at most two, a name and the options to add.
  struct tcase {
    int32_t kind;
    int32_t count;
    int32_t out;  // 0: made
  } cases[] = {
      {1, 0, -1}, {1, 1, 0}, {1, 2, 0}, {1, 3, -2}, {3, 3, -2}, {0, 3, -2},
      {2, 1, -1}, {2, 3, 0}, {4, 4, -2}, {5, 2, 0}, {5, 3, 0},  {6, 4, 0},
      {6, 5, -2}, {7, 1, -3}, {-1, 1, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " count " << c.count);
    made m;
    std::vector<const char*> parts(static_cast<size_t>(c.count), "p");
    m.make(c.kind, parts);
    if (c.out == 0) {
      EXPECT_FALSE(m.null);
      // Skips the marker and reads the two kind digits. Kind 0 is not written: the plain name "p"
      // decodes as kind 1, so that is what appears.
      EXPECT_EQ(m.name.substr(1, 2), c.kind == 0 ? "01" : std::string("0") + char('0' + c.kind));
    } else {
      EXPECT_TRUE(m.null);
      EXPECT_EQ(m.length, c.out);
    }
  }
}

TEST(Igmkname, KindZeroMergesIntoADecodedName) {
  // Added options go to the option part of the decoded kind: second for kind 1 and for a dotted
  // catalog name, third for kind 2, fourth for a catalog name of three parts. If that part already
  // has text, a blank joins the two, so "X=1" and "Y=2" become 3 + 1 + 3 = 7 bytes, written 07.
  struct tcase {
    const char* what;
    std::string first;
    const char* second;  // null: one part only
    std::string expect;
  } cases[] = {
      {"plain name, options added", "a.gif", "FORMAT=GIF", packed("0102" "05a.gif" "0AFORMAT=GIF")},
      {"plain name alone", "a.gif", nullptr, packed("0101" "05a.gif")},
      {"full name: options joined", packed("0102" "05a.gif" "03X=1"), "Y=2",
       packed("0102" "05a.gif" "07X=1 Y=2")},
      {"member name without options", packed("0202" "01d" "01m"), "Y=2",
       packed("0203" "01d" "01m" "03Y=2")},
      {"catalog dotted with options", packed("0502" "05L.C.E" "01A"), "B",
       packed("0502" "05L.C.E" "03A B")},
      {"catalog of three parts gets a fourth", packed("0503" "01L" "01C" "01E"), "B",
       packed("0504" "01L" "01C" "01E" "01B")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    made m;
    std::vector<const char*> parts{c.first.c_str()};
    if (c.second) parts.push_back(c.second);
    m.make(0, parts);
    EXPECT_EQ(m.name, c.expect);
  }
}

TEST(Igmkname, KindZeroRefusals) {
  {
    made m;  // a name without parts
    // This decodes properly but holds no part to work on; it gets the same code 8 as a malformed
    // name.
    const std::string none = packed("0100");
    m.make(0, {none.c_str()});
    EXPECT_TRUE(m.null);
    EXPECT_EQ(m.length, 8);
  }
  {
    made m;  // malformed
    m.make(0, {"\x01" "0X"});
    EXPECT_TRUE(m.null);
    EXPECT_EQ(m.length, 8);
  }
  {
    made m;  // six parts already, one more would be seven
    // The decoded parts and the added one are counted together, so the limit of six gives the
    // usual code for too many parts.
    const std::string six = packed("0106" "01a" "01b" "01c" "01d" "01e" "01f");
    m.make(0, {six.c_str(), "g"});
    EXPECT_TRUE(m.null);
    EXPECT_EQ(m.length, -2);
  }
}

TEST(Igmkname, KindZeroKeepsALargeDecodedKind) {
  // Kind 3849 ("-105") is written with the minus sign and three digits; the block holds it.
  made m;
  // -105 is 3844 + 0 x 62 + 5 = 3849. Adding the options raises the count from 01 to 02, and the
  // size is 1 + 4 + 2 + 7 + 5 = 19.
  const std::string big = packed("-105" "01" "05GRAPH");
  m.make(0, {big.c_str(), "X=1"});
  EXPECT_EQ(m.name, packed("-105" "02" "05GRAPH" "03X=1"));
  EXPECT_EQ(m.length, 19);
}

TEST(Igmkname, NameOver32767BytesIsRefused) {
  made m;
  const std::string a(16000, 'a'), b(16755, 'b');  // 5 + 16004 + 16759 = 32768
  m.make(1, {a.c_str(), b.c_str()});
  EXPECT_TRUE(m.null);
  EXPECT_EQ(m.length, 1);
  made ok;
  // One character less than b brings the total to 32767, the largest name accepted. The refusal
  // above reports 1, the same code as a failed allocation.
  const std::string c(16754, 'b');
  ok.make(1, {a.c_str(), c.c_str()});
  EXPECT_EQ(ok.length, 32767);
}

TEST(Igmkname, AllocationFailureGivesOne) {
  test_host th;
  const char* parts[] = {"a.gif"};
  // igmkname returns a pointer, so the lambda turns it into a status: 0 when a name was made,
  // otherwise the code left in len, which is 1 for a failed allocation.
  run_alloc_sweep(
      [&](check_alloc& alloc) {
        int32_t len = 0;
        char* n = igmkname(&th.task, alloc, 1, 1, parts, &len);
        if (n) {
          alloc.pair.free(alloc.get(), n, len, 0);
          return 0;
        }
        return len;
      },
      1);
  // Kind 0 with joined options takes a working text first.
  const std::string full = packed("0102" "05a.gif" "03X=1");
  const char* parts0[] = {full.c_str(), "Y"};
  // Two allocations can fail here: the joined text "X=1 Y" and then the block for the name.
  EXPECT_EQ(2, run_alloc_sweep(
                   [&](check_alloc& alloc) {
                     int32_t len = 0;
                     char* n = igmkname(&th.task, alloc, 0, 2, parts0, &len);
                     if (n) {
                       alloc.pair.free(alloc.get(), n, len, 0);
                       return 0;
                     }
                     return len;
                   },
                   1));
}

TEST(Igmkname, RoundTripsThroughIgname) {
  made m;
  // Longer than 3843, so the round trip also goes through the three-digit length.
  const std::string big(3900, 'z');
  m.make(4, {"REF", big.c_str(), "A=1"});
  ASSERT_FALSE(m.null);
  loc_handle* h = nullptr;
  ASSERT_EQ(0, igname(&m.th.task, m.alloc, (m.name + '\0').c_str(), nullptr, &h));
  EXPECT_EQ(h->kind, 4);
  EXPECT_EQ(h->part_count, 3);
  EXPECT_EQ(std::string(h->parts[1]), big);
  // The name's own options are followed by a blank even when the caller adds none.
  EXPECT_STREQ(h->options, "A=1 ");
  EXPECT_EQ(h->name_length, m.length);
  // Must come before m is destroyed, because its destructor checks the allocator for blocks left
  // behind.
  igclose(&m.th.task, h);
}
