// vyrimg batch STEP... --out DIR FILE...: the same steps on many files.
//
// One host serves every worker: the format registry is loaded once on the host's own task,
// then --jobs N threads each take a task of their own (vyr_host_task_new) and pull files
// from a shared queue. A file that fails does not stop the others; each failure is kept
// with its one-line message and listed at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "commands.h"
#include "exit_status.h"
#include "steps.h"
#include "vyrimgu/result.h"

namespace vyrimg {
namespace {

struct job {
  std::string file;
  std::string output;
  int status = EXIT_OK;
  std::string message;           // the failure's line
  std::vector<std::string> log;  // the host's lines for this file (--verbose, --time)
};

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory as it is shown and joined: without the slashes that end it ("small/" and
// "small//" are "small"), the root staying "/".
std::string plain_dir(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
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
  return joined(dir, base);
}

// The first input that an output is (the same file by another name or link too), or "".
std::string input_written_over(const std::vector<job>& all) {
  std::set<std::pair<dev_t, ino_t>> inputs;
  for (const job& j : all) {
    struct stat st {};
    if (stat(j.file.c_str(), &st) == 0) inputs.insert({st.st_dev, st.st_ino});
  }
  for (const job& j : all) {
    struct stat st {};
    if (stat(j.output.c_str(), &st) == 0 && inputs.count({st.st_dev, st.st_ino})) return j.output;
  }
  return {};
}

void progress(size_t done, size_t total, size_t failed) {
  const int width = 30;
  int filled = total ? static_cast<int>(done * width / total) : width;
  std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu", filled, "##############################",
               width - filled, "", done, total);
  if (failed) std::fprintf(stderr, ", %zu failed", failed);
  std::fflush(stderr);
}

// Reads, transforms and writes one file on the calling worker's task.
void run_job(session& s, const std::vector<step>& steps, const common_options& opts, job& j) {
  io_error err;
  img_record* image = nullptr;
  if (read_image(s, j.file, opts.io, &image, err) != 0) {
    j.status = exit_for(err.rc);
    j.message = err.message;
    return;
  }
  size_t bad = 0;
  int32_t rc = run_steps(s, steps, image, opts.timed, bad);
  if (rc != 0) {
    j.status = exit_for(rc);
    j.message = j.file + ": " + option_name(steps[bad].kind) + ": " + s.failure_text(rc);
  } else if (write_image(s, image, j.output, opts.io, err) != 0) {
    j.status = exit_for(err.rc);
    j.message = err.message;
  }
  s.free_image(image);
}

}  // namespace

int cmd_batch(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("batch");
    return EXIT_OK;
  }
  common_options opts;
  std::vector<step> steps;
  step_parser sp;
  std::vector<std::string> files;
  std::string out_dir;
  long jobs = 1;
  bool overwrite = false;
  arg_cursor args(words);
  while (!args.done()) {
    const std::string w = args.peek();
    if (w == "--out") {
      args.take();
      out_dir = args.value(w);
      continue;
    }
    if (w == "--overwrite") {
      args.take();
      overwrite = true;
      continue;
    }
    if (w == "--jobs" || w == "-j") {
      args.take();
      jobs = parse_int(args.value(w), w);
      if (jobs < 1 || jobs > 64) throw usage_error(w + ": give 1 to 64 workers");
      continue;
    }
    if (parse_common(args, opts) || sp.parse(args, steps)) continue;
    if (is_option(w)) throw usage_error("unknown option " + w);
    files.push_back(args.take());
  }
  sp.finish(steps);
  if (out_dir.empty()) throw usage_error("batch needs --out DIR");
  out_dir = plain_dir(out_dir);
  if (files.empty()) throw usage_error("batch needs at least one FILE");
  for (const std::string& f : files)
    if (f == "-" || is_catalog_name(f))
      throw usage_error("batch reads files only: " + f);

  std::vector<job> all(files.size());
  std::set<std::string> outputs;
  for (size_t k = 0; k < files.size(); k++) {
    all[k].file = files[k];
    all[k].output = output_name(out_dir, files[k], opts.io.format);
    if (!outputs.insert(all[k].output).second)
      throw usage_error("two files would both be written to " + all[k].output);
  }
  // An output that is one of the inputs would replace it: only when asked.
  if (!overwrite) {
    const std::string over = input_written_over(all);
    if (!over.empty()) {
      std::fprintf(stderr,
                   "vyrimg: batch: %s is one of the inputs; give --overwrite to replace the "
                   "inputs\n",
                   over.c_str());
      return EXIT_BADINPUT;
    }
  }
  struct stat st {};
  bool made_dir = false;
  if (stat(out_dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "vyrimg: batch: --out %s is not a directory\n", out_dir.c_str());
      return EXIT_BADINPUT;
    }
  } else if (mkdir(out_dir.c_str(), 0777) != 0) {
    std::fprintf(stderr, "vyrimg: batch: cannot make the directory %s: %s\n", out_dir.c_str(),
                 std::strerror(errno));
    return EXIT_FAILED;
  } else {
    made_dir = true;
  }

  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  // Load the registry once on the host's task so that the workers' tasks share it.
  s.fresh();
  s.op<igfmtreg_fn>(IMG_SLOT_IGFMTREG)(s.task());
  s.take_log();

  const size_t workers = std::min(static_cast<size_t>(jobs), all.size());
  std::atomic<size_t> next{0};
  std::mutex m;
  std::condition_variable cv;
  size_t finished = 0, failed = 0;
  std::vector<std::thread> pool;
  for (size_t w = 0; w < workers; w++) {
    pool.emplace_back([&] {
      session::worker_scope scope(s);
      for (size_t k; (k = next++) < all.size();) {
        job& j = all[k];
        if (scope.ok()) {
          try {
            run_job(s, steps, opts, j);
          } catch (const std::exception& e) {
            j.status = EXIT_FAILED;
            j.message = j.file + ": " + e.what();
          }
          j.log = s.take_log();
        } else {
          j.status = EXIT_FAILED;
          j.message = j.file + ": no task for a worker: " + s.status_text(IMG_E_NOMEM);
        }
        std::lock_guard<std::mutex> lock(m);
        finished++;
        if (j.status != EXIT_OK) failed++;
        cv.notify_one();
      }
    });
  }
  const bool bar = !opts.quiet && isatty(2);
  {
    std::unique_lock<std::mutex> lock(m);
    size_t shown = static_cast<size_t>(-1);
    while (true) {
      if (bar && finished != shown) {
        shown = finished;
        progress(finished, all.size(), failed);
      }
      if (finished == all.size()) break;
      cv.wait(lock);
    }
  }
  for (std::thread& t : pool) t.join();
  if (bar) std::fprintf(stderr, "\n");

  int worst = EXIT_OK;
  for (const job& j : all) {
    if (j.status > worst) worst = j.status;
    if (opts.verbose || opts.timed)
      for (const std::string& line : j.log) std::fprintf(stderr, "%s: %s\n", j.file.c_str(), line.c_str());
  }
  // A directory made for this run and left empty is not kept.
  if (made_dir && failed == all.size()) rmdir(out_dir.c_str());
  if (opts.verbose)
    std::fprintf(stderr, "vyrimg: batch: %zu of %zu files written to %s\n", all.size() - failed,
                 all.size(), joined(out_dir, "").c_str());
  if (failed) {
    std::fflush(stdout);
    std::fprintf(stderr, "vyrimg: batch: %zu of %zu files failed:\n", failed, all.size());
    for (const job& j : all)
      if (j.status != EXIT_OK) std::fprintf(stderr, "  %s\n", j.message.c_str());
  }
  return worst;
}

}  // namespace vyrimg
