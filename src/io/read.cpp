// igread: reads an image from a file, a catalog entry, a host format or a device. It decodes
// the name into a location handle, takes its options, and hands the work to the reader
// driver, the host-format transfer or a device module.
#include <string.h>

#include "io/drivers.h"
#include "io/hostfmt.h"
#include "io/modules.h"
#include "module/bridge.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

img_allocator* parser_allocator() {
  return const_cast<img_allocator*>(&bridge_tables()->global_allocator);
}

// A device error: the model as the message argument, the error signalled.
int32_t device_error(const char* model) {
  // The length counts the terminating NUL, so a five-character model is passed as 6.
  host_msg_args(1, model, static_cast<int32_t>(strlen(model) + 1));
  host_error_signal(1);
  return IMG_E_BADDEVICE;
}

// Turns the model in the handle's first part into a module name, loads that module, lets its read
// function fill `out`, and unloads it again. An empty model, a location that is not LOC_PHYSICAL,
// an unknown model and a failed load all end as IMG_E_BADDEVICE.
int32_t read_device(host_task* task, img_record** out, img_allocator* alloc,
                    loc_handle* handle) {
  if (handle->part_count < 1 || !handle->parts[0] || !handle->parts[0][0]) {
    host_msg_args(1, static_cast<const char*>(nullptr), 1);
    host_error_signal(1);
    return IMG_E_BADDEVICE;
  }
  char* model = handle->parts[0];
  // Done in the handle's own string, so the name lookup, the error message and the module all see
  // the upper-case model.
  upcase_in_place(model, static_cast<int32_t>(strlen(model)));
  if (handle->kind != LOC_PHYSICAL) return device_error(model);
  char name[8];
  if (!device_module_name(handle->device, model, name)) return device_error(model);
  // `name` is eight characters with no NUL, hence the precision in the format.
  if (task->options & TASK_OPT_TRACE) host_log("Attempting Device Load: %.8s", name);
  module_table mt{};
  int32_t rc = device_module_load(&mt, name);
  if (rc == IMG_E_BADARG) return device_error(model);
  // Only HOST_S_INUSE is left here; it reaches the caller unchanged.
  if (rc != 0) return rc;
  // A device module that cannot read is as unusable as one that cannot be loaded.
  rc = mt.read.device ? mt.read.device(out, alloc, handle, task) : device_error(model);
  module_unload(&mt);
  return rc;
}

int32_t read_located(host_task* task, img_record** out, img_allocator* alloc, const char* name,
                     loc_handle* handle, char* format, char* hformat, char* iformat,
                     int32_t width, int32_t height, int32_t preopen) {
  // With $PREOPEN the `name` pointer itself is taken as the stream.
  if (preopen) {
    handle->stream = reinterpret_cast<host_stream*>(const_cast<char*>(name));
    handle->flags |= LOC_F_PREOPEN;
  }
  if (task->options & TASK_OPT_TRACE) handle->flags |= LOC_F_TRACE;
  if (task->options & TASK_OPT_READONLY) handle->flags |= LOC_F_READONLY;
  // Moving the name to `hformat` replaces any HFORMAT given and sends the read to the host
  // transfer.
  if (name8_equal(format, "CLIPBOAR")) {
    memcpy(hformat, format, 8);
    memcpy(format, kBlank8, 8);
  }
  if (name8_equal(format, "AUTODET ")) memcpy(format, kBlank8, 8);
  if (name8_equal(iformat, "AUTODET ")) memcpy(iformat, kBlank8, 8);
  // Tested after AUTODET is blanked, so IFORMAT=AUTODET beside an HFORMAT is no conflict.
  if (!blank8(iformat) && !blank8(hformat)) return IMG_E_FMTCONFLICT;
  handle->flags |= LOC_F_KEEP;
  if (!blank8(hformat)) return hostfmt_read(handle, alloc, out, hformat, width, height, task);
  if (!blank8(iformat)) return read_driver(handle, alloc, out, iformat, task);
  int32_t rc = read_driver(handle, alloc, out, format, task);
  // Only a named format falls back to the host; with a blank one IMG_E_NOREADER stands.
  if (rc == IMG_E_NOREADER && !blank8(format)) {
    // The driver may have left its record: the fallback makes its own image.
    if (*out) {
      // The aux goes first because its pointer lives in the record. `*out` must then be null,
      // since hostfmt_read frees whatever it finds there when it fails.
      alloc->free(alloc, (*out)->aux, IMG_AUX_SIZE, 0);
      alloc->free(alloc, *out, IMG_RECORD_SIZE, 0);
      *out = nullptr;
    }
    rc = hostfmt_read(handle, alloc, out, format, width, height, task);
    // In the fallback a missing display is reported as a missing reader, while an explicit HFORMAT
    // returns IMG_E_NODISPLAY itself.
    if (rc == IMG_E_NODISPLAY) {
      host_status_msg(0, 0x3D086);
      rc = IMG_E_NOREADER;
    }
  }
  return rc;
}

}  // namespace

extern "C" int32_t igread(host_task* task, img_record** out, img_allocator* alloc,
                          const char* name, const char* options) {
  *out = nullptr;
  loc_handle* handle = nullptr;
  int32_t rc = igname(task, alloc, name, options, &handle);
  if (rc != 0) {
    host_error_signal(1);
    return rc;
  }
  char format[8], hformat[8], iformat[8];
  int32_t width = 0, height = 0, preopen = 0;
  // The count 7 must match the descriptors that follow. DEVICE is written straight into the
  // handle, where it picks the branch below.
  rc = igkwarg(parser_allocator(), handle->options, KW_CONSUME, 7,
               kw_desc{KW_NAME8, "FORMAT", format, 0}, kw_desc{KW_NAME8, "HFORMAT", hformat, 0},
               kw_desc{KW_NAME8, "IFORMAT", iformat, 0},
               kw_desc{KW_NAME8, "DEVICE", handle->device, 0},
               kw_desc{KW_INT, "WIDTH", &width, 0}, kw_desc{KW_INT, "HEIGHT", &height, 0},
               kw_desc{KW_FLAG, "$PREOPEN", &preopen, 0});
  if (rc != 0) {
    host_error_signal(1);
  } else {
    // A device wins over the format options, which read_device never receives.
    if (all_blank8(handle->device)) {
      rc = read_located(task, out, alloc, name, handle, format, hformat, iformat, width, height,
                        preopen);
    } else {
      rc = read_device(task, out, alloc, handle);
    }
    if (rc != 0) host_error_signal(1);
  }
  // Undoes the flag read_located set, so igclose gets the handle without it.
  handle->flags &= ~static_cast<uint32_t>(LOC_F_KEEP);
  igclose(task, handle);
  // On failure the caller gets null, never a partly read image.
  if (rc != 0 && *out) {
    alloc->free(alloc, (*out)->aux, IMG_AUX_SIZE, 0);
    alloc->free(alloc, *out, IMG_RECORD_SIZE, 0);
    *out = nullptr;
  }
  return rc;
}
