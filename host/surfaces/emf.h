// EMF printer output (emf.cpp, on libEMF): a page of 0x..RRGGBB pixels, `stride_words` words a
// row, as a metafile; 0, or -1 and why.
#pragma once
#include <stdint.h>

#include <string>

int32_t vh_emf_encode(const uint32_t* pixels, int width, int height, int stride_words, int dpi_x,
                      int dpi_y, std::string* out, std::string* why);
