// Catalogs as SQLite databases of a library directory, and their entries as host streams:
// writing, reading, descriptions, failures that leave the old entry whole, names that never
// reach SQL text, and the catalog search.
#include <signal.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "host/places_fixture.h"

namespace {

// Stores, reads and damages catalog entries through the host's services and the module's location
// operations, then judges the result by opening the SQLite file over a separate connection. store
// and load go through open, the stream and close, while cat_open and entry_open fill the request
// records by hand to present names, types and modes of the test's choosing. The tests expect a
// store to take effect at the stream's close, so a failure before or during that close must leave
// the earlier row as it was. Tests that need a writer to die or run out of file space do it in a
// forked child and inspect the catalog from the parent.
struct row {
  bool found = false;
  std::string description, bytes;
};

// The row of an entry, read straight from the database.
row entry_row(const std::string& db_path, const std::string& name, const std::string& type) {
  // found stays false when the database does not open, the statement does not compile or no row
  // matches, so a missing row shows up as empty bytes.
  row r;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT description, bytes FROM entries WHERE name = ?1 AND type = ?2",
                       -1, &st, nullptr);
    // The type is matched without padding: a request carries "IMAGE" filled to eight characters,
    // the row holds the five letters alone.
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, type.c_str(), -1, SQLITE_TRANSIENT);
    // st is null when the statement did not compile, for example because the file has no entries
    // table.
    if (st && sqlite3_step(st) == SQLITE_ROW) {
      r.found = true;
      r.description = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      // The length must come from the column, since the patterns made by big() contain zero bytes.
      r.bytes.assign(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                     static_cast<size_t>(sqlite3_column_bytes(st, 1)));
    }
    sqlite3_finalize(st);
  }
  // Closed even after a failed open, because SQLite usually hands out a connection then too. The
  // statement has to be finalized first, or sqlite3_close refuses and the connection stays open.
  sqlite3_close(db);
  return r;
}

std::string integrity(const std::string& db_path) {
  sqlite3* db = nullptr;
  std::string out = "cannot open";
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    if (st && sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// A repeatable pattern whose i / 97 term keeps it from simply repeating every 256 bytes, so a lost
// or shifted block is noticed. With seed 'a' (97), byte 0 is 97, byte 1 is 128 and byte 97 is 97 +
// 3007 + 1 = 3105, cut to 33. Two seeds such as 'o' and 'n' differ at every index, so old and new
// contents cannot be confused.
std::string big(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 + i / 97);
  return s;
}

}  // namespace

class CatalogTest : public PlacesTest {
 protected:
  // The library GRAPH is the directory graph under root, and the catalog's name becomes a
  // lower-case file name.
  std::string picts() const { return root + "/graph/picts.vyrcat"; }

  // Writes an entry with a description through the services, as the module does after
  // taking DESC out of the options.
  int32_t store_described(const std::string& name, const std::string& bytes,
                          const std::string& desc) {
    host_catalog* c = nullptr;
    host_stream* s = nullptr;
    int32_t rc = cat_open(&c, "GRAPH", "PICTS", CAT_OPEN_WRITE);
    if (rc != 0) return rc;
    rc = entry_open(&s, c, name, true, "IMAGE   ", desc);
    if (rc == 0) {
      rc = write(s, bytes);
      // The stream is closed even after a failed write, and the first error wins: the close's
      // status is returned only when the write went well.
      const int32_t closed = HOST_SERVICE(host_entry_close)(s, 0);
      if (rc == 0) rc = closed;
    }
    // Reached also when the entry did not open, so the catalog is never left open by this helper.
    HOST_SERVICE(host_cat_close)(c, 0);
    return rc;
  }
  // Writes an entry through the module's location operations.
  int32_t store(const std::string& name, const std::string& bytes, const char* options = nullptr,
                int kind = 5) {
    // Kind 5 addresses an image entry and kind 6 a link entry; mode 2 opens for writing, mode 1
    // for reading.
    loc_handle* h = nullptr;
    const int32_t rc = open(pk(kind, {name}), 2, &h, options);
    if (rc != 0) return rc;
    const int32_t w = write(h->stream, bytes);
    // Closing comes before either status is looked at, so a failed write does not leave the handle
    // open.
    const int32_t closed = close(h);
    return w != 0 ? w : closed;
  }
  // Reads an entry through the module's location operations.
  std::string load(const std::string& name, int32_t* rc = nullptr, int kind = 5) {
    loc_handle* h = nullptr;
    const int32_t r = open(pk(kind, {name}), 1, &h);
    // Set before the early return: an empty entry and a failed open both give "", and only rc
    // tells them apart.
    if (rc) *rc = r;
    if (r != 0) return "";
    EXPECT_EQ(h->record_length, 32767);
    std::string out = drain(h->stream, 1000);
    close(h);
    return out;
  }

  // The services the module calls, for what the location operations do not reach.
  int32_t cat_open(host_catalog** c, const char* lib, const std::string& name, int32_t mode) {
    cat_open_request req{};
    // The library field is blank-padded to eight characters. The copy below is bounded by lib
    // alone, so lib may have at most eight.
    memset(req.library, ' ', 8);
    memcpy(req.library, lib, strlen(lib));
    // The true length is passed even when the copy below stops at 32 characters, which lets a test
    // present an overlong name without overrunning the field.
    req.name_length = static_cast<int16_t>(name.size());
    memcpy(req.name, name.data(), name.size() < 32 ? name.size() : 32);
    req.mode = mode;
    return HOST_SERVICE(host_cat_open)(c, &req, 0);
  }
  int32_t entry_open(host_stream** s, host_catalog* c, const std::string& name, bool write_it,
                     const char* type = "IMAGE   ", const std::string& desc = "") {
    entry_open_request req{};
    req.catalog = c;
    req.name_length = static_cast<int16_t>(name.size());
    memcpy(req.name, name.data(), name.size() < 32 ? name.size() : 32);
    // Exactly eight characters are copied, so type must come padded, as in "IMAGE   ".
    memcpy(req.type, type, 8);
    req.create_flags = write_it ? ENTRY_CREATE : 0;
    req.minus1 = -1;
    req.access = write_it ? ENTRY_ACCESS_WRITE : ENTRY_ACCESS_READ;
    req.desc_length = static_cast<int16_t>(desc.size());
    memcpy(req.desc, desc.data(), desc.size() < ENTRY_DESC_MAX ? desc.size() : ENTRY_DESC_MAX);
    return HOST_SERVICE(host_entry_open)(s, &req, 0);
  }
};

TEST_F(CatalogTest, EntryWrittenIsReadBackWithItsDescription) {
  const std::string bytes = big(100000, 'a');
  // The description is 7 + 249 = 256 characters long, blank-padded; the row below must hold only
  // the seven letters.
  ASSERT_EQ(store_described("LOGO", bytes, std::string("Company") + std::string(249, ' ')), 0)
      << vyr_host_last_error(host);
  row r = entry_row(picts(), "LOGO", "IMAGE");
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.description, "Company");
  EXPECT_EQ(r.bytes, bytes);
  EXPECT_EQ(load("graph.picts.logo"), bytes);  // names do not depend on case

  // Written again without a description: new bytes, the description kept.
  ASSERT_EQ(store("GRAPH.PICTS.LOGO", "second"), 0);
  r = entry_row(picts(), "LOGO", "IMAGE");
  EXPECT_EQ(r.description, "Company");
  EXPECT_EQ(r.bytes, "second");

  // A link entry is a row of its own type beside the image.
  ASSERT_EQ(store("GRAPH.PICTS.LOGO", "link", nullptr, 6), 0);
  EXPECT_EQ(entry_row(picts(), "LOGO", "IMAGELNK").bytes, "link");
  EXPECT_EQ(load("GRAPH.PICTS.LOGO", nullptr, 6), "link");
  // Reading the image again after storing the link shows that the type is part of an entry's
  // identity: the second row did not replace the first.
  EXPECT_EQ(load("GRAPH.PICTS.LOGO"), "second");
  // An empty entry is an entry.
  ASSERT_EQ(store("GRAPH.PICTS.BLANK", ""), 0);
  // Starts at a failure value, so the check below proves that the empty string came from a
  // successful open.
  int32_t rc = -1;
  EXPECT_EQ(load("GRAPH.PICTS.BLANK", &rc), "");
  EXPECT_EQ(rc, 0);
}

TEST_F(CatalogTest, DescriptionOptionReachesTheEntry) {
  // Here the description travels in the option text and the module has to take it out, whereas
  // store_described puts it straight into the request.
  ASSERT_EQ(store("GRAPH.PICTS.LOGO", "x", "DESC='A company logo'"), 0);
  EXPECT_EQ(entry_row(picts(), "LOGO", "IMAGE").description, "A company logo");
}

TEST_F(CatalogTest, EntryStreamRewindsAndEnds) {
  ASSERT_EQ(store("GRAPH.PICTS.E", "0123456789"), 0);
  loc_handle* h = nullptr;
  ASSERT_EQ(open(pk(5, {"GRAPH.PICTS.E"}), 1, &h), 0);
  // Ten bytes do not divide by three, nor by the four used after the rewind, so both passes finish
  // on a short piece.
  EXPECT_EQ(drain(h->stream, 3), "0123456789");
  // The stream has been read to its end by now; rewinding must clear that state as well as the
  // position.
  ASSERT_EQ(h->stream->functions->rewind(h->stream->handle, ""), 0);
  int32_t end = 0;
  EXPECT_EQ(drain(h->stream, 4, &end), "0123456789");
  EXPECT_EQ(end, HOST_S_EOD);
  close(h);
}

TEST_F(CatalogTest, MissingPlacesGiveTheirStatusesAndProbeCodes) {
  ASSERT_EQ(store("GRAPH.PICTS.LOGO", "x"), 0);
  // Each row pairs the status of opening a place with the code that probing it gives. The two are
  // separate scales: a missing entry is 3, a missing library 5 and a missing catalog 6.
  struct row_t {
    std::string name;
    int32_t status, probe;
  } rows[] = {
      {"GRAPH.PICTS.LOGO", 0, 0},
      {"GRAPH.PICTS.NONE", HOST_S_NOTFOUND, 3},
      {"GRAPH.NOCAT.LOGO", HOST_S_CATNOTFOUND, 6},
      {"NOLIB.PICTS.LOGO", VYR_HOST_E_NOLIBRARY, 5},
      {"EMPTY.PICTS.LOGO", VYR_HOST_E_NOLIBRARY, 5},  // mapped, but no directory
  };
  for (const row_t& r : rows) {
    int32_t rc = -1;
    load(r.name, &rc);
    EXPECT_EQ(rc, r.status) << r.name;
    EXPECT_EQ(probe(pk(5, {r.name})), r.probe) << r.name;
  }
  int32_t rc = 0;
  // Loaded again because the loop ended on a missing library, and the text below should describe
  // the missing catalog.
  load("GRAPH.NOCAT.LOGO", &rc);
  char text[256];
  vyr_host_status_text(host, rc, text, sizeof text);
  EXPECT_STREQ(text, "the catalog \"GRAPH.NOCAT\" was not found");
  // Writing makes a catalog, never a library directory.
  EXPECT_EQ(store("EMPTY.PICTS.LOGO", "x"), VYR_HOST_E_NOLIBRARY);
  EXPECT_FALSE(std::filesystem::exists(root + "/nowhere"));
}

TEST_F(CatalogTest, FailedStreamWriteLeavesTheOldEntryWhole) {
  const std::string old = big(50000, 'o');
  ASSERT_EQ(store_described("LOGO", old, "Old"), 0);
  loc_handle* h = nullptr;
  ASSERT_EQ(open(pk(5, {"GRAPH.PICTS.LOGO"}), 2, &h), 0);
  EXPECT_EQ(write(h->stream, big(40000, 'n')), 0);
  // Half-way the stream fails: a piece that claims bytes it does not give.
  EXPECT_EQ(h->stream->functions->write(h->stream->handle, nullptr, 4096, 0), VYR_HOST_E_BADARG);
  // This write reports success although the stream has already failed. The earlier failure has to
  // be remembered until the close, which then drops everything, including the 40000 good bytes.
  EXPECT_EQ(write(h->stream, "more"), 0);
  close(h);
  const row r = entry_row(picts(), "LOGO", "IMAGE");
  EXPECT_EQ(r.bytes, old);
  EXPECT_EQ(r.description, "Old");
  EXPECT_TRUE(log.contains("GRAPH.PICTS.LOGO.IMAGE was not stored")) << log.lines.size();
  EXPECT_EQ(load("GRAPH.PICTS.LOGO"), old);

  // The writer reports an error of its own while writing: nothing is stored either.
  ASSERT_EQ(open(pk(5, {"GRAPH.PICTS.LOGO"}), 2, &h), 0);
  EXPECT_EQ(write(h->stream, "GIF89a"), 0);
  // No stream call fails this time. An error logged between opening and closing is enough to make
  // the close discard the six bytes written.
  HOST_SERVICE(host_log)("%1zThe encoder gave up.");
  close(h);
  EXPECT_EQ(entry_row(picts(), "LOGO", "IMAGE").bytes, old);
}

TEST_F(CatalogTest, StorageFailingHalfWayLeavesTheOldEntryWhole) {
  const std::string old = big(100000, 'o');
  ASSERT_EQ(store("GRAPH.PICTS.LOGO", old), 0);
  ASSERT_EQ(store("GRAPH.PICTS.OTHER", "other"), 0);
  // Empties the stdio buffers before the fork, so the child does not start with a copy of pending
  // output.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file may not grow past 300 KB: storing a 1 MB entry fails in the middle of
    // writing the database.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is 307200 bytes: the catalog with its 100000-byte entry fits, the new entry of
    // 1048576 bytes does not. With the signal ignored, a write past the limit returns an error
    // instead of killing the child.
    rlimit limit{300 * 1024, 300 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    host_catalog* c = nullptr;
    host_stream* s = nullptr;
    if (cat_open(&c, "GRAPH", "PICTS", CAT_OPEN_WRITE) != 0 || entry_open(&s, c, "LOGO", true) != 0)
      _exit(2);
    // Writing to the stream must still succeed; the failure is wanted at the close, where the
    // entry goes into the database.
    if (write(s, big(1 << 20, 'n')) != 0) _exit(3);
    const int32_t rc = HOST_SERVICE(host_entry_close)(s, 0);
    // Exit code 0 means the close failed as wanted, 1 that it wrongly succeeded, 2 and 3 that the
    // test never got that far. _exit skips the exit handlers and destructors, which belong to the
    // parent.
    _exit(rc != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the store should have failed";
  EXPECT_EQ(integrity(picts()), "ok");
  EXPECT_EQ(entry_row(picts(), "LOGO", "IMAGE").bytes, old);
  // An entry that was not being written shares the file, so it shows whether the failed store
  // harmed its neighbours.
  EXPECT_EQ(load("GRAPH.PICTS.OTHER"), "other");
}

TEST_F(CatalogTest, WriterThatDiesBeforeClosingLeavesTheOldEntry) {
  ASSERT_EQ(store("GRAPH.PICTS.LOGO", "old"), 0);
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    loc_handle* h = nullptr;
    if (open(pk(5, {"GRAPH.PICTS.LOGO"}), 2, &h) != 0) _exit(2);
    // All the bytes are handed over, so only the missing close separates this from a complete
    // store.
    write(h->stream, big(200000, 'n'));
    _exit(0);  // no close
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(load("GRAPH.PICTS.LOGO"), "old");
}

TEST_F(CatalogTest, StoreCutShortInTheDatabaseIsRolledBackByTheNextReader) {
  const std::string old = big(300000, 'o');
  ASSERT_EQ(store("GRAPH.PICTS.LOGO", old), 0);
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A writer that dies in the middle of its transaction, after changed pages reached the
    // database file: what a crash during a store leaves behind.
    sqlite3* db = nullptr;
    // Bypasses the host, because the transaction must be abandoned at a point the services offer
    // no way to stop at.
    if (sqlite3_open(picts().c_str(), &db) != SQLITE_OK) _exit(2);
    // A cache of one page forces SQLite to spill changed pages into the file before any commit,
    // after saving the old pages in the journal. Without it the update could stay in memory and
    // leave nothing to roll back.
    const int rc = sqlite3_exec(db,
                                "PRAGMA cache_size = 1; BEGIN;"
                                "UPDATE entries SET bytes = zeroblob(600000) WHERE name = 'LOGO'",
                                nullptr, nullptr, nullptr);
    // Leaves without COMMIT or sqlite3_close, either of which would settle the transaction and
    // remove the journal.
    _exit(rc == SQLITE_OK ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Guards the test itself: without a leftover journal the load below would succeed without any
  // recovery.
  ASSERT_TRUE(std::filesystem::exists(picts() + "-journal"));  // left hot
  // The host must be the first to open the damaged file; calling integrity or entry_row earlier
  // could do the recovery in its place.
  EXPECT_EQ(load("GRAPH.PICTS.LOGO"), old);
  EXPECT_FALSE(std::filesystem::exists(picts() + "-journal"));  // the reader rolled it back
  EXPECT_EQ(integrity(picts()), "ok");
}

TEST_F(CatalogTest, NamesNeverBecomeSqlOrPaths) {
  ASSERT_EQ(store("GRAPH.PICTS.LOGO", "kept"), 0);
  host_catalog* c = nullptr;
  ASSERT_EQ(cat_open(&c, "GRAPH", "PICTS", CAT_OPEN_WRITE), 0);
  host_stream* s = nullptr;
  // The quote and the statement after it must be refused as a name. The type is checked in the
  // same way below, and 33 characters are one more than a name may have.
  EXPECT_EQ(entry_open(&s, c, "X');DROP TABLE entries;--", true), VYR_HOST_E_BADNAME);
  EXPECT_EQ(entry_open(&s, c, "LOGO", false, "IMA'GE  "), VYR_HOST_E_BADNAME);
  EXPECT_EQ(entry_open(&s, c, std::string(33, 'A'), false), VYR_HOST_E_BADNAME);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(HOST_SERVICE(host_cat_close)(c, 0), 0);
  host_catalog* other = nullptr;
  // A catalog's name becomes part of a file path, so dots and slashes are refused in it, and a
  // slash in the library's name too.
  EXPECT_EQ(cat_open(&other, "GRAPH", "../../etc", CAT_OPEN_WRITE), VYR_HOST_E_BADNAME);
  EXPECT_EQ(cat_open(&other, "GR/PH", "PICTS", CAT_OPEN_READ), VYR_HOST_E_BADNAME);
  // 3 is neither the read nor the write mode, hence a bad argument and not a bad name.
  EXPECT_EQ(cat_open(&other, "GRAPH", "PICTS", 3), VYR_HOST_E_BADARG);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(load("GRAPH.PICTS.LOGO"), "kept");
}

TEST_F(CatalogTest, ARefusedNameIsShownWithoutItsPadding) {
  host_catalog* c = nullptr;
  const int32_t rc = cat_open(&c, "PICS", "HOL-IDAY", CAT_OPEN_READ);  // library blank-padded
  ASSERT_EQ(rc, VYR_HOST_E_BADNAME);
  char text[256];
  vyr_host_status_text(host, rc, text, sizeof text);
  // cat_open fills PICS to eight characters. The message has to join the trimmed library to the
  // name, and the last-error text is held to the same rule.
  EXPECT_NE(std::string(text).find("\"PICS.HOL-IDAY\""), std::string::npos) << text;
  EXPECT_EQ(std::string(text).find("PICS "), std::string::npos) << text;
  EXPECT_EQ(std::string(vyr_host_last_error(host)).find("PICS "), std::string::npos)
      << vyr_host_last_error(host);
}

TEST_F(CatalogTest, FileThatIsNotACatalogIsLeftAlone) {
  put("graph/junk.vyrcat", "this is not a database at all, just some text");
  sqlite3* db = nullptr;
  // A valid SQLite database with somebody else's table, so recognising the file format is not
  // enough to accept it as a catalog.
  ASSERT_EQ(sqlite3_open((root + "/graph/foreign.vyrcat").c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE other (x); INSERT INTO other VALUES (1)", nullptr, nullptr,
               nullptr);
  sqlite3_close(db);
  // Both files are captured once the connection is closed. After four refused opens, reading and
  // writing each, they must be the same byte for byte: opening for writing may not add tables to
  // them.
  const std::string junk = get("graph/junk.vyrcat");
  const std::string foreign = get("graph/foreign.vyrcat");
  for (const char* name : {"JUNK", "FOREIGN"}) {
    for (int32_t mode : {CAT_OPEN_READ, CAT_OPEN_WRITE}) {
      host_catalog* c = nullptr;
      EXPECT_EQ(cat_open(&c, "GRAPH", name, mode), VYR_HOST_E_BADCATALOG) << name << mode;
      EXPECT_EQ(c, nullptr);
    }
  }
  EXPECT_EQ(get("graph/junk.vyrcat"), junk);
  EXPECT_EQ(get("graph/foreign.vyrcat"), foreign);
}

TEST_F(CatalogTest, ReadOnlyCatalogAndEntryOutlivingItsCatalog) {
  ASSERT_EQ(store("GRAPH.PICTS.LOGO", "v1"), 0);
  host_catalog* c = nullptr;
  host_stream* s = nullptr;
  ASSERT_EQ(cat_open(&c, "GRAPH", "PICTS", CAT_OPEN_READ), 0);
  // The refusal comes when the entry is opened, before any bytes are taken.
  EXPECT_EQ(entry_open(&s, c, "LOGO", true), VYR_HOST_E_READONLY);
  EXPECT_EQ(HOST_SERVICE(host_cat_close)(c, 0), 0);

  // The module closes an entry before its catalog; another order still stores the entry.
  ASSERT_EQ(cat_open(&c, "GRAPH", "PICTS", CAT_OPEN_WRITE), 0);
  ASSERT_EQ(entry_open(&s, c, "LOGO", true), 0);
  // The entry's stream is still open here, so it has to keep what it needs of the catalog until
  // its own close.
  EXPECT_EQ(HOST_SERVICE(host_cat_close)(c, 0), 0);
  EXPECT_EQ(write(s, "v2"), 0);
  EXPECT_EQ(HOST_SERVICE(host_entry_close)(s, 0), 0);
  EXPECT_EQ(load("GRAPH.PICTS.LOGO"), "v2");
  // s still holds the old address; the host must recognise that it no longer names an open stream.
  EXPECT_EQ(HOST_SERVICE(host_entry_close)(s, 0), VYR_HOST_E_NOSTREAM);  // closed already
}

TEST_F(CatalogTest, AStoreThatMeetsAnotherReaderOfTheCatalogFails) {
  ASSERT_EQ(store("GRAPH.PICTS.LOGO", "v1"), 0);
  // Another process's connection holds a read transaction past the busy timeout.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(picts().c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // BEGIN alone takes no lock. The SELECT takes the shared lock, which is held until COMMIT and
  // keeps a writer from finishing its own transaction.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT count(*) FROM entries;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The store waits out the busy timeout first, so this line takes noticeable time.
  EXPECT_EQ(store("GRAPH.PICTS.LOGO", "v2"), HOST_S_INUSE);
  EXPECT_TRUE(log.contains("database is locked"))
      << (log.lines.empty() ? "" : log.lines.back().second);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(entry_row(picts(), "LOGO", "IMAGE").bytes, "v1");
  // Once it has let go the store goes through.
  EXPECT_EQ(store("GRAPH.PICTS.LOGO", "v3"), 0);
  EXPECT_EQ(load("GRAPH.PICTS.LOGO"), "v3");
}

TEST_F(CatalogTest, ACatalogFileIsWrittenInPlaceAndNotWhenWriteProtected) {
  ASSERT_EQ(store("GRAPH.PICTS.LOGO", "v1"), 0);
  // SQLite writes the file itself: its mode and hard links stay.
  ASSERT_EQ(chmod(picts().c_str(), 0600), 0);
  // A second name for the same file: if a store wrote a new file and renamed it into place, this
  // name would still show v1 and the link count would drop to 1.
  std::filesystem::create_hard_link(picts(), root + "/second-name.vyrcat");
  ASSERT_EQ(store("GRAPH.PICTS.LOGO", "v2"), 0);
  struct stat st {};
  ASSERT_EQ(stat(picts().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(entry_row(root + "/second-name.vyrcat", "LOGO", "IMAGE").bytes, "v2");
  // Write-protected, it is refused like any other file, and can still be read.
  ASSERT_EQ(chmod(picts().c_str(), 0444), 0);
  loc_handle* h = nullptr;
  EXPECT_EQ(open(pk(5, {"GRAPH.PICTS.LOGO"}), 2, &h), VYR_HOST_E_PROTECTED);
  EXPECT_EQ(load("GRAPH.PICTS.LOGO"), "v2");
  EXPECT_EQ(entry_row(picts(), "LOGO", "IMAGE").bytes, "v2");
}

TEST_F(CatalogTest, WritersOnSeveralThreadsShareANewCatalog) {
  constexpr int kThreads = 4, kEach = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread touches only its own element, so no lock is
  // needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      // Every thread works with a task of its own and frees it before ending.
      host_task* own = vyr_host_task_new(host);
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "GRAPH.SHARED.E" + std::to_string(t) + "_" + std::to_string(i);
        loc_handle* h = nullptr;
        // The module's slots are called directly so that the thread's own task can be passed. The
        // catalog does not exist yet, so the first stores may compete to create it.
        int32_t rc = op<igname_fn>(IMG_SLOT_IGNAME)(own, alloc(), pk(5, {name}).c_str(), nullptr, &h);
        if (rc == 0) rc = op<igopen_fn>(IMG_SLOT_IGOPEN)(own, alloc(), 2, 0, h);
        if (rc == 0) rc = write(h->stream, name);
        // A handle can exist even if opening failed, so closing depends on h and not on rc. The
        // close's status is not counted; the rows read back below show whether each store arrived.
        if (h) op<igclose_fn>(IMG_SLOT_IGCLOSE)(own, h);
        failures[static_cast<size_t>(t)] += rc != 0;
      }
      vyr_host_task_free(host, own);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << t;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      const std::string entry = "E" + std::to_string(t) + "_" + std::to_string(i);
      // Each entry holds its own full name, such as GRAPH.SHARED.E2_5 for thread 2 and round 5, so
      // bytes stored under the wrong name are caught.
      EXPECT_EQ(entry_row(root + "/graph/shared.vyrcat", entry, "IMAGE").bytes,
                "GRAPH.SHARED." + entry);
    }
}

class CatalogSearchTest : public CatalogTest {
 protected:
  // Set in the constructor because the list must be in place before SetUp runs. The middle word is
  // malformed on purpose and must be reported and skipped without losing the catalog after it.
  CatalogSearchTest() { search = "GRAPH.SHARED bad-word GRAPH.COMMON"; }
};

TEST_F(CatalogSearchTest, EntryMissingFromItsCatalogIsFoundInTheSearchList) {
  EXPECT_TRUE(task()->options & TASK_OPT_CATSEARCH);
  EXPECT_TRUE(log.contains("\"bad-word\" in the catalog search list"));
  // LOGO is only in the last listed catalog, ICON in both listed ones and OWN in the named catalog
  // as well as a listed one, so each load below has one right answer.
  ASSERT_EQ(store("GRAPH.COMMON.LOGO", "common logo"), 0);
  ASSERT_EQ(store("GRAPH.SHARED.ICON", "shared icon"), 0);
  ASSERT_EQ(store("GRAPH.COMMON.ICON", "common icon"), 0);
  ASSERT_EQ(store("GRAPH.PICTS.OWN", "own"), 0);
  ASSERT_EQ(store("GRAPH.COMMON.OWN", "common own"), 0);

  EXPECT_EQ(load("GRAPH.PICTS.OWN"), "own");            // the named catalog holds it
  EXPECT_EQ(load("GRAPH.PICTS.ICON"), "shared icon");   // the first listed catalog wins
  EXPECT_EQ(load("GRAPH.NOCAT.LOGO"), "common logo");   // also when the named one is missing
  int32_t rc = 0;
  load("GRAPH.PICTS.NONE", &rc);
  EXPECT_EQ(rc, HOST_S_NOTFOUND);  // found nowhere: the named catalog's own answer
}
