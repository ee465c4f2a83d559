// igopen / igclose / igopenname over the scripted places: the requests each kind sends,
// the statuses passed through, and that every failure closes what it opened.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>

#include "location/fake_places.h"
#include "location/packed.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Sets up a small world of places and checks after each test that every place and block was given
// back. th must be declared before fp, which registers its services there. TearDown closes just
// the handle in h, so a test that opens a second one has to close the first and null h itself.
struct places : ::testing::Test {
  test_host th;
  fake_places fp{th};
  check_alloc alloc;
  loc_handle* h = nullptr;

  void SetUp() override {
    // a.gif exists both as a plain file and as a member of /img, so the same picture can be
    // reached through either kind of name.
    fp.files = {"/img/a.gif", "/img/ref.gif"};
    fp.named_refs["MYREF"] = "/img/ref.gif";
    fp.named_refs["MYDIR"] = "/img";
    fp.dirs["/img"] = {"a.gif", "b.gif"};
    fp.catalogs["GRAPH.PICTS"]["LOGO"] = {"IMAGE   "};
    fp.catalogs["GRAPH.PICTS"]["LINK"] = {"IMAGELNK"};
  }
  void TearDown() override {
    if (h) {
      // igclose does not free a handle marked LOC_F_KEEP; without clearing the flag the allocation
      // check below would report it.
      h->flags &= ~static_cast<uint32_t>(LOC_F_KEEP);
      igclose(&th.task, h);
    }
    EXPECT_TRUE(fp.all_closed()) << "refs " << fp.open_refs << " files " << fp.open_files
                                 << " dirs " << fp.open_dirs << " members " << fp.open_members
                                 << " catalogs " << fp.open_catalogs << " entries "
                                 << fp.open_entries;
    EXPECT_TRUE(alloc.clean()) << alloc.report();
  }
  // Decodes the name and opens the resulting handle. h stays set when igopen fails, so the test
  // can look at it and must still close it. The defaults, mode 1 and access 2, are those of a
  // read.
  int32_t open(const std::string& name, int32_t mode = 1, uint32_t access = 2,
               const char* options = nullptr) {
    EXPECT_EQ(0, igname(&th.task, alloc, name.c_str(), options, &h));
    if (!h) return -1;
    return igopen(&th.task, alloc, mode, access, h);
  }
  // Asks for a keyword that is not in the text. The outcome does not matter unless it is
  // IMG_E_NOTAVAIL, which means there is no parser. The log is cleared so the probe leaves no
  // messages for later checks.
  bool desc_parser_available() {
    // The option parser is its own operation; without it DESC cannot be parsed.
    char text[] = "A";
    int32_t flag = 0;
    const int32_t rc = igkwarg(alloc, text, KW_CONSUME, 1, kw_desc{KW_FLAG, "B", &flag, 0});
    th.log.clear();
    return rc != IMG_E_NOTAVAIL;
  }
};

}  // namespace

TEST_F(places, PhysicalFileForReading) {
  ASSERT_EQ(0, open("/img/a.gif"));
  ASSERT_NE(h->stream, nullptr);
  // Comes from the stream_info answer, which the fake fills from its record_length of 80.
  EXPECT_EQ(h->record_length, 80);
  EXPECT_EQ(h->container, nullptr);
  EXPECT_EQ(std::string(h->assigned_ref, 3), "TMP");
  EXPECT_EQ(fp.last_file_request.open_flags, 0x1021u);
  EXPECT_EQ(fp.last_file_request.access_flags, 0x42u);
  EXPECT_EQ(fp.last_file_request.unset, HOST_REQ_UNSET);
  EXPECT_EQ(fp.last_file_request.record_length, 6);
  EXPECT_TRUE(fp.called("stream_info 4"));
  EXPECT_EQ(fp.open_refs, 1);
  EXPECT_EQ(0, igclose(&th.task, h));
  h = nullptr;
  EXPECT_TRUE(fp.called("clear TMP"));
}

TEST_F(places, WritingMergesTheWritersOpenFlagsAndFileType) {
  ASSERT_EQ(0, igname(&th.task, alloc, "/img/a.gif", nullptr, &h));
  // Just the first of the two flag words reaches the host for this write: 0x20 appears in the
  // request below, 0x40 of the second does not.
  h->out_open_flags[0] = 0x20;
  h->out_open_flags[1] = 0x40;
  h->out_file_type = 0x77;
  ASSERT_EQ(0, igopen(&th.task, alloc, 2, 0x8, h));
  EXPECT_EQ(fp.last_file_request.open_flags, 0x20u | 2u | 0x1000u);
  // The caller's access is combined with 0x40: 8 gives 0x48 here, as 2 gives 0x42 when reading.
  EXPECT_EQ(fp.last_file_request.access_flags, 0x48u);
  EXPECT_EQ(fp.last_file_request.record_length, 0x77);
}

TEST_F(places, FailedFileOpenClearsTheReferenceAndMarksTheRecordLength) {
  EXPECT_EQ(HOST_S_NOTFOUND, open("/img/missing.gif"));
  EXPECT_EQ(h->record_length, HOST_REQ_UNSET);
  EXPECT_EQ(h->stream, nullptr);
  // Checked before igclose, so it is the failed igopen itself that gave the temporary reference
  // back.
  EXPECT_EQ(fp.open_refs, 0);
  fp.file_open_status = HOST_S_INUSE;
  igclose(&th.task, h);
  h = nullptr;
  EXPECT_EQ(HOST_S_INUSE, open("/img/a.gif"));
}

TEST_F(places, AssignedReference) {
  ASSERT_EQ(0, open(pk(3, {"MYREF"})));
  EXPECT_TRUE(fp.called("file_open MYREF"));
  // A reference the caller already has is used under its own name. igopen assigns no temporary
  // one, so igclose has none to clear.
  EXPECT_FALSE(fp.called("assign"));
  igclose(&th.task, h);
  h = nullptr;
  EXPECT_FALSE(fp.called("clear"));
  // Nine characters are one too many.
  EXPECT_EQ(HOST_S_REFTOOLONG, open(pk(3, {"ABCDEFGHI"})));
  // Refused before the host is asked, not cut to eight characters and tried.
  EXPECT_FALSE(fp.called("file_open ABCDEFGH"));
}

TEST_F(places, NoNameGivesTheNoNameStatus) {
  // Three ways to have no name: empty text, blanks alone, and a packed catalog name with no parts.
  for (const std::string& name : {std::string(""), std::string("   "), pk(5, {})}) {
    SCOPED_TRACE(name);
    th.msg_args.clear();
    EXPECT_EQ(HOST_S_NONAME, open(name));
    ASSERT_EQ(th.msg_args.size(), 1u);
    ASSERT_EQ(th.msg_args[0].size(), 2u);
    EXPECT_EQ(th.msg_args[0][0], "\x01");  // the word 1 (the host drops the zero bytes)
    EXPECT_EQ(th.msg_args[0][1], " ");
    // The name is judged first, so no place service has been called at this point.
    EXPECT_TRUE(fp.calls.empty());
    igclose(&th.task, h);
    h = nullptr;
  }
}

TEST_F(places, DirectoryMember) {
  ASSERT_EQ(0, open(pk(2, {"/img", "b.gif"})));
  EXPECT_NE(h->stream, nullptr);
  // The container is the open directory. It has to stay open as long as the member's stream and is
  // closed after it.
  EXPECT_NE(h->container, nullptr);
  EXPECT_TRUE(fp.called("member_open b.gif|        "));
  EXPECT_EQ(fp.open_dirs, 1);
  igclose(&th.task, h);
  h = nullptr;
  EXPECT_EQ(fp.open_dirs, 0);
  EXPECT_TRUE(fp.called("clear TMP"));
}

TEST_F(places, DirectoryMemberFailures) {
  struct tcase {
    const char* what;
    std::string name;
    int32_t rc;
  } cases[] = {
      {"missing member", pk(2, {"/img", "c.gif"}), HOST_S_NOTFOUND},
      {"missing directory", pk(2, {"/nop", "a.gif"}), HOST_S_NOTFOUND},
      {"member part missing", pk(2, {"/img"}), HOST_S_MISSINGPART},
      {"reference too long", pk(4, {"MYDIRXXXX", "a.gif"}), HOST_S_REFTOOLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.rc, open(c.name));
    EXPECT_EQ(h->stream, nullptr);
    EXPECT_EQ(h->container, nullptr);
    // Comes before igclose on purpose: igopen must undo the reference and the directory itself
    // when a later step fails.
    EXPECT_TRUE(fp.all_closed());
    igclose(&th.task, h);
    h = nullptr;
  }
  // Kind 4 names its directory through a reference, here MYDIR for /img. TearDown closes this
  // handle.
  ASSERT_EQ(0, open(pk(4, {"MYDIR", "a.gif"})));
}

TEST_F(places, CatalogEntryFromADottedName) {
  ASSERT_EQ(0, open(pk(5, {"GRAPH.PICTS.LOGO"})));
  // The library goes out as a field of eight padded with blanks; catalog and entry names go out
  // with a length and no padding.
  EXPECT_EQ(std::string(fp.last_cat_request.library, 8), "GRAPH   ");
  EXPECT_EQ(fp.last_cat_request.name_length, 5);
  EXPECT_EQ(std::string(fp.last_cat_request.name, 5), "PICTS");
  EXPECT_EQ(fp.last_cat_request.mode, 1);
  const entry_open_request& e = fp.last_entry_request;
  EXPECT_EQ(std::string(e.name, static_cast<size_t>(e.name_length)), "LOGO");
  EXPECT_EQ(std::string(e.type, 8), "IMAGE   ");
  EXPECT_EQ(e.create_flags, 0u);
  EXPECT_EQ(e.minus1, -1);
  EXPECT_EQ(e.access, 1);
  EXPECT_EQ(e.desc_length, 0);
  // A catalog entry gets this fixed record length, not the 80 that the fake would report for a
  // stream.
  EXPECT_EQ(h->record_length, 32767);
  EXPECT_NE(h->stream, nullptr);
  EXPECT_NE(h->container, nullptr);
  igclose(&th.task, h);
  h = nullptr;
  EXPECT_TRUE(fp.called("entry_close"));
  EXPECT_TRUE(fp.called("cat_close"));
}

TEST_F(places, CatalogEntryFromThreePartsAndForWriting) {
  ASSERT_EQ(0, open(pk(5, {"GRAPH", "PICTS", "NEW"}), 2));
  // Mode 2 opens the catalog with 8 instead of 1, sets the create flag and asks for access 2.
  EXPECT_EQ(fp.last_cat_request.mode, 8);
  EXPECT_EQ(fp.last_entry_request.create_flags, 1u);
  EXPECT_EQ(fp.last_entry_request.access, 2);
  // The entry did not exist before; the fake adds it because the request carried the create flag.
  EXPECT_TRUE(fp.catalogs["GRAPH.PICTS"].count("NEW"));
}

TEST_F(places, LinkEntryHasABlankDescription) {
  ASSERT_EQ(0, open(pk(6, {"GRAPH.PICTS.LINK"})));
  const entry_open_request& e = fp.last_entry_request;
  EXPECT_EQ(std::string(e.type, 8), "IMAGELNK");
  // A link sends a full description field of 256 blanks, whereas an image entry opened for reading
  // sends length 0.
  EXPECT_EQ(e.desc_length, 256);
  EXPECT_EQ(std::string(e.desc, 256), std::string(256, ' '));
}

TEST_F(places, CloseReportsTheFirstCloseThatFailedAndStillReleasesTheHandle) {
  // A written file or entry is committed when it is closed, so a failed close is the
  // caller's failure; the other closes are still made.
  const int32_t full = static_cast<int32_t>(0x800010ACu), other = static_cast<int32_t>(0x80001234u);
  // rc is the status igclose must return, and closed_too names a close that must follow the failed
  // one. In the entry case both closes fail, and the entry's status wins because the entry is
  // closed before its catalog.
  struct tcase {
    const char* what;
    std::string name;
    std::map<std::string, int32_t> status;
    int32_t rc;
    const char* closed_too;
  } cases[] = {
      {"file", "/img/a.gif", {{"file_close", full}}, full, nullptr},
      {"member", pk(2, {"/img", "a.gif"}), {{"member_close", full}}, full, "dir_close"},
      {"directory", pk(2, {"/img", "a.gif"}), {{"dir_close", other}}, other, nullptr},
      {"entry", pk(5, {"GRAPH.PICTS.LOGO"}), {{"entry_close", full}, {"cat_close", other}}, full,
       "cat_close"},
      {"catalog", pk(5, {"GRAPH.PICTS.LOGO"}), {{"cat_close", other}}, other, nullptr},
      {"none fails", "/img/a.gif", {}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the whole map, so no status is left over from the case before.
    fp.close_status = c.status;
    fp.calls.clear();
    ASSERT_EQ(0, open(c.name, 2));
    EXPECT_EQ(c.rc, igclose(&th.task, h));
    h = nullptr;
    if (c.closed_too) {
      EXPECT_TRUE(fp.called(c.closed_too));
    }
    EXPECT_TRUE(fp.all_closed());
  }
  fp.close_status.clear();
}

TEST_F(places, CatalogNameProblems) {
  // A missing or blank piece is HOST_S_MISSINGPART, and a name that is too long is IMG_E_BADOPT:
  // nine characters for a library field of eight, 33 for a catalog name. The host's own answers
  // pass through unchanged. LINK exists, but with type IMAGELNK, so an image open does not find
  // it.
  struct tcase {
    const char* what;
    std::string name;
    int32_t rc;
  } cases[] = {
      {"no entry", pk(5, {"GRAPH.PICTS"}), HOST_S_MISSINGPART},
      {"blank catalog", pk(5, {"GRAPH. .X"}), HOST_S_MISSINGPART},
      {"blank entry of three", pk(5, {"L", "C", "  "}), HOST_S_MISSINGPART},
      {"library of nine", pk(5, {"LIBRARY9X.C.E"}), IMG_E_BADOPT},
      {"catalog of 33", pk(5, {"L." + std::string(33, 'c') + ".E"}), IMG_E_BADOPT},
      {"missing catalog", pk(5, {"GRAPH.NONE.X"}), HOST_S_CATNOTFOUND},
      {"missing entry", pk(5, {"GRAPH.PICTS.X"}), HOST_S_NOTFOUND},
      {"entry of the other type", pk(5, {"GRAPH.PICTS.LINK"}), HOST_S_NOTFOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.rc, open(c.name));
    EXPECT_EQ(h->stream, nullptr);
    EXPECT_TRUE(fp.all_closed());
    igclose(&th.task, h);
    h = nullptr;
  }
}

TEST_F(places, TooFewPartsNameTheLocationGiven) {
  // The message shows what the user gave. Separate parts are joined with dots, and blanks are
  // kept: "L", "C" and two blanks show as "L.C." followed by both blanks.
  const struct {
    std::string name;
    const char* shown;
  } cases[] = {
      {pk(2, {"/img"}), "/img"},
      {pk(5, {"GRAPH.PICTS"}), "GRAPH.PICTS"},
      {pk(5, {"L", "C", "  "}), "L.C.  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    th.msg_args.clear();
    EXPECT_EQ(HOST_S_MISSINGPART, open(c.name));
    ASSERT_EQ(th.msg_args.size(), 1u);
    EXPECT_EQ(th.msg_args[0], std::vector<std::string>{c.shown});
    igclose(&th.task, h);
    h = nullptr;
  }
}

TEST_F(places, CatFormatTurnsAFileNameIntoACatalogEntry) {
  ASSERT_EQ(0, igname(&th.task, alloc, "GRAPH.PICTS.LOGO", nullptr, &h));
  // The format is a field of eight bytes without a terminator, hence the padded text and memcpy.
  // It has to be set between igname and igopen, because igopen is what changes the kind and splits
  // the plain name at its dots.
  memcpy(h->format, "CAT     ", 8);
  ASSERT_EQ(0, igopen(&th.task, alloc, 1, 2, h));
  EXPECT_EQ(h->kind, LOC_CATIMAGE);
  EXPECT_EQ(h->record_length, 32767);
  EXPECT_FALSE(fp.called("assign"));
  EXPECT_TRUE(fp.called("entry_open LOGO IMAGE   "));
}

TEST_F(places, CatalogSearchService) {
  offer_catalog_search(th);
  // The service answers 0: the catalog is opened as usual.
  ASSERT_EQ(0, open(pk(5, {"GRAPH.PICTS.LOGO"})));
  // There is no "?" in front, so the offered service itself was passed. It is asked before the
  // catalog is opened, with the names already split.
  EXPECT_EQ(fp.last_lookup, "GRAPH|PICTS|LOGO|IMAGE   |2");
  EXPECT_TRUE(fp.called("cat_open GRAPH.PICTS"));
  igclose(&th.task, h);
  h = nullptr;

  // It gives its own catalog: used and never closed.
  fp.calls.clear();
  fp.lookup_status = 1;
  fp.lookup_gives_catalog = true;
  // The key has to equal the text behind search_catalog(), since the fake finds the entries
  // through that string.
  fp.catalogs["SEARCH"]["LOGO"] = {"IMAGE   "};
  ASSERT_EQ(0, open(pk(5, {"GRAPH.PICTS.LOGO"})));
  // This flag records that the catalog belongs to someone else, so igclose must leave it open.
  EXPECT_TRUE(h->flags & LOC_F_FOREIGN_CONTAINER);
  EXPECT_FALSE(fp.called("cat_open"));
  igclose(&th.task, h);
  h = nullptr;
  EXPECT_FALSE(fp.called("cat_close"));

  // It answers without a catalog: nothing to open, and no failure.
  fp.calls.clear();
  fp.lookup_gives_catalog = false;
  // lookup_status is still 1, so the service claims the name but hands over no catalog. igopen
  // then returns 0 with a null stream, which means a caller has to test the stream as well as the
  // status.
  ASSERT_EQ(0, open(pk(5, {"GRAPH.PICTS.LOGO"})));
  EXPECT_EQ(h->stream, nullptr);
  EXPECT_FALSE(fp.called("entry_open"));
  igclose(&th.task, h);
  h = nullptr;

  // Writing never asks it.
  fp.calls.clear();
  // The service is still offered here; it is the write mode that keeps igopen from asking it.
  ASSERT_EQ(0, open(pk(5, {"GRAPH.PICTS.NEW"}), 2));
  EXPECT_FALSE(fp.called("cat_lookup"));
}

TEST_F(places, EntryOpenFailureClosesTheCatalog) {
  fp.entry_open_status = HOST_S_INUSE;
  EXPECT_EQ(HOST_S_INUSE, open(pk(5, {"GRAPH.PICTS.LOGO"})));
  // The catalog was opened first, so the failed entry open has to close it again before the status
  // is returned.
  EXPECT_TRUE(fp.called("cat_close"));
}

TEST_F(places, DescriptionOf256IsStoredAnd257Refused) {
  // Without the parser the DESC option cannot be read at all, so the test is skipped, not failed.
  if (!desc_parser_available()) GTEST_SKIP() << "the option parser is not built in";
  const std::string d256(256, 'd'), d257(257, 'd');
  ASSERT_EQ(0, open(pk(5, {"GRAPH.PICTS.LOGO"}), 2, 2,
                    ("$NOMENU DESC='" + d256 + "' QUALITY=9").c_str()));
  EXPECT_EQ(fp.last_entry_request.desc_length, 256);
  EXPECT_EQ(std::string(fp.last_entry_request.desc, 256), d256);
  // The 1 is the create flag of an ordinary write; 0x10 is added with $NOMENU among the options.
  EXPECT_EQ(fp.last_entry_request.create_flags, 0x11u);
  // Options handled here are cut out of the handle's text. The blank before QUALITY is left, and
  // the format module does not see $NOMENU or DESC.
  EXPECT_STREQ(h->options, " QUALITY=9");  // the rest goes on to the format module
  igclose(&th.task, h);
  h = nullptr;

  // Clears what the first half recorded, so the checks with back() and called() below concern the
  // second open alone.
  th.msg_args.clear();
  th.error_signals.clear();
  fp.calls.clear();
  EXPECT_EQ(IMG_E_BADVALUE,
            open(pk(5, {"GRAPH.PICTS.LOGO"}), 2, 2, ("DESC='" + d257 + "'").c_str()));
  // The length is checked before the entry is opened, so a refused description creates or changes
  // no entry.
  EXPECT_FALSE(fp.called("entry_open LOGO"));
  ASSERT_FALSE(th.msg_args.empty());
  EXPECT_EQ(th.msg_args.back(), (std::vector<std::string>{d257, "DESC"}));
  EXPECT_EQ(th.error_signals.back(), 1);
}

TEST_F(places, KeptHandleIsOnlyClosed) {
  ASSERT_EQ(0, open("/img/a.gif"));
  h->flags |= LOC_F_KEEP;
  // Compared after the close to show that a kept handle, its parts and its texts all stay
  // allocated.
  const size_t live = alloc.live_count();
  EXPECT_EQ(0, igclose(&th.task, h));
  EXPECT_EQ(h->stream, nullptr);
  EXPECT_EQ(fp.open_files, 0);
  EXPECT_EQ(fp.open_refs, 0);
  // Set back to blanks after the reference is cleared, so the final close in TearDown finds no
  // temporary reference to clear again.
  EXPECT_EQ(std::string(h->assigned_ref, 8), "        ");
  EXPECT_EQ(alloc.live_count(), live);
  EXPECT_STREQ(h->parts[0], "/img/a.gif");
  // The owner clears the flag and closes again to free it (TearDown).
}

TEST_F(places, CloseFreesTheDriversBufferAndTheExtraBlock) {
  ASSERT_EQ(0, open("/img/a.gif"));
  // The size fields match what is allocated here: 100 bytes for buffer and name_length bytes for
  // extra. The allocation check in TearDown then proves that igclose freed both blocks.
  h->buffer_size = 100;
  h->buffer = static_cast<uint8_t*>(alloc.pair.alloc(alloc.get(), 100, 0x2000));
  h->extra = alloc.pair.alloc(alloc.get(), h->name_length, 0x2000);
  igclose(&th.task, h);
  h = nullptr;
}

TEST_F(places, UnknownKindIsNotAvailable) {
  // igname accepts a kind it does not know, as open() checks; it is igopen that refuses it.
  EXPECT_EQ(IMG_E_NOTAVAIL, open(pk(9, {"x"})));
  EXPECT_TRUE(th.logged("ERROR: "));
}

TEST_F(places, OpenNameGivesStreamAndHandle) {
  host_stream* s = nullptr;
  ASSERT_EQ(0, igopenname(&th.task, alloc, "/img/a.gif", 1, 2, &s, &h));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(s, h->stream);
  igclose(&th.task, h);
  h = nullptr;
  // A failed open still hands back the handle, for the caller to close.
  s = reinterpret_cast<host_stream*>(0x1);
  EXPECT_EQ(HOST_S_NOTFOUND, igopenname(&th.task, alloc, "/img/none", 1, 2, &s, &h));
  EXPECT_EQ(s, nullptr);
  ASSERT_NE(h, nullptr);
  igclose(&th.task, h);
  h = nullptr;
  // A malformed name gives no handle.
  EXPECT_EQ(1, igopenname(&th.task, alloc, "\x01" "0", 1, 2, &s, &h));
  EXPECT_EQ(h, nullptr);
}

TEST(Igclose, NullHandleDoesNothing) {
  test_host th;
  // Closing null counts as success, so cleanup code may call igclose without checking the handle
  // first.
  EXPECT_EQ(0, igclose(&th.task, nullptr));
  EXPECT_TRUE(th.unscripted.empty());
}
