/*
 * Feeds bytes held in memory to a loaded module and turns the resulting records into plain RGBA,
 * to be compared with what ImageMagick decodes. A mem_stream enters a registry when built and
 * leaves it when destroyed, so callbacks given only a number can find it. The read and write
 * helpers wrap such a stream in a location handle, call the module through its table and pass on
 * its result. Records take their blocks from the caller's allocator and return them through
 * free_record. Modules are unloaded before the base class tears down.
 */
#include "formats/module_fixture.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

// Rewinding and writing at a place receive only the number in head.handle, so the live stream is
// looked up here. The map does not own the streams.
std::map<uint32_t, mem_stream*> g_streams;
uint32_t g_next_handle = 1;

// Bytes are lent, not copied: *data points into the stream's string or the fill buffer, and
// *length becomes the count delivered. With 2000 bytes and the default piece, reads of 4096 give
// 997, 997 and 6 bytes, then the result 1.
int32_t ms_read(host_stream* s, const uint8_t** data, int32_t* length, int32_t*) {
  auto* m = reinterpret_cast<mem_stream*>(s);
  // Tested before delivery, so the read that crosses the mark still succeeds: with fail_after
  // 1000, two pieces of 997 arrive and the third read fails. A rewind does not lower `delivered`.
  if (m->fail_after >= 0 && m->delivered >= m->fail_after) {
    *length = 0;
    return static_cast<int32_t>(0x8000F0F1u);
  }
  if (m->pos >= m->data.size() && m->endless >= 0) {
    static uint8_t fill[65536];
    memset(fill, m->endless, sizeof fill);
    int32_t n = *length > 0 && *length < m->piece ? *length : m->piece;
    if (n > static_cast<int32_t>(sizeof fill)) n = static_cast<int32_t>(sizeof fill);
    *data = fill;
    *length = n;
    m->delivered += n;
    return 0;
  }
  if (m->pos >= m->data.size()) {
    *length = 0;
    return 1;  // end of the stream
  }
  size_t n = static_cast<size_t>(*length);
  if (n > static_cast<size_t>(m->piece)) n = static_cast<size_t>(m->piece);
  if (n > m->data.size() - m->pos) n = m->data.size() - m->pos;
  *data = reinterpret_cast<const uint8_t*>(m->data.data() + m->pos);
  *length = static_cast<int32_t>(n);
  m->pos += n;
  m->delivered += static_cast<int64_t>(n);
  return 0;
}
int32_t ms_write(host_stream* s, const void* data, int32_t length, int32_t) {
  auto* m = reinterpret_cast<mem_stream*>(s);
  // The limit is tested first, so a refused write leaves the bytes as they were.
  if (m->write_limit >= 0 && static_cast<int64_t>(m->data.size()) + length > m->write_limit)
    return static_cast<int32_t>(0x8000F0F0u);
  if (length > m->largest_write) m->largest_write = length;
  m->data.append(static_cast<const char*>(data), static_cast<size_t>(length));
  return 0;
}
int32_t ms_rewind(uint32_t handle, const char*) {
  auto it = g_streams.find(handle);
  if (it == g_streams.end()) return -1;
  it->second->pos = 0;
  ++it->second->rewinds;
  return 0;
}

int32_t ms_write_at(uint32_t handle, const void* data, int32_t length, int64_t offset) {
  auto it = g_streams.find(handle);
  if (it == g_streams.end() || length < 0 || offset < 0) return -1;
  mem_stream* m = it->second;
  ++m->writes_at;
  if ((m->write_limit >= 0 && offset + length > m->write_limit) || m->writes_at == m->fail_write_at)
    return static_cast<int32_t>(0x8000F0F0u);
  const auto end = static_cast<size_t>(offset + length);
  // A place past the end leaves a gap of zeros: 4 bytes at offset 12 of a 10-byte stream grow it
  // to 16, with bytes 10 and 11 zero. The replacement below then keeps the length.
  if (m->data.size() < end) m->data.resize(end, '\0');
  m->data.replace(static_cast<size_t>(offset), static_cast<size_t>(length),
                  static_cast<const char*>(data), static_cast<size_t>(length));
  return 0;
}

const stream_functions kFunctions = {nullptr, nullptr, nullptr, nullptr, ms_rewind};
const stream_functions kPlacedFunctions = {nullptr, nullptr, nullptr, ms_write_at, ms_rewind};
const stream_alt_functions kAlt = {nullptr, nullptr, nullptr, nullptr, nullptr, ms_read, ms_write};

// Keeps the high byte of a 16-bit sample: 65535 gives 255 and 4096 gives 16.
uint8_t u8(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

}  // namespace

mem_stream::mem_stream(std::string bytes) : data(std::move(bytes)) {
  head.handle = g_next_handle++;
  head.functions = &kFunctions;
  head.alt = &kAlt;
  g_streams[head.handle] = this;
}
mem_stream::~mem_stream() { g_streams.erase(head.handle); }
void mem_stream::offer_write_at() { head.functions = &kPlacedFunctions; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  // This is the wait status from pclose, not the bare exit code, so compare it with 0. It stays
  // untouched when popen fails.
  if (status) *status = st;
  return out;
}

std::string magick_rgba(const std::string& path, int* width, int* height) {
  std::istringstream size(run("/usr/bin/identify -format '%w %h' '" + path + "' 2>/dev/null"));
  *width = *height = 0;
  size >> *width >> *height;
  return run("/usr/bin/convert '" + path + "' -depth 8 rgba:- 2>/dev/null");
}

std::string record_rgba(const img_record* img) {
  std::string out;
  const bool transp = img->aux && (img->aux->transp_flags & 2);
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t* row = img->data + static_cast<int64_t>(y) * img->bytes_line;
    for (int32_t x = 0; x < img->width; ++x) {
      uint8_t px[4] = {0, 0, 0, 255};
      if (img->type == IMG_GRAY && img->depth == 1) {
        const uint8_t v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
        px[0] = px[1] = px[2] = v;
      } else if (img->type == IMG_CMAP) {
        const int d = img->depth;
        // Packed indices run from the high bits down: at depth 4, x = 3 lies in byte 1 with a
        // shift of 8 - 4 - 12 % 8 = 0, the low half.
        const int i = d == 8 ? row[x]
                             : (row[x * d / 8] >> (8 - d - (x * d) % 8)) & ((1 << d) - 1);
        if (i < img->cmap_length) {
          px[0] = u8(img->cmap[i].red);
          px[1] = u8(img->cmap[i].green);
          px[2] = u8(img->cmap[i].blue);
        }
        // Only alpha changes, so a transparent pixel keeps its colormap colour in comparisons.
        if (transp && i == img->aux->transp_index) px[3] = 0;
      } else {
        const int step = img->depth / 8;
        memcpy(px, row + x * step, 3);
        if (step == 4) px[3] = row[x * step + 3];
      }
      out.append(reinterpret_cast<char*>(px), 4);
    }
  }
  return out;
}

void FormatTest::TearDown() {
  auto unload = HOST_SERVICE(host_module_unload);
  for (module_table& m : loaded) unload(m.handle, 0);
  loaded.clear();
  for (const std::string& t : temps) unlink(t.c_str());
  HostTest::TearDown();
}

// A failed load is noted with EXPECT and gives back a zeroed table, so callers must test the
// function pointers they need. Each load that yields a handle adds an entry to `loaded`, even for
// a module loaded before, and each entry is unloaded once.
module_table FormatTest::load(const char* name8) {
  module_table t{};
  host_module* handle = nullptr;
  EXPECT_EQ(HOST_SERVICE(host_module_load)(&handle, name8, 0x4000, 1, 0, 1), 0)
      << vyr_host_last_error(host);
  if (!handle) return t;
  module_entry_fn entry = nullptr;
  EXPECT_EQ(HOST_SERVICE(host_module_entry)(handle, &entry), 0);
  t.handle = handle;
  if (entry) entry(&t);
  loaded.push_back(t);
  return t;
}

// The handle points into `s`, which must outlive it.
loc_handle FormatTest::handle_for(mem_stream& s, img_allocator* a) {
  loc_handle h{};
  h.allocator = a;
  h.kind = LOC_PHYSICAL;
  h.stream = &s.head;
  memset(h.format, ' ', 8);
  memset(h.device, ' ', 8);
  return h;
}

img_record* FormatTest::new_record(check_alloc& a) {
  auto* img = static_cast<img_record*>(a.pair.alloc(a, IMG_RECORD_SIZE, IMG_AF_RECORD));
  // If only this block is refused, the record still comes back, with a null aux; read_bytes checks
  // both.
  if (img) img->aux = static_cast<img_aux*>(a.pair.alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD));
  return img;
}

// Accepts null and partly built records. The record goes last because it holds the pointers and
// sizes of the others, so data_length and cmap_length must still be those of the allocation.
void FormatTest::free_record(img_record* img, check_alloc& a) {
  if (!img) return;
  if (img->data) a.pair.free(a, img->data, img->data_length, 0);
  if (img->cmap) a.pair.free(a, img->cmap, img->cmap_length * 6, 0);
  if (img->aux) a.pair.free(a, img->aux, IMG_AUX_SIZE, 0);
  a.pair.free(a, img, IMG_RECORD_SIZE, 0);
}

int32_t FormatTest::read_bytes(const module_table& m, const std::string& bytes, check_alloc& a,
                               img_record** out, const char* options) {
  *out = nullptr;
  mem_stream s(bytes);
  loc_handle h = handle_for(s, a);
  std::string text = options ? options : "";
  h.options = options ? text.data() : nullptr;
  img_record* img = new_record(a);
  if (!img || !img->aux) {
    free_record(img, a);
    return IMG_E_NOMEM;
  }
  const int32_t rc = m.read.format(img, a, &h);
  if (rc != 0) {
    // A failed read leaves only the record and its auxiliary block.
    EXPECT_EQ(img->data, nullptr);
    EXPECT_EQ(img->cmap, nullptr);
    free_record(img, a);
    return rc;
  }
  *out = img;
  return 0;
}

std::string FormatTest::temp_path(const std::string& ext) {
  char templ[] = "/tmp/vyr-fmtXXXXXX";
  // mkstemp claims a unique name by creating a file, which is removed because the returned name
  // has an extension added.
  const int fd = mkstemp(templ);
  if (fd >= 0) close(fd);
  unlink(templ);
  std::string p = std::string(templ) + "." + ext;
  temps.push_back(p);
  return p;
}

// Allocations are used unchecked, so `a` must not be set to fail. Rows are rounded up to whole
// bytes: 13 pixels at depth 4 take (52 + 7) / 8 = 7.
img_record* make_record(check_alloc& a, int type, int depth, int w, int h,
                        const std::vector<cmap_entry>& cmap) {
  auto* img = static_cast<img_record*>(a.pair.alloc(a, IMG_RECORD_SIZE, IMG_AF_RECORD));
  img->aux = static_cast<img_aux*>(a.pair.alloc(a, IMG_AUX_SIZE, IMG_AF_RECORD));
  img->type = static_cast<int16_t>(type);
  img->depth = static_cast<uint8_t>(depth);
  img->width = static_cast<int16_t>(w);
  img->height = static_cast<int16_t>(h);
  img->bytes_line = static_cast<int16_t>((w * depth + 7) / 8);
  img->data_length = img->bytes_line * h;
  img->data = static_cast<uint8_t*>(a.pair.alloc(a, img->data_length, IMG_AF_RECORD));
  memset(img->data, 0, static_cast<size_t>(img->data_length));
  if (!cmap.empty()) {
    img->cmap_length = static_cast<int32_t>(cmap.size());
    img->cmap = static_cast<cmap_entry*>(a.pair.alloc(a, img->cmap_length * 6, IMG_AF_RECORD));
    memcpy(img->cmap, cmap.data(), cmap.size() * 6);
  }
  if (type == IMG_RGBA) img->r_depth = img->g_depth = img->b_depth = 8;
  if (type == IMG_RGBA && depth == 32) img->a_depth = 8;
  return img;
}

img_record* make_image(check_alloc& a, int type, int depth, int w, int h,
                       const std::vector<cmap_entry>& cmap) {
  img_record* img = make_record(a, type, depth, w, h, cmap);
  for (int32_t i = 0; i < img->data_length; ++i)
    img->data[i] = static_cast<uint8_t>(i * 37 + 11);
  // For 13 pixels at depth 1, 13 % 8 = 5 bits of the last byte are used, and the mask 0xFF << 3
  // keeps 0xF8.
  if ((w * depth) % 8)
    for (int y = 0; y < h; ++y)
      img->data[(y + 1) * img->bytes_line - 1] &= static_cast<uint8_t>(0xFF << (8 - (w * depth) % 8));
  return img;
}

int32_t FormatTest::write_bytes(const module_table& m, img_record* img, check_alloc& a,
                                const char* options, std::string* bytes) {
  mem_stream s;
  loc_handle h = handle_for(s, a);
  std::string text = options ? options : "";
  h.options = options ? text.data() : nullptr;
  // The bytes are copied out on failure too, so tests can check that a refused write left nothing.
  const int32_t rc = m.write.format(img, &h);
  *bytes = s.data;
  return rc;
}

std::string FormatTest::magick_file(const std::string& args, const std::string& ext,
                                    const std::string& prefix) {
  const std::string path = temp_path(ext);
  int status = 0;
  run("/usr/bin/convert " + args + " " + prefix + path + " 2>&1", &status);
  EXPECT_EQ(status, 0) << args;
  return path;
}

void FormatTest::expect_refused_read(const module_table& m, const std::string& bytes,
                                     const std::string& message, bool size_untouched) {
  log.lines.clear();
  check_alloc a;
  largest_alloc big(a);
  // Taken from `a` directly, so the record itself does not count in big.largest. The module's
  // blocks pass through `big` to the same `a`, which is why free_record can return everything
  // there.
  img_record* img = new_record(a);
  mem_stream s(bytes);
  loc_handle h = handle_for(s, &big.pair);
  EXPECT_NE(m.read.format(img, &big.pair, &h), 0);
  EXPECT_TRUE(log.contains(message)) << (log.lines.empty() ? "" : log.lines.back().second);
  EXPECT_LE(big.largest, 64 * 1024) << "a block sized from the file's claims was asked for";
  EXPECT_EQ(img->data, nullptr);
  EXPECT_EQ(img->cmap, nullptr);
  if (size_untouched) {
    EXPECT_EQ(img->width, 0);
  }
  free_record(img, a);
  EXPECT_TRUE(a.clean()) << a.report();
}
