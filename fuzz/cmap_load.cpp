// Fuzz target: the colormap text file loader on arbitrary files, read through in-memory host
// streams of various piece sizes. A colormap it accepts must survive being saved and loaded
// again unchanged; whatever it answers, the file is closed and no block is left behind.
//
// Input: a stream byte (bits 0-2 the piece size, bit 3 byte-wise reads, bit 4 the alternative
// function table, bit 5 a read fault after a few reads), a control byte (bits 0-3 the
// allocation to refuse), then the file's bytes.
#include <string.h>

#include "diag/mem_files.h"
#include "harness.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

const size_t kPieces[8] = {80, 1, 7, 13, 14, 15, 4096, 65536};

void check_colormap(const check_alloc& a, const cmap_entry* cmap, int32_t count) {
  fuzz_check(count >= 0 && count <= 256, "a colormap of more than 256 entries");
  fuzz_check((cmap != nullptr) == (count > 0), "the colormap and its count differ");
  if (!cmap) return;
  auto it = a.live.find(const_cast<cmap_entry*>(cmap));
  fuzz_check(it != a.live.end() && it->second.size == count * 6,
             "the colormap is not a block of its entries' size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t stream = in.byte();
  const uint8_t control = in.byte();
  const std::string bytes = in.rest();

  test_host th;
  mem_files mf(th);
  mf.byte_mode = (stream & 8) != 0;
  mf.use_alt = (stream & 16) != 0;
  if (stream & 32) mf.fail_read_at = 3;
  mf.put("cmap.txt", mem_files::bytes(bytes.begin(), bytes.end()), kPieces[stream & 7]);

  check_alloc a;
  a.fail_at = control & 0x0F;
  cmap_entry* cmap = reinterpret_cast<cmap_entry*>(1);
  int32_t count = -1;
  const int32_t rc = igcmapload(a, &cmap, &count, "cmap.txt");
  fuzz_check(mf.open_streams == 0 && mf.open_refs == 0, "igcmapload left the file open");
  check_colormap(a, cmap, count);
  if (rc == static_cast<int32_t>(IMG_E_NOMEM)) fuzz_check(!cmap, "a refused block gave a colormap");
  a.fail_at = 0;

  // Saved and loaded back, a colormap is the same.
  if (cmap) {
    mf.fail_read_at = 0;
    mf.byte_mode = false;
    fuzz_check(igcmapsave(a, cmap, count, "copy.txt") == 0, "a colormap does not save");
    cmap_entry* back = nullptr;
    int32_t back_count = 0;
    fuzz_check(igcmapload(a, &back, &back_count, "copy.txt") == 0,
               "a colormap file just saved does not load");
    fuzz_check(back_count == count && memcmp(back, cmap, static_cast<size_t>(count) * 6) == 0,
               "a colormap saved and loaded back differs");
    if (back) a.pair.free(a.get(), back, back_count * 6, 0);
  }
  if (cmap) a.pair.free(a.get(), cmap, count * 6, 0);
  fuzz_check(mf.open_streams == 0 && mf.open_refs == 0, "a colormap file stayed open");
  fuzz_check_clean(a, "blocks were left behind");
  return 0;
}
