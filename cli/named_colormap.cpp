/*
 * Turns a word from the command line into a vector of colormap entries that the caller owns. A
 * standard name goes to igstdcmap; another word is read as a file, first as an image and then as
 * colormap text. What the module hands out is copied and then freed here. Failures with files are
 * written to the session's log, from which the failure text is taken.
 */
#include "named_colormap.h"

#include <strings.h>

#include <cstdio>

#include "image_io.h"
#include "vyrhost.h"

namespace vyrimg {

// The bound 9 stands here, in the header's declaration and in kStandardColormapCount; adding a
// name means changing all three.
const char* const kStandardColormaps[9] = {"DEFAULT",       "BEST",          "SYSTEM",
                                           "NONE",          "COLORMIX_192",  "COLORMIX_CGA",
                                           "$VARIZAZ",      "$VARIZAZ_TEST", "$VARIZAZ_TEST2"};

bool is_standard_colormap(const std::string& word) {
  for (const char* n : kStandardColormaps)
    if (strcasecmp(n, word.c_str()) == 0) return true;
  return false;
}

int32_t named_colormap(session& s, const std::string& word, std::vector<cmap_entry>& out) {
  // Emptied first, so a standard name that yields no colours returns 0 with an empty vector, which
  // make_cmap checks for.
  out.clear();
  if (!is_standard_colormap(word)) return colormap_of_file(s, word, out);
  auto stdcmap = s.op<igstdcmap_fn>(IMG_SLOT_IGSTDCMAP);
  cmap_entry* cmap = nullptr;
  int32_t count = 0;
  s.fresh();
  const int32_t rc = stdcmap(s.task(), &cmap, &count, word.c_str());
  if (rc == 0 && cmap) out.assign(cmap, cmap + count);
  // The colormaps of igstdcmap come from the task's display allocator.
  img_allocator* a = s.task()->disp_allocator ? s.task()->disp_allocator : s.alloc();
  if (cmap) a->free(a, cmap, count * static_cast<int32_t>(sizeof(cmap_entry)), 0);
  // The merged colormaps hold their colours on the display until another name is asked for.
  stdcmap(s.task(), nullptr, nullptr, "NONE");
  return rc;
}

// The colormap of an image, or of a colormap text file of hexadecimal
// "RRRR GGGG BBBB" lines (igcmapload).
int32_t colormap_of_file(session& s, const std::string& name, std::vector<cmap_entry>& cmap) {
  img_record* image = nullptr;
  io_error err;
  if (read_image(s, name, io_options{}, &image, err) != 0) {
    FILE* f = std::fopen(name.c_str(), "rb");
    bool text = f != nullptr;
    // Looks at up to 512 bytes for control characters other than tab, CR and LF. Bytes from 128 up
    // pass, and an empty file counts as text, leaving igcmapload to judge it.
    for (int c, n = 0; f && n < 512 && (c = std::fgetc(f)) != EOF; ++n)
      if (c != '\n' && c != '\r' && c != '\t' && (c < 32 || c == 127)) text = false;
    if (f) std::fclose(f);
    s.fresh();
    if (text) {
      cmap_entry* entries = nullptr;
      int32_t count = 0;
      const int32_t rc = s.op<igcmapload_fn>(IMG_SLOT_IGCMAPLOAD)(s.alloc(), &entries, &count,
                                                                 name.c_str());
      if (rc == 0 && count > 0) cmap.assign(entries, entries + (count > 256 ? 256 : count));
      // The size is that of the whole block, so it uses the count as loaded, not the 256 kept.
      s.free_block(entries, count * static_cast<int32_t>(sizeof(cmap_entry)));
      if (rc == 0 && count > 0) return 0;
      // on_log keeps the first error as the reason, so the loader's must be cleared for the
      // message below to become it.
      s.fresh();
    }
    const std::string why =
        text ? "ERROR: " + name +
                   " is neither an image nor a colormap text file (one \"RRRR GGGG BBBB\" "
                   "line of hexadecimal red, green and blue an entry)"
             : "ERROR: " + err.message;
    s.on_log(VYR_LOG_ERROR, why.c_str());
    return IMG_E_BADVALUE;
  }
  int32_t rc = 0;
  if (image->type != IMG_CMAP || !image->cmap || image->cmap_length < 1) {
    s.fresh();
    const std::string why = "ERROR: " + name +
                            " has no colormap (it is not colour-mapped); reduce it first, "
                            "for example with --quant 256";
    s.on_log(VYR_LOG_ERROR, why.c_str());
    rc = IMG_E_BADVALUE;
  } else {
    const int32_t n = image->cmap_length > 256 ? 256 : image->cmap_length;
    cmap.assign(image->cmap, image->cmap + n);
  }
  s.free_image(image);
  return rc;
}

}  // namespace vyrimg
