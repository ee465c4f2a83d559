// Shared pieces of the fuzz targets: a cursor over the fuzzer's bytes, exactly sized copies
// (so a read one byte past what the input holds is caught by the address checker), and the
// checks every target ends with.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "support/check_alloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Takes bytes from the front of the input; past the end every byte reads as 0.
struct fuzz_input {
  const uint8_t* p;
  size_t left;
  fuzz_input(const uint8_t* data, size_t size) : p(data), left(size) {}
  uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
  // Up to n bytes.
  std::string bytes(size_t n) {
    if (n > left) n = left;
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return s;
  }
  std::string rest() { return bytes(left); }
};

// A heap block holding exactly `text` and then `pad` NUL bytes.
struct exact_text {
  char* p = nullptr;
  size_t size = 0;
  exact_text(const std::string& text, size_t pad);
  ~exact_text();
  exact_text(const exact_text&) = delete;
  exact_text& operator=(const exact_text&) = delete;
};

// Passes blocks on to a checking allocator but refuses any above `cap` bytes and notes the
// largest refused: a size taken from a small input without a check shows as a finding of
// its own, not as the fuzzer running out of memory.
struct capped_alloc {
  img_allocator pair;  // first member: the module sees only this
  check_alloc* inner;
  int32_t cap;
  int32_t largest_refused = 0;
  capped_alloc(check_alloc& a, int32_t limit);
  operator img_allocator*() { return &pair; }
};

// Stops the run with a message when `ok` is false (the fuzzer then keeps the input).
void fuzz_check(bool ok, const char* what);
// Stops the run when the allocator holds a block or saw a wrong free.
void fuzz_check_clean(const check_alloc& a, const char* what);
