// The colormap merge behind LOAD_CMAP2 and igmrgcmap, for the standard colormaps that
// allocate their colours on the display.
#pragma once
#include <stdint.h>

#include "vyrimgu/host.h"

enum merge_kind { MERGE_LOAD_CMAP2, MERGE_MRGCMAP };
enum : uint32_t { MERGE_ALLOCATE = 1, MERGE_TRANSPARENT = 2, MERGE_IMAGE_COLORS = 4 };

// The merge. On return *allocated holds how many of the leading pixels and records are
// allocated on the display (on failure too), so a caller that owns them can give them back.
int32_t merge_colormap(merge_kind kind, host_task* task, cmap_entry* cmap, uint32_t* pixels,
                       disp_color* records, int32_t start_count, int32_t* count,
                       uint32_t flags, int32_t* allocated);
