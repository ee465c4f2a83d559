// The module frame: information block, publication of the vector, placeholders.
#include <gtest/gtest.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "support/test_host.h"
#include "vyrimgu/module.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

// Checks the module's life from the host's side: mcn_main takes the host tables and a handle and
// returns the information block, the init function in its first descriptor publishes the vector
// under that handle, and igterm withdraws it. The test host records each publication and
// withdrawal, which is what the assertions read. Further tests compare the bytes and texts of the
// block and of the version record filled by tkvercn1, and check that the two agree on version and
// build date.
TEST(ModuleFrame, InitPublishesTheVectorAndTermWithdrawsIt) {
  test_host th;
  const module_info* info = mcn_main(&th.tables, 0x1234);
  // A second call must return the same block, not a new one.
  ASSERT_EQ(info, mcn_main(&th.tables, 0x1234));
  EXPECT_EQ(0, memcmp(info->title, "VYR_Image_Information=", 22));
  EXPECT_EQ(info->magic, 0xB0BDEBEDu);
  const module_descriptor* d = info->descriptors[0];
  ASSERT_NE(d, nullptr);
  for (int i = 1; i < MODULE_DESCRIPTOR_COUNT; ++i) EXPECT_EQ(info->descriptors[i], nullptr);
  EXPECT_EQ(0, memcmp(d->name, "vyrimgu ", 8));
  EXPECT_EQ(d->init(), 0);
  ASSERT_EQ(th.published_ids, std::vector<uint32_t>{IMG_VECTOR_ID});
  EXPECT_EQ(th.published_handle, 0x1234u);
  EXPECT_EQ(th.in_use[0], 1);
  auto* v = static_cast<img_vector*>(th.published_vector);
  for (uint32_t w : v->header) EXPECT_EQ(w, 0u);
  // No slot may be left null, whether or not a test calls it.
  for (void* s : v->slot) EXPECT_NE(s, nullptr);
  // Called through the published slot, the way a host holding only the vector would reach it.
  reinterpret_cast<igterm_fn>(v->slot[IMG_SLOT_IGTERM])();
  EXPECT_EQ(th.withdrawn_ids, std::vector<uint32_t>{IMG_VECTOR_ID});
}

TEST(ModuleFrame, VersionRecordCopiesExactlyTheRecord) {
  // Sixteen spare bytes follow the record and show whether the copy runs past its end.
  unsigned char buf[sizeof(version_record) + 16];
  // The filler is not zero, so the zero words checked below must really have been written.
  memset(buf, 0xAB, sizeof buf);
  tkvercn1(buf);
  for (int i = 0; i < 9; ++i) {
    uint32_t w;
    memcpy(&w, buf + offsetof(version_record, zero) + 4 * i, 4);
    EXPECT_EQ(w, 0u);
  }
  for (size_t i = sizeof(version_record); i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xAB);
  version_record r;
  memcpy(&r, buf, sizeof r);
  EXPECT_STREQ(r.base, "base");
  // The label of 26 characters and 39 blanks make 65.
  EXPECT_EQ(strlen(r.hotfix), 65u);
  EXPECT_EQ(strlen(r.zodevu), 65u);
}

namespace {

// True when the `size` bytes of `field` hold `text`, its NUL and zeros only.
bool zero_filled(const char* field, size_t size, const std::string& text) {
  // The size test comes first: it keeps memcmp inside the field and refuses a text that leaves no
  // room for its NUL.
  if (text.size() >= size || memcmp(field, text.data(), text.size()) != 0) return false;
  // Starts at the NUL. For the 24-byte title with its 22 characters, bytes 22 and 23 must be zero.
  for (size_t i = text.size(); i < size; ++i)
    if (field[i] != '\0') return false;
  return true;
}

bool is_month(const std::string& m) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (const char* k : kMonths)
    if (m == k) return true;
  return false;
}

}  // namespace

TEST(ModuleFrame, InformationBlockAndDescriptorHoldTheirFixedWords) {
  test_host th;
  const module_info* info = mcn_main(&th.tables, 1);
  EXPECT_TRUE(zero_filled(info->title, 24, "VYR_Image_Information="));
  unsigned char magic[4];
  // Compared as bytes because the order in memory matters here, not just the value.
  memcpy(magic, &info->magic, 4);
  EXPECT_EQ(0, memcmp(magic, "\xED\xEB\xBD\xB0", 4));  // little-endian 0xB0BDEBED
  EXPECT_EQ(info->word28, 8u);
  // Four bytes are compared, so the NUL after "001" counts too.
  EXPECT_EQ(0, memcmp(info->tail, "001", 4));
  ASSERT_NE(info->rights, nullptr);
  EXPECT_GT(strlen(info->rights), 0u);
  EXPECT_EQ(strchr(info->rights, '\n'), nullptr);  // one line

  // Release "d.dd"; version: the release followed by the designation, 16 characters.
  const std::string release(info->release);
  // Stops the test on a wrong length, since the next lines index the four characters.
  ASSERT_EQ(release.size(), 4u);
  EXPECT_TRUE(isdigit(release[0]) && release[1] == '.' && isdigit(release[2]) &&
              isdigit(release[3]))
      << release;
  EXPECT_TRUE(zero_filled(info->release, 6, release));
  const std::string version(info->version);
  EXPECT_EQ(version.size(), 16u);
  EXPECT_EQ(version.compare(0, 4, release), 0) << version;
  EXPECT_TRUE(zero_filled(info->version, 20, version));
  // Build date "Mmm dd yyyy", the day right-aligned in two characters.
  const std::string date(info->build_date);
  // Fixing the length at 11 lets the lines below use fixed positions; with digits only from
  // position 7 on, the year has exactly four.
  ASSERT_EQ(date.size(), 11u);
  EXPECT_TRUE(is_month(date.substr(0, 3))) << date;
  EXPECT_EQ(date[3], ' ');
  // A day below 10 has a blank at position 4 and its digit at position 5.
  EXPECT_TRUE((date[4] == ' ' || isdigit(date[4])) && isdigit(date[5])) << date;
  EXPECT_EQ(date[6], ' ');
  EXPECT_EQ(date.find_first_not_of("0123456789", 7), std::string::npos) << date;
  EXPECT_TRUE(zero_filled(info->build_date, 26, date));

  const module_descriptor* d = info->descriptors[0];
  ASSERT_NE(d, nullptr);
  unsigned char tag[4];
  memcpy(tag, &d->tag, 4);
  EXPECT_EQ(0, memcmp(tag, "\x00\x00\xFF\xFF", 4));
  EXPECT_EQ(d->word4, 1024u);
  EXPECT_EQ(d->word8, 1024u);
  EXPECT_EQ(d->word20, 0u);
  EXPECT_NE(d->init, nullptr);
  EXPECT_EQ(d->word28, 1u);
  EXPECT_EQ(d->word40, 15u);
  EXPECT_EQ(d->word44, 0u);
}

TEST(ModuleFrame, VersionRecordTextsFollowTheirForms) {
  test_host th;
  const module_info* info = mcn_main(&th.tables, 1);
  version_record r;
  tkvercn1(&r);
  // The year starts at position 7 of "Mmm dd yyyy".
  const std::string year = std::string(info->build_date).substr(7);
  // The 16 characters of the version are followed directly by the four of the year, with no
  // separator.
  EXPECT_EQ(std::string(r.full_version), std::string(info->version) + year);
  for (const char* t : {r.empty2, r.empty8, r.empty11}) EXPECT_STREQ(t, "");
  EXPECT_STREQ(r.base, "base");
  EXPECT_STREQ(r.image, "image");
  EXPECT_STREQ(r.version_word, "version");
  EXPECT_STREQ(r.colons, "::");
  EXPECT_EQ(std::string(r.hotfix), "VYR_VERSION_HOTFIX_NUMBER=" + std::string(39, ' '));
  EXPECT_EQ(std::string(r.zodevu), "ZODEVU_RAZAR_UDURIDAZORO=" + std::string(40, ' '));
  for (const char* t : {r.branch, r.ident5, r.ident7, r.ident13, r.platform}) {
    ASSERT_NE(t, nullptr);
    EXPECT_GT(strlen(t), 0u);
  }

  // "Www Mmm dd hh:mm:ss TZ yyyy", naming the moment of word 3 and the day of the build date.
  const std::string when(r.build_time);
  char weekday[4] = {}, month[4] = {}, zone[8] = {};
  int day = 0, hh = -1, mm = -1, ss = -1, yyyy = 0, used = 0;
  // The widths leave room for the NUL in each array, and %2d skips the blank before a one-digit
  // day. %n stores the number of characters read but is not counted in the 8.
  ASSERT_EQ(8, sscanf(when.c_str(), "%3s %3s %2d %2d:%2d:%2d %7s %4d%n", weekday, month, &day,
                      &hh, &mm, &ss, zone, &yyyy, &used))
      << when;
  // Text left over after the year would make the count smaller than the length.
  EXPECT_EQ(static_cast<size_t>(used), when.size()) << when;
  EXPECT_TRUE(is_month(month)) << when;
  EXPECT_EQ(when.substr(4, 6), std::string(info->build_date).substr(0, 6)) << when;
  EXPECT_EQ(std::to_string(yyyy), year);
  // Must hold before the conversion below, because timegm reads the fields as UTC.
  ASSERT_STREQ(zone, "UTC");
  struct tm t = {};
  t.tm_year = yyyy - 1900;
  // Month names are three letters long, so "Mar", found at position 6, gives month 2 counted from
  // zero.
  t.tm_mon = static_cast<int>(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(month) / 3);
  t.tm_mday = day;
  t.tm_hour = hh;
  t.tm_min = mm;
  t.tm_sec = ss;
  // timegm also fills in tm_wday, which the weekday check at the end relies on.
  const time_t moment = timegm(&t);
  EXPECT_EQ(static_cast<int64_t>(r.build_moment), static_cast<int64_t>(moment));
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  EXPECT_STREQ(weekday, kDays[t.tm_wday]);
}

TEST(ModuleFrame, InitHandsBackWhatThePublicationReturned) {
  // Static, so the lambda can use it without a capture; a capturing lambda could not become the
  // plain function pointer the table needs.
  static std::vector<uint32_t> calls;
  calls.clear();
  test_host th;
  th.set(HOST_C_host_publish_vector, HOST_F_host_publish_vector,
         reinterpret_cast<void*>(+[](uint32_t id, void* vector, uint32_t handle) -> int32_t {
           calls = {id, static_cast<uint32_t>(vector != nullptr), handle};
           return static_cast<int32_t>(0x8000ABCDu);
         }));
  const module_info* info = mcn_main(&th.tables, 0x77);
  // The value has its top bit set and is negative as an int32_t; init must pass it on unchanged
  // rather than reduce it to a plain failure code.
  EXPECT_EQ(info->descriptors[0]->init(), static_cast<int32_t>(0x8000ABCDu));
  EXPECT_EQ(calls, (std::vector<uint32_t>{IMG_VECTOR_ID, 1, 0x77}));
}

TEST(ModuleFrame, TermWithdrawsEvenWithoutAPublication) {
  test_host th;
  th.set(HOST_C_host_withdraw_vector, HOST_F_host_withdraw_vector,
         reinterpret_cast<void*>(+[](uint32_t id) -> int32_t {
           // Without captures the lambda cannot see th, so it reaches the running host through the
           // static accessor.
           test_host::current()->withdrawn_ids.push_back(id);
           return static_cast<int32_t>(0x80001234u);  // nothing published: the host refuses
         }));
  // Hands the module its host tables, which igterm has no parameter for. init is left out on
  // purpose, so nothing has been published.
  mcn_main(&th.tables, 1);
  igterm();
  EXPECT_TRUE(th.published_ids.empty());
  EXPECT_EQ(th.withdrawn_ids, std::vector<uint32_t>{IMG_VECTOR_ID});
  EXPECT_EQ(th.in_use[0], 1);
}
