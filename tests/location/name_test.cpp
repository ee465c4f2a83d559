// igname: decoding names into location handles, the option text, malformed names and
// allocation failures.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// The marker is joined on at run time so that hex digits at the start of the body cannot become
// part of the \x escape.
std::string packed(const std::string& body) { return std::string("\x01") + body; }

// Holds one handle and closes it in the destructor before the leak check. A second make on the
// same object would overwrite h and lose the first handle.
struct named {
  test_host th;
  check_alloc alloc;
  loc_handle* h = nullptr;
  int32_t make(const std::string& name, const char* options = nullptr) {
    return igname(&th.task, alloc, name.c_str(), options, &h);
  }
  ~named() {
    if (h) igclose(&th.task, h);
    EXPECT_TRUE(alloc.clean()) << alloc.report();
  }
};

}  // namespace

TEST(Igname, PlainNameIsOnePhysicalPart) {
  named n;
  ASSERT_EQ(0, n.make("c:\\img\\a.gif"));
  ASSERT_NE(n.h, nullptr);
  EXPECT_EQ(n.h->allocator, n.alloc.get());
  EXPECT_EQ(n.h->kind, LOC_PHYSICAL);
  EXPECT_EQ(n.h->part_count, 1);
  EXPECT_STREQ(n.h->parts[0], "c:\\img\\a.gif");
  EXPECT_EQ(n.h->options, nullptr);
  // The length leaves out the terminator, while the block of the part includes it: 12 characters
  // here, 13 bytes allocated.
  EXPECT_EQ(n.h->name_length, 12);
  EXPECT_EQ(n.h->stream, nullptr);
  // Handle 0x2002, texts 0x2004.
  EXPECT_EQ(n.alloc.live.at(n.h).size, static_cast<int32_t>(sizeof(loc_handle)));
  EXPECT_EQ(n.alloc.live.at(n.h).flags, 0x2002u);
  EXPECT_EQ(n.alloc.live.at(n.h->parts[0]).flags, 0x2004u);
  EXPECT_EQ(n.alloc.live.at(n.h->parts[0]).size, 13);
}

TEST(Igname, PackedCatalogNameWithDottedPart) {
  named n;
  // 0G is 16, the length of the whole dotted text. Decoding does not split at the dots: the handle
  // keeps one part, and igopen takes it apart later.
  const std::string name = packed("0501" "0GGRAPH.PICTS.LOGO");
  ASSERT_EQ(0, n.make(name));
  EXPECT_EQ(n.h->kind, LOC_CATIMAGE);
  EXPECT_EQ(n.h->part_count, 1);
  EXPECT_STREQ(n.h->parts[0], "GRAPH.PICTS.LOGO");
  EXPECT_EQ(n.h->name_length, static_cast<int32_t>(name.size()));
}

TEST(Igname, Base62LengthsInBothForms) {
  // Two digits: 62 x first + second; minus and three digits: 3844 x first + 62 x second +
  // third. 0A is 10; 3916 = 3844 + 62 + 10 is -11A; -01A is 62 + 10 = 72, the same number
  // a writer would put as 0{.
  struct tcase {
    std::string digits;
    int32_t value;
  } cases[] = {{"0A", 10}, {"-11A", 3916}, {"-01A", 72}, {"-12W", 4000}, {"zz", 3843},
               {"-000", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits);
    named n;
    // Lengths up to 4000 are covered by a part of matching size. "-000" gives an empty part that
    // still counts as the second one.
    const std::string part(static_cast<size_t>(c.value), 'b');
    // The first part of ten characters puts the digits under test in the middle of the name, so
    // misreading them would also upset the total.
    ASSERT_EQ(0, n.make(packed("0202" "0Aaaaaaaaaaa" + c.digits + part)));
    EXPECT_EQ(n.h->kind, LOC_DIRMEMBER);
    ASSERT_EQ(n.h->part_count, 2);
    EXPECT_EQ(strlen(n.h->parts[0]), 10u);
    EXPECT_EQ(strlen(n.h->parts[1]), static_cast<size_t>(c.value));
    // Marker, kind and count, the first part with its digits, then the tested digits and their
    // part. For -11A this is 1 + 4 + 12 + 4 + 3916 = 3937.
    EXPECT_EQ(n.h->name_length, static_cast<int32_t>(1 + 4 + 12 + c.digits.size() + part.size()));
  }
}

TEST(Igname, SingleByteKindTakesTerminatedParts) {
  named n;
  // The kind is the raw byte 2 instead of digits. The count is still two digits, but the parts
  // carry no lengths and end at a NUL; the last one ends at the string's own terminator.
  std::string name = packed(std::string("\x02") + "02");
  name += std::string("dir") + '\0' + "member";
  ASSERT_EQ(0, igname(&n.th.task, n.alloc, name.data(), nullptr, &n.h));
  EXPECT_EQ(n.h->kind, 2);
  ASSERT_EQ(n.h->part_count, 2);
  EXPECT_STREQ(n.h->parts[0], "dir");
  EXPECT_STREQ(n.h->parts[1], "member");
}

TEST(Igname, OptionTextComesFromTheKindsOptionPart) {
  // The handle's text is the option part of the name, a blank, then the caller's options. The
  // blank stays when the caller gives none, while caller options alone get no blank in front. With
  // nothing on either side, options is null and not an empty text.
  struct tcase {
    const char* what;
    std::string name;
    const char* options;
    const char* text;  // null: no option text
  } cases[] = {
      {"plain, no options", "pic.gif", nullptr, nullptr},
      {"plain, caller's options", "pic.gif", "FORMAT=GIF", "FORMAT=GIF"},
      {"kind 1 second part", packed("0102" "03a.b" "0AFORMAT=GIF"), nullptr, "FORMAT=GIF "},
      {"kind 1 both", packed("0102" "03a.b" "05Q=1 X"), "Y=2", "Q=1 X Y=2"},
      {"kind 2 third part", packed("0203" "01d" "01m" "03A=1"), nullptr, "A=1 "},
      {"kind 2 second part is the member", packed("0202" "01d" "01m"), nullptr, nullptr},
      {"kind 5 dotted, second part", packed("0502" "05L.C.E" "06DESC=x"), nullptr, "DESC=x "},
      {"kind 5 three parts, fourth", packed("0504" "01L" "01C" "01E" "03A=1"), "B", "A=1 B"},
      {"kind 6 three parts, no fourth", packed("0603" "01L" "01C" "01E"), "B", "B"},
      {"empty option part", packed("0102" "01a" "00"), "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    named n;
    ASSERT_EQ(0, n.make(c.name, c.options));
    if (!c.text) {
      EXPECT_EQ(n.h->options, nullptr);
    } else {
      ASSERT_NE(n.h->options, nullptr);
      EXPECT_STREQ(n.h->options, c.text);
      EXPECT_EQ(n.alloc.live.at(n.h->options).flags, 0x2004u);
    }
  }
}

TEST(Igname, MalformedNamesAreRefusedWithoutReadingPastThem) {
  // A minus sign takes three digits, so "-0101" reads as kind -010, which is 62, and leaves "10"
  // as the count, also 62 and far above six. The seven-part name has correct lengths throughout
  // and fails on its count alone.
  struct tcase {
    const char* what;
    std::string name;
  } cases[] = {
      {"packed marker only", packed("")},
      {"bad kind digit", packed("0!01" "01a")},
      {"kind runs into the end", packed("0")},
      {"minus with two digits", packed("-0101" "01a")},
      {"bad count digit", packed("01+1" "01a")},
      {"seven parts", packed("0107" "00000000000000")},
      {"length past the end", packed("0101" "05abc")},
      {"three-digit length past the end", packed("0101" "-01Aabc")},
      {"bad length digit", packed("0101" "0*abc")},
      {"second part missing", packed("0202" "01a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_host th;
    check_alloc alloc;
    // The name in a block of its own, so a read past the NUL is caught by the sanitizer.
    std::vector<char> exact(c.name.begin(), c.name.end());
    exact.push_back('\0');
    // Starts as a non-null dummy to prove that a refusal sets the caller's handle to null.
    loc_handle* h = reinterpret_cast<loc_handle*>(0x1);
    EXPECT_EQ(1, igname(&th.task, alloc, exact.data(), nullptr, &h));
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(alloc.clean()) << alloc.report();
    // Compares the whole log, so a refusal must write this one message and nothing else. That
    // works because the test host is new for each case.
    EXPECT_EQ(th.log, std::vector<std::string>{"ERROR: The location name is missing or malformed."});
  }
  test_host th;
  check_alloc alloc;
  loc_handle* h = nullptr;
  EXPECT_EQ(1, igname(&th.task, alloc, nullptr, nullptr, &h));
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(th.log, std::vector<std::string>{"ERROR: The location name is missing or malformed."});
}

TEST(Igname, SixPartsAreTheMost) {
  named n;
  // The highest count accepted; the same form with 07 is among the malformed names above.
  ASSERT_EQ(0, n.make(packed("0106" "01a" "01b" "01c" "01d" "01e" "01f")));
  EXPECT_EQ(n.h->part_count, 6);
  EXPECT_STREQ(n.h->parts[5], "f");
}

TEST(Igname, AllocationFailureSweep) {
  // Parts first (a failure there is the decoding's code 2), then the handle and the
  // option text (IMG_E_NOMEM); nothing is left behind and the out handle is null.
  const std::string name = packed("0102" "05a.gif" "0AFORMAT=GIF");
  // The name has two parts, so the first two allocations are their copies; the third is the handle
  // and the fourth the option text.
  const int32_t expect[] = {2, 2, IMG_E_NOMEM, IMG_E_NOMEM};
  test_host th;
  for (int n = 1;; ++n) {
    check_alloc alloc;
    alloc.fail_at = n;
    th.log.clear();
    loc_handle* h = reinterpret_cast<loc_handle*>(0x1);
    const int32_t rc = igname(&th.task, alloc, name.c_str(), "Q=1", &h);
    // Fewer calls than n means the planned failure was not reached and the run succeeded. With
    // four allocations this first happens at n = 5, which ends the loop.
    if (alloc.calls < n) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(n, 5);
      igclose(&th.task, h);
      EXPECT_TRUE(alloc.clean()) << alloc.report();
      break;
    }
    // Keeps the index into expect within its four entries should igname begin to allocate more.
    ASSERT_LE(n, 4);
    EXPECT_EQ(rc, expect[n - 1]) << "allocation " << n;
    if (rc == 2) {
      EXPECT_TRUE(th.logged("ERROR: No memory for the parts of the location name."));
    }
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(alloc.clean()) << "allocation " << n << "\n" << alloc.report();
  }
}
