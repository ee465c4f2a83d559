// The scanner device module on SANE: one scan of one SANE device becomes an image.
//
// Option words (from the read's option text):
//   SANEDEV=name          the SANE device (default: the first SANE lists for the model's
//                         family, or the first of all for the generic model TWAIN)
//   MODE=COLOR|GRAY|LINEART   colour gives RGBA 24, grey CMAP 8 with a grey ramp, line art
//                         GRAY 1 (default: the device's own mode)
//   RESOLUTION=dpi        default: the device's own resolution
//   AREA=L,T,R,B          the scan area in millimetres from the top left corner
// 16-bit samples are reduced to their high byte; three-pass colour scans are interleaved.
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <stdio.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device_image.h"

namespace {

constexpr int64_t kMaxRows = 32767;

// SANE is started once for the life of the process and never ended: ending it unloads its
// backends while their reader threads may still be winding down (a hang seen in the loader),
// and SANE frontends keep it for their lifetime anyway. The module stays loaded for the same
// reason (linked nodelete). SANE is not safe for concurrent use: one scan at a time.
std::mutex g_sane_lock;
bool g_sane_started = false;

SANE_Status start_sane() {
  if (g_sane_started) return SANE_STATUS_GOOD;
  SANE_Int version = 0;
  const SANE_Status st = sane_init(&version, nullptr);
  if (st == SANE_STATUS_GOOD) g_sane_started = true;
  return st;
}

int find_sane_option(SANE_Handle h, const char* name, const SANE_Option_Descriptor** out);

// SANE keeps a device's settings from one open to the next while it stays started, so the
// settings a device had when this process first opened it are noted, and set again at every
// later open before the read's own options: each scan starts from the device's defaults.
struct saved_option {
  std::string name;
  std::vector<uint8_t> value;
};
std::map<std::string, std::vector<saved_option>> g_defaults;

void restore_defaults(SANE_Handle h, const std::string& device) {
  auto it = g_defaults.find(device);
  const bool first = it == g_defaults.end();
  std::vector<saved_option>& saved = g_defaults[device];
  if (first) {
    for (SANE_Int i = 1;; ++i) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
      if (!d) break;
      if (!d->name || !d->name[0] || !SANE_OPTION_IS_SETTABLE(d->cap) ||
          !SANE_OPTION_IS_ACTIVE(d->cap) || d->type == SANE_TYPE_BUTTON ||
          d->type == SANE_TYPE_GROUP || d->size <= 0 || d->size > 4096)
        continue;
      saved_option o{d->name, std::vector<uint8_t>(static_cast<size_t>(d->size))};
      if (sane_control_option(h, i, SANE_ACTION_GET_VALUE, o.value.data(), nullptr) ==
          SANE_STATUS_GOOD)
        saved.push_back(std::move(o));
    }
    return;
  }
  // Twice: an option that others make active (or constrain) is set once they are back.
  for (int pass = 0; pass < 2; ++pass) {
    for (saved_option& o : saved) {
      const SANE_Option_Descriptor* d = nullptr;
      const int i = find_sane_option(h, o.name.c_str(), &d);
      if (i < 0 || !SANE_OPTION_IS_SETTABLE(d->cap) || !SANE_OPTION_IS_ACTIVE(d->cap) ||
          d->size != static_cast<SANE_Int>(o.value.size()))
        continue;
      std::vector<uint8_t> v = o.value;
      SANE_Int info = 0;
      sane_control_option(h, i, SANE_ACTION_SET_VALUE, v.data(), &info);
    }
  }
}

// One scan's device, closed again on every path out.
struct session {
  SANE_Handle h = nullptr;
  bool started = false;
  ~session() {
    if (started) sane_cancel(h);
    if (h) sane_close(h);
  }
};

int32_t device_error(const char* what, SANE_Status st) {
  fm::log("%1zThe scanner cannot be used: %s (SANE: %s).", what, sane_strstatus(st));
  return IMG_E_BADDEVICE;
}

bool same_text(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return *a == *b;
}

// The SANE backend a model names: the families whose modules answer under their own names.
const char* backend_for_model(const char* model) {
  struct family {
    const char* prefix;
    const char* backend;
  };
  static constexpr family kFamilies[] = {
      {"HPSCAN", "hp"}, {"HP", "hp"},         {"FUJITSU", "fujitsu"}, {"FJ", "fujitsu"},
      {"EP", "epson"},  {"CA", "canon"},      {"BR", "brother"},      {"TE", "test"},
  };
  if (!model) return nullptr;
  for (const family& f : kFamilies) {
    const size_t n = strlen(f.prefix);
    if (strncmp(model, f.prefix, n) == 0 && (n > 2 || model[n] == '\0')) return f.backend;
  }
  return nullptr;  // TWAIN: any device
}

// The device to open: SANEDEV, else the first listed device of the model's backend.
int32_t choose_device(const char* options, const char* model, char* name, size_t size) {
  const bool named = fm::find_option(options, "SANEDEV", name, size);
  if (named && !name[0]) {
    fm::log("%1zSANEDEV= names no device.");
    return IMG_E_BADDEVICE;
  }
  const SANE_Device** list = nullptr;
  const SANE_Status st = sane_get_devices(&list, SANE_FALSE);
  if (named) {
    // Option values arrive upper-cased unless quoted; SANE's names are matched without case
    // against the devices it lists, and an unlisted name is opened as given.
    for (int i = 0; st == SANE_STATUS_GOOD && list && list[i]; ++i) {
      if (same_text(list[i]->name, name) && strlen(list[i]->name) + 1 <= size) {
        memcpy(name, list[i]->name, strlen(list[i]->name) + 1);
        break;
      }
    }
    return 0;
  }
  if (st != SANE_STATUS_GOOD) return device_error("the devices cannot be listed", st);
  const char* backend = backend_for_model(model);
  for (int i = 0; list && list[i]; ++i) {
    const char* dev = list[i]->name;
    if (backend && strncmp(dev, backend, strlen(backend)) != 0) continue;
    if (strlen(dev) + 1 > size) continue;
    memcpy(name, dev, strlen(dev) + 1);
    return 0;
  }
  if (backend)
    fm::log("%1zThe scanner cannot be used: SANE lists no device of the %s backend.", backend);
  else
    fm::log("%1zThe scanner cannot be used: SANE lists no device.");
  return IMG_E_BADDEVICE;
}

int find_sane_option(SANE_Handle h, const char* name, const SANE_Option_Descriptor** out) {
  for (SANE_Int i = 1;; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
    if (!d) return -1;
    if (d->name && strcmp(d->name, name) == 0) {
      *out = d;
      return i;
    }
  }
}

// Sets a numeric option (integer or fixed point) of the device. False when the device has
// no such settable option or refuses the value.
bool set_number(SANE_Handle h, const char* name, double value) {
  const SANE_Option_Descriptor* d = nullptr;
  const int i = find_sane_option(h, name, &d);
  if (i < 0 || !SANE_OPTION_IS_SETTABLE(d->cap) || !SANE_OPTION_IS_ACTIVE(d->cap)) return false;
  SANE_Int word;
  if (d->type == SANE_TYPE_INT)
    word = static_cast<SANE_Int>(value);
  else if (d->type == SANE_TYPE_FIXED)
    word = SANE_FIX(value);
  else
    return false;
  if (d->size != static_cast<SANE_Int>(sizeof word)) return false;
  SANE_Int info = 0;
  return sane_control_option(h, i, SANE_ACTION_SET_VALUE, &word, &info) == SANE_STATUS_GOOD;
}

// Sets the mode to the first of the device's listed modes that one of `names` matches.
bool set_mode(SANE_Handle h, const char* const* names) {
  const SANE_Option_Descriptor* d = nullptr;
  const int i = find_sane_option(h, SANE_NAME_SCAN_MODE, &d);
  if (i < 0 || d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST)
    return false;
  for (; *names; ++names) {
    for (const SANE_String_Const* m = d->constraint.string_list; *m; ++m) {
      if (!same_text(*m, *names)) continue;
      if (static_cast<SANE_Int>(strlen(*m)) + 1 > d->size) return false;
      char value[64];
      snprintf(value, sizeof value, "%s", *m);
      SANE_Int info = 0;
      return sane_control_option(h, i, SANE_ACTION_SET_VALUE, value, &info) ==
             SANE_STATUS_GOOD;
    }
  }
  return false;
}

int32_t apply_options(SANE_Handle h, const char* options) {
  char text[64];
  if (fm::find_option(options, "MODE", text, sizeof text)) {
    static const char* const kColor[] = {"Color", "Colour", "RGB", nullptr};
    static const char* const kGray[] = {"Gray", "Grey", "Grayscale", nullptr};
    static const char* const kLineart[] = {"Lineart", "Binary", "Black & White", nullptr};
    bool ok;
    if (same_text(text, "COLOR") || same_text(text, "COLOUR")) {
      ok = set_mode(h, kColor);
      if (ok) set_number(h, SANE_NAME_BIT_DEPTH, 8);
    } else if (same_text(text, "GRAY") || same_text(text, "GREY")) {
      ok = set_mode(h, kGray);
      if (ok) set_number(h, SANE_NAME_BIT_DEPTH, 8);
    } else if (same_text(text, "LINEART")) {
      // Devices without a line-art mode give it as grey of depth 1.
      ok = set_mode(h, kLineart) || (set_mode(h, kGray) && set_number(h, SANE_NAME_BIT_DEPTH, 1));
    } else {
      fm::log("%1zMODE=%s is not one of COLOR, GRAY and LINEART.", text);
      return IMG_E_BADVALUE;
    }
    if (!ok) {
      fm::log("%1zThe scanner has no %s mode.", text);
      return IMG_E_BADDEVICE;
    }
  }
  long dpi = 0;
  if (!dev::int_option(options, "RESOLUTION", 1, 32767, 0, &dpi)) return IMG_E_BADVALUE;
  if (dpi > 0 && !set_number(h, SANE_NAME_SCAN_RESOLUTION, static_cast<double>(dpi))) {
    fm::log("%1zThe scanner does not take RESOLUTION=%ld.", dpi);
    return IMG_E_BADDEVICE;
  }
  if (fm::find_option(options, "AREA", text, sizeof text)) {
    double v[4];
    int used = 0;
    if (sscanf(text, "%lf,%lf,%lf,%lf%n", &v[0], &v[1], &v[2], &v[3], &used) != 4 ||
        text[used] != '\0' || v[0] < 0 || v[1] < 0 || v[2] <= v[0] || v[3] <= v[1]) {
      fm::log("%1zAREA=%s is not LEFT,TOP,RIGHT,BOTTOM in millimetres with LEFT < RIGHT "
              "and TOP < BOTTOM.", text);
      return IMG_E_BADVALUE;
    }
    // Bottom right first where the device clips the corner to the current extent.
    const bool ok = set_number(h, SANE_NAME_SCAN_BR_X, v[2]) &&
                    set_number(h, SANE_NAME_SCAN_BR_Y, v[3]) &&
                    set_number(h, SANE_NAME_SCAN_TL_X, v[0]) &&
                    set_number(h, SANE_NAME_SCAN_TL_Y, v[1]);
    if (!ok) {
      fm::log("%1zThe scanner does not take AREA=%s.", text);
      return IMG_E_BADDEVICE;
    }
  }
  return 0;
}

// The device's resolution after the options, for the image's dpi fields (0 when unknown).
int current_dpi(SANE_Handle h) {
  const SANE_Option_Descriptor* d = nullptr;
  const int i = find_sane_option(h, SANE_NAME_SCAN_RESOLUTION, &d);
  if (i < 0 || d->size != static_cast<SANE_Int>(sizeof(SANE_Int))) return 0;
  SANE_Int word = 0;
  if (sane_control_option(h, i, SANE_ACTION_GET_VALUE, &word, nullptr) != SANE_STATUS_GOOD)
    return 0;
  const double v = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : word;
  return v >= 1 && v <= 32767 ? static_cast<int>(v + 0.5) : 0;
}

// One frame's bytes. `rows` is the frame's line count, or -1 when the device does not know
// it (a hand scanner): then at most kMaxRows rows are taken.
int32_t read_frame(SANE_Handle h, const SANE_Parameters& p, fm::block& raw, int64_t* rows) {
  const int64_t line = p.bytes_per_line;
  const int64_t known = p.lines;
  const int64_t cap_rows = known > 0 ? known : 256;
  if (line < 1 || cap_rows > kMaxRows || line * cap_rows > fm::kMaxBytes) {
    fm::log("%1zThe scanner's frame of %lld lines of %lld bytes is larger than an image can be.",
            static_cast<long long>(known), static_cast<long long>(line));
    return IMG_E_BADDATA;
  }
  if (!raw.take(line * cap_rows)) return IMG_E_NOMEM;
  int64_t have = 0;
  for (;;) {
    if (have == raw.size) {
      if (known > 0) break;  // a device that sends more than it said: the rest is not ours
      const int64_t bigger = int64_t{raw.size} * 2;
      if (bigger > line * kMaxRows || bigger > fm::kMaxBytes) {
        fm::log("%1zThe scan is longer than %lld lines, the most an image can hold.",
                static_cast<long long>(kMaxRows));
        return IMG_E_BADDATA;
      }
      fm::block next(raw.alloc);
      if (!next.take(bigger)) return IMG_E_NOMEM;
      memcpy(next.data, raw.data, static_cast<size_t>(have));
      raw.reset();
      raw.size = next.size;
      raw.data = next.release();
    }
    SANE_Int got = 0;
    const int64_t room = raw.size - have;
    const SANE_Status st = sane_read(h, raw.data + have,
                                     static_cast<SANE_Int>(room < (1 << 20) ? room : (1 << 20)),
                                     &got);
    if (st == SANE_STATUS_EOF) break;
    if (st != SANE_STATUS_GOOD) return device_error("the scan stopped", st);
    have += got;
  }
  *rows = have / line;
  if (*rows < 1) {
    fm::log("%1zThe scanner delivered no complete line.");
    return IMG_E_BADDATA;
  }
  if (known > 0 && *rows < known) {
    fm::log("%1zThe scan ended after %lld of %lld lines.", static_cast<long long>(*rows),
            static_cast<long long>(known));
    return IMG_E_BADDATA;
  }
  return 0;
}

// A sample of `depth` bits (8 or 16, native byte order for 16) as 8 bits.
inline uint8_t sample8(const uint8_t* src, int64_t i, int depth) {
  if (depth == 8) return src[i];
  uint16_t v;
  memcpy(&v, src + 2 * i, 2);
  return static_cast<uint8_t>(v >> 8);
}

int32_t scan(img_record** out, img_allocator* a, loc_handle* h) {
  std::lock_guard<std::mutex> one_at_a_time(g_sane_lock);
  SANE_Status st = start_sane();
  if (st != SANE_STATUS_GOOD) return device_error("SANE cannot be started", st);
  session s;

  char device[256];
  const char* model = h->part_count > 0 ? h->parts[0] : nullptr;
  if (const int32_t rc = choose_device(h->options, model, device, sizeof device)) return rc;
  st = sane_open(device, &s.h);
  if (st != SANE_STATUS_GOOD) {
    fm::log("%1zThe scanner %s cannot be opened (SANE: %s).", device, sane_strstatus(st));
    return IMG_E_BADDEVICE;
  }
  restore_defaults(s.h, device);
  if (const int32_t rc = apply_options(s.h, h->options)) return rc;
  const int dpi = current_dpi(s.h);

  // Frames until the last one: one for grey and single-pass colour, three for three-pass.
  dev::new_image image(a);
  fm::block planes[3] = {fm::block(a), fm::block(a), fm::block(a)};
  SANE_Parameters first{};
  int64_t rows = 0;
  bool have_plane[3] = {false, false, false};
  for (int frame = 0;; ++frame) {
    st = sane_start(s.h);
    if (st != SANE_STATUS_GOOD) return device_error("the scan cannot be started", st);
    s.started = true;
    SANE_Parameters p{};
    st = sane_get_parameters(s.h, &p);
    if (st != SANE_STATUS_GOOD) return device_error("the scan's parameters cannot be had", st);
    if (frame == 0) first = p;
    if (frame > 2 || p.pixels_per_line != first.pixels_per_line || p.depth != first.depth) {
      fm::log("%1zThe scanner's frames do not fit together.");
      return IMG_E_BADDATA;
    }
    const bool single = p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB;
    if ((single && frame > 0) || (p.depth != 1 && p.depth != 8 && p.depth != 16) ||
        (p.depth == 1 && p.format != SANE_FRAME_GRAY) || p.pixels_per_line < 1) {
      fm::log("%1zThe scanner delivers a form of image this module does not read "
              "(frame kind %d, depth %d).", static_cast<int>(p.format), p.depth);
      return IMG_E_UNSUPPORTED;
    }
    const int plane = p.format == SANE_FRAME_GREEN ? 1 : p.format == SANE_FRAME_BLUE ? 2 : 0;
    const int64_t min_line =
        (int64_t{p.pixels_per_line} * p.depth * (p.format == SANE_FRAME_RGB ? 3 : 1) + 7) / 8;
    if (p.bytes_per_line < min_line) {
      fm::log("%1zThe scanner's lines are shorter than their pixels need.");
      return IMG_E_BADDATA;
    }
    int64_t frame_rows = 0;
    if (const int32_t rc = read_frame(s.h, p, planes[plane], &frame_rows)) return rc;
    if (frame > 0 && frame_rows != rows) {
      fm::log("%1zThe scanner's frames do not fit together.");
      return IMG_E_BADDATA;
    }
    rows = frame_rows;
    have_plane[plane] = true;
    if (p.last_frame || single) break;
  }
  sane_cancel(s.h);
  s.started = false;

  const int64_t width = first.pixels_per_line;
  const int64_t line = first.bytes_per_line;
  const int depth = first.depth;
  if (first.format == SANE_FRAME_GRAY && depth == 1) {
    if (const int32_t rc = image.make(width, rows, IMG_GRAY, 1, h->device, dpi)) return rc;
    const int64_t bytes = (width + 7) / 8;
    const uint8_t last_mask = static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
    for (int64_t y = 0; y < rows; ++y) {
      const uint8_t* src = planes[0].data + y * line;
      uint8_t* dst = image.row(static_cast<int32_t>(y));
      // SANE's bit 1 is black; the record's 1 is white.
      for (int64_t x = 0; x < bytes; ++x) dst[x] = static_cast<uint8_t>(~src[x]);
      dst[bytes - 1] &= last_mask;
    }
  } else if (first.format == SANE_FRAME_GRAY) {
    if (const int32_t rc = image.make(width, rows, IMG_CMAP, 8, h->device, dpi)) return rc;
    for (int64_t y = 0; y < rows; ++y) {
      const uint8_t* src = planes[0].data + y * line;
      uint8_t* dst = image.row(static_cast<int32_t>(y));
      for (int64_t x = 0; x < width; ++x) dst[x] = sample8(src, x, depth);
    }
  } else {
    if (first.format != SANE_FRAME_RGB && !(have_plane[0] && have_plane[1] && have_plane[2])) {
      fm::log("%1zThe scanner ended a three-pass scan before all three colours came.");
      return IMG_E_BADDATA;
    }
    if (const int32_t rc = image.make(width, rows, IMG_RGBA, 24, h->device, dpi)) return rc;
    for (int64_t y = 0; y < rows; ++y) {
      uint8_t* dst = image.row(static_cast<int32_t>(y));
      if (first.format == SANE_FRAME_RGB) {
        const uint8_t* src = planes[0].data + y * line;
        for (int64_t i = 0; i < 3 * width; ++i) dst[i] = sample8(src, i, depth);
      } else {
        for (int c = 0; c < 3; ++c) {
          const uint8_t* src = planes[c].data + y * line;
          for (int64_t x = 0; x < width; ++x) dst[3 * x + c] = sample8(src, x, depth);
        }
      }
    }
  }
  image.give(out);
  return 0;
}

int32_t sane_device_read(img_record** out, img_allocator* a, loc_handle* h, host_task*) {
  if (!out || !a || !h) return IMG_E_BADARG;
  *out = nullptr;
  return scan(out, a, h);
}

}  // namespace

VYR_FORMAT_MODULE_ATTACH();

extern "C" __attribute__((visibility("default"))) void vyr_module_entry(module_table* t) {
  t->query = nullptr;
  t->read.device = sane_device_read;
  t->write.device = nullptr;
}
