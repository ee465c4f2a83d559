/*
 * Serves the host's file calls from byte vectors held in a map by path. The constructor installs
 * the callbacks in the test host and makes its object the current one, which the free functions
 * reach through a file-scope pointer. A caller assigns a reference to a path, opens the reference,
 * then reads or writes through the function table the opened stream carries. Both kinds of table
 * lead to the same two routines, which count the call, inject a fault if one is due, and work on
 * the path's pieces.
 */
#include "diag/mem_files.h"

#include <string.h>

namespace {

// The callbacks get no context argument, so they find their state here. Objects may nest if they
// end in reverse order, since each destructor puts back the pointer its constructor found.
mem_files* g_mf = nullptr;
std::map<std::string, std::string> g_refs;  // temporary reference -> path

std::string ref_text(const char* ref8) {
  std::string s(ref8, 8);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// A handle is a position in `streams` plus one, 0 meaning none. mf_close leaves the object in the
// vector, so later handles do not shift.
mem_files::stream_obj* obj_of(uint32_t handle) {
  if (handle == 0 || handle > g_mf->streams.size()) return nullptr;
  return g_mf->streams[handle - 1].get();
}

int32_t do_read(mem_files::stream_obj* s, const uint8_t** data, int32_t* length) {
  ++g_mf->reads;
  // The count is raised first, so 1 fails the first read and the default 0 matches none. A failed
  // read leaves the position unmoved.
  if (g_mf->fail_read_at == g_mf->reads) return g_mf->fault_status;
  auto& pieces = g_mf->files[s->path];
  const size_t want = *length > 0 ? static_cast<size_t>(*length) : 0;
  s->delivered.clear();
  if (g_mf->byte_mode) {
    // With two pieces of 80 bytes, a request for 100 takes 80 from the first and 20 from the
    // second, leaving the offset at 20.
    while (s->delivered.size() < want && s->piece < pieces.size()) {
      const auto& p = pieces[s->piece];
      const size_t n = std::min(want - s->delivered.size(), p.size() - s->offset);
      s->delivered.insert(s->delivered.end(), p.begin() + static_cast<long>(s->offset),
                          p.begin() + static_cast<long>(s->offset + n));
      s->offset += n;
      if (s->offset == p.size()) {
        ++s->piece;
        s->offset = 0;
      }
    }
    if (s->delivered.empty() && want > 0) return HOST_S_EOD;
  } else {
    if (s->piece >= pieces.size()) return HOST_S_EOD;
    // A record read uses up its piece even when less was asked for: 50 bytes wanted of 80 drops
    // the other 30.
    const auto& p = pieces[s->piece++];
    s->delivered.assign(p.begin(), p.begin() + static_cast<long>(std::min(want, p.size())));
  }
  // Exactly the bytes delivered, so that a reader going past them is caught.
  s->delivered.shrink_to_fit();
  *data = s->delivered.data();
  *length = static_cast<int32_t>(s->delivered.size());
  return 0;
}

int32_t do_write(mem_files::stream_obj* s, const void* data, int32_t length) {
  ++g_mf->writes;
  // Recorded before the fault check, so a failed write has its length listed but adds no piece.
  g_mf->write_lengths.push_back(length);
  if (g_mf->fail_write_at == g_mf->writes) return g_mf->fault_status;
  const auto* p = static_cast<const uint8_t*>(data);
  g_mf->files[s->path].emplace_back(p, p + length);
  return 0;
}

int32_t mf_read(uint32_t handle, const uint8_t** data, int32_t* length, int32_t*) {
  return do_read(obj_of(handle), data, length);
}
int32_t mf_write(uint32_t handle, const void* data, int32_t length, int32_t) {
  return do_write(obj_of(handle), data, length);
}
int32_t mf_rewind(uint32_t handle, const char*) {
  auto* s = obj_of(handle);
  s->piece = s->offset = 0;
  return 0;
}
// The alternative table: called with the stream object itself, and the handle word of
// such streams is left 0 so a call through the main table would be caught.
int32_t mf_alt_read(host_stream* st, const uint8_t** data, int32_t* length, int32_t*) {
  return do_read(reinterpret_cast<mem_files::stream_obj*>(st), data, length);
}
int32_t mf_alt_write(host_stream* st, const void* data, int32_t length, int32_t) {
  return do_write(reinterpret_cast<mem_files::stream_obj*>(st), data, length);
}

const stream_functions kFunctions{nullptr, mf_read, mf_write, nullptr, mf_rewind};
const stream_functions kNoFunctions{};
const stream_alt_functions kAlt{nullptr, nullptr, nullptr, nullptr, nullptr, mf_alt_read,
                                mf_alt_write};

int32_t mf_assign(char* ref8, uint32_t, const char*, const char* path, int32_t length,
                  uint32_t) {
  static int counter = 0;
  char name[16];
  // Five digits keep the name at exactly the eight characters copied to ref8, which gets no
  // terminator.
  snprintf(name, sizeof name, "MEM%05d", ++counter % 100000);
  memcpy(ref8, name, 8);
  g_refs[name] = std::string(path, static_cast<size_t>(length));
  ++g_mf->open_refs;
  return 0;
}

int32_t mf_clear(const char* ref8, uint32_t) {
  if (g_refs.erase(ref_text(ref8))) --g_mf->open_refs;
  return 0;
}

int32_t mf_open(host_stream** stream, const char* ref8, uint32_t, file_open_request* req) {
  if (g_mf->open_status) return g_mf->open_status;
  auto r = g_refs.find(ref_text(ref8));
  if (r == g_refs.end()) return HOST_S_NOTFOUND;
  // Opening for writing empties or creates the file; other opens need it to exist.
  const bool writing = (req->open_flags & 3u) == 2u;
  if (writing) {
    g_mf->files[r->second].clear();
  } else if (!g_mf->files.count(r->second)) {
    return HOST_S_NOTFOUND;
  }
  auto s = std::make_unique<mem_files::stream_obj>();
  s->path = r->second;
  s->writing = writing;
  if (g_mf->use_alt) {
    s->head.handle = 0;
    s->head.functions = &kNoFunctions;
    s->head.alt = &kAlt;
  } else {
    // Taken before the push below, so size plus one is the place this stream will have.
    s->head.handle = static_cast<uint32_t>(g_mf->streams.size() + 1);
    s->head.functions = &kFunctions;
  }
  *stream = &s->head;
  req->stream = &s->head;
  g_mf->streams.push_back(std::move(s));
  ++g_mf->open_streams;
  return 0;
}

int32_t mf_close(host_stream*, uint32_t) {
  --g_mf->open_streams;
  return g_mf->close_status;
}

int32_t mf_info(host_stream*, const char*, uint32_t, uint32_t, uint32_t, stream_info* info) {
  info->record_length = g_mf->record_length;
  info->buffer_size = 4096;
  return 0;
}

}  // namespace

mem_files::mem_files(test_host& th) : previous_(g_mf) {
  g_mf = this;
  th.set(HOST_C_host_fileref_assign, HOST_F_host_fileref_assign, reinterpret_cast<void*>(mf_assign));
  th.set(HOST_C_host_fileref_clear, HOST_F_host_fileref_clear, reinterpret_cast<void*>(mf_clear));
  th.set(HOST_C_host_file_open, HOST_F_host_file_open, reinterpret_cast<void*>(mf_open));
  th.set(HOST_C_host_file_close, HOST_F_host_file_close, reinterpret_cast<void*>(mf_close));
  th.set(HOST_C_host_stream_info, HOST_F_host_stream_info, reinterpret_cast<void*>(mf_info));
}

mem_files::~mem_files() {
  g_mf = previous_;
  g_refs.clear();
}

mem_files* mem_files::current() { return g_mf; }

mem_files::bytes mem_files::content(const std::string& path) const {
  bytes all;
  auto f = files.find(path);
  if (f == files.end()) return all;
  for (const auto& p : f->second) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<size_t> mem_files::piece_lengths(const std::string& path) const {
  std::vector<size_t> v;
  auto f = files.find(path);
  if (f != files.end())
    for (const auto& p : f->second) v.push_back(p.size());
  return v;
}

// `piece` must be above zero, as the loop steps by it. 200 bytes at 80 become 80, 80 and 40; empty
// data leaves a file that exists but has no pieces.
void mem_files::put(const std::string& path, const bytes& data, size_t piece) {
  auto& pieces = files[path];
  pieces.clear();
  for (size_t i = 0; i < data.size(); i += piece)
    pieces.emplace_back(data.begin() + static_cast<long>(i),
                        data.begin() + static_cast<long>(std::min(data.size(), i + piece)));
}
