// The PNG module's reader, query and writer (png_read.cpp, png_write.cpp).
#pragma once
#include "format_module.h"

int32_t png_query(loc_handle* h);
int32_t png_read(img_record* img, img_allocator* a, loc_handle* h);
int32_t png_write(img_record* img, loc_handle* h);
