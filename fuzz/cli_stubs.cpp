// The session's entries that the command line's parsers link against but must never call:
// parsing a command line runs no operation and opens no host. Each stops the run if called.
#include <cstdio>
#include <cstdlib>

#include "session.h"

namespace vyrimg {
namespace {
[[noreturn]] void called(const char* what) {
  std::fprintf(stderr, "fuzz check failed: parsing called session::%s\n", what);
  std::abort();
}
}  // namespace

session::~session() {}
int32_t session::open(const session_config&, std::string&) { called("open"); }
host_task* session::task() const { called("task"); }
void session::fresh() { called("fresh"); }
std::string session::failure_text(int32_t) const { called("failure_text"); }
void session::echo(FILE*) { called("echo"); }
void session::free_image(img_record*&) const { called("free_image"); }
void session::free_block(void*, int32_t) const { called("free_block"); }

}  // namespace vyrimg
