// The host's temporary files: where a written file's new bytes wait until they are whole,
// and the scratch files of the command line. Each is named ".NAME.vyrtmp-PID-XXXXXX" after
// the file it stands for and the process that made it, held under an exclusive lock while
// that process lives, and registered so that a signal that ends the process removes it.
// A later process removes, once per directory, those whose maker is gone and whose lock is
// free. Only host/*.cpp include this header.
#pragma once
#include <string>

// Makes a new temporary file in `dir` standing for `name` (a file name, no directory):
// its descriptor (read and write, mode 0600, locked), and its path in `path`; -1 with errno
// when it cannot be made. Stale temporaries of `dir` are removed first (once per process).
int vh_temp_create(const std::string& dir, const std::string& name, std::string& path);
// The temporary at `path` is no longer this process's: it was renamed into place or removed.
void vh_temp_forget(const std::string& path);
// Removes the temporary at `path` and forgets it.
void vh_temp_remove(const std::string& path);
// True when the file name (no directory) has the form of a temporary file's.
bool vh_temp_name(const std::string& name);
// True when `path` is a temporary file this process made and still holds.
bool vh_temp_held(const std::string& path);
// The directory for temporaries that stand beside nothing: TMPDIR, else /tmp.
std::string vh_temp_dir();

// While a finished output is copied over an old file in place, a signal that would end the
// process waits until the copy is done.
struct vh_signal_hold {
  vh_signal_hold();
  ~vh_signal_hold();
  vh_signal_hold(const vh_signal_hold&) = delete;
  vh_signal_hold& operator=(const vh_signal_hold&) = delete;
};

// fsync, with the failures a test asked for (vh_test_fail_syncs).
int vh_sync(int fd);
