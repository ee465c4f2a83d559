// The reader driver: opens the handle's stream, picks the reader module (by location kind,
// by the format name, or by asking each registered reader from the third on), allocates the
// new image with its auxiliary block and lets the module fill it.
#include <string.h>

#include "io/drivers.h"
#include "io/modules.h"
#include "io/registry.h"
#include "module/bridge.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// The host's status for a module or file that another process holds.
bool in_use(int32_t rc) {
  return (static_cast<uint32_t>(rc) & HOST_STATUS_MASK) == static_cast<uint32_t>(HOST_S_INUSE);
}

bool gif_or_tiff(const char* f) {
  return name8_equal(f, "GIF     ") || name8_equal(f, "TIF     ") ||
         name8_equal(f, "TIFF    ");
}

}  // namespace

// The work buffer of the stream, as large as the host says its buffer is.
int32_t attach_stream_buffer(loc_handle* handle, img_allocator* alloc) {
  stream_info info{};
  const int32_t rc =
      host_stream_info(handle->stream, nullptr, bridge_context(), STREAM_INFO_BUFSIZE, 0, &info);
  if (rc != 0) return rc;
  handle->buffer_size = info.buffer_size;
  // igclose frees the buffer only when its size is above 0, so none is taken otherwise.
  if (info.buffer_size > 0) {
    handle->buffer = static_cast<uint8_t*>(alloc->alloc(alloc, info.buffer_size, IMG_AF_NODE));
    if (!handle->buffer) return IMG_E_NOMEM;
  }
  return 0;
}

int32_t read_driver(loc_handle* handle, img_allocator* alloc, img_record** out,
                    const char* format8, host_task* task) {
  module_table mt{};
  memcpy(handle->format, format8, 8);
  const bool preopen = (handle->flags & LOC_F_PREOPEN) != 0;
  if (!preopen) {
    const int32_t rc = igopen(task, alloc, 1, 2, handle);
    if (rc != 0) {
      if (in_use(rc)) host_log("ERROR: Image Reader currently in use by another process.");
      return rc;
    }
  }
  // The task's catalog search may answer that there is nothing to open: no module is asked
  // to read from a stream that is not there.
  if (!handle->stream) {
    host_log(handle->kind == LOC_CATIMAGE ? "%1zThe catalog search found no entry to read."
                                          : "%1zThe place was opened without a stream to read.");
    return IMG_E_BADDATA;
  }

  int32_t rc = 0;
  const fmt_reader* chosen = nullptr;
  if (handle->kind == LOC_CATIMAGE) {
    memcpy(handle->format, "CAT     ", 8);
    rc = format_module_load(&mt, "VYRIGCAT");
  } else if (handle->kind == LOC_CATLINK) {
    memcpy(handle->format, "CAL     ", 8);
    if (format_module_load(&mt, "VYRIGCAL") != 0) rc = IMG_E_NOTAVAIL;
  } else {
    fmt_registry* reg = nullptr;
    if (task->options & TASK_OPT_NOMODULES) {
      rc = IMG_E_MODULES_OFF;
    } else {
      rc = registry_get(task, &reg);
    }
    if (rc == 0) rc = attach_stream_buffer(handle, alloc);
    if (rc == 0 && blank8(handle->format)) {
      // Detection: the first reader from the third whose query accepts the stream.
      rc = IMG_E_NOREADER;
      for (int32_t i = 2; i < reg->reader_count; ++i) {
        const fmt_reader* r = &reg->readers[i];
        if ((task->options & TASK_OPT_NOGIFTIFF) && gif_or_tiff(r->format)) continue;
        if (format_module_load(&mt, r->module, true) != 0) continue;
        if (!mt.query) {
          module_unload(&mt);
          continue;
        }
        const int32_t q = mt.query(handle);
        const int32_t back = handle->stream->functions->rewind(handle->stream->handle, "");
        if (back < 0) {
          rc = back;
          break;
        }
        if (q == 0) {
          chosen = r;
          rc = 0;
          break;
        }
        module_unload(&mt);
        if (q != IMG_E_NOTMINE) {
          rc = q;
          break;
        }
      }
    } else if (rc == 0) {
      if ((task->options & TASK_OPT_NOGIFTIFF) && gif_or_tiff(handle->format)) {
        rc = IMG_E_GIFTIFF_OFF;
      } else {
        chosen = registry_find_reader(reg, handle->format);
        rc = chosen ? format_module_load(&mt, chosen->module) : IMG_E_NOREADER;
      }
    }
  }

  if (rc == 0 && !mt.read.format) rc = IMG_E_NOREADER;
  if (rc == 0) {
    if (chosen) memcpy(handle->format, chosen->format, 8);
    *out = static_cast<img_record*>(alloc->alloc(alloc, IMG_RECORD_SIZE, IMG_AF_RECORD));
    if (*out) (*out)->aux = static_cast<img_aux*>(alloc->alloc(alloc, IMG_AUX_SIZE, IMG_AF_RECORD));
    if (!*out || !(*out)->aux) rc = IMG_E_NOMEM;
  }
  if (rc == 0) rc = mt.read.format(*out, alloc, handle);
  if (rc == 0) {
    memcpy((*out)->aux->from_format, handle->format, 8);
    memcpy((*out)->aux->from_device, handle->device, 8);
  } else {
    if (in_use(rc)) host_log("ERROR: Image Reader currently in use by another process.");
    if (!preopen) igclose(task, handle);
  }
  module_unload(&mt);
  return rc;
}
