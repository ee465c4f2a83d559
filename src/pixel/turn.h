// The pixel moves of a right-angle turn, shared by igrot90 and the vertical shear.
#pragma once
#include <stdint.h>

// Turns the w x h pixels of depth `depth` (1, 2, 4 or a multiple of 8) at `src` (rows
// `sbpl` bytes apart) by 90, 180 or 270 degrees clockwise into `dst` (rows `dbpl` bytes
// apart). Packed output rows have their padding bits cleared.
void img_turn_pixels(const uint8_t* src, int64_t sbpl, int64_t w, int64_t h, int depth,
                     int32_t angle, uint8_t* dst, int64_t dbpl);
