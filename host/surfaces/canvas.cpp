// The drawing-surface services on cairo: off-screen surfaces, surfaces bound to a file (an
// SVG file rendered for reading; PNG, SVG, PDF or PS written when the surface closes),
// their information block, capturing, fitting, drawing realized images, and the graphics
// contexts. Printer surfaces are made in printing.cpp and served here like the others.
#include "surfaces/canvas.h"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo-svg.h>
#include <string.h>

#include <map>
#include <mutex>

#include "display/layer.h"
#include "host_internal.h"
#include "surfaces/late_libraries.h"

namespace {

// Both limits are checked in sizes_usable. The extent applies to either side of every surface; the
// pixel limit, 67108864 (8192 x 8192 just fits), applies only to raster ones, whose pixels are
// held in memory at four bytes each.
constexpr int32_t kMaxExtent = 32767;
constexpr int64_t kMaxPixels = int64_t{1} << 26;

// The canvases behind the surface handles, one set for the whole process rather than one per host.
// `mutex` guards both `live`, which owns the canvases, and `contexts`, the number of graphics
// contexts begun and not yet ended.
struct canvases {
  std::mutex mutex;
  std::map<host_surface*, std::unique_ptr<vh_canvas>> live;
  int32_t contexts = 0;
};
// The static is built on first use, so the registry is ready whichever code asks for it first.
canvases& registry() {
  static canvases c;
  return c;
}

// The text with %1 needs an argument: open_svg sets the file name with vh_set_msg_args before it
// fails with VYR_HOST_E_BADIMAGE. The last text of each row stands without one.
constexpr vh_message kSurfaceMessages[] = {
    {VYR_HOST_E_SURFACE, VYR_LOG_ERROR, nullptr, "the surface cannot be used for this"},
    {VYR_HOST_E_BADIMAGE, VYR_LOG_ERROR, "the image in %1 is corrupt or cannot be used",
     "the image is corrupt or cannot be used"},
    {VYR_HOST_E_NOCLIP, VYR_LOG_ERROR, nullptr, "the clipboard holds no image"},
    {VYR_HOST_E_PRINTER, VYR_LOG_ERROR, nullptr, "the printer output cannot be served"},
    {VYR_HOST_E_NOGC, VYR_LOG_ERROR, nullptr, "no graphics context was begun"},
};
vh_message_registrar g_surface_messages(kSurfaceMessages,
                                        sizeof kSurfaceMessages / sizeof kSurfaceMessages[0]);

// The caller must hold the registry's mutex and may use the result only while it does, since a
// close on another thread can free the canvas. The handle is only compared, not followed, so a
// null or stale one simply gives nullptr.
vh_canvas* find(host_surface* s) {
  auto& r = registry();
  auto it = r.live.find(s);
  return it == r.live.end() ? nullptr : it->second.get();
}

// Cairo's write callback for vector surfaces; the closure is the canvas itself, which must
// therefore stay at the same address until its surface is finished. Exceptions are turned into a
// cairo status because they must not pass through cairo's C code.
cairo_status_t collect(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<vh_canvas*>(closure)->bytes.append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  } catch (...) {
    return CAIRO_STATUS_NO_MEMORY;
  }
}

// Like collect, but the closure is the output string: PNG bytes are made in one go at close and
// need no place in the canvas.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  } catch (...) {
    return CAIRO_STATUS_NO_MEMORY;
  }
}

// Sizes come in as 64-bit values, so callers can multiply cells by pixels before the check without
// overflow. The extents are tested first, which also keeps w * h small enough to compute.
bool sizes_usable(int64_t w, int64_t h, bool raster, const char* service) {
  if (w < 1 || h < 1 || w > kMaxExtent || h > kMaxExtent || (raster && w * h > kMaxPixels)) {
    vh_fail(std::string(service) + ": a surface of " + std::to_string(w) + " x " +
            std::to_string(h) + " pixels cannot be made");
    return false;
  }
  return true;
}

// Renders an SVG file at `columns` x `rows` cells, or at its own size (a missing one of the
// two follows the file's proportions).
int32_t open_svg(const char* file, int32_t columns, int32_t rows, std::unique_ptr<vh_canvas>* out) {
  const char* missing = nullptr;
  // librsvg is loaded at run time and called through this table, so a host without it fails only
  // here, when an SVG file is to be read.
  const vh_svg_library* rsvg = vh_svg(&missing);
  if (!rsvg) {
    vh_set_msg_args({file});
    vh_fail(std::string("the SVG file ") + file + " cannot be read: librsvg cannot be loaded: " +
            missing);
    return VYR_HOST_E_BADIMAGE;
  }
  GError* error = nullptr;
  RsvgHandle* svg = rsvg->new_from_file(file, &error);
  // Shared exit for failures of the file itself. `why` is already a copy of the text when it is
  // made from error->message, so freeing the error here does not pull the message away.
  auto bad = [&](const std::string& why) {
    vh_set_msg_args({file});
    vh_fail(std::string("the SVG file ") + file + " cannot be read: " + why);
    if (error) rsvg->error_free(error);
    if (svg) rsvg->object_unref(svg);
    return VYR_HOST_E_BADIMAGE;
  };
  if (!svg) return bad(error ? error->message : "not an SVG document");
  double iw = 0, ih = 0;
  const bool own = rsvg->intrinsic_size(svg, &iw, &ih);
  int32_t cw, ch;
  vh_cell_size(&cw, &ch);
  double w = columns > 0 ? double(columns) * cw : 0, h = rows > 0 ? double(rows) * ch : 0;
  // A side left at 0 was not asked for and has to come from the file's own size.
  if (w == 0 || h == 0) {
    if (!own || iw <= 0 || ih <= 0) {
      if (w == 0 && h == 0) return bad("it has no size of its own; give WIDTH and HEIGHT");
      return bad("it has no size of its own; give both WIDTH and HEIGHT");
    }
    if (w == 0 && h == 0) {
      w = iw;
      h = ih;
    } else if (w == 0) {
      // With a file of 100 x 50 and 5 rows of 16 pixels, h is 80 and w becomes 100 * 80 / 50 =
      // 160.
      w = iw * h / ih;
    } else {
      h = ih * w / iw;
    }
  }
  const int64_t pw = static_cast<int64_t>(w + 0.5), ph = static_cast<int64_t>(h + 0.5);
  // Checked after rounding, because a size taken from the file or its proportions is bounded by
  // nothing before this. The helper `bad` is not used: the file is readable, only too big, and
  // sizes_usable has already reported it.
  if (!sizes_usable(pw, ph, true, "host_surf_open")) {
    rsvg->object_unref(svg);
    return VYR_HOST_E_TOOBIG;
  }
  auto c = std::make_unique<vh_canvas>();
  c->width = static_cast<int32_t>(pw);
  c->height = static_cast<int32_t>(ph);
  if (!vh_canvas_make(c.get(), false)) {
    rsvg->object_unref(svg);
    return VYR_HOST_E_NOMEM;
  }
  // A file with a size of its own is stretched to the size asked, as rsvg-convert does.
  RsvgRectangle viewport{0, 0, double(pw), double(ph)};
  // The document is drawn in its own units and the context scales it: a 100 x 50 file asked for at
  // 160 x 80 gets a scale of 1.6 both ways and a viewport of 100 x 50. Giving both columns and
  // rows may make the two scales differ.
  if (own && iw > 0 && ih > 0) {
    cairo_scale(c->cr, double(pw) / iw, double(ph) / ih);
    viewport = RsvgRectangle{0, 0, iw, ih};
  }
  if (!rsvg->render_document(svg, c->cr, &viewport, &error)) {
    // The canvas does not release its cairo objects when it is deleted, so they are destroyed by
    // hand before it is dropped; vh_host_surf_close and vh_drawing_close_all do the same.
    cairo_destroy(c->cr);
    cairo_surface_destroy(c->target);
    return bad(error ? error->message : "it cannot be rendered");
  }
  rsvg->object_unref(svg);
  *out = std::move(c);
  return 0;
}

}  // namespace

// Takes the lock itself, so it must not be called with the registry's mutex held.
int vh_canvas_kind(host_surface* surface) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  vh_canvas* c = find(surface);
  return c ? c->kind : VH_CANVAS_NONE;
}

void vh_cell_size(int32_t* width, int32_t* height) {
  *width = 8;
  *height = 16;
  // The display's cell is used only if both sides are positive; otherwise the 8 x 16 set above
  // stands, so callers can multiply and divide by the result.
  vyr_host* host = vh_current();
  host_task* task = host ? vyr_host_task(host) : nullptr;
  if (task && task->display && task->display->cell_width > 0 && task->display->cell_height > 0) {
    *width = task->display->cell_width;
    *height = task->display->cell_height;
  }
}

// Width, height, format and, for vector formats, the units must be set before the call. Returns
// with both `target` and `cr` usable, or with both null and nothing left to release. Any format
// other than SVG, PDF and PS gets an ARGB pixel surface, including the empty one of off-screen
// canvases and the ones encoded at close.
bool vh_canvas_make(vh_canvas* c, bool white) {
  const bool vector = c->format == "SVG" || c->format == "PDF" || c->format == "PS";
  // Vector surfaces are sized in points: at a unit of 0.75, 800 pixels make a page 600 points
  // wide.
  const double wpt = c->width * c->unit_x, hpt = c->height * c->unit_y;
  if (c->format == "SVG")
    c->target = cairo_svg_surface_create_for_stream(collect, c, wpt, hpt);
  else if (c->format == "PDF")
    c->target = cairo_pdf_surface_create_for_stream(collect, c, wpt, hpt);
  else if (c->format == "PS")
    c->target = cairo_ps_surface_create_for_stream(collect, c, wpt, hpt);
  else
    c->target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c->width, c->height);
  // One unit is one pixel on a raster surface, so the scaling by unit in vh_host_img_draw changes
  // nothing there.
  if (!vector) c->unit_x = c->unit_y = 1;
  if (cairo_surface_status(c->target) == CAIRO_STATUS_SUCCESS) c->cr = cairo_create(c->target);
  if (!c->cr || cairo_status(c->cr) != CAIRO_STATUS_SUCCESS) {
    vh_fail("a drawing surface of " + std::to_string(c->width) + " x " +
            std::to_string(c->height) + " pixels cannot be made: " +
            cairo_status_to_string(cairo_surface_status(c->target)));
    if (c->cr) cairo_destroy(c->cr);
    cairo_surface_destroy(c->target);
    c->cr = nullptr;
    c->target = nullptr;
    return false;
  }
  // A new cairo surface is transparent; the fill is for callers that need an opaque page under the
  // drawing.
  if (white) {
    cairo_set_source_rgb(c->cr, 1, 1, 1);
    cairo_paint(c->cr);
  }
  return true;
}

// Takes ownership. The handle is the canvas's own address, read before the move empties the
// pointer; it stays valid as the map moves only the pointer, not the canvas.
host_surface* vh_canvas_register(std::unique_ptr<vh_canvas> canvas) {
  auto* key = reinterpret_cast<host_surface*>(canvas.get());
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().live[key] = std::move(canvas);
  return key;
}

int32_t vh_attach_argb(img_record* image, int32_t w, int32_t h, const std::vector<uint32_t>& argb);

extern "C" {

// With 8 x 16 cells, 80 columns by 25 rows make 640 x 400 pixels. The size check runs first, so
// the 32-bit products further down cannot overflow.
int32_t vh_host_surf_create(host_surface** surface, int32_t columns, int32_t rows, uint32_t) {
  if (!surface) return VYR_HOST_E_BADARG;
  *surface = nullptr;
  int32_t cw, ch;
  vh_cell_size(&cw, &ch);
  if (!sizes_usable(int64_t{columns} * cw, int64_t{rows} * ch, true, "host_surf_create"))
    return VYR_HOST_E_TOOBIG;
  // A display with surfaces of its own makes the off-screen surface itself.
  if (const int32_t rc = vh_drawable_create(columns * cw, rows * ch, surface);
      rc != VYR_HOST_S_NOTAVAIL)
    return rc;
  auto c = std::make_unique<vh_canvas>();
  c->width = columns * cw;
  c->height = rows * ch;
  if (!vh_canvas_make(c.get(), false)) return VYR_HOST_E_NOMEM;
  *surface = vh_canvas_register(std::move(c));
  return 0;
}

// Direction 1 renders the file at once; any other direction only prepares a canvas, and the file
// is written by vh_host_surf_close.
int32_t vh_host_surf_open(host_surface** surface, const char* file, int32_t columns, int32_t rows,
                          int32_t direction, const char* format, uint32_t) {
  if (!surface || !file || !format) return VYR_HOST_E_BADARG;
  *surface = nullptr;
  const std::string f = format;
  std::unique_ptr<vh_canvas> c;
  if (direction == 1) {
    if (f != "SVG") {
      vh_fail("host_surf_open: the format " + f + " cannot be read through a surface");
      return HOST_E_FMTNOTSERVED;
    }
    // open_svg leaves `path` unset, and that is what keeps vh_host_surf_close from writing over
    // the file that was read.
    const int32_t rc = open_svg(file, columns, rows, &c);
    if (rc != 0) return rc;
  } else {
    if (f != "PNG" && f != "SVG" && f != "PDF" && f != "PS") {
      vh_fail("host_surf_open: the format " + f + " cannot be written through a surface");
      return HOST_E_FMTNOTSERVED;
    }
    int32_t cw, ch;
    vh_cell_size(&cw, &ch);
    // Only PNG holds pixels while it is open, so only it is held to the pixel limit; the vector
    // formats are bounded by extent alone.
    if (!sizes_usable(int64_t{columns} * cw, int64_t{rows} * ch, f == "PNG", "host_surf_open"))
      return VYR_HOST_E_TOOBIG;
    c = std::make_unique<vh_canvas>();
    c->kind = VH_CANVAS_DIRECT;
    c->format = f;
    c->path = file;
    c->width = columns * cw;
    c->height = rows * ch;
    if (!vh_canvas_make(c.get(), false)) return VYR_HOST_E_NOMEM;
  }
  c->kind = VH_CANVAS_DIRECT;
  *surface = vh_canvas_register(std::move(c));
  return 0;
}

int32_t vh_host_surf_info(host_surface* surface, surf_info* info) {
  if (!info) return VYR_HOST_E_BADARG;
  // VYR_HOST_S_NOTAVAIL means that the display does not serve this surface, and the canvases here
  // are tried next. The other services that take a surface begin the same way.
  if (const int32_t rc = vh_drawable_info(surface, info); rc != VYR_HOST_S_NOTAVAIL) return rc;
  std::lock_guard<std::mutex> lock(registry().mutex);
  vh_canvas* c = find(surface);
  // Cleared first, so fields not filled below, and all of them on failure, read as 0.
  memset(info, 0, sizeof *info);
  if (!c) {
    // A task's screen: the display's own extent is not bounded; its cell is what it has.
    vh_fail("host_surf_info: not a drawing surface of this host");
    return VYR_HOST_E_SURFACE;
  }
  info->x_res = c->px_per_mm_x;
  info->y_res = c->px_per_mm_y;
  info->extent_x = c->width;
  info->extent_y = c->height;
  return 0;
}

int32_t vh_host_surf_capture(host_surface* surface, img_record* image, int32_t x, int32_t y,
                             int32_t width, int32_t height, uint32_t) {
  if (!image) return VYR_HOST_E_BADARG;
  if (const int32_t rc = vh_drawable_capture(surface, image, x, y, width, height);
      rc != VYR_HOST_S_NOTAVAIL)
    return rc;
  std::vector<uint32_t> argb;
  {
    // The lock covers the whole copy, so the surface cannot be closed while its pixels are read.
    // Once `argb` is filled, the image no longer depends on the surface.
    std::lock_guard<std::mutex> lock(registry().mutex);
    vh_canvas* c = find(surface);
    if (!c || cairo_surface_get_type(c->target) != CAIRO_SURFACE_TYPE_IMAGE) {
      vh_fail("host_surf_capture: the surface holds no pixels to capture");
      return VYR_HOST_E_SURFACE;
    }
    // The sums are made in 64 bits, so a large x with a large width cannot wrap round and pass as
    // inside.
    if (x < 0 || y < 0 || width < 1 || height < 1 || int64_t{x} + width > c->width ||
        int64_t{y} + height > c->height) {
      vh_fail("host_surf_capture: the rectangle is not inside the surface");
      return VYR_HOST_E_BADARG;
    }
    // Cairo may still hold drawing back; the pixels may be read directly only after a flush.
    cairo_surface_flush(c->target);
    const uint8_t* base = cairo_image_surface_get_data(c->target);
    const int stride = cairo_image_surface_get_stride(c->target);
    // The caller reaches this through a C interface, so running out of memory must become a status
    // here.
    try {
      argb.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    } catch (...) {
      return VYR_HOST_E_NOMEM;
    }
    // Cairo keeps alpha premultiplied: the colours are divided back out.
    for (int32_t r = 0; r < height; ++r) {
      // The stride is in bytes and may be longer than the row's pixels, so the row is found on the
      // byte pointer before the cast, and x is added in pixels after it.
      const auto* row = reinterpret_cast<const uint32_t*>(base + int64_t{y + r} * stride) + x;
      for (int32_t i = 0; i < width; ++i) {
        const uint32_t p = row[i];
        const uint32_t a = p >> 24;
        uint32_t v = p;
        // Without this case the division below would be by 0; a fully transparent pixel has no
        // colour to recover.
        if (a == 0) {
          v = 0;
        } else if (a < 255) {
          // Rounds to the nearest value: a stored 64 at alpha 128 gives (64 * 255 + 64) / 128 =
          // 128.
          auto un = [&](int shift) { return ((((p >> shift) & 0xFF) * 255 + a / 2) / a) & 0xFF; };
          v = (a << 24) | (un(16) << 16) | (un(8) << 8) | un(0);
        }
        argb[static_cast<size_t>(r) * width + i] = v;
      }
    }
  }
  return vh_attach_argb(image, width, height, argb);
}

// Sets a scale on the canvas rather than changing the image: fitting a 200 pixel wide image to 100
// gives fit_x 0.5. The scale stays, so it also applies to other images drawn on this surface
// later.
int32_t vh_host_surf_fit(host_surface* surface, img_record* image, int32_t width, int32_t height,
                         uint32_t) {
  if (const int32_t rc = vh_drawable_fit(surface, image, width, height); rc != VYR_HOST_S_NOTAVAIL)
    return rc;
  std::lock_guard<std::mutex> lock(registry().mutex);
  vh_canvas* c = find(surface);
  if (!c || !image) {
    vh_fail("host_surf_fit: not a drawing surface of this host, or no image");
    return VYR_HOST_E_SURFACE;
  }
  if (image->width < 1 || image->height < 1 || width < 1 || height < 1) {
    vh_fail("host_surf_fit: an image or extent of no size");
    return VYR_HOST_E_BADARG;
  }
  c->fit_x = double(width) / image->width;
  c->fit_y = double(height) / image->height;
  return 0;
}

// Draws the wanted part of the image with its corner at x, y, both in surface pixels; the size of
// the part is in image pixels and is changed by the surface's fit. The pixels are copied into a
// cairo surface of their own first, as the realized ones are not premultiplied.
int32_t vh_host_img_draw(img_record* image, int32_t src_x, int32_t src_y, host_surface* surface,
                         int32_t x, int32_t y, int32_t width, int32_t height, uint32_t) {
  if (!image) return VYR_HOST_E_BADARG;
  if (const int32_t rc = vh_drawable_draw(image, src_x, src_y, surface, x, y, width, height);
      rc != VYR_HOST_S_NOTAVAIL)
    return rc;
  std::vector<uint32_t> argb;
  const int32_t rc = vh_realized_argb(image, &argb);
  if (rc != 0) return rc;
  // Held until the drawing is done: it keeps the canvas alive and keeps two threads off the same
  // cairo context.
  std::lock_guard<std::mutex> lock(registry().mutex);
  vh_canvas* c = find(surface);
  if (!c) {
    vh_fail("host_img_draw: not a drawing surface of this host");
    return VYR_HOST_E_SURFACE;
  }
  // The part of the image asked for that the image has.
  const int32_t sx = src_x < 0 ? 0 : src_x, sy = src_y < 0 ? 0 : src_y;
  // Cuts the part at the image's edge: from src_x 80 in an image 100 wide, a width of 50 becomes
  // 20. If nothing is left, the call succeeds without drawing.
  const int64_t w = std::min<int64_t>(width, int64_t{image->width} - sx);
  const int64_t h = std::min<int64_t>(height, int64_t{image->height} - sy);
  if (w <= 0 || h <= 0) return 0;
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
  if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(src);
    return VYR_HOST_E_NOMEM;
  }
  uint8_t* base = cairo_image_surface_get_data(src);
  const int stride = cairo_image_surface_get_stride(src);
  for (int64_t r = 0; r < h; ++r) {
    auto* row = reinterpret_cast<uint32_t*>(base + r * stride);
    // `r` is 64 bits wide, so the offset into a large image is computed without overflow.
    const uint32_t* from = argb.data() + (sy + r) * image->width + sx;
    for (int64_t i = 0; i < w; ++i) {
      const uint32_t p = from[i], a = p >> 24;
      if (a == 255) {
        row[i] = p;
      } else {
        // The reverse of the division in vh_host_surf_capture: 128 at alpha 128 is stored as (128
        // * 128 + 127) / 255 = 64. No colour can come out above its alpha, which cairo's format
        // requires.
        auto pre = [&](int shift) { return (((p >> shift) & 0xFF) * a + 127) / 255; };
        row[i] = (a << 24) | (pre(16) << 16) | (pre(8) << 8) | pre(0);
      }
    }
  }
  // The pixels were written past cairo, which must be told before it uses them as a source.
  cairo_surface_mark_dirty(src);
  cairo_t* cr = c->cr;
  // The scales, the clip and the source below belong to this image only; the restore gives the
  // next drawing the context as it was.
  cairo_save(cr);
  // Cairo applies the last transformation first: a pixel is fitted, then moved, then turned into
  // the surface's units. With fit 0.5, x 100 and unit 0.75, image column 10 lands at (10 * 0.5 +
  // 100) * 0.75 = 78.75. The place is thus not scaled by the fit.
  cairo_scale(cr, c->unit_x, c->unit_y);
  cairo_translate(cr, x, y);
  cairo_scale(cr, c->fit_x, c->fit_y);
  cairo_set_source_surface(cr, src, 0, 0);
  // Scaled pixels keep hard edges instead of being blended with their neighbours.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  // Painting the image itself (not filling a shape with it) puts the pixels on a vector page
  // as one image, drawn as it is.
  cairo_rectangle(cr, 0, 0, double(w), double(h));
  cairo_clip(cr);
  cairo_paint(cr);
  cairo_restore(cr);
  // This gives up only our reference; cairo keeps its own where it still needs the pixels.
  cairo_surface_destroy(src);
  // A cairo context keeps its first error, so after a failure here later draws on this surface
  // fail too.
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    vh_fail(std::string("host_img_draw: ") + cairo_status_to_string(cairo_status(cr)));
    return VYR_HOST_E_NOMEM;
  }
  return 0;
}

// Ends the surface and, if it is bound to a file or a print job, produces the output. The handle
// is gone even when the output fails, so a close cannot be repeated.
int32_t vh_host_surf_close(host_surface* surface) {
  if (const int32_t rc = vh_drawable_close(surface); rc != VYR_HOST_S_NOTAVAIL) return rc;
  std::unique_ptr<vh_canvas> c;
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().live.find(surface);
    if (it == registry().live.end()) {
      vh_fail("host_surf_close: not a drawing surface of this host");
      return VYR_HOST_E_SURFACE;
    }
    // Out of the registry first: no other thread can find the canvas any more, and encoding and
    // writing go on without the lock.
    c = std::move(it->second);
    registry().live.erase(it);
  }
  cairo_destroy(c->cr);
  std::string out;
  int32_t rc = 0;
  // False for off-screen surfaces and for SVG files opened for reading, which are just released.
  const bool writes = !c->path.empty() || c->cups_job;
  // Raster pages are encoded from the pixels; vector surfaces give their bytes when finished.
  if (writes && c->format == "PNG") {
    // The pixel formats are encoded before the finish below, after which a surface's contents can
    // no longer be read.
    if (cairo_surface_write_to_png_stream(c->target, append_png, &out) != CAIRO_STATUS_SUCCESS)
      rc = VYR_HOST_E_NOMEM;
  } else if (writes && c->format == "PCL5C") {
    rc = vh_pcl_encode(c->target, c->dpi_x, &out);
  } else if (writes && c->format == "EMF") {
    rc = vh_emf_page(c->target, c->dpi_x, c->dpi_y, &out);
  }
  // A vector surface sends its last bytes through collect during this call, so `bytes` is complete
  // only afterwards and is taken further down.
  cairo_surface_finish(c->target);
  const cairo_status_t st = cairo_surface_status(c->target);
  if (st != CAIRO_STATUS_SUCCESS) {
    vh_fail("the output of " + c->path + " could not be made: " + cairo_status_to_string(st));
    rc = VYR_HOST_E_IO;
  } else if (writes && c->format != "PNG" && c->format != "PCL5C" && c->format != "EMF") {
    out.swap(c->bytes);
  }
  cairo_surface_destroy(c->target);
  // Output goes out only if every step before succeeded, so a failed encoding leaves an existing
  // file as it was. A print job goes before a path.
  if (rc == 0 && c->cups_job) return vh_cups_submit(*c, out);
  if (rc == 0 && !c->path.empty()) rc = vh_write_file_whole(c->path, out);
  return rc;
}

// A context holds no drawing state here; it is only counted, so that an end without a begin is
// noticed and open ones show in vyr_host_open_surfaces.
int32_t vh_host_gc_begin(uint32_t, int32_t) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  ++registry().contexts;
  return 0;
}

int32_t vh_host_gc_end(uint32_t) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  if (registry().contexts == 0) {
    vh_fail("host_gc_end: no graphics context was begun");
    return VYR_HOST_E_NOGC;
  }
  --registry().contexts;
  return 0;
}

}  // extern "C"

// Releases all that is still open without encoding pages, writing files or submitting print jobs.
void vh_drawing_close_all() {
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (auto& [key, c] : registry().live) {
      if (c->cr) cairo_destroy(c->cr);
      // Destroying an unfinished vector surface still calls collect with the canvas, so this must
      // come before the map is cleared.
      if (c->target) cairo_surface_destroy(c->target);
    }
    registry().live.clear();
    registry().contexts = 0;
  }
  vh_print_reset();
  vh_attachments_drop();
}

// Adds the host's own drawables to the canvases and contexts of the whole process; a null host
// gives just the latter two. The displays' lock is released before the registry's is taken, so the
// two are not held together.
int32_t vyr_host_open_surfaces(vyr_host* host) {
  int32_t n = 0;
  if (vh_displays* d = host ? host->displays : nullptr) {
    std::lock_guard<std::mutex> lock(d->mutex);
    n += static_cast<int32_t>(d->drawables.size());
  }
  std::lock_guard<std::mutex> lock(registry().mutex);
  return n + static_cast<int32_t>(registry().live.size()) + registry().contexts;
}
