// The writer driver: a catalog IMAGE entry is always written by the catalog module; the
// printer formats go to the printer output; any other format is looked up among the
// registry's writers, whose module writes the image into the stream opened for output.
#include <string.h>

#include "io/drivers.h"
#include "io/modules.h"
#include "io/registry.h"
#include "module/bridge.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

int32_t attach_stream_buffer(loc_handle* handle, img_allocator* alloc);

namespace {

bool printer_format(const char* f) {
  return name8_equal(f, "PDF     ") || name8_equal(f, "PCL5C   ") || name8_equal(f, "EMF     ");
}

int trimmed_length(const char* f) {
  int n = 8;
  while (n > 0 && f[n - 1] == ' ') --n;
  return n;
}

}  // namespace

int32_t write_driver(loc_handle* handle, img_allocator* alloc, img_record* image,
                     const char* format8, host_task* task) {
  module_table mt{};
  memcpy(handle->format, format8, 8);
  const char* module = nullptr;
  if (handle->kind == LOC_CATIMAGE) {
    module = "VYRIGCAT";
    if (!name8_equal(format8, "CAT     "))
      host_log("%3zFormat %.*s overridden; wrote as a catalog entry.", trimmed_length(format8),
               format8);
  } else if (printer_format(format8)) {
    return igprint(handle, image);
  } else if (format8[0] == '_' && format8[1] == '_') {
    memcpy(handle->format, format8 + 2, 6);
    memcpy(handle->format + 6, "  ", 2);
    return igprint(handle, image);
  } else {
    if (task->options & TASK_OPT_NOMODULES) return IMG_E_MODULES_OFF;
    if ((task->options & TASK_OPT_NOGIFTIFF) &&
        (name8_equal(format8, "GIF     ") || name8_equal(format8, "TIF     ") ||
         name8_equal(format8, "TIFF    ")))
      return IMG_E_GIFTIFF_OFF;
    fmt_registry* reg = nullptr;
    const int32_t rc = registry_get(task, &reg);
    if (rc != 0) return rc;
    const fmt_writer* w = registry_find_writer(reg, format8);
    if (!w) return IMG_E_NOWRITER;
    module = w->module;
    handle->out_file_type = w->file_type;
    if (w->ra_write) {
      handle->out_open_flags[0] = 0x20;
      handle->out_open_flags[1] = 0x40;
    } else {
      handle->out_open_flags[0] = 0x10;
    }
  }

  const bool preopen = (handle->flags & LOC_F_PREOPEN) != 0;
  int32_t rc = format_module_load(&mt, module);
  if (rc != 0) {
    rc = (static_cast<uint32_t>(rc) & HOST_STATUS_MASK) == static_cast<uint32_t>(HOST_S_INUSE)
             ? HOST_S_INUSE
             : IMG_E_NOWRITER;
    // A writer module that another process holds is reported like a writer in use.
    if (rc == HOST_S_INUSE) host_log("ERROR: Image Writer currently in use by another process.");
    return rc;
  }
  bool opened = false;
  if (!mt.write.format) {
    rc = IMG_E_NOWRITER;
  } else if (!preopen) {
    rc = igopen(task, alloc, 2, 2, handle);
    opened = rc == 0;
  }
  if (rc == 0 && handle->kind != LOC_CATIMAGE) rc = attach_stream_buffer(handle, alloc);
  if (rc == 0) rc = mt.write.format(image, handle);
  if (rc == HOST_S_INUSE) host_log("ERROR: Image Writer currently in use by another process.");
  if (opened) {
    // A writer that failed says so before the close, so that the host keeps the old file
    // or entry; a close that fails (the bytes did not reach the disk, the store was
    // refused) is the result of a write that went well.
    if (rc != 0) host_error_signal(1);
    const int32_t closed = igclose(task, handle);
    if (rc == 0) rc = closed;
  }
  module_unload(&mt);
  return rc;
}
