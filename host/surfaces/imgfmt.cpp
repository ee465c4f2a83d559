// The host's own image formats and the clipboard. BMP, TGA, PSD and HDR are read, and BMP and
// TGA written, with stb's codecs; RAW is read as bare RGB bytes of a size given beforehand;
// SVG is read by rendering it on a surface, and SVG, PDF, PS and PNG are written by drawing
// on a surface bound to the file (canvas.cpp). Without a window system the clipboard is a
// PNG file (the configured clipboard file), replaced whole, so one process copies and the
// next pastes.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "host_internal.h"
#include "stream.h"
#include "surfaces/canvas.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_PSD
#define STBI_ONLY_HDR
#define STBI_ONLY_PNG
// stb refuses a side longer than this; 32767 is also the largest width or height the int16_t
// fields of an image record can hold.
#define STBI_MAX_DIMENSIONS 32767
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// 1 GiB. It must stay below 2 GiB, because vh_decode_image passes the length to stb as an int.
constexpr size_t kMaxFileBytes = size_t{1} << 30;
// 67,108,864 pixels, for example 8192 x 8192; at four bytes a pixel the colour vector then takes
// 256 MiB.
constexpr int64_t kMaxPixels = int64_t{1} << 26;

// The name field is padded with blanks and has no terminating null: "BMP" is stored as three
// letters and 13 blanks. A name may have at most 16 characters, since its full length is copied.
host_imgfmt entry(const char* name, uint32_t flags) {
  host_imgfmt e;
  memset(&e, 0, sizeof e);
  memset(e.name, ' ', 16);
  memcpy(e.name, name, strlen(name));
  e.flags = flags;
  return e;
}

// vh_host_imgfmt_list hands out this table itself. The READ and WRITE flags must agree with the
// names that vh_host_img_read and vh_host_img_write accept, so a change here needs one there. PNG
// has no READ flag, although the clipboard file is decoded as PNG.
const host_imgfmt kFormats[] = {
    entry("BMP", HOST_FMT_READ | HOST_FMT_WRITE),
    entry("TGA", HOST_FMT_READ | HOST_FMT_WRITE),
    entry("PSD", HOST_FMT_READ),
    entry("HDR", HOST_FMT_READ),
    entry("RAW", HOST_FMT_READ | HOST_FMT_NEEDSIZE),
    entry("SVG", HOST_FMT_SURF_READ | HOST_FMT_SURF_WRITE),
    entry("PDF", HOST_FMT_SURF_WRITE),
    entry("PS", HOST_FMT_SURF_WRITE),
    entry("PNG", HOST_FMT_SURF_WRITE),
};

// Pixels the host attached to records, by their data pointer.
struct attachments {
  // Guards blocks; hold it for every lookup, insertion and removal.
  std::mutex mutex;
  // The key is the address of the block it owns, the same address the record carries in data, so a
  // record alone is enough to find its block.
  std::map<const uint8_t*, std::unique_ptr<uint8_t[]>> blocks;
};
attachments& attached() {
  static attachments a;
  return a;
}

// Reads at most 16 characters, so the name needs no terminating null when it fills the field. An
// all-blank name becomes empty and matches none of the formats.
std::string trimmed(const char* name16) {
  std::string s(name16, strnlen(name16, 16));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Returns the status as well as setting the message, so that a reader can leave with a single
// return statement.
int32_t corrupt(const std::string& file, const std::string& what, const std::string& why) {
  vh_set_msg_args({file});
  vh_fail("the " + what + " " + file + " cannot be read: " + why);
  return VYR_HOST_E_BADIMAGE;
}

}  // namespace

int32_t vh_decode_image(const std::string& bytes, const std::string& file,
                        const std::string& what, img_record* image) {
  int w = 0, h = 0, comp = 0;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  // Only the header is read here, so the size can be refused before memory for the pixels is
  // allocated.
  if (!stbi_info_from_memory(data, len, &w, &h, &comp))
    return corrupt(file, what, stbi_failure_reason() ? stbi_failure_reason() : "not such a file");
  // The sides and the product are checked separately: 10000 x 7000 has acceptable sides, but its
  // 70,000,000 pixels exceed kMaxPixels.
  if (w < 1 || h < 1 || w > 32767 || h > 32767 || int64_t{w} * h > kMaxPixels)
    return corrupt(file, what, "an image of " + std::to_string(w) + " x " + std::to_string(h) +
                                   " pixels is too large");
  // stb counts 1 for grey, 2 for grey with alpha, 3 for RGB and 4 for RGBA. Asking for 3 or 4
  // below makes it expand grey to RGB, so the loop has only two layouts to handle.
  const bool alpha = comp == 2 || comp == 4;
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &comp, alpha ? 4 : 3);
  if (!px) return corrupt(file, what, stbi_failure_reason() ? stbi_failure_reason() : "corrupt");
  std::vector<uint32_t> argb(static_cast<size_t>(w) * static_cast<size_t>(h));
  // The step comes from the count asked for, not from comp: after the load comp still holds the
  // file's own count, 1 for a grey image whose pixels now take 3 bytes.
  const int n = alpha ? 4 : 3;
  for (size_t i = 0; i < argb.size(); ++i) {
    const stbi_uc* p = px + i * n;
    argb[i] = (uint32_t{alpha ? p[3] : stbi_uc{255}} << 24) | (uint32_t{p[0]} << 16) |
              (uint32_t{p[1]} << 8) | p[2];
  }
  stbi_image_free(px);
  return vh_attach_argb(image, w, h, argb);
}

namespace {

// stb calls this repeatedly with successive pieces of the output; context is the std::string that
// collects them, and whatever it already holds is kept.
void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

}  // namespace

// One pixel that is not opaque gives the whole image a fourth component. A format other than BMP
// or TGA is written as PNG, so callers must check the name first. argb must hold w * h pixels.
bool vh_encode_image(const std::string& format, const std::vector<uint32_t>& argb, int w, int h,
                     std::string* out) {
  bool opaque = true;
  for (uint32_t p : argb) opaque = opaque && (p >> 24) == 255;
  const int n = opaque ? 3 : 4;
  std::vector<uint8_t> px(argb.size() * n);
  for (size_t i = 0; i < argb.size(); ++i) {
    uint8_t* d = px.data() + i * n;
    d[0] = uint8_t(argb[i] >> 16);
    d[1] = uint8_t(argb[i] >> 8);
    d[2] = uint8_t(argb[i]);
    if (n == 4) d[3] = uint8_t(argb[i] >> 24);
  }
  if (format == "BMP") return stbi_write_bmp_to_func(append_bytes, out, w, h, n, px.data()) != 0;
  if (format == "TGA") return stbi_write_tga_to_func(append_bytes, out, w, h, n, px.data()) != 0;
  return stbi_write_png_to_func(append_bytes, out, w, h, n, px.data(), w * n) != 0;
}

namespace {

// The clipboard file's directory: made private (mode 0700) when it is missing.
bool clipboard_dir(const std::string& file) {
  // For "/a/b/clip.png" the directory is "/a/b". A bare name or a file directly under the root
  // leaves no directory to make.
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = file.substr(0, slash);
  struct stat st;
  // lstat does not follow a symbolic link, so a link in the directory's place fails the S_ISDIR
  // test below.
  if (lstat(dir.c_str(), &st) != 0) {
    // EEXIST is no failure: another process may have made the directory since the first lstat. The
    // second lstat then examines whatever is there now. Only the last component is made, so a
    // missing parent is an error.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      vh_fail("the clipboard directory " + dir + " cannot be made: " + strerror(errno));
      return false;
    }
    if (lstat(dir.c_str(), &st) != 0) return false;
  }
  // Someone else's directory could swap the file under us: only our own, or a sticky one
  // of root's, holds the clipboard.
  if (!S_ISDIR(st.st_mode) ||
      !(st.st_uid == getuid() || (st.st_uid == 0 && (st.st_mode & S_ISVTX)))) {
    vh_fail("the clipboard directory " + dir + " is not a directory of this user");
    return false;
  }
  return true;
}

// The image's own colour of a pixel value (colour-mapped: through the colormap, a missing
// entry black; 1-bit grey: 0 black, 1 white).
uint32_t own_colour(const img_record& img, uint32_t v) {
  // Depth 24 carries no alpha and is made opaque; depth 32 keeps the alpha already in its top
  // byte.
  if (img.depth == 24) return 0xFF000000u | v;
  if (img.depth == 32) return v;
  if (img.type == IMG_CMAP) {
    // A negative colormap length counts as 0; cast to unsigned directly, -1 would let every index
    // through.
    if (!img.cmap || v >= static_cast<uint32_t>(img.cmap_length > 0 ? img.cmap_length : 0))
      return 0xFF000000u;
    // Colormap components are 16 bits wide and the high byte is kept: 0x80FF becomes 0x80.
    const cmap_entry& e = img.cmap[v];
    return 0xFF000000u | (uint32_t(e.red >> 8) << 16) | (uint32_t(e.green >> 8) << 8) |
           (e.blue >> 8);
  }
  if (img.depth == 1) return v ? 0xFFFFFFFFu : 0xFF000000u;
  // Grey repeats the value in all three channels: 0x40 gives 0xFF404040.
  return 0xFF000000u | (v << 16) | (v << 8) | v;
}

class direct_image : public vh_display_image {
 public:
  const std::vector<uint32_t>& pixels() const override { return pixels_; }
  std::vector<uint32_t> pixels_;
};

}  // namespace

// Frees the blocks without touching the records, whose data pointers must not be used afterwards.
void vh_attachments_drop() {
  std::lock_guard<std::mutex> lock(attached().mutex);
  attached().blocks.clear();
}

int32_t vh_direct_realize(const img_record& image, std::unique_ptr<vh_display_image>* form) {
  if (int64_t{image.width} * image.height > kMaxPixels) return VYR_HOST_E_TOOBIG;
  auto f = std::make_unique<direct_image>();
  // A side of zero or less gives a form without pixels rather than a huge size_t in the resize.
  const int32_t w = image.width > 0 ? image.width : 0, h = image.height > 0 ? image.height : 0;
  f->pixels_.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  uint32_t* d = f->pixels_.data();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) *d++ = own_colour(image, vh_image_pixel(image, x, y));
  *form = std::move(f);
  return 0;
}

// argb must hold w * h pixels, since the copy loop runs over its size while the block is sized
// from w and h. The failing checks come before the first assignment to the record, so a refused
// image leaves it unchanged.
int32_t vh_attach_argb(img_record* image, int32_t w, int32_t h, const std::vector<uint32_t>& argb) {
  bool opaque = true;
  for (uint32_t p : argb) opaque = opaque && (p >> 24) == 255;
  const int n = opaque ? 3 : 4;
  // A row's byte count must fit the int16_t bytes_line, so the widest image depends on alpha:
  // 10922 pixels at 3 bytes (32766), but 8191 at 4 bytes (32764).
  if (int64_t{w} * n > 32767 || h > 32767) {
    vh_fail("an image of " + std::to_string(w) + " x " + std::to_string(h) +
            " pixels does not fit an image record");
    return VYR_HOST_E_TOOBIG;
  }
  const size_t bytes = static_cast<size_t>(w) * n * static_cast<size_t>(h);
  // At least one byte is allocated, so that an image without pixels still gets a block of its own
  // to be found by.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
  if (!block) return VYR_HOST_E_NOMEM;
  for (size_t i = 0; i < argb.size(); ++i) {
    uint8_t* d = block.get() + i * n;
    d[0] = uint8_t(argb[i] >> 16);
    d[1] = uint8_t(argb[i] >> 8);
    d[2] = uint8_t(argb[i]);
    if (n == 4) d[3] = uint8_t(argb[i] >> 24);
  }
  image->width = static_cast<int16_t>(w);
  image->height = static_cast<int16_t>(h);
  image->type = IMG_RGBA;
  image->depth = static_cast<uint8_t>(n * 8);
  image->r_depth = image->g_depth = image->b_depth = 8;
  image->a_depth = n == 4 ? 8 : 0;
  image->bytes_line = static_cast<int16_t>(w * n);
  image->data_length = static_cast<int32_t>(bytes);
  image->data = block.get();
  image->cmap = nullptr;
  image->cmap_length = 0;
  std::lock_guard<std::mutex> lock(attached().mutex);
  // std::move is only a cast here; ownership passes inside the assignment, so block.get() still
  // yields the address for the key. From then on the map owns the pixels and the record merely
  // points to them.
  attached().blocks[block.get()] = std::move(block);
  return 0;
}

bool vh_read_file_whole(const std::string& path, size_t limit, std::string* data) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since building the message may change errno.
    const int err = errno;
    vh_place_failed(path, "cannot open " + path + ": " + strerror(err));
    return false;
  }
  struct stat st;
  // Checking the open descriptor, not the path, ensures that the file examined is the one read,
  // even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    vh_place_failed(path, path + " is not a regular file of at most " + std::to_string(limit) +
                              " bytes");
    return false;
  }
  data->assign(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < data->size()) {
    const ssize_t n = read(fd, &(*data)[got], data->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  data->resize(got);
  return true;
}

int32_t vh_write_file_whole(const std::string& path, const std::string& data) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  // The host's own written-file stream: the bytes wait in a temporary beside the file and
  // take its place only when all of them are on the disk.
  vh_stream* s = nullptr;
  int32_t rc = vh_open_fd_stream(host, AT_FDCWD, path, path, true, vh_stream::source::file, &s);
  if (rc != 0) return rc;
  for (size_t done = 0; rc == 0 && done < data.size();) {
    // The stream's write takes an int32_t length, so the data goes in pieces of at most 1 GiB: 2.5
    // GiB takes three writes.
    const size_t piece = std::min(data.size() - done, size_t{1} << 30);
    rc = s->head.functions->write(s->head.handle, data.data() + done,
                                  static_cast<int32_t>(piece), 0);
    done += piece;
  }
  // Must be set before the close, which decides whether the temporary replaces the old file.
  if (rc != 0) s->failed = true;
  const int32_t closed = vh_stream_close_fd(s);
  vh_stream_drop(host, s);
  // A write error takes precedence over the status of the close; the stream is closed and dropped
  // in both cases.
  return rc != 0 ? rc : closed;
}

extern "C" {

int32_t vh_host_imgfmt_list(const host_imgfmt** list, int32_t* count, uint32_t) {
  // The caller gets a pointer to the host's own table, valid while the process runs and not to be
  // freed.
  if (!list || !count) return VYR_HOST_E_BADARG;
  *list = kFormats;
  *count = static_cast<int32_t>(sizeof kFormats / sizeof kFormats[0]);
  return 0;
}

// A null file means the clipboard, and then format16 is not looked at. With a file, the format
// named decides: RAW is unpacked here, the others go to vh_decode_image, and both ways end in
// vh_attach_argb, so the pixels are given back with vh_host_img_release.
int32_t vh_host_img_read(img_record* image, const char* file, const char* format16, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (!image || (file && !format16)) return VYR_HOST_E_BADARG;
  std::string bytes;
  if (!file && host->clipboard_x11) return vh_xclip_paste(host, image);
  if (!file) {
    const std::string& clip = host->clipboard_file;
    struct stat st;
    // Asked first so that an absent clipboard file gives VYR_HOST_E_NOCLIP, distinct from the
    // VYR_HOST_E_IO of a file that cannot be read.
    if (stat(clip.c_str(), &st) != 0) {
      vh_fail("the clipboard holds no image (" + clip + " is not there)");
      return VYR_HOST_E_NOCLIP;
    }
    if (!vh_read_file_whole(clip, kMaxFileBytes, &bytes)) return VYR_HOST_E_IO;
    return vh_decode_image(bytes, clip, "clipboard file", image);
  }
  const std::string f = trimmed(format16);
  if (f != "BMP" && f != "TGA" && f != "PSD" && f != "HDR" && f != "RAW") {
    vh_fail("host_img_read: the host does not read " + f + " directly");
    return HOST_E_FMTNOTSERVED;
  }
  if (f == "RAW") {
    // For RAW the record's width and height are input, set by the caller, because the file has no
    // header to tell them. As int64_t they multiply without overflow.
    const int64_t w = image->width, h = image->height;
    if (w < 1 || h < 1 || w * h > kMaxPixels) {
      vh_fail("host_img_read: a RAW image needs its width and height (1 to 32767 each)");
      return VYR_HOST_E_BADARG;
    }
    if (!vh_read_file_whole(file, kMaxFileBytes, &bytes)) return VYR_HOST_E_IO;
    // Three bytes a pixel: 640 x 480 needs 921,600. A longer file is accepted and the bytes beyond
    // are ignored.
    const size_t need = static_cast<size_t>(w * h * 3);
    if (bytes.size() < need)
      return corrupt(file, "RAW file", "it holds " + std::to_string(bytes.size()) + " bytes; " +
                                           std::to_string(w) + " x " + std::to_string(h) +
                                           " RGB pixels need " + std::to_string(need));
    std::vector<uint32_t> argb(static_cast<size_t>(w * h));
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t i = 0; i < argb.size(); ++i, p += 3)
      argb[i] = 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    return vh_attach_argb(image, int32_t(w), int32_t(h), argb);
  }
  if (!vh_read_file_whole(file, kMaxFileBytes, &bytes)) return VYR_HOST_E_IO;
  return vh_decode_image(bytes, file, f + " file", image);
}

int32_t vh_host_img_release(img_record* image) {
  if (!image) return VYR_HOST_E_BADARG;
  std::lock_guard<std::mutex> lock(attached().mutex);
  // Only blocks found in the map are freed; a record pointing to the caller's own pixels is left
  // as it is, also with status 0.
  auto it = attached().blocks.find(image->data);
  if (image->data && it != attached().blocks.end()) {
    attached().blocks.erase(it);
    // Cleared so that a second release of the same record finds nothing to free.
    image->data = nullptr;
    image->data_length = 0;
  }
  return 0;
}

int32_t vh_host_img_write(img_record* image, const char* file, const char* format16, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (!image || (file && !format16)) return VYR_HOST_E_BADARG;
  // The clipboard is written as PNG whatever format16 says.
  const std::string f = file ? trimmed(format16) : "PNG";
  if (file && f != "BMP" && f != "TGA") {
    vh_fail("host_img_write: the host does not write " + f + " directly");
    return HOST_E_FMTNOTSERVED;
  }
  std::vector<uint32_t> argb;
  const int32_t rc = vh_realized_argb(image, &argb);
  if (rc != 0) return rc;
  std::string out;
  // The size is tested before the encoder is called, so an image without pixels never reaches stb.
  if (image->width < 1 || image->height < 1 ||
      !vh_encode_image(f, argb, image->width, image->height, &out)) {
    vh_fail("an image of " + std::to_string(image->width) + " x " +
            std::to_string(image->height) + " pixels cannot be written as " + f);
    return VYR_HOST_E_BADARG;
  }
  // The X11 clipboard gets both the PNG bytes and the plain colours, and needs no clipboard file
  // or directory.
  if (!file && host->clipboard_x11)
    return vh_xclip_copy(host, out, argb, image->width, image->height);
  const std::string path = file ? std::string(file) : host->clipboard_file;
  // Only the clipboard's directory is made when missing; a path given by the caller must already
  // have its directory.
  if (!file && !clipboard_dir(path)) return VYR_HOST_E_IO;
  return vh_write_file_whole(path, out);
}

}  // extern "C"
