// Reading and writing through the real host: a host opened with a chosen system library,
// module path, task options and library map, with the log captured and the operations at
// hand.
#pragma once
#include <string>
#include <vector>

#include "formats/module_fixture.h"

inline const std::string kPngData = std::string(VYR_SOURCE_DIR) + "/tests/formats/data/png/";

// Copies exactly eight bytes and looks for no terminator, so `p` must point at eight readable
// bytes; padding blanks stay in the result.
inline std::string name8(const char* p) { return std::string(p, 8); }

class HostIoTest : public ::testing::Test {
 protected:
  void TearDown() override { close_host(); }

  // The string arguments are optional in two ways: a null `syslib` keeps the default that
  // vyr_host_config_default set, while the other arguments always replace it. `log` is a member
  // and TearDown closes the host before members are destroyed, so the sink's pointer outlives the
  // host.
  void open_host(const char* syslib = nullptr, const char* module_path = VYR_MODULE_DIR,
                 uint32_t options = 0, const char* libraries = "") {
    vyr_host_config cfg;
    vyr_host_config_default(&cfg);
    cfg.module_path = module_path;
    if (syslib) cfg.system_library = syslib;
    cfg.libraries = libraries;
    cfg.options = options;
    cfg.log_sink = &captured_log::sink;
    cfg.log_user = &log;
    ASSERT_EQ(vyr_host_open(&cfg, &host), 0) << vyr_host_last_error(nullptr);
    task = vyr_host_task(host);
    alloc = vyr_host_allocator(host);
    auto* v = vyr_host_vector(host);
    // The operations are taken from the host's vector, so each cast must match the signature of
    // its slot.
    read_fn = reinterpret_cast<igread_fn>(v->slot[IMG_SLOT_IGREAD]);
    write_fn = reinterpret_cast<igwrite_fn>(v->slot[IMG_SLOT_IGWRITE]);
    free_fn = reinterpret_cast<igfree_fn>(v->slot[IMG_SLOT_IGFREE]);
  }
  void close_host() {
    if (!host) return;
    vyr_host_close(host);
    host = nullptr;
  }
  // True when the host serves files (the test is skipped otherwise).
  bool host_has_files() {
    // Probes with a real read of a known PNG. Only VYR_HOST_S_NOTAVAIL counts as "no files";
    // another failure returns true, so the test itself runs and shows it. The log and the pending
    // error are emptied so the probe leaves no trace for later checks.
    img_record* img = nullptr;
    const int32_t rc = read_fn(task, &img, alloc, (kPngData + "rgb8.png").c_str(), "FORMAT=PNG");
    if (img) free_fn(alloc, img);
    log.lines.clear();
    vyr_host_take_error(host);
    return rc != VYR_HOST_S_NOTAVAIL;
  }
  int32_t read(const std::string& name, const char* options, img_record** img) {
    return read_fn(task, img, alloc, name.c_str(), options);
  }
  int32_t write(img_record* img, const std::string& name, const char* options) {
    return write_fn(task, img, alloc, name.c_str(), options);
  }
  void expect_no_live_blocks() {
    // Starting at -1 makes the checks fail if the counts are never filled in.
    int64_t blocks = -1, bytes = -1;
    vyr_host_allocator_stats(host, &blocks, &bytes);
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(bytes, 0);
  }
  std::string temp_dir() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char templ[] = "/tmp/vyr-rwXXXXXX";
    EXPECT_NE(mkdtemp(templ), nullptr);
    dirs.emplace_back(templ);
    return templ;
  }
  ~HostIoTest() override {
    for (const std::string& d : dirs) run("rm -rf '" + d + "'");
  }

  captured_log log;
  vyr_host* host = nullptr;
  host_task* task = nullptr;
  img_allocator* alloc = nullptr;
  igread_fn read_fn = nullptr;
  igwrite_fn write_fn = nullptr;
  igfree_fn free_fn = nullptr;
  std::vector<std::string> dirs;
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper and the test would go on.
#define REQUIRE_FILES()                                                 \
  do {                                                                  \
    open_host();                                                        \
    if (!host_has_files()) GTEST_SKIP() << "the host serves no files";  \
  } while (0)

