// The help texts of vyrimg.
#include <cstdio>

#include "commands.h"
#include "steps.h"

namespace vyrimg {
namespace {

// The common options a command acts on; each help text lists only its own.
enum : unsigned {
  // Each option group is one bit, so a command joins its groups with |: kReadOpts | kLibrary is 2
  // | 8 = 10.
  kOutFormat = 1,   // --format
  kReadOpts = 2,    // --read-opts
  kWriteOpts = 4,   // --write-opts
  kLibrary = 8,     // --library
  kTime = 16,       // --time
  // The sum of the bits above (1 + 2 + 4 + 8 + 16). A new group needs the next free bit, 32, and
  // this value raised to 63, or the pages built from kAll will not show it.
  kAll = 31,
};

// Builds the options part of a help page by adding a block for each bit set in `which`, in a fixed
// order. The bits steer the text alone: parse_common knows nothing of them, so a change to an
// option there has to be carried over here by hand.
std::string common(unsigned which) {
  std::string text = "Common options (a value follows as the next word or after =; -- ends the options):\n";
  // A command with both an input and an output has to say whose format --format sets. FORMAT= in
  // --read-opts concerns the input; in --write-opts it names the output, and
  // check_one_output_format refuses it there beside --format.
  if ((which & kOutFormat) && (which & kReadOpts))
    text +=
        "  --format F          output format (a registry FORMAT such as PNG, JPEG, PNM, or an\n"
        "                      extension such as JPG); the input's is found from its content\n"
        "                      (or FORMAT= in --read-opts)\n";
  else if (which & kOutFormat)
    text += "  --format F          output format (a registry FORMAT such as PNG, JPEG, PNM, or an\n"
            "                      extension such as JPG)\n";
  // --size shares this bit since it describes an input. parse_common accepts 1 to 32767 for each
  // side.
  if (which & kReadOpts)
    text += "  --read-opts TEXT    option text for igread and the format module\n"
            "  --size WxH          the size of an input of the host's formats: a RAW file (which\n"
            "                      holds none) needs it; an SVG file is drawn at it\n";
  if (which & kWriteOpts)
    text += "  --write-opts TEXT   option text for igwrite and the format module (QUALITY=,\n"
            "                      COMPRESS=, ...: see formats/README.md)\n";
  // One value holds one mapping, so two libraries take two options: parse_common joins work=/a and
  // ref=/b into WORK=/a;REF=/b. library_mapping refuses VYRHELP as a name; the system library has
  // the switch below instead.
  if (which & kLibrary)
    text += "  --library NAME=DIR  one catalog library: an existing directory (added in front of\n"
            "                      VYR_LIBRARIES)\n"
            "  --write-system-library  let catalog: outputs store into the system library VYRHELP\n";
  if (which & kTime) text += "  --time              report each step's real and CPU time (igtimer)\n";
  // Added whatever `which` holds, so common(0) still gives the heading and these four options. The
  // closing newline, with the one in the callers' formats, leaves a blank line before the exit
  // statuses.
  text +=
      "  --quiet             no notes\n"
      "  --verbose           say what was written, and show the host's log lines\n"
      "  --debug             --verbose, with the module's lines as it wrote them and its traces\n"
      "  --help              this text\n";
  return text;
}

// Shared by the general help and print_usage. It is handed to printf as a %s argument, not as the
// format, so a percent sign in it would be written once, unlike in the formats of print_help.
const char kUsage[] =
    "Usage: vyrimg IN [STEP...] OUT     read, apply the steps, write\n"
    "       vyrimg info FILE...          what images hold\n"
    "       vyrimg barcode FILE... [--type T]... [--all] [--json]\n"
    "       vyrimg compare A B [--metric ae|rmse|psnr|ssim] [--diff OUT]\n"
    "       vyrimg dump FILE OUT | undump DUMP OUT\n"
    "       vyrimg formats               the registry's and the host's formats\n"
    "       vyrimg colormap NAME|FILE | --list   a standard colormap or a colormap file\n"
    "       vyrimg merge-colormap FILE...        the colormap the images share on a display\n"
    "       vyrimg print FILE OUT.pdf | FILE --printer [NAME]\n"
    "       vyrimg display-prepare FILE OUT --display D   what a display is given to show\n"
    "       vyrimg batch STEP... --out DIR FILE... [--jobs N]\n"
    "       vyrimg demo [--out DIR] [--samples DIR]\n"
    "       vyrimg view FILE...          show images in a window (X display)\n"
    "       vyrimg --version (-V) | --help (-h) | COMMAND --help\n";

// Used where a name may also be an output. A change to the catalog: or - wording belongs in
// kInputNames too.
const char kNames[] =
    "Names: a file (the output format follows its extension through the registry's EXT\n"
    "column unless --format is given), - for standard input or output (the output then\n"
    "needs --format), or catalog:LIB.CAT.ENTRY for an IMAGE entry of catalog CAT in\n"
    "library LIB.\n";

// The input-only wording, for info, which reads images and writes none.
const char kInputNames[] =
    "Names: a file (its format is found from its content), - for standard input, or\n"
    "catalog:LIB.CAT.ENTRY for an IMAGE entry of catalog CAT in library LIB.\n";

// Has to agree with the exit_status enum and with exit_for, where for example IMG_E_NOCODE leads
// to 1 and IMG_E_BADOPT to 2.
const char kExit[] =
    "Exit status: 0 success; 1 a valid negative answer (images differ, no barcode found);\n"
    "2 bad usage or bad input; 3 any other failure.\n";

}  // namespace

// Goes by exact spelling alone: Info is not a command, while a file called info counts as one.
bool is_command(const std::string& word) {
  // Each word here has its own branch in print_help; one added without a branch would get the
  // general help there.
  for (const char* c : {"convert", "info", "barcode", "compare", "dump", "undump", "formats",
                        "batch", "demo", "version", "colormap", "print", "merge-colormap",
                        "display-prepare", "view"})
    if (word == c) return true;
  return false;
}

// Writes one command's page to standard output. Most pages open with usage and description, then
// fill the trailing %s with shared parts. Arguments must match the %s in number and order, and a
// literal percent sign is written %% because the text is the format itself. The string from
// common() is a temporary that lives until the printf statement ends, so its c_str() must not be
// kept beyond the call.
void print_help(const std::string& command) {
  if (command == "convert") {
    // The usage shows the short form, without the word convert. Reading, writing, catalogs and
    // timing all apply, so every option group is listed.
    std::printf("Usage: vyrimg IN [STEP...] OUT [options]\n\n"
                "Reads IN, applies the steps in the order given and writes OUT.\n"
                "Example: vyrimg photo.png --quant 16 photo.gif\n\n%s\n%s\n%s\n%s",
                steps_help(), kNames, common(kAll).c_str(), kExit);
  } else if (command == "info") {
    // With no output image, --format and --write-opts are left out and kInputNames replaces
    // kNames.
    std::printf("Usage: vyrimg info FILE... [--colours] [--json] [options]\n\n"
                "Shows what each image holds in words (black and white, grey, colour-mapped,\n"
                "true colour, alpha, a transparent colormap entry), its width, height, type,\n"
                "depth, bytes per line, colormap length, resolution, and the format and device\n"
                "it came from. Types: CMAP is colour-mapped (each pixel an index into a\n"
                "colormap), RGBA true colour (24 bits: red, green, blue; 32: and opacity), GRAY\n"
                "black and white.\n"
                "  --colours   also count the colours used (igcolors; reads every pixel)\n"
                "  --json      the same as a JSON array, one object per FILE\n"
                "Example: vyrimg info photo.png --colours\n\n%s\n%s\n%s",
                kInputNames, common(kReadOpts | kLibrary).c_str(), kExit);
  } else if (command == "barcode") {
    // <TAB> is spelled out because a real tab would look like blanks on a terminal. The exit 1
    // promised here agrees with exit_for, which maps IMG_E_NOCODE to EXIT_NEGATIVE.
    std::printf("Usage: vyrimg barcode FILE --type code39|code39x|code128\n"
                "                      [--region X1,Y1,X2,Y2] [--skip-locate] [options]\n"
                "       vyrimg barcode FILE... [--type T]... [--all] [--json] [options]\n\n"
                "Finds the barcodes on each page (libvyrops' page scanner: any orientation, a few\n"
                "degrees of skew, uneven light, several symbols) and prints one line per\n"
                "symbol: the text alone when one --type is given (the first symbol; --all: every\n"
                "one), otherwise TYPE<TAB>TEXT for every symbol. --type may be given several\n"
                "times; without it Code 39 and Code 128 are tried. --json prints one JSON object\n"
                "a line with the file, type, text, box (x, y, width, height) and reading angle.\n"
                "With one --type and nothing found by the scanner, the module's reader\n"
                "(igbarcode) reads the region as before. The region is the whole image unless\n"
                "given (corners in any order; X2 or Y2 -1 keeps the same margin on both sides).\n"
                "--skip-locate reads with the module's reader only, handing it the whole region\n"
                "without looking for the band of bars first. A file with no barcode: exit 1.\n"
                "Example: vyrimg barcode page.png --type code39\n\n"
                "%s\n%s",
                common(kReadOpts | kLibrary).c_str(), kExit);
  } else if (command == "compare") {
    // Covers two comparisons. --fuzz may stand without --metric, since compare_pixels takes an
    // unset metric as ae. kAll & ~kTime is 31 - 16 = 15, everything but --time; a group added to
    // kAll would show up here by itself.
    std::printf("Usage: vyrimg compare A B [--records] [--diff OUT] [options]\n"
                "       vyrimg compare A B --metric ae|rmse|psnr|ssim [--fuzz P%%] [--diff OUT]\n\n"
                "Compares two images field by field and pixel by pixel (igcompare), prints the\n"
                "comparison's messages and the number of differences; --diff writes a 1-bit\n"
                "image marking every differing pixel (when both have the same size, type and\n"
                "depth). --records asks for this comparison by name.\n\n"
                "With --metric (or --fuzz) what the images show is compared instead, whatever\n"
                "their storage (a palette image and an RGB image of one picture are equal):\n"
                "ae the number of pixels differing by more than the fuzz (a percentage of the\n"
                "largest distance), rmse the root mean square difference (0..1), psnr in dB,\n"
                "ssim the structural similarity of the luminance (1 when equal). --diff then\n"
                "writes the first image faded with the differing pixels in red.\n"
                "Images that differ: exit 1.\n"
                "Example: vyrimg compare photo.png copy.png --metric psnr\n\n%s\n%s",
                common(kAll & ~kTime).c_str(), kExit);
  } else if (command == "dump") {
    // OUT is a dump file, not an image in a registry format, so the output groups stay out.
    std::printf("Usage: vyrimg dump FILE OUT [options]\n\n"
                "Reads FILE and writes it to the image dump file OUT (igdmpwrite): the record,\n"
                "its colormap and its pixel data exactly as in memory.\n"
                "Example: vyrimg dump photo.png photo.dump\n\n%s\n%s",
                common(kReadOpts | kLibrary).c_str(), kExit);
  } else if (command == "undump") {
    // The one page with kOutFormat but not kReadOpts (1 | 4 | 8 = 13), so common() takes its
    // second --format wording, which says nothing of the input's format.
    std::printf("Usage: vyrimg undump DUMP OUT [options]\n\n"
                "Reads the image dump file DUMP (igdmpread) and writes the image to OUT.\n"
                "Example: vyrimg undump photo.dump again.png\n\n"
                "%s\n%s\n%s",
                kNames, common(kOutFormat | kWriteOpts | kLibrary).c_str(), kExit);
  } else if (command == "colormap") {
    // The example puts $VARIZAZ_TEST in single quotes because a shell would otherwise replace it
    // with the value of a variable of that name.
    std::printf("Usage: vyrimg colormap NAME|FILE [--save FILE.txt] [--swatch OUT] [--display D]\n"
                "       vyrimg colormap --list\n\n"
                "Shows a standard colormap (igstdcmap; the name in any case: DEFAULT, BEST,\n"
                "SYSTEM, COLORMIX_192, COLORMIX_CGA, ...) or a colormap text file (igcmapload),\n"
                "one entry a line as red, green and blue in hexadecimal. --save writes it as a\n"
                "colormap text file (igcmapsave); --swatch draws it as squares of 16 pixels, 16\n"
                "to a row. --list names the standard colormaps with their entry counts. A FILE\n"
                "of the same spelling as a standard name is named with its directory\n"
                "(./DEFAULT). SYSTEM, BEST, $VARIZAZ_TEST and $VARIZAZ_TEST2 depend on the\n"
                "display: --display D names it (as for display-prepare; default VYR_DISPLAY,\n"
                "else virtual:truecolor).\n"
                "Example: vyrimg colormap COLORMIX_CGA --swatch cga.png\n"
                "Example: vyrimg colormap '$VARIZAZ_TEST' --display virtual:palette,colors=16\n\n%s\n%s",
                common(kLibrary).c_str(), kExit);
  } else if (command == "print") {
    // The extension of OUT picks the kind of page, so --format is not listed. The exit 3 named
    // here is EXIT_FAILED, kept apart from 2 for bad input.
    std::printf("Usage: vyrimg print FILE OUT [--dpi N | --xdpi X --ydpi Y] [options]\n"
                "       vyrimg print FILE --printer [NAME] [--dpi N | ...] [options]\n\n"
                "Prints FILE (igwrite to the printer output) onto the page OUT, named by its\n"
                "extension: .pdf, .pcl (PCL 5 colour raster), .emf, .ps, .svg or .png. The\n"
                "page is the image at N dots per inch (default: the image's own resolution,\n"
                "else the printer's). --printer sends it to CUPS as a PDF job instead: to the\n"
                "printer NAME (1 to 6 letters, digits, _ or -), else to the default printer.\n"
                "Without a CUPS server that answers, it fails (exit 3).\n"
                "Example: vyrimg print photo.png photo.pdf --dpi 300\n\n%s\n%s",
                common(kReadOpts | kLibrary).c_str(), kExit);
  } else if (command == "formats") {
    // No bit is set, as no image is read or written: the heading stays with --quiet, --verbose,
    // --debug and --help.
    std::printf("Usage: vyrimg formats [options]\n\n"
                "Lists the format registry's readers and writers: format, module, extensions\n"
                "and description; then the host's own formats, which files of that extension\n"
                "are read and written as (yes: directly; drawn: through a drawing surface),\n"
                "and which need --size WxH to be read.\n"
                "Example: vyrimg formats\n\n%s\n%s",
                common(0).c_str(), kExit);
  } else if (command == "batch") {
    // 50%% in the example prints as 50%. kAll & ~kLibrary is 31 - 8 = 23, so --format and --time
    // are shown but neither library option.
    std::printf("Usage: vyrimg batch STEP... --out DIR FILE... [--jobs N] [--overwrite] [options]\n\n"
                "Applies the same steps to every FILE and writes DIR/<name of FILE> (with\n"
                "--format F its extension is replaced by F in lower case). DIR is made when\n"
                "missing. An output that is one of the FILEs is refused unless --overwrite\n"
                "is given. --jobs N (1..64) runs N workers at once, each with its own host\n"
                "task. A file that fails does not stop the rest; the failures are listed at\n"
                "the end. A progress bar is shown on a terminal; --verbose counts the files\n"
                "written. Exit status: the worst of the files'.\n"
                "Example: vyrimg batch --resize 50%% --out small photo.png copy.png\n\n%s\n%s\n%s",
                steps_help(), common(kAll & ~kLibrary).c_str(), kExit);
  } else if (command == "demo") {
    // The images are bundled, so no input or output options are listed, just --time.
    std::printf("Usage: vyrimg demo [--out DIR] [--samples DIR] [options]\n\n"
                "Runs the main job on the bundled sample images: quantizes a colour picture\n"
                "to 16 colours (also as GIF), dithers it onto the standard colormap DEFAULT\n"
                "(a 5x5x5 colour cube), makes it black and white (also as TIFF G4), rotates\n"
                "and mirrors it, stores it in a catalog entry and reads it back, prints it\n"
                "onto a PDF page, copies it to the clipboard and pastes it back, scans a page\n"
                "from SANE's test backend (when installed), reads a barcode, and compares two\n"
                "images with a difference image. It says what it did and where each result is\n"
                "(DIR, default ./vyrimg-demo).\n"
                "Example: vyrimg demo --out demo\n\n%s\n%s",
                common(kTime).c_str(), kExit);
  } else if (command == "view") {
    // The result goes to a window, so the output groups are left out.
    std::printf("Usage: vyrimg view FILE... [options]\n\n"
                "Shows each image in a window of its size on the X display ($DISPLAY, or the\n"
                "x11 display VYR_DISPLAY names), titled with its file name, prepared for the\n"
                "display as igdisplay does (on an 8-bit palette server: dithered to a palette\n"
                "the images share). q or Escape closes the window; the Right and Left arrow\n"
                "keys (or Space and Page Up/Down) step to the next and the previous file. An\n"
                "image larger than the screen is scaled down to fit it. A file that cannot be\n"
                "shown is told and left out. Without an X display: exit 3.\n"
                "Example: vyrimg view photo.png scan.tif\n\n%s\n%s",
                common(kReadOpts | kLibrary).c_str(), kExit);
  } else if (command == "version") {
    // Has no shared parts and no arguments, yet the string is still a printf format: a percent
    // sign added here must be doubled.
    std::printf("Usage: vyrimg --version\n\nPrints the module's version record (tkvercn1).\n"
                "Example: vyrimg --version\n");
  } else if (command == "merge-colormap") {
    // The result is a colormap rather than an image, so the groups are the same as for info (10).
    std::printf("Usage: vyrimg merge-colormap FILE... [--capacity N] [--palette NAME|FILE]\n"
                "                             [--display D] [--save FILE.txt] [--swatch OUT] [options]\n\n"
                "The one colormap of at most N entries (1..256, default 256) that the images\n"
                "would share on a display. Each FILE is shown on the display first (igdisplay),\n"
                "then LOAD_CMAP2 takes the images' transparent colours, all their colours when\n"
                "they fit, and fills the rest from the module's built-in palette. With\n"
                "--palette, igmrgcmap takes the transparent colours and fills from that\n"
                "colormap (a standard name or a file) as the task's palette. The colours are\n"
                "allocated on the display as for showing, so a display of few colours gives\n"
                "what it can show. The display is D (as for display-prepare; default\n"
                "VYR_DISPLAY, else virtual:truecolor, which shows colour-mapped images as they\n"
                "are). Printed, saved and drawn as by vyrimg colormap.\n"
                "Example: vyrimg merge-colormap logo.gif photo.png --capacity 64 --save shared.txt\n\n"
                "%s\n%s",
                common(kReadOpts | kLibrary).c_str(), kExit);
  } else if (command == "display-prepare") {
    // The four bits make 15, the same set as compare's kAll & ~kTime. Being named one by one, they
    // will not pick up a group added to kAll; it must be added here by hand.
    std::printf("Usage: vyrimg display-prepare FILE OUT [--display D] [options]\n\n"
                "Writes what a display of kind D would be given to show FILE (igdisplay): the\n"
                "image dithered to black and white, onto the system palette or onto the\n"
                "display's own colours, or without its alpha, as the display's class asks;\n"
                "else the image as it is. D is the host's display setting:\n"
                "  virtual:CLASS[,colors=N][,alpha]  an off-screen display of class mono,\n"
                "      bilevel, grey, static, truecolor, palette (N colours, 2..256) or\n"
                "      directcolor; alpha: it shows alpha (truecolor, directcolor)\n"
                "  x11, x11:NAME                     the X server's default visual\n"
                "Default: VYR_DISPLAY, else virtual:truecolor.\n"
                "Example: vyrimg display-prepare photo.png shown.png --display virtual:palette,colors=16\n\n"
                "%s\n%s\n%s",
                kNames, common(kOutFormat | kReadOpts | kWriteOpts | kLibrary).c_str(), kExit);
  } else {
    // Reached for an empty or unknown word as well, without an error.
    std::printf("%s\n%s\n%s\n%s\n%s", kUsage, steps_help(), kNames, common(kAll).c_str(), kExit);
  }
}

// The caller picks the stream, whereas print_help writes to standard output.
void print_usage(FILE* to) {
  // kUsage already ends in a newline, so the one after %s makes a blank line before the hint.
  std::fprintf(to, "%s\nvyrimg --help lists the steps and options.\n", kUsage);
}

}  // namespace vyrimg
