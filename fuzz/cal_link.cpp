// Fuzz target: catalog link (IMAGELNK) entries and the link module's write options. The link
// module reads an arbitrary entry and follows the line it holds through the vector's read,
// played here: the name and options it passes must be the line's own text, whole strings; a
// name beginning "link:" is followed again through the module (a chain of links, which must
// end at the module's depth limit). Then an image is written as a link with option text from
// the input (LINK=, LINKFORMAT=): the entry written must be the link line for what the
// vector's write was given, and a refused option text writes nothing.
//
// Input: a control byte (bits 0-2 the stream's piece size, bit 3 the played read fails,
// bit 4 the played write fails, bits 5-7 the allocation of the read to refuse), the option
// text for the write up to the first NUL byte, then the entry.
#include <string.h>

#include <string>
#include <vector>

#include "diag/mem_files.h"
#include "harness.h"
#include "support/test_host.h"
#include "support/test_image.h"
#include "vyrimgu/host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

extern "C" void vyr_module_attach(const host_tables* tables, void* vector);
extern "C" void vyr_module_entry(module_table* table);

namespace {

const size_t kPieces[8] = {65536, 1, 7, 100, 997, 4096, 8192, 32767};

struct played {
  bool read_fails = false, write_fails = false;
  int reads = 0, writes = 0;
  std::string entry;                   // the text the link module read from
  std::string last_link, last_options;  // what its write asked for
  module_table table{};
};
played* g_played = nullptr;

// A C string of at most `limit` bytes, or a finding.
std::string text_of(const char* p, size_t limit) {
  fuzz_check(p != nullptr, "a null text");
  const size_t n = strnlen(p, limit + 1);
  fuzz_check(n <= limit, "a text longer than the entry it came from");
  return std::string(p, n);
}

// The vector's read: a "link:" name is a further link whose line is the rest of the name.
int32_t played_read(host_task* task, img_record** out, img_allocator* a, const char* name,
                    const char* options) {
  played& p = *g_played;
  ++p.reads;
  fuzz_check(task && task->state, "the link module's read has no task");
  const std::string n = text_of(name, p.entry.size());
  if (options) {
    const std::string o = text_of(options, p.entry.size());
    fuzz_check(o.find('\n') == std::string::npos, "options run past the line");
  }
  fuzz_check(!n.empty() && n.find('\t') == std::string::npos && n.find('\n') == std::string::npos,
             "the name is not the line's first field");
  fuzz_check(p.reads < 100, "links are followed without end");
  if (p.read_fails) return IMG_E_BADDATA;
  auto* img = static_cast<img_record*>(a->alloc(a, IMG_RECORD_SIZE, IMG_AF_RECORD));
  if (!img) return IMG_E_NOMEM;
  memset(img, 0, IMG_RECORD_SIZE);
  auto* aux = static_cast<img_aux*>(a->alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD));
  if (!aux) {
    a->free(a, img, IMG_RECORD_SIZE, 0);
    return IMG_E_NOMEM;
  }
  memset(aux, 0, IMG_AUX_SIZE);
  img->aux = aux;
  int32_t rc = 0;
  if (n.rfind("link:", 0) == 0) {
    // The nested link: the module reads the rest of the name as an entry of its own.
    test_host* th = test_host::current();
    mem_files* mf = mem_files::current();
    const std::string inner = n.substr(5);
    mf->put("/inner" + std::to_string(p.reads), mem_files::bytes(inner.begin(), inner.end()), 7);
    host_stream* s = nullptr;
    loc_handle* h = nullptr;
    // The open takes blocks of the allocator too, which may be failing on purpose.
    rc = igopenname(&th->task, a, ("/inner" + std::to_string(p.reads)).c_str(), 1, 2, &s, &h);
    if (rc == 0) rc = p.table.read.format(img, a, h);
    if (h) igclose(&th->task, h);
  } else {
    img->width = 3;
    img->height = 2;
    img->type = IMG_CMAP;
    img->depth = 8;
    img->bytes_line = 3;
    img->data_length = 6;
    img->data = static_cast<uint8_t*>(a->alloc(a, 6, IMG_AF_RECORD));
    img->cmap_length = 2;
    img->cmap = static_cast<cmap_entry*>(a->alloc(a, 12, IMG_AF_RECORD));
    if (!img->data || !img->cmap) rc = IMG_E_NOMEM;
  }
  if (rc != 0) {
    igfree(a, img);
    return rc;
  }
  *out = img;
  return 0;
}

int32_t played_write(host_task*, img_record*, img_allocator*, const char* name,
                     const char* options) {
  played& p = *g_played;
  ++p.writes;
  p.last_link = text_of(name, 4096);
  p.last_options = options ? text_of(options, 64) : "";
  return p.write_fails ? IMG_E_BADDATA : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const uint8_t control = in.byte();
  const std::string rest = in.rest();
  const size_t nul = rest.find('\0');
  const std::string write_options = rest.substr(0, nul);
  const std::string entry = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

  played p;
  g_played = &p;
  p.read_fails = (control & 8) != 0;
  p.write_fails = (control & 16) != 0;
  p.entry = entry;
  img_vector vector{};
  vector.slot[IMG_SLOT_IGREAD] = reinterpret_cast<void*>(&played_read);
  vector.slot[IMG_SLOT_IGWRITE] = reinterpret_cast<void*>(&played_write);
  vector.slot[IMG_SLOT_IGFREE] = reinterpret_cast<void*>(&igfree);

  test_host th;
  mem_files mf(th);
  mf.byte_mode = true;
  mf.put("/entry", mem_files::bytes(entry.begin(), entry.end()), kPieces[control & 7]);
  vyr_module_attach(&th.tables, &vector);
  vyr_module_entry(&p.table);

  // The entry read as a link.
  check_alloc a;
  {
    host_stream* s = nullptr;
    loc_handle* h = nullptr;
    fuzz_check(igopenname(&th.task, a, "/entry", 1, 2, &s, &h) == 0, "the entry could not be opened");
    auto* img = static_cast<img_record*>(a.pair.alloc(a, IMG_RECORD_SIZE, IMG_AF_RECORD));
    auto* aux = static_cast<img_aux*>(a.pair.alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD));
    memset(img, 0, IMG_RECORD_SIZE);
    memset(aux, 0, IMG_AUX_SIZE);
    img->aux = aux;
    if (control >> 5) a.fail_at = a.calls + (control >> 5);
    const int32_t rc = p.table.read.format(img, a, h);
    a.fail_at = 0;
    igclose(&th.task, h);
    if (rc == 0) {
      fuzz_check(img->width == 3 && img->height == 2 && img->data && img->cmap,
                 "a followed link did not give the linked image");
    } else {
      fuzz_check(!img->data && !img->cmap, "a failed link left data attached");
    }
    igfree(a, img);
    fuzz_check_clean(a, "reading a link left blocks behind");
  }

  // An image written as a link with the input's options.
  {
    img_record* img = make_image(a, 2, 2, IMG_RGBA, 24);
    host_stream* s = nullptr;
    loc_handle* h = nullptr;
    fuzz_check(igopenname(&th.task, a, "/out", 2, 2, &s, &h) == 0, "the output could not be opened");
    exact_text options(write_options, 1);
    char* own = h->options;
    h->options = options.p;
    const int32_t rc = p.table.write.format(img, h);
    h->options = own;
    igclose(&th.task, h);
    const auto written = mf.content("/out");
    const std::string line(written.begin(), written.end());
    if (rc == 0) {
      fuzz_check(p.writes == 1, "a link was written without its image");
      fuzz_check(line == p.last_link + "\t" + p.last_options + "\n",
                 "the link line is not the place the image went");
      fuzz_check(p.last_options.rfind("FORMAT=", 0) == 0, "the image's write has no format");
    } else {
      fuzz_check(line.empty(), "a refused link wrote an entry");
    }
    igfree(a, img);
    fuzz_check_clean(a, "writing a link left blocks behind");
  }
  fuzz_check(mf.open_streams == 0 && mf.open_refs == 0, "a stream stayed open");
  g_played = nullptr;
  return 0;
}
