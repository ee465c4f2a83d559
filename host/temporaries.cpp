// Temporary files: made with a name that tells their maker, locked while it lives,
// registered for removal when a signal ends the process, and removed by a later process
// once their maker is provably gone (its pid answers no more and the lock is free).
#include "temporaries.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "host_internal.h"

namespace {

constexpr char kMark[] = ".vyrtmp-";
constexpr size_t kMarkLength = sizeof kMark - 1;
constexpr size_t kRandomLength = 6;
// Room left in a file name for the leading dot, the mark, a pid, a dash and the random part.
constexpr size_t kNameRoom = 200;

// The register a signal handler reads: a slot is free, being filled, or holds the path of
// a live temporary. A handler reads only slots that hold a path, and a slot is filled only
// while no handler is running (see register_path), so the handler never reads a path
// being written.
enum slot_state : int { kFree = 0, kFilling = 1, kLive = 2 };
struct slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
constexpr int kSlots = 128;
slot g_slots[kSlots];
std::atomic<int> g_cleaning{0};      // a handler is removing the temporaries
std::atomic<int> g_holds{0};         // copies in place that a signal waits for
std::atomic<int> g_pending{0};       // the signal that waits for them
std::atomic<int> g_fail_syncs_skip{0}, g_fail_syncs{0};
std::mutex g_mutex;                  // register changes and the swept directories
std::set<std::string> g_swept;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int register_path(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    // A handler that started before this slot was taken may still read it: leave it.
    if (g_cleaning.load()) {
      g_slots[i].state.store(kFree);
      return -1;
    }
    memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].state.store(kLive);
    return i;
  }
  return -1;  // a full register: the file is still removed by a later process
}

void unregister_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (slot& s : g_slots)
    if (s.state.load() == kLive && path == s.path) {
      s.state.store(kFree);
      return;
    }
}

void remove_all() {
  g_cleaning.store(1);
  for (slot& s : g_slots)
    if (s.state.load() == kLive) unlink(s.path);
}

// Ends the process as the signal would have: default action, the signal let through.
[[noreturn]] void die_of(int sig) {
  remove_all();
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void on_signal(int sig) {
  if (g_holds.load() > 0) {
    g_pending.store(sig);
    return;
  }
  die_of(sig);
}

// The pid a temporary's name tells, or 0 when the name is not a temporary's.
long name_pid(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return 0;
  const size_t mark = name.rfind(kMark);
  if (mark == std::string::npos || mark < 1) return 0;
  size_t p = mark + kMarkLength;
  long pid = 0;
  const size_t digits = p;
  while (p < name.size() && name[p] >= '0' && name[p] <= '9' && p - digits < 10)
    pid = pid * 10 + (name[p++] - '0');
  if (p == digits || p >= name.size() || name[p] != '-') return 0;
  ++p;
  if (name.size() - p != kRandomLength) return 0;
  for (; p < name.size(); ++p) {
    const char c = name[p];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return 0;
  }
  return pid > 0 ? pid : 0;
}

// Removes the temporaries of `dir` whose maker is gone: its pid is not a live process and
// nobody holds the file's lock (a live maker elsewhere, or under another pid namespace,
// still does).
void sweep(const std::string& dir) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_swept.insert(dir).second) return;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const int dfd = dirfd(d);
  const long self = static_cast<long>(getpid());
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const long pid = name_pid(name);
    if (pid == 0 || pid == self || pid > INT_MAX) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlinkat(dfd, name.c_str(), 0);
    close(fd);
  }
  closedir(d);
}

bool random_part(char* out) {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kRandomLength];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  for (size_t i = 0; i < kRandomLength; ++i) out[i] = kDigits[bytes[i] % (sizeof kDigits - 1)];
  return true;
}

}  // namespace

int vh_temp_create(const std::string& dir, const std::string& name, std::string& path) {
  sweep(dir);
  std::string base = name.substr(0, kNameRoom);
  if (!base.empty() && base[0] == '.') base.erase(0, 1);
  const std::string head = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + "." + base +
                           kMark + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[kRandomLength];
    if (!random_part(tail)) return -1;
    path = head + std::string(tail, kRandomLength);
    // Registered before it exists, so that no moment passes in which a signal could leave it.
    const int slot = register_path(path);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int e = errno;
      if (slot >= 0) unregister_path(path);
      errno = e;
      if (e == EEXIST) continue;
      return -1;
    }
    // The lock says "its maker lives" to a later process; it goes when the maker does.
    flock(fd, LOCK_EX | LOCK_NB);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

void vh_temp_forget(const std::string& path) { unregister_path(path); }

void vh_temp_remove(const std::string& path) {
  unlink(path.c_str());
  unregister_path(path);
}

bool vh_temp_name(const std::string& name) { return name_pid(name) != 0; }

bool vh_temp_held(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const slot& s : g_slots)
    if (s.state.load() == kLive && path == s.path) return true;
  return false;
}

std::string vh_temp_dir() {
  const char* t = getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

vh_signal_hold::vh_signal_hold() { g_holds.fetch_add(1); }

vh_signal_hold::~vh_signal_hold() {
  if (g_holds.fetch_sub(1) == 1) {
    const int sig = g_pending.exchange(0);
    if (sig != 0) die_of(sig);
  }
}

int vh_sync(int fd) {
  if (g_fail_syncs.load() > 0) {
    if (g_fail_syncs_skip.load() > 0) {
      g_fail_syncs_skip.fetch_sub(1);
    } else {
      g_fail_syncs.fetch_sub(1);
      errno = EIO;
      return -1;
    }
  }
  int rc;
  do {
    rc = fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Tests only: the next `count` syncs after `skip` good ones fail with EIO.
extern "C" void vh_test_fail_syncs(int skip, int count) {
  g_fail_syncs_skip.store(skip);
  g_fail_syncs.store(count);
}

extern "C" {

int32_t vyr_host_catch_signals(void) {
  for (int sig : kSignals) {
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) != 0) return VYR_HOST_E_BADARG;
    if (now.sa_handler != SIG_DFL) continue;  // the program's own handler stays
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int other : kSignals) sigaddset(&sa.sa_mask, other);
    if (sigaction(sig, &sa, nullptr) != 0) return VYR_HOST_E_BADARG;
  }
  return 0;
}

void vyr_host_remove_temporaries(void) { remove_all(); }

int32_t vyr_host_temp_file(vyr_host*, const char* dir, const char* name, char* path,
                           size_t size, int* fd) {
  if (!path || size == 0 || !fd) return VYR_HOST_E_BADARG;
  *fd = -1;
  path[0] = '\0';
  std::string made;
  const int f = vh_temp_create(dir && *dir ? dir : vh_temp_dir(), name && *name ? name : "vyrimg",
                               made);
  if (f < 0) {
    vh_set_last_error("cannot make a temporary file in " +
                      std::string(dir && *dir ? dir : vh_temp_dir()) + ": " + strerror(errno));
    return vh_errno_status(errno);
  }
  if (made.size() >= size) {
    close(f);
    vh_temp_remove(made);
    return VYR_HOST_E_TRUNCATED;
  }
  memcpy(path, made.c_str(), made.size() + 1);
  *fd = f;
  return 0;
}

int32_t vyr_host_temp_remove(vyr_host*, const char* path) {
  if (!path) return VYR_HOST_E_BADARG;
  if (!vh_temp_held(path)) return VYR_HOST_E_BADARG;
  vh_temp_remove(path);
  return 0;
}

}  // extern "C"
