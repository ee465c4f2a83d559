// vyrimg: the command line of the vyrimgu image module.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_status.h"

// Takes the command from the first plain word, matched exactly, and runs it on the words after it;
// a command's return value is the exit status. Bad usage exits with EXIT_BADINPUT, whether found
// here or thrown as usage_error further down, and other standard exceptions exit with EXIT_FAILED.
int main(int argc, char** argv) {
  using namespace vyrimg;
  if (argc < 2) {
    // Bad usage: a short reminder on stderr, the whole help on request.
    print_usage(stderr);
    return EXIT_BADINPUT;
  }
  try {
    std::vector<std::string> words = plain_words(std::vector<std::string>(argv + 1, argv + argc));
    if (words.empty()) throw usage_error("give an input and an output: vyrimg IN [STEP...] OUT");
    const std::string command = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (command == "--help" || command == "-h" || command == "help") {
      // A word after help that names no command is refused as bad usage; words beyond that one are
      // not looked at.
      if (!rest.empty() && !is_command(rest[0]))
        throw usage_error("no command named \"" + rest[0] + "\"");
      print_help(rest.empty() ? "" : rest[0]);
      return EXIT_OK;
    }
    if (command == "--version" || command == "-V" || command == "version") return cmd_version(rest);
    if (command == "info") return cmd_info(rest);
    if (command == "barcode") return cmd_barcode(rest);
    if (command == "compare") return cmd_compare(rest);
    if (command == "dump") return cmd_dump(rest);
    if (command == "undump") return cmd_undump(rest);
    if (command == "formats") return cmd_formats(rest);
    if (command == "batch") return cmd_batch(rest);
    if (command == "colormap") return cmd_colormap(rest);
    if (command == "print") return cmd_print(rest);
    if (command == "merge-colormap") return cmd_merge_colormap(rest);
    if (command == "display-prepare") return cmd_display_prepare(rest);
    if (command == "demo") return cmd_demo(rest);
    if (command == "view") return cmd_view(rest);
    // No command matched, so the first word is itself an input and the whole list goes on, not
    // `rest`. An input that shares a command's name needs another spelling, such as ./info.
    return cmd_convert(words);
  } catch (const usage_error& e) {
    std::fprintf(stderr, "vyrimg: %s (see vyrimg --help)\n", e.what());
    return EXIT_BADINPUT;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler must stand before the general
    // one.
    std::fprintf(stderr, "vyrimg: out of memory\n");
    return EXIT_FAILED;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vyrimg: %s\n", e.what());
    return EXIT_FAILED;
  }
}
