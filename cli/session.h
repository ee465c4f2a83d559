// One open host for the command line: the module loaded through vyrhost.h, its operation
// vector, a task and the host's allocator, and the host's log caught so that each command
// decides what of it a person sees.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vyrimgu/host.h"
#include "vyrimgu/image.h"
#include "vyrimgu/module.h"
#include "vyrimgu/vector.h"

struct vyr_host;

namespace vyrimg {

// What one thread keeps of the host's log while it runs operations: the lines in the order
// the host rendered them, and where to echo them as they come.
struct log_capture {
  std::vector<std::string> lines;
  FILE* echo = nullptr;
  // Why the latest operation failed, in the module's words: its first error line, else the
  // first untagged line that no note or warning owns (some operations say why that way).
  std::string reason;
  bool error_seen = false;
  bool note_open = false;
  std::string step;  // the option of the operation now running, for the lines shown
  bool held = false;
};

struct session_config {
  bool verbose = false;        // every log line of the host goes to stderr
  bool debug = false;          // the log lines as the module wrote them
  std::string libraries;       // "NAME=/dir;..." added in front of the host's library map
  bool system_library_writable = false;  // catalogs of VYRHELP may be written
  std::string display;         // the host's display setting; "" the default
};

class session {
 public:
  session() = default;
  ~session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Opens the host and loads the module; on failure `error` says why in the host's words.
  int32_t open(const session_config& config, std::string& error);

  // The task of the calling thread: a worker's own (see worker_scope), else the host's.
  host_task* task() const;
  img_allocator* alloc() const { return alloc_; }
  // The operation vector and the host, for the operations of libvyrops.
  const img_vector* vector() const { return vector_; }
  ::vyr_host* host() const { return host_; }
  // The operation in `slot`, as its function type: op<igrot90_fn>(IMG_SLOT_IGROT90).
  template <class F>
  F op(int slot) const {
    return reinterpret_cast<F>(vector_->slot[slot]);
  }

  // Forgets the names the host was given for an earlier failure and the reason the module
  // gave for it (before each operation).
  void fresh();
  // The host's message text for a result code, citing the names it was last given.
  std::string status_text(int32_t rc) const;
  // What a person is told when the latest operation failed with `rc`: the reason the module
  // logged (without its tag and operation name), else the host's text for the code.
  std::string failure_text(int32_t rc) const;
  // The command line's own reason for a failure it found before calling the module.
  void set_reason(const std::string& why);
  // The option that asked for the operation now running ("--quant"), named in the log lines
  // shown under --verbose in place of the operation's own name; "" between steps.
  void set_step(const std::string& option);
  bool module_version(version_record& out) const;
  // The host's memory ceiling in bytes.
  int64_t memory_limit() const;

  // While an echo stream is set, each log line of the calling thread is written there as
  // the host renders it; lines are always kept too (take_log hands them over and forgets
  // them).
  void echo(FILE* to);
  std::vector<std::string> take_log();
  // While held, lines are kept but not shown (--verbose) or echoed.
  void hold(bool on);
  // The lines kept from `mark` (an earlier log_size()) on, taken out of the log.
  size_t log_size() const;
  std::vector<std::string> take_log_from(size_t mark);
  // A line of the command line's own for stderr; a worker's is kept with its file's lines.
  void tell(const std::string& line);

  // A worker thread's own task and log, in force while the scope lives on that thread.
  class worker_scope {
   public:
    explicit worker_scope(session& s);
    ~worker_scope();
    worker_scope(const worker_scope&) = delete;
    worker_scope& operator=(const worker_scope&) = delete;
    bool ok() const { return task_ != nullptr; }
    log_capture& log() { return log_; }

   private:
    session& s_;
    host_task* task_ = nullptr;
    log_capture log_;
  };

  void free_image(img_record*& image) const;
  void free_block(void* block, int32_t size) const;

  // The log sink's entry (called by the host).
  void on_log(int severity, const char* text);

 private:
  log_capture& current_log();
  const log_capture& current_log() const;

  ::vyr_host* host_ = nullptr;
  const img_vector* vector_ = nullptr;
  host_task* task_ = nullptr;
  img_allocator* alloc_ = nullptr;
  bool verbose_ = false;
  bool debug_ = false;
  log_capture log_;
};

}  // namespace vyrimg
