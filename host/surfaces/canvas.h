// Drawing surfaces that are not a task's screen: off-screen surfaces, surfaces bound to a
// file (read by rendering the file, or written when the surface is closed) and printer
// surfaces. All stand on cairo; the display services realize images on them, and the host's
// image formats, the clipboard and printing share the helpers below.
#pragma once
#include <cairo.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "vyrimgu/host.h"

// What kind of surface a host_surface is, for realizing images on it.
enum {
  VH_CANVAS_NONE = 0,    // not one of these surfaces (a screen, or nothing)
  VH_CANVAS_DISPLAY = 1, // off-screen: stands for the display and shows what it would
  VH_CANVAS_DIRECT = 2   // file or printer: shows the image's own colours
};
int vh_canvas_kind(host_surface* surface);

struct vh_canvas {
  int kind = VH_CANVAS_DISPLAY;
  std::string format;  // output format: "PNG", "SVG", "PDF", "PS", "PCL5C"; "" none
  std::string path;    // the file written when the surface closes; "" none
  cairo_surface_t* target = nullptr;
  cairo_t* cr = nullptr;
  int32_t width = 0, height = 0;   // extent in surface pixels
  double px_per_mm_x = 72 / 25.4, px_per_mm_y = 72 / 25.4;
  double unit_x = 1, unit_y = 1;   // cairo units per surface pixel
  double fit_x = 1, fit_y = 1;     // surface pixels per image pixel (host_surf_fit)
  std::string bytes;               // a vector surface's output, collected until close
  int dpi_x = 72, dpi_y = 72;      // raster outputs: resolution written into the file
  // A printer job hands its output to a printing system instead of a file (CUPS).
  std::string cups_destination;
  bool cups_job = false;
};

// A canvas of `width` x `height` pixels: a raster one (image surface, white when `white`)
// or, for "SVG", "PDF", "PS", a vector one whose page is width * unit_x by height * unit_y
// points. The canvas is registered as a host surface; false (logged) when it cannot be made.
bool vh_canvas_make(vh_canvas* canvas, bool white);
host_surface* vh_canvas_register(std::unique_ptr<vh_canvas> canvas);

// The image's own colours as a display form (0xAARRGGBB; 1-bit and colour-mapped images
// through their colormap, a missing entry black).
int32_t vh_direct_realize(const img_record& image, std::unique_ptr<vh_display_image>* form);
// The colours a realized image shows, 0xAARRGGBB per pixel, row by row.
int32_t vh_realized_argb(const img_record* image, std::vector<uint32_t>* argb);

// The character cell of the display (8 x 16 without one).
void vh_cell_size(int32_t* width, int32_t* height);

// Attaches host-owned pixels to a record (RGB 24, or 32 when some pixel is not opaque):
// what host_img_read and host_surf_capture give; host_img_release takes them back.
int32_t vh_attach_argb(img_record* image, int32_t width, int32_t height,
                       const std::vector<uint32_t>& argb);

// Decodes an image file held in memory (BMP, TGA, PSD, HDR, PNG) into host-owned pixels
// of `image`, after checking the size it claims; `what` and `name` say in the message what
// could not be read. Encodes colours as "PNG", "BMP" or "TGA" (3 components when every
// pixel is opaque, else 4); false when the encoder fails.
int32_t vh_decode_image(const std::string& bytes, const std::string& name, const std::string& what,
                        img_record* image);
bool vh_encode_image(const std::string& format, const std::vector<uint32_t>& argb, int w, int h,
                     std::string* out);

// Writes `data` as the whole new content of `path` through the host's written-file stream
// (a temporary beside it takes its place once every byte is on the disk); 0, or the status
// with its reason, the old file then left as it was.
int32_t vh_write_file_whole(const std::string& path, const std::string& data);
// Reads a whole file of at most `limit` bytes; false (logged) when it cannot.
bool vh_read_file_whole(const std::string& path, size_t limit, std::string* data);

// Printing (printing.cpp): a page as a PCL 5 colour raster at `dpi`; a finished job handed
// to the CUPS destination of the canvas.
int32_t vh_pcl_encode(cairo_surface_t* page, int dpi, std::string* out);
// What a closing host drops: the print job, the pixels attached to records.
void vh_print_reset();
void vh_attachments_drop();
int32_t vh_emf_page(cairo_surface_t* page, int dpi_x, int dpi_y, std::string* out);
int32_t vh_cups_submit(const vh_canvas& canvas, const std::string& pdf);

