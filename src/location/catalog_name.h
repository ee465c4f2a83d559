// The library, catalog and entry names of a catalog location: one dotted text
// LIB.CAT.ENTRY in the first part (names of one or two parts), or parts 1, 2 and 3.
#pragma once
#include <stdint.h>

#include "location/name_codec.h"

#define LOC_LIBRARY_MAX 8
#define LOC_CATNAME_MAX 32

enum { LOC_CAT_OK = 0, LOC_CAT_BLANK = 1, LOC_CAT_TOOLONG = 2 };

struct loc_catalog_names {
  loc_span library, catalog, entry;  // trailing blanks removed
};

// Splits the names; a blank one gives LOC_CAT_BLANK, a library over 8 characters or a
// catalog or entry name over 32 gives LOC_CAT_TOOLONG.
int32_t loc_split_catalog(const loc_span* parts, int32_t count, loc_catalog_names* out);

// Fills the catalog open request (zeroed first) and the entry open request's name.
void loc_fill_cat_request(const loc_catalog_names& n, int32_t mode, cat_open_request* req);
void loc_fill_entry_request(const loc_catalog_names& n, host_catalog* catalog,
                            const char* type8, bool write, entry_open_request* req);
