// igcpyname: copies a location name, plain up to its NUL, packed over exactly the bytes
// its numbers announce, and terminates the copy.
#include <string.h>

#include "location/name_codec.h"
#include "module/bridge.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

extern "C" int32_t igcpyname(const char* name, char* dest) {
  loc_decoded d;
  if (!dest || loc_decode(name, &d) != LOC_DEC_OK) {
    host_log("%1zThe location name to copy is missing or malformed.");
    return IMG_E_BADOPT;
  }
  memmove(dest, name, static_cast<size_t>(d.name_length));
  dest[d.name_length] = '\0';
  return 0;
}
