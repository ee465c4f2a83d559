// A host whose places are real: a fresh temporary directory with a library GRAPH mapped to
// its "graph" folder, and the module's location operations at hand.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host_fixture.h"
#include "location/packed.h"

class PlacesTest : public HostTest {
 protected:
  void configure(vyr_host_config& cfg) override {
    char tmpl[] = "/tmp/vyrhost-places-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    std::filesystem::create_directory(root + "/graph");
    libraries = "GRAPH=" + root + "/graph;EMPTY=" + root + "/nowhere";
    cfg.libraries = libraries.c_str();
    cfg.catalog_search = search.empty() ? "" : search.c_str();
  }
  void TearDown() override {
    if (host) {
      EXPECT_EQ(vyr_host_open_objects(host), 0);
    }
    HostTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  std::string path(const std::string& name) const { return root + "/" + name; }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string get(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  template <class Fn>
  Fn op(int slot) {
    return reinterpret_cast<Fn>(vector->slot[slot]);
  }
  host_task* task() { return vyr_host_task(host); }
  img_allocator* alloc() { return vyr_host_allocator(host); }

  int32_t probe(const std::string& name) {
    return op<igprobe_fn>(IMG_SLOT_IGPROBE)(task(), alloc(), name.c_str());
  }
  // Opens a location for reading (1) or writing (2) with options; the handle or null.
  int32_t open(const std::string& name, int32_t mode, loc_handle** h, const char* options = nullptr) {
    *h = nullptr;
    int32_t rc = op<igname_fn>(IMG_SLOT_IGNAME)(task(), alloc(), name.c_str(), options, h);
    if (rc != 0) return rc;
    rc = op<igopen_fn>(IMG_SLOT_IGOPEN)(task(), alloc(), mode, 0, *h);
    if (rc != 0) {
      close(*h);
      *h = nullptr;
    }
    return rc;
  }
  // The close's status: a written file or entry is put in place by it.
  int32_t close(loc_handle* h) { return op<igclose_fn>(IMG_SLOT_IGCLOSE)(task(), h); }
  // The names of a directory, hidden ones (temporary files) among them, sorted.
  static std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Everything a stream delivers, read in pieces of `piece` bytes; the last status in *end.
  static std::string drain(host_stream* s, int32_t piece, int32_t* end = nullptr) {
    std::string out;
    for (int guard = 0; guard < 1000000; ++guard) {
      const uint8_t* data = nullptr;
      int32_t length = piece, extra = -1;
      const int32_t rc = s->functions->read(s->handle, &data, &length, &extra);
      if (rc != 0 || length == 0) {
        if (end) *end = rc;
        break;
      }
      out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
    return out;
  }
  static int32_t write(host_stream* s, const std::string& bytes) {
    return s->functions->write(s->handle, bytes.data(), static_cast<int32_t>(bytes.size()), 0);
  }

  std::string root, libraries, search;
};
