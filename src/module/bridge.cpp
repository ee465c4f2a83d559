// The module's only state: the host's tables and the handle it gave this module. Written by
// mcn_main when a host opens the module, read by every thread that calls a service: the
// words are atomic, so a host opened again in the same process hands over its tables cleanly.
#include "module/bridge.h"

namespace {
const host_tables* g_tables = nullptr;
uint32_t g_handle = 0;
}  // namespace

void bridge_attach(const host_tables* tables, uint32_t module_handle) {
  __atomic_store_n(&g_handle, module_handle, __ATOMIC_RELAXED);
  __atomic_store_n(&g_tables, tables, __ATOMIC_RELEASE);
}

const host_tables* bridge_tables(void) { return __atomic_load_n(&g_tables, __ATOMIC_ACQUIRE); }
uint32_t bridge_module_handle(void) { return __atomic_load_n(&g_handle, __ATOMIC_RELAXED); }
uint32_t bridge_context(void) { return bridge_tables()->context; }
