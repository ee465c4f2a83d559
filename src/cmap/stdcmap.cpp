// igstdcmap: a colormap by name. Fixed palettes kept here, a colour cube, the host's system
// palette, and two palettes merged from the images on display whose colours are allocated
// on the display and held in the task's image state until a later call asks for another
// name. Every colormap comes from the task's display allocator.
#include <string.h>

#include "cmap/merge.h"
#include "cmap/palettes.h"
#include "image/record.h"
#include "module/bridge.h"
#include "module/text.h"
#include "vyrimgu/vector.h"

namespace {

constexpr int32_t kField = 16;
constexpr int32_t kWork = 256;  // capacity of the display-allocated palettes

enum cmap_name {
  N_NONE, N_BEST, N_SYSTEM, N_DEFAULT, N_COLORMIX_192, N_VARIZAZ, N_VARIZAZ_TEST,
  N_VARIZAZ_TEST2, N_COLORMIX_CGA, N_COUNT
};
// Blank-padded to the 16 characters of the name field, in the order they are tried.
constexpr char kNames[N_COUNT][kField + 1] = {
    "NONE            ", "BEST            ", "SYSTEM          ", "DEFAULT         ",
    "COLORMIX_192    ", "$VARIZAZ        ", "$VARIZAZ_TEST   ", "$VARIZAZ_TEST2  ",
    "COLORMIX_CGA    "};

// Gives the held display colours back and frees their arrays.
void release_held(host_task* task) {
  held_colors& h = task->state->held;
  if (h.count > 0) {
    img_allocator* a = task->disp_allocator;
    const int32_t n = h.count;
    host_colors_free(task->surface, h.records, n);
    img_free(a, h.records, n * static_cast<int32_t>(sizeof(disp_color)));
    img_free(a, h.pixels, n * 4);
    img_free(a, h.cmap, img_cmap_bytes(n));
  }
  h = held_colors{};
}

// Hands a finished colormap to the outputs that were given (one not wanted is freed).
void deliver(host_task* task, cmap_entry* cmap, int32_t n, cmap_entry** out_cmap,
             int32_t* out_count) {
  if (out_cmap)
    *out_cmap = cmap;
  else
    img_free(task->disp_allocator, cmap, img_cmap_bytes(n));
  if (out_count) *out_count = n;
}

int32_t fixed_palette(host_task* task, cmap_name which, cmap_entry** out_cmap,
                      int32_t* out_count) {
  const int32_t n = which == N_COLORMIX_192 ? kColormix192Count
                    : which == N_VARIZAZ    ? kBuiltinCount
                                            : kCgaCount;
  cmap_entry* cmap = nullptr;
  if (out_cmap) {
    cmap = static_cast<cmap_entry*>(img_alloc(task->disp_allocator, img_cmap_bytes(n)));
    if (!cmap) return IMG_E_NOMEM;
    if (which == N_COLORMIX_192)
      fill_colormix192(cmap);
    else if (which == N_VARIZAZ)
      fill_builtin_cleared(cmap);
    else
      fill_cga(cmap);
  }
  deliver(task, cmap, n, out_cmap, out_count);
  return IMG_OK;
}

int32_t system_palette(host_task* task, cmap_entry** out_cmap, int32_t* out_count) {
  cmap_entry* pal = nullptr;
  int32_t n = 0;
  int32_t rc = host_system_palette(task->disp_allocator, &pal, &n);
  if (rc == 0 && (n < 0 || (n > 0 && !pal))) rc = IMG_E_SYSPALETTE;  // nothing usable came
  if (rc != 0) {
    if (pal) task->disp_allocator->free(task->disp_allocator, pal, -1, 4);
    host_status_msg(0, IMG_E_SYSPALETTE);
    return rc;
  }
  cmap_entry* cmap = nullptr;
  if (out_cmap && n > 0) {
    cmap = static_cast<cmap_entry*>(img_alloc(task->disp_allocator, img_cmap_bytes(n)));
    if (cmap) memcpy(cmap, pal, static_cast<size_t>(n) * sizeof(cmap_entry));
  }
  if (pal) task->disp_allocator->free(task->disp_allocator, pal, -1, 4);
  if (out_cmap && n > 0 && !cmap) return IMG_E_NOMEM;
  deliver(task, cmap, n, out_cmap, out_count);
  return IMG_OK;
}

int32_t colour_cube(host_task* task, cmap_entry** out_cmap, int32_t* out_count) {
  cmap_entry* cmap = nullptr;
  int32_t n = 0;
  const int32_t rc = igcubecmap(task->disp_allocator, &cmap, &n, 5, 5, 5);
  if (rc != IMG_OK) return rc;
  deliver(task, cmap, n, out_cmap, out_count);
  return IMG_OK;
}

// "$VARIZAZ_TEST" and "$VARIZAZ_TEST2": the merge allocates up to 256 colours on the
// display; they are held until another name is asked for.
int32_t display_palette(host_task* task, cmap_name which, cmap_entry** out_cmap,
                        int32_t* out_count) {
  if (!task->display) {
    host_log("%1zigstdcmap: the colormap \"%s\" needs a display and the task has none",
             which == N_VARIZAZ_TEST ? "$VARIZAZ_TEST" : "$VARIZAZ_TEST2");
    return IMG_E_NODISPLAYCMAP;
  }
  cmap_entry wcmap[kWork];
  uint32_t wpixels[kWork];
  disp_color wrecords[kWork];
  int32_t n = kWork, allocated = 0;
  const merge_kind kind = which == N_VARIZAZ_TEST ? MERGE_LOAD_CMAP2 : MERGE_MRGCMAP;
  int32_t rc = merge_colormap(kind, task, wcmap, wpixels, wrecords, 0, &n, MERGE_ALLOCATE,
                              &allocated);
  if (rc != IMG_OK) {
    // What the merge had allocated before it failed is nobody's to keep.
    if (allocated > 0) host_colors_free(task->surface, wrecords, allocated);
    release_held(task);
    return rc;
  }
  // The earlier set goes back only now, so that colours both sets share never leave the
  // display in between.
  release_held(task);
  if (n > 0) {
    img_allocator* a = task->disp_allocator;
    auto* pixels = static_cast<uint32_t*>(img_alloc(a, int64_t{n} * 4));
    auto* records = static_cast<disp_color*>(img_alloc(a, int64_t{n} * 16));
    auto* cmap = static_cast<cmap_entry*>(img_alloc(a, img_cmap_bytes(n)));
    if (!pixels || !records || !cmap) {
      host_colors_free(task->surface, wrecords, n);
      img_free(a, pixels, n * 4);
      img_free(a, records, n * 16);
      img_free(a, cmap, img_cmap_bytes(n));
      return IMG_E_NOMEM;
    }
    memcpy(pixels, wpixels, static_cast<size_t>(n) * 4);
    memcpy(records, wrecords, static_cast<size_t>(n) * 16);
    memcpy(cmap, wcmap, static_cast<size_t>(n) * sizeof(cmap_entry));
    task->state->held = held_colors{n, cmap, pixels, records};
  }
  cmap_entry* copy = nullptr;
  if (out_cmap && n > 0) {
    copy = static_cast<cmap_entry*>(img_alloc(task->disp_allocator, img_cmap_bytes(n)));
    if (!copy) {
      release_held(task);
      return IMG_E_NOMEM;
    }
    memcpy(copy, wcmap, static_cast<size_t>(n) * sizeof(cmap_entry));
  }
  deliver(task, copy, n, out_cmap, out_count);
  return IMG_OK;
}

}  // namespace

extern "C" int32_t igstdcmap(host_task* task, cmap_entry** out_cmap, int32_t* out_count,
                             const char* name) {
  if (out_cmap) *out_cmap = nullptr;
  if (out_count) *out_count = 0;
  if (!task || !task->state || !task->disp_allocator) {
    host_log("%1zigstdcmap: the task has no image state or display allocator");
    return IMG_E_BADARG;
  }
  char field[kField];
  text_copy_field(name, name ? static_cast<int32_t>(strnlen(name, kField)) : 0, field, kField);
  host_upcase(field, kField);
  int which = 0;
  while (which < N_COUNT && wzstcom(field, kField, kNames[which], kField) != 0) ++which;
  if (which == N_COUNT) {
    char shown[kField + 1];
    const int32_t len = wzstrip(field, kField);
    memcpy(shown, field, static_cast<size_t>(len));
    shown[len] = '\0';
    host_msg_args(1, static_cast<const char*>(shown), len + 1);
    host_log("%1zigstdcmap: there is no standard colormap \"%s\"", shown);
    return IMG_E_CMAPNAME;
  }

  int32_t rc = IMG_OK;
  switch (which) {
    case N_BEST:
      return igstdcmap(task, out_cmap, out_count, task->display ? "$VARIZAZ_TEST" : "$VARIZAZ");
    case N_VARIZAZ_TEST:
    case N_VARIZAZ_TEST2:
      return display_palette(task, static_cast<cmap_name>(which), out_cmap, out_count);
    case N_SYSTEM:
      rc = system_palette(task, out_cmap, out_count);
      break;
    case N_DEFAULT:
      rc = colour_cube(task, out_cmap, out_count);
      break;
    case N_COLORMIX_192:
    case N_VARIZAZ:
    case N_COLORMIX_CGA:
      rc = fixed_palette(task, static_cast<cmap_name>(which), out_cmap, out_count);
      break;
    default:  // "NONE": no colormap
      break;
  }
  if (rc == IMG_OK) release_held(task);
  return rc;
}
