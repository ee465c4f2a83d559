// A small pixel-access class: reads pixel x of the current row of an image as three
// doubles on the byte scale 0..255 and steps from row to row by the image's bytes per line.
#pragma once
#include <stdint.h>

#include "vyrimgu/image.h"

struct img_class;
typedef void (*img_get_pixel_fn)(const img_class* c, int64_t x, double rgb[3]);

struct img_class {
  img_record* image;
  int64_t row_offset;     // byte offset of the current row in the image data
  img_get_pixel_fn get;   // bound by depth; null when the depth has no reading
};

// Clears the class, binds the reading by the image's depth (8: colormap index; 24 and 32:
// red, green, blue bytes; 1: white when set) and stores the image. An image of another
// depth gets no reading and a log line; the result tells whether one was bound.
bool init_img_class(img_class* c, img_record* image);

inline void img_class_next_row(img_class* c) { c->row_offset += c->image->bytes_line; }
