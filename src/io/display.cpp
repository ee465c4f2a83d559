// igdisplay: makes an image fit the class of the task's display and gives it a display
// resource, either the image itself or a prepared copy handed back to the caller. Copies
// come from the task's display allocator; the image itself is never changed.
#include "image/record.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

namespace {

enum : uint32_t { DITHER_BW = 0x10, DITHER_PALETTE = 0x600 };

// The display class: the first class bit of the capability word, in this order.
int display_class(uint32_t caps) {
  static constexpr uint32_t kClassBits[] = {DISP_CAP_BILEVEL,     DISP_CAP_BILEVEL2,
                                            DISP_CAP_BILEVEL_TRY, DISP_CAP_SYSPALETTE,
                                            DISP_CAP_TRUECOLOR,   DISP_CAP_PALETTE,
                                            DISP_CAP_TRUECOLOR2};
  for (int i = 0; i < 7; ++i)
    if (caps & kClassBits[i]) return i + 1;
  return 0;
}

struct display_run {
  host_task* task;
  host_surface* surface;
  img_record* image;
  img_allocator* alloc;
  img_record* copy24 = nullptr;  // the 24-bit copy of a 32-bit image, when one was made
  img_record* made = nullptr;    // the prepared image
  bool palette_installed = false;
  cmap_entry* palette_before = nullptr;  // the empty palette's fields, put back afterwards
  int32_t palette_count_before = 0;

  int32_t black_and_white(img_record* src) {
    return igdither(alloc, src, &made, 0, nullptr, DITHER_BW);
  }
  void drop(img_record*& img) {
    if (img) igfree(alloc, img);
    img = nullptr;
  }

  int32_t system_colours(const img_record* src);
  int32_t palette_colours(img_record* src);
  void remove_palette();
};

// Dithered to the host's system colormap.
int32_t display_run::system_colours(const img_record* src) {
  cmap_entry* sys = nullptr;
  int32_t k = 0;
  int32_t rc = igstdcmap(task, &sys, &k, "SYSTEM");
  if (rc != IMG_OK) return rc;
  rc = igdither(alloc, const_cast<img_record*>(src), &made, k, sys, 0);
  img_free(alloc, sys, img_cmap_bytes(k));
  return rc;
}

// Dithered to the task's display palette; an empty one is filled with "BEST" for this call.
// Without any palette the image is quantized for the display's colour count.
int32_t display_run::palette_colours(img_record* src) {
  img_state* s = task->state;
  if (s->palette_count <= 0 || !s->palette) {
    cmap_entry* best = nullptr;
    int32_t n = 0;
    if (igstdcmap(task, &best, &n, "BEST") == IMG_OK) {
      palette_installed = true;
      palette_before = s->palette;
      palette_count_before = s->palette_count;
      s->palette = best;
      s->palette_count = n;
    }
  }
  if (s->palette_count > 0 && s->palette)
    return igdither(alloc, src, &made, s->palette_count, s->palette, DITHER_PALETTE);
  int32_t colours = task->display->color_count / 3;
  if (colours > 256) colours = 256;
  return igquant(alloc, src, &made, colours);
}

// The palette this call installed goes again, with the display colours "BEST" held.
void display_run::remove_palette() {
  if (!palette_installed) return;
  igstdcmap(task, nullptr, nullptr, "NONE");
  img_state* s = task->state;
  img_free(alloc, s->palette, img_cmap_bytes(s->palette_count));
  s->palette = palette_before;
  s->palette_count = palette_count_before;
}

}  // namespace

extern "C" int32_t igdisplay(host_task* task, host_surface* surface, img_record* image,
                             img_record** prepared) {
  if (!task || !task->state || !task->disp_allocator || !prepared) {
    host_log("%1zigdisplay: the task, its display allocator and the prepared image pointer "
             "are required");
    return IMG_E_BADARG;
  }
  if (!image) {
    host_log("%1zigdisplay: no image");
    return IMG_E_NULLIMG;
  }
  const disp_info* info = task->display;
  const uint32_t caps = info ? info->caps : 0;
  const int cls = display_class(caps);
  if (cls == 0) {
    if (info)
      host_log("%1zigdisplay: the display reports no display class (capabilities 0x%08X)",
               caps);
    else
      host_log("%1zigdisplay: the task has no display");
    return IMG_E_BADARG;
  }

  display_run r{task, surface, image, task->disp_allocator};
  if (*prepared && *prepared != image) {
    igfree(r.alloc, *prepared);
    *prepared = nullptr;
  }
  if (image->type == IMG_GRAY) {
    if (image->depth == 1) return host_img_realize(surface, image);
    host_log("%1zigdisplay: a GRAY image of depth %d cannot be displayed", image->depth);
    return IMG_E_UNSUPPORTED;
  }

  int32_t rc = IMG_OK;
  img_record* src = image;
  if (image->depth == 32 && !(caps & DISP_CAP_ALPHA)) {
    if (task->options & TASK_OPT_TRACE) host_log("%3zAlpha Transparency ignored for displaying.");
    rc = ig32to24(r.alloc, image, &r.copy24);
    if (rc != IMG_OK) return rc;
    src = r.copy24;
  }

  switch (cls) {
    case 1:
    case 2:
      rc = r.black_and_white(src);
      break;
    case 3:
      if (host_img_realize(surface, src) == 0) {
        // Shown as it is. A 24-bit copy now holds the display resource: it is the prepared
        // image the caller keeps.
        if (r.copy24) *prepared = r.copy24;
        return IMG_OK;
      }
      rc = r.black_and_white(src);
      break;
    case 4:
      rc = r.system_colours(src);
      break;
    case 5:
    case 7:
      if (!r.copy24) return host_img_realize(surface, image);
      r.made = r.copy24;
      r.copy24 = nullptr;
      break;
    default:  // 6
      rc = r.palette_colours(src);
      break;
  }
  r.drop(r.copy24);

  bool refused = false;
  if (rc == IMG_OK) {
    rc = host_img_realize(surface, r.made);
    refused = rc != 0;
  }
  if (rc != IMG_OK && cls == 4) {
    // Black and white from the caller's image is the last resort of a system palette.
    r.drop(r.made);
    rc = r.black_and_white(image);
    refused = false;
    if (rc == IMG_OK) {
      rc = host_img_realize(surface, r.made);
      refused = rc != 0;
    }
  }
  r.remove_palette();
  if (rc != IMG_OK) {
    if (refused) host_log("%1zigdisplay: the display does not accept the prepared image");
    r.drop(r.made);
    return rc;
  }
  *prepared = r.made;
  return IMG_OK;
}
