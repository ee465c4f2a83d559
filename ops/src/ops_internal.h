// What the operations of libvyrops share: the host's log and the module's vector from the
// caller's environment, blocks of the caller's allocator that free themselves, pixel planes
// (interleaved bytes, 1, 3 or 4 channels) unpacked from records and packed back into them.
#pragma once
#include <stdint.h>
#include <string.h>

#include "vyrops.h"

// The hot row loops are built twice, for AVX2 and for the baseline, and the better one is
// taken when the library loads (not in the sanitizer builds: a load-time choice runs before
// the sanitizer is ready). Both give the same bytes (AVX2 alone brings no fused multiply-add).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VYROPS_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VYROPS_CLONES
#endif

namespace vyrops {

constexpr int64_t kMaxBlock = INT32_MAX;
constexpr int64_t kMaxSide = 32767;

// Logs through the host ("%1z" error, "%3z" note); silent without host tables.
template <class... A>
void log(const vyrops_env* env, const char* fmt, A... args) {
  if (!env || !env->host) return;
  const host_tables* t = env->host;
  auto fn = reinterpret_cast<host_log_fn>(t->components[HOST_C_host_log][HOST_F_host_log]);
  if (!fn) return;
  t->in_use[HOST_C_host_log] = 1;
  fn(fmt, args...);
}

// A described operation of the vector, or null when none was published in the slot.
template <class Fn>
Fn op(const vyrops_env* env, int slot) {
  if (!env || !env->vector) return nullptr;
  return reinterpret_cast<Fn>(env->vector->slot[slot]);
}

// A block of the caller's allocator, freed with the size it was taken with unless released.
template <class T>
class block {
 public:
  block() = default;
  explicit block(img_allocator* a) : alloc_(a) {}
  block(const block&) = delete;
  block& operator=(const block&) = delete;
  ~block() { reset(); }
  // Takes n elements; false (and nothing taken) when too large or refused.
  bool take(int64_t n, uint32_t flags = IMG_AF_NODE) {
    reset();
    const int64_t bytes = n * static_cast<int64_t>(sizeof(T));
    if (n <= 0 || bytes > kMaxBlock) return false;
    p_ = static_cast<T*>(alloc_->alloc(alloc_, static_cast<int32_t>(bytes), flags));
    if (p_) size_ = static_cast<int32_t>(bytes);
    return p_ != nullptr;
  }
  void reset() {
    if (p_) alloc_->free(alloc_, p_, size_, 0);
    p_ = nullptr;
    size_ = 0;
  }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    size_ = 0;
    return p;
  }
  T* get() const { return p_; }
  T& operator[](int64_t i) const { return p_[i]; }
  int32_t bytes() const { return size_; }

 private:
  img_allocator* alloc_ = nullptr;
  T* p_ = nullptr;
  int32_t size_ = 0;
};

// Interleaved 8-bit pixels: 1 channel (grey), 3 (red, green, blue) or 4 (red, green, blue,
// alpha; premultiplied when `premultiplied`).
struct plane {
  explicit plane(img_allocator* a) : px(a) {}
  int32_t w = 0, h = 0, ch = 0;
  bool premultiplied = false;
  block<uint8_t> px;
  // A plane may instead look at a record's rows in place (3 channels of RGBA 24).
  uint8_t* base = nullptr;
  int64_t stride = 0;
  uint8_t* row(int64_t y) const { return base ? base + y * stride : px.get() + y * w * ch; }
  int32_t make(int32_t width, int32_t height, int32_t channels) {
    w = width;
    h = height;
    ch = channels;
    return px.take(int64_t{width} * height * channels) ? IMG_OK : IMG_E_NOMEM;
  }
};

// What kind of pixels a source holds, and so which plane it is worked in.
enum class source_kind { grey, rgb, rgba, cmap_colour, cmap_transparent, unsupported };

// Checks a source record (present, supported type and depth, data that holds its rows);
// logs what is wrong. `what` names the operation in the line ("resample").
int32_t check_source(const vyrops_env* env, const img_record* src, const char* what);
source_kind kind_of(const img_record* src);

// The rows of a checked source in a plane's form (see unpack), one at a time: where the
// record's bytes already are that form (RGBA 24 as 3 channels, RGBA 32 as 4 unpremultiplied,
// 8-bit grey whose values are its indices as 1) the record's own row, else the row converted
// into `into` (width x channels bytes).
class row_reader {
 public:
  void open(const img_record* src, int32_t channels, bool premultiply);
  bool in_place() const { return in_place_; }
  const uint8_t* row(int32_t y, uint8_t* into) const;

 private:
  const img_record* src_ = nullptr;
  int32_t channels_ = 0;
  bool premultiply_ = false, in_place_ = false;
  uint8_t table_[256][4];  // colour-mapped and grey values as RGBA
  uint8_t grey_[256];      // and as luminance
};

// Unpacks a checked source into a plane of `channels` (1: luminance of 601 for colour; 3:
// colour, alpha dropped; 4: colour and alpha, premultiplied if asked).
int32_t unpack(const img_record* src, int32_t channels, bool premultiply, plane& out);

// The plane a kind is worked in: 1 for grey, 3 for opaque colour, 4 for alpha.
int32_t channels_for(source_kind k);

// A new record of the caller's allocator: zeroed data of the size the type and depth need,
// no colormap, no auxiliary block. IMG_E_BADOPT (logged) past the record's limits.
int32_t new_record(const vyrops_env* env, img_allocator* alloc, int32_t type, int32_t depth,
                   int64_t width, int64_t height, img_record** out);
// igfree through the vector (or, without one, the same release by hand).
void free_record(const vyrops_env* env, img_allocator* alloc, img_record* img);
// A colormap block of n entries; an auxiliary block.
int32_t attach_cmap(img_allocator* alloc, img_record* img, const cmap_entry* entries, int32_t n);
int32_t attach_transparent(img_allocator* alloc, img_record* img, int32_t index);

// Packs a plane into the form the source `like` came in: 1 channel -> CMAP 8 grey ramp;
// 3 -> RGBA 24, or CMAP 8 through igquant when `like` was colour-mapped; 4 -> RGBA 32
// (unpremultiplied), or CMAP 8 with a transparent index when `like` was colour-mapped.
int32_t pack_like(const vyrops_env* env, img_allocator* alloc, const img_record* like,
                  plane& p, img_record** out);
// The plane as RGBA 24 / RGBA 32 (un-premultiplying) / CMAP 8 grey ramp.
int32_t pack_plane(const vyrops_env* env, img_allocator* alloc, plane& p, img_record** out);
// The record pack_plane makes for a plane of w x h and ch channels, still zeroed, for work
// that writes its rows in place; and the rest of pack_like for such a record (it is taken:
// freed on failure).
int32_t plane_record(const vyrops_env* env, img_allocator* alloc, int32_t w, int32_t h,
                     int32_t ch, img_record** out);
int32_t finish_like(const vyrops_env* env, img_allocator* alloc, const img_record* like,
                    img_record* r, img_record** out);
// Premultiplied RGBA back to straight, (s * 255 + a / 2) / a (0 under alpha 0); `o` may be `s`.
void unpremultiply_row(const uint8_t* s, uint8_t* o, int32_t w);

// Copies the resolution of `from` onto `to`.
inline void keep_resolution(const img_record* from, img_record* to) {
  to->xdpi = from->xdpi;
  to->ydpi = from->ydpi;
}

// The caller's output pointer must be there and empty.
int32_t check_out(const vyrops_env* env, img_record** out, const char* what);

inline uint8_t clip8(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v); }

}  // namespace vyrops

namespace vyrops {
// Resamples a plane (vyrops_resample's core) into `out` of width x height.
int32_t resample_to(const vyrops_env* env, img_allocator* alloc, int32_t kernel,
                    const plane& src, int32_t width, int32_t height, plane& out);
int64_t proportional(int64_t given, int64_t src_given, int64_t src_other);
// Reduction by whole factors with the box kernel, straight from a checked source into the
// rows of `dst` (from plane_record: the source's size divided by fx and fy, `ch` channels
// as channels_for gives them): each block's rounded mean, alpha premultiplied while summed.
int32_t box_reduce(img_allocator* alloc, const img_record* src, img_record* dst, int32_t ch,
                   int32_t fx, int32_t fy);
}  // namespace vyrops
