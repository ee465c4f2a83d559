// The JPEG module's reader, query and writer (jpeg_read.cpp, jpeg_write.cpp).
#pragma once
#include "format_module.h"

int32_t jpeg_query(loc_handle* h);
int32_t jpeg_read(img_record* img, img_allocator* a, loc_handle* h);
int32_t jpeg_write(img_record* img, loc_handle* h);
// The EXIF orientation (1 to 8) of the file's first `size` bytes; 1 when they say none, or
// when *more is set: the answer lies past them (jpeg_exif.cpp).
int jpeg_exif_orientation(const uint8_t* bytes, int64_t size, bool* more);
