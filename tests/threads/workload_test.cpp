// Eight threads on one host, each with a task of its own, doing at once what a program
// embedding the module does: reading files of several formats, running operations, writing
// files and catalog entries and reading them back. Every thread must get exactly its own
// results; the thread-sanitizer build runs this to show that module state is not raced.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "location/packed.h"
#include "vyrhost.h"
#include "vyrimgu/vector.h"

namespace {

struct host_env {
  vyr_host* host = nullptr;
  img_vector* vector = nullptr;
  std::string root, libraries;
  std::atomic<int> errors{0};

  static void sink(void* user, int32_t severity, const char*) {
    if (severity == VYR_LOG_ERROR) ++static_cast<host_env*>(user)->errors;
  }

  template <class Fn>
  Fn op(int slot) const {
    return reinterpret_cast<Fn>(vector->slot[slot]);
  }
};

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vyr-threads-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    env.root = tmpl;
    std::filesystem::create_directory(env.root + "/graph");
    env.libraries = "GRAPH=" + env.root + "/graph";
    vyr_host_config cfg;
    vyr_host_config_default(&cfg);
    cfg.module_path = VYR_MODULE_DIR;
    cfg.libraries = env.libraries.c_str();
    cfg.log_sink = &host_env::sink;
    cfg.log_user = &env;
    cfg.log_level = VYR_LOG_ERROR;
    ASSERT_EQ(vyr_host_open(&cfg, &env.host), 0) << vyr_host_last_error(nullptr);
    env.vector = vyr_host_vector(env.host);
    ASSERT_NE(env.vector, nullptr);
  }
  void TearDown() override {
    if (env.host) {
      EXPECT_EQ(vyr_host_open_objects(env.host), 0);
      vyr_host_close(env.host);
    }
    std::error_code ec;
    std::filesystem::remove_all(env.root, ec);
  }
  host_env env;
};

// What one thread does; the first failure, as text, or empty.
std::string work(const host_env& env, int k) {
  vyr_host* host = env.host;
  host_task* task = vyr_host_task_new(host);
  if (!task) return "no task";
  img_allocator* a = vyr_host_allocator(host);
  auto igread = env.op<igread_fn>(IMG_SLOT_IGREAD);
  auto igwrite = env.op<igwrite_fn>(IMG_SLOT_IGWRITE);
  auto igfree = env.op<igfree_fn>(IMG_SLOT_IGFREE);
  auto igquant = env.op<igquant_fn>(IMG_SLOT_IGQUANT);
  auto igresize = env.op<igresize_fn>(IMG_SLOT_IGRESIZE);
  auto igrot90 = env.op<igrot90_fn>(IMG_SLOT_IGROT90);
  auto igflip = env.op<igflip_fn>(IMG_SLOT_IGFLIP);
  std::string why;
  std::vector<img_record*> held;
  auto keep = [&](img_record* r) {
    if (r) held.push_back(r);
    return r;
  };
  auto fail = [&](const std::string& what, int32_t rc) {
    if (why.empty()) why = "thread " + std::to_string(k) + ": " + what + " gave " + std::to_string(rc);
  };

  const std::string samples = std::string(VYR_SOURCE_DIR) + "/data/samples/";
  const char* sources[] = {"colour.png", "colour.ppm", "grey.pgm", "colour-b.png"};
  // Formats written and read back: each thread takes its own turn through them.
  const char* formats[] = {"PNG", "PNM", "GIF", "TIFF", "JPEG"};
  const char* exts[] = {"png", "ppm", "gif", "tif", "jpg"};
  for (int round = 0; round < 3 && why.empty(); ++round) {
    img_record* src = nullptr;
    const std::string in = samples + sources[(k + round) % 4];
    int32_t rc = igread(task, &src, a, in.c_str(), nullptr);
    if (rc != 0 || !keep(src)) {
      fail("reading " + in, rc);
      break;
    }
    // Operations, a chain of new images from the one read.
    img_record* rot = nullptr;
    img_record* small = nullptr;
    img_record* flipped = nullptr;
    if ((rc = igrot90(a, src, &rot, 90 * (1 + (k % 3)), 0)) != 0 || !keep(rot)) fail("igrot90", rc);
    if (why.empty() && ((rc = igresize(a, rot, &small, 20 + k, -1, 4)) != 0 || !keep(small)))
      fail("igresize", rc);
    if (why.empty() && ((rc = igflip(a, small, &flipped, k & 1, 0)) != 0 || !keep(flipped)))
      fail("igflip", rc);
    img_record* reduced = flipped;
    if (why.empty() && flipped->depth >= 8 && flipped->type == IMG_RGBA) {
      reduced = nullptr;
      if ((rc = igquant(a, flipped, &reduced, 16 + k)) != 0 || !keep(reduced)) fail("igquant", rc);
    }
    if (!why.empty()) break;
    const int f = (k + round) % 5;
    const std::string file = env.root + "/t" + std::to_string(k) + "_" + std::to_string(round) +
                             "." + exts[f];
    const std::string fmt = std::string("FORMAT=") + formats[f];
    if ((rc = igwrite(task, reduced, a, file.c_str(), fmt.c_str())) != 0) {
      fail("writing " + file, rc);
      break;
    }
    // A catalog entry of a catalog every thread writes to, then read back.
    const std::string entry = "GRAPH.SHARED.T" + std::to_string(k) + "R" + std::to_string(round);
    if ((rc = igwrite(task, reduced, a, pk(5, {entry}).c_str(), "FORMAT=CAT")) != 0) {
      fail("writing " + entry, rc);
      break;
    }
    for (const std::string& back_name : {file, pk(5, {entry})}) {
      img_record* back = nullptr;
      rc = igread(task, &back, a, back_name.c_str(), nullptr);
      if (rc != 0 || !keep(back)) {
        fail("reading back " + back_name, rc);
        break;
      }
      if (back->width != reduced->width || back->height != reduced->height) {
        why = "thread " + std::to_string(k) + ": " + back_name + " came back " +
              std::to_string(back->width) + " x " + std::to_string(back->height) + ", not " +
              std::to_string(reduced->width) + " x " + std::to_string(reduced->height);
        break;
      }
    }
    // A damaged file: refused with a message from the format module, nothing given.
    const std::string bad = env.root + "/bad" + std::to_string(k) + ".png";
    img_record* none = nullptr;
    if (FILE* f = fopen(bad.c_str(), "wb")) {
      static const char kCut[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10";
      fwrite(kCut, 1, sizeof kCut - 1, f);
      fclose(f);
    }
    if ((rc = igread(task, &none, a, bad.c_str(), "FORMAT=PNG")) == 0 || none) {
      keep(none);
      fail("reading the damaged " + bad, rc);
    }
    for (img_record* r : held) igfree(a, r);
    held.clear();
  }
  for (img_record* r : held) igfree(a, r);
  vyr_host_task_free(host, task);
  return why;
}

TEST_F(ThreadsTest, EightTasksReadOperateWriteAndUseCatalogsAtOnce) {
  constexpr int kThreads = 8;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([this, k, &failures] { failures[static_cast<size_t>(k)] = work(env, k); });
  for (auto& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  // Each damaged file was told as an error (three rounds a thread).
  EXPECT_GE(env.errors.load(), 3 * kThreads);
  int64_t blocks = -1;
  vyr_host_allocator_stats(env.host, &blocks, nullptr);
  EXPECT_EQ(blocks, 0);
}

}  // namespace
