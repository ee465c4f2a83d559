// Fuzz target: the command line's argument parsers (the common options, every step option
// with its values, the number, size and list forms), driven in process over arbitrary
// words the way a conversion's command line is read. Whatever the words, parsing ends in a
// list of steps or a usage error; it never throws anything else (parsing opens no host and
// runs no operation) and leaves every step's values as numbers the words gave.
//
// Input: the words, separated by NUL bytes.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "harness.h"
#include "steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vyrimg;
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (!word.empty() || words.empty()) words.push_back(word);

  common_options opts;
  std::vector<step> steps;
  std::vector<std::string> names;
  step_parser sp;
  arg_cursor args(words);
  try {
    while (!args.done()) {
      const size_t at = args.pos();
      const std::string& w = args.peek();
      if (parse_common(args, opts) || sp.parse(args, steps)) {
        fuzz_check(args.pos() > at, "an option was taken without consuming its word");
        continue;
      }
      fuzz_check(args.pos() == at, "a word that is no option was consumed");
      if (is_option(w)) throw usage_error("unknown option " + w);
      names.push_back(args.take());
    }
    sp.finish(steps);
    for (const step& st : steps) {
      fuzz_check(!st.label.empty(), "a step without its option's name");
      fuzz_check(st.d == st.d, "a step's number is not a number");
    }
  } catch (const usage_error& e) {
    fuzz_check(e.what()[0] != '\0', "a usage error without a message");
  } catch (const std::bad_alloc&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz check failed: the parser threw \"%s\", not a usage error\n", e.what());
    std::abort();
  }
  return 0;
}
