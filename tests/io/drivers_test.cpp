// The read and write operations over scripted modules: which module the drivers choose and
// in what order they ask, what they put in the handle, and how every failure ends.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "io/fake_modules.h"
#include "io/fake_registry.h"
#include "io/registry.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

// Messages captured for the whole test program. The vector outlives each test, so SetUp empties
// it, and tests that check it after earlier calls clear it again.
std::vector<std::pair<int32_t, int32_t>> g_status_msgs;
int32_t capture_status_msg(int32_t a, int32_t b) {
  g_status_msgs.emplace_back(a, b);
  return 0;
}

// Ties a scripted host, a checking allocator, the fake modules and an optional fake registry to
// the driver calls. The members are built in this order because mods installs its services into
// th. TearDown checks that the caller's allocator is balanced and that modules were unloaded as
// often as they were loaded, so every test also covers cleanup on its failure paths.
struct Drivers : ::testing::Test {
  test_host th;
  check_alloc caller;
  fake_modules mods{th};
  std::unique_ptr<fake_registry> reg;

  void SetUp() override {
    g_status_msgs.clear();
    th.set(HOST_C_host_status_msg, HOST_F_host_status_msg,
           reinterpret_cast<void*>(&capture_status_msg));
  }
  void TearDown() override {
    // The registry goes before the fake behind it: a dataset closed during the release is counted
    // through the fake's global pointer, which reg.reset() sets to null.
    registry_release(th.process_state.registry);
    th.process_state.registry = th.state.registry = nullptr;
    reg.reset();
    EXPECT_TRUE(caller.clean()) << caller.report();
    // A refused load does not raise loads, so the two counts also agree for modules whose
    // load_status is a failure.
    for (auto& [name, m] : mods.modules) EXPECT_EQ(m.loads, m.unloads) << name;
  }
  // The catalog rows CAT and CAL are put ahead of the given rows, so the first reader a test names
  // is the third reader in the registry.
  void registry(std::vector<reg_row> rows) {
    reg = std::make_unique<fake_registry>(th, fake_registry::with_catalogs(std::move(rows)));
  }
  const char* stream_name() { return reinterpret_cast<const char*>(preopen_stream()); }
  int32_t read(const std::string& options, img_record** out) {
    return igread(&th.task, out, caller, stream_name(), ("$PREOPEN " + options).c_str());
  }
  int32_t write(img_record* img, const std::string& options) {
    return igwrite(&th.task, img, caller, stream_name(), ("$PREOPEN " + options).c_str());
  }
  // Data and aux go before the record that points to them. The sizes handed back must be those
  // allocated, which is why a test that alters data_length restores it before calling this.
  void free_image(img_record* img) {
    if (!img) return;
    if (img->data) caller.pair.free(caller, img->data, img->data_length, 0);
    if (img->aux) caller.pair.free(caller, img->aux, IMG_AUX_SIZE, 0);
    caller.pair.free(caller, img, IMG_RECORD_SIZE, 0);
  }
  // A 2 x 2 image of `depth` over blocks of the caller's allocator.
  img_record* image(int depth) {
    // The record and its pixels are separate blocks, both released by free_image.
    auto* img = static_cast<img_record*>(caller.pair.alloc(caller, IMG_RECORD_SIZE, IMG_AF_RECORD));
    img->width = img->height = 2;
    img->type = IMG_RGBA;
    img->depth = static_cast<uint8_t>(depth);
    img->r_depth = img->g_depth = img->b_depth = 8;
    img->a_depth = depth == 32 ? 8 : 0;
    // For depth 24 a row is 2 * 24 / 8 = 6 bytes and the data 12 bytes; for depth 32 they are 8
    // and 16.
    img->bytes_line = static_cast<int16_t>(2 * depth / 8);
    img->data_length = img->bytes_line * 2;
    img->data = static_cast<uint8_t*>(caller.pair.alloc(caller, img->data_length, IMG_AF_RECORD));
    return img;
  }
  // Searches the names asked for, not the loads that succeeded: a module whose load was refused
  // counts too. The name must have its full eight characters, with trailing blanks if it is
  // shorter.
  bool loaded(const char* name) {
    for (const std::string& n : mods.load_order)
      if (n == name) return true;
    return false;
  }
};

// Takes eight characters whatever they are, since the names in the handle and the aux block are
// blank-padded and need not end in a zero byte.
std::string name8(const char* p) { return std::string(p, 8); }

}  // namespace

// Five reader rows are registered, counting the two catalogs. AAA declines, BBB accepts, and CCC
// is not asked although it would accept as well.
TEST_F(Drivers, DetectionAsksFromTheThirdReaderAndStopsAtTheFirstThatAccepts) {
  registry({reader_row("AAA", "VYRIGAAA"), reader_row("BBB", "VYRIGBBB"),
            reader_row("CCC", "VYRIGCCC")});
  for (const char* n : {"VYRIGCAT", "VYRIGCAL", "VYRIGBBB", "VYRIGCCC"})
    mods.add(n).query_result = 0;  // the catalog modules would accept anything
  // AAA keeps the default query result, IMG_E_NOTMINE, so it is loaded and asked but declines.
  mods.add("VYRIGAAA");
  img_record* img = nullptr;
  ASSERT_EQ(read("", &img), 0);
  EXPECT_EQ(name8(img->aux->from_format), "BBB     ");
  EXPECT_EQ(name8(img->aux->from_device), "        ");
  // The catalog modules are missing from this list even though their queries would succeed, which
  // shows that they were skipped rather than asked and refused.
  EXPECT_EQ(mods.load_order, (std::vector<std::string>{"VYRIGAAA", "VYRIGBBB"}));
  EXPECT_EQ(mods.stream_rewinds, 2);  // after each query
  EXPECT_EQ(mods.modules["VYRIGBBB"].reads, 1);
  EXPECT_EQ(mods.modules["VYRIGCCC"].queries, 0);
  free_image(img);
  // AUTODET is the same as no format.
  mods.load_order.clear();
  ASSERT_EQ(read("FORMAT=AUTODET", &img), 0);
  EXPECT_EQ(name8(img->aux->from_format), "BBB     ");
  free_image(img);
}

// A reader without a query function, one whose load fails and one that is not installed are passed
// over. A query that answers with an error other than IMG_E_NOTMINE ends the search with that
// error, so DDD is not reached at first.
TEST_F(Drivers, DetectionPassesOverModulesThatCannotBeAskedAndStopsAtAFailure) {
  registry({reader_row("AAA", "VYRIGAAA"), reader_row("BBB", "VYRIGBBB"),
            reader_row("MIS", "VYRIGMIS"), reader_row("CCC", "VYRIGCCC"),
            reader_row("DDD", "VYRIGDDD")});
  mods.add("VYRIGAAA").has_query = false;
  mods.add("VYRIGBBB").load_status = static_cast<int32_t>(0x80001111u);
  mods.add("VYRIGCCC").query_result = static_cast<int32_t>(0x80001234u);
  mods.add("VYRIGDDD").query_result = 0;
  // The pointer starts as a junk non-null value so that the null check below proves the driver
  // stored null itself.
  img_record* img = reinterpret_cast<img_record*>(0x1);
  EXPECT_EQ(read("", &img), static_cast<int32_t>(0x80001234u));
  EXPECT_EQ(img, nullptr);
  EXPECT_FALSE(loaded("VYRIGDDD"));
  EXPECT_FALSE(th.logged("cannot be loaded"));  // detection passes quietly
  // The failed read signals exactly one error, with the value 1, although two loads had failed on
  // the way.
  EXPECT_EQ(th.error_signals, std::vector<int32_t>{1});
  // With the failing reader gone, the next that accepts is chosen.
  mods.modules.find("VYRIGCCC")->second.query_result = IMG_E_NOTMINE;
  ASSERT_EQ(read("", &img), 0);
  EXPECT_EQ(name8(img->aux->from_format), "DDD     ");
  free_image(img);
  // Nothing accepts: no reader.
  mods.modules.find("VYRIGDDD")->second.query_result = IMG_E_NOTMINE;
  EXPECT_EQ(read("", &img), IMG_E_NOREADER);
  EXPECT_EQ(img, nullptr);
}

TEST_F(Drivers, ANamedFormatLoadsOnlyItsModule) {
  registry({reader_row("AAA", "VYRIGAAA"), reader_row("BBB", "VYRIGBBB")});
  // AAA would accept any image, so if a named format still went through detection, AAA would be
  // loaded first and the checks below would fail.
  mods.add("VYRIGAAA").query_result = 0;
  mods.add("VYRIGBBB");
  mods.add("VYRIGCAT");
  img_record* img = nullptr;
  // The name is given in lower case and still finds the row BBB, so the lookup does not depend on
  // case.
  ASSERT_EQ(read("FORMAT=bbb", &img), 0);
  EXPECT_EQ(mods.load_order, std::vector<std::string>{"VYRIGBBB"});
  EXPECT_EQ(mods.modules["VYRIGBBB"].queries, 0);
  EXPECT_EQ(name8(img->aux->from_format), "BBB     ");
  free_image(img);
  ASSERT_EQ(read("IFORMAT=AAA", &img), 0);
  free_image(img);
  // The catalog rows are never chosen by name; with no display the host-format fallback
  // ends in the host's message for the missing display.
  mods.load_order.clear();
  // CAL has a registry row that can read, yet naming it gives the same result as an unknown
  // format.
  EXPECT_EQ(read("FORMAT=CAL", &img), IMG_E_NOREADER);
  EXPECT_EQ(img, nullptr);
  EXPECT_TRUE(mods.load_order.empty());
  EXPECT_EQ(g_status_msgs, (std::vector<std::pair<int32_t, int32_t>>{{0, 0x3D086}}));
  // IFORMAT names registry formats only: no fallback.
  g_status_msgs.clear();
  EXPECT_EQ(read("IFORMAT=ZZZ", &img), IMG_E_NOREADER);
  EXPECT_TRUE(g_status_msgs.empty());
}

// A writer row is not counted as a reader, so the registry holds the two catalog readers and
// nothing after them. Detection and both ways of naming a format then fail before a module is
// loaded.
TEST_F(Drivers, TwoReaderRowsRefuseEveryRead) {
  registry({writer_row("PNG", "VYRIGPNG")});
  mods.add("VYRIGCAT").query_result = 0;
  mods.add("VYRIGCAL").query_result = 0;
  for (const char* options : {"", "FORMAT=CAT", "IFORMAT=CAL"}) {
    SCOPED_TRACE(options);
    img_record* img = nullptr;
    EXPECT_EQ(read(options, &img), IMG_E_NOREADER);
    EXPECT_EQ(img, nullptr);
  }
  EXPECT_TRUE(mods.load_order.empty());
}

// The GIF and TIFF rows come before PNG and their queries would accept, so reaching PNG shows that
// detection steps over them under TASK_OPT_NOGIFTIFF.
TEST_F(Drivers, TaskOptionsForbidModulesOrGifAndTiff) {
  registry({reader_row("GIF", "VYRIGGIF"), reader_row("TIFF", "VYRIGTIF"),
            reader_row("PNG", "VYRIGPNG"), writer_row("GIF", "VYRIGGIF")});
  mods.add("VYRIGGIF").query_result = 0;
  mods.add("VYRIGTIF").query_result = 0;
  mods.add("VYRIGPNG").query_result = 0;
  th.task.options = TASK_OPT_NOGIFTIFF;
  img_record* img = nullptr;
  ASSERT_EQ(read("", &img), 0);
  EXPECT_EQ(name8(img->aux->from_format), "PNG     ");
  free_image(img);
  // The spelling TIF is refused along with TIFF, although the registry row is named TIFF.
  for (const char* options : {"FORMAT=GIF", "FORMAT=TIFF", "IFORMAT=TIF"}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(read(options, &img), IMG_E_GIFTIFF_OFF);
  }
  img_record* out = image(24);
  EXPECT_EQ(write(out, "FORMAT=GIF"), IMG_E_GIFTIFF_OFF);
  // This assignment replaces the earlier option instead of adding to it, so the GIF write that was
  // refused as GIF or TIFF a moment ago is now refused because modules are off.
  th.task.options = TASK_OPT_NOMODULES;
  EXPECT_EQ(read("FORMAT=PNG", &img), IMG_E_MODULES_OFF);
  EXPECT_EQ(write(out, "FORMAT=GIF"), IMG_E_MODULES_OFF);
  // The image read earlier was freed without resetting img; the failing reads have since set it to
  // null.
  EXPECT_EQ(img, nullptr);
  EXPECT_FALSE(loaded("VYRIGGIF"));
  free_image(out);
}

// The cases cover a reader that fails after it has begun, a module without a read function, three
// kinds of failed load, and conflicting options. In each case the caller must get a null image,
// one error signal and no block left over.
TEST_F(Drivers, ReaderFailuresLeaveTheCallerNothing) {
  registry({reader_row("AAA", "VYRIGAAA"), reader_row("BBB", "VYRIGBBB"),
            reader_row("CCC", "VYRIGCCC"), reader_row("MIS", "VYRIGMIS"),
            reader_row("SHORT", "VYRIGS")});
  // The fake reader fills in the record's header before it returns this error, so the driver
  // already holds a record that it has to release.
  mods.add("VYRIGAAA").read_result = IMG_E_BADDATA;
  mods.add("VYRIGBBB").has_read = false;
  mods.add("VYRIGCCC").load_status = HOST_S_INUSE;
  struct failure {
    const char* options;
    int32_t rc;
    const char* logged;
  } cases[] = {
      {"FORMAT=AAA", IMG_E_BADDATA, nullptr},
      {"FORMAT=BBB", IMG_E_NOREADER, nullptr},
      {"FORMAT=CCC", HOST_S_INUSE, "ERROR: Image Reader currently in use by another process."},
      {"FORMAT=MIS", IMG_E_BADARG, "ERROR: The format module VYRIGMIS cannot be loaded"},
      {"FORMAT=SHORT", IMG_E_BADARG, "ERROR: The format module VYRIGS cannot be loaded"},
      {"IFORMAT=AAA HFORMAT=BMP", IMG_E_FMTCONFLICT, nullptr},
      {"FORMAT=CLIPBOAR IFORMAT=AAA", IMG_E_FMTCONFLICT, nullptr},
  };
  for (const failure& f : cases) {
    SCOPED_TRACE(f.options);
    // The log and the signals pile up over calls, so they are emptied to keep one case from
    // passing on the output of the one before.
    th.log.clear();
    th.error_signals.clear();
    img_record* img = reinterpret_cast<img_record*>(0x1);
    EXPECT_EQ(read(f.options, &img), f.rc);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(th.error_signals, std::vector<int32_t>{1});
    if (f.logged) {
      // The text expected for SHORT has a single blank after VYRIGS, so the padded eight-character
      // module name must be trimmed before it is logged.
      EXPECT_TRUE(th.logged(f.logged)) << th.log_text();
    }
    // Checked inside the loop as well as in TearDown, so that a leaked block is reported against
    // the options that caused it.
    EXPECT_TRUE(caller.clean()) << caller.report();
  }
}

// Unlike detection on reading, the writer search does not skip the catalog rows. Two rows share
// the name ZZZ and the first one wins. The third and fourth arguments of writer_row end up in the
// handle as open flags and file type.
TEST_F(Drivers, WriterListIsSearchedFromItsFirstEntryAndSetsTheOpenRequest) {
  registry({writer_row("ZZZ", "VYRIGZZ1", true, 5.0), writer_row("ZZZ", "VYRIGZZ2"),
            writer_row("YYY", "VYRIGYYY", false, 9.0)});
  mods.add("VYRIGZZ1");
  mods.add("VYRIGZZ2");
  mods.add("VYRIGYYY");
  mods.add("VYRIGCAT");
  img_record* img = image(24);
  ASSERT_EQ(write(img, "FORMAT=ZZZ"), 0);
  const fake_module& z = mods.modules["VYRIGZZ1"];
  EXPECT_EQ(z.writes, 1);
  // The row for VYRIGZZ1 has ra_write set, which gives the flags 0x20 and 0x40; the YYY row below
  // has it clear and gives 0x10 and 0. The row's 5.0 arrives as the integer file type 5.
  EXPECT_EQ(z.seen_open_flags[0], 0x20u);
  EXPECT_EQ(z.seen_open_flags[1], 0x40u);
  EXPECT_EQ(z.seen_file_type, 5);
  EXPECT_EQ(z.seen_format, "ZZZ     ");
  EXPECT_FALSE(loaded("VYRIGZZ2"));
  ASSERT_EQ(write(img, "IFORMAT=YYY"), 0);
  EXPECT_EQ(mods.modules["VYRIGYYY"].seen_open_flags[0], 0x10u);
  EXPECT_EQ(mods.modules["VYRIGYYY"].seen_open_flags[1], 0u);
  EXPECT_EQ(mods.modules["VYRIGYYY"].seen_file_type, 9);
  // The catalog row is the first writer: it is found by name like any other.
  ASSERT_EQ(write(img, "FORMAT=CAT"), 0);
  EXPECT_EQ(mods.modules["VYRIGCAT"].writes, 1);
  free_image(img);
}

TEST_F(Drivers, ThirtyTwoBitImagesAreWrittenThroughA24BitCopyUnlessPng) {
  registry({writer_row("YYY", "VYRIGYYY"), writer_row("PNG", "VYRIGPNG")});
  mods.add("VYRIGYYY");
  mods.add("VYRIGPNG");
  // Tracing is on for both writes, so the missing message for PNG means that no conversion took
  // place, not that it went unlogged.
  th.task.options = TASK_OPT_TRACE;
  img_record* img = image(32);
  memset(img->data, 0x5A, static_cast<size_t>(img->data_length));
  ASSERT_EQ(write(img, "FORMAT=YYY"), 0);
  EXPECT_EQ(mods.modules["VYRIGYYY"].seen_depth, 24);
  EXPECT_TRUE(th.logged("Converting 32 bit to 24 bit."));
  th.log.clear();
  ASSERT_EQ(write(img, "FORMAT=PNG"), 0);
  EXPECT_EQ(mods.modules["VYRIGPNG"].seen_depth, 32);
  EXPECT_FALSE(th.logged("Converting"));
  // The caller's image is as it was; the copy is gone (the allocator check at the end).
  EXPECT_EQ(img->depth, 32);
  EXPECT_EQ(img->data[7], 0x5A);
  free_image(img);
}

// A busy writer gives the same code and message whether the load or the write reports it. A module
// that cannot be loaded is IMG_E_NOWRITER here, where reading gives IMG_E_BADARG. An empty format
// is an error too, because a writer cannot be detected from a stream.
TEST_F(Drivers, WriterFailures) {
  registry({writer_row("YYY", "VYRIGYYY"), writer_row("BUSY", "VYRIGBSY"),
            writer_row("NOW", "VYRIGNOW"), writer_row("MIS", "VYRIGMIS")});
  mods.add("VYRIGYYY").write_result = HOST_S_INUSE;
  mods.add("VYRIGBSY").load_status = HOST_S_INUSE;
  mods.add("VYRIGNOW").has_write = false;
  img_record* img = image(24);
  struct failure {
    const char* options;
    int32_t rc;
    const char* logged;
  } cases[] = {
      {"FORMAT=YYY", HOST_S_INUSE, "ERROR: Image Writer currently in use by another process."},
      {"FORMAT=BUSY", HOST_S_INUSE, "ERROR: Image Writer currently in use by another process."},
      {"FORMAT=NOW", IMG_E_NOWRITER, nullptr},
      {"FORMAT=MIS", IMG_E_NOWRITER, "ERROR: The format module VYRIGMIS cannot be loaded"},
      {"", IMG_E_NOWRITER, nullptr},
      {"FORMAT=PDF HFORMAT=BMP", IMG_E_FMTCONFLICT, nullptr},
  };
  for (const failure& f : cases) {
    SCOPED_TRACE(f.options);
    th.log.clear();
    th.error_signals.clear();
    EXPECT_EQ(write(img, f.options), f.rc);
    EXPECT_EQ(th.error_signals, std::vector<int32_t>{1});
    if (f.logged) {
      EXPECT_TRUE(th.logged(f.logged)) << th.log_text();
    }
  }
  // A named format no writer has falls back to the host formats, which need a display.
  g_status_msgs.clear();
  // QQQ matches no row, so the host formats are tried and the missing display is reported, just as
  // for an unknown FORMAT on reading.
  EXPECT_EQ(write(img, "FORMAT=QQQ"), IMG_E_NOWRITER);
  EXPECT_EQ(g_status_msgs, (std::vector<std::pair<int32_t, int32_t>>{{0, 0x3D086}}));
  // A record whose rows do not fit its data is refused before anything is opened.
  img->data_length = 3;
  // The first case above already ran this writer once, so its count is set back to zero to make
  // the next check meaningful.
  mods.modules["VYRIGYYY"].writes = 0;
  // Two rows of 6 bytes need 12, and the record now claims 3.
  EXPECT_EQ(write(img, "FORMAT=YYY"), IMG_E_BADDATA);
  EXPECT_EQ(mods.modules["VYRIGYYY"].writes, 0);
  // The size is put back to 2 * 6 = 12 because free_image passes it to the checking allocator.
  img->data_length = 12;
  free_image(img);
}

// A module name has eight characters: five for the prefix, then for SCANNER and CAMERA one family
// letter and two for the model, and for other families three for the model. So scanner ab gives
// VYRIGSAB while abc is refused, and XYZ abc gives VYRIGABC while abcd is refused. Longer model
// names such as hpscanjet work because they map to a short code.
TEST_F(Drivers, DeviceFamiliesNameTheirModules) {
  struct device_case {
    const char* model;
    const char* device;
    const char* module;  // null: refused before anything is loaded
  } cases[] = {
      {"hpscanjet", "SCANNER", "VYRIGSHP"}, {"fujitsu9", "SCANNER", "VYRIGSFJ"},
      {"twain", "SCANNER", "vyrigstw"},     {"ab", "SCANNER", "VYRIGSAB"},
      {"abc", "SCANNER", nullptr},          {"kodakdc40x", "CAMERA", "VYRIGCK1"},
      {"vfwcapture", "CAMERA", "vyrigcv1"}, {"twainy", "CAMERA", "vyrigctw"},
      {"casioqv10", "CAMERA", "VYRIGCC1"},  {"q", "CAMERA", "VYRIGCQ "},
      {"abc", "XYZ", "VYRIGABC"},           {"abcd", "XYZ", nullptr},
  };
  for (const device_case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.model);
    mods.load_order.clear();
    th.msg_args.clear();
    if (c.module) {
      // The map distinguishes case, so the lower-case names in the table must be asked for exactly
      // as written.
      fake_module& m = mods.add(c.module);
      m.device = true;
    }
    img_record* img = nullptr;
    const int32_t rc =
        igread(&th.task, &img, caller, c.model, (std::string("DEVICE=") + c.device).c_str());
    if (!c.module) {
      EXPECT_EQ(rc, IMG_E_BADDEVICE);
      // An over-long model is refused before any load is tried, and the message argument is the
      // model in upper case.
      EXPECT_TRUE(mods.load_order.empty());
      ASSERT_FALSE(th.msg_args.empty());
      std::string upper = c.model;
      for (char& ch : upper) ch = static_cast<char>(toupper(ch));
      EXPECT_EQ(th.msg_args.back(), std::vector<std::string>{upper});
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mods.load_order, std::vector<std::string>{c.module});
    ASSERT_NE(img, nullptr);  // the device module made it
    // The fake device reader stores the handle's device field, which is the family padded to
    // eight: SCANNER gains one blank, CAMERA two and XYZ five.
    EXPECT_EQ(mods.modules[c.module].seen_format, std::string(c.device) + std::string(8 - strlen(c.device), ' '));
    // The fake device reader allocates a record and no pixel data, so the record is the one block
    // to return.
    caller.pair.free(caller, img, IMG_RECORD_SIZE, 0);
  }
  // A device module that cannot be loaded is a device error.
  img_record* img = nullptr;
  // The model zz fits in two characters, so the name is acceptable and the refusal comes from the
  // load of a module that was not added.
  EXPECT_EQ(igread(&th.task, &img, caller, "zz", "DEVICE=SCANNER"), IMG_E_BADDEVICE);
  // Writing to a device names the module by its model alone.
  mods.add("VYRIGABC").device = true;
  img_record* out = image(24);
  EXPECT_EQ(igwrite(&th.task, out, caller, "abc", "DEVICE=PLOTTER"), 0);
  EXPECT_EQ(mods.modules["VYRIGABC"].writes, 1);
  // Four characters do not fit the three places left after the prefix, so the write is refused
  // just as the read was.
  EXPECT_EQ(igwrite(&th.task, out, caller, "abcd", "DEVICE=PLOTTER"), IMG_E_BADDEVICE);
  // A family that begins with a blank is still a family: only all blanks read a file.
  mods.load_order.clear();
  EXPECT_EQ(igwrite(&th.task, out, caller, "abc", "DEVICE=' P'"), 0);
  EXPECT_EQ(mods.modules["VYRIGABC"].writes, 2);
  ASSERT_EQ(igread(&th.task, &img, caller, "abc", "DEVICE=' P'"), 0);
  // One load belongs to the write and one to the read: the module is loaded again for each
  // operation.
  EXPECT_EQ(mods.load_order, (std::vector<std::string>{"VYRIGABC", "VYRIGABC"}));
  EXPECT_EQ(mods.modules["VYRIGABC"].seen_format, " P      ");
  caller.pair.free(caller, img, IMG_RECORD_SIZE, 0);
  // A device written through a name that is not a physical one: refused without naming a
  // model; reading names the model it upper-cased.
  const std::string entry = std::string("\x01") + "05" + "01" + "0F" + "PICS.ALBUM.DEVS";
  th.msg_args.clear();
  EXPECT_EQ(igwrite(&th.task, out, caller, entry.c_str(), "DEVICE=PLOTTER"), IMG_E_BADDEVICE);
  for (const auto& args : th.msg_args)  // the option parser's words only
    EXPECT_NE(args, std::vector<std::string>{"PICS.ALBUM.DEVS"});
  EXPECT_EQ(igread(&th.task, &img, caller, entry.c_str(), "DEVICE=PLOTTER"), IMG_E_BADDEVICE);
  EXPECT_EQ(th.msg_args.back(), std::vector<std::string>{"PICS.ALBUM.DEVS"});
  free_image(out);
}

// PDF and __PRINTX have both a writer row and an installed module here, so a driver that consulted
// the registry first would be caught by the two checks at the end. The results of the writes are
// not checked, just the route they take.
TEST_F(Drivers, PrinterFormatsGoToThePrinterOutputWithoutAModule) {
  registry({writer_row("PDF", "VYRIGPDF"), writer_row("__PRINTX", "VYRIGPRT")});
  mods.add("VYRIGPDF");
  mods.add("VYRIGPRT");
  img_record* img = image(24);
  for (const char* options : {"FORMAT=PDF", "FORMAT=PCL5C", "FORMAT=EMF", "IFORMAT=PDF",
                              "FORMAT=__PRINTX"}) {
    SCOPED_TRACE(options);
    write(img, options);
  }
  // The registry was never needed and no format module was asked for.
  EXPECT_EQ(reg->opens, 0);
  EXPECT_TRUE(mods.load_order.empty());
  free_image(img);
}

namespace {

// Answers the catalog lookup with a nonzero status and a null catalog, which is how this test
// expresses that the entry was not found.
int32_t lookup_finds_nothing(host_cat_search*, uint32_t, const char*, const char*, int32_t,
                             const char*, int32_t, const char*, int32_t, host_catalog** found) {
  *found = nullptr;
  return 1;
}

}  // namespace

TEST_F(Drivers, ACatalogEntryTheSearchFindsNowhereIsRefusedBeforeAnyModuleReads) {
  // The search needs both a non-null handle in the state and the task option. The address is
  // arbitrary, because the fake lookup ignores its first argument.
  th.state.cat_search = reinterpret_cast<host_cat_search*>(0x5EA4C4);
  th.task.options |= TASK_OPT_CATSEARCH;
  th.set(HOST_C_host_cat_lookup, HOST_F_host_cat_lookup,
         reinterpret_cast<void*>(&lookup_finds_nothing));
  // The catalog module is installed and able to read, so a read count of zero shows that the
  // refusal came before it and not from its absence.
  mods.add("VYRIGCAT");
  // Kind 5, one dotted part: LIB.CAT.ENTRY.
  const std::string part = "PICS.ALBUM.GONE";
  // The part PICS.ALBUM.GONE has 15 characters, matching the hexadecimal 0F in front of it;
  // changing the text means changing that number.
  const std::string name = std::string("\x01") + "05" + "01" + "0F" + part;
  img_record* img = reinterpret_cast<img_record*>(0x1);
  EXPECT_EQ(igread(&th.task, &img, caller, name.c_str(), nullptr), IMG_E_BADDATA);
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(mods.modules["VYRIGCAT"].reads, 0);
  EXPECT_TRUE(th.logged("ERROR: The catalog search found no entry to read.")) << th.log_text();
  EXPECT_EQ(th.error_signals, std::vector<int32_t>{1});
}

// One module serves as reader, then writer, and the fake notes the handle's flags on each call.
// The comparisons are for equality, so an extra bit fails the test as surely as a missing one.
TEST_F(Drivers, TheHandleCarriesTheTasksTraceAndReadOnlyBitsToTheModule) {
  registry({reader_row("AAA", "VYRIGAAA"), writer_row("AAA", "VYRIGAAA")});
  mods.add("VYRIGAAA");
  mods.add("VYRIGPLT").device = true;
  th.task.options = TASK_OPT_TRACE | TASK_OPT_READONLY;
  img_record* img = nullptr;
  ASSERT_EQ(read("FORMAT=AAA", &img), 0);
  const uint32_t expected = LOC_F_PREOPEN | LOC_F_KEEP | LOC_F_TRACE | LOC_F_READONLY;
  EXPECT_EQ(mods.modules["VYRIGAAA"].seen_flags, expected);
  free_image(img);
  // Writing carries the trace bit only.
  img = image(24);
  ASSERT_EQ(write(img, "FORMAT=AAA"), 0);
  // TASK_OPT_READONLY is still set on the task at this point, so its absence from the flags shows
  // that the write path leaves it out.
  EXPECT_EQ(mods.modules["VYRIGAAA"].seen_flags, LOC_F_PREOPEN | LOC_F_KEEP | LOC_F_TRACE);
  // Device loads are traced with the module's name.
  ASSERT_EQ(igwrite(&th.task, img, caller, "plt", "DEVICE=PLOTTER"), 0);
  EXPECT_TRUE(th.logged("Attempting Device Load: VYRIGPLT")) << th.log_text();
  free_image(img);
}

namespace {

// Fills exactly eight characters with no terminator, as the reference field is a fixed-width name.
int32_t assign_ref(char* ref8, uint32_t, const char*, const char*, int32_t, uint32_t) {
  memcpy(ref8, "#TEMP01 ", 8);
  return 0;
}
int32_t clear_ref(const char*, uint32_t) { return 0; }
// Fails without touching the stream pointer, so nothing is open and nothing has to be closed.
int32_t file_in_use(host_stream**, const char*, uint32_t, file_open_request*) {
  return HOST_S_INUSE;
}
// Stores the shared test stream both through the out parameter and in the request, so the driver
// finds it whichever one it reads.
int32_t file_open(host_stream** stream, const char*, uint32_t, file_open_request* request) {
  *stream = request->stream = preopen_stream();
  return 0;
}

}  // namespace

TEST_F(Drivers, AFileIsWrittenOnlyWhenItsCloseSucceeds) {
  // The host puts a written file in place when it is closed: a close that fails (the bytes
  // did not reach the disk) is the write's failure, and a writer that failed signals it
  // before the close so that the host keeps the old file.
  registry({writer_row("AAA", "VYRIGAAA")});
  fake_module& m = mods.add("VYRIGAAA");
  th.set(HOST_C_host_fileref_assign, HOST_F_host_fileref_assign,
         reinterpret_cast<void*>(&assign_ref));
  th.set(HOST_C_host_fileref_clear, HOST_F_host_fileref_clear,
         reinterpret_cast<void*>(&clear_ref));
  th.set(HOST_C_host_file_open, HOST_F_host_file_open, reinterpret_cast<void*>(&file_open));
  // A status distinct from the writer's IMG_E_BADDATA, so that the returned code tells which of
  // the two failures was reported.
  const int32_t not_synced = static_cast<int32_t>(0x800010ACu);
  struct tcase {
    int32_t write_result, close_status, rc;
    // Number of errors already signalled when the file is closed: 1 if the writer failed, 0 if the
    // close itself is what fails. When both fail, the writer's code is returned.
    size_t signals_before_close;
  } cases[] = {
      {0, not_synced, not_synced, 0},
      {IMG_E_BADDATA, 0, IMG_E_BADDATA, 1},
      {IMG_E_BADDATA, not_synced, IMG_E_BADDATA, 1},
      {0, 0, 0, 0},
  };
  img_record* img = image(24);
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.close_status);
    m.write_result = c.write_result;
    mods.file_close_status = c.close_status;
    th.error_signals.clear();
    // The close counter runs on through the loop, so each case compares against its own starting
    // value and expects exactly one close, whatever the outcome.
    const int closes = mods.file_closes;
    EXPECT_EQ(igwrite(&th.task, img, caller, "/img/out.aaa", "FORMAT=AAA"), c.rc);
    EXPECT_EQ(mods.file_closes, closes + 1);
    EXPECT_EQ(mods.signals_before_close, c.signals_before_close);
    EXPECT_EQ(th.error_signals.empty(), c.rc == 0);
  }
  free_image(img);
}

// Here the open of the file reports the sharing conflict, not the module. The status passes
// through unchanged, the message names the reader or the writer, and the module's functions are
// not reached.
TEST_F(Drivers, AFileInUseByAnotherProcessIsSaidSoOnReadingAndWriting) {
  registry({reader_row("AAA", "VYRIGAAA"), writer_row("AAA", "VYRIGAAA")});
  mods.add("VYRIGAAA");
  th.set(HOST_C_host_fileref_assign, HOST_F_host_fileref_assign,
         reinterpret_cast<void*>(&assign_ref));
  th.set(HOST_C_host_fileref_clear, HOST_F_host_fileref_clear,
         reinterpret_cast<void*>(&clear_ref));
  th.set(HOST_C_host_file_open, HOST_F_host_file_open, reinterpret_cast<void*>(&file_in_use));
  img_record* img = reinterpret_cast<img_record*>(0x1);
  EXPECT_EQ(igread(&th.task, &img, caller, "/img/busy.aaa", "FORMAT=AAA"), HOST_S_INUSE);
  EXPECT_EQ(img, nullptr);
  EXPECT_TRUE(th.logged("ERROR: Image Reader currently in use by another process."))
      << th.log_text();
  img = image(24);
  EXPECT_EQ(igwrite(&th.task, img, caller, "/img/busy.aaa", "FORMAT=AAA"), HOST_S_INUSE);
  EXPECT_TRUE(th.logged("ERROR: Image Writer currently in use by another process."))
      << th.log_text();
  EXPECT_EQ(mods.modules["VYRIGAAA"].reads + mods.modules["VYRIGAAA"].writes, 0);
  free_image(img);
}
