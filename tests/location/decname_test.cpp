// igdecname / igdecnamel: kind, count, length and the caller's copies of the parts.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Walks the six slots instead of using the count, so it relies on the decoder having nulled the
// slots it did not fill; one left at the tests' 0x5A fill would be freed as if it were a pointer.
void free_parts(check_alloc& alloc, char** parts) {
  for (int i = 0; i < 6; ++i)
    if (parts[i]) alloc.pair.free(alloc.get(), parts[i], -1, 4);
}

}  // namespace

TEST(Igdecname, GivesKindCountAndCopies) {
  test_host th;
  check_alloc alloc;
  // The marker byte is a literal of its own because a \x escape would swallow the hex digits that
  // follow. The rest reads as kind 04, count 03, then a two-digit length before each part: 1 + 4 +
  // 6 + 8 + 7 = 26 bytes.
  const std::string name = std::string("\x01") + "0403" "04REF1" "06member" "05A=1 B";
  int32_t kind = 0, count = 0, length = 0;
  char* parts[6];
  // The fill makes each slot non-null beforehand, so the null checks on slots 3 to 5 prove that
  // the decoder wrote them.
  memset(parts, 0x5A, sizeof parts);
  ASSERT_EQ(0, igdecnamel(&th.task, alloc, name.c_str(), &kind, &length, &count, parts));
  EXPECT_EQ(kind, 4);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(length, static_cast<int32_t>(name.size()));
  EXPECT_STREQ(parts[0], "REF1");
  EXPECT_STREQ(parts[1], "member");
  EXPECT_STREQ(parts[2], "A=1 B");
  for (int i = 3; i < 6; ++i) EXPECT_EQ(parts[i], nullptr);
  EXPECT_EQ(alloc.live.at(parts[1]).flags, 0x2004u);
  free_parts(alloc, parts);
  EXPECT_TRUE(alloc.clean()) << alloc.report();

  ASSERT_EQ(0, igdecname(&th.task, alloc, "/tmp/x.gif", &kind, &count, parts));
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(parts[0], "/tmp/x.gif");
  free_parts(alloc, parts);
  EXPECT_TRUE(alloc.clean()) << alloc.report();
}

TEST(Igdecname, MalformedOrNullNameClearsTheOutputs) {
  test_host th;
  check_alloc alloc;
  // A null pointer, a name that ends after its kind, and a part that claims 9 bytes where 2
  // follow. The cast gives the list one element type.
  for (const char* name : {static_cast<const char*>(nullptr), "\x01" "0Z", "\x01" "0101" "09ab"}) {
    int32_t kind = 9, count = 9, length = 9;
    char* parts[6];
    memset(parts, 0x5A, sizeof parts);
    EXPECT_EQ(1, igdecnamel(&th.task, alloc, name, &kind, &length, &count, parts));
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(length, 0);
    for (char* p : parts) EXPECT_EQ(p, nullptr);
  }
  EXPECT_TRUE(alloc.clean()) << alloc.report();
}

TEST(Igdecname, AllocationFailureSweep) {
  const std::string name = std::string("\x01") + "0203" "03dir" "03mem" "03X=1";
  test_host th;
  const int runs = run_alloc_sweep(
      [&](check_alloc& alloc) {
        int32_t kind = 9, count = 9;
        char* parts[6];
        memset(parts, 0x5A, sizeof parts);
        const int32_t rc = igdecname(&th.task, alloc, name.c_str(), &kind, &count, parts);
        if (rc == 0) {
          free_parts(alloc, parts);
        } else {
          EXPECT_EQ(kind, 0);
          EXPECT_EQ(count, 0);
          for (char* p : parts) EXPECT_EQ(p, nullptr);
        }
        return rc;
      },
      2);
  // Three parts, one allocation for each copy, so three failures are swept.
  EXPECT_EQ(runs, 3);
}
