/*
 * Runs the program under test as a child process and turns what it did into values a test can
 * check. vyrimg() forks, feeds standard input through one pipe and collects stdout and stderr
 * through two more, then reaps the child for its status. info() and reading_available() are built
 * on such a run and read its text, while temp_dir and the file helpers supply the paths and bytes
 * the runs work on.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace clitest {

std::vector<std::string> result::err_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

result vyrimg(const std::vector<std::string>& args, const std::string& input,
              const std::vector<std::string>& env, const std::string& cwd) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  std::vector<std::string> words = {VYRIMG_BIN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, so words must not grow or change between here
  // and execv.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its own copy of in[1] as well, or its standard input would never reach
    // end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    for (const std::string& e : env) {
      // Only the first '=' splits the word: "A=b=c" sets A to "b=c", and "A=" sets A to an empty
      // value instead of unsetting it.
      size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(VYRIMG_BIN, argv.data());
    _exit(127);
  }
  // With a write end of out or err still open here, read would never return 0 and the loop below
  // would not end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child may exit without reading its input; write then fails with EPIPE instead of the signal
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);
  result r;
  size_t fed = 0;
  int in_fd = in[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  while (true) {
    // poll skips negative descriptors, so a closed stream keeps its slot and index 0 stays stdout,
    // index 1 stderr.
    std::vector<pollfd> fds = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (fds[0].fd < 0 && fds[1].fd < 0) break;
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; k++) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        (k == 0 ? out[0] : err[0]) = -1;
      }
    }
    if (in_fd >= 0 && fds.size() == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      // Closing tells the child the input is complete; after a write error the rest of the input
      // is dropped.
      if (n < 0 || fed == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int ws = 0;
  waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

temp_dir::temp_dir() {
  const char* t = std::getenv("TMPDIR");
  std::string pattern = std::string(t && *t ? t : "/tmp") + "/vyrimg-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
  path_ = buf.data();
}

temp_dir::~temp_dir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string sample(const std::string& name) {
  return std::string(VYR_SOURCE_DIR) + "/data/samples/" + name;
}

}  // namespace clitest

namespace clitest {

std::map<std::string, std::string> info(const std::string& path) {
  std::map<std::string, std::string> fields;
  result r = vyrimg({"info", "--colours", path});
  if (r.status != 0) return fields;
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);  // the name
  while (std::getline(in, line)) {
    // "  colours used     16": a name of words, then the value after a run of blanks.
    size_t start = line.find_first_not_of(' ');
    // Two blanks end the name, so the single blank inside "colours used" does not: start is 2, gap
    // 14 and value 19, giving "colours used" -> "16".
    size_t gap = line.find("  ", start);
    if (start == std::string::npos || gap == std::string::npos) continue;
    size_t value = line.find_first_not_of(' ', gap);
    if (value == std::string::npos) continue;
    fields[line.substr(start, gap - start)] = line.substr(value);
  }
  return fields;
}

bool not_available(const result& r) {
  return r.status == 3 && r.err.find("not available") != std::string::npos;
}

bool reading_available() {
  // The static makes the probe run once per test process, however many tests ask.
  static const bool available = !not_available(vyrimg({"info", sample("colour.png")}));
  return available;
}

}  // namespace clitest
