// libpng's memory through the caller's allocator: every block carries its size in a small
// head, so that it is freed with the size it was taken with.
#pragma once
#include <png.h>

#include "format_module.h"

namespace pngm {

constexpr int32_t kHead = 16;

// The memory pointer handed to libpng: the allocator, and whether it refused a block (so
// that the failure is reported as lack of memory, not as bad data).
struct memory {
  img_allocator* alloc;
  bool refused;
};

inline png_voidp alloc(png_structp png, png_alloc_size_t size) {
  auto* m = static_cast<memory*>(png_get_mem_ptr(png));
  img_allocator* a = m->alloc;
  if (size > static_cast<png_alloc_size_t>(fm::kMaxBytes - kHead)) {
    m->refused = true;
    return nullptr;
  }
  const int32_t n = static_cast<int32_t>(size) + kHead;
  auto* p = static_cast<uint8_t*>(a->alloc(a, n, IMG_AF_NODE));
  if (!p) {
    m->refused = true;
    return nullptr;
  }
  memcpy(p, &n, sizeof n);
  return p + kHead;
}

inline void release(png_structp png, png_voidp block) {
  if (!block) return;
  img_allocator* a = static_cast<memory*>(png_get_mem_ptr(png))->alloc;
  uint8_t* p = static_cast<uint8_t*>(block) - kHead;
  int32_t n;
  memcpy(&n, p, sizeof n);
  a->free(a, p, n, 0);
}

// Marks that a block was refused, for the caller's report.
inline void refused(png_structp png) { static_cast<memory*>(png_get_mem_ptr(png))->refused = true; }

// libpng's errors go to the host log (lack of memory is reported by the caller); its
// warnings are not shown.
inline void error(png_structp png, png_const_charp text) {
  if (!static_cast<memory*>(png_get_mem_ptr(png))->refused)
    fm::log("%1zThe PNG data cannot be processed: %s.", text);
  png_longjmp(png, 1);
}
inline void warning(png_structp, png_const_charp) {}

}  // namespace pngm
