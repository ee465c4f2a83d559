// Data sets: tables kept as text files in a library directory, read observation by
// observation into bound variables. The member NAME of type 7 in library LIB is the file
// <directory of LIB>/<name in lower case>.tsv (the format registry is VYRHELP.IMAGERW ->
// imagerw.tsv in the system library).
//
// The file: lines beginning with # are comments and blank lines are skipped; the first other
// line names the variables, one a column, separated by one tab: NAME:Cn for a character
// variable of n bytes (1..32767), NAME:N for a number. Every following line is one
// observation. Character values are blank-padded to their length and may hold the escapes
// \xHH, \t, \n, \r and \\; a value longer than its variable is refused. Numbers are decimal
// reals; an empty cell is 0. A line with fewer cells than variables leaves the rest blank
// (or 0); more cells than variables is refused.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <new>
#include <sstream>

#include "host_internal.h"

namespace {

constexpr int16_t kMemberTypeTable = 7;

// One column of the table as the header line declared it. Its position in vars plus 1 is the
// variable number that callers use.
struct ds_var {
  char name[8];  // blank-padded, upper case
  bool numeric;
  int32_t length;  // stored length: 8 for numbers
};

// One observation: each variable's value, characters padded to its length, numbers as
// 8-byte doubles.
struct ds_row {
  // One entry for each variable, in header order, even where the line had fewer cells. A number
  // sits here as the 8 raw bytes of its double, so unpacking copies both kinds with the same
  // memcpy.
  std::vector<std::string> values;
};

// Ties a variable, numbered from 1, to memory of the caller. The slot is not owned here and must
// stay valid for length bytes whenever the set is unpacked.
struct ds_binding {
  int32_t number;
  void* slot;
  int32_t length;
};

struct vh_dataset;

struct vh_bindset {
  ds_bindset head;  // first: the module is handed &head
  // Not owned. It is the data set that owns the set and deletes it in destroy, so a set must not
  // be used once its data set is closed.
  vh_dataset* ds;
  // The count given when the set was made; vh_host_ds_bind refuses any binding beyond it.
  int32_t capacity;
  std::vector<ds_binding> binds;
  bool complete = false;
};

struct vh_dataset {
  host_dataset head;  // first: the module is handed &head
  std::string label;  // LIB.MEMBER, for messages
  std::vector<ds_var> vars;
  // Filled by load_table and not changed afterwards, so the row addresses handed out as records
  // hold until the data set closes.
  std::vector<ds_row> rows;
  // Index of the row the next request returns; equal to rows.size() once all rows have been read.
  size_t next = 0;
  bool ready = false;
  std::vector<vh_bindset*> sets;
};

// Stops after n bytes or at a NUL, whichever comes first, then drops trailing blanks. Blank-padded
// fields and C strings therefore give the same result.
std::string trimmed(const char* text, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && text[i] != '\0'; ++i) s.push_back(text[i]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged and the length stays
// the same.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that is_hex has accepted. Setting bit 0x20 folds upper case to lower, so 'A'
// and 'a' both give 10.
int hex_value(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The bytes of a character cell with its escapes resolved; false with *why on a bad escape.
bool unescape(const std::string& cell, std::string& out, std::string* why) {
  out.clear();
  for (size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= cell.size()) {
      *why = "a backslash ends the value";
      return false;
    }
    const char e = cell[++i];
    switch (e) {
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      case 'x':
        // Here i stands on the x, so the digits must lie at i + 1 and i + 2. For \x4A the byte is
        // 4 * 16 + 10 = 74, the letter J.
        if (i + 2 >= cell.size() || !is_hex(cell[i + 1]) || !is_hex(cell[i + 2])) {
          *why = "\\x needs two hexadecimal digits";
          return false;
        }
        out.push_back(static_cast<char>(hex_value(cell[i + 1]) * 16 + hex_value(cell[i + 2])));
        i += 2;
        break;
      default:
        *why = std::string("unknown escape \\") + e;
        return false;
    }
  }
  return true;
}

// Keeps empty cells, because a cell's position decides its variable. A tab at the end of the line
// adds one more empty cell, so with two variables a line holding two tabs counts as three values
// and parse_row refuses it.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return cells;
}

bool parse_header(const std::vector<std::string>& cells, std::vector<ds_var>& vars,
                  std::string* why) {
  for (const std::string& cell : cells) {
    // Without a colon the whole cell becomes the name and kind is empty, which the last branch
    // below refuses.
    const size_t colon = cell.find(':');
    const std::string name = upper(cell.substr(0, colon));
    const std::string kind = colon == std::string::npos ? "" : cell.substr(colon + 1);
    if (name.empty() || name.size() > 8) {
      *why = "variable name \"" + name + "\" must have 1 to 8 characters";
      return false;
    }
    ds_var v{};
    // Padded to the full 8 bytes so that names can be compared with memcmp, here and in
    // vh_host_ds_varnum. The size check above keeps the copy within the field.
    memset(v.name, ' ', 8);
    memcpy(v.name, name.data(), name.size());
    // Names are already in upper case, so Age and AGE count as the same variable.
    for (const ds_var& other : vars)
      if (memcmp(other.name, v.name, 8) == 0) {
        *why = "variable " + name + " is named twice";
        return false;
      }
    if (kind == "N") {
      v.numeric = true;
      v.length = 8;
    } else if (kind.size() > 1 && kind[0] == 'C') {
      char* end = nullptr;
      errno = 0;
      const long n = strtol(kind.c_str() + 1, &end, 10);
      // The number must run to the end of the kind: C12X is refused, as are C0 and C32768.
      if (errno || *end || n < 1 || n > 32767) {
        *why = "variable " + name + " has a bad length \"" + kind + "\"";
        return false;
      }
      v.numeric = false;
      v.length = static_cast<int32_t>(n);
    } else {
      *why = "variable " + name + " needs the kind N or Cn, not \"" + kind + "\"";
      return false;
    }
    vars.push_back(v);
  }
  return true;
}

bool parse_row(const std::vector<std::string>& cells, const std::vector<ds_var>& vars,
               ds_row& row, std::string* why) {
  if (cells.size() > vars.size()) {
    *why = std::to_string(cells.size()) + " values for " + std::to_string(vars.size()) +
           " variables";
    return false;
  }
  row.values.resize(vars.size());
  for (size_t i = 0; i < vars.size(); ++i) {
    const ds_var& v = vars[i];
    const std::string cell = i < cells.size() ? cells[i] : std::string();
    const std::string name = trimmed(v.name, 8);
    if (v.numeric) {
      double d = 0;
      if (!cell.empty()) {
        char* end = nullptr;
        // strtod leaves end behind the number. Blanks may follow but other text may not: "3.5  "
        // reads as 3.5, while "3.5x" is refused. The decimal point it expects is that of the C
        // locale in force.
        d = strtod(cell.c_str(), &end);
        while (*end == ' ') ++end;
        if (end == cell.c_str() || *end) {
          *why = name + ": \"" + cell + "\" is not a number";
          return false;
        }
      }
      row.values[i].assign(reinterpret_cast<const char*>(&d), 8);
      continue;
    }
    std::string bytes, bad;
    if (!unescape(cell, bytes, &bad)) {
      *why = name + ": " + bad;
      return false;
    }
    // Measured after the escapes are resolved: \x41\x42 takes eight characters in the file but
    // only 2 bytes of the variable.
    if (bytes.size() > static_cast<size_t>(v.length)) {
      *why = name + ": the value has " + std::to_string(bytes.size()) +
             " bytes, the variable holds " + std::to_string(v.length);
      return false;
    }
    bytes.resize(static_cast<size_t>(v.length), ' ');
    row.values[i] = std::move(bytes);
  }
  return true;
}

// Reads the table file; false with the reason (file:line: why) in *why.
bool load_table(const std::string& path, vh_dataset* ds, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  std::string line;
  int lineno = 0;
  bool have_header = false;
  while (std::getline(in, line)) {
    ++lineno;
    // Left in place, the mark would hide a leading # or become part of the first variable's name.
    if (lineno == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a UTF-8 mark
    // The file is read as binary, so a CRLF line still has its carriage return, which would
    // otherwise end up in the last cell.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Applies to observations as well as to the header. A row whose first value begins with # has
    // to write it as \x23, and an empty line is not a row even in a table of one variable.
    if (line.empty() || line[0] == '#') continue;
    std::string reason;
    const std::vector<std::string> cells = split_tabs(line);
    if (!have_header) {
      // Variables go straight into the data set as they are parsed, so after a failure it may hold
      // some of them; vh_host_ds_open then destroys it.
      if (!parse_header(cells, ds->vars, &reason)) {
        *why = path + ":" + std::to_string(lineno) + ": " + reason;
        return false;
      }
      have_header = true;
      continue;
    }
    ds_row row;
    if (!parse_row(cells, ds->vars, row, &reason)) {
      *why = path + ":" + std::to_string(lineno) + ": " + reason;
      return false;
    }
    ds->rows.push_back(std::move(row));
  }
  // getline ends the loop both at end of file and on a read error. Without this test a table cut
  // short by an error would pass as complete.
  if (in.bad()) {
    *why = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  // A header with no observations after it is accepted; the first request then returns end of
  // data.
  if (!have_header) {
    *why = path + ": no line names the variables";
    return false;
  }
  return true;
}

// The data set's own request function (entry 1 of its function table): the next
// observation into request->record, or end of data.
int32_t ds_request_next(ds_request* request) {
  vh_dataset* ds = reinterpret_cast<vh_dataset*>(request->dataset);
  if (!ds) return VYR_HOST_E_BADARG;
  if (request->code != DS_REQ_NEXT) return VYR_HOST_E_BADARG;
  // next stays at rows.size(), so further requests return end of data again until a rewind or
  // vh_host_ds_ready sets it back to 0.
  if (ds->next >= ds->rows.size()) {
    ds->head.status_flags |= DS_STATUS_NORECORD;
    return HOST_S_EOD;
  }
  ds->head.status_flags &= ~static_cast<uint32_t>(DS_STATUS_NORECORD);
  // The record points into rows, a loan that ends when the data set closes. head.current is left
  // alone, and that is where vh_host_ds_unpack looks for its row.
  request->record = &ds->rows[ds->next++];
  return 0;
}
// Every data set opened here carries this table in its head. A fetch through the table and one
// through vh_host_ds_request both end in ds_request_next.
const ds_functions kDatasetFunctions = {ds_request_next};

void destroy(vh_dataset* ds) {
  for (vh_bindset* s : ds->sets) delete s;
  delete ds;
}

constexpr vh_message kDatasetMessages[] = {
    {VYR_HOST_E_NODATASET, VYR_LOG_ERROR, "the data set %1 does not exist or cannot be read",
     "the data set does not exist or cannot be read"},
    {VYR_HOST_E_BADDATASET, VYR_LOG_ERROR, "the data set %1 is not a valid table",
     "the data set is not a valid table"},
    {VYR_HOST_E_NOVARIABLE, VYR_LOG_ERROR, "the data set has no variable %1",
     "the data set has no variable of that name or number"},
};
vh_message_registrar g_dataset_messages(kDatasetMessages,
                                        sizeof kDatasetMessages / sizeof kDatasetMessages[0]);

}  // namespace

extern "C" {

int32_t vh_host_ds_open(host_dataset** dataset, ds_open_request* request, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (!dataset || !request) return VYR_HOST_E_BADARG;
  *dataset = nullptr;
  const std::string lib = upper(trimmed(request->library, 8));
  const std::string member = upper(trimmed(request->member, 8));
  const std::string label = lib + "." + member;
  if (request->member_type != kMemberTypeTable) {
    vh_fail("data set " + label + ": member type " + std::to_string(request->member_type) +
            " is not a table (7)");
    return VYR_HOST_E_NODATASET;
  }
  std::string dir;
  if (member.empty() || !vh_library_dir(host, request->library, 8, dir)) {
    vh_fail("data set " + label + ": the library " + lib + " is not in the library map");
    return VYR_HOST_E_NODATASET;
  }
  std::string file;
  // The member was put in upper case for the label; the file name goes the other way, so MyTab and
  // MYTAB both open mytab.tsv.
  for (char c : member) file.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  // The member is known not to be empty here, so file[0] exists. A slash could lead out of the
  // library directory.
  if (file.find('/') != std::string::npos || file[0] == '.') {
    vh_fail("data set " + label + ": \"" + member + "\" is not a member name");
    return VYR_HOST_E_NODATASET;
  }
  // The parentheses matter: they zero the head before construction, so head.current starts as null
  // and no status flag is set.
  vh_dataset* ds = new (std::nothrow) vh_dataset();
  if (!ds) return VYR_HOST_E_NOMEM;
  ds->head.functions = &kDatasetFunctions;
  ds->label = label;
  std::string why;
  bool ok = false;
  // Reading the table allocates for every line; caught here, a bad_alloc becomes a status instead
  // of passing through the C interface.
  try {
    ok = load_table(dir + "/" + file + ".tsv", ds, &why);
  } catch (const std::bad_alloc&) {
    destroy(ds);
    return VYR_HOST_E_NOMEM;
  }
  if (!ok) {
    // Depends on the wording load_table uses when the file does not open. Changing that text there
    // would turn a missing table from NODATASET into BADDATASET.
    const bool missing = why.rfind("cannot open ", 0) == 0;
    vh_fail("data set " + label + ": " + why);
    destroy(ds);
    return missing ? VYR_HOST_E_NODATASET : VYR_HOST_E_BADDATASET;
  }
  *dataset = &ds->head;
  return 0;
}

int32_t vh_host_ds_close(host_dataset* dataset, uint32_t) {
  if (!dataset) return VYR_HOST_E_BADARG;
  destroy(reinterpret_cast<vh_dataset*>(dataset));
  return 0;
}

int32_t vh_host_ds_bindset(ds_bindset** set, host_dataset* dataset, int32_t count) {
  if (!set || !dataset || count < 1) return VYR_HOST_E_BADARG;
  *set = nullptr;
  vh_dataset* ds = reinterpret_cast<vh_dataset*>(dataset);
  vh_bindset* s = new (std::nothrow) vh_bindset();
  if (!s) return VYR_HOST_E_NOMEM;
  s->ds = ds;
  s->capacity = count;
  try {
    // From here the data set owns the new set and frees it at close. Until push_back has
    // succeeded, the set has to be deleted by hand.
    ds->sets.push_back(s);
  } catch (const std::bad_alloc&) {
    delete s;
    return VYR_HOST_E_NOMEM;
  }
  *set = &s->head;
  return 0;
}

int32_t vh_host_ds_varnum(host_dataset* dataset, const char* name8, int32_t* number) {
  if (!dataset || !name8 || !number) return VYR_HOST_E_BADARG;
  vh_dataset* ds = reinterpret_cast<vh_dataset*>(dataset);
  char key[8];
  memset(key, ' ', 8);
  const std::string name = upper(trimmed(name8, 8));
  // trimmed returned at most 8 characters, so the name fits key, and the blanks set before it
  // complete the padding that memcmp compares.
  memcpy(key, name.data(), name.size());
  for (size_t i = 0; i < ds->vars.size(); ++i)
    if (memcmp(ds->vars[i].name, key, 8) == 0) {
      *number = static_cast<int32_t>(i + 1);
      return 0;
    }
  vh_set_msg_args({name});
  vh_fail("data set " + ds->label + " has no variable " + name);
  return VYR_HOST_E_NOVARIABLE;
}

int32_t vh_host_ds_varinfo(host_dataset* dataset, int32_t number, ds_varinfo* info) {
  if (!dataset || !info) return VYR_HOST_E_BADARG;
  vh_dataset* ds = reinterpret_cast<vh_dataset*>(dataset);
  if (number < 1 || static_cast<size_t>(number) > ds->vars.size()) return VYR_HOST_E_NOVARIABLE;
  const ds_var& v = ds->vars[static_cast<size_t>(number) - 1];
  // Cleared first so that fields not filled in below read as zero.
  memset(info, 0, sizeof *info);
  memcpy(info->name, v.name, 8);
  info->type = v.numeric ? DS_VAR_NUMERIC : DS_VAR_CHAR;
  info->length = v.length;
  info->number = number;
  return 0;
}

int32_t vh_host_ds_bind(ds_bindset* set, int32_t number, void* slot, int32_t length) {
  if (!set || !slot || length < 1) return VYR_HOST_E_BADARG;
  vh_bindset* s = reinterpret_cast<vh_bindset*>(set);
  // A set made for 2 variables refuses the third, and a set marked complete refuses even when it
  // still has room.
  if (s->complete || static_cast<int32_t>(s->binds.size()) >= s->capacity) {
    vh_fail("data set " + s->ds->label + ": more variables bound than the binding set holds");
    return VYR_HOST_E_BADARG;
  }
  if (number < 1 || static_cast<size_t>(number) > s->ds->vars.size())
    return VYR_HOST_E_NOVARIABLE;
  const ds_var& v = s->ds->vars[static_cast<size_t>(number) - 1];
  // A double cannot be cut or padded as characters can, so its slot must have exactly 8 bytes.
  // Character slots may be shorter or longer than the variable.
  if (v.numeric && length != 8) {
    vh_fail("data set " + s->ds->label + ": the number " + trimmed(v.name, 8) +
            " is bound with " + std::to_string(length) + " bytes instead of 8");
    return VYR_HOST_E_BADARG;
  }
  try {
    s->binds.push_back({number, slot, length});
  } catch (const std::bad_alloc&) {
    return VYR_HOST_E_NOMEM;
  }
  return 0;
}

int32_t vh_host_ds_bindready(ds_bindset* set) {
  if (!set) return VYR_HOST_E_BADARG;
  // Closes the set to further bindings. It does not ask that as many were made as the set has room
  // for.
  reinterpret_cast<vh_bindset*>(set)->complete = true;
  return 0;
}

int32_t vh_host_ds_ready(host_dataset* dataset) {
  if (!dataset) return VYR_HOST_E_BADARG;
  vh_dataset* ds = reinterpret_cast<vh_dataset*>(dataset);
  ds->ready = true;
  ds->next = 0;
  return 0;
}

int32_t vh_host_ds_request(ds_request* request) {
  if (!request || !request->dataset) return VYR_HOST_E_BADARG;
  vh_dataset* ds = reinterpret_cast<vh_dataset*>(request->dataset);
  // Besides going back to the first row, a rewind clears the current observation, so an unpack
  // before a new one is set is refused.
  if (request->code == DS_REQ_REWIND) {
    ds->next = 0;
    ds->head.status_flags &= ~static_cast<uint32_t>(DS_STATUS_NORECORD);
    ds->head.current = nullptr;
    return 0;
  }
  // Codes other than DS_REQ_NEXT are refused there.
  return ds_request_next(request);
}

// Unpacks the data set's current observation into the set's slots: characters copied up to
// the slot's length (blank-padded past the value), numbers as 8-byte doubles.
int32_t vh_host_ds_unpack(ds_bindset* set, uint32_t) {
  if (!set) return VYR_HOST_E_BADARG;
  vh_bindset* s = reinterpret_cast<vh_bindset*>(set);
  const vh_dataset* ds = s->ds;
  // The row is taken from head.current, so the record of a request has to be placed there before
  // unpacking.
  const ds_row* row = static_cast<const ds_row*>(ds->head.current);
  if (!row) return VYR_HOST_E_BADARG;
  for (const ds_binding& b : s->binds) {
    const std::string& value = row->values[static_cast<size_t>(b.number) - 1];
    // A value of 5 bytes fills a 3-byte slot with its first 3, without an error; in an 8-byte slot
    // it is followed by 3 blanks. Numbers match their slot exactly, so no blanks are added to
    // them.
    const size_t n = value.size() < static_cast<size_t>(b.length) ? value.size()
                                                                  : static_cast<size_t>(b.length);
    memcpy(b.slot, value.data(), n);
    if (n < static_cast<size_t>(b.length))
      memset(static_cast<char*>(b.slot) + n, ' ', static_cast<size_t>(b.length) - n);
  }
  return 0;
}

// The final status of a request: a result of 0 is usable; anything else stands (end of
// data among them).
int32_t vh_host_ds_status(ds_request* request, int32_t result, int32_t) {
  if (!request) return VYR_HOST_E_BADARG;
  return result;
}

}  // extern "C"
