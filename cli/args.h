// The command line's words: a cursor over them and the parsers of the small value forms
// the options take (numbers, WxH sizes, comma lists). Malformed words throw usage_error,
// which main turns into one line on stderr and exit status 2.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace vyrimg {

struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class arg_cursor {
 public:
  explicit arg_cursor(std::vector<std::string> words) : words_(std::move(words)) {}
  bool done() const { return pos_ >= words_.size(); }
  const std::string& peek() const { return words_[pos_]; }
  std::string take() { return words_[pos_++]; }
  size_t pos() const { return pos_; }
  const std::string& at(size_t k) const { return words_[k]; }
  // The value of option `opt`: the next word, which must exist.
  std::string value(const std::string& opt);

 private:
  std::vector<std::string> words_;
  size_t pos_ = 0;
};

// A whole word as a number; `what` names it in the message ("--rotate").
long parse_int(const std::string& text, const std::string& what);
double parse_double(const std::string& text, const std::string& what);
// "WxH" (each part may be -1 where the caller allows it).
void parse_size(const std::string& text, const std::string& what, long& w, long& h);
// Exactly `count` comma-separated whole numbers.
std::vector<long> parse_list(const std::string& text, size_t count, const std::string& what);

// The words as typed, made plain for the commands' parsers: "--name=value" becomes
// "--name" and "value", and "--" ends the options, so that every later word is a name
// (one that begins with "-" is given as "./-..." so no parser takes it for an option).
std::vector<std::string> plain_words(const std::vector<std::string>& typed);

// True for words that look like options ("--x", "-x") but not "-" or negative numbers.
bool is_option(const std::string& word);

}  // namespace vyrimg
