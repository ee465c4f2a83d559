// A scripted registry data set for the test host: rows kept in memory, served through the
// host data-set services the registry loader calls.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "support/test_host.h"

struct reg_row {
  std::string ext, format, module, desc, display, query, read, write;
  double offset = 0, len = 0;
  std::string sigstr;
  double xxtype = 0;
  std::string ra_write;
};

// A reader row (READ=Y, QUERY=Y) and a signature-only row.
reg_row reader_row(const std::string& format, const std::string& module,
                   const std::string& sig = "", bool write = false);
reg_row writer_row(const std::string& format, const std::string& module, bool ra = false,
                   double xxtype = 0);
reg_row signature_row(const std::string& format, const std::string& sig);

struct fake_registry {
  explicit fake_registry(test_host& th, std::vector<reg_row> rows = {});
  ~fake_registry();

  std::vector<reg_row> rows;
  std::string missing_var;     // a variable the data set lacks
  bool direct = false;         // binding set unpacks straight from the source
  int32_t fail_read_at = -1;   // observation number (0-based) whose read fails
  int32_t open_status = 0;     // host_ds_open answer
  int opens = 0, closes = 0, reads = 0;
  bool open_now = false;

  // The registry's rows as the CAT, CAL, then the given rows.
  static std::vector<reg_row> with_catalogs(std::vector<reg_row> more);
};

// The registry's blocks are released with size 0 and flags 4 ("size unknown"): this
// allocator, handed out by host_global_allocator, forwards them to the test host's checking
// allocator in its own "size unknown" form.
void use_registry_release_allocator(test_host& th);
