// The host-format transfer: images to and from the clipboard and the graphics formats the
// host itself knows, read or written directly by the host or by drawing through a surface.
// Both directions need the task's display; everything the transfer makes (the local record,
// surfaces, graphics context, prepared copy, display resources) is gone before it returns.
#include "io/hostfmt.h"

#include <string.h>

#include "io/drivers.h"
#include "io/modules.h"
#include "module/bridge.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// A pixel size in character cells, rounded up; nothing asked (0 or less) stays 0.
int32_t cells(int32_t pixels, int32_t cell) {
  if (pixels <= 0) return 0;
  if (cell <= 0) cell = 1;
  return static_cast<int32_t>((int64_t{pixels} + cell - 1) / cell);
}

bool clipboard_target(const loc_handle* handle, const char* format8) {
  return name8_equal(format8, "CLIPBOAR") || handle->part_count < 1 || !handle->parts[0] ||
         !handle->parts[0][0];
}

// The first entry of the host's list with the 8-character name (blank-padded to 16) whose
// flags serve `wanted`; null when none does.
const host_imgfmt* find_format(const host_imgfmt* list, int32_t count, const char* name16,
                               uint32_t wanted) {
  for (int32_t i = 0; list && i < count; ++i)
    if (memcmp(list[i].name, name16, 16) == 0 && (list[i].flags & wanted) != 0) return &list[i];
  return nullptr;
}

// The format name padded to 16 characters, and trimmed with a NUL for the surface services.
void format_names(const char* format8, char* name16, char* trimmed) {
  memcpy(name16, format8, 8);
  memset(name16 + 8, ' ', 8);
  int n = 8;
  while (n > 0 && format8[n - 1] == ' ') --n;
  memcpy(trimmed, format8, static_cast<size_t>(n));
  trimmed[n] = '\0';
}

bool format_not_served(int32_t rc) {
  return rc == HOST_S_FMTNOTSERVED || rc == HOST_E_FMTNOTSERVED;
}

}  // namespace

int32_t hostfmt_read(loc_handle* handle, img_allocator* alloc, img_record** out,
                     const char* format8, int32_t width, int32_t height, host_task* task) {
  img_record local;
  memset(&local, 0, sizeof local);
  if (!task->display) return IMG_E_NODISPLAY;
  const uint32_t ctx = bridge_context();
  const bool clipboard = clipboard_target(handle, format8);
  int32_t rc = 0;
  bool filled = false;
  if (clipboard) {
    rc = host_img_read(&local, nullptr, nullptr, ctx);
    filled = rc == 0;
  } else {
    char name16[16], trimmed[9];
    format_names(format8, name16, trimmed);
    const host_imgfmt* list = nullptr;
    int32_t count = 0;
    rc = host_imgfmt_list(&list, &count, ctx);
    if (rc != 0) return format_not_served(rc) ? IMG_E_NOREADER : rc;
    const host_imgfmt* entry = find_format(list, count, name16, HOST_FMT_READ | HOST_FMT_SURF_READ);
    const char* file = handle->parts[0];
    if (!entry) {
      rc = IMG_E_NOREADER;
    } else if (entry->flags & HOST_FMT_READ) {
      if ((entry->flags & HOST_FMT_NEEDSIZE) && (width <= 0 || height <= 0)) {
        host_log("%1zThe format %s needs WIDTH and HEIGHT to be read.", trimmed);
        return IMG_E_NEEDSIZE;
      }
      if (entry->flags & HOST_FMT_NEEDSIZE) {
        local.width = static_cast<int16_t>(width);
        local.height = static_cast<int16_t>(height);
      }
      rc = host_img_read(&local, file, name16, ctx);
      filled = rc == 0;
    } else {
      host_surface* surface = nullptr;
      rc = host_surf_open(&surface, file, cells(width, task->display->cell_width),
                          cells(height, task->display->cell_height), 1, trimmed, ctx);
      if (rc == 0) {
        surf_info info;
        memset(&info, 0, sizeof info);
        rc = host_surf_info(surface, &info);
        if (rc == 0)
          rc = host_surf_capture(surface, &local, 0, 0, info.extent_x, info.extent_y, ctx);
        filled = rc == 0;
        host_surf_close(surface);
      }
    }
  }
  if (filled) rc = igdup(alloc, &local, out);
  if (filled || rc == IMG_E_NOREADER) host_img_release(&local);
  if (rc == 0 && !(*out)->aux) {
    (*out)->aux = static_cast<img_aux*>(alloc->alloc(alloc, IMG_AUX_SIZE, IMG_AF_RECORD));
    if (!(*out)->aux) rc = IMG_E_NOMEM;
  }
  if (rc == 0) {
    memcpy((*out)->aux->from_format, clipboard && name8_equal(format8, "CLIPBOAR")
                                         ? "CLPB    " : format8, 8);
    memcpy((*out)->aux->from_device, kBlank8, 8);
  } else if (*out) {
    igfree(alloc, *out);
    *out = nullptr;
  }
  return format_not_served(rc) ? IMG_E_NOREADER : rc;
}

int32_t hostfmt_write(loc_handle* handle, img_allocator*, img_record* image, const char* format8,
                      int32_t width, int32_t height, int32_t no_surface, host_task* task) {
  if (!task->display) return IMG_E_NODISPLAY;
  const uint32_t ctx = bridge_context();
  host_surface* working = task->window ? task->window : task->surface;
  host_surface* offscreen = nullptr;
  bool context_begun = false;
  int32_t rc = 0;
  if (!working) {
    rc = host_gc_begin(ctx, 1);
    if (rc < 0) return rc;
    context_begun = true;
    // The off-screen surface only has to hold the image while it is realized.
    rc = host_surf_create(&offscreen, cells(image->width, task->display->cell_width) + 1,
                          cells(image->height, task->display->cell_height) + 1, ctx);
    if (rc < 0) {
      host_gc_end(ctx);
      return rc;
    }
    rc = 0;
    working = offscreen;
  }

  img_record* written = image;
  img_record* prepared = nullptr;
  bool realized_here = false;
  if (image->display == 0) {
    host_surface* saved = task->surface;
    task->surface = working;
    if (host_img_realize(working, image) != 0) {
      rc = igdisplay(task, working, image, &prepared);
      if (rc == 0 && prepared) written = prepared;
    }
    task->surface = saved;
    realized_here = rc == 0;
  }

  if (rc == 0) {
    if (clipboard_target(handle, format8)) {
      rc = host_img_write(written, nullptr, nullptr, ctx);
    } else {
      char name16[16], trimmed[9];
      format_names(format8, name16, trimmed);
      const host_imgfmt* list = nullptr;
      int32_t count = 0;
      rc = host_imgfmt_list(&list, &count, ctx);
      const host_imgfmt* entry =
          rc == 0 ? find_format(list, count, name16, HOST_FMT_WRITE | HOST_FMT_SURF_WRITE)
                  : nullptr;
      const char* file = handle->parts[0];
      if (rc != 0) {
        // the list could not be had
      } else if (!entry) {
        rc = IMG_E_NOWRITER;
      } else if (entry->flags & HOST_FMT_WRITE) {
        rc = host_img_write(written, file, name16, ctx);
      } else if (no_surface) {
        host_log("%1z$NOVIDOZAD forbids writing %s through a drawing surface.", trimmed);
        rc = IMG_E_SURFACEOFF;
      } else {
        host_surface* surface = nullptr;
        rc = host_surf_open(&surface, file, cells(width, task->display->cell_width),
                            cells(height, task->display->cell_height), 0, trimmed, ctx);
        if (rc == 0) {
          rc = host_img_realize(surface, written);
          if (rc == 0) rc = host_img_draw(written, 0, 0, surface, 0, 0, width, height, 0);
          // The close writes the file: a file that could not be written is a failed write.
          const int32_t closed = host_surf_close(surface);
          if (rc == 0) rc = closed;
        }
      }
    }
  }

  if (realized_here && written->display != 0) host_display_release(written);
  if (prepared) igfree(task->disp_allocator, prepared);
  if (offscreen) host_surf_close(offscreen);
  if (context_begun) host_gc_end(ctx);
  return format_not_served(rc) ? IMG_E_NOWRITER : rc;
}
