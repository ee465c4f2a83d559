// The host's stream object behind every open file, directory member and catalog entry,
// and what the files, directories and catalogs share. Only host/*.cpp include this header.
#pragma once
#include <stdint.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>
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
  // The error lines the opening thread had logged when the stream was opened: an error
  // reported while an output is written means the output is not to be kept either.
  std::thread::id opener;
  uint64_t errors_at_open = 0;
  uint64_t signals_at_open = 0;

  // Files and members: the descriptor and the buffer a read hands out.
  int fd = -1;
  std::vector<uint8_t> piece;
  // A file written whole or not at all: the bytes go to temp_path and, when the stream is
  // closed after a write that went well and every byte is on the disk, take final_path's
  // place: renamed over it, or (in_place: a file of several hard links, or one in a
  // directory that takes no new file) copied into the old file, which stays the same file.
  std::string temp_path, final_path;
  bool in_place = false;
  bool existed = false;  // final_path was a file when the stream was opened
  dev_t final_dev = 0;   // that file, so that a file put there meanwhile is not written
  ino_t final_ino = 0;
  mode_t final_mode = 0;
  uid_t final_uid = static_cast<uid_t>(-1);  // an old file's owner, kept where allowed
  gid_t final_gid = static_cast<gid_t>(-1);
  // Bytes written to a temporary so far, and how far the disk has been set to writing them.
  int64_t written = 0, writeback_from = 0;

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
// True when nothing went wrong while the stream was written: no write failed and the
// thread that opened it neither logged nor signalled an error since (checked on that
// thread only).
bool vh_stream_output_sound(const vh_stream* s);
// Unregisters a stream and frees it (its descriptor closed, an unfinished output file
// removed). The owner has done the rest.
void vh_stream_drop(vyr_host* host, vh_stream* s);
// Closes a file or member stream; 0, or the status of a failed close of a written file.
int32_t vh_stream_close_fd(vh_stream* s);

// Opens `path` (relative to directory descriptor `dirfd`, or AT_FDCWD; `full` is the same
// file by a path of its own) as a file stream for reading or writing; 0 and *out, or a
// host status. A regular file (or a new one) is written through a temporary file beside it.
int32_t vh_open_fd_stream(vyr_host* host, int dirfd, const std::string& path,
                          const std::string& full, bool write, vh_stream::source from,
                          vh_stream** out);
// Where a written file's bytes go (vh_stream's temp_path and final_path, or the file itself
// for a device or pipe); 0, or a host status with the reason when the file may not be
// written (a directory, write-protected, not writable by this user, a temporary's name).
int32_t vh_output_open(vyr_host* host, const std::string& full, vh_stream* s);
// Counts `n` more bytes written to an output's temporary file, and sets the disk to writing
// them in the background every few tens of MB, so that the sync before the rename waits
// only for the last of them.
void vh_output_wrote(vh_stream* s, size_t n);
// Puts a written file in place once every byte of it is on the disk; 0 or a status, the
// old file (or none) left as it was on a failure before the rename.
int32_t vh_output_finish(vh_stream* s);
// 0 when the existing file `path` (stat `st`) may be written by this process, else the
// refusal, with `shown` named in its message: a mode that gives no one write permission,
// or a file this user could not open for writing.
int32_t vh_check_replaceable(const std::string& path, const struct stat& st,
                             const std::string& shown);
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
