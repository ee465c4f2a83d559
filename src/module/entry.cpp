// The module's entry points and the static blocks the host reads: the information block,
// the descriptor list, the version record, and the routines that publish and withdraw the
// operation vector.
#include <string.h>

#include "module/bridge.h"
#include "module/vector_table.h"
#include "module/version.h"
#include "vyrimgu/module.h"
#include "vyrimgu/vector.h"

namespace {

constexpr module_descriptor kDescriptor = {
    0xFFFF0000u, 1024, 1024, {'v', 'y', 'r', 'i', 'm', 'g', 'u', ' '}, 0, module_init, 1,
    {0, 0}, 15, 0};

constexpr const module_descriptor* kDescriptors[MODULE_DESCRIPTOR_COUNT] = {&kDescriptor};

constexpr const char kRights[] = "vyrimgu image module. All rights reserved by its authors.";

constexpr module_info kInfo = {
    MODULE_INFO_TITLE, MODULE_INFO_MAGIC, 8, VYR_RELEASE_TEXT, VYR_VERSION_TEXT,
    VYR_BUILD_DATE_TEXT, kDescriptors, kRights, "001"};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const module_info* mcn_main(const void* tables,
                                                                   uint32_t module_handle) {
  bridge_attach(static_cast<const host_tables*>(tables), module_handle);
  return &kInfo;
}

int32_t module_init(void) {
  return host_publish_vector(IMG_VECTOR_ID, img_vector_address(), bridge_module_handle());
}

void igterm(void) { host_withdraw_vector(IMG_VECTOR_ID); }

__attribute__((visibility("default"))) void tkvercn1(void* out) {
  memcpy(out, version_record_address(), sizeof(version_record));
}

}  // extern "C"
