// igprobe: every probe code, each from the situation that gives it.
#include <gtest/gtest.h>

#include <string>

#include "location/fake_places.h"
#include "location/packed.h"
#include "support/test_host.h"
#include "vyrimgu/vector.h"

namespace {
// Runs igprobe against a simulated host whose files, directories, references and catalogs live in
// a fake_places object, and compares the returned codes and the open requests the fake recorded.
// The first test is a table: each case gets a fresh host, the same set of places, then an optional
// script that makes one step fail. The second test keeps one host for several probes, so it resets
// the recorded requests before it reads them. Both end by checking that what was opened was closed
// and that the allocator holds nothing.
std::string packed(const std::string& body) { return std::string("\x01") + body; }
}  // namespace

TEST(Igprobe, CodesBySituation) {
  struct tcase {
    const char* what;
    std::string name;
    int32_t code;
    // Runs after the common places are filled in, so it can override a single status; null leaves
    // them as they are. A lambda without captures converts to this pointer type.
    void (*script)(fake_places&);
  } cases[] = {
      {"file present", "/img/a.gif", 0, nullptr},
      {"file missing", "/img/none.gif", 3, nullptr},
      {"file refused", "/img/a.gif", 1, [](fake_places& f) { f.file_open_status = HOST_S_INUSE; }},
      {"reference present", pk(3, {"MYREF"}), 0, nullptr},
      {"reference of nine", pk(3, {"MYREFXXXX"}), 2, nullptr},
      {"member present", pk(2, {"/img", "a.gif"}), 0, nullptr},
      {"member missing", pk(2, {"/img", "z.gif"}), 3, nullptr},
      {"member check says absent", pk(2, {"/img", "a.gif"}), 1,
       [](fake_places& f) { f.member_check_status = HOST_S_NOMEMBER; }},
      {"directory missing", pk(2, {"/nop", "a.gif"}), 4, nullptr},
      {"directory refused", pk(2, {"/img", "a.gif"}), 2,
       [](fake_places& f) { f.dir_open_status = HOST_S_INUSE; }},
      {"directory reference of nine", pk(4, {"MYDIRXXXX", "a"}), 2, nullptr},
      {"directory reference", pk(4, {"MYDIR", "a.gif"}), 0, nullptr},
      {"entry present", pk(5, {"GRAPH.PICTS.LOGO"}), 0, nullptr},
      {"link present", pk(6, {"GRAPH.PICTS.LINK"}), 0, nullptr},
      {"entry missing", pk(5, {"GRAPH.PICTS.X"}), 3, nullptr},
      {"catalog blank", pk(5, {"GRAPH..X"}), 5, nullptr},
      {"catalog too long", pk(5, {"L." + std::string(33, 'c') + ".E"}), 5, nullptr},
      {"catalog refused", pk(5, {"GRAPH.PICTS.LOGO"}), 5,
       [](fake_places& f) { f.cat_open_status = HOST_S_INUSE; }},
      {"catalog missing", pk(5, {"GRAPH.OTHER.X"}), 6, nullptr},
      {"no parts", pk(1, {}), 8, nullptr},
      {"malformed", packed("0101" "0Fshort"), 8, nullptr},
      {"null name", "", 8, nullptr},  // replaced by a null pointer below
      {"too few parts", pk(2, {"/img"}), 9, nullptr},
      {"bad kind", pk(7, {"x"}), 10, nullptr},
      {"kind 0", pk(0, {"x"}), 10, nullptr},
  };
  // In the malformed case the part length 0F means 15 in base 62, but only the five characters of
  // "short" follow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_host th;
    fake_places fp(th);
    fp.files = {"/img/a.gif", "/img/ref.gif"};
    fp.named_refs["MYREF"] = "/img/ref.gif";
    fp.named_refs["MYDIR"] = "/img";
    fp.dirs["/img"] = {"a.gif"};
    fp.catalogs["GRAPH.PICTS"]["LOGO"] = {"IMAGE   "};
    fp.catalogs["GRAPH.PICTS"]["LINK"] = {"IMAGELNK"};
    if (c.script) c.script(fp);
    check_alloc alloc;
    // A std::string cannot hold a null pointer, so this case is picked out by its label. If the
    // label changed, the empty name would be passed instead.
    const bool null_name = std::string(c.what) == "null name";
    EXPECT_EQ(c.code, igprobe(&th.task, alloc, null_name ? nullptr : c.name.c_str()));
    // Checked for failing codes too: a probe that stops halfway must still close what it had
    // opened.
    EXPECT_TRUE(fp.all_closed());
    EXPECT_TRUE(alloc.clean()) << alloc.report();
    // Only the plain path that succeeds gets here. Packed names start with the byte 1.
    if (c.code == 0 && c.name[0] != '\x01') {
      EXPECT_EQ(fp.last_file_request.open_flags, 0x1021u);
      EXPECT_EQ(fp.last_file_request.access_flags, 0x42u);
      EXPECT_EQ(fp.last_file_request.record_length, 6);
    }
  }
}

// A probe only ever reads: every kind asks for reading, and a missing catalog entry is not
// made by probing for it.
TEST(Igprobe, OpensEveryKindForReadingOnly) {
  test_host th;
  fake_places fp(th);
  fp.dirs["/img"] = {"a.gif"};
  fp.named_refs["MYDIR"] = "/img";
  fp.catalogs["GRAPH.PICTS"]["LOGO"] = {"IMAGE   "};
  check_alloc alloc;

  // Both names lead to the same member, once by directory path and once through the reference
  // MYDIR.
  for (const std::string& name : {pk(2, {"/img", "a.gif"}), pk(4, {"MYDIR", "a.gif"})}) {
    SCOPED_TRACE(name);
    fp.calls.clear();
    // A fresh request ensures the values below come from this probe and not the previous one.
    fp.last_file_request = file_open_request{};
    EXPECT_EQ(0, igprobe(&th.task, alloc, name.c_str()));
    EXPECT_EQ(fp.last_file_request.open_flags, 0x1021u);
    EXPECT_EQ(fp.last_file_request.access_flags, 0x42u);
    EXPECT_EQ(fp.last_file_request.unset, HOST_REQ_UNSET);
    EXPECT_EQ(fp.last_file_request.record_length, 6);
    EXPECT_TRUE(fp.called("member_check a.gif|        "));
  }

  // LOGO exists and NEW does not. The result is ignored here because only the requests matter.
  for (const char* entry : {"LOGO", "NEW"}) {
    SCOPED_TRACE(entry);
    fp.last_entry_request = entry_open_request{};
    igprobe(&th.task, alloc, pk(5, {std::string("GRAPH.PICTS.") + entry}).c_str());
    EXPECT_EQ(fp.last_cat_request.mode, 1);
    EXPECT_EQ(fp.last_entry_request.create_flags, 0u);
    EXPECT_EQ(fp.last_entry_request.access, 1);
  }
  // count looks without inserting; indexing the map with NEW would create the very entry this line
  // rules out.
  EXPECT_EQ(fp.catalogs["GRAPH.PICTS"].count("NEW"), 0u);
  EXPECT_TRUE(fp.all_closed());
  EXPECT_TRUE(alloc.clean()) << alloc.report();
}
