#include "harness.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

exact_text::exact_text(const std::string& text, size_t pad) : size(text.size() + pad) {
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
