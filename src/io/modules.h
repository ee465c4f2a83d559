// Loading and unloading format and device modules by their 8-character names.
#pragma once
#include <stdint.h>

#include "vyrimgu/host.h"

// Loads a format module and lets it fill the table. HOST_S_INUSE when the host reports the
// module in use by another process, IMG_E_BADARG for every other failure (logged unless
// `quiet`).
int32_t format_module_load(module_table* table, const char* name8, bool quiet = false);

// The same for device modules; only an exact HOST_S_INUSE passes through.
int32_t device_module_load(module_table* table, const char* name8);

// Unloads the module of the table (when one is loaded) and zeroes all four words.
void module_unload(module_table* table);

// True when the first 8 characters of a and b are equal.
inline bool name8_equal(const char* a, const char* b) {
  for (int i = 0; i < 8; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
