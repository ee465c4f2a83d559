// The format registry read through the host's data-set services: the shipped table in the
// system library, and tables written for the test into a library of their own.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host/host_fixture.h"

namespace {

// Name fields are fixed at eight bytes, so an expected value must carry its padding blanks, as
// "CAT     " does.
std::string name8(const char* p) { return std::string(p, 8); }

// The length comes from the record and not from a terminator, so a signature holding a zero byte
// comes out whole.
std::string sig_text(const fmt_signature* s) {
  return std::string(reinterpret_cast<const char*>(s->bytes), static_cast<size_t>(s->length));
}

int sig_count(const fmt_reader& r) {
  int n = 0;
  for (const fmt_signature* s = r.signatures; s; s = s->next) ++n;
  return n;
}

const char kHeader[] =
    "EXT:C16\tFORMAT:C8\tMODULE:C8\tDESC:C40\tDISPLAY:C1\tQUERY:C1\tREAD:C1\tWRITE:C1\t"
    "OFFSET:N\tLEN:N\tSIGSTR:C80\tXXTYPE:N\tRA_WRITE:C4\n";

// A host whose system library is a fresh directory holding imagerw.tsv with `table`.
class RegistryTableTest : public ::testing::Test {
 protected:
  // The host is closed before its library is removed. Both guards matter, because a test may call
  // this by hand and the framework then calls it again. rmdir takes only an empty directory, so
  // imagerw.tsv must go first.
  void TearDown() override {
    if (host) vyr_host_close(host);
    if (!dir.empty()) {
      unlink((dir + "/imagerw.tsv").c_str());
      rmdir(dir.c_str());
    }
  }
  void open_with(const std::string& table, bool write_file = true) {
    char templ[] = "/tmp/vyr-dsXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the host is opened. Binary mode keeps carriage returns and the byte-order mark as the
    // test wrote them.
    if (write_file) std::ofstream(dir + "/imagerw.tsv", std::ios::binary) << table;
    vyr_host_config cfg;
    vyr_host_config_default(&cfg);
    cfg.module_path = VYR_MODULE_DIR;
    // The pointer leads into a member of the fixture, so it stays good until the host is closed,
    // provided `dir` isn't changed before that.
    cfg.system_library = dir.c_str();
    cfg.libraries = "";
    cfg.log_sink = &captured_log::sink;
    cfg.log_user = &log;
    ASSERT_EQ(vyr_host_open(&cfg, &host), 0) << vyr_host_last_error(nullptr);
    task = vyr_host_task(host);
  }
  // The load goes through the module's slot, as a caller's would. It returns only a status; the
  // tables themselves are found afterwards in the task's state.
  int32_t load() {
    auto fmtreg = reinterpret_cast<igfmtreg_fn>(vyr_host_vector(host)->slot[IMG_SLOT_IGFMTREG]);
    return fmtreg(task);
  }
  fmt_registry* registry() const { return task->state->registry; }

  captured_log log;
  vyr_host* host = nullptr;
  host_task* task = nullptr;
  std::string dir;
};

}  // namespace

TEST_F(HostTest, ShippedRegistryHasTheCatalogFormatsFirstAndEveryModuleFormat) {
  auto fmtreg = reinterpret_cast<igfmtreg_fn>(vector->slot[IMG_SLOT_IGFMTREG]);
  host_task* task = vyr_host_task(host);
  ASSERT_EQ(fmtreg(task), 0);
  const fmt_registry* r = task->state->registry;
  ASSERT_NE(r, nullptr);
  // The task and the process state hold the same pointer, which is what lets a later task share
  // the tables.
  EXPECT_EQ(task->process_state->registry, r);
  ASSERT_GE(r->reader_count, 4);
  EXPECT_EQ(name8(r->readers[0].format), "CAT     ");
  EXPECT_EQ(name8(r->readers[0].module), "VYRIGCAT");
  EXPECT_EQ(name8(r->readers[1].format), "CAL     ");
  EXPECT_EQ(name8(r->readers[1].module), "VYRIGCAL");

  const fmt_reader* png = nullptr;
  const fmt_reader* pnm = nullptr;
  for (int32_t i = 0; i < r->reader_count; ++i) {
    if (name8(r->readers[i].format) == "PNG     ") png = &r->readers[i];
    if (name8(r->readers[i].format) == "PNM     ") pnm = &r->readers[i];
  }
  ASSERT_NE(png, nullptr);
  ASSERT_NE(pnm, nullptr);
  EXPECT_EQ(png->query, 1);
  // The fourth byte is the blank that ends the extension, so a longer one starting with "png"
  // would fail here.
  EXPECT_EQ(name8(png->extension).substr(0, 4), "png ");
  ASSERT_EQ(sig_count(*png), 1);
  EXPECT_EQ(sig_text(png->signatures), std::string("\x89PNG\r\n\x1A\n", 8));
  // The signature rows under PNM are all its own, in table order.
  ASSERT_EQ(sig_count(*pnm), 6);
  // k counts along with the list, so the six signatures must read P1 to P6 in exactly that order.
  int k = 1;
  for (const fmt_signature* s = pnm->signatures; s; s = s->next, ++k) {
    EXPECT_EQ(sig_text(s), "P" + std::to_string(k));
    EXPECT_EQ(s->offset, 0);
  }
  bool png_writer = false;
  for (int32_t i = 0; i < r->writer_count; ++i)
    png_writer |= name8(r->writers[i].format) == "PNG     ";
  EXPECT_TRUE(png_writer);

  // Loaded once per process: a new task starts with it, a second load reuses it.
  host_task* other = vyr_host_task_new(host);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->state->registry, r);
  // With the task's pointer cleared, the load has to find the registry again. Getting the same
  // address back shows that it took the process's tables and built no second set.
  other->state->registry = nullptr;
  EXPECT_EQ(fmtreg(other), 0);
  EXPECT_EQ(other->state->registry, r);
  vyr_host_task_free(host, other);
}

// CAT, CAL and ABC are marked for reading, and those three and WRO for writing. The two ABC rows
// with blank flags only add signatures. The XYZ row matches no reader above it, so it adds neither
// a format nor a signature, and the blank line is skipped.
TEST_F(RegistryTableTest, SignatureRowsJoinTheReaderAboveOfTheSameFormat) {
  open_with(std::string("# test table\n") + kHeader +
            "\tCAT\tVYRIGCAT\tcatalog\tN\tN\tY\tY\t0\t0\t\t0\t\n"
            "\tCAL\tVYRIGCAL\tlink\tN\tN\tY\tY\t0\t0\t\t0\t\n"
            "abc\tABC\tVYRIGABC\tthree\tY\tY\tY\tY\t4\t3\tA\\x00C\t17\tY\n"
            "\tABC\t\t\t\t\t\t\t0\t2\tAB\t0\t\n"
            "\tABC\t\t\t\t\t\t\t0\t1\tZ\t0\t\n"
            "\tXYZ\t\t\t\t\t\t\t0\t2\tXY\t0\t\n"
            "\n"
            "\tWRO\tVYRIGWRO\twrite only\tN\tN\t\tY\t0\t2\tWW\t-3.9\t\n");
  ASSERT_EQ(load(), 0);
  const fmt_registry* r = registry();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->reader_count, 3);
  ASSERT_EQ(r->writer_count, 4);
  const fmt_reader& abc = r->readers[2];
  EXPECT_EQ(name8(abc.description).substr(0, 6), "three ");
  EXPECT_EQ(abc.display, 'Y');
  EXPECT_EQ(abc.file_type, 17);
  ASSERT_EQ(sig_count(abc), 3);
  // The table spells the middle byte as \x00. Only two digits belong to the escape, so the C after
  // them stays a letter although it is a hexadecimal digit too.
  EXPECT_EQ(sig_text(abc.signatures), std::string("A\0C", 3));
  EXPECT_EQ(sig_text(abc.signatures->next), "AB");
  EXPECT_EQ(sig_text(abc.signatures->next->next), "Z");
  // The CAT row has length 0 and no signature text, which leaves the list null instead of holding
  // an empty entry.
  EXPECT_EQ(r->readers[0].signatures, nullptr);
  // The row that is both reader and writer gives one of each; a writer's type truncates.
  EXPECT_EQ(name8(r->writers[2].format), "ABC     ");
  EXPECT_EQ(r->writers[2].ra_write, 1);
  EXPECT_EQ(r->writers[2].file_type, 17);
  EXPECT_EQ(name8(r->writers[3].format), "WRO     ");
  // The cell holds -3.9, and cutting toward zero gives -3 where rounding down would give -4.
  EXPECT_EQ(r->writers[3].file_type, -3);
  EXPECT_EQ(r->writers[3].ra_write, 0);
}

TEST_F(RegistryTableTest, TablesEditedElsewhereStillRead) {
  // A byte-order mark, CRLF line ends and rows shorter than the header.
  std::string header = kHeader;
  // The position is that of the final newline, so the carriage return lands just before it.
  header.insert(header.size() - 1, "\r");
  open_with("\xEF\xBB\xBF" + header + "\tCAT\tVYRIGCAT\tcatalog\tN\tN\tY\tY\r\n" +
            "\tCAL\tVYRIGCAL\tlink\tN\tN\tY\tY\t0\t0\r\n");
  ASSERT_EQ(load(), 0);
  ASSERT_EQ(registry()->reader_count, 2);
  EXPECT_EQ(name8(registry()->readers[1].module), "VYRIGCAL");
  // The CAT row stops after WRITE, and the number it doesn't reach reads as 0.
  EXPECT_EQ(registry()->readers[0].file_type, 0);
}

TEST_F(RegistryTableTest, TableWithoutWritersLeavesNoRegistry) {
  // The row leaves WRITE blank, so the table yields one reader and no writer.
  open_with(std::string(kHeader) + "\tCAT\tVYRIGCAT\tcatalog\tN\tN\tY\t\t0\t0\t\t0\t\n");
  EXPECT_EQ(load(), IMG_E_REGISTRY);
  EXPECT_EQ(registry(), nullptr);
  // The failed load leaves nothing in the process state either, so a later task can't pick up half
  // a registry.
  EXPECT_EQ(task->process_state->registry, nullptr);
}

TEST_F(RegistryTableTest, MissingVariableIsARegistryFault) {
  std::string header = kHeader;
  // The 11 is the length of "RA_WRITE:C4". The header still has thirteen variables and the row
  // thirteen values, so the missing name is the only thing wrong.
  header.replace(header.find("RA_WRITE:C4"), 11, "RAWRITE:C4");
  open_with(header + "\tCAT\tVYRIGCAT\tcatalog\tN\tN\tY\tY\t0\t0\t\t0\t\n");
  EXPECT_EQ(load(), IMG_E_REGISTRY);
  EXPECT_EQ(registry(), nullptr);
  EXPECT_TRUE(log.contains("has no variable RA_WRITE")) << log.lines.size();
}

TEST_F(RegistryTableTest, BrokenTablesAreRefusedWithTheLineAndTheReason) {
  struct bad_case {
    const char* row;
    const char* why;
  } cases[] = {
      {"\tCAT\tVYRIGCAT\tcatalog\tN\tN\tY\tY\tzero\t0\t\t0\t\n", "OFFSET: \"zero\" is not a number"},
      {"\tCAT\tVYRIGCAT\tcatalog\tN\tN\tY\tY\t0\t0\t\t0\t\textra\n", "14 values for 13 variables"},
      {"\tCATALOGUE\tVYRIGCAT\tcatalog\tN\tN\tY\tY\t0\t0\t\t0\t\n",
       "FORMAT: the value has 9 bytes, the variable holds 8"},
      {"\tCAT\tVYRIGCAT\tcatalog\tN\tN\tY\tY\t0\t1\t\\x4\t0\t\n",
       "SIGSTR: \\x needs two hexadecimal digits"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.why);
    open_with(std::string(kHeader) + c.row);
    EXPECT_EQ(load(), VYR_HOST_E_BADDATASET);
    EXPECT_EQ(registry(), nullptr);
    EXPECT_TRUE(log.contains(dir + "/imagerw.tsv:2: " + c.why)) << log.lines.back().second;
    // Each case needs a host and a directory of its own, so the fixture is taken down by hand.
    // Clearing host and dir keeps the framework's own TearDown from closing or removing them
    // twice, and clearing the log keeps one case's message out of the next.
    TearDown();
    host = nullptr;
    dir.clear();
    log.lines.clear();
  }
}

// The host opens without the table, since open_with asserts that. The fault only shows when the
// registry is loaded.
TEST_F(RegistryTableTest, MissingTableIsReported) {
  open_with("", false);
  EXPECT_EQ(load(), VYR_HOST_E_NODATASET);
  EXPECT_EQ(registry(), nullptr);
  EXPECT_TRUE(log.contains("data set VYRHELP.IMAGERW: cannot open " + dir + "/imagerw.tsv"));
  char text[256];
  vyr_host_status_text(host, VYR_HOST_E_NODATASET, text, sizeof text);
  EXPECT_NE(std::string(text).find("does not exist"), std::string::npos) << text;
}
