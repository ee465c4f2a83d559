// What the display layer holds for the host: the display, the tasks' screens on it, the
// surfaces made on the display itself (windows, off-screen pixmaps) and the realized
// images. Shared by the display services (services.cpp) and the display's own surfaces
// (surfaces.cpp); everything here is used under the layer's lock.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "display/display.h"

// A task's surface on the display: the module receives its address as host_surface*.
struct vh_screen {
  host_task* task;
  disp_info info;
  std::vector<disp_node*> slots;  // the task's image slots, one per realized image
};

// One realized image: the display word of its record names it. An image realized on a
// drawing surface (not a task's screen) has no screen and no image slot; `direct` when its
// form holds the image's own colours (0xAARRGGBB) rather than display pixel values.
struct vh_resource {
  vh_screen* screen;
  disp_node* node;
  std::unique_ptr<vh_display_image> form;
  bool direct = false;
};

// A window or off-screen surface of the display. Images realized on it are the display's,
// in the image slots of the screen it was made for.
struct vh_drawable {
  std::unique_ptr<vh_display_surface> surface;
  vh_screen* screen = nullptr;
  double fit_x = 1, fit_y = 1;  // surface pixels per image pixel (host_surf_fit)
};

struct vh_displays {
  std::mutex mutex;
  std::unique_ptr<vh_display> display;
  std::map<host_task*, vh_screen*> screens;
  std::set<const vh_screen*> surfaces;
  std::map<uint32_t, vh_resource> resources;
  std::map<host_surface*, vh_drawable> drawables;
  uint32_t next_id = 1;
};

// The display layer of the host now open, or null.
vh_displays* vh_layer();

// The drawable a surface is, or null (under the lock).
vh_drawable* vh_drawable_of(vh_displays* d, host_surface* surface);

// Services on the display's own surfaces, for the surface services of host/surfaces: each
// answers VYR_HOST_S_NOTAVAIL when `surface` is not one of them (or, for create, when the
// display has none), so the caller serves it itself.
int32_t vh_drawable_create(int32_t width, int32_t height, host_surface** surface);
int32_t vh_drawable_info(host_surface* surface, surf_info* info);
int32_t vh_drawable_capture(host_surface* surface, img_record* image, int32_t x, int32_t y,
                            int32_t width, int32_t height);
int32_t vh_drawable_fit(host_surface* surface, img_record* image, int32_t width, int32_t height);
int32_t vh_drawable_draw(img_record* image, int32_t src_x, int32_t src_y, host_surface* surface,
                         int32_t x, int32_t y, int32_t width, int32_t height);
int32_t vh_drawable_close(host_surface* surface);
