// Format and device modules played by the test: the scripted host's module services load
// them by name, and each records what the drivers asked of it.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_host.h"
#include "vyrimgu/result.h"

struct fake_module {
  std::string name;
  int32_t load_status = 0;        // host_module_load answer
  bool has_query = true;
  int32_t query_result = IMG_E_NOTMINE;
  bool has_read = true, has_write = true;
  int32_t read_result = 0;        // read: 0 fills a 2 x 1 GRAY 1 image
  int32_t write_result = 0;
  bool device = false;            // device module: read/write with the task
  int queries = 0, reads = 0, writes = 0, loads = 0, unloads = 0;
  // What the write function saw.
  int32_t seen_depth = 0;
  uint32_t seen_open_flags[2] = {};
  int32_t seen_file_type = 0;
  std::string seen_format;
  uint32_t seen_flags = 0;  // the handle's flags when the module read or wrote
};

// The modules of a test, by name; installs the module services and a stream for $PREOPEN.
struct fake_modules {
  explicit fake_modules(test_host& th);
  ~fake_modules();
  fake_module& add(const std::string& name);
  std::map<std::string, fake_module> modules;
  std::vector<std::string> load_order;  // names asked for, in order
  int stream_rewinds = 0, file_closes = 0;
  int32_t file_close_status = 0;  // what host_file_close answers
  // The errors signalled (host_error_signal) before the last file close.
  size_t signals_before_close = 0;
  test_host* host = nullptr;
};

// A stream whose head, read as a text, is the plain name "A": with $PREOPEN it serves as
// both the name and the stream.
host_stream* preopen_stream();
