// The commands of vyrimg and what they share: the common options, opening the host, and
// turning a failure into its one line on stderr and its exit status.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "image_io.h"
#include "session.h"

namespace vyrimg {

struct common_options {
  bool quiet = false;
  bool verbose = false;
  bool debug = false;      // --debug: the module's trace lines too (implies --verbose)
  bool timed = false;
  bool system_library_writable = false;  // --write-system-library
  io_options io;
  std::string libraries;  // --library NAME=DIR (repeatable)
  std::string display;    // --display D, for the commands that take it
};

// Consumes a common option at the cursor; false when the word is none.
bool parse_common(arg_cursor& args, common_options& opts);

// True when --help (or -h) is among the words.
bool wants_help(const std::vector<std::string>& words);

// Opens the host; on failure prints the reason and returns false.
bool open_session(session& s, const common_options& opts);
// The same as an exit status: 0 when open, 2 for a --display the host refuses, else 3.
int open_status(session& s, const common_options& opts);

// Prints "vyrimg: <what>: <host's text for rc>" on stderr and returns the exit status.
int report(session& s, int32_t rc, const std::string& what);
int report(const io_error& err);

// A colormap printed (one entry a line, hexadecimal), or saved as a colormap text file
// and/or drawn as a swatch of squares; an exit status.
int show_colormap(session& s, const common_options& opts, const cmap_entry* cmap, int32_t count,
                  const std::string& save, const std::string& swatch);

// The image type's name as messages show it.
const char* type_name(int type);

int cmd_convert(const std::vector<std::string>& words);
int cmd_info(const std::vector<std::string>& words);
int cmd_barcode(const std::vector<std::string>& words);
int cmd_compare(const std::vector<std::string>& words);
int cmd_dump(const std::vector<std::string>& words);
int cmd_undump(const std::vector<std::string>& words);
int cmd_formats(const std::vector<std::string>& words);
int cmd_batch(const std::vector<std::string>& words);
int cmd_colormap(const std::vector<std::string>& words);
int cmd_print(const std::vector<std::string>& words);
int cmd_merge_colormap(const std::vector<std::string>& words);
int cmd_display_prepare(const std::vector<std::string>& words);
int cmd_demo(const std::vector<std::string>& words);
int cmd_view(const std::vector<std::string>& words);
int cmd_version(const std::vector<std::string>& words);

// Help texts, one per command ("" is the overview).
void print_help(const std::string& command);
// The short usage (bad usage: on stderr).
void print_usage(FILE* to);
// True for the name of a command that has a help text.
bool is_command(const std::string& word);

}  // namespace vyrimg
