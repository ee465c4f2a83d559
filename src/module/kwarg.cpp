// igkwarg: the keyword-argument parser. Matches the blank-separated KEYWORD=value words of
// an option text against the caller's option descriptors and stores each value in the
// descriptor's variable. Normal mode cuts the text into terminated pieces in place and
// refuses unknown keywords; consuming mode takes the recognised words out of the text and
// leaves the others (upper-cased) for the next reader of the options.
#include <stdarg.h>
#include <string.h>

#include "image/record.h"
#include "module/bridge.h"
#include "module/text.h"
#include "vyrimgu/host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

bool known_kind(int32_t kind) {
  return kind == KW_TEXT || kind == KW_NAME8 || kind == KW_INT || kind == KW_BOOL ||
         kind == KW_FLAG;
}

void set_default(const kw_desc& d) {
  switch (d.kind) {
    case KW_TEXT:
      *static_cast<char**>(d.dest) = reinterpret_cast<char*>(d.dflt);
      break;
    case KW_NAME8: {
      const char* name = reinterpret_cast<const char*>(d.dflt);
      if (name) {
        memcpy(d.dest, name, 8);
      } else {
        memset(d.dest, ' ', 8);
      }
      break;
    }
    case KW_INT:
    case KW_BOOL:
      *static_cast<int32_t*>(d.dest) = static_cast<int32_t>(d.dflt);
      break;
    default:  // KW_FLAG
      *static_cast<int32_t*>(d.dest) = 0;
      break;
  }
}

// One word of the text, with the two characters the scan overwrites.
struct kw_word {
  char* start;          // first character of the word
  char* keyword;        // == start
  int32_t keyword_len;
  char* keyword_end;    // the character after the keyword ("=", blank or the end)
  char keyword_end_was;
  bool has_value = false;
  bool quoted = false;
  char* value = nullptr;
  int32_t value_len = 0;
  char* value_end = nullptr;  // the character that ended the value, overwritten with a NUL
  char value_end_was = 0;
  char* resume;               // where the scan goes on after this word

  void restore() {
    if (value_end) *value_end = value_end_was;
    *keyword_end = keyword_end_was;
  }
};

bool bool_value(const char* v, int32_t n, int32_t* out) {
  static const char* const kTrue[] = {"TRUE", "ON", "YES"};
  static const char* const kFalse[] = {"FALSE", "OFF", "NO"};
  for (const char* w : kTrue)
    if (wzstcom(v, n, w, static_cast<int32_t>(strlen(w))) == 0) return *out = 1, true;
  for (const char* w : kFalse)
    if (wzstcom(v, n, w, static_cast<int32_t>(strlen(w))) == 0) return *out = 0, true;
  return false;
}

// Stores a matched word's value in the descriptor's variable.
int32_t store(const kw_desc& d, const kw_word& w, img_allocator* alloc, bool consuming,
              bool* allocated) {
  if (d.kind == KW_FLAG) {
    if (w.has_value) return IMG_E_FLAGVALUE;
    *static_cast<int32_t*>(d.dest) = 1;
    return IMG_OK;
  }
  if (!w.has_value || w.value_len == 0) return IMG_E_NOVALUE;
  switch (d.kind) {
    case KW_BOOL: {
      int32_t b = 0;
      if (!bool_value(w.value, w.value_len, &b)) return IMG_E_BADBOOL;
      *static_cast<int32_t*>(d.dest) = b;
      return IMG_OK;
    }
    case KW_INT: {
      int32_t number = 0, extra = 0;
      if (host_text_to_number(w.value, w.value_len, 1, &number, &extra) != 0)
        return IMG_E_BADNUM;
      *static_cast<int32_t*>(d.dest) = number;
      return IMG_OK;
    }
    case KW_NAME8:
      text_copy_field(w.value, w.value_len, static_cast<char*>(d.dest), 8);
      return IMG_OK;
    default: {  // KW_TEXT
      char** var = static_cast<char**>(d.dest);
      if (!consuming) {
        *var = w.value;
        return IMG_OK;
      }
      if (!alloc) return IMG_E_NOMEM;
      const int32_t size = w.value_len + 2;
      auto* copy = static_cast<char*>(alloc->alloc(alloc, size, IMG_AF_TEXT));
      if (!copy) return IMG_E_NOMEM;
      memcpy(copy, w.value, static_cast<size_t>(w.value_len) + 1);
      // A keyword given twice: the copy made for the earlier occurrence is released, so
      // the caller is left owning only the buffer its variable points to.
      if (*allocated && *var) img_free(alloc, *var, static_cast<int32_t>(strlen(*var)) + 2);
      *var = copy;
      *allocated = true;
      return IMG_OK;
    }
  }
}

// Cuts the next word at `p` (not a blank, not the end). Returns 0 or IMG_E_BADVALUE for a
// quote that never closes; either way the keyword and value went to host_msg_args.
int32_t cut_word(char* p, kw_word* w) {
  w->start = w->keyword = p;
  while (*p && *p != '=' && *p != ' ') ++p;
  w->keyword_end = p;
  w->keyword_end_was = *p;
  w->keyword_len = static_cast<int32_t>(p - w->keyword);
  char* q = p;
  if (*q == ' ') {
    while (*q == ' ') ++q;
  }
  int32_t rc = IMG_OK;
  if (*q == '=') {
    w->has_value = true;
    ++q;
    while (*q == ' ') ++q;
    if (*q == '"' || *q == '\'') {
      const char quote = *q;
      w->quoted = true;
      w->value = q + 1;
      char* close = strchr(w->value, quote);
      if (!close) {
        w->value_len = static_cast<int32_t>(strlen(w->value));
        w->resume = w->value + w->value_len;
        rc = IMG_E_BADVALUE;
      } else {
        w->value_len = static_cast<int32_t>(close - w->value);
        w->value_end = close;
        w->value_end_was = *close;
        *close = '\0';
        w->resume = close + 1;
      }
    } else {
      w->value = q;
      while (*q && *q != ' ') ++q;
      w->value_len = static_cast<int32_t>(q - w->value);
      if (*q == ' ') {
        w->value_end = q;
        w->value_end_was = ' ';
        *q = '\0';
        w->resume = q + 1;
      } else {
        w->resume = q;
      }
    }
  } else {
    w->resume = q;  // the keyword stands alone; the next word starts here
  }
  *w->keyword_end = '\0';
  host_msg_args(2, static_cast<const char*>(w->keyword), w->keyword_len + 1,
                static_cast<const char*>(w->has_value ? w->value : nullptr),
                w->has_value ? w->value_len + 1 : 0);
  return rc;
}

}  // namespace

extern "C" int32_t igkwarg(img_allocator* alloc, char* text, uint32_t mode, int32_t count, ...) {
  va_list args;
  va_start(args, count);

  // Defaults first; a descriptor that cannot be used ends the call before the text is read.
  {
    va_list ap;
    va_copy(ap, args);
    for (int32_t i = 0; i < count; ++i) {
      const kw_desc d = va_arg(ap, kw_desc);
      if (!known_kind(d.kind) || d.dest == nullptr) {
        host_log("%1zOption descriptor %d (%s) has kind 0x%X%s.", i + 1,
                 d.keyword ? d.keyword : "", static_cast<unsigned>(d.kind),
                 d.dest ? ", which is not an option kind" : " and no variable");
        va_end(ap);
        va_end(args);
        host_error_signal(1);
        return IMG_E_BADARG;
      }
      set_default(d);
    }
    va_end(ap);
  }

  const bool consuming = (mode & KW_CONSUME) != 0;
  // Descriptors whose variable holds a text copy made by this call (consuming mode).
  uint64_t allocated_mask = 0;
  int32_t rc = IMG_OK;
  char* p = text;
  while (p) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    kw_word w{};
    rc = cut_word(p, &w);
    if (rc != IMG_OK) {
      if (consuming) w.restore();
      break;
    }
    // The word is upper-cased as it is tried against the descriptors; with none to try it
    // stays as written.
    if (count > 0) {
      host_upcase(w.keyword, w.keyword_len + 1);
      if (w.has_value && !w.quoted && w.value_len > 0) host_upcase(w.value, w.value_len);
    }

    bool matched = false;
    va_list ap;
    va_copy(ap, args);
    for (int32_t i = 0; i < count; ++i) {
      const kw_desc d = va_arg(ap, kw_desc);
      if (!d.keyword ||
          wzstcom(w.keyword, w.keyword_len + 1, d.keyword,
                  static_cast<int32_t>(strlen(d.keyword)) + 1) != 0)
        continue;
      matched = true;
      bool allocated = i < 64 && (allocated_mask >> i & 1u);
      rc = store(d, w, alloc, consuming, &allocated);
      if (allocated && i < 64) allocated_mask |= uint64_t{1} << i;
      break;
    }
    va_end(ap);
    if (rc != IMG_OK) {
      if (consuming) w.restore();
      break;
    }
    if (!matched) {
      if (!consuming) {
        rc = IMG_E_UNKKEY;
        break;
      }
      w.restore();
      p = w.resume;
      continue;
    }
    if (consuming) {
      // Take the word out: the rest of the text, with its NUL, moves over its start.
      text_move(w.resume, w.start, static_cast<int32_t>(strlen(w.resume)) + 1);
      p = w.start;
    } else {
      p = w.resume;
    }
  }
  va_end(args);
  if (rc != IMG_OK) host_error_signal(1);
  return rc;
}
