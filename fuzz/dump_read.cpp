// Fuzz target: the image dump file reader on arbitrary files, read through in-memory host
// streams of various record lengths and piece sizes. An image it accepts must survive being
// written and read again unchanged, compare equal to itself, and compare with a small
// reference image without trouble.
//
// Input: a stream byte (bits 0-2 the record length, bit 3 byte-wise reads, bit 4 the
// alternative function table, bits 5-7 the piece size of the stored file), a control byte
// (bits 0-3 the allocation to refuse, bits 4-5 the comparison's quiet argument), then the
// file's bytes.
#include <string.h>

#include "diag/mem_files.h"
#include "harness.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

const int32_t kRecordLengths[8] = {80, 0, 1, 7, 53, 100, 4096, -5};
const size_t kPieces[8] = {80, 1, 7, 53, 54, 100, 4096, 65536};

bool same_image(const img_record* a, const img_record* b) {
  if (a->width != b->width || a->height != b->height || a->type != b->type ||
      a->bytes_line != b->bytes_line || a->depth != b->depth || a->r_depth != b->r_depth ||
      a->g_depth != b->g_depth || a->b_depth != b->b_depth || a->a_depth != b->a_depth ||
      a->cmap_length != b->cmap_length || a->data_length != b->data_length)
    return false;
  if (a->cmap_length > 0 && memcmp(a->cmap, b->cmap, static_cast<size_t>(a->cmap_length) * 6))
    return false;
  return a->data_length <= 0 || memcmp(a->data, b->data, static_cast<size_t>(a->data_length)) == 0;
}

// The blocks of a record read from a dump file are the allocator's, of the sizes it claims.
void check_blocks(const check_alloc& a, const img_record* img) {
  auto sized = [&](const void* p, int32_t n) {
    auto it = a.live.find(const_cast<void*>(p));
    return it != a.live.end() && it->second.size == n;
  };
  fuzz_check(sized(img, IMG_RECORD_SIZE), "the record is not a block of a record's size");
  fuzz_check((img->cmap != nullptr) == (img->cmap_length > 0), "colormap and its length differ");
  if (img->cmap) fuzz_check(sized(img->cmap, img->cmap_length * 6), "the colormap's block size");
  fuzz_check((img->data != nullptr) == (img->data_length > 0), "data and its length differ");
  if (img->data) fuzz_check(sized(img->data, img->data_length), "the data's block size");
  fuzz_check(!img->aux && img->display == 0, "a record from a dump file has an aux or display");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t stream = in.byte();
  const uint8_t control = in.byte();
  const std::string bytes = in.rest();

  test_host th;
  mem_files mf(th);
  mf.record_length = kRecordLengths[stream & 7];
  mf.byte_mode = (stream & 8) != 0;
  mf.use_alt = (stream & 16) != 0;
  mf.put("dump", mem_files::bytes(bytes.begin(), bytes.end()), kPieces[stream >> 5]);
  host_task* task = &th.task;

  check_alloc a;
  a.fail_at = control & 0x0F;
  img_record* img = reinterpret_cast<img_record*>(1);
  const int32_t rc = igdmpread(task, a, &img, "dump");
  fuzz_check(mf.open_streams == 0 && mf.open_refs == 0, "igdmpread left the file open");
  if (rc != 0) {
    fuzz_check(img == nullptr, "a failed read left an image");
    fuzz_check_clean(a, "a failed read left blocks behind");
    return 0;
  }
  fuzz_check(img != nullptr, "a successful read gave no image");
  check_blocks(a, img);
  a.fail_at = 0;

  // Written again and read back, the image is the same.
  mf.byte_mode = false;
  if (igdmpwrite(task, a, img, "copy") == 0) {
    img_record* back = nullptr;
    fuzz_check(igdmpread(task, a, &back, "copy") == 0, "a dump file just written does not read");
    fuzz_check(same_image(img, back), "a dump file written and read back differs");
    igfree(a, back);
  }

  // Compared with itself through the dump file: nothing differs, or the record's rows
  // cannot be read as it claims.
  const int32_t quiet = (control >> 4) & 3;
  img_record* diff = nullptr;
  int32_t count = 0;
  mf.byte_mode = (stream & 8) != 0;
  const int32_t crc = igdmpcomp(task, a, img, &diff, "dump", &count, quiet);
  fuzz_check(crc == 0 || crc == static_cast<int32_t>(IMG_E_BADDATA),
             "an image compared with itself differs");
  fuzz_check(!diff, "comparing an image with itself made a difference image");

  // Compared with a small colour-mapped image, both ways.
  uint8_t pixels[6] = {0, 1, 2, 3, 4, 5};
  cmap_entry colours[3] = {{0, 0, 0}, {65535, 0, 0}, {0, 0, 65535}};
  img_record ref{};
  ref.width = 3;
  ref.height = 2;
  ref.type = IMG_CMAP;
  ref.depth = 8;
  ref.bytes_line = 3;
  ref.data_length = 6;
  ref.data = pixels;
  ref.cmap_length = 3;
  ref.cmap = colours;
  for (int order = 0; order < 2; ++order) {
    diff = nullptr;
    igcompare(a, order ? &ref : img, order ? img : &ref, &diff, &count, quiet);
    if (diff) {
      fuzz_check(diff->type == IMG_GRAY && diff->depth == 1 &&
                     diff->data_length == diff->height * diff->bytes_line,
                 "a difference image is not a bilevel image of its rows");
      igfree(a, diff);
    }
  }

  img_record* dup = nullptr;
  if (igdup(a, img, &dup) == 0) {
    fuzz_check(same_image(img, dup), "a duplicate differs");
    igfree(a, dup);
  }
  igfree(a, img);
  fuzz_check(mf.open_streams == 0 && mf.open_refs == 0, "a dump file stayed open");
  fuzz_check_clean(a, "blocks were left behind");
  return 0;
}
