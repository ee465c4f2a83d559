// Catalogs and their entries. A catalog of a library is one SQLite database in the
// library's directory; an entry is a row (name, type, description, bytes). Reading an entry
// opens a copy of its bytes as a host stream; a written entry is stored when its stream is
// closed, in one statement, so a failed or unfinished write leaves the old entry whole.
// Names reach SQL only as bound parameters.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <new>

#include "catalog.h"

namespace {

// The layout statement in check_schema repeats this number in decimal. Both must change together,
// or a newly made catalog would be refused at its next open.
constexpr int32_t kApplicationId = 0x56595243;  // "VYRC"
constexpr size_t kLibraryMax = 8;
constexpr size_t kNameMax = 32;
constexpr size_t kTypeMax = 8;

// Statements are prepared and finalized in one place.
struct statement {
  sqlite3_stmt* st = nullptr;
  // A failed prepare leaves st null, which callers test through the bool conversion before they
  // bind or step. Finalizing null does nothing, so the destructor needs no test.
  statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) st = nullptr;
  }
  ~statement() { sqlite3_finalize(st); }
  explicit operator bool() const { return st != nullptr; }
};

// The low byte of an extended SQLite code is its primary code, so SQLITE_BUSY_SNAPSHOT (517) is
// handled as SQLITE_BUSY (5). Codes without a case of their own count as I/O errors.
int32_t sqlite_status(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return HOST_S_INUSE;
    case SQLITE_NOMEM:
      return VYR_HOST_E_NOMEM;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return VYR_HOST_E_ACCESS;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return VYR_HOST_E_BADCATALOG;
    default:
      return VYR_HOST_E_IO;
  }
}

// The text comes from the connection's latest error, so call this before anything else runs on
// that connection. Without a connection, the text of rc itself is used.
int32_t db_failure(sqlite3* db, int rc, const std::string& what) {
  vh_fail(what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  return sqlite_status(rc);
}

// The caller's pointer is looked up by address and not followed, so a closed or foreign handle
// gives null instead of a read of freed memory.
vh_catalog* find_catalog(vyr_host* host, host_catalog* catalog) {
  vh_catalog* c = reinterpret_cast<vh_catalog*>(catalog);
  std::lock_guard<std::mutex> lock(host->place_mutex);
  return c && host->catalogs.count(c) ? c : nullptr;
}

// application_id and the entries table, or a fresh database made into a catalog when
// writing. Run inside an immediate transaction when writing, so two writers do not both
// lay out a new file.
int32_t check_schema(sqlite3* db, bool write, const std::string& path) {
  // The write lock is taken here, before the tables are counted. A second writer waits at this
  // point and then finds the finished layout instead of an empty file.
  if (write && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return db_failure(db, sqlite3_errcode(db), "cannot lock the catalog " + path);
  int32_t rc = 0;
  int64_t id = -1, tables = -1, entries = -1;
  {
    // The inner block finalizes both statements before the layout, the commit or the rollback runs
    // on the same connection.
    statement a(db, "PRAGMA application_id");
    // The sum counts tables named entries. With no tables at all it is NULL, which reads as 0, so
    // a fresh file gives tables 0 and entries 0.
    statement t(db, "SELECT count(*), sum(name = 'entries') FROM sqlite_master WHERE type = 'table'");
    if (!a || !t || sqlite3_step(a.st) != SQLITE_ROW || sqlite3_step(t.st) != SQLITE_ROW) {
      rc = db_failure(db, sqlite3_errcode(db), "cannot read the catalog " + path);
    } else {
      id = sqlite3_column_int64(a.st, 0);
      tables = sqlite3_column_int64(t.st, 0);
      entries = sqlite3_column_int64(t.st, 1);
    }
  }
  // A database that already has tables is not laid out: with three foreign tables and another id
  // it is refused below, unchanged. An empty file opened for reading is refused as well.
  if (rc == 0 && tables == 0 && write) {
    const char* layout =
        "PRAGMA application_id = 1448694339;"  // kApplicationId
        "CREATE TABLE entries ("
        " name TEXT NOT NULL, type TEXT NOT NULL, description TEXT NOT NULL DEFAULT '',"
        " bytes BLOB NOT NULL, modified INTEGER NOT NULL DEFAULT 0,"
        " PRIMARY KEY (name, type))";
    // Both statements run inside the transaction opened above, so the id and the table appear
    // together or not at all.
    if (sqlite3_exec(db, layout, nullptr, nullptr, nullptr) != SQLITE_OK)
      rc = db_failure(db, sqlite3_errcode(db), "cannot lay out the catalog " + path);
  } else if (rc == 0 && (id != kApplicationId || entries != 1)) {
    vh_place_failed(path, path + " is not a catalog of this host");
    vh_logf(VYR_LOG_ERROR, "%s is not a catalog of this host.", path.c_str());
    rc = VYR_HOST_E_BADCATALOG;
  }
  // A commit that fails leaves the transaction open, and a store made in it afterwards would
  // never be committed: it is a failure of the open.
  if (write && rc == 0 && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    rc = db_failure(db, sqlite3_errcode(db), "cannot lock the catalog " + path);
  // Autocommit is off while a transaction is open, so this one test covers a refused file, a
  // failed layout and a failed commit. After a good commit it does nothing.
  if (write && !sqlite3_get_autocommit(db))
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return rc;
}

}  // namespace

// The length stops at the first NUL, then trailing blanks go: "ab  " gives "AB", while " ab" is
// refused for its leading blank. After a refusal out may hold the characters accepted so far, so
// use it only on true.
bool vh_catalog_name(const char* text, size_t length, size_t max, std::string& out) {
  out.clear();
  if (!text) return false;
  size_t n = 0;
  while (n < length && text[n] != '\0') ++n;
  while (n > 0 && text[n - 1] == ' ') --n;
  if (n == 0 || n > max) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
                    c == '#' || c == '@';
    if (!ok) return false;
    out.push_back(c);
  }
  return true;
}

int32_t vh_catalog_open(vyr_host* host, const std::string& library, const std::string& name,
                        bool write, vh_catalog** out) {
  *out = nullptr;
  std::string dir;
  if (!vh_library_dir(host, library.data(), library.size(), dir)) {
    vh_place_failed(library, "the library " + library + " is not in the library map");
    return VYR_HOST_E_NOLIBRARY;
  }
  // Tested before the file is touched, since opening for writing would create a missing catalog.
  if (write && library == "VYRHELP" && !host->system_library_writable) {
    vh_place_failed(library + "." + name, "the catalog " + library + "." + name +
                                              " is in the system library, which is not written to");
    return VYR_HOST_E_READONLY;
  }
  struct stat st;
  // SQLite can create the database file but not its directory, so a missing directory is reported
  // here as a library problem.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    vh_place_failed(library, "the directory " + dir + " of library " + library + " does not exist");
    return VYR_HOST_E_NOLIBRARY;
  }
  std::string file = name;
  // File names are lower case while catalog names are upper case: GRAPH in /data is stored as
  // /data/graph.vyrcat.
  for (char& c : file) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::string path = dir + (dir.back() == '/' ? "" : "/") + file + ".vyrcat";
  if (!write && stat(path.c_str(), &st) != 0) {
    // Saved at once, because building and recording the message may change errno before it is
    // turned into a status.
    const int e = errno;
    vh_place_failed(library + "." + name,
                    "the catalog " + library + "." + name + " (" + path + ") does not exist");
    return e == ENOENT ? HOST_S_CATNOTFOUND : vh_errno_status(e);
  }
  // A catalog file is written in place by SQLite, so its links, owner and mode stay; like any
  // other file it is not written when it is write-protected or this user may not write it.
  if (write && stat(path.c_str(), &st) == 0)
    if (const int32_t rc = vh_check_replaceable(path, st, path)) return rc;
  // Entry streams take a share of this connection, so it stays open until the catalog and the last
  // of its streams are gone.
  auto db = std::make_shared<vh_catdb>();
  db->path = path;
  // Reading opens the file for writing too where it may (never creating it): a store that a
  // crash cut short is then rolled back by the next connection, not left for a writer.
  const int flags = write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE;
  const int orc = sqlite3_open_v2(path.c_str(), &db->db, flags, nullptr);
  // A failed open can still leave a connection behind. Its message is read here, and vh_catdb's
  // destructor then closes it.
  if (orc != SQLITE_OK) return db_failure(db->db, orc, "cannot open the catalog " + path);
  // Set before check_schema, so that its BEGIN IMMEDIATE waits up to five seconds for another
  // writer instead of failing at once.
  sqlite3_busy_timeout(db->db, 5000);
  if (const int32_t rc = check_schema(db->db, write, path)) return rc;
  vh_catalog* c = new (std::nothrow) vh_catalog;
  if (!c) return VYR_HOST_E_NOMEM;
  c->db = std::move(db);
  c->library = library;
  c->name = name;
  c->writable = write;
  // The catalog is registered last, with its fields filled in, so a lookup from another thread
  // cannot find a half-built one. The earlier failure returns have nothing to unregister.
  std::lock_guard<std::mutex> lock(host->place_mutex);
  host->catalogs.insert(c);
  *out = c;
  return 0;
}

// The catalog leaves the set before it is deleted, so find_catalog cannot hand out a freed one.
void vh_catalog_close(vyr_host* host, vh_catalog* c) {
  {
    std::lock_guard<std::mutex> lock(host->place_mutex);
    host->catalogs.erase(c);
  }
  delete c;
}

// A query that fails answers false, just like a missing entry. The comparison is exact, so both
// names must already be in the upper-case form that vh_catalog_name gives.
bool vh_catalog_has(vh_catalog* c, const std::string& name, const std::string& type) {
  statement q(c->db->db, "SELECT 1 FROM entries WHERE name = ?1 AND type = ?2");
  if (!q) return false;
  sqlite3_bind_text(q.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  sqlite3_bind_text(q.st, 2, type.data(), static_cast<int>(type.size()), SQLITE_STATIC);
  return sqlite3_step(q.st) == SQLITE_ROW;
}

void vh_catalogs_close_all(vyr_host* host) {
  std::set<vh_catalog*> left;
  {
    std::lock_guard<std::mutex> lock(host->place_mutex);
    // The set is emptied under the lock; logging and closing the databases then happen without
    // holding it.
    left.swap(host->catalogs);
  }
  for (vh_catalog* c : left) {
    // A held catalog belongs to the search service, so no caller forgot it and no warning is due.
    if (!c->held)
      vh_logf(VYR_LOG_WARNING, "the catalog %s.%s was still open at close; closed",
              c->library.c_str(), c->name.c_str());
    delete c;
  }
}

int32_t vh_entry_finish(vh_stream* s) {
  if (!s->writing) return 0;
  // An unsound stream is turned away before any SQL runs, which is what keeps the old entry whole.
  if (!vh_stream_output_sound(s)) {
    vh_logf(VYR_LOG_ERROR, "The catalog entry %s was not stored: %s; the entry stays as it was.",
            s->what.c_str(), s->failed ? "a write to it failed" : "an error was reported while it was written");
    return VYR_HOST_E_IO;
  }
  // This is the stream's own share of the connection, so the entry can be stored even after its
  // catalog was closed.
  sqlite3* db = s->db->db;
  // Name and type are the primary key, so a second write of the same entry becomes an update. With
  // ?6 at 0 the bytes and time are replaced but the old description stays; a new row takes ?3 even
  // when it is empty.
  statement up(db,
               "INSERT INTO entries (name, type, description, bytes, modified)"
               " VALUES (?1, ?2, ?3, ?4, ?5)"
               " ON CONFLICT (name, type) DO UPDATE SET bytes = excluded.bytes,"
               " modified = excluded.modified,"
               " description = CASE WHEN ?6 THEN excluded.description ELSE description END");
  if (!up) return db_failure(db, sqlite3_errcode(db), "cannot store the catalog entry " + s->what);
  // SQLITE_STATIC makes SQLite use the stream's memory without a copy, so the stream must outlive
  // this statement. vh_host_entry_close drops it only after this function returns.
  sqlite3_bind_text(up.st, 1, s->entry_name.data(), static_cast<int>(s->entry_name.size()),
                    SQLITE_STATIC);
  sqlite3_bind_text(up.st, 2, s->entry_type.data(), static_cast<int>(s->entry_type.size()),
                    SQLITE_STATIC);
  sqlite3_bind_text(up.st, 3, s->description.data(), static_cast<int>(s->description.size()),
                    SQLITE_STATIC);
  // An empty entry is stored as an empty blob, not as NULL.
  static const uint8_t kNothing = 0;
  // A null pointer would bind NULL whatever the length, and the bytes column refuses NULL. The
  // address of kNothing with length 0 gives an empty blob.
  sqlite3_bind_blob64(up.st, 4, s->bytes.empty() ? &kNothing : s->bytes.data(),
                      s->bytes.size(), SQLITE_STATIC);
  sqlite3_bind_int64(up.st, 5, static_cast<sqlite3_int64>(time(nullptr)));
  sqlite3_bind_int(up.st, 6, s->has_description ? 1 : 0);
  const int rc = sqlite3_step(up.st);
  if (rc != SQLITE_DONE) return db_failure(db, rc, "cannot store the catalog entry " + s->what);
  // Stored only when committed: a transaction left open would be rolled back at the close.
  if (!sqlite3_get_autocommit(db)) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    vh_fail("cannot store the catalog entry " + s->what + ": it could not be committed");
    return VYR_HOST_E_IO;
  }
  return 0;
}

extern "C" {

int32_t vh_host_cat_open(host_catalog** catalog, cat_open_request* request, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (!catalog || !request) return VYR_HOST_E_BADARG;
  *catalog = nullptr;
  if (request->mode != CAT_OPEN_READ && request->mode != CAT_OPEN_WRITE) {
    vh_set_last_error("a catalog opens to read (1) or to write (8), not " +
                      std::to_string(request->mode));
    return VYR_HOST_E_BADARG;
  }
  std::string library, name;
  // A negative length becomes 0, which vh_catalog_name then refuses as an empty name.
  const size_t name_length = request->name_length > 0 ? static_cast<size_t>(request->name_length) : 0;
  // The length is compared with the field's size before the name is read, so an oversized length
  // cannot lead past the request.
  if (!vh_catalog_name(request->library, 8, kLibraryMax, library) ||
      name_length > sizeof request->name ||
      !vh_catalog_name(request->name, name_length, kNameMax, name)) {
    // The library field has eight bytes and may lack a NUL, hence strnlen. The message also caps
    // the name at 32 bytes, because this branch is reached with oversized lengths too.
    std::string lib(request->library, strnlen(request->library, 8));
    while (!lib.empty() && lib.back() == ' ') lib.pop_back();
    const std::string given = lib + "." +
                              std::string(request->name, name_length <= 32 ? name_length : 32);
    vh_place_failed(given, "not a library and catalog name: \"" + given + "\"");
    return VYR_HOST_E_BADNAME;
  }
  vh_catalog* c = nullptr;
  const int32_t rc = vh_catalog_open(host, library, name, request->mode == CAT_OPEN_WRITE, &c);
  if (rc != 0) return rc;
  *catalog = reinterpret_cast<host_catalog*>(c);
  return 0;
}

int32_t vh_host_cat_close(host_catalog* catalog, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  vh_catalog* c = find_catalog(host, catalog);
  // A catalog held by the search service is refused here, so a caller cannot close it while that
  // service relies on it.
  if (!c || c->held) return VYR_HOST_E_BADARG;
  vh_catalog_close(host, c);
  return 0;
}

// Reading: the entry's bytes, copied. Writing (create flag or write access): an empty
// stream whose bytes are stored when it is closed.
int32_t vh_host_entry_open(host_stream** stream, entry_open_request* request, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  if (!stream || !request) return VYR_HOST_E_BADARG;
  *stream = nullptr;
  vh_catalog* c = find_catalog(host, request->catalog);
  if (!c) {
    vh_set_last_error("the entry request names no open catalog");
    return VYR_HOST_E_BADARG;
  }
  const size_t name_length = request->name_length > 0 ? static_cast<size_t>(request->name_length) : 0;
  std::string name, type;
  if (name_length > sizeof request->name ||
      !vh_catalog_name(request->name, name_length, kNameMax, name) ||
      !vh_catalog_name(request->type, 8, kTypeMax, type)) {
    const std::string given = std::string(request->name, name_length <= 32 ? name_length : 32) +
                              "." + std::string(request->type, strnlen(request->type, 8));
    vh_place_failed(given, "not an entry name and type: \"" + given + "\"");
    return VYR_HOST_E_BADNAME;
  }
  // Either sign is enough: the create flag makes this a write even when the access field asks for
  // something else.
  const bool write = (request->create_flags & ENTRY_CREATE) || request->access == ENTRY_ACCESS_WRITE;
  if (write && !c->writable) {
    vh_place_failed(c->library + "." + c->name,
                    "the catalog " + c->library + "." + c->name + " is open for reading only");
    return VYR_HOST_E_READONLY;
  }
  const std::string what = c->library + "." + c->name + "." + name + "." + type;
  // From here on the stream is registered with the host, so the failure returns below must drop it
  // first.
  vh_stream* s = vh_stream_new(host, vh_stream::source::entry);
  if (!s) return VYR_HOST_E_NOMEM;
  s->writing = write;
  s->what = what;
  s->db = c->db;
  s->entry_name = name;
  s->entry_type = type;
  if (write) {
    int32_t n = request->desc_length;
    if (n < 0) n = 0;
    // The length is held between 0 and ENTRY_DESC_MAX before the copy, so -1 gives an empty
    // description.
    if (n > ENTRY_DESC_MAX) n = ENTRY_DESC_MAX;
    s->description.assign(request->desc, static_cast<size_t>(n));
    const size_t nul = s->description.find('\0');
    if (nul != std::string::npos) s->description.resize(nul);
    while (!s->description.empty() && s->description.back() == ' ') s->description.pop_back();
    // A blank description counts as none given, and vh_entry_finish then keeps the one already
    // stored.
    s->has_description = !s->description.empty();
  } else {
    statement q(c->db->db, "SELECT bytes FROM entries WHERE name = ?1 AND type = ?2");
    // If the prepare fails, this value remains and leads to the read failure below, not to the
    // branch for a missing entry.
    int rc = SQLITE_ERROR;
    if (q) {
      sqlite3_bind_text(q.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_text(q.st, 2, type.data(), static_cast<int>(type.size()), SQLITE_STATIC);
      rc = sqlite3_step(q.st);
    }
    if (rc == SQLITE_DONE) {
      vh_stream_drop(host, s);
      vh_place_failed(c->library + "." + c->name + "." + name,
                      "the catalog entry " + what + " does not exist");
      return HOST_S_NOTFOUND;
    }
    if (rc != SQLITE_ROW) {
      const int32_t status = db_failure(c->db->db, rc, "cannot read the catalog entry " + what);
      vh_stream_drop(host, s);
      return status;
    }
    // The pointer is valid only while q lives, so the bytes are copied into the stream. An empty
    // blob comes back as null, which the copy turns into zero bytes.
    const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(q.st, 0));
    const int n = sqlite3_column_bytes(q.st, 0);
    // A large entry can exhaust memory. The exception is caught here because it must not leave a
    // function with C linkage.
    try {
      s->bytes.assign(b, b + (b ? n : 0));
    } catch (const std::bad_alloc&) {
      vh_stream_drop(host, s);
      return VYR_HOST_E_NOMEM;
    }
  }
  *stream = &s->head;
  return 0;
}

int32_t vh_host_entry_close(host_stream* stream, uint32_t) {
  vyr_host* host = vh_current();
  if (!host) return HOST_S_NOTAVAIL;
  vh_stream* s = vh_stream_find(host, stream);
  if (!s || s->from != vh_stream::source::entry) return VYR_HOST_E_NOSTREAM;
  const int32_t rc = vh_entry_finish(s);
  // The stream goes away even when storing failed, so the caller learns of the failure from the
  // status and cannot close it again.
  vh_stream_drop(host, s);
  return rc;
}

int32_t vyr_host_open_objects(vyr_host* host) {
  if (!host) return 0;
  std::lock_guard<std::mutex> lock(host->place_mutex);
  int32_t n = static_cast<int32_t>(host->streams.size() + host->dirs.size());
  // Held catalogs are left out, so a search service that keeps some open does not look like a
  // caller's forgotten close.
  for (vh_catalog* c : host->catalogs) n += c->held ? 0 : 1;
  return n;
}

}  // extern "C"
