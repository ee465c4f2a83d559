// Libraries that only printing to CUPS and reading SVG files need, loaded the first time
// one of those is used rather than with the host: together they bring some sixty shared
// objects whose loading would otherwise cost every command about 20 ms at its start.
#pragma once
#include <cups/cups.h>
#include <librsvg/rsvg.h>

// The CUPS functions the printer output calls.
struct vh_cups_library {
  decltype(&cupsGetDests2) get_dests;
  decltype(&cupsGetDest) get_dest;
  decltype(&cupsFreeDests) free_dests;
  decltype(&cupsPrintFile2) print_file;
  decltype(&cupsLastErrorString) last_error;
};

// The librsvg (and GLib) functions the SVG reader calls.
struct vh_svg_library {
  decltype(&rsvg_handle_new_from_file) new_from_file;
  decltype(&rsvg_handle_get_intrinsic_size_in_pixels) intrinsic_size;
  decltype(&rsvg_handle_render_document) render_document;
  decltype(&g_object_unref) object_unref;
  decltype(&g_error_free) error_free;
};

// The library, loaded once for the process; null, with the loader's reason in *why, when
// it or one of its functions cannot be had.
const vh_cups_library* vh_cups(const char** why);
const vh_svg_library* vh_svg(const char** why);
