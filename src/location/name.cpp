// igname: decodes a location name into a new location handle with copies of its parts and
// the option text made from the name's option part and the caller's options.
#include <string.h>

#include "image/record.h"
#include "location/name_codec.h"
#include "module/bridge.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// The part of a name that carries its options: the third for directory members, the
// fourth for catalog entries named by three parts, else the second.
int32_t option_part_index(int32_t kind, int32_t count) {
  if (kind == LOC_DIRMEMBER || kind == LOC_REFMEMBER) return 2;
  if ((kind == LOC_CATIMAGE || kind == LOC_CATLINK) && count > 2) return 3;
  return 1;
}

}  // namespace

extern "C" int32_t igname(host_task*, img_allocator* alloc, const char* name,
                          const char* options, loc_handle** out_handle) {
  if (!out_handle) return IMG_E_BADARG;
  *out_handle = nullptr;
  if (!alloc) return IMG_E_BADARG;
  loc_decoded d;
  if (loc_decode(name, &d) != LOC_DEC_OK) {
    host_log("%1zThe location name is missing or malformed.");
    return LOC_DEC_MALFORMED;
  }
  char* parts[LOC_MAX_PARTS];
  if (loc_copy_parts(alloc, d, parts) != LOC_DEC_OK) {
    host_log("%1zNo memory for the parts of the location name.");
    return LOC_DEC_NOMEM;
  }

  auto* h = static_cast<loc_handle*>(img_alloc(alloc, sizeof(loc_handle), IMG_AF_RECORD));
  if (!h) {
    loc_free_parts(alloc, parts, d.count);
    return IMG_E_NOMEM;
  }
  h->allocator = alloc;
  h->kind = d.kind;
  h->part_count = d.count;
  memcpy(h->parts, parts, sizeof parts);
  h->name_length = d.name_length;

  // The option text: "<part> <options>", either side may be empty; null when both are.
  const int32_t oi = option_part_index(d.kind, d.count);
  const char* part = oi < d.count ? parts[oi] : "";
  const size_t plen = strlen(part);
  const size_t olen = options ? strlen(options) : 0;
  if (plen > 0 || olen > 0) {
    char* text = static_cast<char*>(
        img_alloc(alloc, static_cast<int64_t>(plen) + static_cast<int64_t>(olen) + 2,
                  IMG_AF_TEXT));
    if (!text) {
      loc_free_parts(alloc, h->parts, d.count);
      img_free(alloc, h, sizeof(loc_handle));
      return IMG_E_NOMEM;
    }
    char* w = text;
    if (plen > 0) {
      memcpy(w, part, plen);
      w += plen;
      *w++ = ' ';
    }
    if (olen > 0) memcpy(w, options, olen);
    w[olen] = '\0';
    h->options = text;
  }
  *out_handle = h;
  return 0;
}
