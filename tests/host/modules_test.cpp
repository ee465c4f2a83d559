// Interface vectors and the loading of format modules by their 8-character names.
#include <dlfcn.h>

#include "host/host_fixture.h"

namespace {

class ModulesTest : public HostTest {
 protected:
  void configure(vyr_host_config& cfg) override {
    module_path = std::string(VYR_MODULE_DIR) + ":" + VYR_BUILD_DIR + "/host/testmodules";
    cfg.module_path = module_path.c_str();
  }
  std::string module_path;
};

}  // namespace

TEST_F(HostTest, SlotZeroWithdrawsTheVector) {
  auto term = reinterpret_cast<igterm_fn>(vector->slot[IMG_SLOT_IGTERM]);
  term();
  EXPECT_EQ(vyr_host_vector(host), nullptr);
  // Withdrawn twice: the host says there is nothing under the id; the module ignores it.
  EXPECT_EQ(HOST_SERVICE(host_withdraw_vector)(IMG_VECTOR_ID), VYR_HOST_E_NOVECTOR);
  log.lines.clear();
  vyr_host_close(host);  // nothing left to withdraw: no complaint
  host = nullptr;
  EXPECT_FALSE(log.contains("did not withdraw"));
}

TEST_F(HostTest, PublishingKeepsEachIdToItsModule) {
  auto publish = HOST_SERVICE(host_publish_vector);
  int other = 0;
  EXPECT_EQ(publish(IMG_VECTOR_ID, &other, 99), VYR_HOST_E_PUBLISHED);
  EXPECT_EQ(vyr_host_vector(host), vector);
  EXPECT_EQ(publish(0x123, nullptr, 5), VYR_HOST_E_BADARG);
  EXPECT_EQ(publish(0x123, &other, 5), 0);
  EXPECT_EQ(publish(0x123, &other, 5), 0);  // again by its owner
  EXPECT_EQ(HOST_SERVICE(host_withdraw_vector)(0x123), 0);
}

TEST_F(ModulesTest, LoadsAttachesAndUnloadsByName) {
  auto load = HOST_SERVICE(host_module_load);
  auto entry_of = HOST_SERVICE(host_module_entry);
  auto unload = HOST_SERVICE(host_module_unload);
  host_module* m = nullptr;
  ASSERT_EQ(load(&m, "VYRIGTST", 0x4000, 1, 0, 1), 0) << vyr_host_last_error(host);
  ASSERT_NE(m, nullptr);
  module_entry_fn entry = nullptr;
  ASSERT_EQ(entry_of(m, &entry), 0);
  module_table table{};
  table.handle = m;
  entry(&table);
  ASSERT_NE(table.query, nullptr);
  EXPECT_EQ(table.query(nullptr), 0);  // it was handed the tables, the vector and a task
  EXPECT_EQ(table.read.format, nullptr);
  EXPECT_EQ(unload(m, 0), 0);
  EXPECT_EQ(unload(m, 0), VYR_HOST_E_BADARG);
  EXPECT_EQ(entry_of(m, &entry), VYR_HOST_E_BADARG);
}

// Tasks on other threads may be inside a module while it is loaded again: the host attaches
// a shared object at its first load only, and again once every load of it was unloaded.
TEST_F(ModulesTest, ALoadedModuleIsAttachedOnlyAtItsFirstLoad) {
  auto load = HOST_SERVICE(host_module_load);
  auto entry_of = HOST_SERVICE(host_module_entry);
  auto unload = HOST_SERVICE(host_module_unload);
  host_module* m[3] = {};
  ASSERT_EQ(load(&m[0], "VYRIGTST", 0x4000, 1, 0, 1), 0) << vyr_host_last_error(host);
  ASSERT_EQ(load(&m[1], "VYRIGTST", 0x4000, 1, 0, 1), 0);
  const std::string file = std::string(VYR_BUILD_DIR) + "/host/testmodules/vyrigtst.so";
  void* dl = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(dl, nullptr) << file;
  auto attaches = reinterpret_cast<int (*)()>(dlsym(dl, "vyrigtst_attaches"));
  ASSERT_NE(attaches, nullptr);
  EXPECT_EQ(attaches(), 1);
  EXPECT_EQ(unload(m[0], 0), 0);
  ASSERT_EQ(load(&m[2], "VYRIGTST", 0x4000, 1, 0, 1), 0);
  EXPECT_EQ(attaches(), 1);
  EXPECT_EQ(unload(m[1], 0), 0);
  EXPECT_EQ(unload(m[2], 0), 0);
  dlclose(dl);
  // Every load gone: the next load attaches the module afresh.
  ASSERT_EQ(load(&m[0], "VYRIGTST", 0x4000, 1, 0, 1), 0);
  module_entry_fn entry = nullptr;
  ASSERT_EQ(entry_of(m[0], &entry), 0);
  module_table table{};
  entry(&table);
  EXPECT_EQ(table.query(nullptr), 0);
  EXPECT_EQ(unload(m[0], 0), 0);
}

TEST_F(ModulesTest, NamesThatAreNoModuleAreRefused) {
  auto load = HOST_SERVICE(host_module_load);
  struct row {
    const char* name8;
    int32_t status;
  } rows[] = {
      {"VYRIGNON", VYR_HOST_E_NOMODULE},  // not in the module path
      {"../EVIL", VYR_HOST_E_BADARG},     // never a path
      {"        ", VYR_HOST_E_BADARG},
      {"LIBVYRIM", VYR_HOST_E_NOMODULE},
  };
  for (const row& r : rows) {
    host_module* m = reinterpret_cast<host_module*>(1);
    EXPECT_EQ(load(&m, r.name8, 0x4000, 1, 0, 1), r.status) << r.name8;
    EXPECT_EQ(m, nullptr);
  }
  EXPECT_NE(std::string(vyr_host_last_error(host)).find("module path"), std::string::npos);
}

TEST_F(ModulesTest, ModuleLeftLoadedIsUnloadedAtClose) {
  host_module* m = nullptr;
  ASSERT_EQ(HOST_SERVICE(host_module_load)(&m, "vyrigtst", 0x4000, 1, 0, 1), 0);
  vyr_host_close(host);
  host = nullptr;
  EXPECT_TRUE(log.contains("module vyrigtst was still loaded at close"));
}
