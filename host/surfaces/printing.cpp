// Printing: a print job begins with the host's print path and paper size options, takes the
// printer resolution as attributes, and opens a printer surface: PDF, PS and SVG pages through
// cairo's vector surfaces, PNG and PCL 5 colour rasters drawn on a page of printer pixels,
// and CUPS destinations (the plain printer: the default one), which get the page as PDF. The
// page is the paper size; an image fitted to it fills it. EMF pages are metafiles of the
// page's pixels, made with libEMF.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>

#include "host_internal.h"
#include "surfaces/canvas.h"
#include "temporaries.h"
#include "surfaces/emf.h"
#include "surfaces/late_libraries.h"

namespace {

constexpr int kDefaultDpi = 300;

struct print_job {
  std::mutex mutex;
  bool begun = false;
  std::string format;  // "" the plain printer; PDF PCL5C EMF PS SVG PNG; else a CUPS name
  std::string path;
  int xres = 0, yres = 0;
};
print_job& job() {
  static print_job j;
  return j;
}

std::string option_text(uint32_t option) {
  char buffer[OPT_PRINT_PATH_LEN + 1];
  int32_t length = 0;
  if (vh_host_option_get(0, option, buffer, OPT_PRINT_PATH_LEN, &length, 0) != 0) return "";
  return std::string(buffer, static_cast<size_t>(std::min(length, OPT_PRINT_PATH_LEN)));
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> w;
  std::istringstream in(text);
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// "(  2.00in   1.00in)" or "(  5.08cm   2.54cm)" -> inches; false when it is neither.
bool paper_inches(const std::string& text, double* w, double* h) {
  double a = 0, b = 0;
  char u1[3] = {}, u2[3] = {};
  if (sscanf(text.c_str(), " ( %lf%2[a-z] %lf%2[a-z] )", &a, u1, &b, u2) != 4) return false;
  const std::string x = u1, y = u2;
  if ((x != "in" && x != "cm") || x != y || !(a > 0) || !(b > 0) || a > 1000 || b > 1000)
    return false;
  *w = x == "cm" ? a / 2.54 : a;
  *h = x == "cm" ? b / 2.54 : b;
  return true;
}

int32_t printer_failed(const std::string& why) {
  vh_fail(why);
  return VYR_HOST_E_PRINTER;
}

bool raster_format(const std::string& f) { return f == "PNG" || f == "PCL5C" || f == "EMF"; }
bool vector_format(const std::string& f) { return f == "PDF" || f == "PS" || f == "SVG"; }

// A CUPS destination by name, or the default one for "": false (with why) when no CUPS
// server answers or it has no such destination.
bool cups_destination(const std::string& name, std::string* why) {
  const char* missing = nullptr;
  const vh_cups_library* cups = vh_cups(&missing);
  if (!cups) {
    *why = std::string("CUPS cannot be loaded: ") + missing;
    return false;
  }
  cups_dest_t* dests = nullptr;
  const int n = cups->get_dests(CUPS_HTTP_DEFAULT, &dests);
  cups_dest_t* d = cups->get_dest(name.empty() ? nullptr : name.c_str(), nullptr, n, dests);
  const bool found = d != nullptr;
  cups->free_dests(n, dests);
  if (!found) {
    const char* err = cups->last_error();
    *why = name.empty() ? "there is no default CUPS printer" : "there is no CUPS printer " + name;
    if (n == 0) *why += std::string(" (no CUPS server answers") + (err && *err ? ": " + std::string(err) : "") + ")";
  }
  return found;
}

// PackBits (TIFF) run-length coding of one row, PCL compression method 2.
void packbits(const uint8_t* row, size_t n, std::string* out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      out->push_back(static_cast<char>(257 - run));
      out->push_back(static_cast<char>(row[i]));
      i += run;
      continue;
    }
    size_t lit = 1;
    while (i + lit < n && lit < 128 && !(i + lit + 1 < n && row[i + lit] == row[i + lit + 1])) ++lit;
    out->push_back(static_cast<char>(lit - 1));
    out->append(reinterpret_cast<const char*>(row + i), lit);
    i += lit;
  }
}

}  // namespace

int32_t vh_pcl_encode(cairo_surface_t* page, int dpi, std::string* out) {
  cairo_surface_flush(page);
  const int w = cairo_image_surface_get_width(page), h = cairo_image_surface_get_height(page);
  const int stride = cairo_image_surface_get_stride(page);
  const uint8_t* base = cairo_image_surface_get_data(page);
  char head[160];
  // Reset; raster resolution; source width and height; RGB colours given directly by pixel,
  // 8 bits each; raster graphics at the cursor with method 2 (PackBits) rows.
  snprintf(head, sizeof head, "\x1b" "E\x1b*t%dR\x1b*r%dS\x1b*r%dT\x1b*v6W", dpi, w, h);
  out->append(head);
  const char config[6] = {0, 3, 8, 8, 8, 8};
  out->append(config, 6);
  out->append("\x1b*r1A\x1b*b2M");
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
  std::string packed;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      // The page is opaque white under everything drawn, so the colours are not premultiplied.
      rgb[x * 3] = uint8_t(row[x] >> 16);
      rgb[x * 3 + 1] = uint8_t(row[x] >> 8);
      rgb[x * 3 + 2] = uint8_t(row[x]);
    }
    packed.clear();
    packbits(rgb.data(), rgb.size(), &packed);
    snprintf(head, sizeof head, "\x1b*b%zuW", packed.size());
    out->append(head);
    out->append(packed);
  }
  out->append("\x1b*rC\x1b" "E");
  return 0;
}

void vh_print_reset() {
  std::lock_guard<std::mutex> lock(job().mutex);
  job().begun = false;
  job().format.clear();
  job().path.clear();
  job().xres = job().yres = 0;
}

int32_t vh_emf_page(cairo_surface_t* page, int dpi_x, int dpi_y, std::string* out) {
  cairo_surface_flush(page);
  std::string why;
  if (vh_emf_encode(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(page)),
                    cairo_image_surface_get_width(page), cairo_image_surface_get_height(page),
                    cairo_image_surface_get_stride(page) / 4, dpi_x, dpi_y, out, &why) != 0)
    return printer_failed("the EMF page cannot be made: " + why);
  return 0;
}

int32_t vh_cups_submit(const vh_canvas& canvas, const std::string& pdf) {
  // The job is spooled to one of the host's scratch files, removed when CUPS has it.
  std::string spool;
  const int fd = vh_temp_create(vh_temp_dir(), "vyrprint.pdf", spool);
  if (fd < 0) return printer_failed("the print job cannot be spooled: " + std::string(strerror(errno)));
  bool ok = true;
  for (size_t done = 0; ok && done < pdf.size();) {
    const ssize_t n = write(fd, pdf.data() + done, pdf.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  const int err = errno;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    vh_temp_remove(spool);
    return printer_failed("the print job cannot be spooled: " + std::string(strerror(err)));
  }
  const char* name = spool.c_str();
  const char* dest = canvas.cups_destination.empty() ? nullptr : canvas.cups_destination.c_str();
  std::string dname;
  const char* missing = nullptr;
  const vh_cups_library* cups = vh_cups(&missing);
  if (!cups) {
    vh_temp_remove(spool);
    return printer_failed(std::string("the print job cannot be sent: CUPS cannot be loaded: ") +
                          missing);
  }
  if (!dest) {
    cups_dest_t* dests = nullptr;
    const int n = cups->get_dests(CUPS_HTTP_DEFAULT, &dests);
    cups_dest_t* d = cups->get_dest(nullptr, nullptr, n, dests);
    if (d) dname = d->name;
    cups->free_dests(n, dests);
    dest = dname.empty() ? nullptr : dname.c_str();
  }
  const int id = dest ? cups->print_file(CUPS_HTTP_DEFAULT, dest, name, "vyrimg", 0, nullptr) : 0;
  vh_temp_remove(spool);
  if (id == 0)
    return printer_failed("the CUPS printer " + std::string(dest ? dest : "(default)") +
                          " did not take the job: " + cups->last_error());
  return 0;
}

extern "C" {

int32_t vh_host_print_begin(uint32_t, int32_t, int32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  const std::vector<std::string> w = words(option_text(OPT_PRINT_PATH));
  std::string format, path;
  if (!w.empty()) {
    if (w.size() != 4 || w[0] != "(" || w[3] != ")")
      return printer_failed("the print path \"" + option_text(OPT_PRINT_PATH) +
                            "\" is not ( FORMAT FILEREF )");
    format = w[1];
    for (char& ch : format) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    if (!vh_fileref_path(host, w[2].c_str(), path))
      return printer_failed("the print path names the file reference " + w[2] +
                            ", which is not assigned");
  }
  std::lock_guard<std::mutex> lock(job().mutex);
  job().begun = true;
  job().format = format;
  job().path = path;
  job().xres = job().yres = 0;
  return 0;
}

int32_t vh_host_print_attrs(uint32_t, const print_attr* items, int32_t count) {
  if (count < 0 || (count > 0 && !items)) return VYR_HOST_E_BADARG;
  std::lock_guard<std::mutex> lock(job().mutex);
  if (!job().begun) return printer_failed("host_print_attrs: no print job was begun");
  for (int32_t i = 0; i < count; ++i) {
    const print_attr& a = items[i];
    if ((a.attribute != PRINT_ATTR_XRES && a.attribute != PRINT_ATTR_YRES) ||
        a.type != PRINT_ATTR_T_INT16 || a.value < 1)
      return printer_failed("host_print_attrs: attribute " + std::to_string(a.attribute) +
                            " of type " + std::to_string(a.type) + " with the value " +
                            std::to_string(a.value) + " is not a printer resolution");
    (a.attribute == PRINT_ATTR_XRES ? job().xres : job().yres) = a.value;
  }
  return 0;
}

int32_t vh_host_print_open(host_surface** surface, int32_t, int32_t, int32_t width, int32_t height,
                           int32_t measure, uint32_t) {
  if (!surface) return VYR_HOST_E_BADARG;
  *surface = nullptr;
  std::string format, path;
  int dx, dy;
  {
    std::lock_guard<std::mutex> lock(job().mutex);
    if (!job().begun) return printer_failed("host_print_open: no print job was begun");
    format = job().format;
    path = job().path;
    dx = job().xres > 0 ? job().xres : kDefaultDpi;
    dy = job().yres > 0 ? job().yres : kDefaultDpi;
  }
  auto c = std::make_unique<vh_canvas>();
  c->kind = VH_CANVAS_DIRECT;
  c->px_per_mm_x = dx / 25.4;
  c->px_per_mm_y = dy / 25.4;
  c->dpi_x = dx;
  c->dpi_y = dy;
  if (measure) {
    // Only measured: its information block tells the printer's resolution and the size.
    if (width < 1 || height < 1 || width > 32767 || height > 32767)
      return printer_failed("host_print_open: nothing of " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels to measure");
    c->width = c->height = 1;
    if (!vh_canvas_make(c.get(), false)) return VYR_HOST_E_NOMEM;
    c->width = width;
    c->height = height;
    *surface = vh_canvas_register(std::move(c));
    return 0;
  }
  double win = 0, hin = 0;
  const std::string paper = option_text(OPT_PAPER_SIZE);
  if (!paper_inches(paper, &win, &hin))
    return printer_failed("the paper size \"" + paper + "\" is not (W H) in in or cm");
  const int64_t pw = llround(win * dx), ph = llround(hin * dy);
  if (pw < 1 || ph < 1 || pw > 32767 || ph > 32767 ||
      (raster_format(format) && pw * ph > (format == "EMF" ? int64_t{1} << 22 : int64_t{1} << 26)))
    return printer_failed("a page of " + std::to_string(pw) + " x " + std::to_string(ph) +
                          " printer pixels cannot be made");
  c->width = static_cast<int32_t>(pw);
  c->height = static_cast<int32_t>(ph);
  c->unit_x = 72.0 / dx;
  c->unit_y = 72.0 / dy;
  if (raster_format(format) || vector_format(format)) {
    if (path.empty()) return printer_failed("the print path names no output file");
    c->format = format;
    c->path = path;
  } else {
    // The plain printer, or a CUPS destination of that name: the page goes as PDF.
    std::string why;
    if (!cups_destination(format, &why)) return printer_failed(why);
    c->format = "PDF";
    c->cups_job = true;
    c->cups_destination = format;
  }
  if (!vh_canvas_make(c.get(), raster_format(c->format))) return VYR_HOST_E_NOMEM;
  *surface = vh_canvas_register(std::move(c));
  return 0;
}

}  // extern "C"
