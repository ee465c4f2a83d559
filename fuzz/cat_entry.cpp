// Fuzz target: catalog IMAGE entries. The catalog image module's query and reader on
// arbitrary bytes; an entry it accepts (any type and depth it names) must make a record
// whose blocks are as large as the record claims, must write back and read again to the same
// image, and is then given to an operation of the vector.
//
// Input: a control byte (bits 0-2 the stream's piece size, bit 3 byte-wise reads, bits 4-7
// the allocation of the read to refuse), an operation byte, eight parameter bytes, an
// in-place byte, then the entry.
#include <string.h>

#include <string>

#include "diag/mem_files.h"
#include "harness.h"
#include "image/record.h"
#include "operations.h"
#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

extern "C" void vyr_module_attach(const host_tables* tables, void* vector);
extern "C" void vyr_module_entry(module_table* table);

namespace {

const size_t kPieces[8] = {65536, 1, 7, 100, 997, 4096, 8192, 32767};

struct reader {
  test_host& th;
  module_table table{};
  explicit reader(test_host& t) : th(t) {
    vyr_module_attach(&th.tables, nullptr);
    vyr_module_entry(&table);
  }
  // As the read driver does: a new record with its auxiliary block, then the module's read.
  int32_t read(check_alloc& a, const char* path, int fail, img_record** out) {
    *out = nullptr;
    host_stream* s = nullptr;
    loc_handle* h = nullptr;
    fuzz_check(igopenname(&th.task, a, path, 1, 2, &s, &h) == 0, "the input could not be opened");
    const int32_t q = table.query(h);
    fuzz_check(q == 0 || q == static_cast<int32_t>(IMG_E_NOTMINE), "the query's answer");
    fuzz_check(s->functions->rewind(s->handle, "") >= 0, "rewind");
    if (fail > 0) a.fail_at = a.calls + fail;
    auto* img = static_cast<img_record*>(a.pair.alloc(a, IMG_RECORD_SIZE, IMG_AF_RECORD));
    auto* aux = img ? static_cast<img_aux*>(a.pair.alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD)) : nullptr;
    if (!img || !aux) {
      a.fail_at = 0;
      if (img) a.pair.free(a, img, IMG_RECORD_SIZE, 0);
      igclose(&th.task, h);
      return IMG_E_NOMEM;
    }
    memset(img, 0, IMG_RECORD_SIZE);
    memset(aux, 0, IMG_AUX_SIZE);
    img->aux = aux;
    const int32_t rc = table.read.format(img, a, h);
    a.fail_at = 0;
    igclose(&th.task, h);
    if (rc != 0) {
      fuzz_check(!img->data && !img->cmap, "a failed read left data or a colormap attached");
      a.pair.free(a, aux, IMG_AUX_SIZE, 0);
      a.pair.free(a, img, IMG_RECORD_SIZE, 0);
      return rc;
    }
    *out = img;
    return 0;
  }
};

// A record the entry made: its blocks are the sizes it claims and hold its rows.
void check_record(const check_alloc& a, const img_record* img) {
  auto sized = [&](const void* p, int32_t n) {
    auto it = a.live.find(const_cast<void*>(p));
    return it != a.live.end() && it->second.size == n;
  };
  fuzz_check(img->width >= 1 && img->height >= 1 && img->depth >= 1, "an empty image");
  fuzz_check(img->bytes_line == (int64_t{img->width} * img->depth + 7) / 8, "rows not packed");
  fuzz_check(img->data_length == int64_t{img->height} * img->bytes_line, "the data length");
  fuzz_check(img->data && sized(img->data, img->data_length), "the data's block");
  fuzz_check(img->cmap_length >= 0, "a negative colormap length");
  if (img->cmap_length > 0)
    fuzz_check(img->cmap && sized(img->cmap, img->cmap_length * 6), "the colormap's block");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t control = in.byte(), op = in.byte();
  op_params p{};
  for (uint8_t& b : p.b) b = in.byte();
  const bool in_place = (in.byte() & 1) != 0;
  const std::string bytes = in.rest();

  test_host th;
  mem_files mf(th);
  mf.byte_mode = (control & 8) != 0;
  mf.put("in", mem_files::bytes(bytes.begin(), bytes.end()), kPieces[control & 7]);
  reader r(th);
  check_alloc a;
  img_record* img = nullptr;
  if (r.read(a, "in", control >> 4, &img) != 0) {
    fuzz_check_clean(a, "a failed read left blocks behind");
    return 0;
  }
  check_record(a, img);

  // Written again and read back, the entry gives the same image.
  host_stream* s = nullptr;
  loc_handle* h = nullptr;
  fuzz_check(igopenname(&th.task, a, "out", 2, 2, &s, &h) == 0, "the output could not be opened");
  const int32_t wrc = r.table.write.format(img, h);
  igclose(&th.task, h);
  fuzz_check(wrc == 0, "an image the entry made cannot be written");
  mf.byte_mode = true;
  img_record* back = nullptr;
  fuzz_check(r.read(a, "out", 0, &back) == 0, "a written entry does not read back");
  const image_snapshot first(img), again(back);
  fuzz_check(first.data == again.data && first.cmap == again.cmap && first.aux == again.aux,
             "the entry read back holds another image");
  fuzz_check(back->width == img->width && back->height == img->height && back->type == img->type &&
                 back->depth == img->depth && back->xdpi == img->xdpi && back->ydpi == img->ydpi,
             "the entry read back has another head");
  igfree(a, back);

  fuzz_operation(a, img, op, p, in_place);
  igfree(a, img);
  fuzz_check(mf.open_streams == 0 && mf.open_refs == 0, "a stream stayed open");
  fuzz_check_clean(a, "blocks were left behind");
  return 0;
}
