// The format and device module loaders and the unloader.
#include <string.h>

#include "io/modules.h"
#include "module/bridge.h"
#include "vyrimgu/result.h"

namespace {

bool in_use_status(int32_t rc) {
  return (static_cast<uint32_t>(rc) & HOST_STATUS_MASK) ==
         (static_cast<uint32_t>(HOST_S_INUSE) & HOST_STATUS_MASK);
}

// Load, find the entry function, store the handle and let the module fill the table.
// Returns the host's load status, or IMG_E_BADARG when the entry cannot be had (the module
// is then unloaded again, so nothing stays loaded).
int32_t load(module_table* table, const char* name8, int32_t* load_status) {
  memset(table, 0, sizeof *table);
  host_module* mod = nullptr;
  *load_status = host_module_load(&mod, name8, 0x4000, 1, 0, 1);
  if (*load_status != 0) return *load_status;
  module_entry_fn entry = nullptr;
  if (host_module_entry(mod, &entry) != 0 || !entry) {
    host_module_unload(mod, 0);
    return IMG_E_BADARG;
  }
  table->handle = mod;
  entry(table);
  table->handle = mod;  // the module fills the function words only
  return 0;
}

}  // namespace

int32_t format_module_load(module_table* table, const char* name8, bool quiet) {
  int32_t status = 0;
  const int32_t rc = load(table, name8, &status);
  if (rc == 0) return 0;
  if (status != 0 && in_use_status(status)) return HOST_S_INUSE;
  // A module the registry or the location names, that cannot be had, is worth saying;
  // detection passes over such modules quietly.
  if (!quiet) {
    int n = 8;
    while (n > 0 && name8[n - 1] == ' ') --n;
    host_log("%1zThe format module %.*s cannot be loaded (status 0x%08X).", n, name8,
             static_cast<unsigned>(rc));
  }
  return IMG_E_BADARG;
}

int32_t device_module_load(module_table* table, const char* name8) {
  int32_t status = 0;
  const int32_t rc = load(table, name8, &status);
  if (rc == 0) return 0;
  if (status == HOST_S_INUSE) return HOST_S_INUSE;
  return IMG_E_BADARG;
}

void module_unload(module_table* table) {
  if (table->handle) host_module_unload(table->handle, 0);
  memset(table, 0, sizeof *table);
}
