// LOAD_CMAP2 and igmrgcmap: a colormap of at most N colours shared by the images on display.
// The caller's start colours come first, then the transparent colours of the displayed
// images, then (LOAD_CMAP2) all their colours when they fit, then a filler palette: the
// built-in palette for LOAD_CMAP2, the task's palette for igmrgcmap. With flag 1 the colours
// are allocated on the display; a colour whose pixel another entry already has is given
// back and replaced by a further filler colour.
#include "cmap/merge.h"

#include "cmap/palettes.h"
#include "image/record.h"
#include "module/bridge.h"
#include "vyrimgu/result.h"

namespace {

constexpr int32_t kMaxCapacity = 256;  // the work records of one merge

// Two colours are the same when their high bytes are.
inline bool same_colour(const cmap_entry& a, const cmap_entry& b) {
  return ((a.red ^ b.red) | (a.green ^ b.green) | (a.blue ^ b.blue)) < 0x100;
}

inline cmap_entry colour_of(const disp_color& d) { return cmap_entry{d.red, d.green, d.blue}; }

class merge_run {
 public:
  merge_run(merge_kind kind, host_task* task, cmap_entry* cmap, uint32_t* pixels,
            disp_color* records, int32_t k, int32_t n, uint32_t flags)
      : kind_(kind), task_(task), surface_(task->surface), cmap_(cmap), pixels_(pixels),
        records_(records), k_(k), n_(n), flags_(flags) {
    if (kind == MERGE_LOAD_CMAP2) {
      filler_ = builtin_palette();
      filler_count_ = kBuiltinCount;
    } else if (const img_state* s = task->state; s && s->palette && s->palette_count > 0) {
      filler_ = s->palette;
      filler_count_ = s->palette_count;
    }
  }

  int32_t run(int32_t* count, int32_t* allocated);

 private:
  const char* op() const { return kind_ == MERGE_LOAD_CMAP2 ? "LOAD_CMAP2" : "igmrgcmap"; }
  bool allocating() const { return flags_ & MERGE_ALLOCATE; }

  // Entry i so far: in the work records while allocating, else in the colormap.
  cmap_entry entry(int32_t i) const { return allocating() ? colour_of(work_[i]) : cmap_[i]; }
  bool present(const cmap_entry& e) const {
    for (int32_t i = 0; i < c_; ++i)
      if (same_colour(entry(i), e)) return true;
    return false;
  }
  // Appends a colour not yet among the entries; the caller keeps c below the capacity.
  void append(const cmap_entry& e) {
    if (present(e)) return;
    if (allocating())
      work_[c_] = disp_color{0, e.red, e.green, e.blue, 0, 0, {}};
    else
      cmap_[c_] = e;
    ++c_;
  }

  void add_transparent_and_count();
  bool add_image_colours();
  void fill();

  int32_t allocate_start();
  int32_t allocate_rest(int32_t* count, int32_t* allocated);
  bool place(disp_color& rec);
  cmap_entry shown(const disp_color& rec) const;
  int32_t refused(int32_t rc, int32_t colours) const {
    host_log("%1z%s: the display did not allocate %d colours (status 0x%08X)", op(), colours,
             static_cast<uint32_t>(rc));
    return rc;
  }

  merge_kind kind_;
  host_task* task_;
  host_surface* surface_;
  cmap_entry* cmap_;
  uint32_t* pixels_;
  disp_color* records_;
  int32_t k_, n_;
  uint32_t flags_;
  int32_t c_ = 0;
  int32_t images_ = 0, total_ = 0;  // LOAD_CMAP2: displayed images and their colours
  const cmap_entry* filler_ = nullptr;
  int32_t filler_count_ = 0, filler_pos_ = 0;
  int32_t pos_ = 0;        // output position while allocating
  int32_t given_back_ = 0;  // duplicates given back
  disp_color work_[kMaxCapacity] = {};
};

// The colour the display shows for an allocated record.
cmap_entry merge_run::shown(const disp_color& rec) const {
  cmap_entry e{};
  if (rec.status == DISP_COLOR_DIFFERENT && host_color_query(surface_, rec.pixel, &e) == 0)
    return e;
  return colour_of(rec);
}

// Stores an allocated record at the output position, or gives it back when its pixel is
// one that an earlier entry has (false).
bool merge_run::place(disp_color& rec) {
  if (pixels_) {
    for (int32_t j = 0; j < pos_; ++j) {
      if (pixels_[j] != rec.pixel) continue;
      host_colors_free(surface_, &rec, 1);
      rec.status = DISP_COLOR_DUPLICATE;
      return false;
    }
    pixels_[pos_] = rec.pixel;
  }
  if (records_) records_[pos_] = rec;
  cmap_[pos_] = shown(rec);
  ++pos_;
  return true;
}

// The start colours go to the display as they are and take what it shows.
int32_t merge_run::allocate_start() {
  for (int32_t i = 0; i < k_; ++i)
    work_[i] = disp_color{0, cmap_[i].red, cmap_[i].green, cmap_[i].blue, 0, 0, {}};
  if (k_ > 0 || kind_ == MERGE_MRGCMAP) {
    const int32_t rc = host_colors_alloc(surface_, work_, k_);
    if (rc != 0) return refused(rc, k_);
  }
  for (int32_t i = 0; i < k_; ++i) {
    cmap_[i] = shown(work_[i]);
    if (pixels_) pixels_[i] = work_[i].pixel;
    if (records_) records_[i] = work_[i];
  }
  return IMG_OK;
}

// Transparent colours of the displayed images; LOAD_CMAP2 also counts the images and their
// colours for the image-colour step (also when that step is asked for alone, so that it can
// happen at all).
void merge_run::add_transparent_and_count() {
  const bool transparent = flags_ & MERGE_TRANSPARENT;
  const bool counting = kind_ == MERGE_LOAD_CMAP2 && (flags_ & (MERGE_TRANSPARENT | MERGE_IMAGE_COLORS));
  const img_state* s = task_->state;
  if (!s || !s->slots || (!counting && !transparent)) return;
  for (int32_t i = 0; i < s->slot_count; ++i) {
    if (transparent && c_ >= n_) break;
    const img_record* img = s->slots[i] ? s->slots[i]->image : nullptr;
    if (!img) continue;
    if (counting) {
      ++images_;
      if (img->type == IMG_CMAP)
        total_ += img->cmap_length;
      else
        total_ = 4 * n_;
    }
    const int32_t t = img_transparent_index(img);
    if (transparent && t >= 0) append(img_cmap_at(img, static_cast<uint32_t>(t)));
  }
}

// Every colour of every displayed image, when they fit. False when they were dropped (or
// not taken) and the filler must follow.
bool merge_run::add_image_colours() {
  if (task_->options & TASK_OPT_TRACE)
    host_log("%3zLOAD_CMAP2 Color Merge: totalcolors=%d totalimages=%d", total_, images_);
  const int32_t d = images_ == 1 ? 1 : images_ == 2 ? 2 : 3;
  if (!(total_ > 0 && total_ / d + k_ <= n_)) return false;
  const int32_t before = c_;
  const img_state* s = task_->state;
  for (int32_t i = 0; i < s->slot_count; ++i) {
    const img_record* img = s->slots[i] ? s->slots[i]->image : nullptr;
    if (!img || !img->cmap) continue;
    for (int32_t j = 0; j < img->cmap_length; ++j) {
      if (present(img->cmap[j])) continue;
      if (c_ >= n_) break;
      append(img->cmap[j]);
      if (c_ == n_) break;
    }
    if (c_ >= n_) {
      c_ = before;  // they do not fit: the filler takes their place
      return false;
    }
  }
  return true;
}

void merge_run::fill() {
  while (c_ < n_ && filler_pos_ < filler_count_) append(filler_[filler_pos_++]);
}

// Allocates the merged colours after the start colours, gives duplicates back and puts
// further filler colours in their place.
int32_t merge_run::allocate_rest(int32_t* count, int32_t* allocated) {
  if (c_ > k_) {
    const int32_t rc = host_colors_alloc(surface_, work_ + k_, c_ - k_);
    if (rc != 0) return refused(rc, c_ - k_);
  }
  *count = c_;
  pos_ = k_;
  for (int32_t i = k_; i < c_; ++i)
    if (!place(work_[i])) ++given_back_;
  *allocated = records_ ? pos_ : 0;

  if (given_back_ > 0 && n_ > k_) {
    for (int32_t i = k_; i < c_ && filler_pos_ < filler_count_; ++i) {
      if (work_[i].status != DISP_COLOR_DUPLICATE) continue;
      // The next filler colour that is not one of the start colours.
      const cmap_entry* f = nullptr;
      while (!f && filler_pos_ < filler_count_) {
        const cmap_entry& cand = filler_[filler_pos_++];
        bool start = false;
        for (int32_t j = 0; j < k_ && !start; ++j) start = same_colour(cmap_[j], cand);
        if (!start) f = &cand;
      }
      if (!f) break;
      work_[i] = disp_color{0, f->red, f->green, f->blue, 0, 0, {}};
      const int32_t rc = host_colors_alloc(surface_, &work_[i], 1);
      if (rc != 0) return refused(rc, 1);
      place(work_[i]);
      *allocated = records_ ? pos_ : 0;
    }
  }
  *count = pos_;
  return IMG_OK;
}

int32_t merge_run::run(int32_t* count, int32_t* allocated) {
  if (allocating()) {
    const int32_t rc = allocate_start();
    if (rc != IMG_OK) return rc;
    *allocated = records_ ? k_ : 0;
  }
  c_ = k_;
  add_transparent_and_count();
  const bool whole = kind_ == MERGE_LOAD_CMAP2 && (flags_ & MERGE_IMAGE_COLORS) &&
                     add_image_colours();
  if (!whole) fill();
  if (!allocating()) {
    *count = c_;
    return IMG_OK;
  }
  return allocate_rest(count, allocated);
}

int32_t merge(merge_kind kind, img_allocator*, host_task* task, cmap_entry* cmap,
              uint32_t* pixels, disp_color* records, int32_t k, int32_t* count, uint32_t flags) {
  int32_t allocated = 0;
  return merge_colormap(kind, task, cmap, pixels, records, k, count, flags, &allocated);
}

}  // namespace

int32_t merge_colormap(merge_kind kind, host_task* task, cmap_entry* cmap, uint32_t* pixels,
                       disp_color* records, int32_t k, int32_t* count, uint32_t flags,
                       int32_t* allocated) {
  const char* op = kind == MERGE_LOAD_CMAP2 ? "LOAD_CMAP2" : "igmrgcmap";
  *allocated = 0;
  if (records && !pixels) {
    host_log("%1z%s: display records were given without pixel values", op);
    return IMG_E_BADARG;
  }
  if (!task || !cmap || !count) {
    host_log("%1z%s: the task, the colormap and the count are required", op);
    return IMG_E_BADARG;
  }
  const int32_t n = *count;
  if (n < 0 || n > kMaxCapacity) {
    host_log("%1z%s: a capacity of %d colours is outside 0 to 256", op, n);
    return IMG_E_BADOPT;
  }
  if (k < 0 || k > n) {
    host_log("%1z%s: %d start colours do not fit a capacity of %d", op, k, n);
    return IMG_E_BADOPT;
  }
  merge_run m(kind, task, cmap, pixels, records, k, n, flags);
  return m.run(count, allocated);
}

extern "C" int32_t LOAD_CMAP2(img_allocator* alloc, host_task* task, cmap_entry* cmap,
                              uint32_t* pixels, disp_color* records, int32_t start_count,
                              int32_t* count, uint32_t flags) {
  return merge(MERGE_LOAD_CMAP2, alloc, task, cmap, pixels, records, start_count, count, flags);
}

extern "C" int32_t igmrgcmap(img_allocator* alloc, host_task* task, cmap_entry* cmap,
                             uint32_t* pixels, disp_color* records, int32_t start_count,
                             int32_t* count, uint32_t flags) {
  return merge(MERGE_MRGCMAP, alloc, task, cmap, pixels, records, start_count, count, flags);
}
