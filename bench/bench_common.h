// What the benchmark programs share: timing, the image record of a 24-bit buffer, and running
// a Python peer on files written for it.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "vyrhost.h"

namespace bench {

// The best time of `runs` calls of f, in milliseconds.
template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t = std::chrono::steady_clock::now();
    f();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    if (ms < best) best = ms;
  }
  return best;
}

// A 24-bit RGB record over px (w x h, rows packed).
inline img_record rgb24_record(std::vector<uint8_t>& px, int w, int h) {
  img_record img{};
  img.type = IMG_RGBA;
  img.depth = 24;
  img.r_depth = img.g_depth = img.b_depth = 8;
  img.width = static_cast<int16_t>(w);
  img.height = static_cast<int16_t>(h);
  img.bytes_line = static_cast<int16_t>(w * 3);
  img.data_length = static_cast<int32_t>(px.size());
  img.data = px.data();
  return img;
}

// The host the benchmark runs the module in; null (and the reason on stderr) if it fails.
inline vyr_host* open_host(const char* program) {
  vyr_host* host = nullptr;
  if (vyr_host_open(nullptr, &host) != 0) {
    fprintf(stderr, "%s: %s\n", program, vyr_host_last_error(nullptr));
    return nullptr;
  }
  return host;
}

// The files a peer reads, in a directory of their own that goes when this does.
class peer_files {
 public:
  peer_files() : dir_("/tmp/vyr_bench_XXXXXX") {
    if (!mkdtemp(dir_.data())) dir_.clear();
  }
  peer_files(const peer_files&) = delete;
  peer_files& operator=(const peer_files&) = delete;
  ~peer_files() {
    for (const auto& f : files_) unlink(f.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // Writes bytes (after a header, if any) to a file of the directory; its path, or "" if
  // that failed.
  std::string write(const char* name, const std::string& header, const void* bytes, size_t n) {
    if (dir_.empty()) return "";
    const std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    files_.push_back(path);
    const bool ok =
        fwrite(header.data(), 1, header.size(), f) == header.size() && fwrite(bytes, 1, n, f) == n;
    return fclose(f) == 0 && ok ? path : "";
  }
  // Takes a file that someone else made in the directory, so that it goes with it.
  void adopt(const std::string& path) { files_.push_back(path); }
  // The directory's path ("" if it could not be made).
  const std::string& dir() const { return dir_; }
  std::string write_ppm(const char* name, const std::vector<uint8_t>& px, int w, int h) {
    return write(name, "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n", px.data(),
                 px.size());
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// One machine-readable line for the table that `./vyr bench` prints (bench/table.py):
// ROW, job, input, peer, our ms, the peer's ms, our PSNR and the peer's (0: not measured),
// separated by tabs.
inline void row(const char* job, const char* input, const char* peer, double ours_ms,
                double peer_ms, double ours_psnr = 0, double peer_psnr = 0) {
  printf("ROW\t%s\t%s\t%s\t%.3f\t%.3f\t%.2f\t%.2f\n", job, input, peer, ours_ms, peer_ms, ours_psnr,
         peer_psnr);
}

// Runs the peer script of the benchmark directory with Debian's Python (which has
// python3-pil) and hands it every line of output; the script's exit status, -1 if it did not
// start.
template <class F>
int run_peer(const std::string& script, const std::string& args, F&& line) {
  const std::string cmd =
      std::string("/usr/bin/python3 ") + VYR_BENCH_DIR + "/" + script + " " + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) line(buf);
  return pclose(p);
}

}  // namespace bench
