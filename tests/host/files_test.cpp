// Files, file references, directories and members, opened through the module's location
// operations on real temporary directories.
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "host/places_fixture.h"

namespace {

// i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the sequence as it goes, so byte
// 0 is 0 and byte 256 is 1, and a piece delivered from the wrong place shows up in a comparison.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

}  // namespace

TEST_F(PlacesTest, FileReadsInPiecesToTheEndAndRewinds) {
  const std::string bytes = pattern(200000);
  put("a.bin", bytes);
  loc_handle* h = nullptr;
  ASSERT_EQ(open(path("a.bin"), 1, &h), 0) << vyr_host_last_error(host);
  // The record length set here is what a read asking for 0 bytes delivers further down.
  EXPECT_EQ(h->record_length, 32767);
  EXPECT_NE(h->assigned_ref[0], ' ');  // the module's temporary reference

  // A piece is at most the length wanted and at most the buffer (64 KiB); a read that wants
  // nothing delivers one record.
  const uint8_t* data = nullptr;
  // length goes in as the number of bytes wanted and comes back as the number delivered, so it has
  // to be set again before each read.
  int32_t length = 53, extra = 0;
  ASSERT_EQ(h->stream->functions->read(h->stream->handle, &data, &length, &extra), 0);
  ASSERT_EQ(length, 53);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 53), bytes.substr(0, 53));
  length = 1 << 20;
  ASSERT_EQ(h->stream->functions->read(h->stream->handle, &data, &length, &extra), 0);
  EXPECT_EQ(length, 65536);
  length = 0;
  ASSERT_EQ(h->stream->functions->read(h->stream->handle, &data, &length, &extra), 0);
  EXPECT_EQ(length, 32767);

  ASSERT_EQ(h->stream->functions->rewind(h->stream->handle, ""), 0);
  int32_t end = -1;
  // Three reads have already moved the stream, so getting all 200000 bytes shows that the rewind
  // went back to the very start.
  EXPECT_EQ(drain(h->stream, 10000, &end), bytes);
  EXPECT_EQ(end, HOST_S_EOD);  // positive: the end, not a failure
  EXPECT_EQ(h->stream->functions->write(h->stream->handle, "x", 1, 0), VYR_HOST_E_READONLY);
  close(h);
  // The temporary reference went with the handle.
  char ref[8] = {'#', 'T', '0', '0', '0', '0', '0', '1'};
  stream_info info{};
  EXPECT_EQ(HOST_SERVICE(host_stream_info)(nullptr, ref, 0, STREAM_INFO_RECLEN, 0, &info),
            VYR_HOST_E_NOREF);
}

// The bytes left are known for a file being read, and for nothing else.
TEST_F(PlacesTest, StreamInfoTellsTheBytesLeftOfAFileBeingRead) {
  put("a.bin", pattern(100000));
  loc_handle* h = nullptr;
  ASSERT_EQ(open(path("a.bin"), 1, &h), 0) << vyr_host_last_error(host);
  // remaining starts at a value no case expects, so a service that succeeded without filling it in
  // would be noticed. -1 stands for a length that isn't known.
  auto left = [&](host_stream* s) {
    stream_info info{};
    info.remaining = 12345;
    EXPECT_EQ(HOST_SERVICE(host_stream_info)(s, nullptr, 0, STREAM_INFO_REMAINING, 0, &info), 0);
    return info.remaining;
  };
  EXPECT_EQ(left(h->stream), 100000);
  const uint8_t* data = nullptr;
  int32_t length = 30000, extra = 0;
  ASSERT_EQ(h->stream->functions->read(h->stream->handle, &data, &length, &extra), 0);
  EXPECT_EQ(left(h->stream), 70000);
  // The 70000 bytes left take more than one piece of 65536, and the count must reach 0 at the end.
  drain(h->stream, 65536, nullptr);
  EXPECT_EQ(left(h->stream), 0);
  close(h);

  ASSERT_EQ(open(path("out.bin"), 2, &h), 0);
  EXPECT_EQ(left(h->stream), -1);  // writing
  close(h);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The fixture has write and close members of its own, which hide the system calls, so those need
  // the leading ::. The two bytes fit into the pipe, so the write doesn't wait for a reader.
  ASSERT_EQ(::write(fds[1], "P6", 2), 2);
  ::close(fds[1]);
  ASSERT_EQ(open("/dev/fd/" + std::to_string(fds[0]), 1, &h), 0) << vyr_host_last_error(host);
  EXPECT_EQ(left(h->stream), -1);  // a pipe
  close(h);
  ::close(fds[0]);
}

// A reading stream puts runs straight into the caller's buffer, in step with its pieces.
TEST_F(PlacesTest, ReadingStreamsReadStraightIntoABuffer) {
  const std::string bytes = pattern(300000);
  put("a.bin", bytes);
  loc_handle* h = nullptr;
  ASSERT_EQ(open(path("a.bin"), 1, &h), 0) << vyr_host_last_error(host);
  // The entry may be null, as it is for the writing stream below, so a caller has to test it
  // before the call.
  ASSERT_NE(h->stream->functions->read_into, nullptr);
  const uint8_t* data = nullptr;
  // After this read of 1000 bytes, read_into must go on at byte 1000, whatever the stream has read
  // ahead into its own buffer. It covers 1000 to 251000, which leaves 49000 of the 300000.
  int32_t length = 1000, extra = 0;
  ASSERT_EQ(h->stream->functions->read(h->stream->handle, &data, &length, &extra), 0);
  std::string got(400000, '\0');
  int32_t n = -1;
  ASSERT_EQ(h->stream->functions->read_into(h->stream->handle, got.data(), 250000, &n), 0);
  EXPECT_EQ(n, 250000);
  EXPECT_EQ(got.substr(0, 250000), bytes.substr(1000, 250000));
  ASSERT_EQ(h->stream->functions->read_into(h->stream->handle, got.data(), 100000, &n), 0);
  EXPECT_EQ(n, 49000);  // fewer only at the end
  EXPECT_EQ(got.substr(0, 49000), bytes.substr(251000));
  ASSERT_EQ(h->stream->functions->read_into(h->stream->handle, got.data(), 100, &n), 0);
  // At the end read_into succeeds with a count of 0, where read reports the end through its
  // status. A loop over read_into must stop on the count.
  EXPECT_EQ(n, 0);
  close(h);
  ASSERT_EQ(open(path("out.bin"), 2, &h), 0);
  EXPECT_EQ(h->stream->functions->read_into, nullptr);  // writing streams offer none
  close(h);
}

// The old contents are longer than the new, so any of the old file left behind would show after
// "first second". An empty write is allowed and adds nothing.
TEST_F(PlacesTest, FileWriteMakesOrReplacesTheFile) {
  put("out.bin", "old contents that are longer");
  loc_handle* h = nullptr;
  ASSERT_EQ(open(path("out.bin"), 2, &h), 0) << vyr_host_last_error(host);
  EXPECT_EQ(write(h->stream, "first "), 0);
  EXPECT_EQ(write(h->stream, ""), 0);
  EXPECT_EQ(write(h->stream, "second"), 0);
  const uint8_t* data;
  int32_t length = 10, extra;
  // A writing stream refuses to be read, but the refusal doesn't spoil it: the file is still
  // replaced at close. A failed write is treated differently, as a later test shows.
  EXPECT_NE(h->stream->functions->read(h->stream->handle, &data, &length, &extra), 0);
  close(h);
  EXPECT_EQ(get("out.bin"), "first second");

  // Rewinding a writing stream starts the file again.
  ASSERT_EQ(open(path("new.bin"), 2, &h), 0);
  EXPECT_EQ(write(h->stream, "discarded"), 0);
  EXPECT_EQ(h->stream->functions->rewind(h->stream->handle, ""), 0);
  EXPECT_EQ(write(h->stream, "kept"), 0);
  close(h);
  EXPECT_EQ(get("new.bin"), "kept");
}

TEST_F(PlacesTest, EmptyFileEndsAtOnce) {
  put("empty", "");
  loc_handle* h = nullptr;
  ASSERT_EQ(open(path("empty"), 1, &h), 0);
  int32_t end = 0;
  EXPECT_EQ(drain(h->stream, 100, &end), "");
  EXPECT_EQ(end, HOST_S_EOD);
  close(h);
}

TEST_F(PlacesTest, FailedOpensSayWhy) {
  std::filesystem::create_directory(path("dir"));
  // Names built by pk(3) are a reference, by pk(4) a reference with a member, and by pk(2) a
  // directory path with a member. Member names with a slash or leading out of the directory are
  // refused for reading and writing alike.
  struct row {
    std::string name;
    int32_t mode;
    int32_t status;
  } rows[] = {
      {path("missing.gif"), 1, HOST_S_NOTFOUND},
      {path("dir"), 1, VYR_HOST_E_ISDIR},
      {path("no/such/dir/out.gif"), 2, HOST_S_NOTFOUND},
      {pk(3, {"NOREF"}), 1, VYR_HOST_E_NOREF},
      {pk(4, {"NOREF", "a.gif"}), 1, VYR_HOST_E_NOREF},
      {pk(2, {path("dir"), "../escape"}), 2, VYR_HOST_E_BADNAME},
      {pk(2, {path("dir"), "sub/x"}), 1, VYR_HOST_E_BADNAME},
      {pk(2, {path("a-file"), "x"}), 1, VYR_HOST_E_NOTDIR},
  };
  // The rows above hold only names, so it is enough that the file exists before the loop opens
  // them.
  put("a-file", "x");
  for (const row& r : rows) {
    loc_handle* h = nullptr;
    EXPECT_EQ(open(r.name, r.mode, &h), r.status) << r.name;
    EXPECT_EQ(h, nullptr);
  }
  // "../escape" under dir would have landed here in the root.
  EXPECT_FALSE(std::filesystem::exists(root + "/escape"));
  // A failed open gives no handle to close, so whatever it opened on the way must already be
  // closed again.
  EXPECT_EQ(vyr_host_open_objects(host), 0);

  // The status's text names the place.
  loc_handle* h = nullptr;
  const int32_t rc = open(path("missing.gif"), 1, &h);
  char text[512];
  vyr_host_status_text(host, rc, text, sizeof text);
  EXPECT_EQ(std::string(text), "\"" + path("missing.gif") + "\" was not found");
}

TEST_F(PlacesTest, NamedReferencesAndDirectoryMembers) {
  std::filesystem::create_directory(path("pics"));
  put("pics/logo.gif", "GIF89a-logo");
  put("plain.gif", "GIF89a-plain");
  // The names are stored without regard to case: "pics" is found as "PICS" below, and "Plain" as
  // "PLAIN". They may have at most eight characters and no slash.
  ASSERT_EQ(vyr_host_fileref_set(host, "pics", path("pics").c_str()), 0);
  ASSERT_EQ(vyr_host_fileref_set(host, "Plain", path("plain.gif").c_str()), 0);
  EXPECT_EQ(vyr_host_fileref_set(host, "TOOLONGREF", "/x"), VYR_HOST_E_BADNAME);
  EXPECT_EQ(vyr_host_fileref_set(host, "BAD/REF", "/x"), VYR_HOST_E_BADNAME);

  struct row {
    std::string name, bytes;
  } rows[] = {
      {pk(3, {"PLAIN"}), "GIF89a-plain"},
      {pk(4, {"pics", "logo.gif"}), "GIF89a-logo"},
      {pk(2, {path("pics"), "logo.gif"}), "GIF89a-logo"},
  };
  for (const row& r : rows) {
    loc_handle* h = nullptr;
    ASSERT_EQ(open(r.name, 1, &h), 0) << r.name << ": " << vyr_host_last_error(host);
    // Pieces of 4 bytes make the stream deliver each file in several reads.
    EXPECT_EQ(drain(h->stream, 4), r.bytes);
    close(h);
  }

  // A member written through a directory reference.
  loc_handle* h = nullptr;
  ASSERT_EQ(open(pk(4, {"PICS", "new.gif"}), 2, &h), 0);
  EXPECT_EQ(write(h->stream, "made"), 0);
  close(h);
  EXPECT_EQ(get("pics/new.gif"), "made");

  EXPECT_EQ(vyr_host_fileref_clear(host, "PICS"), 0);
  // A second clear finds nothing, and names that go through the reference stop working at once.
  EXPECT_EQ(vyr_host_fileref_clear(host, "PICS"), VYR_HOST_E_NOREF);
  EXPECT_EQ(open(pk(4, {"PICS", "logo.gif"}), 1, &h), VYR_HOST_E_NOREF);
}

TEST_F(PlacesTest, ProbeCodesFromRealPlaces) {
  std::filesystem::create_directory(path("dir"));
  put("dir/m.gif", "m");
  put("f.gif", "f");
  ASSERT_EQ(vyr_host_fileref_set(host, "DIR", path("dir").c_str()), 0);
  // The codes separate a missing file or member (3) from a missing directory (4), and an
  // unassigned reference (1) from one that is too long (2). In the last row the literal is split
  // after \x01 because the 0 that follows would otherwise be read as part of the escape.
  struct row {
    std::string name;
    int32_t code;
  } rows[] = {
      {path("f.gif"), 0},
      {path("missing.gif"), 3},
      {path("dir"), 1},                        // a directory is not a file
      {pk(3, {"NOREF"}), 1},                   // not assigned
      {pk(3, {"NINECHARS"}), 2},               // reference too long
      {pk(2, {path("dir"), "m.gif"}), 0},
      {pk(2, {path("dir"), "x.gif"}), 3},      // no such member
      {pk(2, {path("nodir"), "m.gif"}), 4},    // no such directory
      {pk(4, {"DIR", "m.gif"}), 0},
      {pk(2, {path("dir"), "../f.gif"}), 1},   // a member name never leaves the directory
      {pk(7, {"x"}), 10},
      {std::string("\x01" "0Z", 3), 8},
  };
  for (const row& r : rows) EXPECT_EQ(probe(r.name), r.code) << r.name;
  // Probing must close whatever it opened to find out, on each of these outcomes.
  EXPECT_EQ(vyr_host_open_objects(host), 0);
}

TEST_F(PlacesTest, MemberCheckAndServicesRefuseForeignObjects) {
  std::filesystem::create_directory(path("d"));
  put("d/here", "");
  char ref[8];
  // The reference goes in as eight blanks, and the same buffer then names it in the calls that
  // follow, so it must not be changed until the reference is cleared.
  memset(ref, ' ', 8);
  const std::string d = path("d");
  ASSERT_EQ(HOST_SERVICE(host_fileref_assign)(ref, 0, "        ", d.c_str(),
                                               static_cast<int32_t>(d.size()), 0),
            0);
  host_dir* dir = nullptr;
  ASSERT_EQ(HOST_SERVICE(host_dir_open)(&dir, ref, 0), 0);
  auto check = HOST_SERVICE(host_member_check);
  EXPECT_EQ(check(dir, "here    ", 8, "        "), 0);  // trailing blanks are not the name
  EXPECT_EQ(check(dir, "gone", 4, "        "), HOST_S_NOMEMBER);
  // ".." exists in any directory, but it is refused as a name and not looked up as a member.
  EXPECT_EQ(check(dir, "..", 2, "        "), VYR_HOST_E_BADNAME);
  EXPECT_EQ(HOST_SERVICE(host_dir_close)(dir, 0), 0);
  EXPECT_EQ(HOST_SERVICE(host_dir_close)(dir, 0), VYR_HOST_E_BADARG);  // already closed

  // A stream that the host never opened is refused, although it has the right shape.
  host_stream bogus{1, nullptr, nullptr};
  EXPECT_EQ(HOST_SERVICE(host_file_close)(&bogus, 0), VYR_HOST_E_NOSTREAM);
  EXPECT_EQ(HOST_SERVICE(host_fileref_clear)(ref, 0), 0);
}

TEST_F(PlacesTest, FileWriteThatGoesWrongLeavesTheOldFileWhole) {
  put("keep.gif", "the old image");
  put("keep2.gif", "the other old image");
  // A write of the stream fails half-way.
  loc_handle* h = nullptr;
  ASSERT_EQ(open(path("keep.gif"), 2, &h), 0);
  EXPECT_EQ(write(h->stream, "half of a new im"), 0);
  // A null pointer with a length of 10 makes the write fail. The stream remembers the failure, so
  // closing it drops the 16 bytes already written and keeps the old file.
  EXPECT_EQ(h->stream->functions->write(h->stream->handle, nullptr, 10, 0), VYR_HOST_E_BADARG);
  close(h);
  EXPECT_EQ(get("keep.gif"), "the old image");
  // The writer reports an error of its own while writing.
  ASSERT_EQ(open(path("keep2.gif"), 2, &h), 0);
  EXPECT_EQ(write(h->stream, "GIF89a"), 0);
  // No write fails here. An error logged while the file is open is enough for close to give up the
  // new contents and log that the file was not written.
  HOST_SERVICE(host_log)("%1zThe encoder gave up.");
  close(h);
  EXPECT_EQ(get("keep2.gif"), "the other old image");
  EXPECT_TRUE(log.contains(path("keep2.gif") + " was not written: an error was reported"));
  // A new file that goes wrong is not made at all.
  ASSERT_EQ(open(path("new.gif"), 2, &h), 0);
  EXPECT_EQ(write(h->stream, "GIF"), 0);
  HOST_SERVICE(host_log)("%1zThe encoder gave up.");
  close(h);
  // The listing proves two things: new.gif was never made, and no working file was left beside the
  // others.
  EXPECT_EQ(listing(root), (std::vector<std::string>{"graph", "keep.gif", "keep2.gif"}));
}

TEST_F(PlacesTest, RewrittenFileKeepsItsModeAndItsLink) {
  put("real.gif", "old");
  std::filesystem::permissions(path("real.gif"), std::filesystem::perms(0640));
  std::filesystem::create_symlink(path("real.gif"), path("link.gif"));
  loc_handle* h = nullptr;
  // The file is opened through the link. The new bytes must reach real.gif, and link.gif must not
  // be turned into a plain file.
  ASSERT_EQ(open(path("link.gif"), 2, &h), 0);
  EXPECT_EQ(write(h->stream, "new"), 0);
  close(h);
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.gif")));
  EXPECT_EQ(get("real.gif"), "new");
  struct stat st;
  ASSERT_EQ(stat(path("real.gif").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(listing(root), (std::vector<std::string>{"graph", "link.gif", "real.gif"}));

  // A file of two hard links stays one file.
  std::filesystem::create_hard_link(path("real.gif"), path("hard.gif"));
  // Both names lead to the same file, so replacing hard.gif with a new one would leave real.gif
  // with "new". The bytes have to go into the existing file.
  ASSERT_EQ(open(path("hard.gif"), 2, &h), 0);
  EXPECT_EQ(write(h->stream, "both"), 0);
  close(h);
  EXPECT_EQ(get("real.gif"), "both");
}

TEST_F(PlacesTest, WriterThatDiesBeforeClosingLeavesTheOldFile) {
  put("keep.gif", "old");
  // Output still buffered would be copied into the child by the fork, so it is flushed first.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child must not return into the test runner. _exit ends it without running destructors or
  // exit handlers, so the handle is never closed and the partial file is abandoned. Exit code 2
  // tells a failed open from the intended end.
  if (child == 0) {
    loc_handle* h = nullptr;
    if (open(path("keep.gif"), 2, &h) != 0) _exit(2);
    write(h->stream, "partial");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's bytes never reached this name, because the old file stays in place until the
  // close.
  EXPECT_EQ(get("keep.gif"), "old");
}

class ConfiguredRefsTest : public PlacesTest {
 protected:
  void configure(vyr_host_config& cfg) override {
    // The base class fills in its part of the configuration first, and only the references are
    // added here.
    PlacesTest::configure(cfg);
    // Entries are separated by semicolons, and a blank after one is not part of the name. Only the
    // first entry is usable: the others have a slash, more than eight characters, or no name at
    // all. The string is kept in a member because cfg gets only a pointer into it.
    refs = "logo=" + root + "/logo.gif; BAD/NAME=" + root + ";TOOLONGNAME=/x;=/y";
    cfg.filerefs = refs.c_str();
  }
  std::string refs;
};

TEST_F(ConfiguredRefsTest, ReferencesOfTheConfigurationAreAssignedAtOpen) {
  // The file is made after the host was opened, so assigning a reference doesn't need its file to
  // exist yet.
  put("logo.gif", "the logo");
  loc_handle* h = nullptr;
  ASSERT_EQ(open(pk(3, {"LOGO"}), 1, &h), 0) << vyr_host_last_error(host);
  EXPECT_EQ(drain(h->stream, 100), "the logo");
  close(h);
  // An unusable entry is logged and passed over; the host still opens and the good entry still
  // works.
  EXPECT_TRUE(log.contains("the file reference name \"BAD/NAME\" is not usable"));
  // "TOOLONGN" is the first eight characters of the refused name. Code 1 means not assigned, so
  // the long name wasn't cut to fit.
  EXPECT_EQ(probe(pk(3, {"TOOLONGN"})), 1);  // a name over 8 characters was never assigned
}
