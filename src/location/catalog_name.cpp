// Names of catalog locations and the host requests built from them.
#include "location/catalog_name.h"

#include <string.h>

namespace {

// The next name of a dotted text: up to the next period or the end.
loc_span next_dotted(const char*& p, const char* end) {
  // The span points into the caller's text, nothing is copied. Once the text runs out the span is
  // empty, so "A.B" yields an entry name of length 0.
  const char* s = p;
  while (p < end && *p != '.') ++p;
  loc_span r{s, static_cast<int32_t>(p - s)};
  if (p < end) ++p;  // past the period
  return r;
}

int32_t check(loc_span& s, int32_t max) {
  // Stripping comes before the length tests, so trailing blanks never make a name too long and an
  // all-blank name counts as blank.
  s.length = loc_strip(s.text, s.length);
  if (s.length == 0) return LOC_CAT_BLANK;
  if (s.length > max) return LOC_CAT_TOOLONG;
  return LOC_CAT_OK;
}

}  // namespace

int32_t loc_split_catalog(const loc_span* parts, int32_t count, loc_catalog_names* out) {
  *out = loc_catalog_names{};
  if (count < 1) return LOC_CAT_BLANK;
  if (count > 2) {
    // Separate parts are taken whole; a period inside one does not split it.
    out->library = parts[0];
    out->catalog = parts[1];
    out->entry = parts[2];
  } else {
    const char* p = parts[0].text;
    const char* end = p + parts[0].length;
    out->library = next_dotted(p, end);
    out->catalog = next_dotted(p, end);
    // Text after a third period is ignored: "A.B.C.D" gives entry C.
    out->entry = next_dotted(p, end);
  }
  int32_t rc = check(out->library, LOC_LIBRARY_MAX);
  if (rc == LOC_CAT_OK) rc = check(out->catalog, LOC_CATNAME_MAX);
  if (rc == LOC_CAT_OK) rc = check(out->entry, LOC_CATNAME_MAX);
  return rc;
}

// Expects names that loc_split_catalog accepted, since the copies here rely on its length limits.
void loc_fill_cat_request(const loc_catalog_names& n, int32_t mode, cat_open_request* req) {
  memset(req, 0, sizeof *req);
  // The library has no length field, so it is padded with blanks; the catalog name carries its
  // length and is followed by zero bytes.
  memset(req->library, ' ', sizeof req->library);
  memcpy(req->library, n.library.text, static_cast<size_t>(n.library.length));
  req->name_length = static_cast<int16_t>(n.catalog.length);
  memcpy(req->name, n.catalog.text, static_cast<size_t>(n.catalog.length));
  req->mode = mode;
}

void loc_fill_entry_request(const loc_catalog_names& n, host_catalog* catalog,
                            const char* type8, bool write, entry_open_request* req) {
  memset(req, 0, sizeof *req);
  req->catalog = catalog;
  req->name_length = static_cast<int16_t>(n.entry.length);
  memcpy(req->name, n.entry.text, static_cast<size_t>(n.entry.length));
  // type8 must supply 8 readable bytes, blank-padded, as no terminator is looked for.
  memcpy(req->type, type8, 8);
  req->create_flags = write ? ENTRY_CREATE : 0;
  req->minus1 = -1;
  req->access = write ? ENTRY_ACCESS_WRITE : ENTRY_ACCESS_READ;
}
