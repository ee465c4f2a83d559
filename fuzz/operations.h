// The operations of the vector that take an image, driven by a few bytes: the shared part
// of the fuzz targets that give images to the operations (arbitrary records, catalog
// entries). Checks that a refused image is left as it was, that an output can be freed and
// that nothing is read or written outside a block.
#pragma once
#include <stdint.h>

#include "support/check_alloc.h"
#include "vyrimgu/image.h"

// Eight bytes of an operation's parameters.
struct op_params {
  uint8_t b[8];
  int32_t small(int i, int span) const { return static_cast<int32_t>(b[i] % span); }
  int32_t coord(int i) const { return static_cast<int32_t>(b[i] % 24) - 4; }
};

// Runs operation `op` (any byte) on `src`, in place when asked, and frees what it gave;
// `src` stays the caller's. Returns the operation's result code.
int32_t fuzz_operation(check_alloc& a, img_record* src, uint8_t op, const op_params& p,
                       bool in_place);
