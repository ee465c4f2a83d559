// The reader and writer drivers: choose a format module for a location handle, load it,
// let it read or write, unload it. The caller has set the handle's keep flag.
#pragma once
#include <stdint.h>

#include "vyrimgu/host.h"

int32_t read_driver(loc_handle* handle, img_allocator* alloc, img_record** out,
                    const char* format8, host_task* task);
int32_t write_driver(loc_handle* handle, img_allocator* alloc, img_record* image,
                     const char* format8, host_task* task);

// The module name of a device read or write; false when the model does not fit its row.
bool device_module_name(const char* family8, const char* model, char* name8);

// Upper-cases `length` bytes in place: the host's service when it offers one, else its
// translation table, else the ASCII rule.
void upcase_in_place(char* text, int32_t length);

constexpr char kBlank8[9] = "        ";
inline bool blank8(const char* f) { return f[0] == ' '; }
// True when all 8 characters are blanks (a device family is named by any other value).
inline bool all_blank8(const char* f) {
  for (int i = 0; i < 8; ++i)
    if (f[i] != ' ') return false;
  return true;
}
