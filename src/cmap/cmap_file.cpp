// igcmapsave and igcmapload: colormaps as plain text files, one entry a line: red, green and
// blue as four upper-case hexadecimal digits each, separated by one blank
// ("FFFF 8000 0000").
//
// The host's files are byte streams, so a line ends with a newline, and the loader takes
// records of 14 characters whatever pieces the stream hands it: a record ends at a newline
// or after 14 characters (a file of records written back to back, without newlines, reads
// the same).
#include <stdio.h>
#include <string.h>

#include "diag/dump_file.h"
#include "image/record.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

namespace {

constexpr int32_t kRecordChars = 14;
constexpr int32_t kMaxEntries = 256;
constexpr uint32_t kOpenWrite = 0x1012;
constexpr uint32_t kOpenRead = 0x1011;

const char kBlank8[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// The file of `path` behind a temporary reference, open for reading or writing; closed and
// its reference cleared by finish().
struct cmap_stream {
  char ref[8];
  host_stream* stream = nullptr;
  bool assigned = false;

  int32_t open(const char* path, uint32_t open_flags) {
    memset(ref, ' ', 8);
    const int32_t length = static_cast<int32_t>(strnlen(path, 4096));
    int32_t rc = host_fileref_assign(ref, bridge_context(), kBlank8, path, length, 0);
    if (rc != 0) return rc;
    assigned = true;
    file_open_request req{};
    req.open_flags = open_flags;
    req.access_flags = 1;
    req.unset = HOST_REQ_UNSET;
    rc = host_file_open(&stream, ref, bridge_context(), &req);
    if (rc != 0) stream = nullptr;
    return rc;
  }
  // Closes the stream and clears the reference; the first failure of the two is the answer.
  int32_t finish() {
    int32_t rc = 0;
    if (stream) rc = host_file_close(stream, bridge_context());
    stream = nullptr;
    if (assigned) {
      const int32_t cleared = host_fileref_clear(ref, bridge_context());
      if (rc == 0) rc = cleared;
    }
    assigned = false;
    return rc;
  }
  ~cmap_stream() { finish(); }
};

// Collects intensities from records until an entry count is complete or a word is not one.
struct record_reader {
  const char* path;
  uint16_t values[3 * kMaxEntries];
  int32_t count = 0;    // intensities taken
  int32_t records = 0;  // records seen
  bool stopped = false;
  char rec[kRecordChars];
  int32_t used = 0;

  bool full() const { return count == 3 * kMaxEntries; }

  void end_record() {
    ++records;
    int32_t i = 0;
    while (!stopped && !full() && i < used) {
      while (i < used && (rec[i] == ' ' || rec[i] == '\t' || rec[i] == '\r')) ++i;
      const int32_t start = i;
      while (i < used && rec[i] != ' ' && rec[i] != '\t' && rec[i] != '\r') ++i;
      if (i == start) break;
      double v = 0;
      const int32_t rc = host_text_to_value(rec + start, i - start, 8, 0, &v);
      if (rc != 0 || v < 0 || v > 65535) {
        host_log("%2zThe colormap file %s: record %d holds \"%.*s\", which is not a "
                 "hexadecimal intensity from 0000 to FFFF; the %d entries before it were read.",
                 path, records, i - start, rec + start, count / 3);
        stopped = true;
        break;
      }
      values[count++] = static_cast<uint16_t>(v);
    }
    used = 0;
  }

  void take(const uint8_t* data, int32_t length) {
    for (int32_t k = 0; k < length && !stopped && !full(); ++k) {
      const char c = static_cast<char>(data[k]);
      if (c == '\n') {
        end_record();
        continue;
      }
      if (used == kRecordChars) end_record();
      if (!stopped && !full()) rec[used++] = c;
    }
  }

  bool done() const { return stopped || full(); }
};

}  // namespace

extern "C" int32_t igcmapsave(img_allocator*, const cmap_entry* cmap, int32_t count,
                              const char* path) {
  if (count < 0 || (count > 0 && !cmap)) {
    host_log("%1zNo colormap of %d entries was given to save.", count);
    return IMG_E_BADCMAP;
  }
  cmap_stream f;
  int32_t rc = f.open(path ? path : "", kOpenWrite);
  if (rc == 0 && !f.stream) rc = IMG_E_NOTAVAIL;
  if (rc != 0) {
    f.finish();
    return rc;
  }
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    char line[kRecordChars + 2];
    snprintf(line, sizeof line, "%04X %04X %04X\n", cmap[i].red, cmap[i].green, cmap[i].blue);
    rc = dump_stream_write(f.stream, line, kRecordChars + 1);
  }
  // A failed close means the file did not reach its place whole: that is the answer too.
  const int32_t closed = f.finish();
  return rc != 0 ? rc : closed;
}

extern "C" int32_t igcmapload(img_allocator* alloc, cmap_entry** out_cmap, int32_t* out_count,
                              const char* path) {
  if (!alloc || !out_cmap || !out_count) return IMG_E_BADARG;
  *out_cmap = nullptr;
  *out_count = 0;
  cmap_stream f;
  int32_t rc = f.open(path ? path : "", kOpenRead);
  if (rc == 0 && !f.stream) rc = IMG_E_NOTAVAIL;
  if (rc != 0) {
    f.finish();
    return rc;
  }

  record_reader r;
  r.path = path;
  int32_t status = 0;
  while (!r.done()) {
    const uint8_t* piece = nullptr;
    int32_t length = 32767;
    status = dump_stream_read(f.stream, &piece, &length);
    if (status != 0 || length <= 0 || !piece) break;
    r.take(piece, length);
  }
  if (!r.done() && r.used > 0) r.end_record();
  if (!r.stopped && r.count % 3 != 0)
    host_log("%2zThe colormap file %s ends inside entry %d; the %d entries before it were read.",
             path, r.count / 3 + 1, r.count / 3);

  const int32_t n = r.count / 3;
  if (n > 0) {
    auto* cmap = static_cast<cmap_entry*>(img_alloc(alloc, img_cmap_bytes(n)));
    if (!cmap) {
      host_log("%1zNo memory for a colormap of %d entries.", n);
      f.finish();
      return IMG_E_NOMEM;
    }
    for (int32_t i = 0; i < n; ++i)
      cmap[i] = {r.values[3 * i], r.values[3 * i + 1], r.values[3 * i + 2]};
    *out_cmap = cmap;
    *out_count = n;
  }
  const int32_t closed = f.finish();
  // The end of the file (a positive status) is the normal end; a failed read is the answer,
  // with the entries read before it delivered.
  if (status < 0) return status;
  return closed < 0 ? closed : 0;
}
