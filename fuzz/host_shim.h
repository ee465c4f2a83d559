// Fuzz targets that compile the host's data-set services alone: every library is `dir`.
#pragma once
#include <string>

void host_shim_use(const std::string& dir);
