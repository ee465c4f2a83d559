// A host stream read in order by a codec library, piece by piece, so that a reader holds the
// decoded image and a few pieces of the file rather than the whole file. A reader may look
// ahead: at_least() reads on (into a block of the allocator) until the bytes not yet taken
// reach a count or the stream ends, which is how a reader checks that the file can hold the
// pixels it claims before it allocates them, without reading the file to its end.
#pragma once
#include <stdint.h>
#include <string.h>

#include "format_module.h"

namespace fm {

struct source {
  loc_handle* h;
  img_allocator* alloc;
  int64_t limit;
  block ahead;              // bytes read ahead: [ahead_pos, ahead_end) not yet taken
  int32_t ahead_pos = 0, ahead_end = 0;
  const uint8_t* piece = nullptr;  // the rest of the host's latest piece, not yet taken
  int32_t piece_left = 0;
  int64_t taken = 0;        // bytes handed to the reader
  int64_t seen = 0;         // bytes read from the stream
  bool ended = false;       // the stream has no more bytes
  int32_t status = 0;       // a failure: of the stream, the allocator, or past the limit
  // The last region handed out, so that its unused end can be given back.
  bool last_ahead = false;
  int32_t last_length = 0;

  source(loc_handle* handle, img_allocator* a, int64_t most = kMaxBytes)
      : h(handle), alloc(a), limit(most), ahead(a) {}

  // Bytes that can be taken without reading the stream.
  int64_t buffered() const { return int64_t{ahead_end - ahead_pos} + piece_left; }

  // True when at least n bytes beyond those taken are in the stream (read ahead as needed).
  bool at_least(int64_t n) {
    while (buffered() < n && pull_ahead()) {
    }
    return status == 0 && buffered() >= n;
  }

  // The bytes read ahead, from the next one to be taken: at least n of them when
  // at_least(n) was true; valid until the next call.
  const uint8_t* peek() {
    if (piece_left > 0) keep_piece();
    return ahead.data ? ahead.data + ahead_pos : nullptr;
  }

  // The next bytes in one run, at most `most`; 0 at the end of the stream or once anything
  // failed.
  int32_t next(const uint8_t** data, int32_t most) {
    last_length = 0;
    if (most <= 0 || status) return 0;
    if (ahead_end == ahead_pos && piece_left == 0 && !pull_piece()) return 0;
    int32_t k;
    if (ahead_end > ahead_pos) {
      k = ahead_end - ahead_pos < most ? ahead_end - ahead_pos : most;
      *data = ahead.data + ahead_pos;
      ahead_pos += k;
      last_ahead = true;
    } else {
      k = piece_left < most ? piece_left : most;
      *data = piece;
      piece += k;
      piece_left -= k;
      last_ahead = false;
    }
    last_length = k;
    taken += k;
    return k;
  }

  // The last n bytes of the run next() just gave were not used: they come again.
  void give_back(int32_t n) {
    if (n <= 0 || n > last_length) return;
    if (last_ahead) {
      ahead_pos -= n;
    } else {
      piece -= n;
      piece_left += n;
    }
    last_length -= n;
    taken -= n;
  }

  // Copies up to n bytes; fewer at the end of the stream or on a failure.
  int64_t read(void* out, int64_t n) {
    auto* o = static_cast<uint8_t*>(out);
    int64_t done = 0;
    while (done < n) {
      const uint8_t* p = nullptr;
      const int64_t want = n - done < 65536 ? n - done : 65536;
      const int32_t k = next(&p, static_cast<int32_t>(want));
      if (k == 0) break;
      memcpy(o + done, p, static_cast<size_t>(k));
      done += k;
    }
    return done;
  }

 private:
  // The next piece of the stream into `piece`; false at the end or on a failure.
  bool pull_piece() {
    if (ended || status) return false;
    const uint8_t* p = nullptr;
    const int32_t n = stream_read(h->stream, &p, 65536);
    if (n < 0) {
      log("%1zThe image cannot be read: the host stream failed (status 0x%08X).",
          static_cast<unsigned>(n));
      status = n;
      return false;
    }
    if (n == 0) {
      ended = true;
      return false;
    }
    if (seen + n > limit) {
      log("%1zThe file is larger than an image of this format can be.");
      status = IMG_E_BADDATA;
      return false;
    }
    seen += n;
    piece = p;
    piece_left = n;
    return true;
  }

  // Moves the rest of the host's piece behind the bytes read ahead (the piece's buffer is
  // the host's and lasts only until the next read).
  bool keep_piece() {
    const int64_t have = ahead_end - ahead_pos;
    const int64_t need = have + piece_left;
    if (need > ahead.size || ahead_pos > 0) {
      int64_t cap = ahead.size;
      if (cap < need) cap = cap * 2 > need ? cap * 2 : need;
      if (cap < 65536) cap = 65536;
      if (cap > kMaxBytes) cap = kMaxBytes;
      if (cap == ahead.size && ahead.data) {
        memmove(ahead.data, ahead.data + ahead_pos, static_cast<size_t>(have));
      } else {
        block bigger(alloc);
        if (!bigger.take(cap)) {
          status = IMG_E_NOMEM;
          return false;
        }
        if (have > 0) memcpy(bigger.data, ahead.data + ahead_pos, static_cast<size_t>(have));
        ahead.reset();
        ahead.size = bigger.size;
        ahead.data = bigger.release();
      }
      ahead_pos = 0;
      ahead_end = static_cast<int32_t>(have);
    }
    memcpy(ahead.data + ahead_end, piece, static_cast<size_t>(piece_left));
    ahead_end += piece_left;
    piece_left = 0;
    last_length = 0;
    return true;
  }

  bool pull_ahead() {
    if (piece_left > 0 && !keep_piece()) return false;
    if (!pull_piece()) return false;
    return keep_piece();
  }
};

}  // namespace fm
