// igclose: closes the stream and container of a location handle, clears a file reference
// that igopen assigned, and releases the handle unless it is kept (flag 4). The result is
// the first failure the host reported for a close, else 0.
#include "image/record.h"
#include "location/file_ref.h"
#include "location/name_codec.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

extern "C" int32_t igclose(host_task*, loc_handle* h) {
  if (!h) return 0;
  const uint32_t ctx = bridge_context();
  // A written file or entry is committed when it is closed: the first failed close is the
  // result, so that a store that did not reach the disk is not taken for success.
  int32_t rc = 0;
  auto keep = [&rc](int32_t status) {
    if (rc == 0) rc = status;
  };
  switch (h->kind) {
    case LOC_CATIMAGE:
    case LOC_CATLINK:
      if (h->stream) keep(host_entry_close(h->stream, 0));
      if (h->container && !(h->flags & LOC_F_FOREIGN_CONTAINER))
        keep(host_cat_close(static_cast<host_catalog*>(h->container), 0));
      break;
    case LOC_DIRMEMBER:
    case LOC_REFMEMBER:
      if (h->stream) keep(host_member_close(h->stream, ctx));
      if (h->container) keep(host_dir_close(static_cast<host_dir*>(h->container), ctx));
      break;
    case LOC_PHYSICAL:
    case LOC_FILEREF:
      if (h->stream) keep(host_file_close(h->stream, ctx));
      break;
    default:
      break;
  }
  h->stream = nullptr;
  h->container = nullptr;
  if (h->kind == LOC_PHYSICAL || h->kind == LOC_DIRMEMBER) loc_clear_ref(h->assigned_ref);
  if (h->flags & LOC_F_KEEP) return rc;

  img_allocator* a = h->allocator;
  loc_free_parts(a, h->parts, h->part_count);
  img_free(a, h->options, -1);
  img_free(a, h->extra, h->name_length);
  if (h->buffer_size > 0) img_free(a, h->buffer, h->buffer_size);
  img_free(a, h, sizeof(loc_handle));
  return rc;
}
