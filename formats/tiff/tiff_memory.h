// libtiff over a block in memory: the reader sees the whole file (or, for a file larger
// than a few megabytes, reads it from the host stream: tiff_stream.h), the writer fills a
// block of the caller's allocator that grows as libtiff writes. libtiff's errors and
// warnings go to the host log.
#pragma once
#include <stdarg.h>
#include <stdio.h>
#include <tiffio.h>

#include "format_module.h"
#include "tiff_sink.h"
#include "tiff_stream.h"

namespace tiffm {

// The file libtiff works on. `refused` notes that the allocator refused a block, so that the
// failure is reported as lack of memory rather than as bad data.
struct file {
  img_allocator* alloc;
  uint8_t* data = nullptr;
  int64_t size = 0;      // bytes of the file
  int64_t capacity = 0;  // bytes of the block (writer)
  int64_t pos = 0;
  bool owned = false;    // the block is the writer's own
  streamed* stream = nullptr;  // a reader's file read from the host stream (data is null)
  sink* out = nullptr;         // a writer's file given to a sink (data is null)
  bool refused = false;
  int errors = 0;
  ~file() {
    if (owned && data) alloc->free(alloc, data, static_cast<int32_t>(capacity), 0);
  }
};

inline tmsize_t read_proc(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<file*>(h);
  if (n <= 0 || f->pos >= f->size) return 0;
  if (f->stream) {
    const int64_t got = f->stream->read(f->pos, static_cast<uint8_t*>(buf), n);
    if (got <= 0) return 0;
    f->pos += got;
    return static_cast<tmsize_t>(got);
  }
  if (n > f->size - f->pos) n = static_cast<tmsize_t>(f->size - f->pos);
  memcpy(buf, f->data + f->pos, static_cast<size_t>(n));
  f->pos += n;
  return n;
}

// Grows the writer's block to hold `need` bytes (doubling), within the record's limits.
inline bool reserve(file* f, int64_t need) {
  if (need <= f->capacity) return true;
  if (need > fm::kMaxBytes) return false;
  int64_t cap = f->capacity < 4096 ? 4096 : f->capacity * 2;
  if (cap < need) cap = need;
  if (cap > fm::kMaxBytes) cap = fm::kMaxBytes;
  auto* bigger = static_cast<uint8_t*>(f->alloc->alloc(f->alloc, static_cast<int32_t>(cap), IMG_AF_NODE));
  if (!bigger) {
    f->refused = true;
    return false;
  }
  if (f->data) {
    memcpy(bigger, f->data, static_cast<size_t>(f->size));
    f->alloc->free(f->alloc, f->data, static_cast<int32_t>(f->capacity), 0);
  }
  f->data = bigger;
  f->capacity = cap;
  return true;
}

inline tmsize_t write_proc(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<file*>(h);
  if (f->out) {
    if (!f->out->write(f->pos, static_cast<const uint8_t*>(buf), n)) {
      f->refused = f->refused || f->out->refused;
      return 0;
    }
    f->pos += n;
    f->size = f->out->size;
    return n;
  }
  if (!f->owned || n < 0) return 0;
  if (!reserve(f, f->pos + n)) return 0;
  if (f->pos > f->size) memset(f->data + f->size, 0, static_cast<size_t>(f->pos - f->size));
  memcpy(f->data + f->pos, buf, static_cast<size_t>(n));
  f->pos += n;
  if (f->pos > f->size) f->size = f->pos;
  return n;
}

inline toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<file*>(h);
  int64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
  const int64_t target = base + static_cast<int64_t>(off);
  if (target < 0 || target > fm::kMaxBytes) return static_cast<toff_t>(-1);
  if (f->owned && !reserve(f, target)) return static_cast<toff_t>(-1);
  f->pos = target;
  return static_cast<toff_t>(target);
}

inline int close_proc(thandle_t) { return 0; }
inline toff_t size_proc(thandle_t h) { return static_cast<toff_t>(static_cast<file*>(h)->size); }

// The reader's file is handed to libtiff as mapped memory, so strips are decoded in place.
inline int map_proc(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<file*>(h);
  if (f->owned || !f->data) return 0;
  *base = f->data;
  *size = static_cast<toff_t>(f->size);
  return 1;
}
inline void unmap_proc(thandle_t, void*, toff_t) {}

inline int error_proc(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* f = static_cast<file*>(user);
  char text[400];
  vsnprintf(text, sizeof text, fmt, ap);
  // Read from the stream, libtiff names the file in some messages that it does not name it
  // in when the file is in memory; the name is only the one given at open.
  const char* shown = text;
  if (f->stream && strncmp(text, "image: ", 7) == 0) shown += 7;
  // After a failure of the stream (reported already) libtiff's consequences are not shown.
  const bool quiet = (f->stream && f->stream->status) || (f->out && f->out->stream_failed());
  if (!f->refused && f->errors++ < 4 && !quiet)
    fm::log("%1zThe TIFF data cannot be processed: %s.", shown);
  return 1;
}

inline int warning_proc(TIFF*, void*, const char*, const char* fmt, va_list ap) {
  char text[400];
  vsnprintf(text, sizeof text, fmt, ap);
  fm::log("%2zTIFF: %s.", text);
  return 1;
}

// Opens libtiff on the file ("r" or "w"); null when it refuses (the reason is logged).
inline TIFF* open(file* f, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) {
    f->refused = true;
    return nullptr;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(opts, error_proc, f);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, warning_proc, f);
  // No single block of libtiff's own past what an image record could hold, nor, when
  // reading, past what the most generous compression could decode the file to.
  int64_t most = fm::kMaxBytes;
  if (mode[0] == 'r' && (f->size + 1024) * 2731 < most) most = (f->size + 1024) * 2731;
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(most));
  TIFF* tif = TIFFClientOpenExt("image", mode, f, read_proc, write_proc, seek_proc, close_proc,
                                size_proc, map_proc, unmap_proc, opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

}  // namespace tiffm
