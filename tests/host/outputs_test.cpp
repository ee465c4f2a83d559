// Written files on real directories: what a replaced file keeps (mode, owner, attributes,
// hard links), which files are refused, the temporary files (named after their process,
// removed on a signal and by a later process once their maker is gone), and the close
// that fails, keeping the old file, when the bytes did not reach the disk.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>

#include "host/places_fixture.h"

// Tests only (the host's): the next `count` syncs after `skip` good ones fail with EIO.
extern "C" void vh_test_fail_syncs(int skip, int count);

namespace {

struct file_state {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  nlink_t links = 0;
  ino_t ino = 0;
};

file_state state_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid, st.st_nlink, st.st_ino};
}

std::string xattr_of(const std::string& path, const char* name) {
  char buf[256];
  const ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

// A pid that no process has: a child that has already ended.
pid_t dead_pid() {
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

}  // namespace

class OutputsTest : public PlacesTest {
 protected:
  void TearDown() override {
    vh_test_fail_syncs(0, 0);
    PlacesTest::TearDown();
  }
  // Writes `bytes` to `name` through the module's location operations: the open's status,
  // else the close's.
  int32_t store(const std::string& name, const std::string& bytes) {
    loc_handle* h = nullptr;
    const int32_t rc = open(path(name), 2, &h);
    if (rc != 0) return rc;
    const int32_t w = write(h->stream, bytes);
    const int32_t closed = close(h);
    return w != 0 ? w : closed;
  }
  std::string text(int32_t rc) {
    char buf[512];
    vyr_host_status_text(host, rc, buf, sizeof buf);
    return buf;
  }
};

TEST_F(OutputsTest, AReplacedFileKeepsItsModeOwnerAttributesAndLinks) {
  const bool privileged = geteuid() == 0;
  struct tcase {
    const char* what;
    mode_t mode;
    bool give_away;    // owned by another user (root only)
    bool attribute;    // carries an extended attribute
    bool hard_link;    // has a second name
  } cases[] = {
      {"private", 0600, false, false, false},
      {"group-readable, another owner", 0640, true, false, false},
      {"executable, an attribute", 0751, false, true, false},
      {"two hard links", 0600, false, true, true},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.what);
    put("f.bin", "the old contents");
    ASSERT_EQ(chmod(path("f.bin").c_str(), c.mode), 0);
    if (c.give_away && privileged) {
      ASSERT_EQ(chown(path("f.bin").c_str(), 1234, 5678), 0);
    }
    bool attribute = false;
    if (c.attribute)
      attribute = setxattr(path("f.bin").c_str(), "user.vyrtest", "kept", 4, 0) == 0;
    if (c.hard_link) std::filesystem::create_hard_link(path("f.bin"), path("g.bin"));
    const file_state before = state_of(path("f.bin"));

    ASSERT_EQ(store("f.bin", "new"), 0) << vyr_host_last_error(host);
    EXPECT_EQ(get("f.bin"), "new");
    const file_state after = state_of(path("f.bin"));
    EXPECT_EQ(after.mode, c.mode);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    if (attribute) {
      EXPECT_EQ(xattr_of(path("f.bin"), "user.vyrtest"), "kept");
    }
    if (c.hard_link) {
      EXPECT_EQ(after.ino, before.ino);
      EXPECT_EQ(after.links, 2u);
      EXPECT_EQ(get("g.bin"), "new");
      std::filesystem::remove(path("g.bin"));
    }
    // Nothing else is left beside it.
    EXPECT_EQ(listing(root), (std::vector<std::string>{"f.bin", "graph"}));
    std::filesystem::remove(path("f.bin"));
  }
}

TEST_F(OutputsTest, AFileThatMayNotBeWrittenIsRefusedWithTheReason) {
  put("locked.bin", "kept");
  ASSERT_EQ(chmod(path("locked.bin").c_str(), 0444), 0);
  // Write-protected: refused for every user, root too.
  loc_handle* h = nullptr;
  int32_t rc = open(path("locked.bin"), 2, &h);
  EXPECT_EQ(rc, VYR_HOST_E_PROTECTED);
  EXPECT_EQ(text(rc), "\"" + path("locked.bin") + "\" is write-protected (mode 0444); it was left as it was");
  // The same through a second hard link.
  std::filesystem::create_hard_link(path("locked.bin"), path("other-name.bin"));
  EXPECT_EQ(open(path("other-name.bin"), 2, &h), VYR_HOST_E_PROTECTED);
  EXPECT_EQ(get("locked.bin"), "kept");

  // A name of the temporary files' form is never an output.
  const std::string temp_like = ".x.png.vyrtmp-123-abcdef";
  rc = open(path(temp_like), 2, &h);
  EXPECT_EQ(rc, VYR_HOST_E_TEMPNAME);
  EXPECT_FALSE(std::filesystem::exists(path(temp_like)));

  // A file this user could not open for writing (another user's, mode 0644).
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  put("theirs.bin", "theirs");
  ASSERT_EQ(chmod(root.c_str(), 0777), 0);
  ASSERT_EQ(chmod(path("theirs.bin").c_str(), 0644), 0);
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    loc_handle* mine = nullptr;
    const int32_t got = open(path("theirs.bin"), 2, &mine);
    const std::string said = text(got);
    _exit(got == VYR_HOST_E_NOTWRITABLE &&
                  said.find("mode 0644, owner root") != std::string::npos
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(get("theirs.bin"), "theirs");
}

TEST_F(OutputsTest, AFileIsReplacedOnlyWhenEveryByteReachedTheDisk) {
  struct tcase {
    const char* what;
    bool exists, hard_link;
    int skip;            // syncs that go well first
    const char* said;    // in the error logged
    const char* left;    // what stands there afterwards ("" no file)
  } cases[] = {
      {"the file's sync fails", true, false, 0, "could not be synced to the disk: Input/output error; the file stays as it was", "old"},
      {"a new file's sync fails", false, false, 0, "no file was made", nullptr},
      {"the directory's sync fails", true, false, 1, "was written, but its directory could not be synced", "new"},
      {"a linked file's sync fails", true, true, 0, "the file may be damaged", "new"},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    if (c.exists) put("out.bin", "old");
    if (c.hard_link) std::filesystem::create_hard_link(path("out.bin"), path("link.bin"));
    vh_test_fail_syncs(c.skip, 1);
    const int32_t rc = store("out.bin", "new");
    vh_test_fail_syncs(0, 0);
    EXPECT_EQ(rc, VYR_HOST_E_IO);
    EXPECT_TRUE(log.contains(c.said)) << (log.lines.empty() ? "" : log.lines.back().second);
    if (c.left) {
      EXPECT_EQ(get("out.bin"), c.left);
    } else {
      EXPECT_FALSE(std::filesystem::exists(path("out.bin")));
    }
    std::filesystem::remove(path("out.bin"));
    std::filesystem::remove(path("link.bin"));
    EXPECT_EQ(listing(root), std::vector<std::string>{"graph"});
  }
}

// A large file is set to the disk in the background while it is written; that changes
// nothing of whole or nothing: a failed final sync keeps the old file, a rewind starts the
// output again, and what stands there at the end is every byte of the last output.
TEST_F(OutputsTest, AFileSentToTheDiskWhileItIsWrittenIsStillWholeOrNothing) {
  std::string big(40 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 4099);
  auto store_pieces = [&](bool rewind_first) {
    loc_handle* h = nullptr;
    int32_t rc = open(path("big.bin"), 2, &h);
    if (rc != 0) return rc;
    for (int round = rewind_first ? 0 : 1; round < 2 && rc == 0; ++round) {
      if (round == 0) {
        rc = write(h->stream, big.substr(0, 24 << 20));
        if (rc == 0) rc = h->stream->functions->rewind(h->stream->handle, "");
        continue;
      }
      for (size_t at = 0; at < big.size() && rc == 0; at += 1 << 20)
        rc = write(h->stream, big.substr(at, 1 << 20));
    }
    const int32_t closed = close(h);
    return rc != 0 ? rc : closed;
  };
  put("big.bin", "old");
  vh_test_fail_syncs(0, 1);
  EXPECT_EQ(store_pieces(false), VYR_HOST_E_IO);
  vh_test_fail_syncs(0, 0);
  EXPECT_EQ(get("big.bin"), "old");
  for (bool rewind_first : {false, true}) {
    SCOPED_TRACE(rewind_first ? "rewound" : "written once");
    ASSERT_EQ(store_pieces(rewind_first), 0);
    EXPECT_TRUE(get("big.bin") == big);
    EXPECT_EQ(std::filesystem::file_size(path("big.bin")), big.size());
  }
  EXPECT_EQ(listing(root), (std::vector<std::string>{"big.bin", "graph"}));
}

// A file on the disk can be written at any place (a place past its end leaves zeros
// between) beside the writes in order, which go on where they were; a pipe only in order.
TEST_F(OutputsTest, AFileIsWrittenAtPlacesAPipeOnlyInOrder) {
  put("out.bin", "old");
  loc_handle* h = nullptr;
  ASSERT_EQ(open(path("out.bin"), 2, &h), 0) << vyr_host_last_error(host);
  const stream_functions* f = h->stream->functions;
  ASSERT_NE(f->write_at, nullptr);
  EXPECT_EQ(write(h->stream, "abcdef"), 0);
  EXPECT_EQ(f->write_at(h->stream->handle, "XY", 2, 2), 0);
  EXPECT_EQ(f->write_at(h->stream->handle, "Z", 1, 10), 0);
  EXPECT_EQ(write(h->stream, "gh"), 0);
  EXPECT_NE(f->write_at(h->stream->handle, "Z", 1, -1), 0);
  EXPECT_EQ(get("out.bin"), "old");
  EXPECT_NE(close(h), 0);  // the refused write spoils the output
  EXPECT_EQ(get("out.bin"), "old");
  ASSERT_EQ(open(path("out.bin"), 2, &h), 0) << vyr_host_last_error(host);
  EXPECT_EQ(write(h->stream, "abcdef"), 0);
  EXPECT_EQ(h->stream->functions->write_at(h->stream->handle, "XY", 2, 2), 0);
  EXPECT_EQ(h->stream->functions->write_at(h->stream->handle, "Z", 1, 10), 0);
  EXPECT_EQ(write(h->stream, "gh"), 0);
  ASSERT_EQ(close(h), 0);
  EXPECT_EQ(get("out.bin"), std::string("abXYefgh\0\0Z", 11));

  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(open(path("pipe"), 2, &h), 0) << vyr_host_last_error(host);
  EXPECT_EQ(h->stream->functions->write_at, nullptr);
  EXPECT_EQ(write(h->stream, "in order"), 0);
  EXPECT_EQ(close(h), 0);
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 8);
  ::close(reader);
  EXPECT_STREQ(got, "in order");
}

// A write at a place that the file system refuses (here: past the size a file may grow to)
// fails the store, and the old file stays.
TEST_F(OutputsTest, AWriteAtAPlaceTheDiskRefusesKeepsTheOldFile) {
  put("out.bin", "old");
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    loc_handle* h = nullptr;
    if (open(path("out.bin"), 2, &h) != 0) _exit(2);
    const host_stream* s = h->stream;
    const std::string piece(40000, 'n');
    if (s->functions->write_at(s->handle, piece.data(), 40000, 0) != 0) _exit(3);
    if (s->functions->write_at(s->handle, piece.data(), 40000, 40000) == 0) _exit(4);
    _exit(close(h) != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the store should have failed";
  EXPECT_EQ(get("out.bin"), "old");
  EXPECT_EQ(listing(root), (std::vector<std::string>{"graph", "out.bin"}));
}

TEST_F(OutputsTest, AnImageADumpOrAColormapWhoseBytesDidNotReachTheDiskIsNotWritten) {
  img_allocator* a = alloc();
  auto* img = static_cast<img_record*>(a->alloc(a, sizeof(img_record), IMG_AF_RECORD));
  img->width = img->height = 2;
  img->type = IMG_RGBA;
  img->depth = 24;
  img->r_depth = img->g_depth = img->b_depth = 8;
  img->bytes_line = 6;
  img->data_length = 12;
  img->data = static_cast<uint8_t*>(a->alloc(a, 12, IMG_AF_RECORD));
  auto igwrite = [&](const std::string& name) {
    return op<igwrite_fn>(IMG_SLOT_IGWRITE)(task(), img, a, path(name).c_str(), "FORMAT=PNG");
  };
  auto igdmpwrite = [&](const std::string& name) {
    return op<igdmpwrite_fn>(IMG_SLOT_IGDMPWRITE)(task(), a, img, path(name).c_str());
  };
  const cmap_entry colours[2] = {{0, 0, 0}, {0xFFFF, 0x8000, 0}};
  auto igcmapsave = [&](const std::string& name) {
    return op<igcmapsave_fn>(IMG_SLOT_IGCMAPSAVE)(a, colours, 2, path(name).c_str());
  };
  for (const auto& [name, write_it] :
       std::vector<std::pair<std::string, std::function<int32_t(const std::string&)>>>{
           {"image.png", igwrite}, {"image.dmp", igdmpwrite}, {"colours.txt", igcmapsave}}) {
    SCOPED_TRACE(name);
    put(name, "old");
    log.lines.clear();
    vh_test_fail_syncs(0, 1);
    const int32_t rc = write_it(name);
    vh_test_fail_syncs(0, 0);
    EXPECT_EQ(rc, VYR_HOST_E_IO);
    EXPECT_TRUE(log.contains("could not be synced to the disk")) << rc;
    EXPECT_EQ(get(name), "old");
    EXPECT_EQ(write_it(name), 0);
    EXPECT_NE(get(name), "old");
  }
  EXPECT_EQ(listing(root),
            (std::vector<std::string>{"colours.txt", "graph", "image.dmp", "image.png"}));
  op<igfree_fn>(IMG_SLOT_IGFREE)(a, img);
}

TEST_F(OutputsTest, SignalsThatEndTheProcessRemoveItsTemporaries) {
  put("keep.bin", "old");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (vyr_host_catch_signals() != 0) _exit(2);
      loc_handle* h = nullptr;
      if (open(path("keep.bin"), 2, &h) != 0 || write(h->stream, "partial") != 0) _exit(3);
      if (listing(root).size() != 3) _exit(4);  // the temporary is there
      kill(getpid(), sig);
      _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(listing(root), (std::vector<std::string>{"graph", "keep.bin"}));
    EXPECT_EQ(get("keep.bin"), "old");
  }
}

TEST_F(OutputsTest, ALaterWriterRemovesTheTemporariesOfWritersThatAreGone) {
  put("keep.bin", "old");
  // A writer killed in the middle of its write leaves its temporary.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    loc_handle* h = nullptr;
    if (open(path("keep.bin"), 2, &h) != 0 || write(h->stream, "partial") != 0) _exit(3);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string killed = ".keep.bin.vyrtmp-" + std::to_string(child) + "-";
  bool left = false;
  for (const std::string& n : listing(root)) left = left || n.rfind(killed, 0) == 0;
  EXPECT_TRUE(left);

  const std::string dead = std::to_string(dead_pid());
  struct tcase {
    std::string name;
    bool removed;
  } cases[] = {
      {".a.png.vyrtmp-" + dead + "-Ab3xY9", true},           // its maker is gone
      {".b.png.vyrtmp-" + std::to_string(getppid()) + "-Ab3xY9", false},  // its maker lives
      {".c.png.vyrtmp-" + dead + "-Zz0000", false},          // someone holds its lock
      {".d.png.vyrtmp-" + dead + "-short", false},           // not a temporary's name
      {"e.png.vyrtmp-" + dead + "-Ab3xY9", false},           // not hidden: not one either
  };
  for (const tcase& c : cases) put(c.name, "stale");
  const int held = ::open(path(cases[2].name).c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  ASSERT_EQ(store("new.bin", "written"), 0);
  ::close(held);
  for (const tcase& c : cases) EXPECT_EQ(std::filesystem::exists(path(c.name)), !c.removed) << c.name;
  for (const std::string& n : listing(root)) EXPECT_NE(n.rfind(killed, 0), 0u) << n;
  EXPECT_EQ(get("keep.bin"), "old");
}

// A library on a tiny file system of its own, filled up before the writes.
class FullDiskTest : public OutputsTest {
 protected:
  void configure(vyr_host_config& cfg) override {
    OutputsTest::configure(cfg);
    tiny = root + "/tiny";
    std::filesystem::create_directory(tiny);
    mounted = mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=512k") == 0;
    mount_error = mounted ? 0 : errno;
    libraries += ";TINY=" + tiny;
    cfg.libraries = libraries.c_str();
  }
  void TearDown() override {
    // The host goes first (it may hold files there), then the file system, then the rest.
    if (host) {
      EXPECT_EQ(vyr_host_open_objects(host), 0);
      vyr_host_close(host);
      host = nullptr;
    }
    if (mounted) {
      EXPECT_EQ(umount2(tiny.c_str(), MNT_DETACH), 0);
    }
    OutputsTest::TearDown();
  }
  // Takes every free block of the file system.
  void fill() {
    const int fd = ::open((tiny + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  std::string tiny;
  bool mounted = false;
  int mount_error = 0;
};

TEST_F(FullDiskTest, AFullDiskFailsTheWriteAndKeepsTheOldFileAndEntry) {
  if (!mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << strerror(mount_error);
  ASSERT_EQ(store("tiny/old.bin", "the old file"), 0);
  loc_handle* h = nullptr;
  ASSERT_EQ(open(pk(5, {"TINY.PICS.LOGO"}), 2, &h), 0) << vyr_host_last_error(host);
  ASSERT_EQ(write(h->stream, "the old entry"), 0);
  ASSERT_EQ(close(h), 0);
  fill();

  // The file: its new bytes find no room.
  EXPECT_NE(store("tiny/old.bin", std::string(200000, 'n')), 0);
  EXPECT_EQ(get("tiny/old.bin"), "the old file");
  // The entry: stored at its close, which fails.
  ASSERT_EQ(open(pk(5, {"TINY.PICS.LOGO"}), 2, &h), 0) << vyr_host_last_error(host);
  ASSERT_EQ(write(h->stream, std::string(200000, 'n')), 0);
  const int32_t rc = close(h);
  EXPECT_NE(rc, 0);
  EXPECT_TRUE(log.contains("cannot store the catalog entry TINY.PICS.LOGO.IMAGE")) << text(rc);
  ASSERT_EQ(open(pk(5, {"TINY.PICS.LOGO"}), 1, &h), 0);
  EXPECT_EQ(drain(h->stream, 1000), "the old entry");
  close(h);
  EXPECT_EQ(listing(tiny), (std::vector<std::string>{"filler", "old.bin", "pics.vyrcat"}));
}
