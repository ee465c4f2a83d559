// The GIF module's reader, query and writer (gif_read.cpp, gif_write.cpp).
#pragma once
#include "format_module.h"

int32_t gif_query(loc_handle* h);
int32_t gif_read(img_record* img, img_allocator* a, loc_handle* h);
int32_t gif_write(img_record* img, loc_handle* h);
// A CMAP 8 copy of a 24- or 32-bit image for the writer, made through the image module's
// operations (gif_reduce.cpp); *out is freed with igfree.
int32_t gif_reduce(img_record* img, loc_handle* h, img_record** out);
