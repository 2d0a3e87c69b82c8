// The host file object of pntg-convert: the promises the filter relies on
// (actual counts, short only at the end, seek modes, tell, close) for files
// served from a descriptor and from memory, and the rules of OpenRtn, also as
// the filter's VwBlockOpen reaches them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host_file.h"
#include "vs_pntg.h"

namespace {

constexpr size_t kSize = 5000;  // a full 4096-byte block and a short one

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

// A temporary directory with files in it, removed afterwards.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/pntg_host_file.XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string Put(const std::string &name, const std::vector<uint8_t> &bytes) const {
    std::string file = path_ + "/" + name;
    FILE *f = std::fopen(file.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return file;
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

int32_t Read(HostFile *f, void *buf, uint32_t count, uint32_t *actual) {
  return f->rec.ReadRtn(&f->rec, buf, count, actual);
}
uint32_t Tell(HostFile *f) {
  uint32_t pos = 0xDEADBEEF;
  EXPECT_EQ(f->rec.TellRtn(&f->rec, &pos), 0);
  return pos;
}
void Close(HostFile *f) { EXPECT_EQ(f->rec.CloseRtn(&f->rec), 0); }

// Every test runs over a file served from a descriptor and from memory.
enum class Kind { kDescriptor, kMemory };
void PrintTo(Kind kind, std::ostream *os) { *os << (kind == Kind::kDescriptor ? "descriptor" : "memory"); }

class HostFileTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    bytes_ = Pattern(kSize, 3);
    path_ = dir_.Put("doc.mac", bytes_);
    file_ = GetParam() == Kind::kDescriptor ? HostFileOpen(path_.c_str()) : HostFileFromBytes(bytes_.data(), kSize);
    ASSERT_NE(file_, nullptr);
    ASSERT_EQ(file_->fd >= 0, GetParam() == Kind::kDescriptor);
  }
  void TearDown() override {
    if (file_ != nullptr) Close(file_);
  }
  TempDir dir_;
  std::vector<uint8_t> bytes_;
  std::string path_;
  HostFile *file_ = nullptr;
};

// Reads at a table of offsets: the count is written every time and is short
// only where the file ends.
TEST_P(HostFileTest, ReadsGiveTheirCountAndAreShortOnlyAtTheEnd) {
  struct Case {
    uint32_t at, count, want;
  } cases[] = {{0, 4096, 4096}, {4096, 4096, 904}, {4999, 4096, 1}, {5000, 4096, 0},
               {70000, 16, 0},  {100, 0, 0},       {4000, 200, 200}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.at);
    ASSERT_EQ(file_->rec.SeekRtn(&file_->rec, VW_SEEK_SET, c.at), 0);
    std::vector<uint8_t> buf(c.count + 1, 0xEE);
    uint32_t actual = 0xDEADBEEF;
    EXPECT_EQ(Read(file_, buf.data(), c.count, &actual), 0);
    ASSERT_EQ(actual, c.want);
    EXPECT_EQ(0, std::memcmp(buf.data(), bytes_.data() + c.at, c.want));
    EXPECT_EQ(buf[c.want], 0xEE) << "wrote past the count";
    EXPECT_EQ(Tell(file_), c.at + c.want);
  }
}

// Consecutive reads go on where the last stopped, with no seek between.
TEST_P(HostFileTest, ReadsFollowOnFromTheLastOne) {
  std::vector<uint8_t> got;
  uint8_t buf[4096];
  uint32_t actual;
  do {
    ASSERT_EQ(Read(file_, buf, sizeof buf, &actual), 0);
    got.insert(got.end(), buf, buf + actual);
  } while (actual == sizeof buf);
  EXPECT_EQ(got, bytes_);
}

TEST_P(HostFileTest, SeekModesAndTell) {
  struct Case {
    int32_t mode;
    uint32_t position;
    bool ok;
    uint32_t tell;  // afterwards
  } cases[] = {
      {VW_SEEK_SET, 100, true, 100},
      {VW_SEEK_END, 0, true, kSize},
      {VW_SEEK_END, static_cast<uint32_t>(-10), true, kSize - 10},
      {VW_SEEK_END, static_cast<uint32_t>(-6000), false, kSize - 10},  // before the start: refused, unmoved
      {VW_SEEK_CUR, 5, false, kSize - 10},                             // never passed by the filter: refused
      {7, 5, false, kSize - 10},
      {VW_SEEK_END, 20, true, kSize + 20},  // past the end: reads then give 0
      {VW_SEEK_SET, 0xFFFFFFFFu, true, 0xFFFFFFFFu},
      {VW_SEEK_SET, 0, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " position " << c.position);
    EXPECT_EQ(file_->rec.SeekRtn(&file_->rec, c.mode, c.position) == 0, c.ok);
    EXPECT_EQ(Tell(file_), c.tell);
  }
  ASSERT_EQ(file_->rec.SeekRtn(&file_->rec, VW_SEEK_END, 20), 0);
  uint8_t buf[8];
  uint32_t actual = 99;
  EXPECT_EQ(Read(file_, buf, sizeof buf, &actual), 0);
  EXPECT_EQ(actual, 0u);
}

INSTANTIATE_TEST_SUITE_P(Both, HostFileTest, ::testing::Values(Kind::kDescriptor, Kind::kMemory),
                         [](const auto &info) { return info.param == Kind::kDescriptor ? "Descriptor" : "Memory"; });

// A descriptor that fails: the failure is reported and the count still
// written (0 here).
TEST(HostFileFailure, AFailedReadWritesItsCount) {
  TempDir dir;
  HostFile *file = HostFileOpen(dir.Put("doc.mac", Pattern(100, 1)).c_str());
  ASSERT_NE(file, nullptr);
  int broken = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);  // read() on it fails with EISDIR
  ASSERT_GE(broken, 0);
  ASSERT_GE(dup2(broken, file->fd), 0);
  close(broken);
  uint8_t buf[16];
  uint32_t actual = 0xDEADBEEF;
  EXPECT_NE(Read(file, buf, sizeof buf, &actual), 0);
  EXPECT_EQ(actual, 0u);
  Close(file);
}

// Standard input and pipes arrive in pieces; served from memory they still
// give whole blocks up to the end.
TEST(HostFilePipe, APipeIsReadWholeAndServedInFullBlocks) {
  std::vector<uint8_t> bytes = Pattern(10000, 9);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < bytes.size(); at += 333) {
      size_t n = std::min<size_t>(333, bytes.size() - at);
      ASSERT_EQ(write(fds[1], bytes.data() + at, n), static_cast<ssize_t>(n));
      usleep(100);
    }
    close(fds[1]);
  });
  HostFile *file = HostFileFromDescriptor(fds[0]);
  writer.join();
  close(fds[0]);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(HostFileLength(file), 10000);
  std::vector<uint8_t> buf(4096);
  uint32_t sizes[3];
  std::vector<uint8_t> got;
  for (uint32_t &size : sizes) {
    ASSERT_EQ(Read(file, buf.data(), 4096, &size), 0);
    got.insert(got.end(), buf.begin(), buf.begin() + size);
  }
  EXPECT_EQ(sizes[0], 4096u);
  EXPECT_EQ(sizes[1], 4096u);
  EXPECT_EQ(sizes[2], 10000u - 8192u);
  EXPECT_EQ(got, bytes);
  Close(file);
}

// A document handed over in place with one byte read as 0: whatever the
// reads' sizes and wherever they start, that byte reads as 0, every other
// byte as it is, and the caller's bytes are left alone.
TEST(HostFileOverBytes, OneByteReadsAsZeroAtAnyReadSize) {
  const std::vector<uint8_t> bytes = Pattern(700, 0x50);
  ASSERT_NE(bytes[65], 0);
  std::vector<uint8_t> want = bytes;
  want[65] = 0;
  for (uint32_t step : {1u, 7u, 64u, 65u, 66u, 4096u}) {
    for (uint32_t start : {0u, 60u, 65u, 66u}) {
      SCOPED_TRACE("reads of " + std::to_string(step) + " bytes from " + std::to_string(start));
      HostFile *file = HostFileOverBytes(bytes.data(), bytes.size(), 65);
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(file->rec.SeekRtn(&file->rec, VW_SEEK_SET, start), 0);
      std::vector<uint8_t> got, buf(step);
      uint32_t actual = 0;
      do {
        ASSERT_EQ(Read(file, buf.data(), step, &actual), 0);
        got.insert(got.end(), buf.begin(), buf.begin() + actual);
      } while (actual == step);
      EXPECT_EQ(got, std::vector<uint8_t>(want.begin() + start, want.end()));
      HostFileFree(file);
    }
  }
  EXPECT_EQ(bytes, Pattern(700, 0x50));
}

TEST(HostFileOpenPath, DirectoriesAndMissingFilesAreRefused) {
  TempDir dir;
  errno = 0;
  EXPECT_EQ(HostFileOpen(dir.path().c_str()), nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(HostFileOpen((dir.path() + "/none.mac").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// ------------------------------------------------------------------ OpenRtn

// A directory holding the document, a neighbour, a symbolic link to a file
// outside it, and a subdirectory; a file with the neighbour's name lies one
// level up, where type 9 must not look.
class OpenRtnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inner_ = dir_.path() + "/inner";
    ASSERT_EQ(mkdir(inner_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((inner_ + "/sub").c_str(), 0755), 0);
    dir_.Put("inner/doc.mac", Pattern(64, 1));
    dir_.Put("inner/beside.mac", Pattern(64, 2));
    dir_.Put("outside.mac", Pattern(64, 3));
    ASSERT_EQ(symlink((dir_.path() + "/outside.mac").c_str(), (inner_ + "/link.mac").c_str()), 0);
    doc_ = HostFileOpen((inner_ + "/doc.mac").c_str());
    ASSERT_NE(doc_, nullptr);
  }
  void TearDown() override { Close(doc_); }

  // The first byte of the file opened, or -1 when the open was refused.
  int OpenRelated(HostFile *related, const char *baseName) {
    RelatedName r;
    std::memset(&r, 0, sizeof r);
    r.Related = &related->rec;
    std::strncpy(r.BaseName, baseName, sizeof r.BaseName - 1);
    return FirstByte(related->rec.OpenRtn, VW_OPEN_RELATED, &r);
  }
  int FirstByte(VwOpenRtn open, int32_t type, void *data) {
    BlockHandle out = nullptr;
    if (open(&out, type, data, 1) != 0) return -1;
    HostFile *opened = HostFileFromHandle(out);
    EXPECT_NE(opened, nullptr);
    uint8_t byte = 0;
    uint32_t actual = 0;
    EXPECT_EQ(Read(opened, &byte, 1, &actual), 0);
    Close(opened);
    return actual == 1 ? byte : -2;
  }

  TempDir dir_;
  std::string inner_;
  HostFile *doc_ = nullptr;
};

TEST_F(OpenRtnTest, TypeNineOpensOnlyInsideTheRelatedFilesDirectory) {
  struct Case {
    const char *baseName;
    int want;  // first byte, or -1 refused
  } cases[] = {
      {"beside.mac", Pattern(64, 2)[0]},
      {"doc.mac", Pattern(64, 1)[0]},
      {"", -1},
      {".", -1},
      {"..", -1},
      {"../outside.mac", -1},
      {"sub/../beside.mac", -1},
      {"..\\outside.mac", -1},
      {"c:beside.mac", -1},
      {"outside.mac", -1},  // exists, but one level up
      {"link.mac", -1},     // a symbolic link out of the directory
      {"sub", -1},          // a directory
      {"none.mac", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.baseName);
    EXPECT_EQ(OpenRelated(doc_, c.baseName), c.want);
  }
}

TEST_F(OpenRtnTest, TypeNineRefusesANameWithoutItsNul) {
  RelatedName r;
  std::memset(r.BaseName, 'a', sizeof r.BaseName);
  r.Related = &doc_->rec;
  dir_.Put("inner/" + std::string(200, 'a'), Pattern(4, 0));  // a prefix of the name exists
  EXPECT_EQ(FirstByte(doc_->rec.OpenRtn, VW_OPEN_RELATED, &r), -1);
}

TEST_F(OpenRtnTest, AMemoryFileHasNoDirectoryToOpenIn) {
  std::vector<uint8_t> bytes = Pattern(64, 1);
  HostFile *memory = HostFileFromBytes(bytes.data(), bytes.size());
  EXPECT_EQ(OpenRelated(memory, "beside.mac"), -1);
  Close(memory);
}

TEST_F(OpenRtnTest, TypeOneOpensByTheNameGivenReadOnly) {
  std::string beside = inner_ + "/beside.mac";
  EXPECT_EQ(FirstByte(doc_->rec.OpenRtn, VW_OPEN_NAME, const_cast<char *>(beside.c_str())), Pattern(64, 2)[0]);
  EXPECT_EQ(FirstByte(doc_->rec.OpenRtn, VW_OPEN_NAME, const_cast<char *>("")), -1);
  EXPECT_EQ(FirstByte(doc_->rec.OpenRtn, VW_OPEN_NAME, const_cast<char *>(inner_.c_str())), -1);
  EXPECT_EQ(FirstByte(doc_->rec.OpenRtn, 2, const_cast<char *>(beside.c_str())), -1);  // an unknown type
  // Opened read-only: the descriptor refuses a write.
  BlockHandle out = nullptr;
  ASSERT_EQ(doc_->rec.OpenRtn(&out, VW_OPEN_NAME, const_cast<char *>(beside.c_str()), 1), 0);
  HostFile *opened = HostFileFromHandle(out);
  EXPECT_EQ(fcntl(opened->fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(fcntl(doc_->fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  Close(opened);
}

// Through the filter: VwBlockOpen tries the name, then its last component
// beside the document; the second try must stay in the document's directory.
TEST_F(OpenRtnTest, TheFiltersBlockOpenFallsBackToTheDocumentsDirectory) {
  BlockHandle opened = VwBlockOpen(&doc_->rec, "/no/such/place/beside.mac", 0);
  ASSERT_NE(opened, VW_BAD_HANDLE(BlockHandle));
  uint8_t byte = 0;
  uint16_t count = 0;
  EXPECT_EQ(VwBlockRead(opened, &byte, 1, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(byte, Pattern(64, 2)[0]);
  EXPECT_EQ(VwBlockClose(opened), 0);

  EXPECT_EQ(VwBlockOpen(&doc_->rec, "/no/such/place/outside.mac", 0), VW_BAD_HANDLE(BlockHandle));
  EXPECT_EQ(VwBlockOpen(&doc_->rec, "/no/such/place/..", 0), VW_BAD_HANDLE(BlockHandle));
  EXPECT_EQ(VwBlockOpen(&doc_->rec, "/no/such/place/link.mac", 0), VW_BAD_HANDLE(BlockHandle));
}

}  // namespace
