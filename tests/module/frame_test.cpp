// The module frame: information block, publication of the vector, placeholders.
#include <gtest/gtest.h>
#include <string.h>

#include "support/test_host.h"
#include "vyrimgu/module.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

TEST(ModuleFrame, InitPublishesTheVectorAndTermWithdrawsIt) {
  test_host th;
  const module_info* info = mcn_main(&th.tables, 0x1234);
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
  for (void* s : v->slot) EXPECT_NE(s, nullptr);
  reinterpret_cast<igterm_fn>(v->slot[IMG_SLOT_IGTERM])();
  EXPECT_EQ(th.withdrawn_ids, std::vector<uint32_t>{IMG_VECTOR_ID});
}

TEST(ModuleFrame, VersionRecordCopiesExactlyTheRecord) {
  unsigned char buf[sizeof(version_record) + 16];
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
  EXPECT_EQ(strlen(r.hotfix), 65u);
  EXPECT_EQ(strlen(r.zodevu), 65u);
}
