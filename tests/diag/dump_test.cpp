// Dump files: igdmpwrite, igdmpread and igdmpcomp over files held in memory. The header
// byte for byte, the pieces by record length, the round trip, and every way a file can be
// bad without leaving an image or a block behind.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "diag/mem_files.h"
#include "diag/plain_image.h"
#include "support/test_host.h"
#include "vyrimgu/result.h"
#include "vyrimgu/vector.h"

namespace {

using lines = std::vector<std::string>;
using bytes = mem_files::bytes;

// Takes images through igdmpwrite, igdmpread and igdmpcomp with files held in mem_files, then
// damages the files or makes the streams and allocations fail. write and read clear the log first,
// so a log check sees one call. Files and settings such as byte_mode stay in mf until changed,
// which lets a test write once and read several times. th must be declared before mf, which is
// built on it. TearDown demands that no stream, reference or block is left, so a test frees the
// images it reads.
struct dump : ::testing::Test {
  test_host th;
  mem_files mf{th};
  check_alloc alloc;
  void TearDown() override {
    EXPECT_EQ(mf.open_streams, 0);
    EXPECT_EQ(mf.open_refs, 0);
    EXPECT_TRUE(alloc.clean()) << alloc.report();
  }
  int32_t write(img_record* img, const char* name = "/d/a.dmp") {
    th.log.clear();
    return igdmpwrite(&th.task, alloc, img, name);
  }
  int32_t read(img_record** out, const char* name = "/d/a.dmp") {
    th.log.clear();
    return igdmpread(&th.task, alloc, out, name);
  }
};

plain_image cmap_image() {
  plain_image img(IMG_CMAP, 8, 5, 3);
  img.cmap = {{0x1234, 0xABCD, 0x0001}, {0xFFFF, 0, 0x8000}, {1, 2, 3}};
  // The indices cycle through 0, 1 and 2, so all three colours are used and neighbouring pixels
  // differ.
  for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<uint8_t>(i % 3);
  img.sync();
  img.rec.xdpi = 300;   // not stored
  img.rec.r_depth = 8;  // stored
  return img;
}

// A header as it must be written, built independently of the module.
bytes header(int w, int h, int type, int bl, int depth, int r, int g, int b, int a, int n,
             uint32_t dl) {
  // Four lead bytes, then the 14 characters of the magic filled with zeros up to byte 34. Four
  // 16-bit fields, five single bytes, the 16-bit colour count and the 32-bit data length add 8 + 5
  // + 2 + 4 = 19, which makes 53 bytes.
  bytes v = {0x00, 0x01, 0x49, 0x49};
  const std::string magic = "VYR/IMAGE DUMP";
  v.insert(v.end(), magic.begin(), magic.end());
  v.resize(34, 0);
  for (int x : {w, h, type, bl}) {
    // High byte first, whatever the machine's own order: 1200 is written as 0x04 0xB0.
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
  }
  for (int x : {depth, r, g, b, a}) v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(n >> 8));
  v.push_back(static_cast<uint8_t>(n));
  for (int s : {24, 16, 8, 0}) v.push_back(static_cast<uint8_t>(dl >> s));
  return v;
}

}  // namespace

TEST_F(dump, WrittenAndReadBackEqual) {
  plain_image img = cmap_image();
  img.rec.aux = reinterpret_cast<img_aux*>(0x1);  // neither stored nor read
  img.rec.display = 77;
  ASSERT_EQ(0, write(img));
  EXPECT_EQ(th.log, (lines{"NOTE: Creating image dumpfile: /d/a.dmp "}));
  img_record* back = nullptr;
  ASSERT_EQ(0, read(&back));
  EXPECT_EQ(th.log, (lines{"NOTE: Reading image dumpfile: /d/a.dmp "}));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width, 5);
  EXPECT_EQ(back->height, 3);
  EXPECT_EQ(back->type, IMG_CMAP);
  EXPECT_EQ(back->bytes_line, 5);
  EXPECT_EQ(back->depth, 8);
  EXPECT_EQ(back->r_depth, 8);
  EXPECT_EQ(back->cmap_length, 3);
  EXPECT_EQ(back->data_length, 15);
  EXPECT_EQ(back->xdpi, 0);
  EXPECT_EQ(back->aux, nullptr);
  EXPECT_EQ(back->display, 0u);
  EXPECT_EQ(0, memcmp(back->cmap, img.cmap.data(), 18));
  EXPECT_EQ(0, memcmp(back->data, img.data.data(), 15));
  // Record, colormap and data are image blocks of their exact sizes, and nothing else is held.
  EXPECT_EQ(alloc.live.at(back).size, IMG_RECORD_SIZE);
  EXPECT_EQ(alloc.live.at(back->cmap).size, 18);
  EXPECT_EQ(alloc.live.at(back->data).size, 15);
  for (void* block : {static_cast<void*>(back), static_cast<void*>(back->cmap),
                      static_cast<void*>(back->data)})
    EXPECT_EQ(alloc.live.at(block).flags, 0x2002u);
  EXPECT_EQ(alloc.live_count(), 3u);

  // Clears the made-up pointer before the image is compared with the one read back, whose aux is
  // null. xdpi (300 against 0) and display (77 against 0) still differ, so "No Difference" also
  // shows that igcompare passes over these two.
  img.rec.aux = nullptr;
  int32_t count = 9;
  th.log.clear();
  EXPECT_EQ(0, igcompare(alloc, img, back, nullptr, &count, 0));
  EXPECT_EQ(th.log, (lines{"NOTE: Comparing images.", "NOTE: No Difference."}));
  EXPECT_EQ(count, 0);
  igfree(alloc, back);
}

TEST_F(dump, HeaderColormapAndDataBytes) {
  plain_image img(IMG_RGBA, 32, 300, 2);  // bytes_line 1200 = 0x04B0
  img.rec.a_depth = 7;
  img.cmap = {{0x1234, 0x5678, 0x9ABC}};
  img.fill(9);
  img.sync();
  ASSERT_EQ(0, write(img));
  bytes expect = header(300, 2, IMG_RGBA, 1200, 32, 8, 8, 8, 7, 1, 2400);
  // Checks the builder itself, so that a slip in it is not taken for a fault of the writer.
  ASSERT_EQ(expect.size(), 53u);
  // The colormap is stored high byte first as well, so it is spelled out here and not copied from
  // memory.
  const std::vector<uint8_t> cmap_piece = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  expect.insert(expect.end(), cmap_piece.begin(), cmap_piece.end());
  expect.insert(expect.end(), img.data.begin(), img.data.end());
  EXPECT_EQ(mf.content("/d/a.dmp"), expect);
}

TEST_F(dump, PiecesFollowTheRecordLength) {
  struct tcase {
    const char* what;
    int width, height;  // of an 8-bit grey image: data length = width x height
    int colors;
    int32_t record_length;
    // The header comes first, then the colormap as one piece of 6 bytes a colour, then the data
    // cut to the record length. With 20 colours and records of 8, the colormap is one piece of 120
    // and the 20 data bytes become 8, 8 and 4. Without a record length the limit is 32767, so
    // 40000 bytes leave a second piece of 7233.
    std::vector<size_t> pieces;
  } cases[] = {
      {"exact multiple ends with a full piece", 80, 2, 0, 80, {53, 80, 80}},
      {"remainder in the last piece", 9, 3, 0, 10, {53, 10, 10, 7}},
      {"colormap piece after the header", 4, 1, 2, 80, {53, 12, 4}},
      {"no data", 0, 0, 1, 80, {53, 6}},
      // Header and colormap stay one piece each when the record is shorter than they are.
      {"short records", 5, 4, 20, 8, {53, 120, 8, 8, 4}},
      {"no record length", 100, 400, 0, 0, {53, 32767, 7233}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mf.record_length = c.record_length;
    plain_image img(IMG_GRAY, 8, c.width, c.height);
    img.fill(3);
    img.cmap.assign(static_cast<size_t>(c.colors), cmap_entry{1, 2, 3});
    img.sync();
    ASSERT_EQ(0, write(img));
    EXPECT_EQ(mf.piece_lengths("/d/a.dmp"), c.pieces);
    // Read back in the same record length, and as a byte stream.
    for (bool byte_mode : {false, true}) {
      mf.byte_mode = byte_mode;
      img_record* back = nullptr;
      ASSERT_EQ(0, read(&back));
      EXPECT_EQ(back->data_length, img.rec.data_length);
      EXPECT_EQ(back->cmap_length, c.colors);
      // The case without data may have null pointers on both sides, and memcmp must not be given
      // those even for a length of 0.
      if (img.rec.data_length > 0) {
        EXPECT_EQ(0, memcmp(back->data, img.data.data(), img.data.size()));
      }
      igfree(alloc, back);
    }
    // Switched off again because the next case checks the pieces that its write makes.
    mf.byte_mode = false;
  }
}

TEST_F(dump, AlternativeStreamTable) {
  mf.use_alt = true;
  plain_image img = cmap_image();
  ASSERT_EQ(0, write(img));
  img_record* back = nullptr;
  ASSERT_EQ(0, read(&back));
  EXPECT_EQ(0, memcmp(back->data, img.data.data(), 15));
  igfree(alloc, back);
}

TEST_F(dump, OpenFailuresNameTheFile) {
  mf.open_status = static_cast<int32_t>(0x80001055u);
  plain_image img = cmap_image();
  EXPECT_EQ(static_cast<int32_t>(0x80001055u), write(img, "/d/x.dmp"));
  EXPECT_EQ(th.log, (lines{"NOTE: Creating image dumpfile: /d/x.dmp ",
                           "ERROR: : Cannot open dump file /d/x.dmp "}));
  mf.open_status = 0;

  // The preset value shows that igdmpread clears the output itself, even when the file is not
  // opened. A caller that frees whatever it finds there depends on this.
  img_record* back = reinterpret_cast<img_record*>(0x1);
  EXPECT_EQ(HOST_S_NOTFOUND, read(&back, "/d/none.dmp"));
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(th.log, (lines{"NOTE: Reading image dumpfile: /d/none.dmp ",
                           "ERROR:  Cannot open dump file /d/none.dmp "}));
}

TEST_F(dump, FailedWriteStopsTheWriting) {
  plain_image img(IMG_GRAY, 8, 100, 3);
  mf.fail_write_at = 3;  // header, first data piece, then this one
  EXPECT_EQ(mf.fault_status, write(img));
  // No further piece is tried after the failed one, although most of the 300 data bytes are still
  // to come.
  EXPECT_EQ(mf.writes, 3);
  EXPECT_EQ(th.log.back(), "ERROR: Writing the dump file /d/a.dmp failed.");
}

TEST_F(dump, AFailedCloseIsAFailedWrite) {
  // The host puts the file in place at its close; when that fails the file was not written.
  plain_image img(IMG_GRAY, 8, 100, 3);
  mf.close_status = static_cast<int32_t>(0x800010ACu);
  EXPECT_EQ(mf.close_status, write(img));
  EXPECT_EQ(th.log.back(), "ERROR: Writing the dump file /d/a.dmp failed.");
  mf.close_status = 0;
}

TEST_F(dump, ImagesThatCannotBeWrittenWhole) {
  plain_image no_data(IMG_GRAY, 8, 4, 4);
  no_data.rec.data = nullptr;
  plain_image no_cmap(IMG_CMAP, 8, 4, 4);
  // Announces three colours while the record has no colormap to take them from.
  no_cmap.rec.cmap_length = 3;
  plain_image negative(IMG_GRAY, 8, 4, 4);
  negative.rec.data_length = -16;
  plain_image huge_cmap(IMG_CMAP, 8, 4, 4);
  // One more than the header's 16-bit count can hold: 65536 would be stored as 0, and the colormap
  // would then be read as data.
  huge_cmap.cmap.assign(65536, cmap_entry{});
  huge_cmap.sync();
  for (img_record* img : {&no_data.rec, &negative.rec, &no_cmap.rec, &huge_cmap.rec}) {
    EXPECT_EQ(IMG_E_BADDATA, write(img));
    // The image is checked before the first byte goes out, so a refusal leaves no half-written
    // file.
    EXPECT_EQ(mf.writes, 0);
    EXPECT_EQ(th.log.size(), 2u);
  }
  EXPECT_EQ(IMG_E_NULLIMG, write(nullptr));
  EXPECT_TRUE(mf.files.empty());  // no file was made
}

TEST_F(dump, BadFilesGiveNoImage) {
  // A whole file with this header has 53 + 12 + 8 = 73 bytes: two colours of 6 bytes, and 4 x 2
  // pixels. The bad files below are cut from it or change it.
  const bytes good_head = header(4, 2, IMG_CMAP, 4, 8, 0, 0, 0, 0, 2, 8);
  const bytes cmap(12, 0x11), data(8, 0x22);
  auto cat = [](std::initializer_list<bytes> parts) {
    bytes v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  bytes wrong_magic = good_head;
  // Byte 10 lies inside the magic, which takes up bytes 4 to 17.
  wrong_magic[10] = 'X';
  // Read as a signed 32-bit number, 0xFFFFFFF0 is -16, the value the message must name.
  bytes negative_length = header(4, 2, IMG_CMAP, 4, 8, 0, 0, 0, 0, 0, 0xFFFFFFF0u);
  bytes too_long = header(100, 100, IMG_GRAY, 100, 8, 0, 0, 0, 0, 0, 10000);
  struct tcase {
    const char* what;
    bytes file;
    int32_t result;
    std::string message;
  } cases[] = {
      {"empty file", {}, IMG_E_BADDATA, "ERROR: File is not a VYR Dump file"},
      {"wrong magic", cat({wrong_magic, cmap, data}), IMG_E_BADDATA,
       "ERROR: File is not a VYR Dump file"},
      {"short header", bytes(good_head.begin(), good_head.begin() + 40), IMG_E_BADDATA,
       "ERROR: File is not a VYR Dump file"},
      {"no colormap", good_head, IMG_E_BADDATA,
       "ERROR: The dump file /d/a.dmp ends inside its colormap."},
      {"short data", cat({good_head, cmap, bytes(5, 1)}), IMG_E_BADDATA,
       "ERROR: The dump file /d/a.dmp ends inside its data."},
      {"data length past the file", cat({too_long, bytes(300, 1)}), IMG_E_BADDATA,
       "ERROR: The dump file /d/a.dmp ends inside its data."},
      {"negative data length", negative_length, IMG_E_BADDATA,
       "ERROR: The dump file /d/a.dmp announces a data length of -16 bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool byte_mode : {false, true}) {
      mf.byte_mode = byte_mode;
      // Pieces of 53 bytes put the whole header into the first one. Pieces of 7 do not divide 53,
      // so in byte mode the header ends in the middle of a piece and must be gathered from
      // several.
      mf.put("/d/a.dmp", c.file, byte_mode ? 7 : 53);
      img_record* back = reinterpret_cast<img_record*>(0x1);
      EXPECT_EQ(c.result, read(&back));
      EXPECT_EQ(back, nullptr);
      EXPECT_EQ(th.log.back(), c.message);
      // Checked inside the loop, so that a lost block is reported with the case and mode that lost
      // it.
      EXPECT_TRUE(alloc.clean()) << alloc.report();
    }
  }
}

TEST_F(dump, FailedReadKeepsTheStreamsCode) {
  plain_image img = cmap_image();
  ASSERT_EQ(0, write(img));
  // The first read is the header, the second the colormap and the third falls in the data, so each
  // failure finds more blocks to give back than the one before.
  for (int at = 1; at <= 3; ++at) {
    SCOPED_TRACE(at);
    // The failing read is found by this count, so it has to start from 0 in each round.
    mf.reads = 0;
    mf.fail_read_at = at;
    img_record* back = reinterpret_cast<img_record*>(0x1);
    EXPECT_EQ(mf.fault_status, read(&back));
    EXPECT_EQ(back, nullptr);
    EXPECT_TRUE(alloc.clean()) << alloc.report();
  }
}

// Fails each allocation of `op` in turn. The first is the copy of the name's part, which
// the location decoding reports with its own code 2; every later one is IMG_E_NOMEM.
int sweep(const std::function<int32_t(check_alloc&)>& op) {
  int failing = 0;
  // When op makes fewer than n allocations, the planned failure did not happen: the call must have
  // succeeded and the loop ends. With three allocations, passes 1 to 3 fail, pass 4 sees 3 calls
  // and the result is 3. The limit of 100 ends the loop for an op that keeps allocating.
  for (int n = 1; n < 100; ++n) {
    check_alloc a;
    a.fail_at = n;
    const int32_t rc = op(a);
    if (a.calls < n) {
      EXPECT_EQ(rc, 0);
      break;
    }
    ++failing;
    EXPECT_EQ(rc, n == 1 ? 2 : IMG_E_NOMEM) << "allocation " << n;
    EXPECT_TRUE(a.clean()) << "allocation " << n << "\n" << a.report();
  }
  return failing;
}

TEST_F(dump, AllocationFailureSweeps) {
  plain_image img = cmap_image();
  // Part, handle, buffer.
  EXPECT_EQ(3, sweep([&](check_alloc& a) { return igdmpwrite(&th.task, a, img, "/d/a.dmp"); }));
  // Makes certain that a complete file is there for the read sweep, whatever the failing writes
  // left behind.
  ASSERT_EQ(0, write(img));
  // Part, handle, record, colormap, data.
  EXPECT_EQ(5, sweep([&](check_alloc& a) {
              img_record* back = nullptr;
              const int32_t rc = igdmpread(&th.task, a, &back, "/d/a.dmp");
              if (rc == 0) {
                igfree(a, back);
              } else {
                EXPECT_EQ(back, nullptr);
              }
              return rc;
            }));
}

// An allocator that passes blocks on to a checking allocator and notes the largest asked.
struct largest_alloc {
  // Must stay the first member: the functions below get a pointer to pair and cast it to the whole
  // struct, which works only while both have the same address.
  img_allocator pair;
  check_alloc* inner;
  int32_t largest = 0;
  explicit largest_alloc(check_alloc& a) : inner(&a) {
    // A lambda without captures converts to a plain function pointer, so the state has to be
    // reached through self.
    pair.alloc = [](img_allocator* self, int32_t size, uint32_t flags) {
      auto* l = reinterpret_cast<largest_alloc*>(self);
      if (size > l->largest) l->largest = size;
      // The inner functions must be handed the inner allocator and not self, which points at this
      // wrapper.
      return l->inner->pair.alloc(l->inner->get(), size, flags);
    };
    pair.free = [](img_allocator* self, void* block, int32_t size, uint32_t flags) {
      auto* l = reinterpret_cast<largest_alloc*>(self);
      l->inner->pair.free(l->inner->get(), block, size, flags);
    };
  }
};

TEST_F(dump, DataLengthIsNotTakenOnTrust) {
  // A 60-byte file that claims 2 GB of data takes no block near that size.
  bytes file = header(100, 100, IMG_GRAY, 100, 8, 0, 0, 0, 0, 0, 0x7FFF0000u);
  // 300 bytes follow the 53 of the header, against 2147418112 announced. That length is positive
  // as a signed number, so the check for negative lengths lets it pass and the missing data shows
  // up while reading.
  file.insert(file.end(), 300, 1);
  for (bool byte_mode : {false, true}) {
    mf.byte_mode = byte_mode;
    mf.put("/d/a.dmp", file, 80);
    largest_alloc la(alloc);
    img_record* back = reinterpret_cast<img_record*>(0x1);
    EXPECT_EQ(IMG_E_BADDATA, igdmpread(&th.task, &la.pair, &back, "/d/a.dmp"));
    EXPECT_EQ(back, nullptr);
    // The first data block is at most 64 KiB, and larger ones are taken only as data really
    // arrives, so a false length costs no more than this.
    EXPECT_LE(la.largest, 1 << 16);
    EXPECT_EQ(th.log.back(), "ERROR: The dump file /d/a.dmp ends inside its data.");
  }
  // Data past the first block is read whole, into a block of exactly its length.
  plain_image big(IMG_CMAP, 8, 500, 400);
  big.fill(3);
  big.cmap = {{1, 2, 3}};
  big.sync();
  ASSERT_EQ(0, write(big));
  img_record* back = nullptr;
  ASSERT_EQ(0, read(&back));
  // 500 x 400 = 200000 bytes. The block grows from 65536 to 131072, and the next doubling to
  // 262144 is cut to the announced length.
  EXPECT_EQ(alloc.live.at(back->data).size, 200000);
  EXPECT_EQ(0, memcmp(back->data, big.data.data(), big.data.size()));
  igfree(alloc, back);
  // Part, handle, record, colormap, then the data's blocks of 64 KiB, 128 KiB and 200000.
  EXPECT_EQ(7, sweep([&](check_alloc& a) {
              img_record* r = nullptr;
              const int32_t rc = igdmpread(&th.task, a, &r, "/d/a.dmp");
              if (rc == 0) igfree(a, r);
              return rc;
            }));
}

TEST_F(dump, CompareWithTheStoredImage) {
  plain_image img = cmap_image();
  ASSERT_EQ(0, write(img));
  int32_t count = 5;
  th.log.clear();
  EXPECT_EQ(0, igdmpcomp(&th.task, alloc, img, nullptr, "/d/a.dmp", &count, 0));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(th.log.back(), "NOTE: No Difference.");

  // Pixel 7 holds index 7 % 3 = 1 and becomes 2, a different colour and not just a different
  // index.
  img.data[7] = static_cast<uint8_t>(img.data[7] == 2 ? 1 : 2);  // another colour
  img_record* diff = nullptr;
  EXPECT_EQ(IMG_S_MISMATCH, igdmpcomp(&th.task, alloc, img, &diff, "/d/a.dmp", &count, 0));
  EXPECT_EQ(count, 1);
  ASSERT_NE(diff, nullptr);
  // Five pixels fit into one byte a row, so byte 1 is row 1. Pixel 7 is column 2 there, and 0x80
  // >> 2 = 0x20.
  EXPECT_EQ(diff->data[1], 0x20);  // pixel (2, 1)
  // Only the difference image belongs to the caller; igdmpcomp has already freed the stored image
  // it read, or TearDown would find it.
  igfree(alloc, diff);

  th.log.clear();
  count = 5;
  EXPECT_EQ(HOST_S_NOTFOUND, igdmpcomp(&th.task, alloc, img, nullptr, "/d/none", &count, 0));
  // As with igcompare, -1 says that nothing was compared; the 5 set before the call shows that it
  // was written.
  EXPECT_EQ(count, -1);
  // The reader reports the failed open first, and the comparison then adds a line of its own.
  EXPECT_EQ(th.log, (lines{"NOTE: Reading image dumpfile: /d/none ",
                           "ERROR:  Cannot open dump file /d/none ",
                           "ERROR: : Cannot open dump file /d/none "}));
}
