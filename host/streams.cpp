// Host streams: the function table every open file, member and catalog entry is read and
// written through (read the next piece, write a piece, rewind), the stream information
// (record length and buffer size), and the register of open streams by handle word.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "stream.h"
#include "temporaries.h"

namespace {

vh_stream* by_handle(uint32_t handle) {
  vyr_host* host = vh_current();
  if (!host) return nullptr;
  std::lock_guard<std::mutex> lock(host->place_mutex);
  auto it = host->streams.find(handle);
  return it == host->streams.end() ? nullptr : it->second;
}

int32_t fail_stream(vh_stream* s, int32_t status, const std::string& why) {
  s->failed = true;
  vh_fail(why);
  return status;
}

// Entry 2: the next piece, at most the length wanted (a record when 0 or less) and at most
// the buffer's size; end of data is the positive status HOST_S_EOD with 0 bytes.
int32_t stream_read(uint32_t handle, const uint8_t** data, int32_t* length, int32_t* extra) {
  vh_stream* s = by_handle(handle);
  if (!s) return VYR_HOST_E_NOSTREAM;
  if (!data || !length) return VYR_HOST_E_BADARG;
  if (extra) *extra = 0;
  if (s->writing) {
    *length = 0;
    vh_set_last_error(s->what + " is open for writing, not for reading");
    return VYR_HOST_E_BADARG;
  }
  int32_t want = *length > 0 ? *length : kStreamRecordLength;
  *length = 0;
  if (s->from == vh_stream::source::entry) {
    const size_t left = s->bytes.size() - s->pos;
    if (left == 0) {
      *data = nullptr;
      return HOST_S_EOD;
    }
    const size_t n = left < static_cast<size_t>(want) ? left : static_cast<size_t>(want);
    *data = s->bytes.data() + s->pos;
    s->pos += n;
    *length = static_cast<int32_t>(n);
    return 0;
  }
  if (want > kStreamBufferSize) want = kStreamBufferSize;
  if (s->piece.size() < static_cast<size_t>(kStreamBufferSize)) s->piece.resize(kStreamBufferSize);
  ssize_t n;
  do {
    n = read(s->fd, s->piece.data(), static_cast<size_t>(want));
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    return fail_stream(s, vh_errno_status(errno), "reading " + s->what + " failed: " + strerror(errno));
  *data = s->piece.data();
  *length = static_cast<int32_t>(n);
  return n == 0 ? HOST_S_EOD : 0;
}

// Entry 3: one piece, written whole.
int32_t stream_write(uint32_t handle, const void* data, int32_t length, int32_t) {
  vh_stream* s = by_handle(handle);
  if (!s) return VYR_HOST_E_NOSTREAM;
  if (!s->writing) {
    vh_set_last_error(s->what + " is open for reading, not for writing");
    return VYR_HOST_E_READONLY;
  }
  if (length < 0 || (!data && length > 0))
    return fail_stream(s, VYR_HOST_E_BADARG,
                       "a write to " + s->what + " gave no data or a negative length");
  if (length == 0) return 0;
  const auto* p = static_cast<const uint8_t*>(data);
  if (s->from == vh_stream::source::entry) {
    if (s->bytes.size() + static_cast<size_t>(length) > static_cast<size_t>(INT32_MAX))
      return fail_stream(s, VYR_HOST_E_TOOBIG,
                         "the catalog entry " + s->what + " would pass 2147483647 bytes");
    try {
      s->bytes.insert(s->bytes.end(), p, p + length);
    } catch (const std::bad_alloc&) {
      return fail_stream(s, VYR_HOST_E_NOMEM, "out of memory writing " + s->what);
    }
    return 0;
  }
  size_t left = static_cast<size_t>(length);
  while (left > 0) {
    const ssize_t n = write(s->fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : ENOSPC;
      return fail_stream(s, vh_errno_status(e), "writing " + s->what + " failed: " + strerror(e));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  vh_output_wrote(s, static_cast<size_t>(length));
  return 0;
}

// Entry 4, in the table of streams written into a file on the disk: one piece at a place
// of the file, whole, for formats that fill in a table or a header once what it points to
// is written. The place of sequential writes stays where it was.
int32_t stream_write_at(uint32_t handle, const void* data, int32_t length, int64_t offset) {
  vh_stream* s = by_handle(handle);
  if (!s) return VYR_HOST_E_NOSTREAM;
  if (!s->writing || s->fd < 0) {
    vh_set_last_error(s->what + " is open for reading, not for writing");
    return VYR_HOST_E_READONLY;
  }
  if (length < 0 || (!data && length > 0) || offset < 0 || offset > INT64_MAX - length)
    return fail_stream(s, VYR_HOST_E_BADARG,
                       "a write to " + s->what + " gave no data, a negative length or place");
  const auto* p = static_cast<const uint8_t*>(data);
  size_t left = static_cast<size_t>(length);
  off_t at = static_cast<off_t>(offset);
  while (left > 0) {
    const ssize_t n = pwrite(s->fd, p, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : ENOSPC;
      return fail_stream(s, vh_errno_status(e), "writing " + s->what + " failed: " + strerror(e));
    }
    p += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
  if (at > s->written) vh_output_wrote(s, static_cast<size_t>(at - s->written));
  return 0;
}

// Entry 1, in the table of streams read from a descriptor: up to `length` bytes straight
// into `out`, fewer only at the end of the data.
int32_t stream_read_into(uint32_t handle, void* out, int32_t length, int32_t* got) {
  vh_stream* s = by_handle(handle);
  if (!s) return VYR_HOST_E_NOSTREAM;
  if (!got || length < 0 || (!out && length > 0)) return VYR_HOST_E_BADARG;
  *got = 0;
  if (s->writing || s->fd < 0) {
    vh_set_last_error(s->what + " is open for writing, not for reading");
    return VYR_HOST_E_BADARG;
  }
  auto* p = static_cast<uint8_t*>(out);
  int32_t done = 0;
  while (done < length) {
    const ssize_t n = read(s->fd, p + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return fail_stream(s, vh_errno_status(errno), "reading " + s->what + " failed: " + strerror(errno));
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  *got = done;
  return 0;
}

// Entry 5: back to the start. A writing stream starts its output again.
int32_t stream_rewind(uint32_t handle, const char*) {
  vh_stream* s = by_handle(handle);
  if (!s) return VYR_HOST_E_NOSTREAM;
  if (s->from == vh_stream::source::entry) {
    if (s->writing) s->bytes.clear();
    s->pos = 0;
    return 0;
  }
  if (lseek(s->fd, 0, SEEK_SET) < 0 || (s->writing && ftruncate(s->fd, 0) < 0))
    return fail_stream(s, vh_errno_status(errno),
                       "cannot go back to the start of " + s->what + ": " + strerror(errno));
  s->written = s->writeback_from = 0;
  return 0;
}

const stream_functions kFunctions = {nullptr, stream_read, stream_write, nullptr, stream_rewind};
const stream_functions kFileFunctions = {nullptr, stream_read, stream_write, stream_write_at,
                                         stream_rewind};
const stream_functions kReadFunctions = {stream_read_into, stream_read, stream_write, nullptr,
                                         stream_rewind};

}  // namespace

int32_t vh_errno_status(int err) {
  switch (err) {
    case ENOENT:
      return HOST_S_NOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return VYR_HOST_E_ACCESS;
    case EISDIR:
      return VYR_HOST_E_ISDIR;
    case ENOTDIR:
      return VYR_HOST_E_NOTDIR;
    case ETXTBSY:
    case EBUSY:
      return HOST_S_INUSE;
    case ENOMEM:
      return VYR_HOST_E_NOMEM;
    case ENAMETOOLONG:
      return VYR_HOST_E_BADNAME;
    default:
      return VYR_HOST_E_IO;
  }
}

vh_stream* vh_stream_new(vyr_host* host, vh_stream::source from) {
  vh_stream* s = new (std::nothrow) vh_stream;
  if (!s) return nullptr;
  s->from = from;
  s->opener = std::this_thread::get_id();
  s->errors_at_open = vh_error_lines();
  s->signals_at_open = vh_error_signals();
  s->head.functions = &kFunctions;
  s->head.alt = nullptr;
  std::lock_guard<std::mutex> lock(host->place_mutex);
  // Handle words count up, skipping 0 and any still in use after a wrap.
  do {
    s->head.handle = host->next_stream_handle++;
  } while (s->head.handle == 0 || host->streams.count(s->head.handle));
  host->streams[s->head.handle] = s;
  return s;
}

vh_stream* vh_stream_find(vyr_host* host, host_stream* stream) {
  if (!host || !stream) return nullptr;
  std::lock_guard<std::mutex> lock(host->place_mutex);
  for (auto& [handle, s] : host->streams)
    if (&s->head == stream) return s;
  return nullptr;
}

bool vh_stream_output_sound(const vh_stream* s) {
  if (s->failed) return false;
  return s->opener != std::this_thread::get_id() ||
         (vh_error_lines() == s->errors_at_open && vh_error_signals() == s->signals_at_open);
}

void vh_stream_drop(vyr_host* host, vh_stream* s) {
  {
    std::lock_guard<std::mutex> lock(host->place_mutex);
    host->streams.erase(s->head.handle);
  }
  if (s->fd >= 0) close(s->fd);
  if (!s->temp_path.empty()) vh_temp_remove(s->temp_path);
  delete s;
}

int32_t vh_stream_close_fd(vh_stream* s) {
  if (s->fd < 0) return 0;
  int32_t status = 0;
  if (!s->temp_path.empty()) {
    status = vh_output_finish(s);
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
    if (!s->temp_path.empty()) vh_temp_remove(s->temp_path);
    s->temp_path.clear();
    return status;
  }
  // Read, or written straight into a device, a pipe or a scratch file.
  if (s->writing) {
    struct stat st;
    if (s->failed) {
      status = VYR_HOST_E_IO;
    } else if (fstat(s->fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) &&
               vh_sync(s->fd) != 0) {
      vh_fail("writing " + s->what + " failed: it could not be synced to the disk: " +
              strerror(errno));
      status = vh_errno_status(errno);
    }
  }
  const int rc = close(s->fd);
  const int e = errno;
  s->fd = -1;
  if (rc != 0 && s->writing && e != EINTR && status == 0) {
    vh_fail("closing " + s->what + " failed: " + strerror(e));
    status = vh_errno_status(e);
  }
  return status;
}

bool vh_request_writes(const file_open_request* request) {
  return request && (request->open_flags & 0x2u) != 0;
}

int32_t vh_open_fd_stream(vyr_host* host, int dirfd, const std::string& path,
                          const std::string& full, bool write, vh_stream::source from,
                          vh_stream** out) {
  *out = nullptr;
  vh_stream* s = vh_stream_new(host, from);
  if (!s) return VYR_HOST_E_NOMEM;
  s->writing = write;
  s->what = full;
  if (write) {
    if (const int32_t rc = vh_output_open(host, full, s)) {
      vh_stream_drop(host, s);
      return rc;
    }
    // A file on the disk (the temporary that takes the old file's place, or a file written
    // as it stands) can be written anywhere; a pipe or a device only in order.
    struct stat st;
    if (fstat(s->fd, &st) == 0 && S_ISREG(st.st_mode)) s->head.functions = &kFileFunctions;
    *out = s;
    return 0;
  }
  const int fd = openat(dirfd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    vh_stream_drop(host, s);
    vh_place_failed(full, "cannot open " + full + ": " + strerror(e));
    return vh_errno_status(e);
  }
  s->fd = fd;
  s->head.functions = &kReadFunctions;  // a descriptor also reads straight into a buffer
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    vh_stream_drop(host, s);
    vh_place_failed(full, full + " is a directory, not a file");
    return VYR_HOST_E_ISDIR;
  }
  *out = s;
  return 0;
}

void vh_places_close_all(vyr_host* host) {
  std::vector<vh_stream*> left;
  {
    std::lock_guard<std::mutex> lock(host->place_mutex);
    for (auto& [handle, s] : host->streams) left.push_back(s);
  }
  for (vh_stream* s : left) {
    vh_logf(VYR_LOG_WARNING, "%s was still open at close; closed%s", s->what.c_str(),
            s->writing && s->from == vh_stream::source::entry ? " without storing it" : "");
    vh_stream_drop(host, s);
  }
  vh_dirs_close_all(host);
  vh_search_destroy(host);
  vh_catalogs_close_all(host);
}

namespace {

// The bytes a reading stream has left: a catalog entry's rest, a regular file's size past
// the descriptor's offset (every byte read so far has been handed out); -1 where unknown.
int64_t stream_remaining(vh_stream* s) {
  if (s->writing) return -1;
  if (s->from == vh_stream::source::entry) return static_cast<int64_t>(s->bytes.size() - s->pos);
  struct stat st;
  if (s->fd < 0 || fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const off_t at = lseek(s->fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  return st.st_size > at ? static_cast<int64_t>(st.st_size - at) : 0;
}

}  // namespace

extern "C" {

// Record length and buffer size are filled whatever the selector, the bytes left only when
// asked for (item 0x40). Without a stream, the values a stream on reference `ref8` would have.
int32_t vh_host_stream_info(host_stream* stream, const char* ref8, uint32_t, uint32_t item,
                            uint32_t, stream_info* info) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (!info) return VYR_HOST_E_BADARG;
  vh_stream* s = vh_stream_find(host, stream);
  if (stream && !s) return VYR_HOST_E_NOSTREAM;
  if (!s) {
    std::string path;
    if (!ref8 || !vh_fileref_path(host, ref8, path)) return VYR_HOST_E_NOREF;
  }
  info->record_length = kStreamRecordLength;
  info->buffer_size = s && s->from == vh_stream::source::entry ? kStreamRecordLength
                                                               : kStreamBufferSize;
  info->remaining = s && item == STREAM_INFO_REMAINING ? stream_remaining(s) : -1;
  return 0;
}

}  // extern "C"
