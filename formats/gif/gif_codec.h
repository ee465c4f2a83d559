// The GIF module's reader, query and writer (gif_read.cpp, gif_write.cpp).
#pragma once
#include "format_module.h"
#include "pages.h"
#include "stream_source.h"

typedef struct GifFileType GifFileType;

int32_t gif_query(loc_handle* h);
int32_t gif_read(img_record* img, img_allocator* a, loc_handle* h);
int32_t gif_write(img_record* img, loc_handle* h);
// A CMAP 8 copy of a 24- or 32-bit image for the writer, made through the image module's
// operations (gif_reduce.cpp); *out is freed with igfree.
int32_t gif_reduce(img_record* img, loc_handle* h, img_record** out);
// Frame `page` (from 2) composed as a viewer shows it, the frames counted through *count
// (gif_frames.cpp); `in` is the stream the decoder reads, looked ahead in for the size checks.
int32_t gif_read_frame(GifFileType* g, img_record* img, img_allocator* a, int32_t page,
                       fm::source* in, int32_t* count);
// The result code of a failure of giflib's (error), reported; a failure of the stream that
// `g` reads (null before the file is open) was reported already (gif_read.cpp).
int32_t gif_fail(const GifFileType* g, int error);
// The frames from the decoder's place to the end of the file (counted, not decoded).
int32_t gif_count_frames(GifFileType* g);
