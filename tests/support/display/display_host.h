// A scripted host whose display services stand on the host's virtual display backend, for
// driving the colormap and display operations directly. The task's display allocator is a
// checking allocator; host_colors_alloc can be made to refuse; the image slots are set by
// the test.
#pragma once
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "support/check_alloc.h"
#include "support/test_host.h"

struct display_host {
  // `options` as after "virtual:" ("palette,colors=200"); empty: the task has no display.
  explicit display_host(const std::string& options = "");
  ~display_host();
  display_host(const display_host&) = delete;
  display_host& operator=(const display_host&) = delete;

  test_host th;
  check_alloc dalloc;  // the task's display allocator
  std::unique_ptr<vh_display> display;
  disp_info info{};

  // host_colors_alloc: the count of every call; with refuse_from >= 0 that call (0-based)
  // and every later one answer refuse_status instead of allocating.
  std::vector<int32_t> alloc_calls;
  int refuse_from = -1;
  int32_t refuse_status = (int32_t)0x80005555u;
  int64_t colours_freed = 0;
  // host_system_palette answers this when non-zero.
  int32_t system_palette_status = 0;
  // host_status_msg calls: (code, status).
  std::vector<std::pair<int32_t, int32_t>> status_msgs;
  // Realized images by display word.
  std::map<uint32_t, std::unique_ptr<vh_display_image>> forms;
  int realize_calls = 0;

  host_surface* surface() { return reinterpret_cast<host_surface*>(this); }
  // Puts the images into the task's image slots, one node each (a null image: a node that
  // holds no image).
  void show(const std::vector<img_record*>& images);
  int64_t colours_in_use() const { return display ? display->colors_in_use() : 0; }
  // Allocates `n` distinct colours (not in the built-in palette) straight on the display.
  std::vector<disp_color> occupy(int n);

 private:
  std::vector<disp_node> nodes_;
  std::vector<disp_node*> slots_;
};
