// igprint: sends an image to the host's printing system. It points printing at the output
// file and format, sets the paper size to the image's size at the wanted resolution (or, with
// no resolution at all, measures the printer to give the size in centimetres), opens a
// printer surface, draws the image and closes the surface, which produces the output. The two
// host options it changes are put back on every path.
#include <string.h>

#include "io/drivers.h"
#include "module/bridge.h"
#include "module/text.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

int trimmed_length(const char* f, int n) {
  while (n > 0 && (f[n - 1] == ' ' || f[n - 1] == '\0')) --n;
  return n;
}

// Saved host option: its old value, and whether this call changed it.
struct saved_option {
  uint32_t option;
  char value[OPT_PRINT_PATH_LEN];
  int32_t length = 0;
  bool changed = false;
};

int32_t save_option(saved_option* s, int32_t size, uint32_t ctx) {
  memset(s->value, 0, sizeof s->value);
  s->length = 0;
  const int32_t rc = host_option_get(0, s->option, s->value, size, &s->length, ctx);
  if (s->length > size) s->length = size;
  if (s->length < 0) s->length = 0;
  return rc;
}

int32_t set_option(saved_option* s, const char* text, int32_t length, uint32_t ctx) {
  const int32_t rc = host_option_set(0, s->option, 0, 0, OPT_SET_TEXT, text, length, ctx);
  if (rc == 0) s->changed = true;
  return rc;
}

int32_t restore_option(saved_option* s, uint32_t ctx) {
  if (!s->changed) return 0;
  s->changed = false;
  return host_option_set(0, s->option, 0, 0, OPT_SET_TEXT, s->value, s->length, ctx);
}

// Opens the printer surface for the paper size already set and draws the image on it.
int32_t draw_page(host_surface* surface, img_record* image) {
  surf_info info;
  memset(&info, 0, sizeof info);
  int32_t rc = host_surf_info(surface, &info);
  if (rc == 0) rc = host_surf_fit(surface, image, info.extent_x, info.extent_y, 0);
  if (rc == 0) rc = host_img_realize(surface, image);
  if (rc == 0) {
    rc = host_img_draw(image, 0, 0, surface, 0, 0, image->width, image->height, 0);
    const int32_t released = host_display_release(image);
    if (rc == 0) rc = released;
  }
  const int32_t closed = host_surf_close(surface);
  return rc != 0 ? rc : closed;
}

}  // namespace

extern "C" int32_t igprint(loc_handle* handle, img_record* image) {
  if (!handle || !image) {
    host_log("%1zigprint was given no %s.", handle ? "image" : "location");
    return handle ? IMG_E_NULLIMG : IMG_E_BADARG;
  }
  const uint32_t ctx = bridge_context();

  // 1. The file reference of the output.
  char ref[8];
  memset(ref, ' ', 8);
  bool temporary_ref = false;
  const char* first = handle->part_count > 0 && handle->parts[0] ? handle->parts[0] : "";
  const int32_t first_length = static_cast<int32_t>(strlen(first));
  if (handle->kind == LOC_PHYSICAL) {
    const int32_t rc = host_fileref_assign(ref, ctx, kBlank8, first, first_length, 0);
    if (rc != 0) return rc;
    temporary_ref = true;
  } else if (handle->kind == LOC_FILEREF) {
    if (first_length > 8) {
      // A reference name never has more than 8 characters: one that long names nothing.
      host_msg_args(1, first, first_length + 1);
      host_log("%1zThe file reference name %s is longer than 8 characters.", first);
      return HOST_S_REFTOOLONG;
    }
    memcpy(ref, first, static_cast<size_t>(first_length));
  } else {
    host_log("%1zPrinter output goes to a file path or a file reference only.");
    return IMG_E_BADTARGET;
  }

  // 2. The resolution options.
  int32_t dpi = -1, xdpi = -1, ydpi = -1;
  int32_t rc = 0;
  if (handle->options)
    rc = igkwarg(handle->allocator, handle->options, 0, 3, kw_desc{KW_INT, "DPI", &dpi, -1},
                 kw_desc{KW_INT, "XDPI", &xdpi, -1}, kw_desc{KW_INT, "YDPI", &ydpi, -1});
  if (rc != 0) {
    if (temporary_ref) host_fileref_clear(ref, ctx);
    return rc;
  }

  saved_option path{OPT_PRINT_PATH, {}, 0, false};
  saved_option paper{OPT_PAPER_SIZE, {}, 0, false};
  // 3. The print path, for a named printer format or driver.
  if (!all_blank8(handle->format)) {
    rc = save_option(&path, OPT_PRINT_PATH_LEN, ctx);
    if (rc == 0) {
      char text[OPT_PRINT_PATH_LEN];
      const int32_t length =
          text_join(text, OPT_PRINT_PATH_LEN, ' ', 4, "(", 1, handle->format,
                    trimmed_length(handle->format, 8), ref, 8, ")", 1);
      rc = set_option(&path, text, length, ctx);
    }
  }
  // 4. The paper size is saved; the job begins.
  if (rc == 0) rc = save_option(&paper, OPT_PAPER_SIZE_LEN, ctx);
  if (rc == 0) rc = host_print_begin(ctx, 0, 0);

  host_surface* surface = nullptr;
  if (rc == 0) {
    // 5. The resolution.
    int32_t h, v;
    if (dpi > 0) {
      h = v = dpi;
      if (xdpi != -1 && ydpi != -1) {
        h = xdpi;
        v = ydpi;
      }
    } else if (xdpi > 0 && ydpi > 0) {
      h = xdpi;
      v = ydpi;
    } else {
      h = image->xdpi;
      v = image->ydpi;
    }
    char size_text[OPT_PAPER_SIZE_LEN];
    if (h > 0 && v > 0) {
      // 6. Paper of the image's size at that resolution, printed at it.
      const int32_t length =
          host_format_text(size_text, OPT_PAPER_SIZE_LEN, "(%7.2fin %7.2fin)",
                           static_cast<double>(image->width) / h,
                           static_cast<double>(image->height) / v);
      rc = set_option(&paper, size_text, length, ctx);
      if (rc == 0) {
        print_attr items[2];
        memset(items, 0, sizeof items);
        items[0].attribute = PRINT_ATTR_XRES;
        items[0].type = PRINT_ATTR_T_INT16;
        items[0].value = static_cast<int16_t>(h);
        items[1].attribute = PRINT_ATTR_YRES;
        items[1].type = PRINT_ATTR_T_INT16;
        items[1].value = static_cast<int16_t>(v);
        rc = host_print_attrs(ctx, items, 2);
      }
      if (rc == 0) rc = host_print_open(&surface, -1, -1, -1, -1, 0, ctx);
    } else {
      // 7. The printer measured: the image's size in centimetres at its resolution.
      rc = host_print_open(&surface, 0, 0, image->width, image->height, 1, ctx);
      if (rc == 0) {
        surf_info info;
        memset(&info, 0, sizeof info);
        rc = host_surf_info(surface, &info);
        const int32_t closed = host_surf_close(surface);
        surface = nullptr;
        if (rc == 0) rc = closed;
        if (rc == 0 && (info.x_res <= 0 || info.y_res <= 0)) {
          host_log("%1zThe printer reported no resolution to measure the page with.");
          rc = IMG_E_BADDATA;
        }
        if (rc == 0) {
          const double x = image->width / info.x_res / 10.0 + 0.005;
          const double y = image->height / info.y_res / 10.0 + 0.005;
          const int32_t length =
              host_format_text(size_text, OPT_PAPER_SIZE_LEN, "(%7.2fcm %7.2fcm)", x, y);
          rc = set_option(&paper, size_text, length, ctx);
        }
      }
      if (rc == 0) rc = host_print_open(&surface, 0, 0, image->width, image->height, 0, ctx);
    }
  }
  // 8. The drawing, which the close of the surface completes.
  if (rc == 0) rc = draw_page(surface, image);

  // 9. The options put back; the error state kept across the restores.
  if (rc != 0) {
    const int32_t kept = host_error_signal(2);
    host_error_signal(1);
    restore_option(&path, ctx);
    restore_option(&paper, ctx);
    host_error_signal(kept);
  } else {
    const bool had_path = path.changed;
    const int32_t restored = restore_option(&path, ctx);
    int32_t kept = 0;
    if (had_path && restored != 0) {
      kept = host_error_signal(2);
      host_error_signal(1);
      rc = restored;
    }
    restore_option(&paper, ctx);
    if (had_path && restored != 0) host_error_signal(kept);
  }
  if (temporary_ref) {
    const int32_t cleared = host_fileref_clear(ref, ctx);
    if (rc == 0) rc = cleared;
  }
  return rc;
}
