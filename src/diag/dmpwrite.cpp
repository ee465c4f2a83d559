// igdmpwrite: writes an image record with its colormap and pixel data to a dump file.
#include <string.h>

#include "diag/dump_file.h"
#include "image/record.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

namespace {

constexpr int32_t kMaxCmap = 65535;  // the header holds the entry count in 16 bits

// A record whose colormap or data cannot be read as it claims is not written: the file
// would not give the image back.
int32_t check_image(const img_record* img) {
  if (!img) {
    host_log("%1zNo image was given to write to the dump file.");
    return IMG_E_NULLIMG;
  }
  if (img->cmap_length < 0 || img->cmap_length > kMaxCmap ||
      (img->cmap_length > 0 && !img->cmap)) {
    host_log("%1zThe image's colormap of %d entries cannot be written to a dump file.",
             img->cmap_length);
    return IMG_E_BADDATA;
  }
  if (img->data_length < 0 || (img->data_length > 0 && !img->data)) {
    host_log("%1zThe image's data of %d bytes cannot be written to a dump file.",
             img->data_length);
    return IMG_E_BADDATA;
  }
  return 0;
}

}  // namespace

extern "C" int32_t igdmpwrite(host_task* task, img_allocator* alloc, img_record* image,
                              const char* name) {
  host_log("%3zCreating image dumpfile: %s ", name ? name : "");
  int32_t rc = check_image(image);
  if (rc != 0) return rc;

  host_stream* stream = nullptr;
  loc_handle* h = nullptr;
  rc = igopenname(task, alloc, name, 2, 2, &stream, &h);
  if (rc == 0 && !stream) rc = IMG_E_NOTAVAIL;  // opened, but nothing to write to
  if (rc != 0) {
    host_log("%1z: Cannot open dump file %s ", name ? name : "");
    if (h) igclose(task, h);
    return rc;
  }

  // One buffer serves every piece: data pieces are one record long, the header and the
  // colormap one piece each, whatever the record length.
  const int32_t piece = dump_piece_size(h->record_length);
  const int64_t cmap_bytes = int64_t{image->cmap_length} * 6;
  int64_t size = piece;
  if (size < DUMP_HEADER_SIZE) size = DUMP_HEADER_SIZE;
  if (size < cmap_bytes) size = cmap_bytes;
  auto* buf = static_cast<uint8_t*>(img_alloc(alloc, size));
  if (!buf) {
    host_log("%1zNo memory for the dump file buffer of %d bytes.", static_cast<int32_t>(size));
    igclose(task, h);
    return IMG_E_NOMEM;
  }

  dump_encode_header(image, buf);
  rc = dump_stream_write(stream, buf, DUMP_HEADER_SIZE);
  if (rc == 0 && cmap_bytes > 0) {
    for (int32_t i = 0; i < image->cmap_length; ++i) {
      const cmap_entry& e = image->cmap[i];
      uint8_t* p = buf + int64_t{i} * 6;
      p[0] = static_cast<uint8_t>(e.red >> 8);
      p[1] = static_cast<uint8_t>(e.red);
      p[2] = static_cast<uint8_t>(e.green >> 8);
      p[3] = static_cast<uint8_t>(e.green);
      p[4] = static_cast<uint8_t>(e.blue >> 8);
      p[5] = static_cast<uint8_t>(e.blue);
    }
    rc = dump_stream_write(stream, buf, static_cast<int32_t>(cmap_bytes));
  }
  for (int32_t done = 0; rc == 0 && done < image->data_length;) {
    const int32_t left = image->data_length - done;
    const int32_t n = left < piece ? left : piece;
    memcpy(buf, image->data + done, static_cast<size_t>(n));
    rc = dump_stream_write(stream, buf, n);
    done += n;
  }
  if (rc != 0) host_log("%1zWriting the dump file %s failed.", name ? name : "");

  img_free(alloc, buf, static_cast<int32_t>(size));
  // The file is put in place by the close: its failure is the result.
  const int32_t closed = igclose(task, h);
  if (rc == 0 && closed != 0) {
    host_log("%1zWriting the dump file %s failed.", name ? name : "");
    rc = closed;
  }
  return rc;
}
