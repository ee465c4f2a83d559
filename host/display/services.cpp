// The display services of the host tables, on the display layer's interface: colours, the
// system palette, realizing and releasing images. Each task gets the display information
// and a surface on the display (its current surface); the images realized on that surface
// are the image slots of the task's image state, so the colormap merges see them.
#include <string.h>

#include <algorithm>
#include <map>
#include <new>
#include <set>

#include "display/layer.h"
#include "host_internal.h"
#include "surfaces/canvas.h"

namespace {

// Serves colours, palettes and realized images to modules, and keeps the bookkeeping that ties
// them to tasks. Opening the host creates one layer, and attaching a task gives it a screen whose
// address doubles as its surface handle. Realizing an image stores its display form under a
// numeric id written into the record's display word; drawing, reading back and releasing find the
// form through that id. Screens, resources and image slots are shared state under the layer's
// mutex, which the services take before they look anything up. Tasks must be attached before they
// realize images on a screen, and closing the host ends the layer.
constexpr vh_message kDisplayMessages[] = {
    {VYR_HOST_E_BADDISPLAY, VYR_LOG_ERROR, nullptr, "the display setting is not usable"},
    {VYR_HOST_E_NOTDISPLAY, VYR_LOG_ERROR, nullptr,
     "there is no display, or the surface is not one of the display's"},
    {VYR_HOST_S_UNSUITED, VYR_LOG_NOTE, nullptr,
     "the display cannot show the image as it is; it must be prepared for the display"},
    {VYR_HOST_E_BADCOLOR, VYR_LOG_ERROR, nullptr, "a colour that the display did not allocate"},
    {VYR_HOST_E_NORESOURCE, VYR_LOG_ERROR, nullptr, "the image has no display resource"},
    {VYR_HOST_E_NOPALETTE, VYR_LOG_ERROR, nullptr, "the display has no fixed palette"},
};
vh_message_registrar g_display_messages(kDisplayMessages,
                                        sizeof kDisplayMessages / sizeof kDisplayMessages[0]);

vh_displays* layer() { return vh_layer(); }

// The screen a surface is (a window or off-screen surface of the display stands for the
// screen it was made for), or null (logged) when it is none of the display's.
vh_screen* screen_of(vh_displays* d, host_surface* surface, const char* service) {
  // The cast address is merely compared with the registered screens here, so a handle that belongs
  // to something else is not dereferenced.
  auto* s = reinterpret_cast<vh_screen*>(surface);
  if (d && d->display && d->surfaces.count(s)) return s;
  // A window whose task has detached has a null screen; it falls through to the logged failure
  // instead of yielding a freed screen.
  if (vh_drawable* dr = d && d->display ? vh_drawable_of(d, surface) : nullptr)
    if (dr->screen) return dr->screen;
  vh_logf(VYR_LOG_ERROR, "%s: %s", service,
          d && d->display ? "the surface is not a surface of the display"
                          : "the host has no display");
  return nullptr;
}

// The task's state points straight into the screen's slot vector. Call this after each change to
// that vector, since growing it can move the storage and leave the state with a dangling pointer
// and an old count.
void publish_slots(vh_screen* s) {
  img_state* st = s->task->state;
  if (!st) return;
  st->slots = s->slots.empty() ? nullptr : s->slots.data();
  st->slot_count = static_cast<int32_t>(s->slots.size());
}

// Forgets a realized image: its slot, its display form (which gives back what the display
// kept for it).
void drop_resource(vh_displays* d, std::map<uint32_t, vh_resource>::iterator it) {
  vh_screen* s = it->second.screen;
  // An image realized on a drawing surface has no screen, so there is no slot to remove and
  // nothing to publish.
  if (!s) {
    delete it->second.node;
    d->resources.erase(it);
    return;
  }
  // The slot is found by the node's address, so it has to be taken out before the node is deleted.
  // The later slots move down by one and keep their order.
  for (size_t i = 0; i < s->slots.size(); ++i)
    if (s->slots[i] == it->second.node) {
      s->slots.erase(s->slots.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  // The node is a raw pointer owned by the resource entry, so erasing the entry would not free it.
  // The form goes with the entry through its unique_ptr.
  delete it->second.node;
  d->resources.erase(it);
  publish_slots(s);
}

// Service bodies run under the layer's lock; nothing may escape into the module's frames.
template <class F>
int32_t guarded(F&& body) {
  // Whatever the exception was, the caller sees VYR_HOST_E_NOMEM, so a body has to return a status
  // of its own for failures that should be told apart.
  try {
    return body();
  } catch (...) {
    vh_logf(VYR_LOG_ERROR, "the display ran out of memory");
    return VYR_HOST_E_NOMEM;
  }
}

}  // namespace

vh_displays* vh_layer() {
  vyr_host* host = vh_current();
  return host ? host->displays : nullptr;
}

int32_t vh_display_open(vyr_host* host, std::string* why) {
  std::unique_ptr<vh_display> display;
  const int32_t rc = vh_display_create(host->display, &display, why);
  if (rc != 0) return rc;
  // The layer is created even when the setting gives no display, because images can still be
  // realized on drawing surfaces. That is why callers test the layer and its display separately.
  host->displays = new (std::nothrow) vh_displays;
  if (!host->displays) {
    *why = "out of memory opening the display";
    return VYR_HOST_E_NOMEM;
  }
  host->displays->display = std::move(display);
  return 0;
}

// No lock is taken, and the mutex is destroyed with the layer, so no other call may be using the
// layer at this point.
void vh_display_close(vyr_host* host) {
  vh_displays* d = host->displays;
  if (!d) return;
  for (auto& [task, s] : d->screens) delete s;
  // Nodes are raw pointers and have to be freed by hand before the map that holds them is cleared.
  for (auto& [id, r] : d->resources) delete r.node;
  d->resources.clear();  // display forms and surfaces go before the display
  d->drawables.clear();
  delete d;
  host->displays = nullptr;
}

bool vh_display_task_attach(vyr_host* host, host_task* task) {
  vh_displays* d = host->displays;
  // A host without a display is no error for the task: it attaches successfully, and its display
  // information and surface are left untouched.
  if (!d || !d->display) return true;
  std::lock_guard<std::mutex> lock(d->mutex);
  try {
    auto* s = new vh_screen{task, {}, {}};
    s->info.caps = d->display->caps();
    s->info.color_count = d->display->color_count();
    d->display->cell_size(&s->info.cell_width, &s->info.cell_height);
    d->screens[task] = s;
    d->surfaces.insert(s);
    // The task receives a pointer into the heap-allocated screen, which stays valid until detach
    // deletes the screen.
    task->display = &s->info;
    task->surface = reinterpret_cast<host_surface*>(s);
    publish_slots(s);
    return true;
  } catch (...) {
    return false;
  }
}

void vh_display_task_detach(vyr_host* host, host_task* task) {
  vh_displays* d = host->displays;
  if (!d) return;
  std::lock_guard<std::mutex> lock(d->mutex);
  auto it = d->screens.find(task);
  if (it == d->screens.end()) return;
  vh_screen* s = it->second;
  // The images may be gone already: their records are not touched.
  for (auto r = d->resources.begin(); r != d->resources.end();)
    if (r->second.screen == s)
      drop_resource(d, r++);
    else
      ++r;
  // Windows can outlive the task they were made for. They stay open but lose their screen, so
  // later lookups do not reach the one deleted below.
  for (auto& [key, dr] : d->drawables)
    if (dr.screen == s) dr.screen = nullptr;
  d->surfaces.erase(s);
  d->screens.erase(it);
  // The state is cut off from the slot vector before the screen that owns it is deleted.
  if (task->state) {
    task->state->slots = nullptr;
    task->state->slot_count = 0;
  }
  task->display = nullptr;
  task->surface = nullptr;
  delete s;
}

extern "C" {

int32_t vh_host_colors_alloc(host_surface* surface, disp_color* records, int32_t count) {
  vh_displays* d = layer();
  if (!d) return VYR_HOST_E_NOTDISPLAY;
  std::lock_guard<std::mutex> lock(d->mutex);
  if (!screen_of(d, surface, "host_colors_alloc")) return VYR_HOST_E_NOTDISPLAY;
  // Zero colours with null records is accepted and passed on to the display.
  if (count < 0 || (count > 0 && !records)) {
    vh_logf(VYR_LOG_ERROR, "host_colors_alloc: no records for %d colours", count);
    return VYR_HOST_E_BADARG;
  }
  return guarded([&] { return d->display->colors_alloc(records, count); });
}

int32_t vh_host_color_query(host_surface* surface, uint32_t pixel, cmap_entry* shown) {
  vh_displays* d = layer();
  if (!d) return VYR_HOST_E_NOTDISPLAY;
  std::lock_guard<std::mutex> lock(d->mutex);
  if (!screen_of(d, surface, "host_color_query")) return VYR_HOST_E_NOTDISPLAY;
  if (!shown) return VYR_HOST_E_BADARG;
  const int32_t rc = guarded([&] { return d->display->color_query(pixel, shown); });
  if (rc != 0) vh_logf(VYR_LOG_ERROR, "host_color_query: pixel %u is not a colour of the display", pixel);
  return rc;
}

int32_t vh_host_colors_free(host_surface* surface, const disp_color* records, int32_t count) {
  vh_displays* d = layer();
  if (!d) return VYR_HOST_E_NOTDISPLAY;
  std::lock_guard<std::mutex> lock(d->mutex);
  if (!screen_of(d, surface, "host_colors_free")) return VYR_HOST_E_NOTDISPLAY;
  if (count < 0 || (count > 0 && !records)) {
    vh_logf(VYR_LOG_ERROR, "host_colors_free: no records for %d colours", count);
    return VYR_HOST_E_BADARG;
  }
  const int32_t rc = guarded([&] { return d->display->colors_free(records, count); });
  if (rc != 0)
    vh_logf(VYR_LOG_ERROR, "host_colors_free: a colour given back that the display did not "
                           "allocate; none of the %d was given back", count);
  return rc;
}

// Copies the display's fixed palette into a block from the caller's allocator. The outputs are
// cleared first and set after the copy, so a failure past the argument check leaves a null palette
// and a count of 0.
int32_t vh_host_system_palette(img_allocator* allocator, cmap_entry** palette, int32_t* count) {
  if (!allocator || !palette || !count) return VYR_HOST_E_BADARG;
  *palette = nullptr;
  *count = 0;
  vh_displays* d = layer();
  if (!d || !d->display) return VYR_HOST_E_NOTDISPLAY;
  std::lock_guard<std::mutex> lock(d->mutex);
  return guarded([&]() -> int32_t {
    std::vector<cmap_entry> colours;
    const int32_t rc = d->display->system_palette(&colours);
    // A display that answers success with an empty palette gives the caller 0 together with a null
    // palette, so the count has to be looked at too.
    if (rc != 0 || colours.empty()) return rc;
    const int32_t bytes = static_cast<int32_t>(colours.size() * sizeof(cmap_entry));
    auto* block = static_cast<cmap_entry*>(allocator->alloc(allocator, bytes, IMG_AF_RECORD));
    if (!block) return IMG_E_NOMEM;  // the caller's allocator refused
    memcpy(block, colours.data(), static_cast<size_t>(bytes));
    *palette = block;
    *count = static_cast<int32_t>(colours.size());
    return 0;
  });
}

// Picks the kind of surface, checks the record, builds the new form, and only then touches the
// bookkeeping. A form that cannot be made therefore leaves an earlier resource of the same image
// in place.
int32_t vh_host_img_realize(host_surface* surface, img_record* image) {
  vh_displays* d = layer();
  if (!d) return VYR_HOST_E_NOTDISPLAY;
  std::lock_guard<std::mutex> lock(d->mutex);
  // A drawing surface: a printer or file surface shows the image's own colours; an
  // off-screen surface stands for the display and shows what the display would.
  const int canvas = vh_canvas_kind(surface);
  vh_screen* s = nullptr;
  // A surface that is no drawing surface must resolve to a screen. For a drawing surface the
  // screen stays null, and so the image gets no slot in a task's state.
  if (canvas == VH_CANVAS_NONE) {
    s = screen_of(d, surface, "host_img_realize");
    if (!s) return VYR_HOST_E_NOTDISPLAY;
  }
  if (!image) {
    vh_logf(VYR_LOG_ERROR, "host_img_realize: no image");
    return VYR_HOST_E_BADARG;
  }
  std::string why;
  if (!vh_image_readable(*image, &why)) {
    vh_logf(VYR_LOG_ERROR, "host_img_realize: the image cannot be shown: %s", why.c_str());
    return VYR_HOST_E_BADARG;
  }
  auto old = d->resources.find(image->display);
  // The display word alone proves nothing, since a record may be a copy of another. If B was
  // copied from A with id 5, entry 5 still names A; B then counts as not realized and gets an id
  // of its own, while A keeps its entry.
  const bool has_own = image->display != 0 && old != d->resources.end() &&
                       old->second.node->image == image;
  // An image realized already is drawn with the resource it has.
  if (canvas != VH_CANVAS_NONE && has_own) return 0;
  // An off-screen drawing surface normally imitates the display; with no display to imitate, the
  // image's own colours are used. On a screen, screen_of has already established that a display
  // exists, so the call to realize below has an object to work on.
  const bool direct = canvas == VH_CANVAS_DIRECT || (canvas != VH_CANVAS_NONE && !d->display);
  return guarded([&]() -> int32_t {
    std::unique_ptr<vh_display_image> form;
    const int32_t rc = direct ? vh_direct_realize(*image, &form) : d->display->realize(*image, &form);
    if (rc == VYR_HOST_E_TOOBIG)
      vh_logf(VYR_LOG_ERROR, "host_img_realize: an image of %d x %d pixels is too large for the "
                             "display", image->width, image->height);
    if (rc != 0) return rc;
    // A record realized again trades its old form for the new one.
    if (has_own) drop_resource(d, old);
    // Id 0 means "no resource", so it is skipped, as are ids still in use after the counter wraps.
    // After 0xFFFFFFFF the counter becomes 0, and the next search starts from 1.
    uint32_t id = d->next_id;
    while (id == 0 || d->resources.count(id)) ++id;
    d->next_id = id + 1;
    // The unique_ptr frees the node should adding the slot throw; afterwards the resource entry
    // takes ownership.
    auto node = std::make_unique<disp_node>(disp_node{image});
    if (s) s->slots.push_back(node.get());
    d->resources[id] = vh_resource{s, node.release(), std::move(form), direct};
    if (s) publish_slots(s);
    image->display = id;
    return 0;
  });
}

}  // extern "C"

// Gives a realized image's pixels as 0xAARRGGBB. Direct forms are copied as they are; other forms
// are translated by asking the display which colour each pixel value shows.
int32_t vh_realized_argb(const img_record* image, std::vector<uint32_t>* argb) {
  vh_displays* d = layer();
  if (!d || !image) return VYR_HOST_E_NORESOURCE;
  std::lock_guard<std::mutex> lock(d->mutex);
  auto it = d->resources.find(image->display);
  if (image->display == 0 || it == d->resources.end() || it->second.node->image != image) {
    vh_logf(VYR_LOG_ERROR, "the image has no display resource of this host: realize it first");
    return VYR_HOST_E_NORESOURCE;
  }
  return guarded([&]() -> int32_t {
    const std::vector<uint32_t>& p = it->second.form->pixels();
    const size_t n = static_cast<size_t>(image->width > 0 ? image->width : 0) *
                     static_cast<size_t>(image->height > 0 ? image->height : 0);
    // A backend that keeps its pixels elsewhere returns an empty vector, and a record resized
    // since it was realized no longer matches its form. Both are refused here, while an image of
    // no size passes with 0 pixels.
    if (p.size() != n) return VYR_HOST_E_NORESOURCE;
    argb->resize(n);
    if (it->second.direct) {
      std::copy(p.begin(), p.end(), argb->begin());
      return 0;
    }
    // Display pixel values become the colours the display shows for them.
    // Only a 32-bit image shown on a display with alpha carries alpha in its pixels.
    const bool alpha_display = (d->display->caps() & DISP_CAP_ALPHA) != 0;
    const bool alpha = alpha_display && image->depth == 32;
    // Remembers each pixel value already translated, so the display is asked once per distinct
    // value: an image with 16 different values costs 16 queries, whatever its size.
    std::map<uint32_t, uint32_t> shown;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = p[i];
      auto c = shown.find(v);
      if (c == shown.end()) {
        cmap_entry e{};
        // On an alpha display the top byte is masked off, because the query is for the colour
        // alone.
        if (d->display->color_query(alpha_display ? v & 0xFFFFFFu : v, &e) != 0) return VYR_HOST_E_BADCOLOR;
        // Only a 32-bit image on an alpha display keeps its top byte: 0x80FF0000 keeps alpha 0x80,
        // while other images become opaque with 0xFF. The colour channels lose their low 8 bits,
        // so 0xFFFF becomes 0xFF.
        const uint32_t a = alpha ? (v >> 24) : 0xFFu;
        c = shown.emplace(v, (a << 24) | (uint32_t(e.red >> 8) << 16) |
                                 (uint32_t(e.green >> 8) << 8) | (e.blue >> 8)).first;
      }
      (*argb)[i] = c->second;
    }
    return 0;
  });
}

extern "C" {

int32_t vh_host_display_release(img_record* image) {
  vh_displays* d = layer();
  if (!d || !image) return VYR_HOST_E_NORESOURCE;
  std::lock_guard<std::mutex> lock(d->mutex);
  auto it = d->resources.find(image->display);
  if (image->display == 0 || it == d->resources.end()) {
    vh_logf(VYR_LOG_ERROR, "host_display_release: the image has no display resource of this host");
    return VYR_HOST_E_NORESOURCE;
  }
  drop_resource(d, it);
  // Clearing the word makes a second release of the same record fail at the lookup instead of
  // naming an id that may be reused.
  image->display = 0;
  return 0;
}

int32_t vyr_host_display_pixels(vyr_host* host, const img_record* image, const uint32_t** pixels,
                                int64_t* count) {
  vh_displays* d = host ? host->displays : nullptr;
  if (!d || !image || !pixels || !count) return VYR_HOST_E_NORESOURCE;
  std::lock_guard<std::mutex> lock(d->mutex);
  auto it = d->resources.find(image->display);
  if (image->display == 0 || it == d->resources.end()) return VYR_HOST_E_NORESOURCE;
  // The caller gets a pointer into the form itself, not a copy. It must not be used after the
  // image is released or realized again, and the lock no longer protects it once this returns.
  const std::vector<uint32_t>& p = it->second.form->pixels();
  *pixels = p.data();
  *count = static_cast<int64_t>(p.size());
  return 0;
}

int64_t vyr_host_display_colors_in_use(vyr_host* host) {
  vh_displays* d = host ? host->displays : nullptr;
  if (!d || !d->display) return 0;
  std::lock_guard<std::mutex> lock(d->mutex);
  return d->display->colors_in_use();
}

}  // extern "C"
