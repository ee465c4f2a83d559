// igwrite: writes an image to a file, a catalog entry, a host format, a printer output or a
// device. 32-bit images go out through a 24-bit copy unless the format keeps alpha.
#include <string.h>

#include "io/drivers.h"
#include "io/hostfmt.h"
#include "image/record.h"
#include "io/modules.h"
#include "module/bridge.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

int32_t write_device(host_task* task, img_record* image, img_allocator* alloc,
                     loc_handle* handle, const char* format) {
  memcpy(handle->format, format, 8);
  if (handle->part_count < 1 || !handle->parts[0] || !handle->parts[0][0])
    return IMG_E_BADDEVICE;
  const bool uprinter = name8_equal(handle->device, "UPRINTER");
  char* model = handle->parts[0];
  if (!uprinter) upcase_in_place(model, static_cast<int32_t>(strlen(model)));
  if (handle->kind != LOC_PHYSICAL) return IMG_E_BADDEVICE;
  if (uprinter) return igprint(handle, image);
  auto device_error = [&] {
    host_msg_args(1, model, static_cast<int32_t>(strlen(model) + 1));
    host_error_signal(1);
    return IMG_E_BADDEVICE;
  };
  if (strlen(model) > 3) return device_error();
  char name[8];
  host_format(name, 8, "VYRIG%s", model);
  if (task->options & TASK_OPT_TRACE) host_log("Attempting Device Load: %.8s", name);
  module_table mt{};
  int32_t rc = device_module_load(&mt, name);
  if (rc == IMG_E_BADARG) return device_error();
  if (rc != 0) return rc;
  rc = mt.write.device ? mt.write.device(image, alloc, handle, task) : device_error();
  module_unload(&mt);
  return rc;
}

bool printer_format(const char* f) {
  return name8_equal(f, "PDF     ") || name8_equal(f, "PCL5C   ") ||
         name8_equal(f, "EMF     ") || (f[0] == '_' && f[1] == '_');
}

// Formats whose writers keep what the alpha of a 32-bit image says: PNG and catalog entries
// hold it whole, TIFF and WebP as an alpha sample, GIF as a transparent colour. Every other
// format gets a 24-bit copy.
bool keeps_alpha(const char* format8) {
  static const char* const kKeep[] = {"PNG     ", "CAT     ", "WEBP    ", "TIFF    ", "TIF     ",
                                      "GIF     "};
  for (const char* f : kKeep)
    if (name8_equal(format8, f)) return true;
  return false;
}

}  // namespace

extern "C" int32_t igwrite(host_task* task, img_record* image, img_allocator* alloc,
                           const char* name, const char* options) {
  if (!image) {
    host_log("%1zigwrite was given no image.");
    host_error_signal(1);
    return IMG_E_NULLIMG;
  }
  loc_handle* handle = nullptr;
  int32_t rc = igname(task, alloc, name, options, &handle);
  if (rc != 0) {
    host_error_signal(1);
    return rc;
  }
  char format[8], hformat[8], iformat[8];
  int32_t width = 0, height = 0, preopen = 0, no_surface = 0;
  rc = igkwarg(const_cast<img_allocator*>(&bridge_tables()->global_allocator), handle->options,
               KW_CONSUME, 8, kw_desc{KW_NAME8, "FORMAT", format, 0},
               kw_desc{KW_NAME8, "HFORMAT", hformat, 0}, kw_desc{KW_NAME8, "IFORMAT", iformat, 0},
               kw_desc{KW_NAME8, "DEVICE", handle->device, 0},
               kw_desc{KW_INT, "WIDTH", &width, image->width},
               kw_desc{KW_INT, "HEIGHT", &height, image->height},
               kw_desc{KW_FLAG, "$PREOPEN", &preopen, 0},
               kw_desc{KW_FLAG, "$NOVIDOZAD", &no_surface, 0});
  if (rc != 0) {
    host_error_signal(1);
    handle->flags &= ~static_cast<uint32_t>(LOC_F_KEEP);
    igclose(task, handle);
    return rc;
  }

  img_record* copy = nullptr;
  if (!all_blank8(handle->device)) {
    rc = write_device(task, image, alloc, handle, format);
  } else {
    if (preopen) {
      handle->stream = reinterpret_cast<host_stream*>(const_cast<char*>(name));
      handle->flags |= LOC_F_PREOPEN;
    }
    if (task->options & TASK_OPT_TRACE) handle->flags |= LOC_F_TRACE;
    if (name8_equal(format, "CLIPBOAR")) {
      memcpy(hformat, format, 8);
      memcpy(format, kBlank8, 8);
    } else if (printer_format(format)) {
      memcpy(iformat, format, 8);
      memcpy(format, kBlank8, 8);
    }
    if (!blank8(iformat) && !blank8(hformat)) {
      rc = IMG_E_FMTCONFLICT;
    } else {
      handle->flags |= LOC_F_KEEP;
      // A record whose data cannot be read as it claims is refused before any place is
      // opened for output, so that an existing file or entry is not replaced by nothing.
      rc = img_check_data("igwrite", image);
      img_record* target = image;
      if (rc == 0 && image->depth == 32 && !keeps_alpha(format)) {
        if (task->options & TASK_OPT_TRACE) host_log("Converting 32 bit to 24 bit.");
        rc = ig32to24(handle->allocator, image, &copy);
        target = copy;
      }
      if (rc != 0) {
        // nothing written
      } else if (!blank8(hformat)) {
        rc = hostfmt_write(handle, alloc, target, hformat, width, height, no_surface, task);
      } else if (!blank8(iformat)) {
        rc = write_driver(handle, alloc, target, iformat, task);
      } else if (!blank8(format)) {
        rc = write_driver(handle, alloc, target, format, task);
        if (rc == IMG_E_NOWRITER) {
          rc = hostfmt_write(handle, alloc, target, format, width, height, no_surface, task);
          if (rc == IMG_E_NODISPLAY) {
            host_status_msg(0, 0x3D086);
            rc = IMG_E_NOWRITER;
          }
        }
      } else {
        rc = IMG_E_NOWRITER;
      }
    }
  }
  if (rc != 0) host_error_signal(1);
  if (copy) igfree(handle->allocator, copy);
  handle->flags &= ~static_cast<uint32_t>(LOC_F_KEEP);
  // A stream still open here (a device module's) is committed by this close.
  const int32_t closed = igclose(task, handle);
  if (rc == 0 && closed != 0) {
    host_error_signal(1);
    rc = closed;
  }
  return rc;
}
