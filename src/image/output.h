// The output protocol every image operation follows: prepare the output (in place, a new
// record, or a record the caller already has), write into the prepared buffer, finish (copy
// the source's fields and colormap), then set what the operation changed. img_output wraps
// the three steps and undoes a half-done output on every failure path.
#pragma once
#include <stdint.h>

#include "vyrimgu/image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

enum {
  IMG_OUT_EXISTING = 0,  // another record with a buffer of the right size (or none asked)
  IMG_OUT_INPLACE = 1,   // the source itself
  IMG_OUT_NEW = 2,       // a record made here
  IMG_OUT_EXISTING_NODATA = 3  // another record, buffer allocated here
};

enum { IMG_PREP_NODATA = 0x20 };     // preparation flag: provide no data buffer
enum { IMG_FLAG_SHARE_CMAP = 1 };    // operation flag: the output keeps the source's colormap


// Copies the source's 23 words into the output record (display cleared) and gives it its
// own copy of the source's auxiliary block, and its own colormap unless flags has
// IMG_FLAG_SHARE_CMAP. In place, releases the source's old data buffer instead (the source
// keeps its own auxiliary block). A copy that cannot be had leaves the output untouched.
int32_t img_finish_output(img_allocator* alloc, img_record* src, img_record* out_rec,
                          int32_t status, uint32_t flags);

// Transparency through an operation that gives its output a new colormap or type. An output
// whose pixels keep their indexes and colormap keeps the source's transparent index as the
// finishing step copied it; otherwise the operation settles it:
//
// The output index that a colour-mapped source's transparent index became, for an operation
// that wrote new indexes for the same pixels (8-bit, `out_bpl` bytes a row): the one index
// that every transparent pixel got and no other pixel did. -1 when there is none, or when
// the source is not 8-bit colour-mapped with a transparent index. Call it before finishing
// (in place, the finishing step releases the source's pixels).
int32_t img_transparent_follow(const img_record* src, const uint8_t* out, int64_t out_bpl);
// Sets the output's transparent index to `index` (an entry of its colormap), or with -1, or
// an output without a colormap, drops it with a note naming the operation. An output without
// a transparent index is left alone.
void img_transparent_settle(const char* op, img_record* out, int32_t index);

// Frees data, colormap and aux of an image (each with its own size) and clears the pointers.
void img_free_contents(img_allocator* alloc, img_record* img);

class img_output {
 public:
  img_output(img_allocator* alloc, img_record* src, img_record** out)
      : alloc_(alloc), src_(src), out_(out) {}
  img_output(const img_output&) = delete;
  img_output& operator=(const img_output&) = delete;
  ~img_output();

  // Prepares an output of `size` bytes. `caller_buffer` is a buffer the operation already
  // has for the result (it stays the operation's on failure).
  int32_t prepare(int32_t size, uint32_t prep_flags = 0, uint8_t* caller_buffer = nullptr);

  // Finishes the record (img_finish_output) and installs data, data length, width, height
  // and bytes per line. After a successful finish the output is the caller's.
  int32_t finish(uint32_t flags, int32_t width, int32_t height, int32_t bytes_line);

  // Finishes without installing geometry (for operations that set the fields themselves).
  int32_t finish_only(uint32_t flags);

  bool in_place() const { return status_ == IMG_OUT_INPLACE; }
  int32_t status() const { return status_; }
  img_record* record() const { return rec_; }
  uint8_t* data() const { return data_; }
  int32_t size() const { return size_; }

  // A buffer the operation allocated itself (after prepare with IMG_PREP_NODATA): the guard
  // frees it on failure until it is installed.
  void adopt_data(uint8_t* data, int32_t size) {
    data_ = data;
    size_ = size;
    own_data_ = true;
  }
  // The operation has put the buffer into a record itself; the guard no longer frees it.
  void release_data() { own_data_ = false; }
  void commit() { done_ = true; }

 private:
  img_allocator* alloc_;
  img_record* src_;
  img_record** out_;
  img_record* rec_ = nullptr;
  uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  int32_t status_ = -1;
  bool own_data_ = false;
  bool done_ = false;
};
