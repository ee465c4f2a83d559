// The few host pieces the host's data-set services need, for fuzz targets that compile
// those services without the rest of the host: one host whose every library is a fixed
// directory, failures dropped.
#include "host_shim.h"

#include "host_internal.h"

namespace {
vyr_host* g_shim_host = nullptr;
std::string g_shim_dir;
}  // namespace

void host_shim_use(const std::string& dir) {
  if (!g_shim_host) g_shim_host = new vyr_host();
  g_shim_dir = dir;
}

vyr_host* vh_current() { return g_shim_host; }
bool vh_library_dir(const vyr_host*, const char*, size_t, std::string& dir) {
  dir = g_shim_dir;
  return true;
}
void vh_set_msg_args(std::vector<std::string>) {}
void vh_fail(const std::string&) {}
vh_message_registrar::vh_message_registrar(const vh_message*, size_t) {}
