// igdmpread: reads an image dump file back into a new image record. A file that is not a
// dump file, or that ends before the image it announces, gives no image.
#include <string.h>

#include "diag/dump_file.h"
#include "image/output.h"
#include "image/record.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

namespace {

constexpr int32_t kShort = 1;  // the stream ended before `total` bytes came
// Data up to this size is read into one block taken at once.
constexpr int32_t kFirstBlock = 1 << 16;

// Fills dest[0 .. total-1] from the stream, asking for at most `piece` bytes at a time and
// never taking more than was asked for. A non-zero stream result is returned as it is.
int32_t read_exact(host_stream* s, uint8_t* dest, int32_t total, int32_t piece,
                   int32_t* stream_rc) {
  for (int32_t got = 0; got < total;) {
    const int32_t want = total - got < piece ? total - got : piece;
    const uint8_t* p = nullptr;
    int32_t len = want;
    const int32_t rc = dump_stream_read(s, &p, &len);
    if (rc != 0) {
      *stream_rc = rc;
      return rc;
    }
    if (len <= 0 || !p) return kShort;
    if (len > want) len = want;
    memcpy(dest + got, p, static_cast<size_t>(len));
    got += len;
  }
  return 0;
}

// Reads the data_length bytes of data into img->data, asking for min(left, piece) bytes at a
// time. Past the first block the buffer grows with what the file delivers (doubling), so a
// header that claims more data than the file holds costs at most twice what was read; the
// block handed over is exactly data_length bytes.
int32_t read_data(host_stream* s, img_allocator* alloc, img_record* img, int32_t piece,
                  int32_t* stream_rc) {
  const int32_t total = img->data_length;
  int32_t cap = total < kFirstBlock ? total : kFirstBlock;
  auto* buf = static_cast<uint8_t*>(img_alloc(alloc, cap));
  if (!buf) return IMG_E_NOMEM;
  int32_t rc = 0;
  for (int32_t got = 0; got < total;) {
    const int32_t want = total - got < piece ? total - got : piece;
    if (int64_t{got} + want > cap) {
      int64_t grown = int64_t{cap} * 2;
      if (grown < int64_t{got} + want) grown = int64_t{got} + want;
      if (grown > total) grown = total;
      auto* bigger = static_cast<uint8_t*>(img_alloc(alloc, grown));
      if (!bigger) {
        rc = IMG_E_NOMEM;
        break;
      }
      memcpy(bigger, buf, static_cast<size_t>(got));
      img_free(alloc, buf, cap);
      buf = bigger;
      cap = static_cast<int32_t>(grown);
    }
    const uint8_t* p = nullptr;
    int32_t len = want;
    rc = dump_stream_read(s, &p, &len);
    if (rc != 0) {
      *stream_rc = rc;
      break;
    }
    if (len <= 0 || !p) {
      rc = kShort;
      break;
    }
    if (len > want) len = want;
    memcpy(buf + got, p, static_cast<size_t>(len));
    got += len;
  }
  if (rc != 0) {
    img_free(alloc, buf, cap);
    return rc;
  }
  img->data = buf;
  return 0;
}

// A stream failure keeps its own code; a file that ends early (a positive end-of-data
// status or an empty piece) is a damaged dump file.
int32_t read_failed(int32_t rc, int32_t stream_rc, const char* name, const char* what) {
  if (rc == kShort || stream_rc > 0) {
    host_log("%1zThe dump file %s ends inside its %s.", name, what);
    return IMG_E_BADDATA;
  }
  host_log("%1zReading the %s of the dump file %s failed.", what, name);
  return rc;
}

int32_t read_image(host_stream* s, img_allocator* alloc, img_record* img, int32_t piece,
                   const char* name) {
  uint8_t head[DUMP_HEADER_SIZE];
  int32_t stream_rc = 0;
  int32_t rc = read_exact(s, head, DUMP_HEADER_SIZE, DUMP_HEADER_SIZE, &stream_rc);
  if (rc != 0) {
    if (rc == kShort || stream_rc > 0) {
      host_log("%1zFile is not a VYR Dump file");
      return IMG_E_BADDATA;
    }
    return read_failed(rc, stream_rc, name, "header");
  }
  if (!dump_is_dump_header(head)) {
    host_log("%1zFile is not a VYR Dump file");
    return IMG_E_BADDATA;
  }
  dump_decode_header(head, img);
  if (img->data_length < 0) {
    host_log("%1zThe dump file %s announces a data length of %d bytes.", name,
             img->data_length);
    return IMG_E_BADDATA;
  }

  if (img->cmap_length > 0) {
    const int32_t bytes = img->cmap_length * 6;
    img->cmap = static_cast<cmap_entry*>(img_alloc(alloc, bytes));
    if (!img->cmap) {
      host_log("%1zNo memory for the colormap of %d entries of the dump file %s.",
               img->cmap_length, name);
      return IMG_E_NOMEM;
    }
    auto* raw = reinterpret_cast<uint8_t*>(img->cmap);
    rc = read_exact(s, raw, bytes, bytes, &stream_rc);
    if (rc != 0) return read_failed(rc, stream_rc, name, "colormap");
    for (int32_t i = 0; i < img->cmap_length; ++i) {
      const uint8_t* p = raw + int64_t{i} * 6;
      const cmap_entry e{static_cast<uint16_t>(p[0] << 8 | p[1]),
                         static_cast<uint16_t>(p[2] << 8 | p[3]),
                         static_cast<uint16_t>(p[4] << 8 | p[5])};
      img->cmap[i] = e;
    }
  }

  if (img->data_length > 0) {
    rc = read_data(s, alloc, img, piece, &stream_rc);
    if (rc == IMG_E_NOMEM) {
      host_log("%1zNo memory for the %d bytes of data of the dump file %s.", img->data_length,
               name);
      return rc;
    }
    if (rc != 0) return read_failed(rc, stream_rc, name, "data");
  }
  return 0;
}

}  // namespace

extern "C" int32_t igdmpread(host_task* task, img_allocator* alloc, img_record** out,
                             const char* name) {
  if (out) *out = nullptr;
  const char* shown = name ? name : "";
  host_log("%3zReading image dumpfile: %s ", shown);
  if (!out) {
    host_log("%1zNo place was given for the image of the dump file %s.", shown);
    return IMG_E_BADARG;
  }

  host_stream* stream = nullptr;
  loc_handle* h = nullptr;
  int32_t rc = igopenname(task, alloc, name, 1, 2, &stream, &h);
  if (rc == 0 && !stream) rc = IMG_E_NOTAVAIL;  // the catalog search found no entry
  if (rc != 0) {
    host_log("%1z Cannot open dump file %s ", shown);
    if (h) igclose(task, h);
    return rc;
  }

  auto* img = static_cast<img_record*>(img_alloc(alloc, IMG_RECORD_SIZE));
  if (!img) {
    host_log("%1zNo memory for the image of the dump file %s.", shown);
    rc = IMG_E_NOMEM;
  } else {
    rc = read_image(stream, alloc, img, dump_piece_size(h->record_length), shown);
  }
  igclose(task, h);
  if (rc != 0) {
    if (img) {
      img_free_contents(alloc, img);
      img_free(alloc, img, IMG_RECORD_SIZE);
    }
    return rc;
  }
  *out = img;
  return 0;
}
