// Device module names: the family of the DEVICE option and the model (the first name part)
// pick the module, reading the table from the top.
#include <string.h>

#include "io/drivers.h"
#include "module/bridge.h"

namespace {

struct device_row {
  const char* family;  // 8 characters
  const char* prefix;  // the model begins with this; null: any model ...
  int max_model;       // ... of at most this many characters
  const char* module;  // the module name, or a template with %s for the model
};

constexpr device_row kRows[] = {
    {"SCANNER ", "HPSCAN", 0, "VYRIGSHP"},   {"SCANNER ", "FUJITSU", 0, "VYRIGSFJ"},
    {"SCANNER ", "TWAIN", 0, "vyrigstw"},    {"SCANNER ", nullptr, 2, "VYRIGS%s"},
    {"CAMERA  ", "KODAKDC40", 0, "VYRIGCK1"}, {"CAMERA  ", "VFWCAPTURE", 0, "vyrigcv1"},
    {"CAMERA  ", "TWAIN", 0, "vyrigctw"},    {"CAMERA  ", "CASIOQV10", 0, "VYRIGCC1"},
    {"CAMERA  ", nullptr, 2, "VYRIGC%s"},
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 9, "nine device rows");

}  // namespace

bool device_module_name(const char* family8, const char* model, char* name8) {
  memcpy(name8, kBlank8, 8);
  const size_t len = strlen(model);
  bool known_family = false;
  for (const device_row& r : kRows) {
    if (memcmp(r.family, family8, 8) != 0) continue;
    known_family = true;
    if (r.prefix) {
      if (strncmp(model, r.prefix, strlen(r.prefix)) == 0) {
        memcpy(name8, r.module, 8);
        return true;
      }
    } else {
      if (len > static_cast<size_t>(r.max_model)) return false;
      host_format(name8, 8, r.module, model);
      return true;
    }
  }
  if (known_family) return false;
  // Any other family names the module by its model alone.
  if (len > 3) return false;
  host_format(name8, 8, "VYRIG%s", model);
  return true;
}

void upcase_in_place(char* text, int32_t length) {
  const host_tables* t = bridge_tables();
  if (t->components[HOST_C_host_upcase][HOST_F_host_upcase]) {
    host_upcase(text, length);
    return;
  }
  for (int32_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (t->upcase_table) {
      text[i] = static_cast<char>(t->upcase_table[c]);
    } else if (c >= 'a' && c <= 'z') {
      text[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
}
