// What every format module shares: the host tables handed over at load (logging through the
// host), the operation vector, reading a whole host stream into memory, writing to a host
// stream, checking an image record before its pixels are read, and finding an option word.
// A module defines its entry (and attach) once, in one of its files.
#pragma once
#include <stdint.h>
#include <string.h>

#include "vyrimgu/host.h"
#include "vyrimgu/image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace fm {

// The host's tables and the operation vector, handed over when the host loads the module.
// Every thread of every task reads them; the host attaches once per load of the shared
// object, and the words are atomic so that a later host in the same process replaces them
// cleanly. Read them through tables() and vector().
namespace attached {
inline const host_tables* tables = nullptr;
inline img_vector* vector = nullptr;
}  // namespace attached

inline void attach(const host_tables* tables, void* vector) {
  __atomic_store_n(&attached::vector, static_cast<img_vector*>(vector), __ATOMIC_RELEASE);
  __atomic_store_n(&attached::tables, tables, __ATOMIC_RELEASE);
}
inline const host_tables* tables() { return __atomic_load_n(&attached::tables, __ATOMIC_ACQUIRE); }
inline img_vector* vector() { return __atomic_load_n(&attached::vector, __ATOMIC_ACQUIRE); }

// Logs through the host ("%1z" error, "%2z" warning, "%3z" note); silent when the module was
// loaded without tables. Threads mark the log component in use at once: a relaxed atomic store.
template <class... A>
inline void log(const char* fmt, A... args) {
  const host_tables* t = tables();
  if (!t) return;
  __atomic_store_n(&t->in_use[HOST_C_host_log], static_cast<uint8_t>(1), __ATOMIC_RELAXED);
  auto fn = reinterpret_cast<host_log_fn>(t->components[HOST_C_host_log][HOST_F_host_log]);
  if (fn) fn(fmt, args...);
}

// An operation of the vector, or null when none was published.
template <class Fn>
inline Fn op(int slot) {
  img_vector* v = vector();
  return v ? reinterpret_cast<Fn>(v->slot[slot]) : nullptr;
}

constexpr int64_t kMaxBytes = INT32_MAX;

// A block of the caller's allocator, freed with the size it was taken with.
struct block {
  img_allocator* alloc = nullptr;
  uint8_t* data = nullptr;
  int32_t size = 0;
  block() = default;
  explicit block(img_allocator* a) : alloc(a) {}
  block(const block&) = delete;
  block& operator=(const block&) = delete;
  ~block() { reset(); }
  bool take(int64_t n, uint32_t flags = IMG_AF_NODE) {
    reset();
    if (n < 0 || n > kMaxBytes) return false;
    data = static_cast<uint8_t*>(alloc->alloc(alloc, static_cast<int32_t>(n), flags));
    if (!data) return false;
    size = static_cast<int32_t>(n);
    return true;
  }
  uint8_t* release() {
    uint8_t* d = data;
    data = nullptr;
    size = 0;
    return d;
  }
  void reset() {
    if (data) alloc->free(alloc, data, size, size < 0 ? 4u : 0u);
    data = nullptr;
    size = 0;
  }
};

// Working memory that a codec library takes by itself rather than from the allocator,
// held as blocks of the allocator for as long as the library works, so that the caller's
// limits (the host's memory ceiling, a test's refusals) see it. The blocks are only held,
// never written: a zero-filled block costs no memory until it is touched, as long as the
// allocator leaves its pages unmade, which a host may do for a large block that it expects
// to be filled at once (pixels), so they are held in pieces of a moderate size.
struct held_memory {
  static constexpr int64_t kBlockSize = int64_t{16} << 20;
  static constexpr int kBlocks = static_cast<int>((kMaxBytes + kBlockSize - 1) / kBlockSize);
  block parts[kBlocks];
  bool hold(img_allocator* a, int64_t bytes) {
    release();
    for (int i = 0; bytes > 0; ++i) {
      if (i == kBlocks) break;
      parts[i].alloc = a;
      const int64_t n = bytes < kBlockSize ? bytes : kBlockSize;
      if (!parts[i].take(n)) break;
      bytes -= n;
    }
    if (bytes > 0) release();
    return bytes <= 0;
  }
  void release() {
    for (block& p : parts) p.reset();
  }
};

// Reads the next piece of a host stream: >0 bytes delivered, 0 at the end, <0 a failure.
inline int32_t stream_read(host_stream* s, const uint8_t** data, int32_t wanted) {
  int32_t length = wanted, extra = 0;
  const int32_t rc = s->alt && s->alt->read ? s->alt->read(s, data, &length, &extra)
                                            : s->functions->read(s->handle, data, &length, &extra);
  if (rc < 0) return rc;
  if (rc > 0 || length <= 0) return 0;  // a positive status is the end of the stream
  return length < wanted ? length : wanted;
}

// The bytes a reading stream has left, where the host knows them (a regular file, a catalog
// entry); -1 otherwise. A reader may size its image by them at once: the file itself then
// justifies the memory.
inline int64_t stream_remaining(host_stream* s) {
  const host_tables* t = tables();
  if (!t || !t->components || !s) return -1;
  void* const* c = t->components[HOST_C_host_stream_info];
  auto fn = c ? reinterpret_cast<host_stream_info_fn>(c[HOST_F_host_stream_info]) : nullptr;
  if (!fn) return -1;
  __atomic_store_n(&t->in_use[HOST_C_host_stream_info], static_cast<uint8_t>(1), __ATOMIC_RELAXED);
  stream_info info;
  memset(&info, 0, sizeof info);
  info.remaining = -1;
  if (fn(s, nullptr, t->context, STREAM_INFO_REMAINING, 0, &info) != 0) return -1;
  return info.remaining < 0 ? -1 : info.remaining;
}

inline int32_t stream_write(host_stream* s, const void* data, int32_t length) {
  return s->alt && s->alt->write ? s->alt->write(s, data, length, 0)
                                 : s->functions->write(s->handle, data, length, 0);
}

// A stream on a descriptor offers entry 1: a run of bytes straight into the reader's buffer,
// without the copy out of the stream's own piece. Bytes delivered (fewer only at the end),
// or a failure (<0).
inline bool can_read_into(const host_stream* s) {
  return s && !s->alt && s->functions && s->functions->read_into;
}
inline int64_t stream_read_into(host_stream* s, void* out, int32_t length) {
  int32_t got = 0;
  const int32_t rc = s->functions->read_into(s->handle, out, length, &got);
  return rc < 0 ? rc : got;
}

// A stream that can be written at any place (a file on the disk) offers entry 4; a format
// that fills in a header once what it points to is written can then write it in place.
inline bool can_write_at(const host_stream* s) { return s && s->functions && s->functions->write_at; }
inline int32_t stream_write_at(host_stream* s, const void* data, int32_t length, int64_t offset) {
  return s->functions->write_at(s->handle, data, length, offset);
}

// What a format's files begin with: read_all stops after the first `size` bytes when
// `matches` refuses them, so that a stream that is no such file (a device of zeros, say) is
// not read to its end before the reader says so.
struct signature {
  int32_t size;
  bool (*matches)(const uint8_t* head);
};

// The whole stream in one block of the allocator (at most `limit` bytes are wanted; more
// is a failure; the allocator's own ceiling bounds it too). *size receives the bytes read:
// only the head when `sig` refuses it (the reader's own check then reports it).
inline int32_t read_all(loc_handle* h, img_allocator* alloc, block& out, int64_t* size,
                        int64_t limit = kMaxBytes, const signature* sig = nullptr) {
  out.alloc = alloc;
  int64_t have = 0;
  if (!out.take(64 * 1024)) return IMG_E_NOMEM;
  bool head_checked = !sig || sig->size <= 0 || sig->size > out.size;
  for (;;) {
    const uint8_t* piece = nullptr;
    const int32_t n = stream_read(h->stream, &piece, 65536);
    if (n < 0) {
      log("%1zThe image cannot be read: the host stream failed (status 0x%08X).",
          static_cast<unsigned>(n));
      return n;
    }
    if (n == 0) break;
    if (have + n > limit) {
      log("%1zThe file is larger than an image of this format can be.");
      return IMG_E_BADDATA;
    }
    if (have + n > out.size) {
      int64_t cap = int64_t{out.size} * 2;
      if (cap < have + n) cap = have + n;
      if (cap > kMaxBytes) cap = kMaxBytes;
      block bigger(alloc);
      if (!bigger.take(cap)) return IMG_E_NOMEM;
      memcpy(bigger.data, out.data, static_cast<size_t>(have));
      out.reset();
      out.size = bigger.size;
      out.data = bigger.release();
    }
    memcpy(out.data + have, piece, static_cast<size_t>(n));
    have += n;
    if (!head_checked && have >= sig->size) {
      head_checked = true;
      if (!sig->matches(out.data)) break;
    }
  }
  *size = have;
  return 0;
}

// The first bytes of the stream, for queries; the driver rewinds afterwards.
inline int32_t read_head(loc_handle* h, uint8_t* buf, int32_t want) {
  int32_t have = 0;
  while (have < want) {
    const uint8_t* piece = nullptr;
    const int32_t n = stream_read(h->stream, &piece, want - have);
    if (n <= 0) break;
    memcpy(buf + have, piece, static_cast<size_t>(n));
    have += n;
  }
  return have;
}

// Buffered writing to the handle's stream, in pieces of at most one catalog record. A file
// (a path or a directory member, opened by the module itself) takes a piece of any length
// whole, so a span of at least a buffer's length goes to it straight from the caller's
// memory, in pieces of up to kDirectPiece: no copy, and few writes for a large image.
struct writer {
  static constexpr int64_t kDirectPiece = int64_t{4} << 20;
  loc_handle* h;
  int32_t status = 0;
  int32_t used = 0;
  uint8_t buf[32767];
  explicit writer(loc_handle* handle) : h(handle) {}
  bool byte_stream() const {
    return h->kind >= LOC_PHYSICAL && h->kind <= LOC_REFMEMBER && !(h->flags & LOC_F_PREOPEN);
  }
  void put(const void* data, int64_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (n >= static_cast<int64_t>(sizeof buf) && byte_stream()) {
      flush();
      while (n > 0 && status == 0) {
        const int64_t k = n < kDirectPiece ? n : kDirectPiece;
        send(p, static_cast<int32_t>(k));
        p += k;
        n -= k;
      }
      return;
    }
    while (n > 0 && status == 0) {
      int64_t room = static_cast<int64_t>(sizeof buf) - used;
      int64_t k = n < room ? n : room;
      memcpy(buf + used, p, static_cast<size_t>(k));
      used += static_cast<int32_t>(k);
      p += k;
      n -= k;
      if (used == static_cast<int32_t>(sizeof buf)) flush();
    }
  }
  void put_text(const char* s) { put(s, static_cast<int64_t>(strlen(s))); }
  int32_t flush() {
    if (used > 0) send(buf, used);
    used = 0;
    return status;
  }

 private:
  void send(const void* data, int32_t n) {
    if (status != 0) return;
    status = stream_write(h->stream, data, n);
    if (status != 0)
      log("%1zThe image cannot be written: the host stream failed (status 0x%08X).",
          static_cast<unsigned>(status));
  }
};

// Checks that an image's data can be read as its record claims.
inline int32_t check_image(const img_record* img) {
  if (!img) return IMG_E_NULLIMG;
  if (img->width < 1 || img->height < 1 || !img->data || img->depth == 0 || img->bytes_line < 1) {
    log("%1zThe image has no data to write.");
    return IMG_E_BADDATA;
  }
  const int64_t need_line = (int64_t{img->width} * img->depth + 7) / 8;
  if (img->bytes_line < need_line ||
      int64_t{img->data_length} < int64_t{img->height} * img->bytes_line) {
    log("%1zThe image's data (%d bytes, %d bytes a line) cannot hold %d x %d pixels of depth %d.",
        img->data_length, img->bytes_line, img->width, img->height, img->depth);
    return IMG_E_BADDATA;
  }
  if (img->cmap_length < 0 || (img->cmap_length > 0 && !img->cmap)) {
    log("%1zThe image's colormap is missing.");
    return IMG_E_BADDATA;
  }
  return 0;
}

// Whether an image of this size has a place in a record (1 to 32767 pixels a side); says why
// not when it has none.
inline bool size_in_range(int64_t width, int64_t height) {
  if (width >= 1 && height >= 1 && width <= 32767 && height <= 32767) return true;
  log("%1zAn image of %lld x %lld pixels is out of range: images hold 1 to 32767 pixels a side.",
      static_cast<long long>(width), static_cast<long long>(height));
  return false;
}

// Fills a new image's geometry, refusing sizes a record cannot hold. bytes_line packed to
// the byte; returns the data length through *length.
inline int32_t set_geometry(img_record* img, int64_t width, int64_t height, int depth,
                            int32_t* length) {
  if (!size_in_range(width, height)) return IMG_E_BADDATA;
  const int64_t bpl = (width * depth + 7) / 8;
  if (bpl > 32767) {
    log("%1zAn image of %lld x %lld pixels at depth %d is too large: its rows would hold %lld "
        "bytes, and a row holds at most 32767 (%lld pixels across at this depth).",
        static_cast<long long>(width), static_cast<long long>(height), depth,
        static_cast<long long>(bpl), static_cast<long long>(32767 * 8 / depth));
    return IMG_E_BADDATA;
  }
  if (bpl * height > kMaxBytes) {
    log("%1zAn image of %lld x %lld pixels at depth %d is too large: its data would pass 2 GiB.",
        static_cast<long long>(width), static_cast<long long>(height), depth);
    return IMG_E_BADDATA;
  }
  img->width = static_cast<int16_t>(width);
  img->height = static_cast<int16_t>(height);
  img->depth = static_cast<uint8_t>(depth);
  img->bytes_line = static_cast<int16_t>(bpl);
  *length = static_cast<int32_t>(bpl * height);
  return 0;
}

// A grey ramp of n entries (n >= 2) in a new colormap block.
inline cmap_entry* grey_ramp(img_allocator* a, int32_t n) {
  auto* c = static_cast<cmap_entry*>(a->alloc(a, n * 6, IMG_AF_RECORD));
  if (!c) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint16_t>(int64_t{i} * 65535 / (n - 1));
    c[i] = {v, v, v};
  }
  return c;
}

// Removes what a failed read attached to the record (data and colormap), so the caller
// frees only the record and its auxiliary block.
inline void drop_contents(img_record* img, img_allocator* a) {
  if (img->data) a->free(a, img->data, img->data_length, img->data_length < 0 ? 4u : 0u);
  if (img->cmap) a->free(a, img->cmap, img->cmap_length * 6, 0);
  img->data = nullptr;
  img->cmap = nullptr;
  img->data_length = 0;
  img->cmap_length = 0;
}

// The value of KEY=value in an option text (keywords compared without case; a value in
// quotes or apostrophes keeps its blanks). False when absent.
inline bool find_option(const char* text, const char* key, char* out, size_t size) {
  if (!text || size == 0) return false;
  const size_t klen = strlen(key);
  const char* p = text;
  while (*p) {
    while (*p == ' ') ++p;
    const char* word = p;
    while (*p && *p != ' ' && *p != '=') ++p;
    const size_t wlen = static_cast<size_t>(p - word);
    const char* q = p;
    while (*q == ' ') ++q;
    if (*q != '=') continue;
    ++q;
    while (*q == ' ') ++q;
    const char* v = q;
    const char* end;
    if (*q == '"' || *q == '\'') {
      const char quote = *q;
      v = ++q;
      while (*q && *q != quote) ++q;
      end = q;
      if (*q) ++q;
    } else {
      while (*q && *q != ' ') ++q;
      end = q;
    }
    p = q;
    bool same = wlen == klen;
    for (size_t i = 0; same && i < klen; ++i) {
      char c = word[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == key[i];
    }
    if (same) {
      const size_t n = static_cast<size_t>(end - v);
      if (n + 1 > size) return false;
      memcpy(out, v, n);
      out[n] = '\0';
      return true;
    }
  }
  return false;
}

}  // namespace fm

// The module's attach entry: the host hands over its tables and the operation vector.
#define VYR_FORMAT_MODULE_ATTACH()                                                        \
  extern "C" __attribute__((visibility("default"))) void vyr_module_attach(              \
      const host_tables* tables, void* vector) {                                          \
    fm::attach(tables, vector);                                                           \
  }                                                                                       \
  static_assert(sizeof(&vyr_module_attach) == sizeof(module_attach_fn), "attach entry")

// The module's entry: fills the table with the functions it offers (null for none).
#define VYR_FORMAT_MODULE_ENTRY(query_fn, read_fn, write_fn)                             \
  extern "C" __attribute__((visibility("default"))) void vyr_module_entry(module_table* t) { \
    t->query = (query_fn);                                                                \
    t->read.format = (read_fn);                                                           \
    t->write.format = (write_fn);                                                         \
  }
