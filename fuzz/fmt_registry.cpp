// Fuzz target: the format registry table. Arbitrary table text is read by the host's
// data-set services (the same code that serves the system library's registry) into the
// module's registry with igfmtreg; a registry that loads must hold only what its rows said,
// and is then used: every reader and writer looked up by its format, and a file of the
// input's bytes read with no format named, so the readers' signatures (any offset, any
// length) are matched against it and the modules they name are asked in turn.
//
// Input: a control byte (bits 0-2: which reader's module claims the file), the table text
// up to the first NUL byte, then the file's bytes.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "diag/mem_files.h"
#include "harness.h"
#include "host_shim.h"
#include "io/fake_modules.h"
#include "io/fake_registry.h"
#include "io/registry.h"
#include "support/test_host.h"
#include "vyrimgu/host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

// The host's data-set services, compiled into this target.
extern "C" {
int32_t vh_host_ds_open(host_dataset**, ds_open_request*, uint32_t);
int32_t vh_host_ds_close(host_dataset*, uint32_t);
int32_t vh_host_ds_bindset(ds_bindset**, host_dataset*, int32_t);
int32_t vh_host_ds_varnum(host_dataset*, const char*, int32_t*);
int32_t vh_host_ds_varinfo(host_dataset*, int32_t, ds_varinfo*);
int32_t vh_host_ds_bind(ds_bindset*, int32_t, void*, int32_t);
int32_t vh_host_ds_bindready(ds_bindset*);
int32_t vh_host_ds_ready(host_dataset*);
int32_t vh_host_ds_request(ds_request*);
int32_t vh_host_ds_unpack(ds_bindset*, uint32_t);
int32_t vh_host_ds_status(ds_request*, int32_t, int32_t);
}

namespace {

// The table's directory, made once per run and removed at its end.
struct table_place {
  std::string dir;
  table_place() {
    char tmpl[] = "/tmp/vyr-fuzz-registry-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
  }
  ~table_place() {
    unlink((dir + "/imagerw.tsv").c_str());
    rmdir(dir.c_str());
  }
};
const std::string& table_dir() {
  static const table_place place;
  return place.dir;
}

void use_host_datasets(test_host& th) {
#define VYR_FUZZ_DS_SET(name, ...) \
  th.set(HOST_C_##name, HOST_F_##name, reinterpret_cast<void*>(&vh_##name));
  VYR_FUZZ_DS_SET(host_ds_open)
  VYR_FUZZ_DS_SET(host_ds_close)
  VYR_FUZZ_DS_SET(host_ds_bindset)
  VYR_FUZZ_DS_SET(host_ds_varnum)
  VYR_FUZZ_DS_SET(host_ds_varinfo)
  VYR_FUZZ_DS_SET(host_ds_bind)
  VYR_FUZZ_DS_SET(host_ds_bindready)
  VYR_FUZZ_DS_SET(host_ds_ready)
  VYR_FUZZ_DS_SET(host_ds_request)
  VYR_FUZZ_DS_SET(host_ds_unpack)
  VYR_FUZZ_DS_SET(host_ds_status)
#undef VYR_FUZZ_DS_SET
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t control = in.byte();
  const std::string rest = in.rest();
  const size_t nul = rest.find('\0');
  const std::string table = rest.substr(0, nul);
  const std::string file = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  {
    std::ofstream out(table_dir() + "/imagerw.tsv", std::ios::binary | std::ios::trunc);
    out << table;
    if (!out) abort();
  }
  host_shim_use(table_dir());

  test_host th;
  use_registry_release_allocator(th);
  use_host_datasets(th);
  const int32_t rc = igfmtreg(&th.task);
  fmt_registry* reg = th.process_state.registry;
  if (rc != 0) {
    fuzz_check(reg == nullptr && th.state.registry == nullptr, "a failed load left a registry");
    fuzz_check_clean(th.global, "a failed registry load left blocks behind");
    return 0;
  }
  fuzz_check(reg && th.state.registry == reg, "the registry is not the task's");
  fuzz_check(reg->reader_count >= 1 && reg->writer_count >= 1, "a registry without rows");
  for (int32_t i = 0; i < reg->reader_count; ++i) {
    for (const fmt_signature* s = reg->readers[i].signatures; s; s = s->next)
      fuzz_check(s->length >= 0 && s->length <= 80 && (s->length == 0 || s->bytes),
                 "a signature of a length its row cannot hold");
    if (i >= 2)
      fuzz_check(registry_find_reader(reg, reg->readers[i].format) != nullptr,
                 "a reader cannot be found by its format");
  }
  for (int32_t i = 0; i < reg->writer_count; ++i)
    fuzz_check(registry_find_writer(reg, reg->writers[i].format) != nullptr,
               "a writer cannot be found by its format");

  // Detection: the file read with no format named; one reader's module claims it.
  {
    fake_modules mods(th);
    mem_files mf(th);
    mf.byte_mode = true;
    mf.put("/in", mem_files::bytes(file.begin(), file.end()), 4096);
    const int32_t claimer = 2 + (control & 7);
    for (int32_t i = 0; i < reg->reader_count; ++i) {
      fake_module& m = mods.add(std::string(reg->readers[i].module, 8));
      if (i == claimer) m.query_result = 0;
    }
    check_alloc a;
    img_record* img = nullptr;
    const int32_t read_rc = igread(&th.task, &img, a, "/in", nullptr);
    if (read_rc == 0) fuzz_check(img != nullptr, "a successful read gave no image");
    if (img) igfree(a, img);
    fuzz_check(mf.open_streams == 0 && mf.open_refs == 0, "a stream stayed open");
    fuzz_check_clean(a, "a read left blocks behind");
  }
  registry_release(reg);
  th.process_state.registry = th.state.registry = nullptr;
  fuzz_check_clean(th.global, "the registry left blocks behind");
  return 0;
}
