// The form an output's name asks for. Some extensions name one form of a format that
// holds several: a .pbm file is a bitmap (black and white), a .pgm file a greymap, a .ppm
// file a pixmap, though one writer serves all three and picks the form from the image. An
// image that the named form cannot hold as it is gets converted first, and the conversion
// is said in a note.
#pragma once
#include <string>

#include "session.h"

namespace vyrimg {

// When `name`'s extension asks for a form `image` does not have, `converted` receives a
// new image in that form (the caller frees it) and `note` says what was done; otherwise
// `converted` stays null. A failed conversion returns its result code (the session's
// failure text says why).
int32_t convert_for_extension(session& s, img_record* image, const std::string& name,
                              img_record*& converted, std::string& note);

}  // namespace vyrimg
