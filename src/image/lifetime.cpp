// Duplicating and destroying images.
#include <string.h>

#include "image/output.h"
#include "image/record.h"
#include "module/bridge.h"

// Releases and duplicates image records together with their data, colormap and aux blocks.
// img_free_contents frees the blocks but keeps the record, igfree goes on to free the record, and
// igdup makes a copy with blocks of its own, using igfree to undo a partial one. The data and
// colormap sizes given to the allocator come from the record's length fields, so these must still
// match the blocks when it is freed.
void img_free_contents(img_allocator* alloc, img_record* img) {
  if (!img) return;
  if (img->data) img_free(alloc, img->data, img->data_length);
  img->data = nullptr;
  if (img->cmap) img_free(alloc, img->cmap, img_cmap_bytes(img->cmap_length));
  img->cmap = nullptr;
  if (img->aux) alloc->free(alloc, img->aux, IMG_AUX_SIZE, 0);
  img->aux = nullptr;
}

extern "C" int32_t igfree(img_allocator* alloc, img_record* img) {
  if (!img) return IMG_OK;
  // The display is released while the record and its blocks still exist.
  if (img->display != 0) host_display_release(img);
  img_free_contents(alloc, img);
  alloc->free(alloc, img, IMG_RECORD_SIZE, 0);
  return IMG_OK;
}

extern "C" int32_t igdup(img_allocator* alloc, img_record* src, img_record** out) {
  if (!out) {
    host_log("%1zigdup: no place for the copy");
    return IMG_E_NOTEMPTY;
  }
  // Must come before the next test, which frees *out and would take the source with it.
  if (*out != nullptr && *out == src) {
    // The output pointer holds the source itself: refused, and the source stays.
    host_log("%1zigdup: the output image is the source");
    return IMG_E_NOTEMPTY;
  }
  if (!src || *out) {
    host_log(src ? "%1zigdup: the output already holds an image; it is released"
                 : "%1zigdup: no source image");
    // Also reached with a null *out when only the source is missing; igfree then does nothing.
    igfree(alloc, *out);
    *out = nullptr;
    return IMG_E_NOTEMPTY;
  }
  auto* copy = static_cast<img_record*>(alloc->alloc(alloc, IMG_RECORD_SIZE, IMG_AF_RECORD));
  if (!copy) return IMG_E_NOMEM;
  *out = copy;
  memcpy(copy, src, IMG_RECORD_SIZE);
  // The memcpy also brought over the source's display and pointers. They are cleared before the
  // first allocation, since igfree on a failed copy would otherwise release what belongs to the
  // source.
  copy->display = 0;
  copy->aux = nullptr;
  copy->data = nullptr;
  copy->cmap = nullptr;
  bool ok = true;
  if (src->data_length > 0) {
    copy->data = static_cast<uint8_t*>(img_alloc(alloc, src->data_length));
    ok = copy->data != nullptr;
    // A record that claims data it does not have gets a zero-filled buffer.
    if (ok && src->data) memcpy(copy->data, src->data, static_cast<size_t>(src->data_length));
  }
  if (ok && src->aux) {
    copy->aux = static_cast<img_aux*>(img_alloc(alloc, IMG_AUX_SIZE));
    ok = copy->aux != nullptr;
    if (ok) memcpy(copy->aux, src->aux, IMG_AUX_SIZE);
  }
  if (ok && src->cmap && src->cmap_length > 0) {
    copy->cmap = static_cast<cmap_entry*>(img_alloc(alloc, int64_t{src->cmap_length} * 6));
    ok = copy->cmap != nullptr;
    if (ok) memcpy(copy->cmap, src->cmap, static_cast<size_t>(src->cmap_length) * 6);
  }
  if (!ok) {
    // Blocks not yet allocated are still null and are skipped.
    igfree(alloc, copy);
    *out = nullptr;
    return IMG_E_NOMEM;
  }
  return IMG_OK;
}
