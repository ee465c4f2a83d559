// Directories and their members: a directory named by a file reference is opened once, and
// its members (files directly in it) are opened as host streams or tested for presence.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "stream.h"

// The host's dirs set holds the address of each directory handed out by vh_host_dir_open until it
// is closed; close_dir then releases both the descriptor and the object.
struct vh_dir {
  int fd = -1;
  std::string path;
};

namespace {

// Looks the address up before anything behind it is read, so null or a handle that is not in the
// set gives nullptr. It takes place_mutex itself and must not be called with that mutex held.
vh_dir* find_dir(vyr_host* host, host_dir* dir) {
  vh_dir* d = reinterpret_cast<vh_dir*>(dir);
  std::lock_guard<std::mutex> lock(host->place_mutex);
  return d && host->dirs.count(d) ? d : nullptr;
}

// A member name: `length` bytes without trailing blanks, naming a file directly in the
// directory (no '/', not "." or ".."), so a name can never reach outside it.
int32_t member_name(const char* name, int32_t length, std::string& out) {
  if (!name || length < 0) return VYR_HOST_E_BADARG;
  out.assign(name, static_cast<size_t>(length));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // A NUL inside the name is refused because system calls take a C string and would stop there,
  // acting on a shorter name than the one given.
  if (out.empty() || out == "." || out == ".." || out.find('/') != std::string::npos ||
      out.find('\0') != std::string::npos) {
    vh_place_failed(out, "\"" + out + "\" is not a member name (a file name without '/')");
    return VYR_HOST_E_BADNAME;
  }
  return 0;
}

void close_dir(vh_dir* d) {
  if (d->fd >= 0) close(d->fd);
  delete d;
}

}  // namespace

void vh_dirs_close_all(vyr_host* host) {
  std::set<vh_dir*> left;
  {
    std::lock_guard<std::mutex> lock(host->place_mutex);
    // Emptying the set in one step under the lock puts the directories out of find_dir's reach;
    // logging and closing then run without holding the mutex.
    left.swap(host->dirs);
  }
  for (vh_dir* d : left) {
    vh_logf(VYR_LOG_WARNING, "the directory %s was still open at close; closed", d->path.c_str());
    close_dir(d);
  }
}

extern "C" {

int32_t vh_host_dir_open(host_dir** dir, const char* ref8, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (!dir) return VYR_HOST_E_BADARG;
  *dir = nullptr;
  std::string path;
  if (!vh_fileref_path(host, ref8, path)) {
    // The reference needs no ending NUL: at most 8 bytes are read, and null gives an empty name in
    // the message.
    const std::string ref(ref8 ? ref8 : "", ref8 ? strnlen(ref8, 8) : 0);
    vh_place_failed(ref, "the directory reference \"" + ref + "\" is not assigned");
    return VYR_HOST_E_NOREF;
  }
  // O_DIRECTORY makes the open fail on anything but a directory, and O_CLOEXEC keeps the
  // descriptor from programs started by exec.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since the calls that build and report the message may change errno.
    const int e = errno;
    vh_place_failed(path, "cannot open the directory " + path + ": " + strerror(e));
    return vh_errno_status(e);
  }
  vh_dir* d = new (std::nothrow) vh_dir;
  if (!d) {
    close(fd);
    return VYR_HOST_E_NOMEM;
  }
  d->fd = fd;
  d->path = path;
  {
    std::lock_guard<std::mutex> lock(host->place_mutex);
    // From here find_dir accepts the handle, and vh_dirs_close_all closes it if the caller does
    // not.
    host->dirs.insert(d);
  }
  *dir = reinterpret_cast<host_dir*>(d);
  return 0;
}

int32_t vh_host_dir_close(host_dir* dir, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  vh_dir* d = find_dir(host, dir);
  if (!d) return VYR_HOST_E_BADARG;
  {
    std::lock_guard<std::mutex> lock(host->place_mutex);
    // Taken out of the set before it is freed, so the set does not keep a dangling pointer.
    host->dirs.erase(d);
  }
  close_dir(d);
  return 0;
}

int32_t vh_host_member_open(host_stream** stream, host_dir* dir, const char* name,
                            int32_t length, const char*, file_open_request* request) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (!stream || !request) return VYR_HOST_E_BADARG;
  *stream = nullptr;
  vh_dir* d = find_dir(host, dir);
  if (!d) return VYR_HOST_E_BADARG;
  std::string member;
  if (const int32_t rc = member_name(name, length, member)) return rc;
  vh_stream* s = nullptr;
  // The source tag given here is what vh_host_member_close asks for; a stream with another tag is
  // refused there.
  const int32_t rc = vh_open_fd_stream(host, d->fd, member, d->path + "/" + member,
                                       vh_request_writes(request), vh_stream::source::member, &s);
  if (rc != 0) return rc;
  s->what = d->path + "/" + member;
  *stream = &s->head;
  request->stream = &s->head;
  return 0;
}

int32_t vh_host_member_close(host_stream* stream, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  vh_stream* s = vh_stream_find(host, stream);
  if (!s || s->from != vh_stream::source::member) return VYR_HOST_E_NOSTREAM;
  // The stream is dropped even when closing reports an error, so the caller gets that status but
  // must not close the stream again.
  const int32_t rc = vh_stream_close_fd(s);
  vh_stream_drop(host, s);
  return rc;
}

// 0 when the member is there (a file or anything else of that name), HOST_S_NOMEMBER when
// it is not.
int32_t vh_host_member_check(host_dir* dir, const char* name, int32_t length, const char*) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  vh_dir* d = find_dir(host, dir);
  if (!d) return VYR_HOST_E_BADARG;
  std::string member;
  if (const int32_t rc = member_name(name, length, member)) return rc;
  struct stat st;
  // With no flags fstatat follows symbolic links, so a link whose target is gone counts as no
  // member.
  if (fstatat(d->fd, member.c_str(), &st, 0) == 0) return 0;
  return errno == ENOENT ? HOST_S_NOMEMBER : vh_errno_status(errno);
}

}  // extern "C"
