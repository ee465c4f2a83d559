// Colormaps named on the command line: a name of the standard colormap table (any case, as
// igstdcmap takes it), or a file: a colormap text file or an image with a colormap. A word
// that is a standard name is that name; a file of the same spelling is named with a
// directory part ("./DEFAULT").
#pragma once
#include <string>
#include <vector>

#include "session.h"

namespace vyrimg {

// The names of the standard colormap table, in its order.
extern const char* const kStandardColormaps[9];
constexpr int kStandardColormapCount = 9;

bool is_standard_colormap(const std::string& word);

// The colormap of a standard name (igstdcmap; the display colours it holds are given back
// afterwards) or of a file (at most 256 entries). On failure the session's failure text
// says why.
int32_t named_colormap(session& s, const std::string& word, std::vector<cmap_entry>& out);

// A colormap of a file: the colormap of an image, or a colormap text file of hexadecimal
// "RRRR GGGG BBBB" lines (igcmapload); at most 256 entries.
int32_t colormap_of_file(session& s, const std::string& name, std::vector<cmap_entry>& cmap);

}  // namespace vyrimg
