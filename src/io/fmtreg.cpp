// igfmtreg: reads the host's data set IMAGERW of the library VYRHELP into the format
// registry, once per process. Two passes: the first counts reader and writer rows so that
// each array is one allocation, the second fills them and collects the signatures.
#include <string.h>

#include "io/registry.h"
#include "module/bridge.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

constexpr uint32_t kRegistryHint = 0x2006;  // zero-filled registry memory
constexpr int kVarCount = 13;
constexpr int kRowSize = 184;

// The 13 variables in binding order, with their slots in the row buffer.
struct var_slot {
  const char name[9];
  int32_t offset;
  int32_t width;
};
// Each offset is the previous offset plus the previous width (92 + 80 = 172, 172 + 8 = 180), so
// the slots neither overlap nor leave gaps. A changed width moves every later offset and kRowSize.
constexpr var_slot kVars[kVarCount] = {
    {"EXT     ", 0, 16},   {"FORMAT  ", 16, 8},  {"MODULE  ", 24, 8},  {"DESC    ", 32, 40},
    {"DISPLAY ", 72, 1},   {"QUERY   ", 73, 1},  {"READ    ", 74, 1},  {"WRITE   ", 75, 1},
    {"OFFSET  ", 76, 8},   {"LEN     ", 84, 8},  {"SIGSTR  ", 92, 80}, {"XXTYPE  ", 172, 8},
    {"RA_WRITE", 180, 4}};
static_assert(sizeof(kVars) / sizeof(kVars[0]) == kVarCount, "13 registry variables");
static_assert(180 + 4 == kRowSize, "the row buffer holds every slot");
// These values index kVars, so both lists must keep the same order.
enum { V_EXT, V_FORMAT, V_MODULE, V_DESC, V_DISPLAY, V_QUERY, V_READ, V_WRITE, V_OFFSET, V_LEN,
       V_SIGSTR, V_XXTYPE, V_RA_WRITE };

// The length of an 8-character name without its trailing blanks, for messages.
int name_length(const char* name8) {
  int n = 8;
  while (n > 0 && name8[n - 1] == ' ') --n;
  return n;
}

const uint8_t* slot(const uint8_t* row, int v) { return row + kVars[v].offset; }
// Only the first byte counts, and only a capital Y; a lower-case y reads as no.
bool is_yes(const uint8_t* row, int v) { return slot(row, v)[0] == 'Y'; }

// A numeric slot as a 32-bit integer, truncated toward zero (out of range: clamped).
int32_t number(const uint8_t* row, int v) {
  double d;
  // Copied rather than read through a double pointer, since a slot may start at an offset such as
  // 84, which is not a multiple of 8.
  memcpy(&d, slot(row, v), sizeof d);
  // Only a NaN differs from itself. It becomes 0, which for LEN means that the row carries no
  // signature.
  if (!(d == d)) return 0;
  // The limits are tested before the cast because converting a double outside the integer's range
  // is undefined.
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

void* reg_alloc(int32_t size) {
  img_allocator* a = const_cast<img_allocator*>(&bridge_tables()->global_allocator);
  return a->alloc(a, size, kRegistryHint);
}
// Accepts null, which lets registry_release run on a registry whose arrays were not all allocated.
// Block sizes are not kept, so 0 is passed as the size.
void reg_free(void* block) {
  if (!block) return;
  img_allocator* a = host_global_allocator();
  a->free(a, block, 0, 4);
}

enum read_state { ROW_READ, ROW_END, ROW_FAILED };

// Reads the next observation through the data set's own request function and unpacks it
// into the bound slots.
read_state next_row(host_dataset* ds, ds_bindset* set, int32_t* status) {
  ds_request req{};
  req.dataset = ds;
  req.code = DS_REQ_NEXT;
  req.flags = DS_REQF_NEXT;
  const int32_t r = ds->functions->request(&req);
  ds->last_status = r;
  // The request function is called directly, so the status, the row count and the current record
  // are kept up to date here. A zero result alone is not enough: with DS_STATUS_NORECORD set,
  // host_ds_status decides whether this is the end, a failure or a row to unpack.
  if (r == 0 && !(ds->status_flags & DS_STATUS_NORECORD)) {
    ds->observations += 1;
    ds->current = req.record;
  } else {
    const int32_t st = host_ds_status(&req, r, 1);
    if (st != 0) {
      // Only the bits under the mask identify the end of the data; the end is not an error, so the
      // caller's status stays unchanged.
      if ((static_cast<uint32_t>(st) & HOST_STATUS_MASK) == static_cast<uint32_t>(HOST_S_EOD))
        return ROW_END;
      *status = st;
      return ROW_FAILED;
    }
  }
  int32_t u;
  if ((set->flags & DS_BIND_DIRECT) && set->source) {
    set->position = 0;
    u = set->unpack(set, set->source->current);
  } else {
    u = host_ds_unpack(set, 0);
  }
  if (u != 0) {  // a record that cannot be unpacked would leave the previous row's values
    *status = u;
    return ROW_FAILED;
  }
  return ROW_READ;
}

// Needed between the two passes: count_rows stops at the end of the data, and fill has to start
// again from the first row.
void rewind_dataset(host_dataset* ds) {
  ds_request req{};
  req.dataset = ds;
  req.code = DS_REQ_REWIND;
  host_ds_request(&req);
}

// State of one load. The order is open_and_bind, count_rows, allocation of both arrays, rewind,
// then fill. There is no destructor: igfmtreg closes the data set and either publishes or releases
// the registry. The address of row is handed to the host when binding, so a loader must not be
// copied or moved after that.
struct loader {
  host_task* task;
  fmt_registry* reg = nullptr;
  host_dataset* ds = nullptr;
  ds_bindset* set = nullptr;
  uint8_t row[kRowSize] = {};
  int32_t row_number = 0;

  int32_t open_and_bind();
  int32_t count_rows();
  int32_t fill();
  int32_t add_signature(fmt_reader* r);
};

int32_t loader::open_and_bind() {
  ds_open_request req{};
  memcpy(req.library, "VYRHELP ", 8);
  req.member_type = 7;
  memcpy(req.member, "IMAGERW ", 8);
  req.open_flags = 0x01000001u;
  req.limit = -1;
  req.word104 = 1;
  req.word112 = 8;
  int32_t rc = host_ds_open(&ds, &req, bridge_context());
  if (rc < 0) {
    // Cleared so that igfmtreg does not try to close a data set that was not opened.
    ds = nullptr;
    return rc;
  }
  rc = host_ds_bindset(&set, ds, kVarCount);
  if (rc < 0) return rc;
  for (const var_slot& v : kVars) {
    int32_t num = 0;
    ds_varinfo info{};
    // Variables are looked up by name, so the column order in the data set does not matter, but a
    // missing one ends the load.
    if (host_ds_varnum(ds, v.name, &num) != 0 || host_ds_varinfo(ds, num, &info) != 0) {
      host_log("%1zThe format registry has no variable %.*s.", name_length(v.name), v.name);
      return IMG_E_REGISTRY;
    }
    int32_t length = info.type == DS_VAR_NUMERIC ? 8 : info.length;
    if (info.type == DS_VAR_NUMERIC && v.width != 8) {
      host_log("%1zFormat registry variable %.*s is numeric; it must be character.",
               name_length(v.name), v.name);
      return IMG_E_REGISTRY;
    }
    // A character variable is bound over at most its slot, so a wide column cannot run
    // into the next slot.
    if (length > v.width || length < 0) length = v.width;
    if (host_ds_bind(set, num, row + v.offset, length) != 0) {
      host_log("%1zFormat registry variable %.*s cannot be bound.", name_length(v.name),
               v.name);
      return IMG_E_REGISTRY;
    }
  }
  rc = host_ds_ready(ds);
  if (rc != 0) return rc;
  return host_ds_bindready(set);
}

// Counts into the zero-filled registry. A row with both READ and WRITE set adds to both counts,
// and a row with neither adds to none.
int32_t loader::count_rows() {
  int32_t status = 0;
  for (;;) {
    const read_state s = next_row(ds, set, &status);
    if (s == ROW_END) return 0;
    if (s == ROW_FAILED) return status;
    if (is_yes(row, V_READ)) ++reg->reader_count;
    if (is_yes(row, V_WRITE)) ++reg->writer_count;
  }
}

int32_t loader::add_signature(fmt_reader* r) {
  // Keeps the low 16 bits and reads them as signed: 65540 becomes 4 and is accepted, while 65535
  // becomes -1 and is refused below.
  const int32_t len = static_cast<int16_t>(number(row, V_LEN) & 0xFFFF);
  if (len < 0 || len > kVars[V_SIGSTR].width) {
    host_log("%1zFormat registry row %d: signature length %d is outside 0 to 80.",
             static_cast<int>(row_number), static_cast<int>(len));
    return IMG_E_REGISTRY;
  }
  auto* sig = static_cast<fmt_signature*>(reg_alloc(sizeof(fmt_signature)));
  if (!sig) return IMG_E_NOMEM;
  sig->length = len;
  sig->bytes = static_cast<uint8_t*>(reg_alloc(len));
  if (!sig->bytes) {
    // The signature is not linked to its reader yet, so registry_release could not find it; it has
    // to be freed here.
    reg_free(sig);
    return IMG_E_NOMEM;
  }
  memcpy(sig->bytes, slot(row, V_SIGSTR), static_cast<size_t>(len));
  // Appends at the tail, which keeps signatures in row order. The walk ends because zero-filled
  // memory leaves the next pointer of a new signature null.
  fmt_signature** tail = &r->signatures;
  while (*tail) tail = &(*tail)->next;
  *tail = sig;
  return 0;
}

// A row with READ set starts a reader, and later rows of the same format without it can add
// signatures to that reader. A READ row with LEN 4 followed by a non-READ row of the same format
// with LEN 2 gives one reader with two signatures. Failure leaves the partly filled registry for
// igfmtreg to release.
int32_t loader::fill() {
  fmt_reader* current = nullptr;
  int32_t nr = 0, nw = 0, status = 0;
  for (;;) {
    const read_state s = next_row(ds, set, &status);
    if (s == ROW_END) return 0;
    if (s == ROW_FAILED) return status;
    ++row_number;
    // Both limits are tested before anything of the row is stored, so neither array can be written
    // past the size the first pass gave it.
    const bool reader = is_yes(row, V_READ);
    // The data set cannot grow between the passes without our noticing.
    if ((reader && nr >= reg->reader_count) ||
        (is_yes(row, V_WRITE) && nw >= reg->writer_count)) {
      host_log("%1zThe format registry changed while it was read.");
      return IMG_E_REGISTRY;
    }
    if (reader) {
      fmt_reader* r = &reg->readers[nr++];
      // Names are copied as 8 bytes without a terminator; compare them with memcmp over 8 bytes,
      // not with string functions.
      memcpy(r->format, slot(row, V_FORMAT), 8);
      memcpy(r->module, slot(row, V_MODULE), 8);
      memcpy(r->description, slot(row, V_DESC), 40);
      r->query = is_yes(row, V_QUERY) ? 1 : 0;
      memcpy(r->extension, slot(row, V_EXT), 16);
      r->display = static_cast<char>(slot(row, V_DISPLAY)[0]);
      r->file_type = number(row, V_XXTYPE);
      current = r;
    }
    // For a reader row, current was set just above, so its format needs no comparison.
    if (number(row, V_LEN) != 0 && current &&
        (reader || memcmp(current->format, slot(row, V_FORMAT), 8) == 0)) {
      const int32_t rc = add_signature(current);
      if (rc != 0) return rc;
    }
    // Independent of the reader branch: one row can fill an entry in each array.
    if (is_yes(row, V_WRITE)) {
      fmt_writer* w = &reg->writers[nw++];
      memcpy(w->format, slot(row, V_FORMAT), 8);
      memcpy(w->module, slot(row, V_MODULE), 8);
      memcpy(w->description, slot(row, V_DESC), 40);
      memcpy(w->extension, slot(row, V_EXT), 16);
      w->display = static_cast<char>(slot(row, V_DISPLAY)[0]);
      w->file_type = number(row, V_XXTYPE);
      w->ra_write = is_yes(row, V_RA_WRITE) ? 1 : 0;
    }
  }
}

}  // namespace

// Also takes a partly built registry. The counts may be set while the arrays are still null, hence
// the test of readers in the loop, and entries not yet filled have a null signature list from the
// zero-filled allocation.
void registry_release(fmt_registry* reg) {
  if (!reg) return;
  for (int32_t i = 0; reg->readers && i < reg->reader_count; ++i) {
    fmt_signature* s = reg->readers[i].signatures;
    while (s) {
      // The link is read before the node that holds it is freed.
      fmt_signature* next = s->next;
      reg_free(s->bytes);
      reg_free(s);
      s = next;
    }
  }
  reg_free(reg->readers);
  reg_free(reg->writers);
  reg_free(reg);
}

// The process's registry is shared by every task and made by whichever task asks first;
// tasks on other threads may ask at the same time, so it is read and published atomically.
extern "C" int32_t igfmtreg(host_task* task) {
  // The acquire load pairs with the exchange below, so a task that sees the pointer also sees the
  // finished contents behind it.
  fmt_registry* shared =
      task->process_state ? __atomic_load_n(&task->process_state->registry, __ATOMIC_ACQUIRE)
                          : nullptr;
  if (shared) {
    task->state->registry = shared;
    return 0;
  }
  loader ld{task};
  ld.reg = static_cast<fmt_registry*>(reg_alloc(sizeof(fmt_registry)));
  if (!ld.reg) return IMG_E_NOMEM;
  int32_t rc = ld.open_and_bind();
  if (rc == 0) rc = ld.count_rows();
  // Both kinds are required, which also means that neither array is allocated with size zero.
  if (rc == 0 && (ld.reg->reader_count == 0 || ld.reg->writer_count == 0)) {
    host_log("%1zThe format registry has no %s row.",
             ld.reg->reader_count == 0 ? "reader" : "writer");
    rc = IMG_E_REGISTRY;
  }
  if (rc == 0) {
    ld.reg->readers = static_cast<fmt_reader*>(
        reg_alloc(static_cast<int32_t>(int64_t{ld.reg->reader_count} * sizeof(fmt_reader))));
    ld.reg->writers = static_cast<fmt_writer*>(
        reg_alloc(static_cast<int32_t>(int64_t{ld.reg->writer_count} * sizeof(fmt_writer))));
    // If only one array was obtained, the release below frees it with the rest.
    if (!ld.reg->readers || !ld.reg->writers) rc = IMG_E_NOMEM;
  }
  if (rc == 0) {
    rewind_dataset(ld.ds);
    // Removes the values that the counting pass left in the slots.
    memset(ld.row, 0, sizeof ld.row);
    rc = ld.fill();
  }
  // Closed on success and failure alike; the registry holds copies, not pointers into the row
  // buffer or the data set.
  if (ld.ds) host_ds_close(ld.ds, bridge_context());
  if (rc != 0) {
    registry_release(ld.reg);
    if (task->state) task->state->registry = nullptr;
    return rc;
  }
  // Publishing comes last, when the registry is complete. Without a process state it is kept in
  // this task's state alone.
  if (task->process_state) {
    fmt_registry* first = nullptr;
    // Another task published its registry first: that one stays every task's, ours goes.
    if (!__atomic_compare_exchange_n(&task->process_state->registry, &first, ld.reg, false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      // The failed exchange has stored the other task's registry in first. Ours was not visible to
      // anyone, so it can be freed at once.
      registry_release(ld.reg);
      ld.reg = first;
    }
  }
  task->state->registry = ld.reg;
  return 0;
}

// Loads the registry only when the task has no pointer yet; later calls return the stored one. On
// a failed load the output stays null.
int32_t registry_get(host_task* task, fmt_registry** out) {
  *out = task->state ? task->state->registry : nullptr;
  if (*out) return 0;
  const int32_t rc = igfmtreg(task);
  if (rc != 0) return rc;
  *out = task->state->registry;
  return 0;
}

const fmt_reader* registry_find_reader(const fmt_registry* reg, const char* fmt8) {
  for (int32_t i = 2; i < reg->reader_count; ++i)
    if (memcmp(reg->readers[i].format, fmt8, 8) == 0) return &reg->readers[i];
  return nullptr;
}

// The name must supply 8 bytes, padded and cased as in the registry. With duplicate formats the
// earliest row wins. The result points into the registry, so the caller must not free it.
const fmt_writer* registry_find_writer(const fmt_registry* reg, const char* fmt8) {
  for (int32_t i = 0; i < reg->writer_count; ++i)
    if (memcmp(reg->writers[i].format, fmt8, 8) == 0) return &reg->writers[i];
  return nullptr;
}
