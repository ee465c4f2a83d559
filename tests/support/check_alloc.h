// The checking allocator: every block the module takes is recorded with its size and flags;
// a free must name a live block with the size it was allocated with (or -1 with flags 4,
// the "size unknown" form used for texts); the Nth allocation can be made to fail.
#pragma once
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vyrimgu/image.h"

struct check_alloc {
  img_allocator pair;  // first member: the module sees only this
  struct block {
    int32_t size;
    uint32_t flags;
  };
  std::map<void*, block> live;
  std::vector<std::string> errors;  // wrong-size frees, unknown blocks, bad flags
  std::vector<uint32_t> flags_used;
  int64_t calls = 0;      // allocations attempted
  int64_t fail_at = 0;    // 1-based allocation call to fail; 0 = never
  bool fail_all_after = false;  // with fail_at: fail that call and every later one

  check_alloc();
  ~check_alloc();
  check_alloc(const check_alloc&) = delete;
  check_alloc& operator=(const check_alloc&) = delete;

  img_allocator* get() { return &pair; }
  operator img_allocator*() { return &pair; }

  size_t live_count() const { return live.size(); }
  // Releases every live block (for tests that hand out blocks on purpose).
  void free_all();
  // A text summary of leaks and errors, empty when clean.
  std::string report() const;
  bool clean() const { return live.empty() && errors.empty(); }
};

// Runs `attempt` with the 1st, 2nd, ... allocation failing until a run makes no failing
// call. `attempt` gets the allocator and the number of the failing call; it must return
// the operation's result and leave no blocks of its own behind. Returns the number of
// failing runs; every failing run must have given `expect_fail` (checked by gtest).
int run_alloc_sweep(const std::function<int32_t(check_alloc&)>& attempt, int32_t expect_fail,
                    const std::function<void(check_alloc&)>& after_failure = nullptr);
