// Working blocks of one operation: taken from the caller's allocator (or from a host scratch
// pool), released with the size they were taken with when the call ends, on every path.
#pragma once
#include <stdint.h>

#include "image/record.h"
#include "module/bridge.h"

class scratch_blocks {
 public:
  // With a pool every block comes from it and the pool is destroyed at the end instead of
  // freeing blocks singly.
  explicit scratch_blocks(img_allocator* alloc, img_allocator* pool = nullptr)
      : alloc_(alloc), pool_(pool) {}
  scratch_blocks(const scratch_blocks&) = delete;
  scratch_blocks& operator=(const scratch_blocks&) = delete;
  ~scratch_blocks() {
    if (pool_) {
      host_pool_destroy(pool_);
      return;
    }
    for (int i = 0; i < count_; ++i) img_free(alloc_, blocks_[i].p, blocks_[i].size);
  }

  // A zero-filled block of `size` bytes (flags 0x2002), or null.
  template <class T = uint8_t>
  T* take(int64_t size) {
    if (!pool_ && count_ == kMax) return nullptr;
    void* p = img_alloc(pool_ ? pool_ : alloc_, size);
    if (p && !pool_) blocks_[count_++] = {p, static_cast<int32_t>(size)};
    return static_cast<T*>(p);
  }
  // Releases a block early (a pool keeps it until the end).
  void drop(const void* p) {
    if (pool_ || !p) return;
    for (int i = 0; i < count_; ++i) {
      if (blocks_[i].p != p) continue;
      img_free(alloc_, blocks_[i].p, blocks_[i].size);
      blocks_[i] = blocks_[--count_];
      return;
    }
  }
  bool pooled() const { return pool_ != nullptr; }

 private:
  struct block {
    void* p;
    int32_t size;
  };
  img_allocator* alloc_;
  img_allocator* pool_;
  static constexpr int kMax = 12;
  block blocks_[kMax] = {};
  int count_ = 0;
};
