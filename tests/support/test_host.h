// A scripted host for driving the module directly in tests. It builds host tables whose
// every entry records the call; the core services (log, message arguments, error signal,
// upper-casing, numbers, vector publication, times, global allocator) behave as a host's
// would, and any entry can be replaced with the test's own function.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "support/check_alloc.h"
#include "vyrimgu/host.h"

// The status the scripted host answers for a service that a test did not script.
#define TEST_HOST_UNSCRIPTED ((int32_t)0x80009999u)

struct test_host {
  test_host();
  ~test_host();
  test_host(const test_host&) = delete;
  test_host& operator=(const test_host&) = delete;

  // The test host the bridge is attached to (the newest one alive).
  static test_host* current();

  // Replace a service: th.set(HOST_C_host_file_open, HOST_F_host_file_open, (void*)fn)
  void set(int component, int function, void* fn);

  // Rendered log lines, in order: "ERROR: ...", "WARNING: ...", "NOTE: ...", "  ..." for a
  // continuation ("%-3z"), untagged lines as given.
  std::vector<std::string> log;
  // Raw formats as the module passed them (tag included).
  std::vector<std::string> log_formats;
  // Each host_msg_args call: its texts (a null text is "<null>").
  std::vector<std::vector<std::string>> msg_args;
  std::vector<int32_t> error_signals;
  // Names of services called that no test scripted.
  std::vector<std::string> unscripted;
  // host_publish_vector / host_withdraw_vector calls.
  std::vector<uint32_t> published_ids, withdrawn_ids;
  void* published_vector = nullptr;
  uint32_t published_handle = 0;
  // host_pool_create: null unless a test sets pool_allocator.
  img_allocator* pool_allocator = nullptr;
  int pools_created = 0, pools_destroyed = 0;
  // host_times: the values given for CPU and real milliseconds, raised by the test.
  int32_t cpu_ms = 0, real_ms = 0;
  int32_t error_state = 0;

  check_alloc global;  // the host's global allocator
  host_tables tables{};
  uint8_t in_use[HOST_COMPONENT_COUNT] = {};
  img_state state{};
  img_state process_state{};
  host_task task{};

  std::string log_text() const;  // log lines joined with '\n'
  bool logged(const std::string& fragment) const;

 private:
  std::vector<std::vector<void*>> components_;
  std::vector<void* const*> component_ptrs_;
  test_host* previous_ = nullptr;
};

// The module handle the scripted host gives the module.
#define TEST_HOST_MODULE_HANDLE 0x4D6F64u
