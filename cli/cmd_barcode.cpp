// vyrimg barcode FILE... [--type T]... [--all] [--json] [--region X1,Y1,X2,Y2] [--skip-locate]
// The page scanner of libvyrops finds every symbol; with one --type and nothing found, the
// module's own reader (igbarcode) has its say on the region as it always did.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "exit_status.h"
#include "vyrhost.h"
#include "vyrops.h"

namespace vyrimg {
namespace {

constexpr int32_t kCapacity = 128;

struct barcode_options {
  std::vector<std::string> files;
  std::vector<int32_t> types;  // in the order given, each once
  std::vector<long> region;
  bool skip = false, all = false, json = false;
};

std::string json_text(const char* text, int32_t length) {
  std::string out = "\"";
  for (int32_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void print_symbol(const barcode_options& o, const std::string& file, const vyrops_symbol& sym) {
  const char* name = vyrops_symbology_name(sym.type);
  if (o.json) {
    std::printf("{\"file\":%s,\"type\":\"%s\",\"text\":%s,\"x\":%d,\"y\":%d,\"width\":%d,"
                "\"height\":%d,\"angle\":%.1f}\n",
                json_text(file.data(), static_cast<int32_t>(file.size())).c_str(), name,
                json_text(sym.text, sym.length).c_str(), sym.x, sym.y, sym.width, sym.height,
                sym.angle);
  } else if (o.types.size() == 1 && !o.all) {
    std::printf("%.*s\n", static_cast<int>(sym.length), sym.text);
  } else {
    std::printf("%s\t%.*s\n", name, static_cast<int>(sym.length), sym.text);
  }
}

// The region's corners as igbarcode takes them (X2 or Y2 -1: the same margin both sides),
// normalised; false when they are outside the image.
bool region_box(const std::vector<long>& r, const img_record* im, long box[4]) {
  long x1 = r[0], y1 = r[1], x2 = r[2], y2 = r[3];
  if (x2 == -1) x2 = im->width - 1 - x1;
  if (y2 == -1) y2 = im->height - 1 - y1;
  box[0] = std::min(x1, x2);
  box[1] = std::min(y1, y2);
  box[2] = std::max(x1, x2);
  box[3] = std::max(y1, y2);
  return box[0] >= 0 && box[1] >= 0 && box[2] < im->width && box[3] < im->height;
}

// The module's reader on the region, as the one --type asks: one symbol or none.
int32_t read_described(session& s, const barcode_options& o, img_record* im, const long box[4],
                       bool debug, vyrops_symbol& sym) {
  const int32_t type = o.types[0];
  const std::string options = (o.skip ? "SKIP" : "") + std::string(vyrops_symbology_name(type));
  char* text = nullptr;
  int32_t length = 0;
  s.fresh();
  const int32_t rc = s.op<igbarcode_fn>(IMG_SLOT_IGBARCODE)(
      s.alloc(), im, static_cast<int32_t>(box[0]), static_cast<int32_t>(box[1]),
      static_cast<int32_t>(box[2]), static_cast<int32_t>(box[3]), 0, options.c_str(), &text,
      &length, debug ? 1u : 0u);  // the decoder's trace of codes is for --debug
  if (rc != 0) return rc;
  sym = vyrops_symbol{};
  sym.type = type;
  sym.length = std::min<int32_t>(length, VYROPS_SYMBOL_TEXT - 1);
  if (text) std::copy(text, text + sym.length, sym.text);
  sym.x = static_cast<int32_t>(box[0]);
  sym.y = static_cast<int32_t>(box[1]);
  sym.width = static_cast<int32_t>(box[2] - box[0] + 1);
  sym.height = static_cast<int32_t>(box[3] - box[1] + 1);
  if (text) s.free_block(text, length);
  return 0;
}

// One file: its symbols printed; the exit status it earns.
int read_file(session& s, const barcode_options& o, const common_options& opts,
              const std::string& file) {
  img_record* im = nullptr;
  io_error err;
  // Both readers look at brightness alone, and read a grey page stored as colour the same
  // as one stored as grey: it is read as grey where the format can (a third of the memory,
  // and no conversion).
  io_options io = opts.io;
  io.hints = "GREY=AUTO";
  if (read_image(s, file, io, &im, err) != 0) return report(err);
  std::vector<long> region = o.region;
  if (region.empty()) region = {0, 0, im->width - 1, im->height - 1};
  long box[4];
  if (!region_box(region, im, box)) {
    // The module's reader refuses it in its own words.
    vyrops_symbol sym;
    const int32_t rc = read_described(s, o, im, box, opts.debug, sym);
    s.free_image(im);
    return report(s, rc != 0 ? rc : IMG_E_BADOPT, file);
  }
  std::vector<vyrops_symbol> found;
  int32_t rc = IMG_E_NOCODE;
  if (!o.skip) {
    uint32_t mask = 0;
    for (int32_t t : o.types) mask |= static_cast<uint32_t>(t);
    vyrops_scan_options so{mask, static_cast<int32_t>(box[0]), static_cast<int32_t>(box[1]),
                           static_cast<int32_t>(box[2] - box[0] + 1),
                           static_cast<int32_t>(box[3] - box[1] + 1), opts.debug ? 1u : 0u};
    const vyrops_env env{s.vector(), vyr_host_tables(s.host())};
    found.resize(kCapacity);
    int32_t count = 0;
    s.fresh();
    // Each region tried that holds no symbol is a failed decode the decoders speak of: their
    // lines are for --debug.
    if (!opts.debug) s.hold(true);
    rc = vyrops_scan_barcodes(&env, s.alloc(), im, &so, found.data(), kCapacity, &count);
    if (!opts.debug) s.hold(false);
    found.resize(rc == 0 ? static_cast<size_t>(std::min(count, kCapacity)) : 0);
    if (rc != 0 && rc != IMG_E_NOCODE) {
      s.free_image(im);
      return report(s, rc, file);
    }
  }
  if (found.empty() && o.types.size() == 1) {
    vyrops_symbol sym;
    rc = read_described(s, o, im, box, opts.debug, sym);
    if (rc == 0) found.push_back(sym);
  }
  s.free_image(im);
  if (found.empty()) {
    // The scanner's failed attempts are no reason to show; the module's reader's is.
    if (o.types.size() != 1) s.fresh();
    return report(s, rc != 0 ? rc : IMG_E_NOCODE, file);
  }
  const bool first_only = o.types.size() == 1 && !o.all;
  for (const vyrops_symbol& sym : found) {
    print_symbol(o, file, sym);
    if (first_only) break;
  }
  return EXIT_OK;
}

}  // namespace

int cmd_barcode(const std::vector<std::string>& words) {
  if (wants_help(words)) {
    print_help("barcode");
    return EXIT_OK;
  }
  common_options opts;
  barcode_options o;
  arg_cursor args(words);
  while (!args.done()) {
    const std::string w = args.peek();
    if (parse_common(args, opts)) continue;
    if (w == "--type") {
      args.take();
      const std::string type = args.value(w);
      const int32_t t = vyrops_symbology_of(type.c_str());
      if (t == 0) throw usage_error("--type: \"" + type + "\" is not one of code39|code39x|code128");
      if (std::find(o.types.begin(), o.types.end(), t) == o.types.end()) o.types.push_back(t);
    } else if (w == "--region") {
      args.take();
      o.region = parse_list(args.value(w), 4, w);
    } else if (w == "--skip-locate") {
      args.take();
      o.skip = true;
    } else if (w == "--all") {
      args.take();
      o.all = true;
    } else if (w == "--json") {
      args.take();
      o.json = true;
    } else if (is_option(w)) {
      throw usage_error("unknown option " + w);
    } else {
      o.files.push_back(args.take());
    }
  }
  if (o.files.empty()) throw usage_error("barcode needs a FILE");
  if (o.skip && o.types.size() != 1)
    throw usage_error("--skip-locate reads with the module's reader: it needs one --type");

  session s;
  if (!open_session(s, opts)) return EXIT_FAILED;
  int status = EXIT_OK;
  for (const std::string& file : o.files) {
    const int st = read_file(s, o, opts, file);
    status = std::max(status, st);
  }
  std::fflush(stdout);
  return status;
}

}  // namespace vyrimg
