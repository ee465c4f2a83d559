// igopenname: a location handle for a name, opened at once.
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

extern "C" int32_t igopenname(host_task* task, img_allocator* alloc, const char* name,
                              int32_t mode, uint32_t access, host_stream** out_stream,
                              loc_handle** out_handle) {
  if (out_stream) *out_stream = nullptr;
  loc_handle* h = nullptr;
  int32_t rc = igname(task, alloc, name, nullptr, &h);
  if (out_handle) *out_handle = h;
  if (rc != 0) return rc;
  if (!out_handle) {  // nobody could close it
    igclose(task, h);
    return IMG_E_BADARG;
  }
  rc = igopen(task, alloc, mode, access, h);
  if (rc == 0 && out_stream) *out_stream = h->stream;
  return rc;
}
