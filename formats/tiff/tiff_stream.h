// A TIFF file read from the host stream without holding it whole. TIFF places its parts
// anywhere, so the reader seeks: a first pass reads the stream to its end for the file's
// size and keeps its first and last bytes (where the header, the directories and their
// tables usually stand) until the directory is read; a read elsewhere, and every read
// after that, is served from the stream, going back to its start when the read lies
// behind the stream's place. A file that the last bytes hold
// whole is read from memory as it is. Should going back cost more than a few passes over
// the file (parts stored in no sensible order), the rest is read from a copy of the whole
// file in memory, so that no file makes the reading slow without bound.
#pragma once
#include "format_module.h"

namespace tiffm {

struct streamed {
  static constexpr int64_t kHead = 256 * 1024;
  static constexpr int64_t kTail = 4 * 1024 * 1024;

  loc_handle* h;
  img_allocator* alloc;
  int64_t size = 0;       // bytes of the file
  fm::block head;         // bytes [0, kHead), once the tail no longer holds them
  fm::block tail;         // byte o at tail[o % tail.size], for o in [tail_from, size)
  int64_t tail_from = 0;
  fm::block whole;        // the whole file, once going back cost too much
  int64_t at = 0;         // the stream offset of piece[0]
  const uint8_t* piece = nullptr;
  int32_t piece_left = 0;
  int64_t pulled = 0;     // bytes read from the stream in all
  int32_t status = 0;     // a failure of the stream, the allocator or the file's size

  streamed(loc_handle* handle, img_allocator* a) : h(handle), alloc(a), head(a), tail(a), whole(a) {}

  // True when the file is in memory whole (data(), of size bytes).
  bool in_memory() const { return tail_from == 0 && (tail.size >= size || size == 0); }
  uint8_t* data() { return tail.data; }
  // Drops the first and last bytes kept (once libtiff has read the directory from them, the
  // pixels come from the stream in order), so that they are not held beside the image.
  void forget() {
    if (in_memory()) return;
    head.reset();
    tail.reset();
    tail_from = size;
  }

  // The file's first bytes (at least min(size, kHead) of them).
  const uint8_t* first() const { return head.data ? head.data : tail.data; }

  // The first pass: reads the stream to its end (or, when its first `sig->size` bytes are
  // not of the format, stops there). 0, or the failure (logged).
  int32_t scan(const fm::signature* sig) {
    bool checked = false;
    for (;;) {
      if (!pull()) break;
      if (!keep(piece, piece_left)) return status;
      at += piece_left;
      piece_left = 0;
      if (!checked && size >= sig->size) {
        checked = true;
        if (!sig->matches(tail.data)) break;
      }
    }
    return status;
  }

  // Reads n bytes at offset off into out; the bytes read (fewer past the end), or -1 when
  // the stream failed.
  int64_t read(int64_t off, uint8_t* out, int64_t n) {
    if (off < 0 || n <= 0 || off >= size) return 0;
    if (n > size - off) n = size - off;
    if (whole.data) {
      memcpy(out, whole.data + off, static_cast<size_t>(n));
      return n;
    }
    int64_t done = 0;
    while (done < n) {
      const int64_t o = off + done;
      int64_t k = n - done;
      if (head.data && o < kHead) {
        if (k > kHead - o) k = kHead - o;
        memcpy(out + done, head.data + o, static_cast<size_t>(k));
      } else if (o >= tail_from) {
        const int64_t cap = tail.size;
        const int64_t i = o % cap;
        if (k > cap - i) k = cap - i;
        memcpy(out + done, tail.data + i, static_cast<size_t>(k));
      } else {
        if (k > tail_from - o) k = tail_from - o;
        if (!from_stream(o, out + done, k)) return whole.data ? read(off, out, n) : -1;
      }
      done += k;
    }
    return n;
  }

 private:
  bool pull() {
    if (status) return false;
    const uint8_t* p = nullptr;
    const int32_t n = fm::stream_read(h->stream, &p, 65536);
    if (n < 0) {
      fm::log("%1zThe image cannot be read: the host stream failed (status 0x%08X).",
              static_cast<unsigned>(n));
      status = n;
      return false;
    }
    if (n == 0) return false;
    if (at + piece_left + n > fm::kMaxBytes) {
      fm::log("%1zThe file is larger than an image of this format can be.");
      status = IMG_E_BADDATA;
      return false;
    }
    pulled += n;
    piece = p;
    piece_left = n;
    return true;
  }

  // Puts the first pass's next bytes into the tail, which grows until it reaches kTail and
  // then holds the last kTail bytes (the first kHead kept apart when it first turns over).
  bool keep(const uint8_t* p, int64_t n) {
    if (size + n > tail.size && tail.size < kTail) {
      int64_t cap = tail.size < 65536 ? 65536 : tail.size * 2;
      while (cap < size + n && cap < kTail) cap *= 2;
      if (cap > kTail) cap = kTail;
      fm::block bigger(alloc);
      if (!bigger.take(cap)) {
        status = IMG_E_NOMEM;
        return false;
      }
      if (size > 0) memcpy(bigger.data, tail.data, static_cast<size_t>(size));
      tail.reset();
      tail.size = bigger.size;
      tail.data = bigger.release();
    }
    const int64_t cap = tail.size;
    if (size + n > cap && !head.data) {
      if (!head.take(kHead)) {
        status = IMG_E_NOMEM;
        return false;
      }
      memcpy(head.data, tail.data, static_cast<size_t>(kHead));
    }
    while (n > 0) {
      const int64_t i = size % cap;
      const int64_t k = n < cap - i ? n : cap - i;
      memcpy(tail.data + i, p, static_cast<size_t>(k));
      p += k;
      n -= k;
      size += k;
    }
    tail_from = size > cap ? size - cap : 0;
    return true;
  }

  bool rewind() {
    const int32_t rc = h->stream->functions->rewind(h->stream->handle, "");
    if (rc < 0) {
      fm::log("%1zThe image cannot be read: the host stream failed (status 0x%08X).",
              static_cast<unsigned>(rc));
      status = rc;
      return false;
    }
    at = 0;
    piece_left = 0;
    return true;
  }

  // Past a few passes' worth of going back, the file is read into memory whole.
  bool read_whole() {
    if (!whole.take(size)) {
      status = IMG_E_NOMEM;
      return false;
    }
    if (!rewind()) return false;
    int64_t have = 0;
    while (have < size && pull()) {
      const int64_t k = piece_left < size - have ? piece_left : size - have;
      memcpy(whole.data + have, piece, static_cast<size_t>(k));
      have += k;
    }
    piece_left = 0;
    if (have < size) {
      if (!status) {
        fm::log("%1zThe TIFF file changed while it was read.");
        status = IMG_E_BADDATA;
      }
      whole.reset();
      return false;
    }
    return true;
  }

  bool from_stream(int64_t o, uint8_t* out, int64_t k) {
    if (o < at) {
      if (pulled > 4 * size + (int64_t{64} << 20)) {
        read_whole();
        return false;  // the caller reads from the copy, or fails
      }
      if (!rewind()) return false;
    }
    while (k > 0) {
      if (piece_left == 0) {
        if (!pull()) {
          if (!status) {
            fm::log("%1zThe TIFF file changed while it was read.");
            status = IMG_E_BADDATA;
          }
          return false;
        }
      }
      if (o >= at + piece_left) {
        at += piece_left;
        piece_left = 0;
        continue;
      }
      if (o > at) {
        const int64_t d = o - at;
        piece += d;
        piece_left -= static_cast<int32_t>(d);
        at = o;
      }
      const int64_t c = k < piece_left ? k : piece_left;
      memcpy(out, piece, static_cast<size_t>(c));
      out += c;
      piece += c;
      piece_left -= static_cast<int32_t>(c);
      at += c;
      o += c;
      k -= c;
    }
    return true;
  }
};

}  // namespace tiffm
