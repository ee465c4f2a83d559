// The WebP module's query, reader and writer (webp_read.cpp, webp_write.cpp).
#pragma once
#include "format_module.h"

int32_t webp_query(loc_handle* h);
int32_t webp_read(img_record* img, img_allocator* a, loc_handle* h);
int32_t webp_write(img_record* img, loc_handle* h);
