// Reading and writing images by the names a person types: a file (its format taken from the
// extension through the registry's EXT column unless --format says otherwise), "-" for
// standard input or output, and catalog:LIB.CAT.ENTRY for a catalog IMAGE entry.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "session.h"

namespace vyrimg {

struct io_options {
  std::string format;      // --format: the format of the output (the input's is found from its content)
  std::string read_opts;   // --read-opts: passed unchanged to igread
  std::string write_opts;  // --write-opts: passed unchanged to igwrite
  bool quiet = false;      // --quiet: no notes (a conversion an output's extension asked for)
  int32_t width = 0;       // --size WxH: the size of a host-format input (RAW, SVG); 0 none
  int32_t height = 0;
  // Options a command gives the reader of a file when --read-opts is not given: forms of
  // the same pixels that serve it better (the barcode command's GREY=AUTO).
  std::string hints;
};

// A failure: the result code and a line that says what was wrong, in the host's words.
struct io_error {
  int32_t rc = 0;
  std::string message;
};

int32_t read_image(session& s, const std::string& name, const io_options& opts,
                   img_record** out, io_error& err);
int32_t write_image(session& s, img_record* image, const std::string& name,
                    const io_options& opts, io_error& err);

// Runs `write` on `name`, which the host writes whole or not at all (a failure leaves an
// existing file as it was and nothing else behind); "-" writes into a scratch file that is
// copied to standard output only when the write succeeded.
int32_t write_safely(session& s, const std::string& name,
                     const std::function<int32_t(const char*)>& write, io_error& err);

// Standard input kept for a reader that opens it by name (the dump reader): `path` names
// it while `fd` is open (the caller closes it); nothing is left behind on any exit. Empty
// input, or more than the memory ceiling, is refused.
int32_t spool_stdin(session& s, int& fd, std::string& path, io_error& err);

// The registry's writer format for a file name's extension, or "" when none serves it.
std::string format_for_extension(session& s, const std::string& name, int32_t& rc);

// "catalog:LIB.CAT.ENTRY" names.
bool is_catalog_name(const std::string& name);

}  // namespace vyrimg
