// Placeholders for operations that this build does not provide: each logs that the
// operation is not available and returns IMG_E_NOTAVAIL (igmkname: no name). They are
// weak definitions, so the real operation, wherever the module defines it, takes the slot.
#include <stdint.h>

#include "module/bridge.h"
#include "vyrimgu/result.h"

// Gives each listed operation a fallback body, so that calls to it and its address in the
// operation vector still link. The macro pastes the operation's own name into the log text, and
// two stubs are written out by hand because they do not return a status code. C linkage leaves the
// parameter types out of the symbol, which lets a (...) stub stand in for an operation with its
// own parameter list.
#define VYR_UNAVAILABLE(op)                           \
  extern "C" __attribute__((weak)) int32_t op(...) { \
    host_log("%1z" #op " is not available");          \
    return IMG_E_NOTAVAIL;                            \
  }

// Returns a pointer, so the macro does not fit; a null result is the caller's only sign of
// failure.
extern "C" __attribute__((weak)) char* igmkname(...) {
  host_log("%1zigmkname is not available");
  return nullptr;
}

// With no return value, the log line is the only trace of the call.
extern "C" __attribute__((weak)) void igtimer(...) { host_log("%1zigtimer is not available"); }

// A stub reads none of its arguments, so output parameters keep whatever the caller put there.
VYR_UNAVAILABLE(igkwarg)
VYR_UNAVAILABLE(igopenname)
VYR_UNAVAILABLE(igclose)
VYR_UNAVAILABLE(igopen)
VYR_UNAVAILABLE(igname)
VYR_UNAVAILABLE(igdecname)
VYR_UNAVAILABLE(igdecnamel)
VYR_UNAVAILABLE(igprobe)
VYR_UNAVAILABLE(igread)
VYR_UNAVAILABLE(igwrite)
VYR_UNAVAILABLE(igdup)
VYR_UNAVAILABLE(igcrop)
VYR_UNAVAILABLE(igresize)
VYR_UNAVAILABLE(iginvert)
VYR_UNAVAILABLE(igcolors)
VYR_UNAVAILABLE(igquant)
VYR_UNAVAILABLE(igquantbuf)
VYR_UNAVAILABLE(igdither)
VYR_UNAVAILABLE(igfsdit)
VYR_UNAVAILABLE(igbwdit)
VYR_UNAVAILABLE(igrot90)
VYR_UNAVAILABLE(igoshr)
VYR_UNAVAILABLE(iggamma)
VYR_UNAVAILABLE(igflip)
VYR_UNAVAILABLE(igremap)
VYR_UNAVAILABLE(igconvert)
VYR_UNAVAILABLE(igprepout)
VYR_UNAVAILABLE(igfree)
VYR_UNAVAILABLE(igrgbcount)
VYR_UNAVAILABLE(igstdcmap)
VYR_UNAVAILABLE(igcubecmap)
VYR_UNAVAILABLE(iggraycmap)
VYR_UNAVAILABLE(igcpycmap)
VYR_UNAVAILABLE(LOAD_CMAP2)
VYR_UNAVAILABLE(igcmapload)
VYR_UNAVAILABLE(igcmapsave)
VYR_UNAVAILABLE(iggetcmap)
VYR_UNAVAILABLE(igdmpread)
VYR_UNAVAILABLE(igdmpwrite)
VYR_UNAVAILABLE(igdmpcomp)
VYR_UNAVAILABLE(igcompare)
VYR_UNAVAILABLE(igcpyname)
VYR_UNAVAILABLE(igshade)
VYR_UNAVAILABLE(igcmapchk)
VYR_UNAVAILABLE(igtile)
VYR_UNAVAILABLE(igfmtreg)
VYR_UNAVAILABLE(igdisplay)
VYR_UNAVAILABLE(igbilevel)
VYR_UNAVAILABLE(igthreshold)
VYR_UNAVAILABLE(igbarcode)
VYR_UNAVAILABLE(igcode39)
VYR_UNAVAILABLE(igcode128)
VYR_UNAVAILABLE(igfilter)
VYR_UNAVAILABLE(igmrgcmap)
VYR_UNAVAILABLE(ig32to24)
