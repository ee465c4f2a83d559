// The filter text of igfilter: kernel size, coefficients, divisor, bias, absolute-value
// switch and channel code, as blank-separated whole numbers.
#pragma once
#include <stdint.h>

struct filter_def {
  int k = 0;                 // kernel size: 3, 5 or 7
  int16_t coef[7][7] = {};   // row by row, top row first
  int32_t divisor = 1;
  int32_t bias = 0;
  bool absolute = false;
  bool zero = false;         // channels left unfiltered become 0
  bool border = false;       // border pixels become black
  bool filtered[3] = {true, true, true};  // red, green, blue
};

// Parses the text; 0, IMG_E_BADFILTER or IMG_E_DIVZERO.
int32_t filter_parse(const char* text, filter_def* def);
