// Test fixtures for the barcode decoders: real symbols written by zint and read back from
// PNG, and hand-made symbols drawn from element widths.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "support/check_alloc.h"
#include "vyrimgu/image.h"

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
