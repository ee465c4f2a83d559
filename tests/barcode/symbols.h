// Test fixtures for the barcode decoders: real symbols written by zint and read back from
// PNG, and hand-made symbols drawn from element widths.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "support/check_alloc.h"
#include "vyrimgu/image.h"
#include "vyrimgu/vector.h"

// Runs zint with the given arguments (an output option is added) and reads the PNG it
// writes as a 24-bit RGBA image. Null (with a gtest failure) when zint or the read fails.
img_record* zint_image(check_alloc& a, const std::vector<std::string>& args);

// Reads a PNG file as a 24-bit RGBA image through the allocator.
img_record* load_png(check_alloc& a, const std::string& path);

// Element widths written as digits (bar first, bars and spaces alternating), drawn at
// `module` pixels per unit after `quiet` light pixels: a row of '#' (bar) and '.' (space).
std::string draw_widths(const std::string& widths, int module, int quiet = 0);

// A Code 39 row for the characters of `text` (start and stop characters included by the
// caller), narrow elements `narrow` pixels wide and wide ones `wide`, one narrow gap between
// characters. '!' draws a character that is in no table (all nine elements narrow).
std::string code39_row(const std::string& text, int narrow, int wide, int quiet = 10);

// A Code 128 row of symbol values (start, data, check and stop as given), `module` pixels per
// module.
std::string code128_row(const std::vector<int>& values, int module, int quiet = 10);

// The check symbol of a Code 128 symbol row: start + sum of position x value, modulo 103.
int code128_check(const std::vector<int>& values);

// A 1-bit band of 8 rows (0 to 7) whose scanned rows are 3, 1, 5 and then 2; the other rows
// repeat the first scanned one. Rows shorter than the longest are padded with spaces.
img_record* band_of(check_alloc& a, const std::string& r0, const std::string& r1,
                    const std::string& r2, const std::string& r3);
img_record* band_of(check_alloc& a, const std::string& row);

// What a decoder gave for the whole image: its result and the text. Checks the text's block
// (exactly its length, text flags) and that a failure leaves the text pointer untouched and
// the length 0.
struct decoded {
  int32_t rc;
  std::string text;
};
decoded read_symbol(check_alloc& a, igcode39_fn decoder, img_record* img, uint32_t flags = 0);
