// The PAGE= read option of formats that hold several pictures (TIFF directories, GIF
// frames), counted from 1, and the note that tells how many a file holds.
#pragma once
#include <stdlib.h>

#include "format_module.h"

namespace fm {

// The page asked for (1 when PAGE= is absent); *rc IMG_E_BADOPT (logged) for a value that
// is not a whole number from 1.
inline int32_t page_option(const loc_handle* h, int32_t* rc) {
  *rc = 0;
  char value[24];
  if (!find_option(h->options, "PAGE", value, sizeof value)) return 1;
  char* end = nullptr;
  const long v = strtol(value, &end, 10);
  if (end == value || *end || v < 1 || v > INT32_MAX) {
    log("%1zPAGE=%s is not a page: pages are counted from 1.", value);
    *rc = IMG_E_BADOPT;
    return 1;
  }
  return static_cast<int32_t>(v);
}

// The refusal of a page past the last one.
inline int32_t page_out_of_range(int32_t page, int32_t count, const char* what) {
  log("%1zPAGE=%d is out of range: the file holds %d %s%s.", page, count, what,
      count == 1 ? "" : "s");
  return IMG_E_BADOPT;
}

// A note, for files of more than one page, of how many they hold and which was read. It
// reads "The file holds N pages; page P was read." (or frames), so that a caller can show
// the count.
inline void page_note(int32_t page, int32_t count, const char* what) {
  if (count > 1) log("%3zThe file holds %d %ss; %s %d was read.", count, what, what, page);
}

}  // namespace fm
