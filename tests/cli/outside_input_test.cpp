// What a person types never reaches the module as something it is not: option texts that
// carry a program's own words, library values that add mappings, names of the system
// library, formats that a catalog entry cannot hold, and packed names in disguise.
#include <gtest/gtest.h>

#include <filesystem>

#include "run.h"

using clitest::sample;
using clitest::vyrimg;

namespace {

// Checks the whole form of a refusal: status 2, exactly one line on standard error, and the given
// text in it. A failed ASSERT returns from this helper only, so the calling test goes on with its
// next check.
void expect_refused(const clitest::result& r, const std::string& text) {
  EXPECT_EQ(r.status, 2) << r.err;
  ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
  EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
}

}  // namespace

TEST(CliOutsideInput, OptionTextsCannotMakeANameAStream) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string lib = "--library=L=" + dir.path();
  // The word appears alone, after another option, in lower case and directly behind a closed
  // quote, for reading and for writing, and through the info and batch commands. Each route has to
  // refuse it.
  const std::vector<std::vector<std::string>> cases = {
      {sample("colour.png"), "catalog:L.C.F", "--write-opts", "$PREOPEN", lib},
      {sample("colour.png"), "catalog:L.C.F", "--write-opts", "FORMAT=CAT $preopen", lib},
      {sample("colour.png"), dir / "o.png", "--write-opts=X='a'$PREOPEN"},
      {sample("colour.png"), dir / "o.png", "--read-opts", "$PREOPEN"},
      {"info", sample("colour.png"), "--read-opts", "FORMAT=PNG $PREOPEN"},
      {"batch", "--invert", "--out", dir / "b", "--write-opts", "$PREOPEN", sample("colour.png")},
  };
  for (const auto& args : cases) {
    // The third case has only three words, so args[3] would lie past its end; the size test falls
    // back to args[1] there.
    SCOPED_TRACE(args[args.size() > 3 ? 3 : 1]);
    clitest::result r = vyrimg(args);
    expect_refused(r, "is for programs that pass an open stream");
  }
  // Library L is the test directory, so catalog:L.C.F would have created c.vyrcat in it. These
  // checks must stay ahead of the successful runs below, which create o.png and write to the same
  // catalog.
  EXPECT_FALSE(clitest::exists(dir / "c.vyrcat"));
  EXPECT_FALSE(clitest::exists(dir / "o.png"));
  EXPECT_FALSE(clitest::exists(dir / "b"));
  // The plain words stay usable.
  clitest::result r = vyrimg({sample("colour.png"), dir / "o.png", "--write-opts", "$NOVIDOZAD"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Here $PREOPEN stands inside the quotes and is plain description text, so it is accepted. In
  // X='a'$PREOPEN above the quote has already closed, which makes it an option.
  r = vyrimg({sample("colour.png"), "catalog:L.C.G", "--write-opts", "DESC='about $PREOPEN'", lib});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(CliOutsideInput, OneLibraryValueIsOneCheckedMapping) {
  VYR_NEED_READING();
  clitest::temp_dir dir, other;
  clitest::write_file(dir / "file", "x");
  const std::string png = sample("colour.png");
  // In the first pair the part after ";" would define a second library X. All runs write to
  // catalog:X.PASSWD.E, so if that part were taken as a mapping, passwd.vyrcat would turn up in
  // the other directory.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"PICS=" + dir.path() + ";X=" + other.path(), "holds a \";\""},
      {"PI-CS=" + dir.path(), "is not a library name"},
      {"TOOLONGNAME=" + dir.path(), "is not a library name"},
      {"PICS=" + (dir / "missing"), "does not exist (make it first)"},
      {"PICS=" + (dir / "file"), "is not a directory"},
      {"vyrhelp=" + dir.path(), "VYRHELP is the system library"},
      {"PICS=", "is not NAME=DIR"},
  };
  for (const auto& [value, text] : refused) {
    SCOPED_TRACE(value);
    expect_refused(vyrimg({png, "catalog:X.PASSWD.E", "--library", value}), text);
  }
  EXPECT_FALSE(clitest::exists(other / "passwd.vyrcat"));
  EXPECT_TRUE(std::filesystem::is_empty(other.path()));
  // A good one works, in either spelling.
  EXPECT_EQ(vyrimg({png, "catalog:pics.c.e", "--library", "pics=" + dir.path()}).status, 0);
  // Reads back what the run before wrote, so the two must stay in this order. It also shows that
  // pics and PICS name the same library.
  EXPECT_EQ(vyrimg({"info", "catalog:PICS.C.E", "--library=PICS=" + dir.path()}).status, 0);
}

TEST(CliOutsideInput, TheSystemLibraryIsWrittenOnlyWhenAsked) {
  VYR_NEED_READING();
  // A copy of the system library, so that the asked-for write lands in the test's directory.
  clitest::temp_dir syslib;
  std::filesystem::copy(std::string(VYR_SOURCE_DIR) + "/data/vyrhelp", syslib.path(),
                        std::filesystem::copy_options::recursive);
  // The variable points the program at the copy, so VYRHELP needs no --library here.
  const std::vector<std::string> env = {"VYR_SYSLIB=" + syslib.path()};
  clitest::result r = vyrimg({sample("colour.png"), "catalog:VYRHELP.NOTES.E"}, "", env);
  expect_refused(r, "VYRHELP is the system library");
  EXPECT_NE(r.err.find("--write-system-library"), std::string::npos) << r.err;
  // Has to be checked before the next run, which creates this very file.
  EXPECT_FALSE(clitest::exists(syslib / "notes.vyrcat"));
  r = vyrimg({sample("colour.png"), "catalog:VYRHELP.NOTES.E", "--write-system-library"}, "", env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(clitest::exists(syslib / "notes.vyrcat"));
}

TEST(CliOutsideInput, ACatalogEntryHoldsOnlyItsOwnForm) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string lib = "--library=L=" + dir.path();
  // PNG is a format the program can write to a file, but a catalog entry must refuse it too, and
  // lower case makes no difference.
  for (const char* format : {"CAL", "PNG", "cal"}) {
    SCOPED_TRACE(format);
    clitest::result r = vyrimg({sample("colour.png"), "catalog:L.C.E", "--format", format, lib});
    expect_refused(r, "a catalog entry holds the image itself (format CAT)");
  }
  EXPECT_FALSE(clitest::exists(dir / "c.vyrcat"));
  // CAT as a file's format would make the file's path a catalog name.
  expect_refused(vyrimg({sample("colour.png"), dir / "o.x", "--format", "CAT"}),
                 "is the form of catalog entries");
  // Naming the format is allowed when it is the one that entries have anyway.
  EXPECT_EQ(vyrimg({sample("colour.png"), "catalog:L.C.E", "--format", "CAT", lib}).status, 0);
}

TEST(CliOutsideInput, CatalogNamesAreCheckedAndShownAsTyped) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  const std::string lib = "--library=PICS=" + dir.path();
  // Each case spoils one part of the name, and the message must quote or describe that part. The
  // long catalog name has 26 letters and 7 digits, 33 characters, one more than the limit of 32.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"catalog:PICS.HOL-IDAY.X", "\"HOL-IDAY\" is not a catalog name"},
      {"catalog:PICS.HOLIDAY.X Y", "\"X Y\" is not a entry name"},
      {"catalog:TOOLONGLIB.A.B", "\"TOOLONGLIB\" is not a library name"},
      {"catalog:PICS.ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456.E", "is not a catalog name (1 to 32"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    clitest::result r = vyrimg({sample("colour.png"), name, lib});
    expect_refused(r, text);
    EXPECT_EQ(r.err.find("    "), std::string::npos) << r.err;  // no padded fields
  }
}

TEST(CliOutsideInput, AFileNameIsNeverTakenForAPackedName) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  // A name whose first byte marks a packed location name, with an option part that would
  // carry $PREOPEN: it is a file like any other.
  const std::string odd = std::string("\x01") + "01020A" + "catalogXYZ" + "08$PREOPEN";
  // The name is passed relative, with the test directory as the working directory, because a full
  // path would start with "/" and hide the marking first byte. The name has no extension, so
  // --format supplies the type.
  clitest::result r = vyrimg({sample("colour.png"), "--format", "PNG", odd}, "", {}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(clitest::exists(dir / odd));
  r = vyrimg({"info", odd}, "", {}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("PNG"), std::string::npos);
}

TEST(CliOutsideInput, ShadeOfAnImageWithoutAColormapIsANote) {
  VYR_NEED_READING();
  clitest::temp_dir dir;
  clitest::result r = vyrimg({sample("colour.png"), "--shade", "grey", dir / "o.png"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("vyrimg: note: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  // The message is a note and not an error, so --quiet must silence it completely.
  r = vyrimg({sample("colour.png"), "--shade", "grey", dir / "o.png", "--quiet"});
  EXPECT_EQ(r.err, "");
}
