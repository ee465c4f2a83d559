// Temporary and named file references of locations.
#include "location/file_ref.h"

#include <string.h>

#include "location/name_codec.h"
#include "module/bridge.h"

const char loc_blank8[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

int32_t loc_assign_ref(const char* path, int32_t length, char* ref8) {
  memset(ref8, ' ', 8);
  const int32_t rc = host_fileref_assign(ref8, bridge_context(), loc_blank8, path, length, 0);
  // Blanks make loc_ref_held false, so a later loc_clear_ref won't ask the host to clear a
  // reference that was never assigned.
  if (rc != 0) memset(ref8, ' ', 8);
  return rc;
}

int32_t loc_ref_field(const char* name, int32_t length, char* ref8) {
  const int32_t n = loc_strip(name, length);
  // Refused before ref8 is touched, so the field keeps its old content.
  if (n > 8) return HOST_S_REFTOOLONG;
  memset(ref8, ' ', 8);
  if (n > 0) memcpy(ref8, name, static_cast<size_t>(n));
  return 0;
}

bool loc_ref_held(const char* ref8) {
  for (int i = 0; i < 8; ++i)
    if (ref8[i] != ' ' && ref8[i] != '\0') return true;
  return false;
}

void loc_clear_ref(char* ref8) {
  if (loc_ref_held(ref8)) host_fileref_clear(ref8, bridge_context());
  // With the field blank again, a second call skips the host.
  memset(ref8, ' ', 8);
}
