/*
 * Turns the words typed on a command line into plain values. plain_words rewrites the whole list
 * first, so an arg_cursor over the result meets each option and its value as separate words. The
 * value parsers then take one word each; parse_size and parse_list cut theirs into pieces and hand
 * each to parse_int, so its rules hold for them too.
 */
#include "args.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace vyrimg {

// The option word must already be taken, since this returns whatever comes next, even a word that
// begins with "-".
std::string arg_cursor::value(const std::string& opt) {
  if (done()) throw usage_error(opt + " needs a value");
  return take();
}

long parse_int(const std::string& text, const std::string& what) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose: "0x1F" is 31 and "010" is 8.
  long v = std::strtol(s, &end, 0);
  // Empty text needs its own test, as strtol then stops on the terminator just as after a good
  // number. The 32-bit limits let callers narrow the long to int32_t without loss.
  if (text.empty() || *end != '\0' || errno == ERANGE || v > INT32_MAX || v < INT32_MIN)
    throw usage_error(what + ": \"" + text + "\" is not a whole number");
  return v;
}

double parse_double(const std::string& text, const std::string& what) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s, &end);
  // strtod accepts "inf" and "nan", so isfinite has to turn them away.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    throw usage_error(what + ": \"" + text + "\" is not a number");
  return v;
}

void parse_size(const std::string& text, const std::string& what, long& w, long& h) {
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos) throw usage_error(what + ": \"" + text + "\" is not WxH");
  w = parse_int(text.substr(0, x), what);
  h = parse_int(text.substr(x + 1), what);
}

std::vector<long> parse_list(const std::string& text, size_t count, const std::string& what) {
  std::vector<long> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // At the last piece comma is npos and substr clamps the huge length to the end of the text. A
    // trailing comma, as in "1,2,", leaves an empty piece that parse_int refuses.
    out.push_back(parse_int(text.substr(start, comma - start), what));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (out.size() != count)
    throw usage_error(what + ": \"" + text + "\" needs " + std::to_string(count) +
                      " comma-separated numbers");
  return out;
}

namespace {

// The long options of every command that take no value.
constexpr const char* kFlags[] = {
    "--quiet", "--verbose", "--debug", "--time", "--write-system-library", "--help",
    "--version", "--invert", "--to24", "--smooth", "--keep-cmap",
    "--json", "--skip-locate"};

}  // namespace

std::vector<std::string> plain_words(const std::vector<std::string>& typed) {
  std::vector<std::string> out;
  bool names_only = false;
  for (const std::string& w : typed) {
    if (names_only) {
      out.push_back(w.size() > 1 && w[0] == '-' ? "./" + w : w);
    } else if (w == "--") {
      names_only = true;
    } else if (w.compare(0, 2, "--") == 0 && w.find('=') != std::string::npos &&
               w.find('=') > 2) {
      // Only the first "=" splits: "--out=a=b" gives "--out" and "a=b". "--=x" has its "=" at
      // index 2 and passes through unchanged.
      const size_t eq = w.find('=');
      const std::string name = w.substr(0, eq);
      // An option that stands alone would leave its "value" behind as a name.
      for (const char* flag : kFlags)
        if (name == flag) throw usage_error(name + " takes no value (\"" + w + "\")");
      out.push_back(name);
      out.push_back(w.substr(eq + 1));
    } else {
      out.push_back(w);
    }
  }
  return out;
}

bool is_option(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  // A digit or a dot after the dash marks a number, so "-1" and "-.5" can stand as values while
  // "-j" is an option.
  return !(word[1] >= '0' && word[1] <= '9') && word[1] != '.';
}

}  // namespace vyrimg
