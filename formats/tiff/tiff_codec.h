// The TIFF module's query, reader and writer (tiff_read.cpp, tiff_write.cpp).
#pragma once
#include "format_module.h"

int32_t tiff_query(loc_handle* h);
int32_t tiff_read(img_record* img, img_allocator* a, loc_handle* h);
int32_t tiff_write(img_record* img, loc_handle* h);
