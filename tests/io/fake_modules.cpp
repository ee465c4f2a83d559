/*
 * Plays the host's module, stream and file-close services so that the drivers run against modules
 * described by plain data. A load looks up a fake_module by its eight-character name and hands out
 * its address as the host's handle; the entry function turns that handle back, makes the module
 * current and fills the table with functions that count calls and return scripted results. The
 * services reach their state through one global pointer, so the most recently constructed
 * fake_modules is the one in use.
 */
#include "io/fake_modules.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

fake_modules* g_mods = nullptr;

// Reports an empty read with status 1, so the stream holds no bytes and acceptance depends on the
// scripted query results alone.
int32_t s_read(uint32_t, const uint8_t**, int32_t* length, int32_t*) {
  *length = 0;
  return 1;
}
int32_t s_rewind(uint32_t, const char*) {
  ++g_mods->stream_rewinds;
  return 0;
}
const stream_functions kStreamFns = {nullptr, s_read, nullptr, nullptr, s_rewind};
host_stream g_stream = {0x41, &kStreamFns, nullptr};  // "A\0\0\0"

// Each fake module's functions find the module through a per-call pointer: the driver
// loads one module at a time.
fake_module* g_loaded = nullptr;

int32_t f_query(loc_handle*) {
  ++g_loaded->queries;
  return g_loaded->query_result;
}
// The header is filled before the scripted failure is returned, leaving a partly filled record
// without new data. On success the row of two 1-bit pixels fits in the single byte allocated.
int32_t f_read(img_record* img, img_allocator* a, loc_handle* h) {
  ++g_loaded->reads;
  g_loaded->seen_flags = h->flags;
  img->width = 2;
  img->height = 1;
  img->type = IMG_GRAY;
  img->depth = 1;
  img->bytes_line = 1;
  if (g_loaded->read_result != 0) return g_loaded->read_result;
  img->data = static_cast<uint8_t*>(a->alloc(a, 1, IMG_AF_RECORD));
  img->data_length = 1;
  return 0;
}
int32_t f_write(img_record* img, loc_handle* h) {
  ++g_loaded->writes;
  g_loaded->seen_depth = img->depth;
  memcpy(g_loaded->seen_open_flags, h->out_open_flags, sizeof h->out_open_flags);
  g_loaded->seen_file_type = h->out_file_type;
  g_loaded->seen_format.assign(h->format, 8);
  g_loaded->seen_flags = h->flags;
  return g_loaded->write_result;
}
int32_t d_read(img_record** out, img_allocator* a, loc_handle* h, host_task*) {
  ++g_loaded->reads;
  g_loaded->seen_format.assign(h->device, 8);
  if (g_loaded->read_result != 0) return g_loaded->read_result;
  auto* img = static_cast<img_record*>(a->alloc(a, IMG_RECORD_SIZE, IMG_AF_RECORD));
  img->width = 1;
  img->height = 1;
  *out = img;
  return 0;
}
int32_t d_write(img_record*, img_allocator*, loc_handle*, host_task*) {
  ++g_loaded->writes;
  return g_loaded->write_result;
}

// A function switched off in the script becomes a null pointer in the table. The device flag
// decides whether the device or the format members are filled, since the two kinds have different
// signatures.
void entry(module_table* t) {
  fake_module* m = reinterpret_cast<fake_module*>(t->handle);
  g_loaded = m;
  t->query = m->has_query ? f_query : nullptr;
  if (m->device) {
    t->read.device = m->has_read ? d_read : nullptr;
    t->write.device = m->has_write ? d_write : nullptr;
  } else {
    t->read.format = m->has_read ? f_read : nullptr;
    t->write.format = m->has_write ? f_write : nullptr;
  }
}

int32_t m_load(host_module** out, const char* name8, uint32_t flags, int32_t a, int32_t b,
               int32_t c) {
  EXPECT_EQ(flags, 0x4000u);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 1);
  std::string name(name8, 8);
  // Recorded before the lookup, so refused loads appear in load_order too, while loads counts
  // successes and can be balanced against unloads.
  g_mods->load_order.push_back(name);
  auto it = g_mods->modules.find(name);
  if (it == g_mods->modules.end()) return static_cast<int32_t>(0x800010A0u);
  if (it->second.load_status != 0) return it->second.load_status;
  ++it->second.loads;
  *out = reinterpret_cast<host_module*>(&it->second);
  return 0;
}
int32_t m_entry(host_module*, module_entry_fn* fn) {
  *fn = entry;
  return 0;
}
int32_t m_unload(host_module* m, uint32_t) {
  ++reinterpret_cast<fake_module*>(m)->unloads;
  return 0;
}
int32_t s_info(host_stream*, const char*, uint32_t, uint32_t item, uint32_t, stream_info* info) {
  // The record length when a file is opened, the buffer size when a driver attaches one.
  EXPECT_TRUE(item == static_cast<uint32_t>(STREAM_INFO_BUFSIZE) ||
              item == static_cast<uint32_t>(STREAM_INFO_RECLEN))
      << item;
  info->record_length = 80;
  info->buffer_size = 256;
  return 0;
}
int32_t f_close(host_stream*, uint32_t) {
  ++g_mods->file_closes;
  // Taken at the moment of closing, which lets a test tell a signal sent before the close from one
  // sent after it.
  g_mods->signals_before_close = g_mods->host->error_signals.size();
  return g_mods->file_close_status;
}

}  // namespace

host_stream* preopen_stream() { return &g_stream; }

fake_modules::fake_modules(test_host& th) {
  g_mods = this;
  host = &th;
#define SET(name, fn) th.set(HOST_C_##name, HOST_F_##name, reinterpret_cast<void*>(&fn))
  SET(host_module_load, m_load);
  SET(host_module_entry, m_entry);
  SET(host_module_unload, m_unload);
  SET(host_stream_info, s_info);
  SET(host_file_close, f_close);
#undef SET
}
fake_modules::~fake_modules() { g_mods = nullptr; }

// Pads the name with blanks to the eight characters that m_load looks up. Adding a known name
// returns the existing entry with its script and counters unchanged.
fake_module& fake_modules::add(const std::string& name) {
  std::string n = name;
  n.resize(8, ' ');
  fake_module& m = modules[n];
  m.name = n;
  return m;
}
