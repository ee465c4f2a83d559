// Format modules under test: a real host (for module loading and the log), a module loaded
// through the host's services, memory streams standing in for files, and the checking
// allocator for every block the module takes.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_fixture.h"
#include "support/check_alloc.h"

// A host stream over bytes in memory. Reads deliver at most `piece` bytes at a time (and
// fail past `fail_after` bytes); writes fail once `write_limit` bytes were taken (when not
// negative).
struct mem_stream {
  host_stream head;  // first: the module sees this
  std::string data;
  size_t pos = 0;
  int32_t piece = 997;
  int64_t write_limit = -1;
  int32_t largest_write = 0;  // the longest piece a write handed over
  int rewinds = 0;
  // When not negative: after `data` the stream delivers this byte without end, as a device
  // of zeros does; `delivered` counts the bytes read.
  int endless = -1;
  int64_t delivered = 0;
  // When not negative: a read once this many bytes were delivered fails with 0x8000F0F1.
  int64_t fail_after = -1;
  // Writes at a place (entry 4, once offer_write_at() was called): how many were asked
  // for, and which of them (from 1) fails with 0x8000F0F0; write_limit holds for them too.
  int writes_at = 0;
  int fail_write_at = -1;

  // Makes the stream one that can be written at any place, as a file on the disk is.
  void offer_write_at();

  explicit mem_stream(std::string bytes = {});
  ~mem_stream();
  mem_stream(const mem_stream&) = delete;
  mem_stream& operator=(const mem_stream&) = delete;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// Output of a shell command (stdout), and its exit status.
std::string run(const std::string& command, int* status = nullptr);
// The image as ImageMagick decodes it: width x height RGBA bytes, 8 bits a sample.
std::string magick_rgba(const std::string& path, int* width, int* height);
// The image record as RGBA bytes (colormap entries and the transparent index resolved, a
// missing entry black).
std::string record_rgba(const img_record* img);

// An image record over blocks of `a` with its auxiliary block: the fields of the type and
// depth set, a copy of `cmap`, and zeroed data (make_record) or data of a fixed pattern with
// the bits past each row's last pixel zero (make_image).
img_record* make_record(check_alloc& a, int type, int depth, int w, int h,
                        const std::vector<cmap_entry>& cmap = {});
img_record* make_image(check_alloc& a, int type, int depth, int w, int h,
                       const std::vector<cmap_entry>& cmap = {});

// Passes blocks on to a checking allocator and notes the largest one asked for (readers
// must not take blocks sized from a file's claims before checking them).
struct largest_alloc {
  img_allocator pair;
  check_alloc* inner;
  int32_t largest = 0;
  explicit largest_alloc(check_alloc& a) : inner(&a) {
    pair.alloc = [](img_allocator* self, int32_t size, uint32_t flags) -> void* {
      auto* l = reinterpret_cast<largest_alloc*>(self);
      if (size > l->largest) l->largest = size;
      return l->inner->pair.alloc(l->inner->get(), size, flags);
    };
    pair.free = [](img_allocator* self, void* block, int32_t size, uint32_t flags) {
      auto* l = reinterpret_cast<largest_alloc*>(self);
      l->inner->pair.free(l->inner->get(), block, size, flags);
    };
  }
};

// A fresh temporary file name (removed by the fixture).
class FormatTest : public HostTest {
 protected:
  void TearDown() override;

  // Loads VYRIG<NAME> through the host; the table stays loaded until TearDown.
  module_table load(const char* name8);
  // A location handle over the stream (allocator, kind 1, the stream).
  loc_handle handle_for(mem_stream& s, img_allocator* a);
  // A new zeroed record with its auxiliary block, as the reader driver hands it over.
  img_record* new_record(check_alloc& a);
  // Frees a record and all it owns.
  void free_record(img_record* img, check_alloc& a);
  // Reads `bytes` with the module's read function and the handle's option text `options`
  // (null: none); *out is the record (freed on failure).
  int32_t read_bytes(const module_table& m, const std::string& bytes, check_alloc& a,
                     img_record** out, const char* options = nullptr);
  std::string temp_path(const std::string& ext);
  // Writes the image with the module's write function and `options` (null: none) into
  // *bytes; the module's result code.
  int32_t write_bytes(const module_table& m, img_record* img, check_alloc& a,
                      const char* options, std::string* bytes);
  // Reads bad or lying `bytes` with the module: the read must fail, log `message`, ask for
  // no block over 64 KiB, leave no pixels or colormap in the record (nor, with
  // `size_untouched`, a size) and leak nothing.
  void expect_refused_read(const module_table& m, const std::string& bytes,
                           const std::string& message, bool size_untouched = false);
  // A file made by ImageMagick: "/usr/bin/convert ARGS PREFIX<temp>.EXT"; the temp's path.
  std::string magick_file(const std::string& args, const std::string& ext,
                          const std::string& prefix = "");

  std::vector<module_table> loaded;
  std::vector<std::string> temps;
};
