/*
 * Copies input text to exactly sized heap blocks, puts a size limit in front of the checking
 * allocator, and ends the run with abort when a check fails.
 */
#include "harness.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

exact_text::exact_text(const std::string& text, size_t pad) : size(text.size() + pad) {
  // malloc(0) may return null, so an empty text without padding still takes one byte.
  p = static_cast<char*>(malloc(size ? size : 1));
  if (!text.empty()) memcpy(p, text.data(), text.size());
  memset(p + text.size(), 0, pad);
}

exact_text::~exact_text() { free(p); }

void fuzz_check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}

void fuzz_check_clean(const check_alloc& a, const char* what) {
  if (a.clean()) return;
  fprintf(stderr, "fuzz check failed: %s\n%s", what, a.report().c_str());
  abort();
}

capped_alloc::capped_alloc(check_alloc& a, int32_t limit) : inner(&a), cap(limit) {
  pair.alloc = [](img_allocator* self, int32_t size, uint32_t flags) -> void* {
    // self points at pair, the first member, so the cast recovers the whole object; moving pair
    // would break both callbacks.
    auto* c = reinterpret_cast<capped_alloc*>(self);
    if (size > c->cap) {
      if (size > c->largest_refused) c->largest_refused = size;
      return nullptr;
    }
    return c->inner->pair.alloc(c->inner->get(), size, flags);
  };
  pair.free = [](img_allocator* self, void* block, int32_t size, uint32_t flags) {
    auto* c = reinterpret_cast<capped_alloc*>(self);
    c->inner->pair.free(c->inner->get(), block, size, flags);
  };
}
