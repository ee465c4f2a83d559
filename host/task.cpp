// Task blocks and their image states. Every task has its own image state; all share the
// host's process-wide state, which caches the format registry. With a display, a task has
// its display information and a surface on the display (host/display); it has no window.
#include <new>

#include "host_internal.h"

struct vh_task {
  host_task task;  // first: the module is handed &task
  img_state state;
};

namespace {

vh_task* from_task(vyr_host* host, host_task* t) {
  vh_task* v = reinterpret_cast<vh_task*>(t);
  std::lock_guard<std::mutex> lock(host->objects_mutex);
  return host->tasks.count(v) ? v : nullptr;
}

// The colours a task's standard colormaps hold belong to the module's allocator choice,
// which the host does not know; they are blocks of the task's display allocator.
void release_held(vyr_host*, vh_task* t) {
  held_colors& h = t->state.held;
  img_allocator* a = t->task.disp_allocator;
  if (a && h.count > 0) {
    const int32_t n = h.count;
    // The display (shared by every task) gets the colours back.
    if (h.records && t->task.surface) vh_host_colors_free(t->task.surface, h.records, n);
    if (h.cmap) a->free(a, h.cmap, n * static_cast<int32_t>(sizeof(cmap_entry)), 0);
    if (h.pixels) a->free(a, h.pixels, n * static_cast<int32_t>(sizeof(uint32_t)), 0);
    if (h.records) a->free(a, h.records, n * static_cast<int32_t>(sizeof(disp_color)), 0);
  }
  h = held_colors{};
}

}  // namespace

vh_task* vh_task_create(vyr_host* host) {
  vh_task* t = new (std::nothrow) vh_task();
  if (!t) return nullptr;
  t->task.display = nullptr;
  t->task.surface = nullptr;
  t->task.state = &t->state;
  t->task.disp_allocator = &host->allocator.pair;
  t->task.window = nullptr;
  t->task.options = host->options;
  t->task.process_state = &host->process_state;
  // The registry, once cached, is every task's from the start.
  t->state.registry = __atomic_load_n(&host->process_state.registry, __ATOMIC_ACQUIRE);
  // With a catalog search list, reading catalog IMAGE entries asks the search service.
  if (host_cat_search* search = vh_search_service(host)) {
    t->state.cat_search = search;
    t->state.cat_search_word = 0;
    t->task.options |= TASK_OPT_CATSEARCH;
  }
  // With a display, the task gets its display information and a surface on it.
  if (!vh_display_task_attach(host, &t->task)) {
    delete t;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(host->objects_mutex);
  host->tasks.insert(t);
  return t;
}

void vh_task_destroy(vyr_host* host, vh_task* t) {
  {
    std::lock_guard<std::mutex> lock(host->objects_mutex);
    if (!host->tasks.erase(t)) return;
  }
  release_held(host, t);
  vh_display_task_detach(host, &t->task);
  delete t;
}

// The registry's blocks all came from the global allocator (freed with size 0, flags 4).
void vh_registry_free(vyr_host* host, fmt_registry* r) {
  if (!r) return;
  img_allocator* g = &host->tables.global_allocator;
  auto drop = [g](void* p) {
    if (p) g->free(g, p, 0, 4);
  };
  for (int32_t i = 0; r->readers && i < r->reader_count; ++i) {
    for (fmt_signature* s = r->readers[i].signatures; s;) {
      fmt_signature* next = s->next;
      drop(s->bytes);
      drop(s);
      s = next;
    }
  }
  drop(r->readers);
  drop(r->writers);
  drop(r);
}

extern "C" {

host_task* vyr_host_task(vyr_host* host) {
  return host && host->main_task ? &host->main_task->task : nullptr;
}

host_task* vyr_host_task_new(vyr_host* host) {
  if (!host) return nullptr;
  vh_task* t = vh_task_create(host);
  return t ? &t->task : nullptr;
}

void vyr_host_task_free(vyr_host* host, host_task* task) {
  if (!host || !task || (host->main_task && task == &host->main_task->task)) return;
  if (vh_task* t = from_task(host, task)) vh_task_destroy(host, t);
}

}  // extern "C"
