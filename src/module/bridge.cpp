// The module's only state: the host's tables and the handle it gave this module.
#include "module/bridge.h"

namespace {
const host_tables* g_tables = nullptr;
uint32_t g_handle = 0;
}  // namespace

void bridge_attach(const host_tables* tables, uint32_t module_handle) {
  g_tables = tables;
  g_handle = module_handle;
}

const host_tables* bridge_tables(void) { return g_tables; }
uint32_t bridge_module_handle(void) { return g_handle; }
uint32_t bridge_context(void) { return g_tables->context; }
