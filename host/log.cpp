// The log and formatting services: host_log renders the module's severity tags and hands
// each line to the sink (stderr or the embedder's callback); host_format and
// host_format_text format into the caller's buffer. The last failure text of a thread is
// kept here too.
#include <stdio.h>
#include <string.h>

#include "host_internal.h"

namespace {

thread_local std::string t_last_error;
// Whether the last tagged line of this thread was shown: continuation lines follow it.
thread_local bool t_last_shown = true;
thread_local uint64_t t_error_lines = 0;

struct tag {
  const char* text;
  size_t length;
  const char* prefix;
  int32_t severity;
};
// "%-3z" first: it also starts with '%'.
constexpr tag kTags[] = {{"%-3z", 4, "      ", VYR_LOG_CONTINUE},
                         {"%1z", 3, "ERROR: ", VYR_LOG_ERROR},
                         {"%2z", 3, "WARNING: ", VYR_LOG_WARNING},
                         {"%3z", 3, "NOTE: ", VYR_LOG_NOTE}};

// The tag at the head of a format, or null; the tag is taken off before formatting, as its
// letters would otherwise read as a conversion.
const tag* head_tag(const char* fmt) {
  for (const tag& t : kTags)
    if (strncmp(fmt, t.text, t.length) == 0) return &t;
  return nullptr;
}

// A severity tag further in a format is text, not a conversion (printf would refuse the
// whole format for it): it is written as given.
std::string escape_inner_tags(const char* fmt) {
  std::string out;
  for (const char* p = fmt; *p;) {
    if (p[0] == '%' && p[1] == '%') {
      out.append(p, 2);
      p += 2;
      continue;
    }
    if (p[0] == '%') {
      if (const tag* t = head_tag(p)) {
        out += '%';
        out.append(t->text, t->length);
        p += t->length;
        continue;
      }
    }
    out += *p++;
  }
  return out;
}

bool shown(vyr_host* host, int32_t severity, const char* text) {
  const int32_t level = host ? host->log_level.load() : VYR_LOG_NOTE;
  switch (severity) {
    case VYR_LOG_CONTINUE:
      return t_last_shown && level > VYR_LOG_NONE;
    case VYR_LOG_PLAIN:
      // Untagged lines that begin with "ERROR:" are errors; others count as notes.
      return strncmp(text, "ERROR:", 6) == 0 ? level >= VYR_LOG_ERROR : level >= VYR_LOG_NOTE;
    default:
      return severity <= level;
  }
}

}  // namespace

// The module's formats write pointers as "0x%p": the host's %p gives the hexadecimal digits
// alone (glibc's would add a second "0x"). Only a plain "%p" is rewritten, to "%lx".
static_assert(sizeof(void*) == sizeof(unsigned long), "pointers print as unsigned long");
static std::string bare_pointers(const char* fmt) {
  std::string out;
  for (const char* p = fmt; *p;) {
    if (p[0] == '%' && p[1] == '%') {
      out.append(p, 2);
      p += 2;
    } else if (p[0] == '%' && p[1] == 'p') {
      out += "%lx";
      p += 2;
    } else {
      out += *p++;
    }
  }
  return out;
}

std::string vh_vformat(const char* fmt, va_list ap) {
  if (!fmt) return {};
  std::string rewritten;
  if (strstr(fmt, "%p")) {
    rewritten = bare_pointers(fmt);
    fmt = rewritten.c_str();
  }
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  const int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return fmt;  // a format printf refuses is shown as it stands
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), fmt, ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

uint64_t vh_error_lines() { return t_error_lines; }

void vh_log_line(vyr_host* host, int32_t severity, const char* text) {
  if (!text) text = "";
  if (severity == VYR_LOG_ERROR || (severity == VYR_LOG_PLAIN && strncmp(text, "ERROR:", 6) == 0))
    ++t_error_lines;
  const bool show = shown(host, severity, text);
  if (severity != VYR_LOG_CONTINUE) t_last_shown = show;
  if (!show) return;
  if (!host) {
    fprintf(stderr, "%s\n", text);
    return;
  }
  std::lock_guard<std::mutex> lock(host->log_mutex);
  if (host->log_sink) {
    host->log_sink(host->log_user, severity, text);
  } else {
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
  }
}

void vh_logf(int32_t severity, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string body = vh_vformat(fmt, ap);
  va_end(ap);
  const char* prefix = "";
  for (const tag& t : kTags)
    if (t.severity == severity) prefix = t.prefix;
  vh_log_line(vh_current(), severity, (prefix + body).c_str());
}

void vh_set_last_error(const std::string& text) { t_last_error = text; }

void vh_fail(const std::string& text) {
  vh_set_last_error(text);
  vh_logf(VYR_LOG_ERROR, "%s", text.c_str());
}

extern "C" {

int32_t vh_host_log(const char* fmt, ...) {
  if (!fmt) return 0;
  const tag* t = head_tag(fmt);
  va_list ap;
  va_start(ap, fmt);
  const std::string rest = escape_inner_tags(t ? fmt + t->length : fmt);
  std::string body = vh_vformat(rest.c_str(), ap);
  va_end(ap);
  if (t) body.insert(0, t->prefix);
  vh_log_line(vh_current(), t ? t->severity : VYR_LOG_PLAIN, body.c_str());
  return 0;
}

int32_t vh_host_format(char* buffer, int32_t size, const char* fmt, ...) {
  if (!buffer || size <= 0 || !fmt) return 0;
  va_list ap;
  va_start(ap, fmt);
  std::string text = vh_vformat(fmt, ap);
  va_end(ap);
  const size_t n = text.size() < static_cast<size_t>(size) ? text.size() : static_cast<size_t>(size);
  memcpy(buffer, text.data(), n);
  return static_cast<int32_t>(n);
}

int32_t vh_host_format_text(char* buffer, int32_t size, const char* fmt, ...) {
  if (!buffer || size <= 0) return 0;
  if (!fmt) {
    buffer[0] = '\0';
    return 0;
  }
  va_list ap;
  va_start(ap, fmt);
  std::string text = vh_vformat(fmt, ap);
  va_end(ap);
  const size_t cap = static_cast<size_t>(size) - 1;
  const size_t n = text.size() < cap ? text.size() : cap;
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

const char* vyr_host_last_error(vyr_host*) { return t_last_error.c_str(); }

void vyr_host_set_log_sink(vyr_host* host, vyr_log_sink_fn sink, void* user) {
  if (!host) return;
  std::lock_guard<std::mutex> lock(host->log_mutex);
  host->log_sink = sink;
  host->log_user = user;
}

void vyr_host_set_log_level(vyr_host* host, int32_t level) {
  if (host && level >= VYR_LOG_NONE && level <= VYR_LOG_NOTE) host->log_level = level;
}

}  // extern "C"
