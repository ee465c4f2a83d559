// The virtual display: an off-screen display of any of the seven display classes. A palette
// display owns a colour table of N cells with reference counts; the other classes show
// colours by rule (black and white, 256 greys, a fixed palette, true colour). A realized
// image becomes a buffer of the display pixel values that show it.
#include <stdlib.h>
#include <string.h>

#include "display/display.h"
#include "vyrhost.h"

namespace {

// Models an off-screen display whose class decides how a colour becomes a pixel value.
// vh_virtual_display_create parses an option string and builds the display; callers then allocate,
// query and free colours or realize images. On the palette class these paths share one
// reference-counted cell table, which allocate fills and colors_free or a dying image empties; the
// other classes compute pixels through nearest and keep no counts. A realized image holds its own
// cell references and gives them back through its owner when destroyed, so the display has to
// outlive its images.
enum vclass { MONO = 1, BILEVEL, GREY, STATIC, TRUECOLOR, PALETTE, DIRECTCOLOR };

struct class_desc {
  const char* name;
  uint32_t cap;
};
// Indexed directly by vclass, so the order must follow the enum. Slot 0 is a filler that keeps
// class numbers and indexes equal.
constexpr class_desc kClasses[8] = {{"", 0},
                                    {"mono", DISP_CAP_BILEVEL},
                                    {"bilevel", DISP_CAP_BILEVEL2},
                                    {"grey", DISP_CAP_BILEVEL_TRY},
                                    {"static", DISP_CAP_SYSPALETTE},
                                    {"truecolor", DISP_CAP_TRUECOLOR},
                                    {"palette", DISP_CAP_PALETTE},
                                    {"directcolor", DISP_CAP_TRUECOLOR2}};

constexpr int64_t kMaxPixels = int64_t{1} << 26;  // largest off-screen buffer, in pixels

struct rgb8 {
  uint8_t r, g, b;
  bool operator==(const rgb8&) const = default;
};
inline rgb8 high_bytes(uint16_t r, uint16_t g, uint16_t b) {
  return rgb8{static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(g >> 8),
              static_cast<uint8_t>(b >> 8)};
}
// Multiplying by 257 repeats the byte in both halves: 0x12 becomes 0x1212 and 255 becomes 65535.
// high_bytes therefore recovers exactly the same 8-bit colour.
inline cmap_entry wide(rgb8 c) {
  return cmap_entry{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                    static_cast<uint16_t>(c.b * 257)};
}
// Squared distance, enough for comparing. The largest value is 3 * 255 * 255 = 195075, well inside
// 32 bits.
inline int32_t distance(rgb8 a, rgb8 b) {
  const int32_t dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}
// The weights add up to 1000 and the 500 rounds to nearest, so a grey maps to itself: r = g = b =
// 51 gives 51500 / 1000 = 51. The exact-match test of the grey class relies on this.
inline uint8_t luminance(rgb8 c) {
  return static_cast<uint8_t>((c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000);
}

// The fixed palette of the static class: the 6x6x6 cube, then 40 greys the cube lacks.
std::vector<rgb8> static_palette() {
  // The position in this vector is the pixel value. Blue varies fastest, so cube colour (r, g, b)
  // in steps of 51 sits at r * 36 + g * 6 + b, and white is 215.
  std::vector<rgb8> p;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        p.push_back(rgb8{static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51),
                         static_cast<uint8_t>(b * 51)});
  // Of the 42 multiples of 6 up to 252, only 102 and 204 are also multiples of 51 and already in
  // the cube. The 40 others bring the palette to 216 + 40 = 256 entries.
  for (int v = 6; v <= 252; v += 6)
    if (v % 51 != 0) p.push_back(rgb8{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
  return p;
}

class virtual_display;

class virtual_image : public vh_display_image {
 public:
  virtual_image(virtual_display* owner) : owner_(owner) {}
  ~virtual_image() override;
  const std::vector<uint32_t>& pixels() const override { return pixels_; }
  std::vector<uint32_t> pixels_;
  // One entry per reference, not per cell: a cell used by two colormap entries is listed twice and
  // must be dropped twice.
  std::vector<uint32_t> cells_;  // palette cells referenced while the image is realized

 private:
  // Not owned. The destructor calls through it, so it must still point to a live display then.
  virtual_display* owner_;
};

class virtual_display : public vh_display {
 public:
  virtual_display(vclass cls, bool alpha, int32_t cells, int32_t cell_w, int32_t cell_h)
      : cls_(cls), alpha_(alpha), cell_w_(cell_w), cell_h_(cell_h) {
    // Only the palette class gets a table and only the static class a fixed palette. For the other
    // classes both vectors stay empty, which makes colors_in_use answer 0 for them.
    if (cls == PALETTE) table_.assign(static_cast<size_t>(cells), cell{});
    if (cls == STATIC) fixed_ = static_palette();
  }

  uint32_t caps() const override {
    return kClasses[cls_].cap | (alpha_ ? static_cast<uint32_t>(DISP_CAP_ALPHA) : 0u);
  }
  int32_t color_count() const override {
    switch (cls_) {
      case MONO:
      case BILEVEL:
        return 2;
      case GREY:
        return 256;
      case STATIC:
        return static_cast<int32_t>(fixed_.size());
      case PALETTE:
        return static_cast<int32_t>(table_.size());
      default:
        return 1 << 24;
    }
  }
  void cell_size(int32_t* w, int32_t* h) const override {
    *w = cell_w_;
    *h = cell_h_;
  }

  // Always succeeds as a whole. A colour that could not be matched exactly is reported in the
  // status of its own record.
  int32_t colors_alloc(disp_color* records, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) allocate(records[i]);
    return 0;
  }

  int32_t color_query(uint32_t pixel, cmap_entry* shown) override {
    rgb8 c;
    if (!colour_of(pixel, &c)) return VYR_HOST_E_BADCOLOR;
    *shown = wide(c);
    return 0;
  }

  int32_t colors_free(const disp_color* records, int32_t count) override {
    if (cls_ != PALETTE) {
      rgb8 c;
      for (int32_t i = 0; i < count; ++i)
        if (!colour_of(records[i].pixel, &c)) return VYR_HOST_E_BADCOLOR;
      return 0;
    }
    // Every reference must be there before any is dropped.
    std::vector<int32_t> drops(table_.size(), 0);
    // Counting the drops per cell catches duplicates in one call: two records naming a cell with
    // one reference make drops[p] 2 > 1, and the call fails with every count unchanged.
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t p = records[i].pixel;
      if (p >= table_.size() || ++drops[p] > table_[p].refs) return VYR_HOST_E_BADCOLOR;
    }
    for (size_t p = 0; p < table_.size(); ++p) table_[p].refs -= drops[p];
    return 0;
  }

  int32_t system_palette(std::vector<cmap_entry>* palette) override {
    palette->clear();
    switch (cls_) {
      case MONO:
      case BILEVEL:
        palette->push_back(cmap_entry{0, 0, 0});
        palette->push_back(cmap_entry{65535, 65535, 65535});
        return 0;
      case GREY:
        for (int v = 0; v < 256; ++v) palette->push_back(wide(rgb8{uint8_t(v), uint8_t(v), uint8_t(v)}));
        return 0;
      case STATIC:
        for (rgb8 c : fixed_) palette->push_back(wide(c));
        return 0;
      case PALETTE:
        // Free cells are skipped, so a position in the result is not a pixel value: with only
        // cells 0 and 2 held, the second entry describes cell 2.
        for (const cell& c : table_)
          if (c.refs > 0) palette->push_back(wide(c.colour));
        return 0;
      default:
        return VYR_HOST_E_NOPALETTE;
    }
  }

  int64_t colors_in_use() const override {
    int64_t n = 0;
    for (const cell& c : table_) n += c.refs;
    return n;
  }

  int32_t realize(const img_record& image, std::unique_ptr<vh_display_image>* form) override;

  // Gives back the palette cells a realized image held.
  void drop_cells(const std::vector<uint32_t>& cells) {
    // Takes one reference per list entry. A cell out of range or already at zero is passed over,
    // so a count cannot go negative here.
    for (uint32_t p : cells)
      if (p < table_.size() && table_[p].refs > 0) --table_[p].refs;
  }

 private:
  struct cell {
    // Keeps its old value after the last reference goes; it means something only while refs is
    // above 0.
    rgb8 colour{};
    int32_t refs = 0;
  };

  // The pixel value that shows colour c, and whether it is exactly c (8-bit).
  bool nearest(rgb8 c, uint32_t* pixel, rgb8* shown) const {
    // There is no palette case: that class would fall into the true-colour default, so both
    // callers handle it before coming here.
    switch (cls_) {
      case MONO:
      case BILEVEL: {
        // Splits at half brightness: pure red has luminance 76 and shows black, pure green has 150
        // and shows white.
        const uint32_t white = luminance(c) >= 128 ? 1 : 0;
        *pixel = white;
        *shown = white ? rgb8{255, 255, 255} : rgb8{0, 0, 0};
        break;
      }
      case GREY: {
        const uint8_t v = luminance(c);
        *pixel = v;
        *shown = rgb8{v, v, v};
        break;
      }
      case STATIC: {
        // The strict comparison keeps the lowest index among equally near colours, so the same
        // request gets the same pixel each time.
        size_t best = 0;
        for (size_t i = 1; i < fixed_.size(); ++i)
          if (distance(fixed_[i], c) < distance(fixed_[best], c)) best = i;
        *pixel = static_cast<uint32_t>(best);
        *shown = fixed_[best];
        break;
      }
      default:
        *pixel = (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
        *shown = c;
        break;
    }
    return *shown == c;
  }

  // One colour: a palette display shares an equal colour's cell, takes a free cell, or
  // answers the nearest allocated colour when its table is full.
  void allocate(disp_color& rec) {
    // Only the high bytes take part in matching, so 0x1200 and 0x12FF ask for the same colour.
    const rgb8 want = high_bytes(rec.red, rec.green, rec.blue);
    if (cls_ != PALETTE) {
      rgb8 shown;
      const bool exact = nearest(want, &rec.pixel, &shown);
      take(rec, shown, exact);
      return;
    }
    // The table size stands for "none found" in both variables.
    size_t free_cell = table_.size(), best = table_.size();
    for (size_t i = 0; i < table_.size(); ++i) {
      const cell& c = table_[i];
      if (c.refs == 0) {
        // Remembers the first free cell but keeps scanning, because an equal colour may sit
        // further on and sharing it is preferred to using up a new cell.
        if (free_cell == table_.size()) free_cell = i;
        continue;
      }
      if (c.colour == want) {
        best = i;
        break;
      }
      if (best == table_.size() || distance(c.colour, want) < distance(table_[best].colour, want))
        best = i;
    }
    size_t p;
    // The order matters: share an exact match, else recolour a free cell, and only then settle for
    // the nearest. With no free cell every cell is referenced, so best is a valid index as long as
    // the table is not empty; creation demands at least 2 cells.
    if (best < table_.size() && table_[best].colour == want) {
      p = best;
    } else if (free_cell < table_.size()) {
      p = free_cell;
      table_[p].colour = want;
    } else {
      p = best;  // full: the nearest colour the table holds
    }
    // A substituted colour counts as a reference too, so the caller must free the pixel it
    // received even when the status says different.
    ++table_[p].refs;
    rec.pixel = static_cast<uint32_t>(p);
    take(rec, table_[p].colour, table_[p].colour == want);
  }
  // An exact colour gives back what the display shows; another is marked different (the
  // caller asks what it is).
  static void take(disp_color& rec, rgb8 shown, bool exact) {
    // The exact case rewrites the 16-bit values to what is shown, so a request of 0x1234 comes
    // back as 0x1212. Otherwise the requested colour stays in the record and the pixel is the key
    // for color_query.
    if (exact) {
      const cmap_entry e = wide(shown);
      rec.red = e.red;
      rec.green = e.green;
      rec.blue = e.blue;
      rec.status = 0;
    } else {
      rec.status = DISP_COLOR_DIFFERENT;
    }
  }

  bool colour_of(uint32_t pixel, rgb8* c) const {
    switch (cls_) {
      case MONO:
      case BILEVEL:
        if (pixel > 1) return false;
        *c = pixel ? rgb8{255, 255, 255} : rgb8{0, 0, 0};
        return true;
      case GREY:
        if (pixel > 255) return false;
        *c = rgb8{uint8_t(pixel), uint8_t(pixel), uint8_t(pixel)};
        return true;
      case STATIC:
        if (pixel >= fixed_.size()) return false;
        *c = fixed_[pixel];
        return true;
      case PALETTE:
        // A cell nobody references has no defined colour, so querying it fails just like an index
        // past the table.
        if (pixel >= table_.size() || table_[pixel].refs == 0) return false;
        *c = table_[pixel].colour;
        return true;
      default:
        if (pixel > 0xFFFFFF) return false;
        *c = rgb8{uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel)};
        return true;
    }
  }

  bool true_colour() const { return cls_ == TRUECOLOR || cls_ == DIRECTCOLOR; }
  // The display pixels of colormap entries, or false when the colormap does not suit.
  bool colormap_pixels(const img_record& image, virtual_image* form, std::vector<uint32_t>* map);

  vclass cls_;
  bool alpha_;
  int32_t cell_w_, cell_h_;
  std::vector<cell> table_;
  std::vector<rgb8> fixed_;
};

// Defined here because drop_cells needs the complete virtual_display. It also serves the failure
// paths of realize, where destroying the unfinished form returns the cells taken so far.
virtual_image::~virtual_image() { owner_->drop_cells(cells_); }

bool virtual_display::colormap_pixels(const img_record& image, virtual_image* form,
                                      std::vector<uint32_t>* map) {
  const int32_t n = image.cmap_length;
  // An empty colormap may come without an array; it yields an empty map.
  if (n < 0 || (n > 0 && !image.cmap)) return false;
  // Compares with the whole table, not with its free cells. A colormap that fits by size is
  // accepted even when the table is full, and its entries then get the nearest held colours.
  if (cls_ == PALETTE && static_cast<size_t>(n) > table_.size()) return false;
  if (cls_ == MONO || cls_ == BILEVEL) return false;
  map->resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const cmap_entry& e = image.cmap[i];
    const rgb8 c = high_bytes(e.red, e.green, e.blue);
    if (cls_ == PALETTE) {
      disp_color rec{0, e.red, e.green, e.blue, 0, 0, {}};
      allocate(rec);
      // Recorded at once, before the next entry is handled, so a later failure still gives this
      // reference back through the form.
      form->cells_.push_back(rec.pixel);
      (*map)[i] = rec.pixel;
      continue;
    }
    uint32_t pixel;
    rgb8 shown;
    // True colour always matches exactly. On the grey class an entry passes only when its red,
    // green and blue bytes are equal.
    if (!nearest(c, &pixel, &shown)) return false;  // grey and static show only their own
    (*map)[i] = pixel;
  }
  return true;
}

int32_t virtual_display::realize(const img_record& image,
                                 std::unique_ptr<vh_display_image>* out) {
  // Multiplied in 64 bits so that large sides cannot wrap around the limit. An image of 8192 x
  // 8192 is exactly at it and still accepted.
  if (int64_t{image.width} * image.height > kMaxPixels) return VYR_HOST_E_TOOBIG;
  const bool gray1 = image.type == IMG_GRAY && image.depth == 1;
  const bool cmap8 = image.type == IMG_CMAP && image.depth == 8;
  const bool rgb24 = image.type == IMG_RGBA && image.depth == 24;
  const bool rgb32 = image.type == IMG_RGBA && image.depth == 32;
  // A 1-bit image suits every class and an 8-bit one is decided later by its colormap. Direct
  // pixels need a true-colour class, and 32-bit ones need alpha as well.
  if (!(gray1 || cmap8 || ((rgb24 || (rgb32 && alpha_)) && true_colour())))
    return VYR_HOST_S_UNSUITED;

  auto form = std::make_unique<virtual_image>(this);
  std::vector<uint32_t> map;
  if (gray1) {
    // The order fixes the map: index 0 is black, index 1 white. The grey class yields pixels 0 and
    // 255, the static class 0 and 215.
    for (rgb8 c : {rgb8{0, 0, 0}, rgb8{255, 255, 255}}) {
      disp_color rec{0, uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257), 0, 0, {}};
      allocate(rec);
      // Other classes count no references, so their pixel values must not be listed as cells.
      if (cls_ == PALETTE) form->cells_.push_back(rec.pixel);
      map.push_back(rec.pixel);
    }
  } else if (cmap8) {
    if (!colormap_pixels(image, form.get(), &map)) return VYR_HOST_S_UNSUITED;  // cells go back
  }
  if (!vh_display_pixels(image, gray1 || cmap8, map, &form->pixels_,
                         [&](uint32_t v) { return rgb32 ? v : v & 0xFFFFFFu; }))
    return VYR_HOST_S_UNSUITED;  // an index past the colormap
  // A 1-bit image shows black and white as the display has them.
  if (gray1 && true_colour() && alpha_)
    for (uint32_t& p : form->pixels_) p |= 0xFF000000u;
  *out = std::move(form);
  return 0;
}

// Reads a positive number of at most `max`; false for anything else.
bool parse_count(const std::string& text, long max, int32_t* out) {
  // At most nine digits, so the value fits even a 32-bit long and strtol cannot overflow.
  if (text.empty() || text.size() > 9) return false;
  // strtol alone would accept leading blanks, a sign or trailing text; this check lets only digits
  // through.
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  const long v = strtol(text.c_str(), nullptr, 10);
  if (v < 1 || v > max) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

int32_t vh_virtual_display_create(const std::string& options,
                                  std::unique_ptr<vh_display>* display, std::string* why) {
  std::vector<std::string> parts;
  size_t pos = 0;
  // Yields at least one part even for empty options, so parts[0] exists. A trailing comma adds an
  // empty part, which the option loop refuses as unknown.
  while (true) {
    const size_t comma = options.find(',', pos);
    parts.push_back(options.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  int cls = 0;
  // Takes the name in any letter case or the class number, so "Palette" and "6" both select class
  // 6.
  for (int i = 1; i <= 7; ++i)
    if (strcasecmp(parts[0].c_str(), kClasses[i].name) == 0 || parts[0] == std::to_string(i))
      cls = i;
  if (cls == 0) {
    *why = "the virtual display class \"" + parts[0] +
           "\" is none of 1-7, mono, bilevel, grey, static, truecolor, palette, directcolor";
    return VYR_HOST_E_BADDISPLAY;
  }
  bool alpha = false, colors_given = false;
  int32_t cells = 256, cell_w = 8, cell_h = 16;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (strcasecmp(p.c_str(), "alpha") == 0) {
      alpha = true;
    } else if (strncasecmp(p.c_str(), "colors=", 7) == 0) {
      colors_given = true;
      // parse_count already limits the value to 1 to 256; the second test turns away 1.
      if (!parse_count(p.substr(7), 256, &cells) || cells < 2) {
        *why = "colors= takes a number of colour cells from 2 to 256, not \"" + p.substr(7) + "\"";
        return VYR_HOST_E_BADDISPLAY;
      }
    } else if (strncasecmp(p.c_str(), "cell=", 5) == 0) {
      const std::string v = p.substr(5);
      // Splits at the first x, so "8x16" gives 8 and 16, while "8x16x2" leaves "16x2", which fails
      // the digit check.
      const size_t x = v.find_first_of("xX");
      if (x == std::string::npos || !parse_count(v.substr(0, x), 255, &cell_w) ||
          !parse_count(v.substr(x + 1), 255, &cell_h)) {
        *why = "cell= takes a character cell size WxH of 1 to 255 pixels each, not \"" + v + "\"";
        return VYR_HOST_E_BADDISPLAY;
      }
    } else {
      *why = "unknown virtual display option \"" + p + "\"";
      return VYR_HOST_E_BADDISPLAY;
    }
  }
  // Checked after the loop, so the outcome does not depend on the order of the options.
  if (alpha && cls != TRUECOLOR && cls != DIRECTCOLOR) {
    *why = "alpha needs a true-colour class (truecolor or directcolor)";
    return VYR_HOST_E_BADDISPLAY;
  }
  // Needs the separate flag because cells holds 256 by default, which looks the same as an
  // explicit colors=256.
  if (colors_given && cls != PALETTE) {
    *why = "colors= sets the colour table of the palette class only";
    return VYR_HOST_E_BADDISPLAY;
  }
  *display = std::make_unique<virtual_display>(static_cast<vclass>(cls), alpha, cells, cell_w,
                                               cell_h);
  return 0;
}
