// The GIF format module: Graphics Interchange Format through giflib.
#include "gif_codec.h"

VYR_FORMAT_MODULE_ATTACH();
VYR_FORMAT_MODULE_ENTRY(gif_query, gif_read, gif_write);
