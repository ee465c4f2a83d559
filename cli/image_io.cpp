#include "image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "output_form.h"
#include "vyrhost.h"
#include "vyrimgu/result.h"

namespace vyrimg {
namespace {

constexpr const char kCatalogPrefix[] = "catalog:";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim_field(const char* field, size_t width) {
  std::string s(field, strnlen(field, width));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string catalog_part_problem(const std::string& part, const char* what, size_t max);

// The packed location name of a catalog IMAGE entry, built by the module itself.
int32_t catalog_location(session& s, const std::string& name, std::string& packed) {
  std::string dotted = name.substr(sizeof kCatalogPrefix - 1);
  // Three names joined by dots; anything else is not an entry of a catalog.
  size_t first = dotted.find('.');
  size_t second = first == std::string::npos ? first : dotted.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos || first == 0 ||
      second == first + 1 || second + 1 == dotted.size() ||
      dotted.find('.', second + 1) != std::string::npos)
    return IMG_E_BADOPT;
  if (!catalog_part_problem(dotted.substr(0, first), "library", 8).empty() ||
      !catalog_part_problem(dotted.substr(first + 1, second - first - 1), "catalog", 32).empty() ||
      !catalog_part_problem(dotted.substr(second + 1), "entry", 32).empty())
    return IMG_E_BADOPT;
  const char* parts[1] = {dotted.c_str()};
  int32_t length = 0;
  char* block = s.op<igmkname_fn>(IMG_SLOT_IGMKNAME)(s.task(), s.alloc(), LOC_CATIMAGE, 1,
                                                    parts, &length);
  if (!block) return IMG_E_BADOPT;
  packed.assign(block, static_cast<size_t>(length));
  s.free_block(block, length);
  return 0;
}

// A scratch file of the host's (removed on a signal too): its path, or "" with errno set.
std::string scratch_file(const char* name, int& fd) {
  char path[4096];
  if (vyr_host_temp_file(nullptr, nullptr, name, path, sizeof path, &fd) != 0) {
    if (errno == 0) errno = EIO;
    return {};
  }
  return path;
}

bool copy_stream(int from, int to) {
  char buf[65536];
  while (true) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Standard input kept in a temporary file (so that detection by signature works too) that
// is removed as soon as it is made and read through its descriptor: no way out of the
// program, not even a kill, leaves it behind. More than the memory ceiling is refused
// there, since no reader could hold it.
struct spooled {
  int fd = -1;
  spooled() = default;
  spooled(const spooled&) = delete;
  spooled& operator=(const spooled&) = delete;
  spooled(spooled&& o) noexcept : fd(o.fd) { o.fd = -1; }
  spooled& operator=(spooled&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~spooled() {
    if (fd >= 0) close(fd);
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

spooled spool_input(int64_t limit, io_error& err) {
  spooled out;
  int fd = -1;
  const std::string temp = scratch_file("vyrimg-stdin", fd);
  const int open_errno = errno;
  if (!temp.empty()) vyr_host_temp_remove(nullptr, temp.c_str());
  if (fd < 0) {
    err.rc = IMG_E_BADARG;
    err.message = std::string("standard input: cannot be kept in a temporary file: ") +
                  std::strerror(open_errno);
    return out;
  }
  out.fd = fd;
  char buf[65536];
  int64_t total = 0;
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err.rc = IMG_E_BADARG;
      err.message = std::string("standard input: cannot be read: ") + std::strerror(errno);
      return spooled{};
    }
    total += n;
    if (total > limit) {
      err.rc = IMG_E_NOMEM;
      err.message = "standard input: more than the memory ceiling of " +
                    std::to_string(limit >> 20) +
                    " MiB (VYR_MAX_MEMORY) was given; no image that large can be read";
      return spooled{};
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err.rc = IMG_E_BADARG;
        err.message = std::string("standard input: cannot be kept in a temporary file: ") +
                      std::strerror(w < 0 ? errno : ENOSPC);
        return spooled{};
      }
      done += w;
    }
  }
  if (total == 0) {
    err.rc = IMG_E_BADDATA;
    err.message = "standard input: nothing was given (it is empty)";
    return spooled{};
  }
  return out;
}

std::string with_format(const std::string& format, const std::string& extra) {
  std::string text;
  if (!format.empty()) text = "FORMAT=" + format;
  if (!extra.empty()) text += (text.empty() ? "" : " ") + extra;
  return text;
}

// The host's text often names the place itself ("\"a.png\" was not found"); then it is the
// whole message.
void fail(session& s, io_error& err, int32_t rc, const std::string& what) {
  err.rc = rc;
  const std::string text = s.failure_text(rc);
  err.message = text.find(what) != std::string::npos ? text : what + ": " + text;
}

// Why one part of catalog:LIB.CAT.ENTRY cannot be a name the host takes ("" when it can).
std::string catalog_part_problem(const std::string& part, const char* what, size_t max) {
  bool ok = !part.empty() && part.size() <= max;
  for (char c : part)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$' && c != '#' && c != '@')
      ok = false;
  if (ok) return {};
  return "\"" + part + "\" is not a " + what + " name (1 to " + std::to_string(max) +
         " letters, digits or _ $ # @)";
}

int32_t bad_catalog_name(session& s, io_error& err, int32_t rc, const std::string& name) {
  if (rc != IMG_E_BADOPT) {
    fail(s, err, rc, name);
    return rc;
  }
  err.rc = rc;
  err.message = name + ": a catalog entry is named catalog:LIB.CAT.ENTRY";
  // Three names were given: say which of them cannot serve, and why.
  const std::string dotted = name.substr(sizeof kCatalogPrefix - 1);
  const size_t a = dotted.find('.'), b = a == std::string::npos ? a : dotted.find('.', a + 1);
  if (a != std::string::npos && b != std::string::npos && a > 0 && b > a + 1 &&
      b + 1 < dotted.size() && dotted.find('.', b + 1) == std::string::npos) {
    std::string why = catalog_part_problem(dotted.substr(0, a), "library", 8);
    if (why.empty()) why = catalog_part_problem(dotted.substr(a + 1, b - a - 1), "catalog", 32);
    if (why.empty()) why = catalog_part_problem(dotted.substr(b + 1), "entry", 32);
    if (!why.empty()) err.message = name + ": " + why;
  }
  return rc;
}

// A name that cannot be written: an existing directory.
bool is_directory(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The size of a file that exists, else -1.
long long file_size(const std::string& name) {
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

// True when a writer of the registry has the format name `format` (any case).
bool registry_writes(session& s, const std::string& format) {
  if (s.op<igfmtreg_fn>(IMG_SLOT_IGFMTREG)(s.task()) != 0) return true;  // cannot tell
  const fmt_registry* reg = s.task()->state ? s.task()->state->registry : nullptr;
  if (!reg) return true;
  for (int32_t i = 0; i < reg->writer_count; i++)
    if (upper(trim_field(reg->writers[i].format, sizeof reg->writers[i].format)) == upper(format))
      return true;
  return false;
}

// A name the person typed always reaches the module as a plain file name: one that begins
// with the byte that marks a packed location name (which may carry options) is given as
// "./name", the same file.
std::string plain_location(const std::string& name) {
  return !name.empty() && name[0] == '\x01' ? "./" + name : name;
}

// The names that are not files: the clipboard, and (as inputs) a scanner or a camera with an
// optional model ("scanner", "scanner:TE", "camera"). A file of such a name is ./clipboard.
struct device_name {
  bool clipboard = false;
  std::string family;  // SCANNER or CAMERA, empty for neither
  std::string model;
};

device_name special_name(const std::string& name) {
  device_name d;
  const std::string low = name.substr(0, name.find(':'));
  const std::string model = name.find(':') == std::string::npos ? "" : name.substr(name.find(':') + 1);
  if (name == "clipboard") {
    d.clipboard = true;
  } else if (low == "scanner") {
    d.family = "SCANNER";
    d.model = model.empty() ? "TWAIN" : model;
  } else if (low == "camera") {
    d.family = "CAMERA";
    d.model = model.empty() ? "VFWCAPTURE" : model;
  }
  return d;
}

// The host's own format of a file extension (BMP, TGA, SVG, ...) that can be read (or
// written) in the given direction; empty when the host has none.
std::string host_format_for_extension(session& s, const std::string& name, bool write) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  const std::string ext = upper(name.substr(dot + 1));
  if (ext.empty() || ext.size() > 8) return {};
  const host_tables* t = vyr_host_tables(s.host());
  auto list_fn = reinterpret_cast<host_imgfmt_list_fn>(
      t->components[HOST_C_host_imgfmt_list][HOST_F_host_imgfmt_list]);
  const host_imgfmt* list = nullptr;
  int32_t count = 0;
  if (!list_fn || list_fn(&list, &count, 0) != 0 || !list) return {};
  const uint32_t want = write ? (HOST_FMT_SURF_WRITE | HOST_FMT_WRITE) : (HOST_FMT_SURF_READ | HOST_FMT_READ);
  for (int32_t i = 0; i < count; ++i) {
    if (trim_field(list[i].name, sizeof list[i].name) == ext && (list[i].flags & want)) return ext;
  }
  return {};
}

// The writer format that --format names: a FORMAT of the registry, or else an extension
// that a writer's EXT column lists (JPG names JPEG, TIF names TIFF). Unknown names pass
// unchanged, so the refusal comes from the module.
std::string writer_format(session& s, const std::string& given) {
  if (given.empty() || registry_writes(s, given)) return given;
  const fmt_registry* reg = s.task()->state ? s.task()->state->registry : nullptr;
  if (!reg) return given;
  const std::string want = upper(given);
  for (int32_t i = 0; i < reg->writer_count; i++) {
    const fmt_writer& w = reg->writers[i];
    std::string exts = upper(trim_field(w.extension, sizeof w.extension));
    for (char& c : exts)
      if (c == ',' || c == ';' || c == '/' || c == '.') c = ' ';
    size_t p = 0;
    while (p < exts.size()) {
      size_t q = exts.find(' ', p);
      if (exts.substr(p, q == std::string::npos ? std::string::npos : q - p) == want)
        return trim_field(w.format, sizeof w.format);
      if (q == std::string::npos) break;
      p = q + 1;
    }
  }
  return given;
}

// Standard output gets the bytes only once they are whole: they are written into a scratch
// file first and copied out after the write succeeded.
int32_t write_to_stdout(session& s, const std::function<int32_t(const char*)>& write,
                        io_error& err) {
  int fd = -1;
  const std::string temp = scratch_file("vyrimg-stdout", fd);
  if (temp.empty()) {
    err.rc = IMG_E_BADARG;
    err.message = std::string("standard output: cannot make a temporary file: ") +
                  std::strerror(errno);
    return err.rc;
  }
  int32_t rc = write(temp.c_str());
  if (rc != 0) {
    fail(s, err, rc, "standard output");
    // The messages name the place the person gave, not the temporary file.
    for (size_t at; (at = err.message.find(temp)) != std::string::npos;)
      err.message.replace(at, temp.size(), "standard output");
  } else if (lseek(fd, 0, SEEK_SET) != 0 || !copy_stream(fd, 1)) {
    rc = err.rc = IMG_E_BADARG;
    err.message = std::string("standard output: ") + std::strerror(errno);
  }
  close(fd);
  vyr_host_temp_remove(nullptr, temp.c_str());
  return rc;
}

}  // namespace

bool is_catalog_name(const std::string& name) {
  return name.compare(0, sizeof kCatalogPrefix - 1, kCatalogPrefix) == 0;
}

std::string format_for_extension(session& s, const std::string& name, int32_t& rc) {
  rc = 0;
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = upper(name.substr(dot + 1));
  rc = s.op<igfmtreg_fn>(IMG_SLOT_IGFMTREG)(s.task());
  if (rc != 0) return {};
  const fmt_registry* reg = s.task()->state ? s.task()->state->registry : nullptr;
  if (!reg) return {};
  for (int32_t i = 0; i < reg->writer_count; i++) {
    const fmt_writer& w = reg->writers[i];
    // The EXT column may list several extensions ("TIF TIFF", ".jpg,.jpeg").
    std::string exts = upper(trim_field(w.extension, sizeof w.extension));
    size_t p = 0;
    while (p < exts.size()) {
      size_t q = exts.find_first_of(" ,;/", p);
      std::string one = exts.substr(p, q == std::string::npos ? std::string::npos : q - p);
      if (!one.empty() && one[0] == '.') one.erase(0, 1);
      if (!one.empty() && one == ext) return trim_field(w.format, sizeof w.format);
      if (q == std::string::npos) break;
      p = q + 1;
    }
  }
  return {};
}

int32_t spool_stdin(session& s, int& fd, std::string& path, io_error& err) {
  spooled spool = spool_input(s.memory_limit(), err);
  if (spool.fd < 0) return err.rc;
  path = spool.path();
  fd = spool.fd;
  spool.fd = -1;
  return 0;
}

int32_t read_image(session& s, const std::string& name, const io_options& opts,
                   img_record** out, io_error& err) {
  s.fresh();
  *out = nullptr;
  std::string location = plain_location(name);
  spooled spool;
  std::string options = opts.read_opts;
  const device_name dev = special_name(name);
  if (dev.clipboard) {
    location = "";
    options = "FORMAT=CLIPBOAR " + options;
  } else if (!dev.family.empty()) {
    location = dev.model;
    options = "DEVICE=" + dev.family + " " + options;
  } else if (is_catalog_name(name)) {
    int32_t rc = catalog_location(s, name, location);
    if (rc != 0) return bad_catalog_name(s, err, rc, name);
  } else if (name == "-") {
    spool = spool_input(s.memory_limit(), err);
    if (spool.fd < 0) return err.rc;
    location = spool.path();
  } else if (file_size(name) == 0) {
    err.rc = IMG_E_BADDATA;
    err.message = name + ": the file is empty";
    return err.rc;
  }
  // A command's hints to the reader go only where the person asked nothing of it.
  const bool asked = !options.empty();
  if (!asked) options = opts.hints;
  // The input's format is found from its content (or FORMAT= in --read-opts); --format
  // names the output's. A file no registered reader knows is tried as one of the host's own
  // formats by its extension (BMP, TGA, SVG, ...).
  int32_t rc = s.op<igread_fn>(IMG_SLOT_IGREAD)(s.task(), out, s.alloc(), location.c_str(),
                                               options.empty() ? nullptr : options.c_str());
  if (rc == IMG_E_NOREADER && !asked && dev.family.empty() && !dev.clipboard) {
    const std::string hf = host_format_for_extension(s, name, false);
    if (!hf.empty()) {
      if (*out) s.free_image(*out);
      *out = nullptr;
      s.fresh();
      std::string hopts = "HFORMAT=" + hf;
      if (opts.width > 0 && opts.height > 0)
        hopts += " WIDTH=" + std::to_string(opts.width) + " HEIGHT=" + std::to_string(opts.height);
      rc = s.op<igread_fn>(IMG_SLOT_IGREAD)(s.task(), out, s.alloc(), location.c_str(), hopts.c_str());
      if (rc == IMG_E_NEEDSIZE) {
        err.rc = rc;
        err.message = name + ": a " + hf + " file does not say its size: give it with --size WxH";
        return rc;
      }
    }
  }
  if (rc != 0) {
    if (*out) s.free_image(*out);
    fail(s, err, rc, name == "-" ? "standard input" : name);
    if (spool.fd >= 0)
      for (size_t at; (at = err.message.find(location)) != std::string::npos;)
        err.message.replace(at, location.size(), "standard input");
    if (rc == IMG_E_NOREADER && !asked && !dev.clipboard && dev.family.empty())
      err.message = (name == "-" ? std::string("standard input") : name) +
                    ": not an image in any format the registry knows (see vyrimg formats)";
  }
  return rc;
}

int32_t write_image(session& s, img_record* image, const std::string& name,
                    const io_options& opts, io_error& err) {
  s.fresh();
  std::string format = writer_format(s, opts.format), location = plain_location(name);
  bool catalog = is_catalog_name(name);
  const device_name dev = special_name(name);
  if (!dev.family.empty()) {
    err.rc = IMG_E_NOWRITER;
    err.message = name + ": a scanner or camera is an input only";
    return err.rc;
  }
  if (dev.clipboard) {
    s.fresh();
    const std::string options = "FORMAT=CLIPBOAR " + opts.write_opts;
    int32_t rc = s.op<igwrite_fn>(IMG_SLOT_IGWRITE)(s.task(), image, s.alloc(), "", options.c_str());
    if (rc != 0) fail(s, err, rc, "clipboard");
    // On the X clipboard a helper process serves the copy: it stays when vyrimg exits.
    int64_t pid = 0;
    if (rc == 0 && vyr_host_clipboard_keep(s.host(), &pid) == 0)
      s.tell("vyrimg: the clipboard is served by process " + std::to_string(pid) +
             " in the background until another program takes it");
    return rc;
  }
  if (catalog) {
    // An entry of type IMAGE holds the image itself, in the catalog's own form.
    if (!format.empty() && upper(format) != "CAT") {
      err.rc = IMG_E_NOWRITER;
      err.message = name + ": a catalog entry holds the image itself (format CAT); --format " +
                    opts.format + " cannot be stored there (leave --format out)";
      return err.rc;
    }
    if (format.empty()) format = "CAT";
    int32_t rc = catalog_location(s, name, location);
    if (rc != 0) return bad_catalog_name(s, err, rc, name);
  } else if (upper(format) == "CAT" || upper(format) == "CAL") {
    err.rc = IMG_E_NOWRITER;
    err.message = (name == "-" ? std::string("standard output") : name) + ": --format " +
                  opts.format + " is the form of catalog entries; name the output catalog:LIB.CAT.ENTRY";
    return err.rc;
  } else if (name != "-" && is_directory(name)) {
    err.rc = VYR_HOST_E_ISDIR;
    err.message = "\"" + name + "\" is a directory, not a file";
    return err.rc;
  } else if (format.empty()) {
    if (name == "-") {
      err.rc = IMG_E_NOWRITER;
      err.message = "standard output: --format must name the output format";
      return err.rc;
    }
    int32_t rc = 0;
    format = format_for_extension(s, name, rc);
    if (rc != 0) {
      fail(s, err, rc, name);
      return rc;
    }
    if (format.empty()) {
      const std::string hf = host_format_for_extension(s, name, true);
      if (hf.empty()) {
        err.rc = IMG_E_NOWRITER;
        err.message = name + ": no registered writer for this file extension (use --format)";
        return err.rc;
      }
      // The host's own formats (BMP, TGA, SVG, PDF, ...) are named by HFORMAT.
      std::string options = "HFORMAT=" + hf + " " + opts.write_opts;
      auto write_host = [&](const char* place) {
        return s.op<igwrite_fn>(IMG_SLOT_IGWRITE)(s.task(), image, s.alloc(), place, options.c_str());
      };
      return write_safely(s, location, write_host, err);
    }
  }
  // An extension that names one form of the format (.pbm, .pgm, .ppm) gets that form.
  img_record* converted = nullptr;
  if (!catalog && upper(format) == "PNM") {
    std::string note;
    if (int32_t rc = convert_for_extension(s, image, name, converted, note)) {
      fail(s, err, rc, name);
      return rc;
    }
    if (!note.empty() && !opts.quiet) std::fprintf(stderr, "vyrimg: note: %s: %s\n", name.c_str(), note.c_str());
    if (converted) image = converted;
  }
  struct converted_guard {
    session& s;
    img_record*& image;
    ~converted_guard() { s.free_image(image); }
  } guard{s, converted};
  std::string options = with_format(format, opts.write_opts);
  auto write = [&](const char* place) {
    return s.op<igwrite_fn>(IMG_SLOT_IGWRITE)(s.task(), image, s.alloc(), place, options.c_str());
  };
  if (!catalog) {
    int32_t rc = write_safely(s, location, write, err);
    // A format that no writer of the registry has is the likeliest reason.
    if (rc != 0 && !opts.format.empty() && !registry_writes(s, opts.format))
      err.message = (name == "-" ? std::string("standard output") : name) +
                    ": no registered writer for format " + opts.format + " (see vyrimg formats)";
    return rc;
  }
  int32_t rc = write(location.c_str());
  if (rc != 0) fail(s, err, rc, name);
  if (rc == VYR_HOST_E_READONLY && upper(name.substr(sizeof kCatalogPrefix - 1, 8)) == "VYRHELP.")
    err.message = name + ": VYRHELP is the system library (it holds the format registry); "
                         "vyrimg stores into it only with --write-system-library";
  return rc;
}

int32_t write_safely(session& s, const std::string& name,
                     const std::function<int32_t(const char*)>& write, io_error& err) {
  if (name == "-") return write_to_stdout(s, write, err);
  if (is_directory(name)) {
    err.rc = VYR_HOST_E_ISDIR;
    err.message = "\"" + name + "\" is a directory, not a file";
    return err.rc;
  }
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    const std::string dir = name.substr(0, slash ? slash : 1);
    struct stat st {};
    const int found = stat(dir.c_str(), &st) == 0 ? 0 : errno;
    if (found != 0 || !S_ISDIR(st.st_mode)) {
      err.rc = IMG_E_BADARG;
      err.message = found == ENOENT ? name + ": the directory " + dir + " does not exist"
                    : found == 0 || found == ENOTDIR
                        ? name + ": " + dir + " is not a directory"
                        : name + ": cannot use the directory " + dir + ": " + std::strerror(found);
      return err.rc;
    }
  }
  // The host writes the file whole or not at all: beside it first, then in its place once
  // every byte is on the disk, keeping the old file's mode, owner and links.
  int32_t rc = write(name.c_str());
  if (rc != 0) {
    fail(s, err, rc, name);
    // A writer that says only that it could not open the file is followed by the host's
    // reason, which names the file.
    const std::string why = s.status_text(rc);
    if (why.find(name) != std::string::npos && err.message.find(why) == std::string::npos)
      err.message += ": " + why;
  }
  return rc;
}

}  // namespace vyrimg
