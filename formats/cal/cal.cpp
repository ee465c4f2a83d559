// The catalog link module: a catalog entry of type IMAGELNK holds the name of an image kept
// elsewhere, which is read through the read operation (and so through the format registry).
//
// The entry is one line of text: the location name of the linked image, then optionally a
// tab and the options to read it with ("/pictures/sunset.png<TAB>FORMAT=PNG"). Writing a
// link writes the image to the place named by the option LINK= (in the format of LINKFORMAT=,
// PNG when not given) and then the line that links to it.
#include <stdio.h>

#include "format_module.h"

namespace {

constexpr int32_t kMaxLink = 4096;
constexpr int kMaxDepth = 8;  // links that lead to links: a loop ends here

thread_local int g_depth = 0;  // links being followed on this thread (nested loads share it)

// A task of the module's own for the nested operation: its own image state, so the format
// registry it loads is released again when the call is done.
struct own_task {
  img_state state{};
  host_task task{};
  explicit own_task(img_allocator* a) {
    task.state = &state;
    task.process_state = &state;
    task.disp_allocator = a;
  }
  ~own_task() {
    fmt_registry* r = state.registry;
    const host_tables* t = fm::tables();
    if (!r || !t) return;
    img_allocator* g = const_cast<img_allocator*>(&t->global_allocator);
    for (int32_t i = 0; r->readers && i < r->reader_count; ++i)
      for (fmt_signature* s = r->readers[i].signatures; s;) {
        fmt_signature* next = s->next;
        if (s->bytes) g->free(g, s->bytes, 0, 4);
        g->free(g, s, 0, 4);
        s = next;
      }
    if (r->readers) g->free(g, r->readers, 0, 4);
    if (r->writers) g->free(g, r->writers, 0, 4);
    g->free(g, r, 0, 4);
  }
};

struct depth_guard {
  depth_guard() { ++g_depth; }
  ~depth_guard() { --g_depth; }
};

int32_t cal_read(img_record* img, img_allocator* a, loc_handle* h) {
  auto read_op = fm::op<igread_fn>(IMG_SLOT_IGREAD);
  auto free_op = fm::op<igfree_fn>(IMG_SLOT_IGFREE);
  if (!read_op || !free_op) {
    fm::log("%1zA catalog link cannot be followed: the image operations are not published.");
    return IMG_E_NOTAVAIL;
  }
  if (g_depth >= kMaxDepth) {
    fm::log("%1zThe catalog link leads through more than %d links; it is not followed.",
            kMaxDepth);
    return IMG_E_BADDATA;
  }
  fm::block entry(a);
  int64_t size = 0;
  int32_t rc = fm::read_all(h, a, entry, &size, kMaxLink);
  if (rc) return rc;
  // The text up to the end of the line: the name, then after a tab the options.
  fm::block text(a);
  if (!text.take(size + 1)) return IMG_E_NOMEM;
  int64_t n = 0;
  while (n < size && entry.data[n] != '\n' && entry.data[n] != '\r' && entry.data[n] != '\0') ++n;
  memcpy(text.data, entry.data, static_cast<size_t>(n));
  text.data[n] = '\0';
  char* name = reinterpret_cast<char*>(text.data);
  char* options = strchr(name, '\t');
  if (options) *options++ = '\0';
  if (!name[0]) {
    fm::log("%1zThe catalog link names no image.");
    return IMG_E_BADDATA;
  }
  own_task t(a);
  img_record* linked = nullptr;
  {
    depth_guard guard;
    rc = read_op(&t.task, &linked, a, name, options);
  }
  if (rc) {
    fm::log("%1zThe image linked as %s cannot be read (status 0x%08X).", name,
            static_cast<unsigned>(rc));
    return rc;
  }
  // The linked image's contents move into the record the driver made.
  img->xdpi = linked->xdpi;
  img->ydpi = linked->ydpi;
  img->width = linked->width;
  img->height = linked->height;
  img->type = linked->type;
  img->bytes_line = linked->bytes_line;
  img->cmap_length = linked->cmap_length;
  img->cmap = linked->cmap;
  img->data_length = linked->data_length;
  img->data = linked->data;
  img->depth = linked->depth;
  img->r_depth = linked->r_depth;
  img->g_depth = linked->g_depth;
  img->b_depth = linked->b_depth;
  img->a_depth = linked->a_depth;
  if (img->aux && linked->aux) {
    img->aux->transp_kind = linked->aux->transp_kind;
    img->aux->transp_flags = linked->aux->transp_flags;
    img->aux->transp_index = linked->aux->transp_index;
  }
  linked->cmap = nullptr;
  linked->cmap_length = 0;
  linked->data = nullptr;
  linked->data_length = 0;
  free_op(a, linked);
  return 0;
}

int32_t cal_write(img_record* img, loc_handle* h) {
  auto write_op = fm::op<igwrite_fn>(IMG_SLOT_IGWRITE);
  if (!write_op) {
    fm::log("%1zA catalog link cannot be written: the image operations are not published.");
    return IMG_E_NOTAVAIL;
  }
  char link[kMaxLink], format[16];
  if (!fm::find_option(h->options, "LINK", link, sizeof link) || !link[0]) {
    fm::log("%1zWriting a catalog link needs LINK= naming where the image goes.");
    return IMG_E_BADOPT;
  }
  if (strchr(link, '\t')) {
    fm::log("%1zThe LINK= name cannot hold a tab.");
    return IMG_E_BADOPT;
  }
  if (!fm::find_option(h->options, "LINKFORMAT", format, sizeof format)) strcpy(format, "PNG");
  char options[40];
  snprintf(options, sizeof options, "FORMAT=%s", format);
  own_task t(h->allocator);
  int32_t rc;
  {
    depth_guard guard;
    rc = g_depth > kMaxDepth ? IMG_E_BADOPT : write_op(&t.task, img, h->allocator, link, options);
  }
  if (rc) {
    fm::log("%1zThe image of the catalog link cannot be written to %s (status 0x%08X).", link,
            static_cast<unsigned>(rc));
    return rc;
  }
  fm::writer out(h);
  out.put_text(link);
  out.put_text("\t");
  out.put_text(options);
  out.put_text("\n");
  return out.flush();
}

}  // namespace

VYR_FORMAT_MODULE_ATTACH();
VYR_FORMAT_MODULE_ENTRY(nullptr, cal_read, cal_write);
