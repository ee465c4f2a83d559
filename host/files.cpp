// File references and files: references name paths (assigned by the embedder, or for a
// moment by the module for each path it opens), and a file is opened as a host stream.
#include <fcntl.h>
#include <string.h>

#include "stream.h"

namespace {

bool ref_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '#' || c == '$' ||
         c == '@';
}

// The reference of an 8-character field (blank-padded or NUL-terminated) in upper case;
// false when it is blank or holds a character a reference cannot have.
bool ref_name(const char* ref, size_t width, std::string& out) {
  out.clear();
  if (!ref) return false;
  size_t n = 0;
  while (n < width && ref[n] != '\0') ++n;
  while (n > 0 && ref[n - 1] == ' ') --n;
  for (size_t i = 0; i < n; ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!ref_char(c)) return false;
    out.push_back(c);
  }
  return !out.empty();
}

// A temporary reference name that is not in use: "#T000001", "#T000002", ...
std::string new_temp_name(vyr_host* host) {
  for (;;) {
    host->temp_ref_counter = host->temp_ref_counter % 999999 + 1;
    char name[16];
    snprintf(name, sizeof name, "#T%06u", host->temp_ref_counter);
    if (!host->filerefs.count(name)) return name;
  }
}

}  // namespace

bool vh_fileref_path(vyr_host* host, const char* ref8, std::string& path) {
  std::string name;
  if (!host || !ref_name(ref8, 8, name)) return false;
  std::lock_guard<std::mutex> lock(host->ref_mutex);
  auto it = host->filerefs.find(name);
  if (it == host->filerefs.end()) return false;
  path = it->second;
  return true;
}

extern "C" {

// `ref8` blank: a temporary reference is made and written into it; otherwise the
// reference it names is (re)assigned. The path is `length` bytes without trailing blanks.
int32_t vh_host_fileref_assign(char* ref8, uint32_t, const char*, const char* path,
                               int32_t length, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (!ref8 || !path || length < 0) return VYR_HOST_E_BADARG;
  std::string p(path, static_cast<size_t>(length));
  while (!p.empty() && p.back() == ' ') p.pop_back();
  if (p.empty()) return HOST_S_NONAME;
  if (p.find('\0') != std::string::npos) {
    vh_place_failed(p.substr(0, p.find('\0')), "a path holds a NUL byte");
    return VYR_HOST_E_BADNAME;
  }
  bool blank = true;
  for (int i = 0; i < 8; ++i) blank = blank && (ref8[i] == ' ' || ref8[i] == '\0');
  std::lock_guard<std::mutex> lock(host->ref_mutex);
  std::string name;
  if (blank) {
    name = new_temp_name(host);
    memcpy(ref8, name.data(), 8);
  } else if (!ref_name(ref8, 8, name)) {
    vh_place_failed(std::string(ref8, 8),
                    "\"" + std::string(ref8, 8) + "\" is not a file reference name");
    return VYR_HOST_E_BADNAME;
  }
  host->filerefs[name] = p;
  return 0;
}

int32_t vh_host_fileref_clear(const char* ref8, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  std::string name;
  if (!ref_name(ref8, 8, name)) return VYR_HOST_E_BADNAME;
  std::lock_guard<std::mutex> lock(host->ref_mutex);
  return host->filerefs.erase(name) ? 0 : VYR_HOST_E_NOREF;
}

// Open flag 2 writes (the file is made or emptied); otherwise the file is read.
int32_t vh_host_file_open(host_stream** stream, const char* ref8, uint32_t,
                          file_open_request* request) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (!stream || !request) return VYR_HOST_E_BADARG;
  *stream = nullptr;
  std::string path;
  if (!vh_fileref_path(host, ref8, path)) {
    const std::string ref(ref8 ? ref8 : "", ref8 ? strnlen(ref8, 8) : 0);
    vh_place_failed(ref, "the file reference \"" + ref + "\" is not assigned");
    return VYR_HOST_E_NOREF;
  }
  vh_stream* s = nullptr;
  const int32_t rc = vh_open_fd_stream(host, AT_FDCWD, path, path, vh_request_writes(request),
                                       vh_stream::source::file, &s);
  if (rc != 0) return rc;
  *stream = &s->head;
  request->stream = &s->head;
  return 0;
}

int32_t vh_host_file_close(host_stream* stream, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  vh_stream* s = vh_stream_find(host, stream);
  if (!s || s->from != vh_stream::source::file) return VYR_HOST_E_NOSTREAM;
  const int32_t rc = vh_stream_close_fd(s);
  vh_stream_drop(host, s);
  return rc;
}

int32_t vyr_host_fileref_set(vyr_host* host, const char* ref, const char* path) {
  if (!host || !ref || !path || !*path) return VYR_HOST_E_BADARG;
  std::string name;
  if (strlen(ref) > 8 || !ref_name(ref, 8, name)) return VYR_HOST_E_BADNAME;
  std::lock_guard<std::mutex> lock(host->ref_mutex);
  host->filerefs[name] = path;
  return 0;
}

int32_t vyr_host_fileref_clear(vyr_host* host, const char* ref) {
  if (!host || !ref) return VYR_HOST_E_BADARG;
  std::string name;
  if (strlen(ref) > 8 || !ref_name(ref, 8, name)) return VYR_HOST_E_BADNAME;
  std::lock_guard<std::mutex> lock(host->ref_mutex);
  return host->filerefs.erase(name) ? 0 : VYR_HOST_E_NOREF;
}

}  // extern "C"
