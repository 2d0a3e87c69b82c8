// The host core's own interface: loading the filter (from a path, from the
// default places, linked in), its information items, the calling sequence
// and what it reports, reading files within the cap, and the JSON form.
// Identification itself is tested with its table of files elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "peer_picture.h"
#include "pntg_host.h"
#include "vs_pntg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, with no error of its own.
Bytes ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using pntg_test::PeerPicture;

// A bare data fork: a zero header, then rows of one literal packet each
// (0x47 and 72 bytes), row r filled with the byte r % 251; rows from cut on
// are left out, so the data end there.
Bytes LiteralDocument(int cut = PNTG_HEIGHT) {
  // The 512 bytes of the header come before the first row. With 73 bytes for each packed row, a
  // full document is 512 + 720 * 73 = 53072 bytes.
  Bytes doc(512, 0);
  for (int r = 0; r < cut; ++r) {
    // In PackBits a count byte n below 128 means that n + 1 literal bytes follow: 0x47 is 71, so
    // 72 bytes, one whole row.
    doc.push_back(0x47);
    // The remainder is at most 250, so no row is filled with 0xFF, the value that rows without
    // data come back with. Neighbouring rows also differ, so a picture shifted by a row is
    // noticed.
    doc.insert(doc.end(), PNTG_ROW_BYTES, static_cast<uint8_t>(r % 251));
  }
  return doc;
}

// Owns one loaded filter for the length of a test. A null path asks for the default places. The
// constructor can only record a failed load, so tests assert on host before they depend on it.
struct Host {
  PntgHost *host = nullptr;
  explicit Host(const char *path = PNTG_TEST_FILTER) {
    char why[256] = "";
    int status = pntg_host_load(path, &host, why, sizeof why);
    EXPECT_EQ(status, PNTG_OK) << why;
  }
  ~Host() { pntg_host_free(host); }
};

// What OnRow has received, in order of arrival: the index of each row, and the bytes of all the
// rows joined, which can be compared with a whole image.
struct Rows {
  std::vector<int> indices;
  Bytes bytes;
};

// The row callback given to pntg_decode, whose context has to be a Rows. The bits are copied at
// once, so nothing here depends on how long the pointer stays valid.
void OnRow(void *context, int32_t index, const uint8_t *bits) {
  Rows *rows = static_cast<Rows *>(context);
  rows->indices.push_back(index);
  rows->bytes.insert(rows->bytes.end(), bits, bits + PNTG_ROW_BYTES);
}

// The array has to be writable, because mkdtemp puts the unique name in place of the X's.
std::string TempDir() {
  char pattern[] = "/tmp/pntg-hostapi-XXXXXX";
  const char *dir = mkdtemp(pattern);
  return dir != nullptr ? dir : "/tmp";
}

// Replaces a file that is already there, and makes an empty one from no bytes. Failures are not
// reported; they show up when the test reads the file back.
void WriteFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// ------------------------------------------------------------- loading

TEST(HostLoad, FromAPathFromTheDefaultPlacesAndLinkedIn) {
  Host byPath;
  ASSERT_NE(byPath.host, nullptr);
  EXPECT_EQ(pntg_host_file_id(byPath.host), 1518);
  EXPECT_STREQ(pntg_host_filter_name(byPath.host), "Macintosh Paint");
  EXPECT_STREQ(pntg_host_filter_path(byPath.host), PNTG_TEST_FILTER);

  // The default places begin beside the host core library, which is where
  // the build tree (and an install) keeps the filter.
  Host byDefault(nullptr);
  ASSERT_NE(byDefault.host, nullptr);
  // Only the file name is compared, since the folder depends on where the library was built or
  // installed.
  EXPECT_NE(std::strstr(pntg_host_filter_path(byDefault.host), "libvs_pntg.so.1"), nullptr);

  PntgHost *linked = nullptr;
  char why[256] = "";
  // The third way in: the entry point linked into this test is handed over directly and no library
  // is opened, which is why the path below is empty.
  ASSERT_EQ(pntg_host_from_entry(reinterpret_cast<PntgGetRtnsFn>(&VwGetRtns), &linked, why, sizeof why), PNTG_OK)
      << why;
  EXPECT_STREQ(pntg_host_filter_path(linked), "");
  EXPECT_EQ(pntg_host_file_id(linked), 1518);

  // Both read a document to the same rows.
  Bytes doc = ReadAll(PNTG_TEST_SAMPLE);
  Bytes a(PNTG_IMAGE_BYTES), b(PNTG_IMAGE_BYTES);
  PntgIdentity ida, idb;
  EXPECT_EQ(pntg_decode(byPath.host, doc.data(), doc.size(), nullptr, nullptr, 0, 0, a.data(), nullptr, nullptr, &ida),
            PNTG_OK);
  EXPECT_EQ(pntg_decode(linked, doc.data(), doc.size(), nullptr, nullptr, 0, 0, b.data(), nullptr, nullptr, &idb),
            PNTG_OK);
  EXPECT_EQ(a, b);
  // Not held by a Host, so it is freed by hand.
  pntg_host_free(linked);
}

TEST(HostLoad, FailuresSayWhyInOneLine) {
  // Three different failures: no such file, a library without the entry point, and a file that is
  // no library.
  struct Case {
    const char *path;
    const char *reasonHas;
  } cases[] = {
      {"/nonexistent/libvs_pntg.so.1", "No such file"},
      {PNTG_TEST_FAKE_NO_ENTRY, "has no VwGetRtns"},
      {PNTG_TEST_SAMPLE, "cannot load the filter"},  // not a library at all
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Any address that is not null will do; it is never followed, and only shows that the failing
    // call sets the place to null.
    PntgHost *host = reinterpret_cast<PntgHost *>(&cases);  // must be cleared
    char why[512] = "";
    EXPECT_EQ(pntg_host_load(c.path, &host, why, sizeof why), PNTG_E_FILTER);
    EXPECT_EQ(host, nullptr);
    EXPECT_NE(std::strstr(why, c.reasonHas), nullptr) << why;
    // The reason may carry the system loader's own text, and hosts print it as one line.
    EXPECT_EQ(std::strchr(why, '\n'), nullptr) << why;
  }
  // With nowhere to put the host, the fault is the caller's and not the filter's, so the status
  // differs from the cases above.
  EXPECT_EQ(pntg_host_load(nullptr, nullptr, nullptr, 0), PNTG_E_ARGUMENT);
  EXPECT_EQ(pntg_host_from_entry(nullptr, nullptr, nullptr, 0), PNTG_E_ARGUMENT);
  pntg_host_free(nullptr);
}

// ----------------------------------------------------- information items

TEST(HostInfo, ItemsComeWithTheirOwnLengths) {
  Host h;
  ASSERT_NE(h.host, nullptr);
  // Larger than the items read here. Each call returns the number of bytes it wrote, which the
  // test checks before using them.
  uint8_t buf[64];
  int16_t id;
  ASSERT_EQ(pntg_host_filter_info(h.host, 7, buf, sizeof buf), 2u);
  // Copied out, because a byte buffer need not be aligned for the wider type.
  std::memcpy(&id, buf, 2);
  EXPECT_EQ(id, 1518);
  uint16_t privateSize;
  ASSERT_EQ(pntg_host_filter_info(h.host, 2, buf, sizeof buf), 2u);
  std::memcpy(&privateSize, buf, 2);
  EXPECT_EQ(privateSize, 1080);
  // Eleven characters of date and the closing zero make 12, so the length of a text item includes
  // its terminator.
  size_t dateLength = pntg_host_filter_info(h.host, 8, buf, sizeof buf);
  EXPECT_EQ(dateLength, 12u);  // "Mmm dd yyyy" and its zero
  EXPECT_EQ(buf[dateLength - 1], 0);
  EXPECT_EQ(pntg_host_filter_info(h.host, 9, buf, sizeof buf), 9u);
  uint32_t pattern;
  ASSERT_EQ(pntg_host_filter_info(h.host, 12, buf, sizeof buf), 4u);
  // Read in the machine's own byte order: an item stored the other way round would come out as
  // 0x78563412.
  std::memcpy(&pattern, buf, 4);
  EXPECT_EQ(pattern, 0x12345678u);
  // Unknown items, and a place too small, give nothing and write nothing.
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(pntg_host_filter_info(h.host, 0, buf, sizeof buf), 0u);
  EXPECT_EQ(pntg_host_filter_info(h.host, 13, buf, sizeof buf), 0u);
  // One byte less than the 12 the date needs: the item is refused as a whole and not cut short.
  EXPECT_EQ(pntg_host_filter_info(h.host, 8, buf, 11), 0u);
  EXPECT_EQ(buf[0], 0xAA);
}

// ------------------------------------------------------- the sequence

TEST(HostDecode, PictureAndRowsAgreeWithThePeer) {
  Host h;
  ASSERT_NE(h.host, nullptr);
  // The same file read by macptopbm, a decoder that shares no code with the filter, so an error of
  // the filter's cannot hide in the expected picture.
  Bytes peer = PeerPicture(PNTG_TEST_SAMPLE);
  // Checked first, so that a tool that is absent or failing is not mistaken for a difference
  // between the pictures.
  ASSERT_EQ(peer.size(), size_t{PNTG_IMAGE_BYTES}) << "macptopbm did not read the sample";
  Bytes doc = ReadAll(PNTG_TEST_SAMPLE);
  Bytes image(PNTG_IMAGE_BYTES, 0x5A);
  Rows rows;
  PntgIdentity id;
  // One call fills the image and calls OnRow, so the two outputs are compared from the same run.
  ASSERT_EQ(pntg_decode(h.host, doc.data(), doc.size(), "sample.mac", nullptr, 0, 0, image.data(), OnRow, &rows, &id),
            PNTG_OK)
      << id.reason;
  EXPECT_EQ(image, peer);
  EXPECT_EQ(rows.bytes, peer);
  // Has to be fatal: the loop below indexes the vector up to the full height.
  ASSERT_EQ(rows.indices.size(), size_t{PNTG_HEIGHT});
  // Each row is delivered once, from the top down, numbered from 0.
  for (int i = 0; i < PNTG_HEIGHT; ++i) ASSERT_EQ(rows.indices[i], i);
  EXPECT_EQ(id.first_uncovered_row, 0);
  EXPECT_EQ(id.macpaint, 1);

  // No image buffer: the rows still come.
  Rows only;
  EXPECT_EQ(pntg_decode(h.host, doc.data(), doc.size(), nullptr, nullptr, 0, 0, nullptr, OnRow, &only, &id), PNTG_OK);
  EXPECT_EQ(only.bytes, peer);
}

TEST(HostDecode, DataThatEndEarlyNameTheirFirstUncoveredRow) {
  Host h;
  ASSERT_NE(h.host, nullptr);
  // The row reported is numbered from 1, so it is cut + 1: 300 rows present make row 301 the first
  // without data. With all 720 there is none, and 0 says so.
  struct Case {
    int cut;
    int firstUncovered;
  } cases[] = {{720, 0}, {719, 720}, {300, 301}, {0, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cut);
    Bytes doc = LiteralDocument(c.cut);
    Bytes image(PNTG_IMAGE_BYTES);
    PntgIdentity id;
    // The made documents are decoded with PNTG_DECODE_FORCE, here and in the thread test; the real
    // sample is decoded without it. Data that end early still give PNTG_OK, and only
    // first_uncovered_row tells of them.
    ASSERT_EQ(pntg_decode(h.host, doc.data(), doc.size(), nullptr, nullptr, 0, PNTG_DECODE_FORCE, image.data(), nullptr,
                          nullptr, &id),
              PNTG_OK)
        << id.reason;
    EXPECT_EQ(id.first_uncovered_row, c.firstUncovered);
    for (int r = 0; r < PNTG_HEIGHT; ++r) {
      // Rows past the end of the data are still written, filled with 0xFF, so the image holds no
      // leftovers from its buffer.
      uint8_t want = r < c.cut ? static_cast<uint8_t>(r % 251) : 0xFF;
      ASSERT_EQ(image[size_t(r) * PNTG_ROW_BYTES], want) << "row " << r;
      // The last byte as well as the first, so a row that came out shifted or short is caught.
      ASSERT_EQ(image[size_t(r) * PNTG_ROW_BYTES + 71], want) << "row " << r;
    }
  }
}

TEST(HostDecode, AFilterThatRefusesIsReportedAndTheSequenceStaysWhole) {
  // The stand-in refuses with -6 when the first byte is '6' (and aborts if
  // the stream is not closed then), and with -1 otherwise.
  Host h(PNTG_TEST_FAKE_REFUSING);
  ASSERT_NE(h.host, nullptr);
  // -6 is passed on as lack of memory, with the number in the reason; the other refusal is the
  // filter's own failure.
  struct Case {
    uint8_t first;
    int status;
    const char *reasonHas;
  } cases[] = {{'6', PNTG_E_MEMORY, "gave -6"}, {'x', PNTG_E_FILTER, "refused"}};
  for (const Case &c : cases) {
    Bytes doc = LiteralDocument();
    doc[0] = c.first;
    PntgIdentity id;
    Rows rows;
    EXPECT_EQ(
        pntg_decode(h.host, doc.data(), doc.size(), nullptr, nullptr, 0, PNTG_DECODE_FORCE, nullptr, OnRow, &rows, &id),
        c.status);
    EXPECT_NE(std::strstr(id.reason, c.reasonHas), nullptr) << id.reason;
    // A refusal delivers no row, so a host has nothing to take back.
    EXPECT_TRUE(rows.indices.empty());
  }
}

TEST(HostDecode, BadArgumentsAreRefused) {
  Host h;
  PntgIdentity id;
  // Three faults in turn: a null pointer with a size that is not zero, no host, and no place for
  // the identity.
  EXPECT_EQ(pntg_decode(h.host, nullptr, 10, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &id), PNTG_E_ARGUMENT);
  EXPECT_EQ(pntg_decode(nullptr, nullptr, 0, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &id), PNTG_E_ARGUMENT);
  EXPECT_EQ(pntg_decode(h.host, nullptr, 0, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr),
            PNTG_E_ARGUMENT);
  // One byte over the limit, held in real memory, so the refusal rests on the size alone.
  Bytes big(size_t{PNTG_MAX_INPUT} + 1, 0);
  EXPECT_EQ(pntg_decode(h.host, big.data(), big.size(), nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &id),
            PNTG_E_TOO_LARGE);
}

TEST(HostDecode, OneHostServesManyThreadsAtOnce) {
  Host h;
  ASSERT_NE(h.host, nullptr);
  Bytes sample = ReadAll(PNTG_TEST_SAMPLE);
  // 400 rows make row 401 the first uncovered one, which the odd threads check below. A result
  // leaking between threads would show in that number as well as in the picture.
  Bytes cut = LiteralDocument(400);
  Bytes wantSample(PNTG_IMAGE_BYTES), wantCut(PNTG_IMAGE_BYTES);
  PntgIdentity id;
  // The expected pictures are made before the threads start, so a failure here is not one of
  // concurrency.
  ASSERT_EQ(pntg_decode(h.host, sample.data(), sample.size(), nullptr, nullptr, 0, 0, wantSample.data(), nullptr,
                        nullptr, &id),
            PNTG_OK);
  ASSERT_EQ(pntg_decode(h.host, cut.data(), cut.size(), nullptr, nullptr, 0, PNTG_DECODE_FORCE, wantCut.data(), nullptr,
                        nullptr, &id),
            PNTG_OK);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it. The host, the two documents and the
    // expected pictures are shared, and the threads only read the last two.
    threads.emplace_back([&, t] {
      const Bytes &doc = t % 2 == 0 ? sample : cut;
      const Bytes &want = t % 2 == 0 ? wantSample : wantCut;
      // Repeated so that the decodes overlap: 8 threads make 160 of them in all.
      for (int i = 0; i < 20; ++i) {
        Bytes image(PNTG_IMAGE_BYTES);
        PntgIdentity mine;
        int status = pntg_decode(h.host, doc.data(), doc.size(), nullptr, nullptr, 0,
                                 t % 2 == 0 ? 0 : PNTG_DECODE_FORCE, image.data(), nullptr, nullptr, &mine);
        // Each thread writes only its own counter, and the assertions wait until all have been
        // joined.
        if (status != PNTG_OK || image != want || mine.first_uncovered_row != (t % 2 == 0 ? 0 : 401)) mismatches[t]++;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// ----------------------------------------------------------- reading files

TEST(HostRead, FilesWithinTheCapAndTheirSidecars) {
  std::string dir = TempDir();
  Bytes doc = LiteralDocument(10);
  // Starts with the AppleDouble magic number. The rest is arbitrary, since reading hands a sidecar
  // over without judging it.
  Bytes side = {0x00, 0x05, 0x16, 0x07, 1, 2, 3};
  WriteFile(dir + "/pic.mac", doc);
  // A sidecar has the name of its file with "._" in front, in the same folder.
  WriteFile(dir + "/._pic.mac", side);
  WriteFile(dir + "/lone.mac", doc);
  // The target is a good sidecar, so when linked.mac gets none, the reason is the link itself: a
  // sidecar is not followed through a symbolic link.
  ASSERT_EQ(symlink((dir + "/._pic.mac").c_str(), (dir + "/._linked.mac").c_str()), 0);
  WriteFile(dir + "/linked.mac", doc);

  // The last case asks for the sidecar by its own name: it is then read as an ordinary file, and
  // has no sidecar of its own.
  struct Case {
    const char *name;
    bool sidecar;
  } cases[] = {{"pic.mac", true}, {"lone.mac", false}, {"linked.mac", false}, {"._pic.mac", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t *data = nullptr, *sc = nullptr;
    size_t size = 0, scSize = 0;
    char why[256] = "";
    ASSERT_EQ(pntg_read_path((dir + "/" + c.name).c_str(), &data, &size, &sc, &scSize, why, sizeof why), PNTG_OK)
        << why;
    Bytes got(data, data + size);
    EXPECT_EQ(got, std::string(c.name) == "._pic.mac" ? side : doc);
    EXPECT_EQ(sc != nullptr, c.sidecar);
    if (c.sidecar) {
      EXPECT_EQ(Bytes(sc, sc + scSize), side);
    }
    pntg_free(data);
    // Null for the files without a sidecar, which pntg_free accepts.
    pntg_free(sc);
  }

  // Empty files still give a buffer; missing ones and directories say why.
  WriteFile(dir + "/empty", {});
  uint8_t *data = nullptr;
  // Starts at 1, so the zero found afterwards must have been written by the call.
  size_t size = 1;
  char why[256] = "";
  EXPECT_EQ(pntg_read_path((dir + "/empty").c_str(), &data, &size, nullptr, nullptr, why, sizeof why), PNTG_OK);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(size, 0u);
  pntg_free(data);
  EXPECT_EQ(pntg_read_path((dir + "/missing").c_str(), &data, &size, nullptr, nullptr, why, sizeof why), PNTG_E_IO);
  // errno is part of what the call reports, so it is checked straight away, before another call
  // can change it.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(std::strstr(why, "No such file"), nullptr) << why;
  EXPECT_EQ(pntg_read_path(dir.c_str(), &data, &size, nullptr, nullptr, why, sizeof why), PNTG_E_IO);
  EXPECT_EQ(errno, EISDIR);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(HostRead, PastTheCapNothingIsReadWhole) {
  std::string dir = TempDir();
  // A regular file one byte past the cap (sparse: nothing is written).
  std::string big = dir + "/big.mac";
  int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Setting the length makes a sparse file, so going past the limit costs neither time nor disk
  // space.
  ASSERT_EQ(ftruncate(fd, off_t{PNTG_MAX_INPUT} + 1), 0);
  close(fd);
  // The regular file shows its size beforehand. /dev/zero shows none and never ends, so there the
  // reading itself has to stop at the limit.
  struct Case {
    std::string path;
  } cases[] = {{big}, {"/dev/zero"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Not null to begin with, so the check for null proves that the call cleared it.
    uint8_t *data = reinterpret_cast<uint8_t *>(&fd);
    size_t size = 1;
    char why[256] = "";
    EXPECT_EQ(pntg_read_path(c.path.c_str(), &data, &size, nullptr, nullptr, why, sizeof why), PNTG_E_TOO_LARGE);
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(std::strstr(why, "MiB"), nullptr) << why;
  }
  // Exactly the cap is still read.
  ASSERT_EQ(truncate(big.c_str(), off_t{PNTG_MAX_INPUT}), 0);
  uint8_t *data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pntg_read_path(big.c_str(), &data, &size, nullptr, nullptr, nullptr, 0), PNTG_OK);
  EXPECT_EQ(size, size_t{PNTG_MAX_INPUT});
  pntg_free(data);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A file larger than one document is read only when its first bytes (or a
// .dmg's last) are a container's, and then to the containers' cap; each
// refusal names the cap it passed.  Sparse files: only head and tail are
// written.
TEST(HostRead, PastOneDocumentOnlyContainersAreReadToTheirCap) {
  std::string dir = TempDir();
  std::vector<uint8_t> diskCopy(84, 0);  // a DiskCopy 4.2 header of an 800K disk
  diskCopy[0] = 4;
  std::memcpy(&diskCopy[1], "Disk", 4);
  // The size of the disk data, highest byte first: 0x000C8000 is 819200, or 800 * 1024.
  diskCopy[64] = 0x00, diskCopy[65] = 0x0c, diskCopy[66] = 0x80, diskCopy[67] = 0x00;
  diskCopy[80] = 1, diskCopy[81] = 0x22, diskCopy[82] = 0x01, diskCopy[83] = 0x00;
  std::vector<uint8_t> koly(512, 0);  // a UDIF trailer: "koly", version 4, 512 bytes
  std::memcpy(koly.data(), "koly", 4);
  koly[7] = 4;
  // Bytes 8 to 11 hold the trailer's own length, highest byte first: 0x0200 is 512.
  koly[10] = 2;
  // 2 << 20 is 2 MiB, over the limit of 1 MiB for a document and under the 64 MiB for containers,
  // so at that size only the head or tail decides. Unrecognised files are told of the smaller
  // limit even when they exceed both.
  struct Case {
    const char *name;
    off_t size;
    // At most one is set in each case. Null leaves that end of the file as zeros.
    const std::vector<uint8_t> *head, *tail;
    int status;
    const char *why;  // in the reason, for a refusal
  } cases[] = {
      {"DiskCopyOverTheContainersCap", off_t{PNTG_MAX_CONTAINER} + 1, &diskCopy, nullptr, PNTG_E_TOO_LARGE,
       "more than 64 MiB, larger than any disk image or archive read"},
      {"DiskCopyWithinIt", off_t{2} << 20, &diskCopy, nullptr, PNTG_OK, ""},
      {"UdifWithinIt", off_t{2} << 20, nullptr, &koly, PNTG_OK, ""},
      {"UdifOverIt", off_t{PNTG_MAX_CONTAINER} + 512, nullptr, &koly, PNTG_E_TOO_LARGE,
       "larger than any disk image or archive read"},
      {"NoContainerOverOneDocument", off_t{2} << 20, nullptr, nullptr, PNTG_E_TOO_LARGE,
       "more than 1 MiB, larger than any MacPaint document"},
      {"NoContainerOverTheContainersCap", off_t{PNTG_MAX_CONTAINER} + 1, nullptr, nullptr, PNTG_E_TOO_LARGE,
       "more than 1 MiB, larger than any MacPaint document"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name;
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    if (c.head != nullptr) {
      ASSERT_EQ(pwrite(fd, c.head->data(), c.head->size(), 0), ssize_t(c.head->size()));
    }
    if (c.tail != nullptr) {
      // Ends exactly at the end of the file, where the trailer is looked for: at 2 MiB it starts
      // at 2097152 - 512 = 2096640.
      ASSERT_EQ(pwrite(fd, c.tail->data(), c.tail->size(), c.size - off_t(c.tail->size())), ssize_t(c.tail->size()));
    }
    close(fd);
    uint8_t *data = nullptr;
    size_t size = 0;
    char why[256] = "";
    EXPECT_EQ(pntg_read_path(path.c_str(), &data, &size, nullptr, nullptr, why, sizeof why), c.status) << why;
    if (c.status == PNTG_OK) {
      EXPECT_EQ(size, size_t(c.size));
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_NE(std::strstr(why, c.why), nullptr) << why;
    }
    // Runs for refusals too, where data is null.
    pntg_free(data);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// ----------------------------------------------------------------- texts

TEST(HostText, JsonIsOneEscapedLineAndMeasuresItself) {
  PntgIdentity id;
  // The fields not set below stay zero, which is why the expected text has a null creator and a
  // null first uncovered row.
  std::memset(&id, 0, sizeof id);
  id.macpaint = 1;
  id.container = PNTG_CONTAINER_MACBINARY_II;
  id.score = 90;
  id.version = 2;
  id.trailing_bytes = 5;
  // Says that only the modified date is known. Both times are zero here, yet created is printed as
  // null and modified as a date, so the printing goes by has_dates and not by the value.
  id.has_dates = 2;
  id.modified = 0;  // 1970-01-01T00:00:00
  std::snprintf(id.reason, sizeof id.reason, "a \"MacPaint\" document");
  // The two bytes of an accented letter in UTF-8, which pass into the JSON unescaped.
  std::snprintf(id.name, sizeof id.name, "Caf\xc3\xa9");
  std::snprintf(id.type, sizeof id.type, "PNTG");
  const char *file = "two\nlines\x01.mac";
  // A first call with no buffer only measures. The length leaves out the closing zero, hence the
  // need + 1 below.
  size_t need = pntg_identity_json(&id, file, nullptr, 0);
  std::string text(need + 1, '\0');
  ASSERT_EQ(pntg_identity_json(&id, file, &text[0], text.size()), need);
  // Drops the terminator, which would otherwise count as a character in the comparison.
  text.resize(need);
  EXPECT_EQ(text,
            "{\"file\":\"two\\nlines\\u0001.mac\",\"macpaint\":true,\"container\":\"macbinary2\",\"score\":90,"
            "\"reason\":\"a \\\"MacPaint\\\" document\",\"name\":\"Caf\xc3\xa9\",\"type\":\"PNTG\",\"creator\":null,"
            "\"created\":null,\"modified\":\"1970-01-01T00:00:00Z\",\"version\":2,\"realigned_rows\":0,"
            "\"first_uncovered_row\":null,\"trailing_bytes\":5}");
  // Too small a buffer: cut and terminated, the length still the whole.
  char small[10];
  EXPECT_EQ(pntg_identity_json(&id, file, small, sizeof small), need);
  // Ten bytes hold nine characters and the zero.
  EXPECT_EQ(std::string(small), text.substr(0, 9));
  // Local times carry no zone.
  id.flags = PNTG_ID_LOCAL_TIME;
  text.assign(need + 1, '\0');
  // The earlier size is still enough: a null file and a time without its zone both make the line
  // shorter.
  pntg_identity_json(&id, nullptr, &text[0], text.size());
  EXPECT_NE(text.find("\"modified\":\"1970-01-01T00:00:00\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"file\":null"), std::string::npos) << text;
}

TEST(HostText, EveryStatusAndContainerHasItsName) {
  std::vector<std::string> seen;
  // Relies on the status values running without gaps from PNTG_OK to PNTG_E_NOT_CONTAINER. A
  // status added after the last one is not tested until this bound is moved.
  for (int s = PNTG_OK; s <= PNTG_E_NOT_CONTAINER; ++s) {
    std::string name = pntg_strerror(s);
    EXPECT_NE(name, "unknown status") << s;
    // Each name is compared with those before it, so no two statuses can read alike.
    for (const std::string &other : seen) EXPECT_NE(name, other) << s;
    seen.push_back(name);
  }
  EXPECT_STREQ(pntg_strerror(99), "unknown status");
  EXPECT_STREQ(pntg_container_name(PNTG_CONTAINER_BINHEX), "binhex");
  EXPECT_STREQ(pntg_container_name(-1), "none");
  char version[32];
  std::snprintf(version, sizeof version, "%d.%d.%d", PNTG_HOST_VERSION_MAJOR, PNTG_HOST_VERSION_MINOR,
                PNTG_HOST_VERSION_PATCH);
  EXPECT_STREQ(pntg_host_version(), version);  // the library and the header agree
}

// The verdict a host takes from identification alone is the one decoding
// gives, and its one line names the status and then the reason, once.
TEST(HostText, IdentifiedStatusAndMessageAreWhatDecodingSays) {
  Host h;
  ASSERT_NE(h.host, nullptr);
  Bytes sample = ReadAll(PNTG_TEST_SAMPLE);
  ASSERT_FALSE(sample.empty());
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  png.resize(64, 0);
  // An AppleDouble file with only a Finder-info entry: a sidecar.
  Bytes sidecar = {0, 5, 0x16, 7, 0, 2, 0, 0};
  sidecar.resize(24, 0);
  // One entry: number 9, at offset 38, 32 bytes long. The header's 24 bytes, 2 for the count and
  // 12 for the entry make 38, so its data follow directly.
  sidecar.insert(sidecar.end(), {0, 1, 0, 0, 0, 9, 0, 0, 0, 38, 0, 0, 0, 32});
  sidecar.resize(38 + 32, 0);
  // MacBinary II whose header CRC does not match: damaged.
  Bytes macbinary(128, 0);
  // The length of the name that follows, then type and creator at 65. All of this is well formed,
  // so the checksum is the only thing wrong.
  macbinary[1] = 3;
  std::memcpy(&macbinary[2], "doc", 3);
  std::memcpy(&macbinary[65], "PNTGMPNT", 8);
  // The lowest byte of a four-byte length that starts at 83, highest byte first. The resize to 256
  // below supplies those 128 bytes after the 128 of the header.
  macbinary[83 + 3] = 0x80;  // a data fork of 128 bytes
  macbinary[122] = 129;      // written by MacBinary II
  macbinary[123] = 129;
  macbinary[124] = 0x12;  // a CRC that cannot match
  macbinary[125] = 0x34;
  macbinary.resize(256, 0);
  Bytes large(size_t{PNTG_MAX_INPUT} + 1, 0x41);
  const struct {
    const char *name;
    const Bytes *bytes;
    int status;
    const char *message;  // the whole line, or its start (a trailing '*')
  } kCases[] = {
      {"Document", &sample, PNTG_OK, "a MacPaint document"},
      {"Png", &png, PNTG_E_NOT_MACPAINT, "not a MacPaint document: it is a PNG image"},
      {"Sidecar", &sidecar, PNTG_E_SIDECAR, "AppleDouble sidecar, not a picture: *"},
      {"DamagedMacBinary", &macbinary, PNTG_E_DAMAGED, "damaged container: MacBinary*"},
      {"TooLarge", &large, PNTG_E_TOO_LARGE, "too large to be a MacPaint document: *"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    PntgIdentity id;
    int identified = pntg_identify(c.bytes->data(), c.bytes->size(), nullptr, nullptr, 0, &id);
    // Identification reports only whether it could run; what the file is comes from
    // pntg_identity_status on the next line.
    EXPECT_TRUE(identified == PNTG_OK || identified == PNTG_E_TOO_LARGE);
    EXPECT_EQ(pntg_identity_status(&id), c.status) << id.reason;
    PntgIdentity decoded;
    // With neither an image nor a callback, the call is made for its verdict alone.
    EXPECT_EQ(pntg_decode(h.host, c.bytes->data(), c.bytes->size(), nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                          &decoded),
              c.status);
    char line[512];
    size_t n = pntg_message(c.status, &id, line, sizeof line);
    EXPECT_EQ(n, std::strlen(line));
    std::string want = c.message;
    // A star at the end marks a message of which only the start is fixed. It is taken off before
    // comparing, and the line has to go on past that start.
    if (!want.empty() && want.back() == '*') {
      want.pop_back();
      EXPECT_EQ(std::string(line).substr(0, want.size()), want) << line;
      EXPECT_GT(n, want.size()) << "the reason follows";
    } else {
      EXPECT_EQ(std::string(line), want);
    }
    // The status's name is said once.
    std::string name = pntg_strerror(c.status);
    // The search begins at position 1, so the name at the very start of the line is passed over
    // and only a second one is found.
    EXPECT_EQ(std::string(line).find(name, 1), std::string::npos) << line;
  }
  EXPECT_EQ(pntg_identity_status(nullptr), PNTG_E_ARGUMENT);
  char line[64];
  // Without an identity there is no reason to add, so the line is the status's name by itself.
  EXPECT_EQ(pntg_message(PNTG_E_IO, nullptr, line, sizeof line), std::strlen("cannot read the file"));
  EXPECT_STREQ(line, "cannot read the file");
}
