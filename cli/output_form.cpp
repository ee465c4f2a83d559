/*
 * Decides from an output name's extension whether the image must be changed before it is written,
 * and makes the changed copy. form_of reads the extension, then convert_for_extension compares it
 * with the image's type and depth and leaves `converted` null when the image can go as it is. The
 * grey path rewrites the colormap of a copy, not of the caller's image.
 */
#include "output_form.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "vyrimgu/result.h"

namespace vyrimg {
namespace {

enum class form { any, bitmap, greymap, pixmap };

// Case is ignored, so a.PPM is a pixmap. A dot before the last slash belongs to a directory: in
// out.ppm/pic the dot is at 3 and the slash at 7, so no form is asked for.
form form_of(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return form::any;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "pbm") return form::bitmap;
  if (ext == "pgm") return form::greymap;
  if (ext == "ppm") return form::pixmap;
  return form::any;
}

bool grey_colormap(const img_record* im) {
  if (im->type != IMG_CMAP || !im->cmap) return false;
  for (int32_t i = 0; i < im->cmap_length; ++i)
    if (im->cmap[i].red != im->cmap[i].green || im->cmap[i].green != im->cmap[i].blue) return false;
  return true;
}

int32_t convert(session& s, img_record* image, const char* type, img_record*& out) {
  // igconvert is handed a writable copy of the literal, terminator included.
  std::vector<char> text(type, type + std::strlen(type) + 1);
  s.fresh();
  return s.op<igconvert_fn>(IMG_SLOT_IGCONVERT)(s.alloc(), image, &out, text.data(), -1);
}

}  // namespace

int32_t convert_for_extension(session& s, img_record* image, const std::string& name,
                              img_record*& converted, std::string& note) {
  converted = nullptr;
  note.clear();
  const bool bilevel = image->type == IMG_GRAY && image->depth == 1;
  const bool grey = bilevel || (image->type == IMG_CMAP && image->depth == 8 && grey_colormap(image));
  switch (form_of(name)) {
    case form::any:
      return 0;
    case form::bitmap:
      if (bilevel) return 0;
      note = "a .pbm file holds black and white only; the image was dithered to black and white";
      return convert(s, image, "TYPE=GRAY", converted);
    case form::pixmap:
      // A grey image would be written as a bitmap or greymap; a pixmap holds it unchanged.
      if (!grey) return 0;
      return convert(s, image, "TYPE=RGBA", converted);
    case form::greymap: {
      if (grey && !bilevel) return 0;
      // A colour-mapped copy (a true-colour image is quantized to 256 colours), whose
      // colormap then becomes the grey of each colour by luminance.
      int32_t rc = 0;
      // Duplicated because the loop below overwrites the colormap, which must not reach the
      // caller's image.
      if (image->type == IMG_CMAP && image->depth == 8) {
        s.fresh();
        rc = s.op<igdup_fn>(IMG_SLOT_IGDUP)(s.alloc(), image, &converted);
      } else {
        rc = convert(s, image, "TYPE=CMAP", converted);
      }
      if (rc != 0) return rc;
      if (converted->type != IMG_CMAP || converted->depth != 8 || !converted->cmap) {
        s.free_image(converted);
        s.set_reason("the image cannot be made into a greymap");
        return IMG_E_UNSUPPORTED;
      }
      for (int32_t i = 0; i < converted->cmap_length; ++i) {
        cmap_entry& e = converted->cmap[i];
        // The weights add up to 1000 and the 500 rounds to nearest. Pure red, 65535, gives
        // (19594965 + 500) / 1000 = 19595; white gives 65535500 / 1000 = 65535, and the sum stays
        // well inside 32 bits.
        const uint32_t y = (299u * e.red + 587u * e.green + 114u * e.blue + 500u) / 1000u;
        e.red = e.green = e.blue = static_cast<uint16_t>(y > 65535 ? 65535 : y);
      }
      if (!bilevel)
        note = "a .pgm file holds grey levels only; the image was converted to grey";
      return 0;
    }
  }
  return 0;
}

}  // namespace vyrimg
