#include "session.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "vyrhost.h"

namespace vyrimg {
namespace {

void sink(void* user, int32_t severity, const char* text) {
  static_cast<session*>(user)->on_log(severity, text);
}

// A worker thread's task and log; null on the main thread.
thread_local host_task* t_task = nullptr;
thread_local log_capture* t_log = nullptr;

}  // namespace

session::~session() {
  if (!host_) return;
  // Every block the module took from the host's allocator should be back by now.
  int64_t blocks = 0, bytes = 0;
  vyr_host_allocator_stats(host_, &blocks, &bytes);
  if (verbose_ && blocks != 0)
    std::fprintf(stderr, "vyrimg: %lld blocks (%lld bytes) of the module's memory were not freed\n",
                 static_cast<long long>(blocks), static_cast<long long>(bytes));
  vyr_host_close(host_);
}

int32_t session::open(const session_config& config, std::string& error) {
  vyr_host_config c;
  vyr_host_config_default(&c);
  std::string libraries = config.libraries;
  if (c.libraries && *c.libraries) libraries += (libraries.empty() ? "" : ";") + std::string(c.libraries);
  if (!libraries.empty()) c.libraries = libraries.c_str();
  c.system_library_writable = config.system_library_writable ? 1 : 0;
  // The host's own formats and the clipboard need a display: without one named, an
  // off-screen true-colour display stands in, as it shows every image as it is.
  if (!c.display || !*c.display || std::strcmp(c.display, "none") == 0) c.display = "virtual:truecolor";
  if (!config.display.empty()) c.display = config.display.c_str();
  c.log_sink = sink;
  c.log_user = this;
  c.log_level = VYR_LOG_NOTE;
  verbose_ = config.verbose;
  debug_ = config.debug;
  int32_t rc = vyr_host_open(&c, &host_);
  if (rc != 0) {
    const char* why = vyr_host_last_error(nullptr);
    error = why && *why ? why : "the host could not be opened";
    host_ = nullptr;
    return rc;
  }
  // Ctrl-C, SIGTERM or SIGHUP in the middle of a write leaves no temporary file behind.
  vyr_host_catch_signals();
  vector_ = vyr_host_vector(host_);
  task_ = vyr_host_task(host_);
  alloc_ = vyr_host_allocator(host_);
  return 0;
}

void session::fresh() {
  if (host_) vyr_host_clear_msg_args(host_);
  log_capture& log = current_log();
  log.reason.clear();
  log.error_seen = false;
  log.note_open = false;
}

log_capture& session::current_log() { return t_log ? *t_log : log_; }
const log_capture& session::current_log() const { return t_log ? *t_log : log_; }

namespace {

// "1 colours" -> "1 colour": counts of one read as they should.
std::string singular_ones(std::string text) {
  static const std::pair<const char*, const char*> words[] = {
      {" colours", " colour"}, {" colors", " color"}, {" entries", " entry"},
      {" pixels", " pixel"},   {" bytes", " byte"},   {" steps", " step"},
      {" differences", " difference"}};
  for (size_t at = 0; (at = text.find('1', at)) != std::string::npos; ++at) {
    if (at > 0 && (std::isdigit(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '.'))
      continue;
    for (const auto& [many, one] : words) {
      const size_t n = std::strlen(many);
      if (text.compare(at + 1, n, many) != 0) continue;
      const size_t end = at + 1 + n;
      if (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) continue;
      text.replace(at + 1, n, one);
      break;
    }
  }
  return text;
}

// The length of an operation's name at the start of `text` ("igquant"), else 0.
size_t operation_name(const std::string& text, size_t from) {
  if (text.compare(from, 2, "ig") != 0) return 0;
  size_t k = from + 2;
  while (k < text.size() && (std::islower(static_cast<unsigned char>(text[k])) ||
                             std::isdigit(static_cast<unsigned char>(text[k]))))
    k++;
  if (k == from + 2 || (k < text.size() && text[k] != ':' && text[k] != ' ')) return 0;
  return k - from;
}

// A log line as a person is shown it: the operation's own name becomes the option that
// asked for it (or goes, with its colon, when none did).
std::string shown_line(const std::string& text, const std::string& step) {
  size_t head = 0;
  for (const char* tag : {"ERROR: ", "WARNING: ", "NOTE: ", "      "})
    if (text.compare(0, std::strlen(tag), tag) == 0) {
      head = std::strlen(tag);
      break;
    }
  std::string out = text;
  if (size_t n = operation_name(out, head)) {
    if (!step.empty()) out.replace(head, n, step);
    else if (out.compare(head + n, 2, ": ") == 0) out.erase(head, n + 2);
  }
  return singular_ones(out);
}

// "ERROR: igquant: 0 colours asked" -> "0 colours asked"; "      Only 90 ..." -> "Only 90 ...".
std::string plain_reason(std::string text) {
  static const char* const tags[] = {"ERROR: ", "WARNING: ", "NOTE: "};
  for (const char* tag : tags)
    if (text.compare(0, std::strlen(tag), tag) == 0) {
      text.erase(0, std::strlen(tag));
      break;
    }
  // Some lines begin with the colon of a dropped prefix (": Cannot open dump file ...").
  size_t start = text.find_first_not_of(" \t:");
  text.erase(0, start == std::string::npos ? text.size() : start);
  // The operation's own name leads some lines; the command line names the step instead.
  if (size_t k = operation_name(text, 0)) {
    if (text.compare(k, 2, ": ") == 0) text.erase(0, k + 2);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return singular_ones(text);
}

}  // namespace

void session::set_reason(const std::string& why) {
  log_capture& log = current_log();
  log.reason = why;
  log.error_seen = true;
}

void session::set_step(const std::string& option) { current_log().step = option; }

std::string session::failure_text(int32_t rc) const {
  const log_capture& log = current_log();
  if (!log.reason.empty()) return log.reason;
  return status_text(rc);
}

std::string session::status_text(int32_t rc) const {
  std::vector<char> buf(512);
  int32_t n = vyr_host_status_text(host_, rc, buf.data(), buf.size());
  if (n >= static_cast<int32_t>(buf.size())) {
    buf.resize(static_cast<size_t>(n) + 1);
    vyr_host_status_text(host_, rc, buf.data(), buf.size());
  }
  std::string text = singular_ones(buf.data());
  // A failure is reported on one line.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  if (text.empty()) text = "failed";
  return text;
}

int64_t session::memory_limit() const { return vyr_host_memory_limit(host_); }

bool session::module_version(version_record& out) const {
  return vyr_host_module_version(host_, &out) == 0;
}

host_task* session::task() const { return t_task ? t_task : task_; }

// A worker's lines are kept for its file's summary rather than echoed as they come.
void session::echo(FILE* to) {
  if (!t_log) log_.echo = to;
}

std::vector<std::string> session::take_log() {
  std::vector<std::string> out;
  out.swap((t_log ? *t_log : log_).lines);
  return out;
}

void session::hold(bool on) { current_log().held = on; }

size_t session::log_size() const { return current_log().lines.size(); }

std::vector<std::string> session::take_log_from(size_t mark) {
  std::vector<std::string>& lines = current_log().lines;
  if (mark > lines.size()) mark = lines.size();
  std::vector<std::string> out(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end());
  lines.resize(mark);
  return out;
}

void session::tell(const std::string& line) {
  if (t_log) t_log->lines.push_back(line);
  else std::fprintf(stderr, "%s\n", line.c_str());
}

void session::on_log(int severity, const char* text) {
  log_capture& log = current_log();
  if (severity == VYR_LOG_ERROR) {
    // The first error is the cause; later ones are the layers above saying they failed too.
    if (!log.error_seen) log.reason = plain_reason(text);
    log.error_seen = true;
    log.note_open = false;
  } else if (severity == VYR_LOG_NOTE || severity == VYR_LOG_WARNING) {
    log.note_open = true;
  } else if (!log.error_seen && !log.note_open && log.reason.empty()) {
    log.reason = plain_reason(text);
  }
  // A worker's lines are shown with its file's summary, not as they come. --debug shows
  // them as the module wrote them.
  const std::string shown = debug_ ? std::string(text) : shown_line(text, log.step);
  if (!log.held) {
    if (verbose_ && !t_log) std::fprintf(stderr, "%s\n", shown.c_str());
    else if (log.echo) std::fprintf(log.echo, "%s\n", shown.c_str());
  }
  log.lines.push_back(shown);
  if (log.lines.size() > 1000 && !log.held)
    log.lines.erase(log.lines.begin(), log.lines.begin() + 500);
}

session::worker_scope::worker_scope(session& s) : s_(s) {
  task_ = vyr_host_task_new(s.host_);
  if (!task_) return;
  t_task = task_;
  t_log = &log_;
}

session::worker_scope::~worker_scope() {
  if (!task_) return;
  t_task = nullptr;
  t_log = nullptr;
  vyr_host_task_free(s_.host_, task_);
}

void session::free_image(img_record*& image) const {
  if (!image) return;
  op<igfree_fn>(IMG_SLOT_IGFREE)(alloc_, image);
  image = nullptr;
}

void session::free_block(void* block, int32_t size) const {
  if (block) alloc_->free(alloc_, block, size, size < 0 ? 4u : 0u);
}

}  // namespace vyrimg
