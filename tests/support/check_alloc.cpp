/*
 * Hands out heap blocks through an img_allocator pair while recording each one, and can fail
 * chosen calls. The pair functions cast the allocator pointer back to check_alloc, which works
 * only while the pair is its first member. Misuse is collected in a list rather than asserted on
 * the spot, so a test learns of it by asking clean() and report(). The sweep gives each attempt a
 * fresh object, so counts and leaks never carry over.
 */
#include "support/check_alloc.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

namespace {

void* check_alloc_fn(img_allocator* self, int32_t size, uint32_t flags) {
  auto* a = reinterpret_cast<check_alloc*>(self);
  ++a->calls;
  a->flags_used.push_back(flags);
  if (a->fail_at > 0 && (a->calls == a->fail_at || (a->fail_all_after && a->calls > a->fail_at)))
    return nullptr;
  if (size < 0) {
    a->errors.push_back("allocation of negative size " + std::to_string(size));
    return nullptr;
  }
  // The extra byte gives a zero-size request a block of its own, with a distinct address to use as
  // key.
  void* p = calloc(1, static_cast<size_t>(size) + 1);
  a->live[p] = {size, flags};
  return p;
}

void check_free_fn(img_allocator* self, void* block, int32_t size, uint32_t flags) {
  auto* a = reinterpret_cast<check_alloc*>(self);
  if (!block) return;
  const uint32_t want_flags = size < 0 ? 4u : 0u;
  if (flags != want_flags)
    a->errors.push_back("free of size " + std::to_string(size) + " with flags " +
                        std::to_string(flags));
  auto it = a->live.find(block);
  if (it == a->live.end()) {
    a->errors.push_back("free of a block that is not live (size " + std::to_string(size) + ")");
    return;
  }
  // A wrong size is noted but the block is still released, so one mistake is not reported again as
  // a leak.
  if (size != it->second.size && !(size == -1 && flags == 4))
    a->errors.push_back("free with size " + std::to_string(size) + " of a block of " +
                        std::to_string(it->second.size));
  a->live.erase(it);
  free(block);
}

}  // namespace

check_alloc::check_alloc() {
  pair.alloc = check_alloc_fn;
  pair.free = check_free_fn;
}

check_alloc::~check_alloc() { free_all(); }

void check_alloc::free_all() {
  for (auto& [p, b] : live) free(p);
  live.clear();
}

std::string check_alloc::report() const {
  std::ostringstream os;
  for (auto& [p, b] : live) os << "leaked block of " << b.size << " bytes (flags 0x" << std::hex
                               << b.flags << std::dec << ")\n";
  for (auto& e : errors) os << e << "\n";
  return os.str();
}

int run_alloc_sweep(const std::function<int32_t(check_alloc&)>& attempt, int32_t expect_fail,
                    const std::function<void(check_alloc&)>& after_failure) {
  int failures = 0;
  for (int n = 1; n < 10000; ++n) {
    check_alloc a;
    a.fail_at = n;
    const int32_t rc = attempt(a);
    // An operation with three allocations fails for n = 1 to 3; at n = 4 it stops at three calls,
    // and the sweep returns 3.
    if (a.calls < n) break;  // the run got past every allocation
    ++failures;
    EXPECT_EQ(rc, expect_fail) << "allocation " << n << " failing";
    if (after_failure) after_failure(a);
    EXPECT_TRUE(a.clean()) << "allocation " << n << " failing:\n" << a.report();
    if (::testing::Test::HasFailure()) break;
  }
  return failures;
}
