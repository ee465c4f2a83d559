// Written files: where an output's bytes go while they are written, and how they take the
// old file's place once every byte is on the disk. One path for every file the host
// writes (images, dump files, any file a module writes through a stream); catalogs, which
// SQLite writes in place, share the check of whether an old file may be replaced.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

#include "stream.h"
#include "temporaries.h"

namespace {

std::string dir_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string mode_text(mode_t mode) {
  char buf[16];
  snprintf(buf, sizeof buf, "mode %04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

std::string owner_text(uid_t uid) {
  struct passwd pw, *found = nullptr;
  char buf[1024];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found) return found->pw_name;
  return "uid " + std::to_string(uid);
}

// A refusal whose message cites the place and a detail.
int32_t refuse(int32_t status, const std::string& subject, const std::string& detail,
               const std::string& why) {
  vh_set_msg_args({subject, detail});
  vh_set_last_error(why);
  return status;
}

// The failure of a finished output: what went wrong, and whether the old file (or no file)
// is still what stands there.
int32_t not_written(vh_stream* s, const char* step, int err, bool untouched) {
  const std::string end = untouched ? (s->existed ? "the file stays as it was."
                                                  : "no file was made.")
                                    : "the file may be damaged.";
  vh_set_msg_args({s->what});
  vh_fail(s->what + " was not written: " + step + ": " + strerror(err) + "; " + end);
  return vh_errno_status(err);
}

// Extended attributes (ACLs among them) of the old file, given to the new one where the
// file system takes them; one that is refused is left out, which never widens access.
void copy_xattrs(const std::string& from, int to) {
  const ssize_t size = listxattr(from.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  const ssize_t got = listxattr(from.c_str(), names.data(), names.size());
  if (got <= 0) return;
  for (size_t at = 0; at < static_cast<size_t>(got);) {
    const char* name = names.data() + at;
    at += strlen(name) + 1;
    const ssize_t n = getxattr(from.c_str(), name, nullptr, 0);
    if (n < 0) continue;
    std::vector<char> value(static_cast<size_t>(n) + 1);
    const ssize_t v = getxattr(from.c_str(), name, value.data(), value.size());
    if (v >= 0) fsetxattr(to, name, value.data(), static_cast<size_t>(v), 0);
  }
}

bool write_all(int fd, const char* p, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

int sync_dir(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = vh_sync(fd);
  const int e = errno;
  close(fd);
  errno = e;
  return rc;
}

// The new bytes take the old file's place by a rename: owner, mode and extended attributes
// first, then the bytes to the disk, then the name, then the directory to the disk.
int32_t rename_into_place(vh_stream* s) {
  mode_t mode = s->final_mode;
  if (s->final_uid != static_cast<uid_t>(-1) && fchown(s->fd, s->final_uid, s->final_gid) != 0) {
    // The group alone may still be kept; a set-id bit never passes to another owner.
    if (fchown(s->fd, static_cast<uid_t>(-1), s->final_gid) != 0) mode &= ~S_ISGID;
    mode &= ~S_ISUID;
  }
  if (fchmod(s->fd, mode) != 0) return not_written(s, "its mode could not be set", errno, true);
  if (s->existed) copy_xattrs(s->final_path, s->fd);
  if (vh_sync(s->fd) != 0)
    return not_written(s, "it could not be synced to the disk", errno, true);
  const int fd = s->fd;
  s->fd = -1;
  if (close(fd) != 0 && errno != EINTR) return not_written(s, "closing it failed", errno, true);
  if (rename(s->temp_path.c_str(), s->final_path.c_str()) != 0)
    return not_written(s, "it could not be put in place", errno, true);
  vh_temp_forget(s->temp_path);
  s->temp_path.clear();
  if (sync_dir(dir_of(s->final_path)) != 0) {
    const int e = errno;
    vh_set_msg_args({s->what});
    vh_fail(s->what + " was written, but its directory could not be synced to the disk: " +
            strerror(e));
    return vh_errno_status(e);
  }
  return 0;
}

// The new bytes are copied into the old file, which stays the same file (its links, owner,
// mode and attributes with it). Room for them is taken first, so a full disk leaves the
// old file whole; a signal that would end the process waits for the copy.
int32_t copy_into_place(vh_stream* s) {
  struct stat ts;
  if (fstat(s->fd, &ts) != 0) return not_written(s, "its new bytes cannot be read", errno, true);
  const int out = open(s->final_path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) return not_written(s, "it cannot be opened for writing", errno, true);
  struct stat os;
  if (fstat(out, &os) != 0 || os.st_dev != s->final_dev || os.st_ino != s->final_ino) {
    close(out);
    return not_written(s, "another file took its place meanwhile", EEXIST, true);
  }
  if (ts.st_size > os.st_size && fallocate(out, 0, 0, ts.st_size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    const int e = errno;
    close(out);
    return not_written(s, "there is no room for it", e, true);
  }
  vh_signal_hold hold;
  std::vector<char> buf(1 << 20);
  off_t at = 0;
  int32_t status = 0;
  while (status == 0) {
    const ssize_t n = pread(s->fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = not_written(s, "its new bytes cannot be read", errno, at == 0);
    } else if (n == 0) {
      break;
    } else if (!write_all(out, buf.data(), static_cast<size_t>(n), at)) {
      status = not_written(s, "copying into it failed", errno, false);
    } else {
      at += n;
    }
  }
  if (status == 0 && ftruncate(out, at) != 0)
    status = not_written(s, "it could not be cut to its new length", errno, false);
  if (status == 0 && vh_sync(out) != 0)
    status = not_written(s, "it could not be synced to the disk", errno, false);
  if (close(out) != 0 && status == 0 && errno != EINTR)
    status = not_written(s, "closing it failed", errno, false);
  return status;
}

// The memory that caches a file about to be replaced is given back before the new bytes
// take memory of their own: the old bytes stay on the disk, and the file stays as it was
// until the rename. Only a hint: a file that cannot be opened for it keeps its cache.
void drop_cached_pages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

}  // namespace

int32_t vh_check_replaceable(const std::string& path, const struct stat& st,
                             const std::string& shown) {
  if ((st.st_mode & 0222) == 0)
    return refuse(VYR_HOST_E_PROTECTED, shown, mode_text(st.st_mode),
                  shown + " is write-protected (" + mode_text(st.st_mode) + ")");
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    const int e = errno;
    const std::string detail = e == EROFS ? "it is on a read-only file system"
                                          : mode_text(st.st_mode) + ", owner " +
                                                owner_text(st.st_uid) + ": " + strerror(e);
    return refuse(VYR_HOST_E_NOTWRITABLE, shown, detail,
                  "cannot write " + shown + ": " + detail);
  }
  return 0;
}

int32_t vh_output_open(vyr_host* host, const std::string& full, vh_stream* s) {
  std::string target = full;
  struct stat st;
  bool exists = lstat(target.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // A link is followed to the file it names; a link to nowhere makes that file.
    if (char* real = realpath(target.c_str(), nullptr)) {
      target = real;
      free(real);
      exists = lstat(target.c_str(), &st) == 0;
    } else if (errno == ENOENT) {
      std::vector<char> to(4096);
      const ssize_t n = readlink(full.c_str(), to.data(), to.size() - 1);
      if (n > 0) {
        const std::string named(to.data(), static_cast<size_t>(n));
        target = named[0] == '/' ? named : dir_of(full) + "/" + named;
        exists = lstat(target.c_str(), &st) == 0;
      }
    }
  }
  const bool held = vh_temp_held(full) || vh_temp_held(target);
  if (vh_temp_name(base_of(target)) && !held)
    return refuse(VYR_HOST_E_TEMPNAME, full, "", full + " is named like a temporary file");
  if (exists && S_ISDIR(st.st_mode)) {
    vh_place_failed(full, full + " is a directory, not a file");
    return VYR_HOST_E_ISDIR;
  }
  if (exists && (!S_ISREG(st.st_mode) || held)) {
    // A device or a pipe is written into as it stands; so is a
    // temporary file of this process, which is somebody's scratch file already.
    if (!held)
      if (const int32_t rc = vh_check_replaceable(target, st, full)) return rc;
    const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | (held ? O_TRUNC : 0));
    if (fd < 0) {
      const int e = errno;
      vh_place_failed(full, "cannot write " + full + ": " + strerror(e));
      return vh_errno_status(e);
    }
    s->fd = fd;
    return 0;
  }
  if (exists) {
    if (const int32_t rc = vh_check_replaceable(target, st, full)) return rc;
    s->existed = true;
    s->final_dev = st.st_dev;
    s->final_ino = st.st_ino;
    s->final_uid = st.st_uid;
    s->final_gid = st.st_gid;
    // A file of several hard links stays one file: its new bytes are copied into it.
    s->in_place = st.st_nlink > 1;
    if (!s->in_place) drop_cached_pages(target);
  }
  const std::string dir = dir_of(target), name = base_of(target);
  std::string temp;
  int fd = vh_temp_create(dir, name, temp);
  int e = errno;
  if (fd < 0 && exists && (e == EACCES || e == EPERM || e == EROFS)) {
    // A directory that takes no new file may still hold a file that can be rewritten.
    s->in_place = true;
    fd = vh_temp_create(vh_temp_dir(), name, temp);
    if (fd < 0) e = errno;
  }
  if (fd < 0) {
    if (e == ENOENT)
      return refuse(HOST_S_NOTFOUND, dir, "", "the directory " + dir + " does not exist");
    if (e == ENOTDIR) return refuse(VYR_HOST_E_NOTDIR, dir, "", dir + " is not a directory");
    vh_place_failed(dir, "cannot make a file in " + dir + ": " + strerror(e));
    return vh_errno_status(e);
  }
  s->fd = fd;
  s->temp_path = temp;
  s->final_path = target;
  s->final_mode = exists ? (st.st_mode & 07777) : (0666 & ~host->umask);
  return 0;
}

// Every kWritebackStep bytes the disk is set to writing what has come since the last time;
// the call returns once the writes are queued. Its failure shows again in the sync at the
// end, which is checked, so it is not acted on here.
constexpr int64_t kWritebackStep = int64_t{16} << 20;

void vh_output_wrote(vh_stream* s, size_t n) {
  if (s->temp_path.empty()) return;
  s->written += static_cast<int64_t>(n);
  if (s->written - s->writeback_from < kWritebackStep) return;
  sync_file_range(s->fd, s->writeback_from, s->written - s->writeback_from,
                  SYNC_FILE_RANGE_WRITE);
  s->writeback_from = s->written;
}

int32_t vh_output_finish(vh_stream* s) {
  if (!vh_stream_output_sound(s)) {
    vh_logf(VYR_LOG_ERROR, "%s was not written: %s; %s", s->what.c_str(),
            s->failed ? "a write to it failed" : "an error was reported while it was written",
            s->existed ? "the file stays as it was." : "no file was made.");
    vh_set_msg_args({s->what});
    return VYR_HOST_E_IO;
  }
  return s->in_place ? copy_into_place(s) : rename_into_place(s);
}
