// Option texts from outside: vyr_option_text_check refuses the words only a calling
// program may give ($PREOPEN) wherever the module's option parser would see them, and lets
// every other word pass. The system library is not opened for writing unless asked.
#include <string.h>

#include <filesystem>
#include <random>

#include "host/host_fixture.h"

namespace {

int32_t check(const char* text, std::string* word = nullptr) {
  char buf[32];
  const int32_t rc = vyr_option_text_check(text, buf, sizeof buf);
  if (word) *word = buf;
  return rc;
}

}  // namespace

TEST(OptionTextCheck, RefusesTheCallersOwnWordsWhereverTheParserSeesThem) {
  const std::pair<const char*, const char*> refused[] = {
      {"$PREOPEN", "$PREOPEN"},
      {"$preopen", "$preopen"},
      {"FORMAT=PNG $PREOPEN", "$PREOPEN"},
      {"  $PrEoPeN  FORMAT=PNG", "$PrEoPeN"},
      {"$PREOPEN=1", "$PREOPEN"},             // refused by the parser too, but never passed on
      {"X=\"a b\"$PREOPEN", "$PREOPEN"},      // a word starts right after a closing quote
      {"X='a'$PREOPEN", "$PREOPEN"},
      {"X = Y $PREOPEN", "$PREOPEN"},
      {"X $PREOPEN", "$PREOPEN"},
      {"X= = $PREOPEN", "$PREOPEN"},          // the value is "=", then a word
  };
  for (const auto& [text, word] : refused) {
    SCOPED_TRACE(text);
    std::string got;
    EXPECT_EQ(check(text, &got), VYR_HOST_E_CALLERONLY);
    EXPECT_EQ(got, word);
    EXPECT_NE(std::string(vyr_host_last_error(nullptr)).find(word), std::string::npos);
  }
  const char* passed[] = {
      nullptr, "", "   ", "$NOVIDOZAD", "FORMAT=PNG QUALITY=80", "DESC='$PREOPEN'",
      "DESC=\"about $PREOPEN here\"", "X= $PREOPEN",  // after "=" blanks are skipped: a value
      "X =$PREOPEN", "$PREOPENED", "$PREOPE", "X$PREOPEN", "LINK=\"a.png\" COMPRESS=LZW",
      "DESC='never closed $PREOPEN",                  // the parser refuses the whole rest
  };
  for (const char* text : passed) {
    SCOPED_TRACE(text ? text : "(null)");
    EXPECT_EQ(check(text), 0);
  }
  // No room for the word: still refused.
  EXPECT_EQ(vyr_option_text_check("$PREOPEN", nullptr, 0), VYR_HOST_E_CALLERONLY);
}

// The module's own parser decides: on texts made of the words that matter, whenever igread's
// options would set $PREOPEN the check refuses the text.
TEST_F(HostTest, OptionTextCheckAgreesWithTheModulesParser) {
  auto igkwarg = reinterpret_cast<igkwarg_fn>(vector->slot[IMG_SLOT_IGKWARG]);
  const char* pieces[] = {"$PREOPEN", "$preopen", "FORMAT", "=", " ", "  ", "'", "\"", "X",
                          "GIF", "$NOVIDOZAD", "WIDTH", "5", "a b"};
  std::mt19937 rng(15);
  int refused = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < count; ++k) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    char format[8], hformat[8], iformat[8], device[8];
    int32_t width = 0, height = 0, preopen = 0;
    const int32_t rc = igkwarg(vyr_host_allocator(host), buf.data(), KW_CONSUME, 7,
                               kw_desc{KW_NAME8, "FORMAT", format, 0},
                               kw_desc{KW_NAME8, "HFORMAT", hformat, 0},
                               kw_desc{KW_NAME8, "IFORMAT", iformat, 0},
                               kw_desc{KW_NAME8, "DEVICE", device, 0},
                               kw_desc{KW_INT, "WIDTH", &width, 0},
                               kw_desc{KW_INT, "HEIGHT", &height, 0},
                               kw_desc{KW_FLAG, "$PREOPEN", &preopen, 0});
    if (preopen) {
      SCOPED_TRACE(text);
      ASSERT_EQ(check(text.c_str()), VYR_HOST_E_CALLERONLY) << "rc " << rc;
      refused++;
    }
  }
  EXPECT_GT(refused, 100);  // the texts did reach the flag
}

class SystemLibraryTest : public HostTest {
 protected:
  void configure(vyr_host_config& cfg) override {
    char tmpl[] = "/tmp/vyrhost-syslib-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    cfg.system_library = dir.c_str();
    cfg.system_library_writable = writable;
  }
  void TearDown() override {
    HostTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  int32_t open_for_writing() {
    auto cat_open = HOST_SERVICE(host_cat_open);
    auto cat_close = HOST_SERVICE(host_cat_close);
    cat_open_request req{};
    memcpy(req.library, "VYRHELP ", 8);
    req.name_length = 5;
    memcpy(req.name, "NOTES", 5);
    req.mode = CAT_OPEN_WRITE;
    host_catalog* c = nullptr;
    const int32_t rc = cat_open(&c, &req, 0);
    if (c) cat_close(c, 0);
    return rc;
  }
  std::string dir;
  int32_t writable = 0;
};

TEST_F(SystemLibraryTest, IsNotOpenedForWritingUnlessAsked) {
  EXPECT_EQ(open_for_writing(), VYR_HOST_E_READONLY);
  EXPECT_FALSE(std::filesystem::exists(dir + "/notes.vyrcat"));
}

class WritableSystemLibraryTest : public SystemLibraryTest {
 protected:
  void configure(vyr_host_config& cfg) override {
    writable = 1;
    SystemLibraryTest::configure(cfg);
  }
};

TEST_F(WritableSystemLibraryTest, IsOpenedForWritingWhenTheCallerAsks) {
  EXPECT_EQ(open_for_writing(), 0) << vyr_host_last_error(nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir + "/notes.vyrcat"));
}
