// Where the TIFF writer's file goes. libtiff writes the header first and fills in its
// directory's place (bytes 4 to 8) only at the end, after every strip, and writes the
// directory itself after the tables that follow it. A stream that can be written at any
// place (a file on the disk) takes every write where libtiff puts it, appends gathered in a
// block of a megabyte: the file is never held (place). A stream that takes bytes only in
// order gets the file either held until it is complete (in blocks of a megabyte, never
// copied to grow) and then handed over (hold), or made twice: a first run only counts,
// keeping the few bytes written behind the file's end (the header's directory place, the
// directory), and the second hands every byte to the stream as libtiff writes it, with
// those bytes as the first run left them (count, then stream). Making it twice costs a
// second encoding, so it is for schemes that cost little; it holds no more than a strip.
#pragma once
#include "format_module.h"

namespace tiffm {

struct sink {
  enum class mode { hold, count, stream, place };
  static constexpr int64_t kChunk = 1 << 20;
  static constexpr int kLateWrites = 16;       // writes behind the end a first run keeps
  static constexpr int64_t kLateBytes = 65536;  // and the bytes of them, at most

  mode m;
  img_allocator* alloc;
  fm::writer* out = nullptr;  // stream mode
  host_stream* to = nullptr;  // place mode: a stream written at places
  int32_t status = 0;         // place mode: the stream's failure (logged)
  int64_t size = 0;           // the file's end so far
  bool refused = false;       // the allocator refused a block
  bool rewrites = false;      // count mode: more was written behind the end than is kept
  int64_t sent = 0;           // stream mode: bytes handed to the stream
  // Count mode: the writes behind the file's end, in order (later ones win), their bytes in
  // late_bytes; stream mode: the first run's, laid over what is sent.
  struct late {
    int64_t off;
    int32_t length, at;
  } lates[kLateWrites] = {};
  int late_count = 0;
  int32_t late_used = 0;
  fm::block late_bytes;

  // Hold mode: the file in blocks of kChunk bytes, through a table of blocks.
  uint8_t** chunks = nullptr;
  int32_t chunk_count = 0, chunk_room = 0;

  // Place mode: the appends not yet written, bytes [pending_at, pending_at + pending_used).
  fm::block pending;
  int64_t pending_at = 0;
  int32_t pending_used = 0;

  sink(mode how, img_allocator* a) : m(how), alloc(a), late_bytes(a), pending(a) {}

  // True when the stream failed (its failure is logged already).
  bool stream_failed() const { return status != 0 || (out && out->status != 0); }

  // Stream mode: takes the late writes of a first run.
  bool take_lates(const sink& first) {
    if (first.late_count == 0) return true;
    if (!late_bytes.take(first.late_used)) {
      refused = true;
      return false;
    }
    memcpy(late_bytes.data, first.late_bytes.data, static_cast<size_t>(first.late_used));
    memcpy(lates, first.lates, sizeof lates);
    late_count = first.late_count;
    late_used = first.late_used;
    return true;
  }
  ~sink() {
    for (int32_t i = 0; i < chunk_count; ++i) alloc->free(alloc, chunks[i], kChunk, 0);
    if (chunks) alloc->free(alloc, chunks, chunk_room * static_cast<int32_t>(sizeof(uint8_t*)), 0);
  }

  // libtiff's write at offset `off`; false when it cannot be taken.
  bool write(int64_t off, const uint8_t* data, int64_t n) {
    if (off < 0 || n < 0 || off + n > fm::kMaxBytes) return false;
    switch (m) {
      case mode::hold:
        return hold(off, data, n);
      case mode::count:
        if (off < size) keep_late(off, data, n);
        if (off + n > size) size = off + n;
        return true;
      case mode::stream:
        return send(off, data, n);
      case mode::place:
        return place(off, data, n);
    }
    return false;
  }

  // Place mode: writes what is gathered; 0 or the stream's failure (logged).
  int32_t finish_placed() {
    drain();
    return status;
  }

  // Hands a held file to the stream; 0 or the stream's failure (logged by the writer).
  int32_t put_held(fm::writer& w) {
    for (int64_t at = 0; at < size && w.status == 0; at += kChunk) {
      const int64_t k = size - at < kChunk ? size - at : kChunk;
      w.put(chunks[at / kChunk], k);
    }
    return w.flush();
  }

 private:
  // Appends that follow the gathered bytes join them; any other write first has them
  // written, so every byte reaches the file in libtiff's order.
  bool place(int64_t off, const uint8_t* data, int64_t n) {
    if (off + n > size) size = off + n;
    if (pending_used > 0 && off == pending_at + pending_used && pending_used + n <= kChunk) {
      memcpy(pending.data + pending_used, data, static_cast<size_t>(n));
      pending_used += static_cast<int32_t>(n);
      return true;
    }
    if (!drain()) return false;
    if (n >= kChunk) return put_at(off, data, n);
    if (!pending.data && !pending.take(kChunk)) {
      refused = true;
      return false;
    }
    memcpy(pending.data, data, static_cast<size_t>(n));
    pending_at = off;
    pending_used = static_cast<int32_t>(n);
    return true;
  }

  bool drain() {
    if (pending_used > 0 && status == 0) put_at(pending_at, pending.data, pending_used);
    pending_used = 0;
    return status == 0;
  }

  bool put_at(int64_t off, const uint8_t* data, int64_t n) {
    while (n > 0 && status == 0) {
      const int64_t k = n < fm::writer::kDirectPiece ? n : fm::writer::kDirectPiece;
      status = fm::stream_write_at(to, data, static_cast<int32_t>(k), off);
      if (status != 0)
        fm::log("%1zThe image cannot be written: the host stream failed (status 0x%08X).",
                static_cast<unsigned>(status));
      data += k;
      off += k;
      n -= k;
    }
    return status == 0;
  }

  bool hold(int64_t off, const uint8_t* data, int64_t n) {
    const int64_t end = off + n;
    const int64_t need = (end + kChunk - 1) / kChunk;
    if (need > chunk_room) {
      int32_t room = chunk_room < 64 ? 64 : chunk_room * 2;
      while (room < need) room *= 2;
      auto* table = static_cast<uint8_t**>(
          alloc->alloc(alloc, room * static_cast<int32_t>(sizeof(uint8_t*)), IMG_AF_NODE));
      if (!table) {
        refused = true;
        return false;
      }
      if (chunk_count > 0) memcpy(table, chunks, sizeof(uint8_t*) * static_cast<size_t>(chunk_count));
      if (chunks) alloc->free(alloc, chunks, chunk_room * static_cast<int32_t>(sizeof(uint8_t*)), 0);
      chunks = table;
      chunk_room = room;
    }
    while (chunk_count < need) {
      auto* c = static_cast<uint8_t*>(alloc->alloc(alloc, kChunk, IMG_AF_NODE));
      if (!c) {
        refused = true;
        return false;
      }
      memset(c, 0, kChunk);  // a place libtiff seeks past reads as zeros
      chunks[chunk_count++] = c;
    }
    for (int64_t at = off; at < end;) {
      const int64_t i = at % kChunk;
      const int64_t k = end - at < kChunk - i ? end - at : kChunk - i;
      memcpy(chunks[at / kChunk] + i, data + (at - off), static_cast<size_t>(k));
      at += k;
    }
    if (end > size) size = end;
    return true;
  }

  void keep_late(int64_t off, const uint8_t* data, int64_t n) {
    if (late_count == kLateWrites || late_used + n > kLateBytes) {
      rewrites = true;
      return;
    }
    if (!late_bytes.data && !late_bytes.take(kLateBytes)) {
      refused = true;
      rewrites = true;
      return;
    }
    memcpy(late_bytes.data + late_used, data, static_cast<size_t>(n));
    lates[late_count++] = {off, static_cast<int32_t>(n), late_used};
    late_used += static_cast<int32_t>(n);
  }

  // Sends bytes [sent, off + n): zeros up to off (a place libtiff seeks past), then data,
  // with the first run's late writes laid over them.
  bool send(int64_t off, const uint8_t* data, int64_t n) {
    const int64_t end = off + n;
    if (end > size) size = end;
    uint8_t piece[4096];
    while (sent < end && out->status == 0) {
      int64_t k = end - sent < 4096 ? end - sent : 4096;
      bool covered = false;
      for (int j = 0; j < late_count && !covered; ++j)
        covered = lates[j].off < sent + k && lates[j].off + lates[j].length > sent;
      if (!covered && sent >= off) {  // the common case: libtiff's bytes as they are
        k = end - sent;
        for (int j = 0; j < late_count; ++j)
          if (lates[j].off >= sent && lates[j].off - sent < k) k = lates[j].off - sent;
        out->put(data + (sent - off), k);
        sent += k;
        continue;
      }
      for (int64_t i = 0; i < k; ++i) {
        const int64_t at = sent + i;
        piece[i] = at < off ? 0 : data[at - off];
      }
      for (int j = 0; j < late_count; ++j) {
        const late& l = lates[j];
        const int64_t from = l.off > sent ? l.off : sent;
        const int64_t to = l.off + l.length < sent + k ? l.off + l.length : sent + k;
        for (int64_t at = from; at < to; ++at) piece[at - sent] = late_bytes.data[l.at + (at - l.off)];
      }
      out->put(piece, k);
      sent += k;
    }
    return out->status == 0;
  }
};

}  // namespace tiffm
