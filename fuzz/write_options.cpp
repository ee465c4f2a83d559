// Fuzz target: a format module's write options (COMPRESS= for TIFF, QUALITY= for JPEG),
// parsed by the module through the vector's igkwarg. Any option text either is refused with
// a result code or writes an image that reads back at its size; the caller's option text
// stays as it was, and nothing is left behind. Built once per format module.
//
// Input: a form byte (bits 0-2 the image's type and depth, bits 3-7 its width), a height
// byte, then the option text.
#include <string.h>

#include <string>

#include "diag/mem_files.h"
#include "harness.h"
#include "module/vector_table.h"
#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

extern "C" void vyr_module_attach(const host_tables* tables, void* vector);
extern "C" void vyr_module_entry(module_table* table);

namespace {

struct form {
  int type, depth, cmap;
};
const form kForms[8] = {{IMG_GRAY, 1, 0},  {IMG_CMAP, 8, 256}, {IMG_CMAP, 8, 5},
                        {IMG_RGBA, 24, 0}, {IMG_RGBA, 32, 0},  {IMG_CMAP, 8, 2},
                        {IMG_RGBA, 24, 0}, {IMG_GRAY, 1, 0}};

// Reads what was written with the module's read, into a new record; 0 or the read's code.
int32_t read_back(test_host& th, module_table& t, check_alloc& a, img_record** out) {
  host_stream* s = nullptr;
  loc_handle* h = nullptr;
  fuzz_check(igopenname(&th.task, a, "out", 1, 2, &s, &h) == 0, "the output cannot be read");
  auto* img = static_cast<img_record*>(a.pair.alloc(a, IMG_RECORD_SIZE, IMG_AF_RECORD));
  auto* aux = static_cast<img_aux*>(a.pair.alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD));
  memset(img, 0, IMG_RECORD_SIZE);
  memset(aux, 0, IMG_AUX_SIZE);
  img->aux = aux;
  const int32_t rc = t.read.format(img, a, h);
  igclose(&th.task, h);
  if (rc != 0) {
    igfree(a, img);
    return rc;
  }
  *out = img;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t shape = in.byte();
  const int height = in.byte() % 16 + 1;
  const form f = kForms[shape & 7];
  const int width = (shape >> 3) + 1;
  const std::string options = in.rest();

  test_host th;
  mem_files mf(th);
  mf.byte_mode = true;
  module_table table{};
  vyr_module_attach(&th.tables, img_vector_address());
  vyr_module_entry(&table);

  check_alloc a;
  img_record* img = make_image(a, width, height, f.type, f.depth, 0, f.cmap);
  for (int32_t i = 0; i < img->data_length; ++i)
    img->data[i] = static_cast<uint8_t>(f.cmap ? (i * 7) % f.cmap : i * 37);
  for (int32_t i = 0; i < img->cmap_length; ++i) {
    const auto v = static_cast<uint16_t>(i * 65535 / (img->cmap_length - 1));
    img->cmap[i] = {v, static_cast<uint16_t>(f.cmap == 5 ? 65535 - v : v), v};
  }

  host_stream* s = nullptr;
  loc_handle* h = nullptr;
  fuzz_check(igopenname(&th.task, a, "out", 2, 2, &s, &h) == 0, "the output could not be opened");
  exact_text text(options, 1);
  char* own = h->options;
  h->options = text.p;
  const int32_t rc = table.write.format(img, h);
  h->options = own;
  igclose(&th.task, h);
  fuzz_check(memcmp(text.p, options.data(), options.size()) == 0 && text.p[options.size()] == '\0',
             "the caller's option text was changed");

  if (rc == 0) {
    img_record* back = nullptr;
    fuzz_check(read_back(th, table, a, &back) == 0, "a written image does not read back");
    fuzz_check(back->width == width && back->height == height, "the image read back has another size");
    igfree(a, back);
  } else {
    fuzz_check(rc < 0, "a refused write answered a positive code");
  }
  igfree(a, img);
  fuzz_check(mf.open_streams == 0 && mf.open_refs == 0, "a stream stayed open");
  fuzz_check_clean(a, "blocks were left behind");
  return 0;
}
