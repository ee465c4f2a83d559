// The PNG format module: Portable Network Graphics through libpng.
#include "png_codec.h"

VYR_FORMAT_MODULE_ATTACH();
VYR_FORMAT_MODULE_ENTRY(png_query, png_read, png_write);
