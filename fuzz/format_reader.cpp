#include "format_reader.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "diag/mem_files.h"
#include "harness.h"
#include "image/record.h"
#include "module/vector_table.h"
#include "support/test_host.h"
#include "vyrimgu/host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

// The format module compiled into this target.
extern "C" void vyr_module_attach(const host_tables* tables, void* vector);
extern "C" void vyr_module_entry(module_table* table);

namespace {

// Far more than the image of any input of the fuzzer's size can honestly need.
constexpr int32_t kLargestBlock = 64 << 20;

const size_t kPieces[8] = {65536, 1, 7, 100, 997, 4096, 8192, 32767};

// The record a reader makes: one of the module's forms, rows packed to the byte, blocks
// of the allocator of the sizes the record claims.
void check_record(const check_alloc& a, const img_record* img) {
  auto sized = [&](const void* p, int32_t n) {
    auto it = a.live.find(const_cast<void*>(p));
    return it != a.live.end() && it->second.size == n;
  };
  const bool form = (img->type == IMG_GRAY && img->depth == 1) ||
                    (img->type == IMG_CMAP && img->depth == 8) ||
                    (img->type == IMG_RGBA && (img->depth == 24 || img->depth == 32));
  fuzz_check(form, "the reader made a type and depth that are not the module's forms");
  fuzz_check(img->width >= 1 && img->height >= 1, "the reader made an empty image");
  fuzz_check(img->bytes_line == (img->width * img->depth + 7) / 8, "rows not packed to the byte");
  fuzz_check(img->data_length == img->height * img->bytes_line, "data length is not the rows'");
  fuzz_check(img->data && sized(img->data, img->data_length), "the data's block");
  if (img->type == IMG_CMAP)
    fuzz_check(img->cmap && img->cmap_length >= 1 && img->cmap_length <= 256 &&
                   sized(img->cmap, img->cmap_length * 6),
               "the colormap's block");
  const int32_t t = img_transparent_index(img);
  if (t >= 0) fuzz_check(t < img->cmap_length, "the transparent index is past the colormap");
}

// One row of pixels as 8-bit red, green, blue and (when `alpha`) alpha: images are compared
// a row at a time, so that a large image read honestly from a small fax file costs no
// more than its rows.
void rgba_row(const img_record* img, int32_t y, bool alpha, std::string& out) {
  out.clear();
  const int32_t t = img_transparent_index(img);
  const uint8_t* row = img->data + int64_t{y} * img->bytes_line;
  for (int32_t x = 0; x < img->width; ++x) {
    uint8_t p[4] = {0, 0, 0, 255};
    if (img->depth == 1) {
      p[0] = p[1] = p[2] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
    } else if (img->depth == 8) {
      const uint8_t i = row[x];
      if (i < img->cmap_length) {
        p[0] = static_cast<uint8_t>(img->cmap[i].red >> 8);
        p[1] = static_cast<uint8_t>(img->cmap[i].green >> 8);
        p[2] = static_cast<uint8_t>(img->cmap[i].blue >> 8);
      }
      if (i == t) p[3] = 0;
    } else {
      const int step = img->depth / 8;
      memcpy(p, row + x * step, static_cast<size_t>(step));
    }
    out.append(reinterpret_cast<const char*>(p), alpha ? 4 : 3);
  }
}

bool same_pixels(const img_record* a, const img_record* b, bool alpha) {
  std::string ra, rb;
  for (int32_t y = 0; y < a->height; ++y) {
    rgba_row(a, y, alpha, ra);
    rgba_row(b, y, alpha, rb);
    if (ra != rb) return false;
  }
  return true;
}

struct reader {
  test_host& th;
  module_table table{};
  explicit reader(test_host& t) : th(t) {
    // The module's own operations, which readers call to turn an image upright.
    vyr_module_attach(&th.tables, img_vector_address());
    vyr_module_entry(&table);
  }
  // As the reader driver does: a new record with its auxiliary block, the module's read.
  // `fail`: the allocation of the read (after the opening) to refuse, 0 for none; `options`:
  // the read's option text, null for none.
  int32_t read(check_alloc& a, const char* path, int fail, img_record** out,
               const char* options = nullptr) {
    *out = nullptr;
    host_stream* s = nullptr;
    loc_handle* h = nullptr;
    int32_t rc = igopenname(&th.task, a, path, 1, 2, &s, &h);
    fuzz_check(rc == 0, "the input could not be opened");
    std::string text = options ? options : "";
    char* own = h->options;
    if (options) h->options = text.data();
    if (table.query) {
      const int32_t q = table.query(h);
      fuzz_check(q == 0 || q == static_cast<int32_t>(IMG_E_NOTMINE), "the query's answer");
      fuzz_check(s->functions->rewind(s->handle, "") >= 0, "rewind");
    }
    if (fail > 0) a.fail_at = a.calls + fail;
    auto* img = static_cast<img_record*>(a.pair.alloc(a, IMG_RECORD_SIZE, IMG_AF_RECORD));
    auto* aux = img ? static_cast<img_aux*>(a.pair.alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD)) : nullptr;
    if (!img || !aux) {
      a.fail_at = 0;
      h->options = own;
      if (img) a.pair.free(a, img, IMG_RECORD_SIZE, 0);
      igclose(&th.task, h);
      return IMG_E_NOMEM;
    }
    img->aux = aux;
    capped_alloc capped(a, kLargestBlock);
    rc = table.read.format(img, capped, h);
    h->options = own;
    a.fail_at = 0;
    if (capped.largest_refused) {
      fprintf(stderr, "the reader asked for a block of %d bytes\n", capped.largest_refused);
      fuzz_check(false, "the reader sized a block from its input without checking it");
    }
    igclose(&th.task, h);
    if (rc != 0) {
      // A failed read leaves the record as it was given: nothing attached but the aux block.
      fuzz_check(!img->data && !img->cmap, "a failed read left data or a colormap attached");
      a.pair.free(a, aux, IMG_AUX_SIZE, 0);
      a.pair.free(a, img, IMG_RECORD_SIZE, 0);
      return rc;
    }
    *out = img;
    return 0;
  }
};

// One input behind a location handle: the control byte's stream settings, the module's
// reader, and the checking allocator.
struct fuzz_case {
  uint8_t control;
  test_host th;
  mem_files mf{th};
  reader r{th};
  check_alloc a;
  fuzz_case(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    control = in.byte();
    const std::string bytes = in.rest();
    mf.byte_mode = (control & 8) != 0;
    mf.put("in", mem_files::bytes(bytes.begin(), bytes.end()), kPieces[control & 7]);
  }
};

}  // namespace

int fuzz_format_reader(const uint8_t* data, size_t size, bool alpha, bool lossy,
                       const char* write_options) {
  fuzz_case c(data, size);
  test_host& th = c.th;
  mem_files& mf = c.mf;
  reader& r = c.r;
  check_alloc& a = c.a;
  const uint8_t control = c.control;
  img_record* img = nullptr;
  const int32_t rc = r.read(a, "in", control >> 4, &img);
  if (rc != 0) {
    fuzz_check_clean(a, "a failed read left blocks behind");
    return 0;
  }
  check_record(a, img);

  // Written by the module and read again, the pixels are the same.
  if (r.table.write.format) {
    host_stream* s = nullptr;
    loc_handle* h = nullptr;
    fuzz_check(igopenname(&th.task, a, "out", 2, 2, &s, &h) == 0, "the output could not be opened");
    std::string options = write_options ? write_options : "";
    char* own = h->options;
    if (write_options) h->options = options.data();
    const int32_t wrc = r.table.write.format(img, h);
    h->options = own;
    igclose(&th.task, h);
    fuzz_check(wrc == 0, "an image the reader made cannot be written");
    mf.byte_mode = true;
    img_record* back = nullptr;
    fuzz_check(r.read(a, "out", 0, &back) == 0, "a written image does not read back");
    fuzz_check(back->width == img->width && back->height == img->height,
               "the image read back has another size");
    if (!lossy)
      fuzz_check(same_pixels(back, img, alpha), "the image read back has other pixels");
    igfree(a, back);
  }
  igfree(a, img);
  fuzz_check(mf.open_streams == 0 && mf.open_refs == 0, "a stream stayed open");
  fuzz_check_clean(a, "blocks were left behind");
  return 0;
}

int fuzz_format_reader_alike(const uint8_t* data, size_t size, bool alpha, const char* options) {
  fuzz_case c(data, size);
  mem_files& mf = c.mf;
  reader& r = c.r;
  check_alloc& a = c.a;
  const uint8_t control = c.control;
  img_record* plain = nullptr;
  img_record* hinted = nullptr;
  const int32_t prc = r.read(a, "in", 0, &plain);
  const int fail = control >> 4;
  const int32_t hrc = r.read(a, "in", fail, &hinted, options);
  // A refused allocation may fail the second read; otherwise both succeed or both fail.
  if (!(fail && hrc != 0)) {
    fuzz_check((prc == 0) == (hrc == 0), "the read option changed whether the file reads");
    if (prc == 0 && hrc == 0) {
      fuzz_check(plain->width == hinted->width && plain->height == hinted->height,
                 "the read option changed the size");
      fuzz_check(same_pixels(plain, hinted, alpha), "the read option changed the pixels");
    }
  }
  if (plain) igfree(a, plain);
  if (hinted) igfree(a, hinted);
  fuzz_check(mf.open_streams == 0 && mf.open_refs == 0, "a stream stayed open");
  fuzz_check_clean(a, "blocks were left behind");
  return 0;
}
