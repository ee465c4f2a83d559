// The host's stream object behind every open file, directory member and catalog entry,
// and what the files, directories and catalogs share. Only host/*.cpp include this header.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host_internal.h"

// An open SQLite catalog database; shared by the catalog and the entry streams opened in it,
// so an entry closed after its catalog still finds the database.
struct vh_catdb;

struct vh_stream {
  host_stream head{};  // first: the module is handed &head
  enum class source { file, member, entry } from = source::file;
  bool writing = false;
  bool failed = false;  // a write failed: the stream's output is not to be kept
  std::string what;     // the path, or LIB.CATALOG.ENTRY, for messages

  // Files and members: the descriptor and the buffer a read hands out.
  int fd = -1;
  std::vector<uint8_t> piece;

  // Catalog entries: the bytes read, or those collected for writing, and where a read is.
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  std::shared_ptr<vh_catdb> db;
  std::string entry_name, entry_type, description;
  bool has_description = false;
};

// Pieces and records of the host's streams.
constexpr int32_t kStreamBufferSize = 64 * 1024;
constexpr int32_t kStreamRecordLength = 32767;

// A new stream of `from`, registered under a fresh handle word with the host's function
// table; null when out of memory.
vh_stream* vh_stream_new(vyr_host* host, vh_stream::source from);
// The host's stream behind a module's pointer, or null when it is not an open stream of
// this host.
vh_stream* vh_stream_find(vyr_host* host, host_stream* stream);
// Unregisters a stream and frees it (its descriptor closed). The owner has done the rest.
void vh_stream_drop(vyr_host* host, vh_stream* s);
// Closes a file or member stream; 0, or the status of a failed close of a written file.
int32_t vh_stream_close_fd(vh_stream* s);

// Opens `path` (relative to directory descriptor `dirfd`, or AT_FDCWD) as a file stream for
// reading or writing by the open flags of a request; 0 and *out, or a host status.
int32_t vh_open_fd_stream(vyr_host* host, int dirfd, const std::string& path, bool write,
                          vh_stream::source from, vh_stream** out);
// True when the open flags of a file open request ask for writing.
bool vh_request_writes(const file_open_request* request);

// Closes what an entry stream holds: stores a written entry (one transaction) unless a
// write failed; 0 or a status. Defined with the catalogs.
int32_t vh_entry_finish(vh_stream* s);
// Closes every catalog still open. Defined with the catalogs.
void vh_catalogs_close_all(vyr_host* host);
// Closes every directory still open. Defined with the directories.
void vh_dirs_close_all(vyr_host* host);
// Drops the catalog search service and the catalogs it holds open.
void vh_search_destroy(vyr_host* host);
