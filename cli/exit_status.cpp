#include "exit_status.h"

#include "vyrhost.h"
#include "vyrimgu/host.h"
#include "vyrimgu/result.h"

namespace vyrimg {

exit_status exit_for(int32_t rc) {
  if (rc == 0) return EXIT_OK;
  switch (rc) {
    // The answer itself is "no": a valid negative result.
    case IMG_S_DIFFERENT:
    case IMG_S_MISMATCH:
    case IMG_E_NOCODE:
      return EXIT_NEGATIVE;
    // What the user gave is wrong: an argument, an option text, a name or the file itself.
    case IMG_E_BILEVEL:
    case IMG_E_NULLIMG:
    case IMG_E_UNSUPPORTED:
    case IMG_E_BADOPT:
    case IMG_E_BADDATA:
    case IMG_E_CMAPNAME:
    case IMG_E_BADCMAP:
    case IMG_E_CUBESIZE:
    case IMG_E_CMAPSIZE:
    case IMG_E_BADFILTER:
    case IMG_E_DIVZERO:
    case IMG_E_UNKKEY:
    case IMG_E_NOVALUE:
    case IMG_E_FLAGVALUE:
    case IMG_E_BADBOOL:
    case IMG_E_BADNUM:
    case IMG_E_BADVALUE:
    case IMG_E_FMTCONFLICT:
    case IMG_E_NOTMINE:
    case IMG_E_NOREADER:
    case IMG_E_NOWRITER:
    case IMG_E_NEEDSIZE:
    case IMG_E_BADDEVICE:
    case HOST_S_NONAME:
    case HOST_S_REFTOOLONG:
    case HOST_S_MISSINGPART:
    // The host's own: a name that does not lead to a usable place.
    case VYR_HOST_E_ISDIR:
    case VYR_HOST_E_NOTDIR:
    case VYR_HOST_E_BADNAME:
    case VYR_HOST_E_NOLIBRARY:
    case VYR_HOST_E_BADCATALOG:
    case VYR_HOST_E_TOOBIG:
    case VYR_HOST_E_READONLY:
    case VYR_HOST_E_CALLERONLY:
      return EXIT_BADINPUT;
    default:
      break;
  }
  uint32_t masked = static_cast<uint32_t>(rc) & HOST_STATUS_MASK;
  if (masked == (static_cast<uint32_t>(HOST_S_NOTFOUND) & HOST_STATUS_MASK) ||
      masked == (static_cast<uint32_t>(HOST_S_CATNOTFOUND) & HOST_STATUS_MASK))
    return EXIT_BADINPUT;
  return EXIT_FAILED;
}

}  // namespace vyrimg
