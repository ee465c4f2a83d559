// igopen: opens the stream behind a location handle (a file, a directory member or a
// catalog entry) for reading (mode 1) or writing (mode 2).
#include <string.h>

#include "image/record.h"
#include "location/catalog_name.h"
#include "location/file_ref.h"
#include "location/name_codec.h"
#include "module/bridge.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

constexpr int32_t kModeWrite = 2;
constexpr int32_t kEntryRecordLength = 32767;

int32_t part_length(const loc_handle* h, int32_t i) {
  return i < h->part_count && h->parts[i] ? static_cast<int32_t>(strlen(h->parts[i])) : 0;
}

// Too few parts for the location's kind: the host's message names the location as given
// (its parts joined by dots), not whatever name a previous message cited.
int32_t missing_part(const loc_handle* h) {
  char shown[256];
  size_t n = 0;
  for (int32_t i = 0; i < h->part_count && h->parts[i]; ++i) {
    const size_t len = strlen(h->parts[i]);
    if (n + len + 2 > sizeof shown) break;
    if (i > 0) shown[n++] = '.';
    memcpy(shown + n, h->parts[i], len);
    n += len;
  }
  shown[n] = '\0';
  host_msg_args(1, shown, static_cast<int32_t>(n + 1));
  return HOST_S_MISSINGPART;
}

// The record length of an open stream, from the host's stream information.
int32_t stream_record_length(host_stream* s, const char* ref8, int32_t* out) {
  stream_info info{};
  const int32_t rc = host_stream_info(s, ref8, bridge_context(), STREAM_INFO_RECLEN, 0, &info);
  if (rc == 0) *out = info.record_length;
  return rc;
}

// Kinds 1 and 3: a file named by its path (through a temporary reference) or by an
// assigned reference.
int32_t open_file(loc_handle* h, file_open_request* req) {
  if (h->part_count < 1) return missing_part(h);
  char ref[8];
  const bool assign = h->kind == LOC_PHYSICAL;
  int32_t rc = assign ? loc_assign_ref(h->parts[0], part_length(h, 0), ref)
                      : loc_ref_field(h->parts[0], part_length(h, 0), ref);
  if (rc != 0) return rc;
  host_stream* s = nullptr;
  rc = host_file_open(&s, ref, bridge_context(), req);
  if (rc == 0) {
    rc = stream_record_length(s, ref, &h->record_length);
    if (rc != 0) host_file_close(s, bridge_context());
  } else {
    h->record_length = HOST_REQ_UNSET;
  }
  if (rc != 0) {
    if (assign) loc_clear_ref(ref);
    return rc;
  }
  h->stream = s;
  if (assign) memcpy(h->assigned_ref, ref, 8);
  return 0;
}

// Kinds 2 and 4: a member of a directory named by its path or by an assigned reference.
int32_t open_member(loc_handle* h, file_open_request* req) {
  if (h->part_count < 2) return missing_part(h);
  char ref[8];
  const bool assign = h->kind == LOC_DIRMEMBER;
  int32_t rc = assign ? loc_assign_ref(h->parts[0], part_length(h, 0), ref)
                      : loc_ref_field(h->parts[0], part_length(h, 0), ref);
  if (rc != 0) return rc;
  const uint32_t ctx = bridge_context();
  host_dir* dir = nullptr;
  host_stream* s = nullptr;
  rc = host_dir_open(&dir, ref, ctx);
  if (rc == 0) {
    rc = host_member_open(&s, dir, h->parts[1], part_length(h, 1), loc_blank8, req);
    if (rc == 0) {
      rc = stream_record_length(s, nullptr, &h->record_length);
      if (rc != 0) host_member_close(s, ctx);
    }
    if (rc != 0) host_dir_close(dir, ctx);
  }
  if (rc != 0) {
    if (assign) loc_clear_ref(ref);
    return rc;
  }
  h->stream = s;
  h->container = dir;
  if (assign) memcpy(h->assigned_ref, ref, 8);
  return 0;
}

void close_catalog(loc_handle* h, host_catalog* cat) {
  if (cat && !(h->flags & LOC_F_FOREIGN_CONTAINER)) host_cat_close(cat, 0);
}

// The $NOMENU and DESC options of a catalog IMAGE entry, taken out of the option text.
// The description goes into the entry request.
int32_t entry_options(loc_handle* h, entry_open_request* ereq) {
  if (!h->options || !h->options[0]) return 0;
  int32_t nomenu = 0;
  char* desc = nullptr;
  int32_t rc = igkwarg(h->allocator, h->options, KW_CONSUME, 2,
                       kw_desc{KW_FLAG, "$NOMENU", &nomenu, 0},
                       kw_desc{KW_TEXT, "DESC", &desc, 0});
  if (rc == 0 && desc) {
    const size_t len = strlen(desc);
    if (len > ENTRY_DESC_MAX) {
      host_msg_args(2, desc, static_cast<int32_t>(len + 1), "DESC", 5);
      host_error_signal(1);
      rc = IMG_E_BADVALUE;
    } else {
      memcpy(ereq->desc, desc, len);
      ereq->desc_length = static_cast<int16_t>(len);
    }
  }
  if (desc) img_free(h->allocator, desc, -1);
  if (rc == 0 && nomenu) ereq->create_flags |= ENTRY_NOMENU;
  return rc;
}

// Kinds 5 and 6: an entry of type "IMAGE" or "IMAGELNK" in a catalog of a library.
int32_t open_entry(host_task* task, loc_handle* h, int32_t mode) {
  loc_span spans[LOC_MAX_PARTS] = {};
  for (int32_t i = 0; i < h->part_count && i < LOC_MAX_PARTS; ++i)
    spans[i] = {h->parts[i], part_length(h, i)};
  loc_catalog_names n;
  const int32_t split = loc_split_catalog(spans, h->part_count, &n);
  if (split == LOC_CAT_BLANK) return missing_part(h);
  if (split == LOC_CAT_TOOLONG) {
    host_log("%1zA library, catalog or entry name of %s is too long.", h->parts[0]);
    return IMG_E_BADOPT;
  }
  const bool write = mode == kModeWrite;
  const bool link = h->kind == LOC_CATLINK;
  const uint32_t ctx = bridge_context();
  cat_open_request creq;
  loc_fill_cat_request(n, write ? CAT_OPEN_WRITE : CAT_OPEN_READ, &creq);

  host_catalog* cat = nullptr;
  bool search = !link && !write && (task->options & TASK_OPT_CATSEARCH) && task->state &&
                task->state->cat_search;
  if (search) {
    // The task's catalog search may know the catalog: then it is the service's and stays
    // open; when it answers without one there is nothing to open.
    host_catalog* found = nullptr;
    const int32_t rc = host_cat_lookup(task->state->cat_search, task->state->cat_search_word,
                                       creq.library, n.catalog.text, n.catalog.length,
                                       n.entry.text, n.entry.length, "IMAGE   ", 2, &found);
    if (rc != 0) {
      if (!found) return 0;
      cat = found;
      h->flags |= LOC_F_FOREIGN_CONTAINER;
    }
  }
  if (!cat) {
    const int32_t rc = host_cat_open(&cat, &creq, ctx);
    if (rc < 0) return rc;
  }

  entry_open_request ereq;
  loc_fill_entry_request(n, cat, link ? "IMAGELNK" : "IMAGE   ", write, &ereq);
  if (link) {
    memset(ereq.desc, ' ', ENTRY_DESC_MAX);
    ereq.desc_length = ENTRY_DESC_MAX;
  } else {
    const int32_t rc = entry_options(h, &ereq);
    if (rc != 0) {
      close_catalog(h, cat);
      return rc;
    }
  }
  host_stream* s = nullptr;
  const int32_t rc = host_entry_open(&s, &ereq, ctx);
  if (rc != 0) {
    close_catalog(h, cat);
    return rc;
  }
  h->record_length = kEntryRecordLength;
  h->stream = s;
  h->container = cat;
  return 0;
}

// A kind-1 handle read or written in the "CAT" format names a catalog entry.
bool format_is_cat(const loc_handle* h) {
  if (memcmp(h->format, "CAT", 3) != 0) return false;
  for (int i = 3; i < 8; ++i)
    if (h->format[i] != ' ' && h->format[i] != '\0') return false;
  return true;
}

}  // namespace

extern "C" int32_t igopen(host_task* task, img_allocator*, int32_t mode, uint32_t access,
                          loc_handle* h) {
  if (!h || !task) return IMG_E_BADARG;
  file_open_request req{};
  req.unset = HOST_REQ_UNSET;
  if (mode == kModeWrite) {
    req.open_flags = h->out_open_flags[0] | static_cast<uint32_t>(mode) | 0x1000u;
    req.access_flags = h->out_open_flags[1] | access;
    req.record_length = h->out_file_type;
  } else {
    req.open_flags = static_cast<uint32_t>(mode) | 0x1020u;
    req.access_flags = access | 0x40u;
    req.record_length = 6;
  }

  if (h->part_count < 1 || !h->parts[0] || loc_blank(h->parts[0], part_length(h, 0))) {
    const int32_t one = 1;
    host_msg_args(2, reinterpret_cast<const char*>(&one), 4, " ", 2);
    return HOST_S_NONAME;
  }
  if (h->kind == LOC_PHYSICAL && format_is_cat(h)) h->kind = LOC_CATIMAGE;

  switch (h->kind) {
    case LOC_PHYSICAL:
    case LOC_FILEREF:
      return open_file(h, &req);
    case LOC_DIRMEMBER:
    case LOC_REFMEMBER:
      return open_member(h, &req);
    case LOC_CATIMAGE:
    case LOC_CATLINK:
      return open_entry(task, h, mode);
    default:
      host_log("%1zLocation kind %d is not available.", h->kind);
      return IMG_E_NOTAVAIL;
  }
}
