// Reversing the order of the pixels of one row (mirror left to right, half turn).
#pragma once
#include <stdint.h>

// Writes the w pixels of `n` bytes each at `src` into `dst` in reverse order; the two rows
// must not overlap.
void px_reverse_row(uint8_t* dst, const uint8_t* src, int64_t w, int n);
