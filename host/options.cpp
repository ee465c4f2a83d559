// Host options as texts by option number (host_option_get / host_option_set): the paper
// size and the print path that printer output sets around a print job.
#include <string.h>

#include "host_internal.h"

namespace {

// Values an option has before anything sets it.
const char* default_value(uint32_t option) {
  switch (option) {
    case OPT_PAPER_SIZE:
      return "(  21.00cm   29.70cm)";  // A4
    case OPT_PRINT_PATH:
      return "";  // no print path: the printing system's own
    default:
      return nullptr;
  }
}

bool lookup(vyr_host* host, uint32_t option, std::string& value) {
  std::lock_guard<std::mutex> lock(host->option_mutex);
  auto it = host->option_values.find(option);
  if (it != host->option_values.end()) {
    value = it->second;
    return true;
  }
  if (const char* d = default_value(option)) {
    value = d;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

// Scope 0 (the host's own options) is the only scope. The value is copied with a NUL when
// it fits; *length receives the value's full length either way.
int32_t vh_host_option_get(int32_t scope, uint32_t option, char* buffer, int32_t size,
                           int32_t* length, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (scope != 0 || (!buffer && size > 0)) return VYR_HOST_E_BADARG;
  std::string value;
  if (!lookup(host, option, value)) {
    vh_set_last_error("the host has no option 0x" + std::to_string(option));
    return VYR_HOST_E_NOOPTION;
  }
  if (length) *length = static_cast<int32_t>(value.size());
  if (size <= 0) return value.empty() ? 0 : VYR_HOST_E_TRUNCATED;
  const size_t cap = static_cast<size_t>(size);
  const size_t n = value.size() < cap ? value.size() : cap;
  memcpy(buffer, value.data(), n);
  if (n < cap) buffer[n] = '\0';
  return n == value.size() ? 0 : VYR_HOST_E_TRUNCATED;
}

int32_t vh_host_option_set(int32_t scope, uint32_t option, int32_t, int32_t, uint32_t,
                           const char* text, int32_t length, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (scope != 0 || length < 0 || (!text && length > 0)) return VYR_HOST_E_BADARG;
  std::string value(text ? text : "", static_cast<size_t>(length));
  const size_t nul = value.find('\0');
  if (nul != std::string::npos) value.resize(nul);
  std::lock_guard<std::mutex> lock(host->option_mutex);
  host->option_values[option] = value;
  return 0;
}

int32_t vyr_host_option_set(vyr_host* host, uint32_t option, const char* text) {
  if (!host || !text) return VYR_HOST_E_BADARG;
  std::lock_guard<std::mutex> lock(host->option_mutex);
  host->option_values[option] = text;
  return 0;
}

int32_t vyr_host_option_get(vyr_host* host, uint32_t option, char* buffer, size_t size) {
  if (!host || !buffer || size == 0) return VYR_HOST_E_BADARG;
  std::string value;
  if (!lookup(host, option, value)) return VYR_HOST_E_NOOPTION;
  const size_t n = value.size() < size - 1 ? value.size() : size - 1;
  memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return n == value.size() ? 0 : VYR_HOST_E_TRUNCATED;
}

}  // extern "C"
