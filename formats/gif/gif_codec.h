// The GIF module's reader, query and writer (gif_read.cpp, gif_write.cpp).
#pragma once
#include "format_module.h"
#include "pages.h"

typedef struct GifFileType GifFileType;

int32_t gif_query(loc_handle* h);
int32_t gif_read(img_record* img, img_allocator* a, loc_handle* h);
int32_t gif_write(img_record* img, loc_handle* h);
// A CMAP 8 copy of a 24- or 32-bit image for the writer, made through the image module's
// operations (gif_reduce.cpp); *out is freed with igfree.
int32_t gif_reduce(img_record* img, loc_handle* h, img_record** out);
// Frame `page` (from 2) composed as a viewer shows it, the frames counted through *count
// (gif_frames.cpp); `left` follows the bytes the decoder has not taken yet.
int32_t gif_read_frame(GifFileType* g, img_record* img, img_allocator* a, int32_t page,
                       const size_t* left, int32_t* count);
// The frames from the decoder's place to the end of the file (counted, not decoded).
int32_t gif_count_frames(GifFileType* g);
