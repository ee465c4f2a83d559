// igprobe: tells whether the place a location name names can be opened for reading, by
// opening it and closing it again at once.
#include <string.h>

#include "location/catalog_name.h"
#include "location/file_ref.h"
#include "location/name_codec.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

namespace {

// Results of igprobe. The NO_FILE, NO_DIR and NO_CATALOG codes are given only when the host's
// status matches its not-found status; other open failures, and a reference or catalog name that
// cannot be set up, end in a CANNOT_OPEN code.
enum {
  PROBE_OK = 0,
  PROBE_CANNOT_OPEN = 1,
  PROBE_DIR_CANNOT_OPEN = 2,
  PROBE_NO_FILE = 3,
  PROBE_NO_DIR = 4,
  PROBE_CATALOG_CANNOT_OPEN = 5,
  PROBE_NO_CATALOG = 6,
  PROBE_NO_NAME = 8,
  PROBE_FEW_PARTS = 9,
  PROBE_BAD_KIND = 10
};

// Only rc is masked, so a status with bits outside HOST_STATUS_MASK would never match.
bool masked_is(int32_t rc, int32_t status) {
  return (static_cast<uint32_t>(rc) & HOST_STATUS_MASK) == static_cast<uint32_t>(status);
}

// The same request igopen builds for mode 1 with access 2: 1 | 0x1020 gives 0x1021, and 2 | 0x40
// gives 0x42. Keep the two in step, or a probe may answer differently from the real open.
file_open_request probe_request() {
  file_open_request req{};
  req.open_flags = 0x1021;
  req.access_flags = 0x42;
  req.unset = HOST_REQ_UNSET;
  req.record_length = 6;
  return req;
}

// Reads parts[0] unchecked; igprobe has already refused a count below 1.
int32_t probe_file(const loc_decoded& d) {
  char ref[8];
  const bool assign = d.kind == LOC_PHYSICAL;
  if (assign) {
    if (loc_assign_ref(d.parts[0].text, d.parts[0].length, ref) != 0) return PROBE_CANNOT_OPEN;
  } else if (loc_ref_field(d.parts[0].text, d.parts[0].length, ref) != 0) {
    return PROBE_DIR_CANNOT_OPEN;
  }
  const uint32_t ctx = bridge_context();
  file_open_request req = probe_request();
  host_stream* s = nullptr;
  const int32_t rc = host_file_open(&s, ref, ctx, &req);
  if (rc == 0) host_file_close(s, ctx);
  // Reached whether or not the open worked, so a temporary reference does not outlive the probe; a
  // reference the name itself gave is left assigned.
  if (assign) loc_clear_ref(ref);
  if (rc == 0) return PROBE_OK;
  return masked_is(rc, HOST_S_NOTFOUND) ? PROBE_NO_FILE : PROBE_CANNOT_OPEN;
}

// Needs two parts, which igprobe checks before calling.
int32_t probe_member(const loc_decoded& d) {
  char ref[8];
  const bool assign = d.kind == LOC_DIRMEMBER;
  if (assign) {
    if (loc_assign_ref(d.parts[0].text, d.parts[0].length, ref) != 0)
      return PROBE_DIR_CANNOT_OPEN;
  } else if (loc_ref_field(d.parts[0].text, d.parts[0].length, ref) != 0) {
    return PROBE_DIR_CANNOT_OPEN;
  }
  const uint32_t ctx = bridge_context();
  host_dir* dir = nullptr;
  int32_t code = PROBE_OK;
  int32_t rc = host_dir_open(&dir, ref, ctx);
  if (rc != 0) {
    code = masked_is(rc, HOST_S_NOTFOUND) ? PROBE_NO_DIR : PROBE_DIR_CANNOT_OPEN;
  } else {
    file_open_request req = probe_request();
    host_stream* s = nullptr;
    rc = host_member_open(&s, dir, d.parts[1].text, d.parts[1].length, loc_blank8, &req);
    if (rc != 0) {
      code = masked_is(rc, HOST_S_NOTFOUND) ? PROBE_NO_FILE : PROBE_CANNOT_OPEN;
    } else {
      host_member_close(s, ctx);
      // A successful open is not enough: the directory, still open here, is also asked about the
      // member, and HOST_S_NOMEMBER turns the answer into PROBE_CANNOT_OPEN.
      if (host_member_check(dir, d.parts[1].text, d.parts[1].length, loc_blank8) ==
          HOST_S_NOMEMBER)
        code = PROBE_CANNOT_OPEN;
    }
    host_dir_close(dir, ctx);
  }
  if (assign) loc_clear_ref(ref);
  return code;
}

// Unlike igopen, this does not consult the task's catalog search, so the catalog is its own to
// close.
int32_t probe_entry(const loc_decoded& d) {
  loc_catalog_names n;
  if (loc_split_catalog(d.parts, d.count, &n) != LOC_CAT_OK) return PROBE_CATALOG_CANNOT_OPEN;
  const uint32_t ctx = bridge_context();
  cat_open_request creq;
  loc_fill_cat_request(n, CAT_OPEN_READ, &creq);
  host_catalog* cat = nullptr;
  int32_t rc = host_cat_open(&cat, &creq, ctx);
  // Only a negative status counts as failure; a positive one goes on to the entry, as in igopen.
  if (rc < 0)
    return masked_is(rc, HOST_S_CATNOTFOUND) ? PROBE_NO_CATALOG : PROBE_CATALOG_CANNOT_OPEN;
  entry_open_request ereq;
  loc_fill_entry_request(n, cat, d.kind == LOC_CATLINK ? "IMAGELNK" : "IMAGE   ", false, &ereq);
  host_stream* s = nullptr;
  rc = host_entry_open(&s, &ereq, ctx);
  if (rc == 0) host_entry_close(s, 0);
  // rc still holds the entry's open status, which decides the answer after both closes.
  host_cat_close(cat, 0);
  if (rc == 0) return PROBE_OK;
  return masked_is(rc, HOST_S_NOTFOUND) ? PROBE_NO_FILE : PROBE_CANNOT_OPEN;
}

}  // namespace

extern "C" int32_t igprobe(host_task*, img_allocator*, const char* name) {
  loc_decoded d;
  // A plain path decodes to one part, while a packed name may carry a count of 0, hence the extra
  // test.
  if (loc_decode(name, &d) != LOC_DEC_OK || d.count < 1) return PROBE_NO_NAME;
  switch (d.kind) {
    case LOC_PHYSICAL:
    case LOC_FILEREF:
      return probe_file(d);
    case LOC_DIRMEMBER:
    case LOC_REFMEMBER:
      return d.count < 2 ? PROBE_FEW_PARTS : probe_member(d);
    case LOC_CATIMAGE:
    case LOC_CATLINK:
      return probe_entry(d);
    default:
      return PROBE_BAD_KIND;
  }
}
