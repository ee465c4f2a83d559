// Files held in memory behind the scripted host's file services, for the dump file tests:
// file references, file open and close, stream information, and host streams whose read and
// write entries work on the file's pieces. A write appends one piece; a read hands back the
// next piece (record mode) or the next bytes (byte mode). Faults can be injected.
#pragma once
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_host.h"

struct mem_files {
  explicit mem_files(test_host& th);
  ~mem_files();
  mem_files(const mem_files&) = delete;
  mem_files& operator=(const mem_files&) = delete;

  using bytes = std::vector<uint8_t>;
  std::map<std::string, std::vector<bytes>> files;  // path -> pieces in order
  int32_t record_length = 80;  // what host_stream_info reports
  bool byte_mode = false;      // reads run across piece boundaries
  bool use_alt = false;        // streams carry the alternative function table
  int32_t open_status = 0;     // non-zero: every file open answers it
  int fail_write_at = 0;       // 1-based write that fails with fault_status
  int fail_read_at = 0;        // 1-based read that fails with fault_status
  int32_t fault_status = static_cast<int32_t>(0x80001234u);
  int32_t close_status = 0;    // what every file close answers

  int writes = 0, reads = 0;
  int open_streams = 0, open_refs = 0;
  std::vector<int32_t> write_lengths;  // every write, in order

  // The whole file as one run of bytes; its piece lengths.
  bytes content(const std::string& path) const;
  std::vector<size_t> piece_lengths(const std::string& path) const;
  // Stores `data` as pieces of at most `piece` bytes.
  void put(const std::string& path, const bytes& data, size_t piece = 80);

  struct stream_obj {
    host_stream head;   // first: the module sees only this
    std::string path;
    bool writing = false;
    size_t piece = 0, offset = 0;  // read position
    bytes delivered;               // what the last read handed back
  };
  std::vector<std::unique_ptr<stream_obj>> streams;
  static mem_files* current();

 private:
  mem_files* previous_;
};
