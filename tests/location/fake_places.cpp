/*
 * Answers the host's file reference, file, directory, member, stream and catalog services from the
 * sets and maps of the current fake_places. The constructor makes its object current and registers
 * the functions with the test host; the destructor restores the previous object, so nested fakes
 * must end in reverse order. An open logs its call, looks the place up and raises a counter on
 * success; the matching close lowers it. Directory and catalog handles are really pointers to
 * strings holding a path or key, which the member and entry services read back to find their
 * contents.
 */
#include "location/fake_places.h"

#include <string.h>

namespace {

// The service functions get no context argument, so they reach the fake through this pointer. It
// does not own the object, and they use it without a null check: a fake must be alive whenever a
// service runs.
fake_places* g_fp = nullptr;
const stream_functions kNoFunctions{};
// Serves as an identity: this file compares the pointer in fp_cat_lookup and does not dereference
// it.
host_cat_search* const kSearchService = reinterpret_cast<host_cat_search*>(0x5EA4C4);

// Reads exactly eight bytes, so the reference needs no terminator. Blank and NUL padding are both
// dropped: "MYREF" plus three blanks gives "MYREF", the form used as map key.
std::string ref_text(const char* ref8) {
  std::string s(ref8, 8);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// A negative length counts as 0. Unlike ref_text, this strips blanks but keeps trailing NULs.
std::string stripped(const char* t, int32_t n) {
  std::string s(t, static_cast<size_t>(n > 0 ? n : 0));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Temporary references: "TMPnnnnn" -> path.
std::map<std::string, std::string>& temp_refs() {
  // Lives for the whole test program, not for one fake, so a reference that is not cleared stays
  // here after its fake_places is gone.
  static std::map<std::string, std::string> m;
  return m;
}

// Handles are numbered from 1. The streams vector only grows, so a handle is not reused within one
// fake and a closed stream's pointer stays valid until the fake is destroyed.
host_stream* new_stream(const std::string& what) {
  auto s = std::make_unique<fake_places::stream_obj>();
  s->head.handle = static_cast<uint32_t>(g_fp->streams.size() + 1);
  s->head.functions = &kNoFunctions;
  s->what = what;
  // Taken before the move, which leaves s null. The object itself stays where it is on the heap
  // when the vector grows.
  host_stream* h = &s->head;
  g_fp->streams.push_back(std::move(s));
  return h;
}

// Temporary references are tried before the named ones; an empty string means the reference is
// unknown.
std::string path_of_ref(const char* ref8) {
  const std::string r = ref_text(ref8);
  auto t = temp_refs().find(r);
  if (t != temp_refs().end()) return t->second;
  auto n = g_fp->named_refs.find(r);
  if (n != g_fp->named_refs.end()) return n->second;
  return std::string();
}

int32_t fp_assign(char* ref8, uint32_t, const char*, const char* path, int32_t length, uint32_t) {
  static int counter = 0;
  char name[16];
  // The remainder keeps the number to five digits, so the name is exactly the eight characters
  // that the memcpy stores, without a terminator: the first call gives "TMP00001".
  snprintf(name, sizeof name, "TMP%05d", ++counter % 100000);
  memcpy(ref8, name, 8);
  temp_refs()[name] = std::string(path, static_cast<size_t>(length));
  ++g_fp->open_refs;
  g_fp->calls.push_back("assign " + std::string(path, static_cast<size_t>(length)));
  return 0;
}

int32_t fp_clear(const char* ref8, uint32_t) {
  const std::string r = ref_text(ref8);
  g_fp->calls.push_back("clear " + r);
  // Counts down only when something was erased, so clearing a named reference or clearing twice
  // cannot push open_refs below zero.
  if (temp_refs().erase(r)) --g_fp->open_refs;
  return 0;
}

int32_t fp_file_open(host_stream** stream, const char* ref8, uint32_t, file_open_request* req) {
  // Recorded before the scripted status is looked at, so a test can inspect the request of an open
  // that fails.
  g_fp->last_file_request = *req;
  g_fp->calls.push_back("file_open " + ref_text(ref8));
  if (g_fp->file_open_status) return g_fp->file_open_status;
  const std::string path = path_of_ref(ref8);
  if (path.empty() || !g_fp->files.count(path)) return HOST_S_NOTFOUND;
  *stream = new_stream("file " + path);
  req->stream = *stream;
  ++g_fp->open_files;
  return 0;
}

int32_t fp_file_close(host_stream*, uint32_t) {
  g_fp->calls.push_back("file_close");
  --g_fp->open_files;
  // A service without a scripted status gets a new map entry of 0. The counter has already gone
  // down, so a close that reports failure still counts as closed.
  return g_fp->close_status["file_close"];
}

int32_t fp_dir_open(host_dir** dir, const char* ref8, uint32_t) {
  g_fp->calls.push_back("dir_open " + ref_text(ref8));
  if (g_fp->dir_open_status) return g_fp->dir_open_status;
  const std::string path = path_of_ref(ref8);
  if (!g_fp->dirs.count(path)) return HOST_S_NOTFOUND;
  // Held through unique_ptr so the string's address, which becomes the directory handle, survives
  // growth of the vector.
  g_fp->dir_objs.push_back(std::make_unique<std::string>(path));
  *dir = reinterpret_cast<host_dir*>(g_fp->dir_objs.back().get());
  ++g_fp->open_dirs;
  return 0;
}

int32_t fp_dir_close(host_dir*, uint32_t) {
  g_fp->calls.push_back("dir_close");
  --g_fp->open_dirs;
  return g_fp->close_status["dir_close"];
}

int32_t fp_member_open(host_stream** stream, host_dir* dir, const char* name, int32_t length,
                       const char* options8, file_open_request* req) {
  g_fp->last_file_request = *req;
  const std::string member(name, static_cast<size_t>(length));
  g_fp->calls.push_back("member_open " + member + "|" + std::string(options8, 8));
  // Turns the handle back into the path stored by fp_dir_open.
  const std::string& path = *reinterpret_cast<std::string*>(dir);
  if (!g_fp->dirs[path].count(member)) return HOST_S_NOTFOUND;
  *stream = new_stream("member " + member);
  ++g_fp->open_members;
  return 0;
}

int32_t fp_member_close(host_stream*, uint32_t) {
  g_fp->calls.push_back("member_close");
  --g_fp->open_members;
  return g_fp->close_status["member_close"];
}

int32_t fp_member_check(host_dir* dir, const char* name, int32_t length,
                        const char* options8) {
  const std::string member(name, static_cast<size_t>(length));
  g_fp->calls.push_back("member_check " + member + "|" + std::string(options8, 8));
  if (g_fp->member_check_status) return g_fp->member_check_status;
  const std::string& path = *reinterpret_cast<std::string*>(dir);
  // An absent member is HOST_S_NOMEMBER here, while fp_member_open answers HOST_S_NOTFOUND for the
  // same case.
  return g_fp->dirs[path].count(member) ? 0 : HOST_S_NOMEMBER;
}

int32_t fp_stream_info(host_stream*, const char*, uint32_t, uint32_t item, uint32_t,
                       stream_info* info) {
  g_fp->calls.push_back("stream_info " + std::to_string(item));
  info->record_length = g_fp->record_length;
  info->buffer_size = 4096;
  return 0;
}

int32_t fp_cat_open(host_catalog** catalog, cat_open_request* req, uint32_t) {
  g_fp->last_cat_request = *req;
  // The library is a blank-padded field of eight and the name has its own length: "GRAPH" padded
  // to eight and "PICTS" give "GRAPH.PICTS".
  const std::string key =
      stripped(req->library, 8) + "." + std::string(req->name, static_cast<size_t>(req->name_length));
  g_fp->calls.push_back("cat_open " + key + " mode " + std::to_string(req->mode));
  // Only a negative status ends the open; a positive one is passed over and the lookup goes on.
  if (g_fp->cat_open_status < 0) return g_fp->cat_open_status;
  if (!g_fp->catalogs.count(key)) return HOST_S_CATNOTFOUND;
  g_fp->cat_objs.push_back(std::make_unique<std::string>(key));
  *catalog = reinterpret_cast<host_catalog*>(g_fp->cat_objs.back().get());
  ++g_fp->open_catalogs;
  return 0;
}

int32_t fp_cat_close(host_catalog*, uint32_t) {
  g_fp->calls.push_back("cat_close");
  --g_fp->open_catalogs;
  return g_fp->close_status["cat_close"];
}

int32_t fp_entry_open(host_stream** stream, entry_open_request* req, uint32_t) {
  g_fp->last_entry_request = *req;
  const std::string name(req->name, static_cast<size_t>(req->name_length));
  g_fp->calls.push_back("entry_open " + name + " " + std::string(req->type, 8));
  if (g_fp->entry_open_status) return g_fp->entry_open_status;
  // The handle may come from fp_cat_open or from search_catalog; both point to a string that is a
  // key of catalogs, "SEARCH" in the second case.
  const std::string& key = *reinterpret_cast<std::string*>(req->catalog);
  auto& entries = g_fp->catalogs[key];
  auto e = entries.find(name);
  // Creating adds the entry or gives an existing one the requested type. Without the flag the
  // entry must exist and its type must match in all eight bytes, blanks included.
  if (req->create_flags & ENTRY_CREATE) {
    entries[name].type = std::string(req->type, 8);
  } else if (e == entries.end() || e->second.type != std::string(req->type, 8)) {
    return HOST_S_NOTFOUND;
  }
  *stream = new_stream("entry " + name);
  ++g_fp->open_entries;
  return 0;
}

int32_t fp_entry_close(host_stream*, uint32_t) {
  g_fp->calls.push_back("entry_close");
  --g_fp->open_entries;
  return g_fp->close_status["entry_close"];
}

int32_t fp_cat_lookup(host_cat_search* service, uint32_t word, const char* library8,
                      const char* catalog, int32_t catalog_length, const char* entry,
                      int32_t entry_length, const char* type8, int32_t mode,
                      host_catalog** found) {
  (void)word;
  // A leading "?" in the recorded text shows that the caller passed some other service than the
  // one offered.
  g_fp->last_lookup = (service == kSearchService ? "" : "?") + stripped(library8, 8) + "|" +
                      std::string(catalog, static_cast<size_t>(catalog_length)) + "|" +
                      std::string(entry, static_cast<size_t>(entry_length)) + "|" +
                      std::string(type8, 8) + "|" + std::to_string(mode);
  g_fp->calls.push_back("cat_lookup");
  // Without the flag the caller's found pointer is left as it was, whatever status is returned.
  if (g_fp->lookup_gives_catalog) *found = g_fp->search_catalog();
  return g_fp->lookup_status;
}

}  // namespace

fake_places* fake_places::current() { return g_fp; }

fake_places::fake_places(test_host& th) : previous_(g_fp) {
  g_fp = this;
// Pastes the service name onto both constant prefixes, so one argument selects the class and
// function numbers under which the function is registered.
#define FP_SET(svc, fn) th.set(HOST_C_##svc, HOST_F_##svc, reinterpret_cast<void*>(&fn))
  FP_SET(host_fileref_assign, fp_assign);
  FP_SET(host_fileref_clear, fp_clear);
  FP_SET(host_file_open, fp_file_open);
  FP_SET(host_file_close, fp_file_close);
  FP_SET(host_dir_open, fp_dir_open);
  FP_SET(host_dir_close, fp_dir_close);
  FP_SET(host_member_open, fp_member_open);
  FP_SET(host_member_close, fp_member_close);
  FP_SET(host_member_check, fp_member_check);
  FP_SET(host_stream_info, fp_stream_info);
  FP_SET(host_cat_open, fp_cat_open);
  FP_SET(host_cat_close, fp_cat_close);
  FP_SET(host_entry_open, fp_entry_open);
  FP_SET(host_entry_close, fp_entry_close);
  FP_SET(host_cat_lookup, fp_cat_lookup);
#undef FP_SET
}

// The functions stay registered in the test host, so it must make no place calls once the last
// fake is gone.
fake_places::~fake_places() { g_fp = previous_; }

// Compares from the start of the entry: "clear" finds "clear TMP00001", and a prefix longer than
// the entry does not match.
bool fake_places::called(const std::string& prefix) const {
  for (auto& c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// Not counted in open_catalogs, because the search service owns it. Closing it by mistake takes
// the counter to -1, which makes all_closed fail.
host_catalog* fake_places::search_catalog() {
  search_catalog_ = "SEARCH";
  return reinterpret_cast<host_catalog*>(&search_catalog_);
}

void offer_catalog_search(test_host& th) {
  th.state.cat_search = kSearchService;
  th.state.cat_search_word = 7;
  th.task.options |= TASK_OPT_CATSEARCH;
}
