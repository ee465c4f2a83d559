// Log rendering, levels and the formatting services.
#include <string.h>

#include "host/host_fixture.h"

// Calls the logging and formatting services through the host's tables, then checks the lines that
// reach the sink and the bytes left in caller buffers. A tag such as %1z at the head of a format
// sets the severity and the prefix. The fixture opens a new host for each test, at note level and
// with its own log as sink, so a changed level or sink does not carry over.
TEST_F(HostTest, LogRendersEachSeverityTag) {
  struct row {
    const char* fmt;
    int32_t severity;
    const char* line;
  } rows[] = {
      {"%1zbad value %d", VYR_LOG_ERROR, "ERROR: bad value 7"},
      {"%2zodd value %d", VYR_LOG_WARNING, "WARNING: odd value 7"},
      {"%3zvalue %d", VYR_LOG_NOTE, "NOTE: value 7"},
      {"%-3zcontinued %d", VYR_LOG_CONTINUE, "      continued 7"},
      {"plain %d", VYR_LOG_PLAIN, "plain 7"},
      {"ERROR: untagged %d", VYR_LOG_PLAIN, "ERROR: untagged 7"},
  };
  auto host_log = HOST_SERVICE(host_log);
  for (const row& r : rows) {
    // Clearing first lets the size check prove that one call gives exactly one line.
    log.lines.clear();
    host_log(r.fmt, 7);
    ASSERT_EQ(log.lines.size(), 1u) << r.fmt;
    EXPECT_EQ(log.lines[0].first, r.severity) << r.fmt;
    EXPECT_EQ(log.lines[0].second, r.line);
  }
}

TEST_F(HostTest, LogTagOnlyAtTheHeadAndArgumentsNotReparsed) {
  auto host_log = HOST_SERVICE(host_log);
  host_log("%s and %3z", "%1z");
  host_log("%%1z");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].second, "%1z and %3z");
  EXPECT_EQ(log.lines[1].second, "%1z");
}

TEST_F(HostTest, LongLinesAreWhole) {
  std::string big(5000, 'x');
  HOST_SERVICE(host_log)("%3z%s.", big.c_str());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].second, "NOTE: " + big + ".");
}

TEST_F(HostTest, LevelFiltersNotesAndTheirContinuations) {
  vyr_host_set_log_level(host, VYR_LOG_ERROR);
  auto host_log = HOST_SERVICE(host_log);
  host_log("%3zhidden");
  host_log("%-3zhidden too");
  host_log("%2zhidden warning");
  host_log("plain hidden");
  host_log("ERROR: shown plain");
  host_log("%1zshown");
  // A continuation shares the fate of the line before it: the same tag was dropped after the
  // hidden note and passes here after a shown error.
  host_log("%-3zshown continuation");
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0].second, "ERROR: shown plain");
  EXPECT_EQ(log.lines[1].second, "ERROR: shown");
  EXPECT_EQ(log.lines[2].second, "      shown continuation");
  vyr_host_set_log_level(host, VYR_LOG_NONE);
  host_log("%1znothing");
  EXPECT_EQ(log.lines.size(), 3u);
}

TEST_F(HostTest, SinkCanBeReplaced) {
  captured_log other;
  vyr_host_set_log_sink(host, &captured_log::sink, &other);
  HOST_SERVICE(host_log)("%2zto the other");
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(other.has("WARNING: to the other"));
  // other is destroyed before TearDown closes the host, so the sink must point back to log first.
  vyr_host_set_log_sink(host, &captured_log::sink, &log);
}

TEST_F(HostTest, FormatWritesNoTerminatorAndStopsAtTheSize) {
  auto host_format = HOST_SERVICE(host_format);
  char buf[10];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(host_format(buf, 8, "VYRIG%s", "PNG"), 8);
  EXPECT_EQ(std::string(buf, 8), "VYRIGPNG");
  EXPECT_EQ(buf[8], '#');
  memset(buf, '#', sizeof buf);
  // The return value is the count written, not the six digits wanted, and the fifth byte stays
  // '#'.
  EXPECT_EQ(host_format(buf, 4, "%d", 123456), 4);
  EXPECT_EQ(std::string(buf, 5), "1234#");
  EXPECT_EQ(host_format(buf, 0, "%d", 1), 0);
  char dur[32];
  const int32_t n = host_format(dur, 32, "%6.3f seconds", 59.999);
  EXPECT_EQ(std::string(dur, static_cast<size_t>(n)), "59.999 seconds");
}

TEST_F(HostTest, FormatTextTerminatesWithinTheSize) {
  auto host_format_text = HOST_SERVICE(host_format_text);
  char buf[8];
  memset(buf, '#', sizeof buf);
  // Here the size includes the terminator: 5 leaves room for four digits.
  EXPECT_EQ(host_format_text(buf, 5, "%d", 123456), 4);
  EXPECT_STREQ(buf, "1234");
  EXPECT_EQ(buf[5], '#');
  char paper[200];
  EXPECT_EQ(host_format_text(paper, 200, "(%7.2fin %7.2fin)", 8.5, 11.0), 21);
  EXPECT_STREQ(paper, "(   8.50in   11.00in)");
}
