// Stand-ins for the host-format transfer until it is built: without a display the host
// cannot serve it (IMG_E_NODISPLAY, as the transfer itself answers first); with one it is
// not available yet. Weak, so the real transfer takes their place.
#include "io/hostfmt.h"
#include "module/bridge.h"
#include "vyrimgu/result.h"

__attribute__((weak)) int32_t hostfmt_read(loc_handle*, img_allocator*, img_record**,
                                           const char*, int32_t, int32_t, host_task* task) {
  if (!task->display) return IMG_E_NODISPLAY;
  host_log("%1zHost-format reading is not available.");
  return IMG_E_NOTAVAIL;
}

__attribute__((weak)) int32_t hostfmt_write(loc_handle*, img_allocator*, img_record*,
                                            const char*, int32_t, int32_t, int32_t,
                                            host_task* task) {
  if (!task->display) return IMG_E_NODISPLAY;
  host_log("%1zHost-format writing is not available.");
  return IMG_E_NOTAVAIL;
}
