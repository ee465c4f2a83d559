// The host-format transfer (clipboard and the host's own image formats), used by the read
// and write operations for HFORMAT, FORMAT=CLIPBOAR and as the fallback of a named format
// that no format module serves.
#pragma once
#include <stdint.h>

#include "vyrimgu/host.h"

int32_t hostfmt_read(loc_handle* handle, img_allocator* alloc, img_record** out,
                     const char* format8, int32_t width, int32_t height, host_task* task);
int32_t hostfmt_write(loc_handle* handle, img_allocator* alloc, img_record* image,
                      const char* format8, int32_t width, int32_t height, int32_t no_surface,
                      host_task* task);
