// A host opened on the build tree's module with the log captured, for the host's tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vyrhost.h"

struct captured_log {
  std::vector<std::pair<int32_t, std::string>> lines;

  static void sink(void* user, int32_t severity, const char* text) {
    static_cast<captured_log*>(user)->lines.emplace_back(severity, text);
  }
  bool has(const std::string& text) const {
    for (auto& l : lines)
      if (l.second == text) return true;
    return false;
  }
  bool contains(const std::string& fragment) const {
    for (auto& l : lines)
      if (l.second.find(fragment) != std::string::npos) return true;
    return false;
  }
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyr_host_config cfg;
    vyr_host_config_default(&cfg);
    cfg.module_path = VYR_MODULE_DIR;
    cfg.log_sink = &captured_log::sink;
    cfg.log_user = &log;
    cfg.log_level = VYR_LOG_NOTE;
    configure(cfg);
    ASSERT_EQ(vyr_host_open(&cfg, &host), 0) << vyr_host_last_error(nullptr);
    vector = vyr_host_vector(host);
    ASSERT_NE(vector, nullptr);
  }
  // A fixture's own settings, made before the host opens.
  virtual void configure(vyr_host_config&) {}
  void TearDown() override {
    if (host) vyr_host_close(host);
  }

  // A service called the way the module calls it: through the host tables.
  template <class Fn>
  Fn service(int component, int function) {
    const host_tables* t = vyr_host_tables(host);
    return reinterpret_cast<Fn>(t->components[component][function]);
  }

  captured_log log;
  vyr_host* host = nullptr;
  img_vector* vector = nullptr;
};

#define HOST_SERVICE(name) service<name##_fn>(HOST_C_##name, HOST_F_##name)
