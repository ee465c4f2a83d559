// The WebP format module: lossy and lossless WebP through libwebp.
#include "webp_codec.h"

VYR_FORMAT_MODULE_ATTACH();
VYR_FORMAT_MODULE_ENTRY(webp_query, webp_read, webp_write);
