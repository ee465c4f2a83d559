// Opening the host on the real module: the vector, the slots, the version record, close.
#include <string.h>

#include "host/host_fixture.h"

TEST_F(HostTest, PublishesTheVectorWithEverySlot) {
  int filled = 0;
  for (int i = 0; i < IMG_SLOT_COUNT; ++i) filled += vector->slot[i] != nullptr;
  // The count is exact: filling one more slot or leaving one empty fails here, so this number must
  // change with the table.
  EXPECT_EQ(filled, 59);
  EXPECT_EQ(vector->header[0], 0u);
}

TEST_F(HostTest, UnbuiltSlotSaysSo) {
  // igprint while it is not built: the placeholder answers IMG_E_NOTAVAIL.
  auto print = reinterpret_cast<igprint_fn>(vector->slot[IMG_SLOT_IGPRINT]);
  img_record image{};
  const int32_t rc = print(nullptr, &image);
  // Any other status means a real igprint answered, so the test skips rather than fails.
  if (rc != IMG_E_NOTAVAIL) GTEST_SKIP() << "igprint is built";
  EXPECT_TRUE(log.has("ERROR: igprint is not available")) << log.lines.size();
}

TEST_F(HostTest, VersionRecordThroughTheHost) {
  version_record v;
  // A nonzero fill exposes words the call leaves unwritten: an untouched one would read
  // 0xABABABAB, not 0.
  memset(&v, 0xAB, sizeof v);
  ASSERT_EQ(vyr_host_module_version(host, &v), 0);
  ASSERT_NE(v.full_version, nullptr);
  EXPECT_EQ(strncmp(v.full_version, "1.", 2), 0);
  EXPECT_STREQ(v.base, "base");
  for (uint32_t z : v.zero) EXPECT_EQ(z, 0u);
}

TEST_F(HostTest, CloseWithdrawsAndAllowsReopen) {
  vyr_host_close(host);
  host = nullptr;
  vyr_host* again = nullptr;
  // This open would answer VYR_HOST_E_BUSY if the close had left the first host registered.
  ASSERT_EQ(vyr_host_open(nullptr, &again), 0) << vyr_host_last_error(nullptr);
  EXPECT_NE(vyr_host_vector(again), nullptr);
  host = again;
}

TEST_F(HostTest, SecondHostIsRefused) {
  // Starting from a non-null value proves that the failed open itself clears the pointer.
  vyr_host* second = reinterpret_cast<vyr_host*>(1);
  EXPECT_EQ(vyr_host_open(nullptr, &second), VYR_HOST_E_BUSY);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(strstr(vyr_host_last_error(nullptr), "already open"), nullptr);
}

// Plain TEST, because HostTest already holds an open host and the answer would be busy instead of
// no module.
TEST(HostOpen, MissingModulePathIsAClearFailure) {
  vyr_host_config cfg;
  vyr_host_config_default(&cfg);
  cfg.module_path = "/nonexistent/vyr-a:/nonexistent/vyr-b";
  vyr_host* host = reinterpret_cast<vyr_host*>(1);
  EXPECT_EQ(vyr_host_open(&cfg, &host), VYR_HOST_E_NOMODULE);
  EXPECT_EQ(host, nullptr);
  const std::string why = vyr_host_last_error(nullptr);
  EXPECT_NE(why.find("libvyrimgu.so"), std::string::npos) << why;
  EXPECT_NE(why.find("/nonexistent/vyr-a"), std::string::npos) << why;
}
