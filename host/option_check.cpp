// Checks option texts that come from outside a program (a person, a file, another process)
// before they reach the module. A few option words are for the calling program alone:
// $PREOPEN tells igread and igwrite that the name argument is the address of a stream the
// program opened itself, so a text that carries it makes the module take the bytes of a
// name as a stream. The check cuts the text into words exactly as the module's option
// parser does (blank-separated KEYWORD, KEYWORD=value, values quoted with " or '), so a
// word the parser would take as a keyword cannot hide from it.
#include <string.h>

#include <string>

#include "host_internal.h"

namespace {

// Keywords that make the module take a name argument as a pointer.
constexpr const char* kCallerOnly[] = {"$PREOPEN"};

bool caller_only(const char* keyword, size_t length) {
  for (const char* w : kCallerOnly) {
    if (strlen(w) != length) continue;
    bool same = true;
    for (size_t i = 0; i < length && same; ++i) {
      char c = keyword[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == w[i];
    }
    if (same) return true;
  }
  return false;
}

constexpr vh_message kCheckMessages[] = {
    {VYR_HOST_E_CALLERONLY, VYR_LOG_ERROR,
     "the option %1 is for programs that pass an open stream; an option text given from "
     "outside cannot carry it",
     "an option text given from outside carries a word only the calling program may give"},
};
vh_message_registrar g_check_messages(kCheckMessages,
                                      sizeof kCheckMessages / sizeof kCheckMessages[0]);

}  // namespace

extern "C" int32_t vyr_option_text_check(const char* text, char* word, size_t size) {
  if (word && size > 0) word[0] = '\0';
  if (!text) return 0;
  const char* p = text;
  while (true) {
    while (*p == ' ') ++p;
    if (*p == '\0') return 0;
    // The keyword runs to "=", a blank or the end.
    const char* keyword = p;
    while (*p && *p != '=' && *p != ' ') ++p;
    const size_t keyword_length = static_cast<size_t>(p - keyword);
    if (caller_only(keyword, keyword_length)) {
      const std::string found(keyword, keyword_length);
      if (word && size > 0) {
        const size_t n = found.size() < size - 1 ? found.size() : size - 1;
        memcpy(word, found.data(), n);
        word[n] = '\0';
      }
      vh_set_last_error("the option " + found +
                        " is for programs that pass an open stream; an option text given "
                        "from outside cannot carry it");
      return VYR_HOST_E_CALLERONLY;
    }
    const char* q = p;
    while (*q == ' ') ++q;
    if (*q != '=') {
      p = q;  // the keyword stands alone; the next word starts here
      continue;
    }
    ++q;
    while (*q == ' ') ++q;
    if (*q == '"' || *q == '\'') {
      const char* close = strchr(q + 1, *q);
      if (!close) return 0;  // the parser refuses an unclosed quote; nothing follows it
      p = close + 1;
    } else {
      while (*q && *q != ' ') ++q;
      p = *q == ' ' ? q + 1 : q;
    }
  }
}
