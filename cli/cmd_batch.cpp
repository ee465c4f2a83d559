// vyrimg batch STEP... --out DIR FILE...: the same steps on many files.
//
// Each file is done by a child process of vyrimg itself (the pipeline command, with its own
// host and task). The module keeps one host-tables pointer per process and the host caches
// the format registry without locks, so workers do not share a process; --jobs N keeps N
// children running at once. A file that fails does not stop the others; the failures are
// listed at the end with the child's own one-line message.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "commands.h"
#include "exit_status.h"
#include "steps.h"

namespace vyrimg {
namespace {

struct job {
  std::string file;
  std::string output;
  pid_t pid = -1;
  int err_fd = -1;
  std::string err_text;
  int status = -1;  // exit status once finished
};

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string output_name(const std::string& dir, const std::string& file,
                        const std::string& format) {
  std::string base = base_name(file);
  if (!format.empty()) {
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    std::string ext = format;
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    base += "." + ext;
  }
  return dir + "/" + base;
}

bool start(job& j, const std::string& self, const std::vector<std::string>& pass) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::vector<std::string> argv_s = {self, j.file};
  argv_s.insert(argv_s.end(), pass.begin(), pass.end());
  argv_s.push_back(j.output);
  argv_s.push_back("--quiet");
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    execv(self.c_str(), argv.data());
    std::fprintf(stderr, "vyrimg: cannot run %s: %s\n", self.c_str(), std::strerror(errno));
    _exit(EXIT_FAILED);
  }
  close(fds[1]);
  j.pid = pid;
  j.err_fd = fds[0];
  return true;
}

void progress(size_t done, size_t total, size_t failed) {
  const int width = 30;
  int filled = total ? static_cast<int>(done * width / total) : width;
  std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu", filled, "##############################",
               width - filled, "", done, total);
  if (failed) std::fprintf(stderr, ", %zu failed", failed);
  std::fflush(stderr);
}

}  // namespace

int cmd_batch(const std::vector<std::string>& words, const std::string& self) {
  if (wants_help(words)) {
    print_help("batch");
    return EXIT_OK;
  }
  common_options opts;
  std::vector<step> steps;
  step_parser sp;
  std::vector<std::string> pass;  // step and common words, handed to each child unchanged
  std::vector<std::string> files;
  std::string out_dir;
  long jobs = 1;
  arg_cursor args(words);
  while (!args.done()) {
    const std::string w = args.peek();
    if (w == "--out") {
      args.take();
      out_dir = args.value(w);
      continue;
    }
    if (w == "--jobs" || w == "-j") {
      args.take();
      jobs = parse_int(args.value(w), w);
      if (jobs < 1 || jobs > 256) throw usage_error(w + ": give 1 to 256 workers");
      continue;
    }
    size_t before = args.pos();
    if (parse_common(args, opts) || sp.parse(args, steps)) {
      // The child gets exactly the words this option took.
      for (size_t k = before; k < args.pos(); k++) pass.push_back(args.at(k));
      continue;
    }
    if (is_option(w)) throw usage_error("unknown option " + w);
    files.push_back(args.take());
  }
  sp.finish(steps);
  if (out_dir.empty()) throw usage_error("batch needs --out DIR");
  if (files.empty()) throw usage_error("batch needs at least one FILE");
  struct stat st {};
  if (stat(out_dir.c_str(), &st) != 0 && mkdir(out_dir.c_str(), 0777) != 0) {
    std::fprintf(stderr, "vyrimg: %s: %s\n", out_dir.c_str(), std::strerror(errno));
    return EXIT_FAILED;
  }

  std::vector<job> all(files.size());
  for (size_t k = 0; k < files.size(); k++) {
    all[k].file = files[k];
    all[k].output = output_name(out_dir, files[k], opts.io.format);
  }
  bool bar = !opts.quiet && isatty(2);
  size_t next = 0, finished = 0, failed = 0;
  std::vector<size_t> running;
  if (bar) progress(0, all.size(), 0);
  while (finished < all.size()) {
    while (next < all.size() && running.size() < static_cast<size_t>(jobs)) {
      job& j = all[next];
      if (start(j, self, pass)) {
        running.push_back(next);
      } else {
        j.status = EXIT_FAILED;
        j.err_text = std::string("vyrimg: cannot start a worker: ") + std::strerror(errno);
        finished++;
        failed++;
      }
      next++;
    }
    if (running.empty()) continue;
    std::vector<pollfd> fds;
    for (size_t k : running) fds.push_back(pollfd{all[k].err_fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    for (size_t r = 0; r < fds.size(); r++) {
      if (!(fds[r].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      job& j = all[running[r]];
      char buf[4096];
      ssize_t n = read(j.err_fd, buf, sizeof buf);
      if (n > 0) {
        j.err_text.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      close(j.err_fd);
      j.err_fd = -1;
      int ws = 0;
      waitpid(j.pid, &ws, 0);
      j.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : EXIT_FAILED;
      if (!WIFEXITED(ws))
        j.err_text += "vyrimg: the worker stopped on signal " + std::to_string(WTERMSIG(ws)) + "\n";
      finished++;
      if (j.status != EXIT_OK) failed++;
      if (bar) progress(finished, all.size(), failed);
    }
    std::vector<size_t> still;
    for (size_t k : running)
      if (all[k].err_fd >= 0) still.push_back(k);
    running.swap(still);
  }
  if (bar) std::fprintf(stderr, "\n");

  int worst = EXIT_OK;
  for (const job& j : all) {
    if (j.status == EXIT_OK) {
      if (opts.verbose || opts.timed) std::fputs(j.err_text.c_str(), stderr);
      continue;
    }
    if (j.status > worst) worst = j.status;
  }
  if (!opts.quiet || failed)
    std::fprintf(failed ? stderr : stdout, "batch: %zu of %zu files written to %s/", all.size() - failed,
                 all.size(), out_dir.c_str());
  if (failed) {
    std::fprintf(stderr, ", %zu failed:\n", failed);
    for (const job& j : all) {
      if (j.status == EXIT_OK) continue;
      std::string line = j.err_text;
      while (!line.empty() && line.back() == '\n') line.pop_back();
      size_t nl = line.rfind('\n');
      if (nl != std::string::npos && !opts.verbose) line = line.substr(nl + 1);
      std::fprintf(stderr, "  %s: %s\n", j.file.c_str(), line.empty() ? "failed" : line.c_str());
    }
  } else if (!opts.quiet) {
    std::fprintf(stdout, "\n");
  }
  return worst;
}

}  // namespace vyrimg
