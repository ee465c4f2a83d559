// Message texts for every result code of the image module and every status of the host,
// the message arguments that the texts cite (host_msg_args), the error state
// (host_error_signal) and the issuing of a status's message (host_status_msg).
#include <stdio.h>
#include <string.h>

#include "host_internal.h"

namespace {

// Turns status codes into message text and logs it. Message arguments are stored first, then a
// lookup finds the code's table entry, and the text that cites arguments is filled from them, or
// the plain text is used when they are too few. Issuing a message through vh_host_status_msg uses
// up the arguments, while vyr_host_status_text leaves them in place. Arguments and error state
// belong to the calling thread, so they must be set and read on the same one; the list of tables
// is shared by all threads under one mutex.
thread_local std::vector<std::string> t_msg_args;
// Holds the last state signalled on this thread; 0 is both the start value and what a signal of 2
// leaves behind.
thread_local int32_t t_error_state = 0;
// Grows by one for each signal of state 1 on this thread and is not lowered when the state is
// cleared.
thread_local uint64_t t_error_signals = 0;

// %1 and %2 cite the first and second message argument.
constexpr vh_message kModuleMessages[] = {
    {IMG_E_NOMEM, VYR_LOG_ERROR, nullptr, "not enough memory for the operation"},
    {IMG_E_NOTAVAIL, VYR_LOG_ERROR, "\"%1\" is not available",
     "the kind, type, mode or module asked for is not available"},
    {IMG_E_BADARG, VYR_LOG_ERROR, nullptr,
     "the output or an argument cannot be used (or a module could not be loaded)"},
    {IMG_E_BILEVEL, VYR_LOG_ERROR, nullptr,
     "the operation does not apply to a 1-bit black-and-white image"},
    {IMG_E_REGISTRY, VYR_LOG_ERROR, nullptr,
     "the format registry data set VYRHELP.IMAGERW is unusable"},
    {IMG_E_NODISPLAYCMAP, VYR_LOG_ERROR, nullptr,
     "the colormap needs a display and the task has none"},
    {IMG_E_NULLIMG, VYR_LOG_ERROR, nullptr, "an image argument is missing"},
    {IMG_E_UNSUPPORTED, VYR_LOG_ERROR, nullptr,
     "the operation does not support the image's type and depth"},
    {IMG_E_NOTEMPTY, VYR_LOG_ERROR, nullptr,
     "the source image is missing or the output already holds an image"},
    {IMG_E_BADOPT, VYR_LOG_ERROR, nullptr,
     "a flag, angle, rectangle, size, threshold or name is out of range"},
    {IMG_E_BADDATA, VYR_LOG_ERROR, nullptr,
     "the image data are missing or do not match the image's size"},
    {IMG_E_CMAPNAME, VYR_LOG_ERROR, "there is no standard colormap \"%1\"",
     "there is no standard colormap of that name"},
    {IMG_E_SYSPALETTE, VYR_LOG_ERROR, nullptr, "the system palette cannot be obtained"},
    {IMG_E_BADCMAP, VYR_LOG_ERROR, nullptr,
     "the colormap is missing, empty or has more than 256 entries"},
    {IMG_E_CUBESIZE, VYR_LOG_ERROR, nullptr, "the colour cube's level counts are out of range"},
    {IMG_E_CMAPSIZE, VYR_LOG_ERROR, nullptr, "a grey ramp cannot have more than 256 entries"},
    {IMG_E_MODULES_OFF, VYR_LOG_ERROR, nullptr,
     "this task forbids format modules chosen by the format registry"},
    {IMG_E_NOCODE, VYR_LOG_ERROR, nullptr, "no barcode could be decoded"},
    {IMG_E_BADFILTER, VYR_LOG_ERROR, nullptr, "the filter text does not follow the filter rules"},
    {IMG_E_DIVZERO, VYR_LOG_ERROR, nullptr, "the filter divisor is 0"},
    {IMG_E_GIFTIFF_OFF, VYR_LOG_ERROR, nullptr, "GIF and TIFF are excluded for this task"},
    {IMG_E_UNKKEY, VYR_LOG_ERROR, "unknown option keyword \"%1\"", "unknown option keyword"},
    {IMG_E_NOVALUE, VYR_LOG_ERROR, "option %1 needs a value", "an option needs a value"},
    {IMG_E_FLAGVALUE, VYR_LOG_ERROR, "option %1 takes no value", "a flag option was given a value"},
    {IMG_E_BADBOOL, VYR_LOG_ERROR, "option %1: \"%2\" is not TRUE, ON, YES, FALSE, OFF or NO",
     "a logical option value is not TRUE, ON, YES, FALSE, OFF or NO"},
    {IMG_E_BADNUM, VYR_LOG_ERROR, "option %1: \"%2\" is not a number",
     "an option value is not a number"},
    {IMG_E_BADVALUE, VYR_LOG_ERROR, "option %1: the value \"%2\" is not accepted",
     "an option value is not accepted"},
    {IMG_E_FMTCONFLICT, VYR_LOG_ERROR, nullptr, "IFORMAT and HFORMAT cannot both be given"},
    {IMG_E_NOTMINE, VYR_LOG_ERROR, nullptr, "the format module does not recognise the data"},
    {IMG_E_NOREADER, VYR_LOG_ERROR, nullptr, "no reader for the data or for the named format"},
    {IMG_E_NOWRITER, VYR_LOG_ERROR, nullptr, "no writer for the named format"},
    {IMG_E_NODISPLAY, VYR_LOG_ERROR, nullptr,
     "the host's image formats and the clipboard need a display"},
    {IMG_E_SURFACEOFF, VYR_LOG_ERROR, nullptr,
     "$NOVIDOZAD forbids writing this host format through a drawing surface"},
    {IMG_E_NEEDSIZE, VYR_LOG_ERROR, nullptr, "this host format needs WIDTH and HEIGHT"},
    {IMG_E_BADTARGET, VYR_LOG_ERROR, nullptr,
     "printer output needs a physical file name or a file reference"},
    {IMG_E_BADDEVICE, VYR_LOG_ERROR,
     "device \"%1\" is not usable (missing, not a physical name, too long, or its module "
     "cannot be loaded)",
     "the device is missing, not a physical name, too long, or its module cannot be loaded"},
    {IMG_S_DIFFERENT, VYR_LOG_NOTE, nullptr, "differences were found"},
    {IMG_S_MISMATCH, VYR_LOG_NOTE, nullptr,
     "a difference image was made, or colours of the colormap are missing"},
};

// Each entry gives the code, the severity, a text that may cite arguments (null when there is
// none) and the plain text used otherwise. The plain text must not be null, because vh_status_text
// builds a string from it unchecked.
constexpr vh_message kHostMessages[] = {
    {HOST_S_INUSE, VYR_LOG_ERROR, nullptr, "the module or file is in use by another process"},
    {HOST_S_NONAME, VYR_LOG_WARNING, nullptr, "the location has no name"},
    {HOST_S_REFTOOLONG, VYR_LOG_ERROR, "the file reference \"%1\" is longer than 8 characters",
     "a file reference name is longer than 8 characters"},
    {HOST_S_MISSINGPART, VYR_LOG_ERROR, "\"%1\" has too few name parts for its kind",
     "the name has too few parts for its kind"},
    {HOST_S_NOTFOUND, VYR_LOG_ERROR, "\"%1\" was not found",
     "the file, member or directory was not found"},
    {HOST_S_CATNOTFOUND, VYR_LOG_ERROR, "the catalog \"%1\" was not found",
     "the catalog was not found"},
    {HOST_S_NOMEMBER, VYR_LOG_NOTE, "there is no member \"%1\"", "there is no such member"},
    {HOST_S_EOD, VYR_LOG_NOTE, nullptr, "end of data"},
    {HOST_S_FMTNOTSERVED, VYR_LOG_NOTE, nullptr, "the host does not serve this image format"},
    {HOST_E_FMTNOTSERVED, VYR_LOG_ERROR, nullptr, "the host does not serve this image format"},
    {VYR_HOST_S_NOTAVAIL, VYR_LOG_ERROR, "%1 is not available in this host",
     "the service is not available in this host"},
    {VYR_HOST_E_NOMODULE, VYR_LOG_ERROR, "module %1 is not in the module path",
     "the module is not in the module path"},
    {VYR_HOST_E_BADMODULE, VYR_LOG_ERROR, "%1 is not a loadable module",
     "the module file cannot be loaded or is not a module"},
    {VYR_HOST_E_INIT, VYR_LOG_ERROR, nullptr, "the image module's initialisation failed"},
    {VYR_HOST_E_BUSY, VYR_LOG_ERROR, nullptr, "a host is already open in this process"},
    {VYR_HOST_E_NOMEM, VYR_LOG_ERROR, nullptr, "the host ran out of memory"},
    {VYR_HOST_E_BADARG, VYR_LOG_ERROR, nullptr, "a host service was given an unusable argument"},
    {VYR_HOST_E_NOOPTION, VYR_LOG_ERROR, nullptr, "the host has no such option"},
    {VYR_HOST_E_TRUNCATED, VYR_LOG_WARNING, nullptr, "the value did not fit the buffer"},
    {VYR_HOST_E_NOVECTOR, VYR_LOG_ERROR, nullptr, "no vector is published under that interface"},
    {VYR_HOST_E_NOTNUMBER, VYR_LOG_ERROR, "\"%1\" is not a number", "the text is not a number"},
    {VYR_HOST_E_PUBLISHED, VYR_LOG_ERROR, nullptr,
     "another module has already published a vector under that interface"},
    {VYR_HOST_E_NOREF, VYR_LOG_ERROR, "the file reference %1 is not assigned",
     "the file reference is not assigned"},
    {VYR_HOST_E_IO, VYR_LOG_ERROR, "reading or writing \"%1\" failed",
     "reading or writing the file failed"},
    {VYR_HOST_E_ACCESS, VYR_LOG_ERROR, "permission to use \"%1\" is denied",
     "permission to use the file is denied"},
    {VYR_HOST_E_ISDIR, VYR_LOG_ERROR, "\"%1\" is a directory, not a file",
     "a directory was named where a file is needed"},
    {VYR_HOST_E_NOTDIR, VYR_LOG_ERROR, "\"%1\" is not a directory",
     "a file was named where a directory is needed"},
    {VYR_HOST_E_BADNAME, VYR_LOG_ERROR, "\"%1\" is not a valid name here",
     "a reference, member, library, catalog or entry name is not valid"},
    {VYR_HOST_E_NOLIBRARY, VYR_LOG_ERROR,
     "the library %1 is not in the library map or its directory does not exist",
     "the library is not in the library map or its directory does not exist"},
    {VYR_HOST_E_BADCATALOG, VYR_LOG_ERROR, "\"%1\" is not a usable catalog",
     "the catalog file is not a usable catalog"},
    {VYR_HOST_E_READONLY, VYR_LOG_ERROR, "\"%1\" is open for reading only",
     "the catalog or stream is open for reading only"},
    {VYR_HOST_E_NOSTREAM, VYR_LOG_ERROR, nullptr, "the stream is not open"},
    {VYR_HOST_E_TOOBIG, VYR_LOG_ERROR, nullptr,
     "a catalog entry cannot hold more than 2147483647 bytes"},
    {VYR_HOST_E_PROTECTED, VYR_LOG_ERROR,
     "\"%1\" is write-protected (%2); it was left as it was",
     "the file is write-protected; it was left as it was"},
    {VYR_HOST_E_NOTWRITABLE, VYR_LOG_ERROR,
     "\"%1\" cannot be opened for writing (%2); it was left as it was",
     "the file cannot be opened for writing; it was left as it was"},
    {VYR_HOST_E_TEMPNAME, VYR_LOG_ERROR,
     "\"%1\" is named like a temporary file of this host; it is not written",
     "the name is that of a temporary file; it is not written"},
};

// Only the address of a table is kept, so the array must live as long as lookups can happen.
struct table_ref {
  const vh_message* table;
  size_t count;
};

// The list is built at the first call, so a registrar that runs during the static initialisation
// of another file finds it ready, whatever the order of the files. Callers hold tables_mutex()
// while they use the reference, since registering may move the vector's elements.
std::vector<table_ref>& tables() {
  static std::vector<table_ref> t{
      {kModuleMessages, sizeof kModuleMessages / sizeof kModuleMessages[0]},
      {kHostMessages, sizeof kHostMessages / sizeof kHostMessages[0]}};
  return t;
}
// A function-local static for the same reason as the list: it may be locked before this file's own
// globals are initialised.
std::mutex& tables_mutex() {
  static std::mutex m;
  return m;
}

// Tables are searched in the order they were added, and the first match wins. The result points
// into the table's own array and not into the vector, so it stays valid after the lock is released
// and when more tables are added.
const vh_message* find_exact(int32_t code) {
  std::lock_guard<std::mutex> lock(tables_mutex());
  for (const table_ref& t : tables())
    for (size_t i = 0; i < t.count; ++i)
      if (t.table[i].code == code) return &t.table[i];
  return nullptr;
}

// The highest argument a text cites (0 for none).
int cited(const char* text) {
  int most = 0;
  // Keeps the highest number and not a count: a text citing just %2 gives 2, since both arguments
  // must then be present.
  for (const char* p = text; *p; ++p)
    if (p[0] == '%' && (p[1] == '1' || p[1] == '2')) most = most > p[1] - '0' ? most : p[1] - '0';
  return most;
}

// The arguments must number at least cited(text), because the index below is not checked;
// vh_status_text makes sure of this before it calls.
std::string render(const char* text, const std::vector<std::string>& args) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && (p[1] == '1' || p[1] == '2')) {
      // The digit becomes an index from 0, so %2 takes args[1]. The argument is copied as it is
      // and not scanned again, so a "%1" inside a file name stays literal.
      out += args[static_cast<size_t>(p[1] - '1')];
      // Steps over the digit; the loop's own step covers only the percent sign.
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      // A percent sign followed by anything else is ordinary text and is kept.
      out += *p;
    }
  }
  return out;
}

// A value refused with IMG_E_BADVALUE arrives as (keyword, value) from the option parser,
// but as (value, keyword) from the TYPE and DESC checks: put the keyword first.
std::vector<std::string> ordered_args(int32_t code, const std::vector<std::string>& args) {
  // For example ("abc", "TYPE") becomes ("TYPE", "abc"), which reads: option TYPE: the value "abc"
  // is not accepted. The size test must come first, as args[1] is read right after it.
  if (code == IMG_E_BADVALUE && args.size() >= 2 && (args[1] == "TYPE" || args[1] == "DESC"))
    return {args[1], args[0]};
  return args;
}

}  // namespace

// Adds a table at the end of the list, so it can supply new codes but cannot replace the text of a
// code that an earlier table holds.
vh_message_registrar::vh_message_registrar(const vh_message* table, size_t count) {
  std::lock_guard<std::mutex> lock(tables_mutex());
  tables().push_back({table, count});
}

const vh_message* vh_message_find(int32_t code) {
  // The code is tried as given first, so a positive status with an entry of its own keeps it and
  // is not taken for a failure.
  if (const vh_message* m = find_exact(code)) return m;
  // A status given without its failure bit (0x3D086 for 0x8003D086) names the same message.
  if (code > 0) return find_exact(static_cast<int32_t>(static_cast<uint32_t>(code) | 0x80000000u));
  return nullptr;
}

// Gives the text for a code and, when `severity` is not null, its severity. It does not change the
// arguments, so the caller decides when they are used up.
std::string vh_status_text(int32_t code, const std::vector<std::string>& given,
                           int32_t* severity) {
  if (severity) *severity = VYR_LOG_ERROR;
  if (code == 0) {
    if (severity) *severity = VYR_LOG_NOTE;
    return "success";
  }
  // From here on the entry's own code may differ from `code`, by the failure bit that the lookup
  // can add.
  const vh_message* m = vh_message_find(code);
  if (!m) {
    char buf[64];
    snprintf(buf, sizeof buf, "status 0x%08X (no message text for this status)",
             static_cast<unsigned>(code));
    // An unknown status is judged by its sign alone: negative, with the failure bit set, is an
    // error, and positive is a note.
    if (severity) *severity = code < 0 ? VYR_LOG_ERROR : VYR_LOG_NOTE;
    return buf;
  }
  if (severity) *severity = m->severity;
  // Uses the entry's code and not the given one, so that a status passed without its failure bit
  // still gets its arguments reordered.
  const std::vector<std::string> args = ordered_args(m->code, given);
  // The citing text needs all the arguments it names. IMG_E_BADNUM cites %2, so with a single
  // argument the plain text is returned instead, and render never indexes past the end.
  if (m->text && args.size() >= static_cast<size_t>(cited(m->text)) && !args.empty())
    return render(m->text, args);
  return m->plain;
}

// A reference to this thread's live list: a later set, clear or issued message changes what it
// shows, so copy it to keep the values.
const std::vector<std::string>& vh_msg_args() { return t_msg_args; }
void vh_set_msg_args(std::vector<std::string> texts) { t_msg_args = std::move(texts); }
void vh_clear_msg_args() { t_msg_args.clear(); }

uint64_t vh_error_signals() { return t_error_signals; }

// Replaces all earlier arguments with the subject as %1. A text that also cites %2, such as that
// of VYR_HOST_E_PROTECTED, then falls back to its plain form.
void vh_place_failed(const std::string& subject, const std::string& why) {
  t_msg_args = {subject};
  vh_set_last_error(why);
}

extern "C" {

// `count` pairs (text, length counting the NUL). The text is taken up to its length or its
// first NUL, whichever comes first; a null text is empty.
int32_t vh_host_msg_args(int32_t count, ...) {
  std::vector<std::string> texts;
  va_list ap;
  va_start(ap, count);
  // Pairs after the 64th are ignored. A count of 0 or less reads nothing and leaves the thread
  // with an empty list.
  for (int32_t i = 0; i < count && i < 64; ++i) {
    const char* t = va_arg(ap, const char*);
    // Both halves of the pair are read even when the text is null, otherwise the following pairs
    // would be read out of step.
    const int32_t len = va_arg(ap, int32_t);
    std::string s;
    if (t && len > 0) {
      // The search stops at the given length, so a text without a NUL is not read past it. "abc"
      // with length 4 finds the NUL at 3 and gives "abc"; with length 2 it gives "ab".
      const void* nul = memchr(t, '\0', static_cast<size_t>(len));
      s.assign(t, nul ? static_cast<size_t>(static_cast<const char*>(nul) - t)
                      : static_cast<size_t>(len));
    }
    // An empty text is stored too, so the next one keeps its number as %2.
    texts.push_back(std::move(s));
  }
  va_end(ap);
  t_msg_args = std::move(texts);
  return 0;
}

// Returns the state from before the call. After a signal of 1, a call with 2 returns 1 and leaves
// 0; any value other than 2 is stored as it is.
int32_t vh_host_error_signal(int32_t state) {
  const int32_t before = t_error_state;
  if (state == 1) ++t_error_signals;
  t_error_state = state == 2 ? 0 : state;
  return before;
}

int32_t vh_host_status_msg(int32_t, int32_t status) {
  int32_t severity = VYR_LOG_ERROR;
  // The text must be complete before the clear below, since the arguments are passed by reference.
  std::string text = vh_status_text(status, t_msg_args, &severity);
  t_msg_args.clear();  // the arguments were for this message
  // Any severity other than error and warning is written as a note.
  const char* prefix = severity == VYR_LOG_ERROR     ? "ERROR: "
                       : severity == VYR_LOG_WARNING ? "WARNING: "
                                                     : "NOTE: ";
  vh_log_line(vh_current(), severity, (prefix + text).c_str());
  return 0;
}

int32_t vyr_host_status_text(vyr_host*, int32_t code, char* buffer, size_t size) {
  // Cites the calling thread's arguments, whichever host is passed, and keeps them for a later
  // message.
  const std::string text = vh_status_text(code, t_msg_args, nullptr);
  if (buffer && size > 0) {
    // One byte is held back for the NUL: "success" in a buffer of 4 is cut to "suc".
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  // The full length without the NUL is returned even when the text was cut or no buffer was given,
  // so a caller can ask first and then supply that length plus 1.
  return static_cast<int32_t>(text.size());
}

void vyr_host_clear_msg_args(vyr_host*) { t_msg_args.clear(); }

// Reading the state also resets it, so a second call returns 0 unless a new signal came in
// between; the signal count is not touched.
int32_t vyr_host_take_error(vyr_host*) { return vh_host_error_signal(2); }

}  // extern "C"
