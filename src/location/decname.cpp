// igdecname and igdecnamel: split a location name into its kind and copies of its parts
// for the host; igdecnamel also tells how many bytes the name takes.
#include "location/name_codec.h"
#include "vyrimgu/vector.h"

namespace {

int32_t decode_into(img_allocator* alloc, const char* name, int32_t* out_kind,
                    int32_t* out_length, int32_t* out_count, char** parts) {
  if (out_kind) *out_kind = 0;
  if (out_length) *out_length = 0;
  if (out_count) *out_count = 0;
  char* copies[LOC_MAX_PARTS] = {};
  loc_decoded d;
  int32_t rc = loc_decode(name, &d);
  if (rc == LOC_DEC_OK && (!alloc || !parts)) rc = LOC_DEC_MALFORMED;
  if (rc == LOC_DEC_OK) rc = loc_copy_parts(alloc, d, copies);
  if (parts)
    for (int32_t i = 0; i < LOC_MAX_PARTS; ++i) parts[i] = copies[i];
  if (rc != LOC_DEC_OK) return rc;
  if (out_kind) *out_kind = d.kind;
  if (out_length) *out_length = d.name_length;
  if (out_count) *out_count = d.count;
  return 0;
}

}  // namespace

extern "C" int32_t igdecname(host_task*, img_allocator* alloc, const char* name,
                             int32_t* out_kind, int32_t* out_count, char** parts) {
  return decode_into(alloc, name, out_kind, nullptr, out_count, parts);
}

extern "C" int32_t igdecnamel(host_task*, img_allocator* alloc, const char* name,
                              int32_t* out_kind, int32_t* out_name_length, int32_t* out_count,
                              char** parts) {
  return decode_into(alloc, name, out_kind, out_name_length, out_count, parts);
}
