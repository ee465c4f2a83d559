// Message texts for every code, the message arguments they cite, the error state.
#include <string.h>

#include <map>
#include <thread>

#include "host/host_fixture.h"

namespace {

// Checks the texts given for status codes, the message arguments they cite and the error flag.
// Arguments are stored first through host_msg_args; a text asked for afterwards quotes them, and
// host_status_msg logs such a text and uses the arguments up. Without arguments a text falls back
// to a shorter form that quotes nothing. Both the arguments and the flag belong to the calling
// thread. Most tests read texts through this helper, whose buffer bounds them at 512 bytes with
// the terminator.
std::string text_of(vyr_host* host, int32_t code) {
  char buf[512];
  vyr_host_status_text(host, code, buf, sizeof buf);
  return buf;
}

}  // namespace

TEST_F(HostTest, EveryCodeHasAText) {
  // Arguments left from earlier calls could be quoted in the texts, so the check starts with none.
  vyr_host_clear_msg_args(host);
  // The first codes come from expanding IMG_RESULT_CODES; the rest are listed by hand, so a new
  // host code is checked only once it is added here.
  const int32_t codes[] = {
#define CODE(c) c,
      IMG_RESULT_CODES(CODE)
#undef CODE
      HOST_S_INUSE, HOST_S_NONAME, HOST_S_REFTOOLONG, HOST_S_MISSINGPART, HOST_S_NOTFOUND,
      HOST_S_CATNOTFOUND, HOST_S_NOMEMBER, HOST_S_EOD, HOST_S_FMTNOTSERVED,
      HOST_E_FMTNOTSERVED, VYR_HOST_S_NOTAVAIL, VYR_HOST_E_NOMODULE, VYR_HOST_E_BADMODULE,
      VYR_HOST_E_INIT, VYR_HOST_E_BUSY, VYR_HOST_E_NOMEM, VYR_HOST_E_BADARG,
      VYR_HOST_E_NOOPTION, VYR_HOST_E_TRUNCATED, VYR_HOST_E_NOVECTOR, VYR_HOST_E_NOTNUMBER,
      VYR_HOST_E_PUBLISHED, VYR_HOST_E_NOREF, VYR_HOST_E_IO, VYR_HOST_E_ACCESS,
      VYR_HOST_E_ISDIR, VYR_HOST_E_NOTDIR, VYR_HOST_E_BADNAME, VYR_HOST_E_NOLIBRARY,
      VYR_HOST_E_BADCATALOG, VYR_HOST_E_READONLY, VYR_HOST_E_NOSTREAM, VYR_HOST_E_TOOBIG,
      VYR_HOST_E_CALLERONLY, VYR_HOST_E_PROTECTED, VYR_HOST_E_NOTWRITABLE, VYR_HOST_E_TEMPNAME,
      VYR_HOST_E_NODATASET, VYR_HOST_E_BADDATASET, VYR_HOST_E_NOVARIABLE,
      VYR_HOST_E_BADDISPLAY, VYR_HOST_E_NOTDISPLAY, VYR_HOST_S_UNSUITED, VYR_HOST_E_BADCOLOR,
      VYR_HOST_E_NORESOURCE, VYR_HOST_E_NOPALETTE, VYR_HOST_E_SURFACE, VYR_HOST_E_BADIMAGE,
      VYR_HOST_E_NOCLIP, VYR_HOST_E_PRINTER, VYR_HOST_E_NOGC};
  // Each code is its own: two conditions sharing a value would show one's text for the other.
  std::map<int32_t, std::string> seen;
  for (int32_t c : codes) {
    const std::string t = text_of(host, c);
    // emplace does not replace an existing key, so its second member is false when a value was
    // already seen.
    EXPECT_TRUE(seen.emplace(c, t).second) << std::hex << c << " is given twice: " << t;
  }
  for (int32_t c : codes) {
    const std::string t = text_of(host, c);
    EXPECT_FALSE(t.empty()) << std::hex << c;
    EXPECT_EQ(t.find("no message text"), std::string::npos) << std::hex << c << ": " << t;
    // With no arguments stored, a percent sign here would mean a placeholder reached the reader.
    EXPECT_EQ(t.find('%'), std::string::npos) << std::hex << c << ": " << t;
  }
  // A code with no text of its own is still identified, as eight hex digits.
  EXPECT_NE(text_of(host, 0x7123).find("0x00007123"), std::string::npos);
}

TEST_F(HostTest, TextsCiteTheMessageArguments) {
  auto msg_args = HOST_SERVICE(host_msg_args);
  struct row {
    int32_t code;
    const char* a1;
    int32_t l1;
    const char* a2;
    int32_t l2;
    const char* text;
  } rows[] = {
      {IMG_E_UNKKEY, "FORM", 5, "GIF", 4, "unknown option keyword \"FORM\""},
      {IMG_E_NOVALUE, "WIDTH", 6, nullptr, 0, "option WIDTH needs a value"},
      {IMG_E_BADNUM, "WIDTH", 6, "12X", 4, "option WIDTH: \"12X\" is not a number"},
      {IMG_E_BADBOOL, "TRACE", 6, "Y", 2,
       "option TRACE: \"Y\" is not TRUE, ON, YES, FALSE, OFF or NO"},
      // The parser passes (keyword, value); the TYPE check passes (value, keyword).
      {IMG_E_BADVALUE, "DESC", 5, "\"open", 6, "option DESC: the value \"\"open\" is not accepted"},
      {IMG_E_BADVALUE, "RGBX\0   ", 8, "TYPE", 5, "option TYPE: the value \"RGBX\" is not accepted"},
      {IMG_E_BADDEVICE, "TWAINX", 7, nullptr, 0,
       "device \"TWAINX\" is not usable (missing, not a physical name, too long, or its "
       "module cannot be loaded)"},
  };
  for (const row& r : rows) {
    // Most lengths count the terminator: "FORM" is passed with 5 and quoted as four characters.
    // "RGBX" is passed with 8 and quoted only up to its NUL. The count is 2 even for rows whose
    // second argument is null with length 0.
    msg_args(2, r.a1, r.l1, r.a2, r.l2);
    EXPECT_EQ(text_of(host, r.code), r.text);
  }
  vyr_host_clear_msg_args(host);
  EXPECT_EQ(text_of(host, IMG_E_UNKKEY), "unknown option keyword");
}

TEST_F(HostTest, MessageArgumentsStopAtTheirLengthOrNul) {
  auto msg_args = HOST_SERVICE(host_msg_args);
  // No NUL lies within the first four characters, so the length alone ends the quote at ABCD.
  msg_args(1, "ABCDEFGHIJ", 4);
  EXPECT_EQ(text_of(host, IMG_E_UNKKEY), "unknown option keyword \"ABCD\"");
  // A location without a name: the 32-bit value 1 and a blank, which no text cites.
  const int32_t one = 1;
  msg_args(2, reinterpret_cast<const char*>(&one), 4, " ", 1);
  EXPECT_EQ(text_of(host, HOST_S_NONAME), "the location has no name");
}

TEST_F(HostTest, StatusMsgLogsAndUsesTheArgumentsOnce) {
  auto status_msg = HOST_SERVICE(host_status_msg);
  HOST_SERVICE(host_msg_args)(1, "SYSTEMX", 8);
  status_msg(0, IMG_E_CMAPNAME);
  // The status without its failure bit names the same message.
  status_msg(0, 0x3D086);
  // The prefix follows the code: this one logs as a NOTE, the two before it as ERROR.
  status_msg(0, IMG_S_DIFFERENT);
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0].second, "ERROR: there is no standard colormap \"SYSTEMX\"");
  EXPECT_EQ(log.lines[1].second,
            "ERROR: the host's image formats and the clipboard need a display");
  EXPECT_EQ(log.lines[2].second, "NOTE: differences were found");
  // The same code now gives the form without a name, because the first host_status_msg call used
  // up SYSTEMX.
  EXPECT_EQ(text_of(host, IMG_E_CMAPNAME), "there is no standard colormap of that name");
}

TEST_F(HostTest, StatusTextTruncatesSafely) {
  char buf[8];
  memset(buf, '#', sizeof buf);
  // The result exceeds the size passed, which tells a caller the text was cut. Size 6 holds five
  // characters and the terminator, and buf[6] shows that nothing was written past it.
  const int32_t n = vyr_host_status_text(host, IMG_E_NOMEM, buf, 6);
  EXPECT_GT(n, 6);
  EXPECT_STREQ(buf, "not e");
  EXPECT_EQ(buf[6], '#');
}

TEST_F(HostTest, ErrorSignalTakesAndRestores) {
  auto signal = HOST_SERVICE(host_error_signal);
  // The call returns the state from before it, so raising the flag on a fresh host gives 0.
  EXPECT_EQ(signal(1), 0);
  const int32_t kept = signal(2);  // take: reads and clears
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(signal(2), 0);
  // kept is 1, so this raises the flag again, and vyr_host_take_error then reads and clears that
  // same flag.
  signal(kept);  // given back
  EXPECT_EQ(vyr_host_take_error(host), 1);
  EXPECT_EQ(vyr_host_take_error(host), 0);
}

TEST_F(HostTest, ArgumentsAndErrorStateArePerThread) {
  HOST_SERVICE(host_msg_args)(1, "MINE", 5);
  HOST_SERVICE(host_error_signal)(1);
  std::thread other([this] {
    HOST_SERVICE(host_msg_args)(1, "THEIRS", 7);
    HOST_SERVICE(host_error_signal)(0);
  });
  // Joining first ensures the other thread's calls are finished before the checks. Shared state
  // would then show THEIRS and 0 instead of MINE and 1.
  other.join();
  EXPECT_EQ(text_of(host, IMG_E_UNKKEY), "unknown option keyword \"MINE\"");
  EXPECT_EQ(vyr_host_take_error(host), 1);
}

TEST_F(HostTest, UnbuiltServiceSaysSo) {
  const int32_t rc = HOST_SERVICE(host_gc_begin)(vyr_host_tables(host)->context, 0);
  // Any other result means the service exists, so the test is skipped rather than failed.
  if (rc != VYR_HOST_S_NOTAVAIL) GTEST_SKIP() << "host_gc_begin is built";
  EXPECT_TRUE(log.has("ERROR: host_gc_begin is not available in this host"));
  // The last error carries the same sentence as the log line, without the ERROR prefix.
  EXPECT_EQ(std::string(vyr_host_last_error(host)), "host_gc_begin is not available in this host");
}
