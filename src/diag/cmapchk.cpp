// igcmapchk: checks that every colour a colour-mapped image uses is present, at 8-bit
// precision, in a comparison colormap, and lists the colours that are missing.
#include "diag/color_usage.h"
#include "image/record.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

namespace {

// Gathers the indexes the pixels use through color_usage_of, looks them up in the image's colormap
// and searches the comparison colormap for an entry with equal high bytes. Missing colours are
// logged and counted. Bad arguments and images of another type end the check early with a count of
// 1.
bool same_high_bytes(const cmap_entry& x, const cmap_entry& y) {
  return (x.red >> 8) == (y.red >> 8) && (x.green >> 8) == (y.green >> 8) &&
         (x.blue >> 8) == (y.blue >> 8);
}

}  // namespace

extern "C" int32_t igcmapchk(img_allocator*, img_record* image, const cmap_entry* cmap,
                             int32_t count, int32_t* diff_out) {
  // Lets the code below count without asking whether the caller wanted the number.
  int32_t local = 0;
  int32_t& diffs = diff_out ? *diff_out : local;
  if (!cmap || count <= 0) {
    diffs = 1;
    host_log("%1zThe comparison colormap is missing or empty.");
    return IMG_E_BADCMAP;
  }
  diffs = 0;
  if (!image) {
    diffs = 1;
    host_log("%1zNo image was given to check against the colormap.");
    return IMG_E_NULLIMG;
  }
  if (image->type != IMG_CMAP) {
    host_log("%2zImage type is %s and not Colormapped.", img_type_name(image->type));
    ++diffs;
    return IMG_E_BADDATA;
  }

  color_usage u;
  color_usage_of(image, &u);
  const int32_t stored = image->cmap_length;
  bool counts_noted = false;
  // Unused entries are only noted, not counted as a difference.
  if (stored > u.count) {
    host_log("%2zImage was stored with unused colors in colormap.");
    counts_noted = true;
  }
  if (u.count > count) {
    host_log("%2zImage uses more colors than in comparison colormap.");
    // Counts by itself, even if each colour is found below: two used entries with equal high bytes
    // against a one-colour colormap give 1 and a mismatch.
    ++diffs;
    counts_noted = true;
  }
  if (counts_noted) {
    host_log("   Stored colors: %d   Used Colors: %d", stored, u.count);
    host_log("   Colors in Comparison colormap: %d", count);
  }

  bool listed = false;
  // The usage flags cover 256 indexes, so later colormap entries have none to read.
  for (int32_t i = 0; i < stored && i < 256; ++i) {
    if (!u.used[i]) continue;
    const cmap_entry e = img_cmap_at(image, static_cast<uint32_t>(i));
    bool found = false;
    for (int32_t k = 0; k < count && !found; ++k) found = same_high_bytes(e, cmap[k]);
    if (found) continue;
    if (!listed) host_log("%2zColor Map Differences:");
    listed = true;
    host_log("  Color %d %d %d not found.", e.red >> 8, e.green >> 8, e.blue >> 8);
    ++diffs;
  }
  if (diffs == 0) {
    host_log("%3zColormap matches or is a valid subset.");
    return 0;
  }
  return IMG_S_MISMATCH;
}
