// The file the host core hands the filter: the promises the filter relies on
// (actual counts, short only at the end, seek modes, tell, close), the one
// byte read as 0 without a copy, and that it opens nothing, asked directly or
// through the filter's VwBlockOpen and VwCharBlockOpen.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_file.h"
#include "vs_pntg.h"

namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

int32_t Read(HostFile *f, void *buf, uint32_t count, uint32_t *actual) {
  return f->rec.ReadRtn(&f->rec, buf, count, actual);
}

// The descriptors this process has open.
int OpenDescriptors() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) n++;
    closedir(d);
  }
  return n;
}

// Reads the whole file in steps of step bytes from start: every read but the
// last gives its full count, the last gives what is left.
struct Steps {
  const char *name;
  uint32_t step, start;
};
class HostFileReads : public ::testing::TestWithParam<Steps> {};

TEST_P(HostFileReads, EachReadGivesItsCountAndIsShortOnlyAtTheEnd) {
  const std::vector<uint8_t> bytes = Pattern(5000, 3);  // a full 4096-byte block and a short one
  HostFile *file = HostFileOverBytes(bytes.data(), bytes.size());
  ASSERT_NE(file, nullptr);
  const Steps &s = GetParam();
  ASSERT_EQ(file->rec.SeekRtn(&file->rec, VW_SEEK_SET, s.start), 0);
  std::vector<uint8_t> got, buf(s.step);
  for (;;) {
    uint32_t actual = 0xDEADBEEF;
    ASSERT_EQ(Read(file, buf.data(), s.step, &actual), 0);
    ASSERT_LE(actual, s.step);
    got.insert(got.end(), buf.begin(), buf.begin() + actual);
    if (actual < s.step) break;
  }
  EXPECT_EQ(got, std::vector<uint8_t>(bytes.begin() + std::min<size_t>(s.start, bytes.size()), bytes.end()));
  uint32_t pos = 0;
  ASSERT_EQ(file->rec.TellRtn(&file->rec, &pos), 0);
  EXPECT_EQ(pos, std::max<uint32_t>(5000, s.start));
  EXPECT_EQ(file->rec.CloseRtn(&file->rec), 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, HostFileReads,
                         ::testing::Values(Steps{"Byte", 1, 0}, Steps{"Block", 4096, 0}, Steps{"Odd", 333, 17},
                                           Steps{"Whole", 5000, 0}, Steps{"MoreThanAll", 8192, 0},
                                           Steps{"FromTheEnd", 10, 5000}, Steps{"PastTheEnd", 10, 6000}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HostFileSeek, ModesZeroAndTwoOnlyAndNeverBeforeTheStart) {
  const std::vector<uint8_t> bytes = Pattern(100, 1);
  HostFile *file = HostFileOverBytes(bytes.data(), bytes.size());
  ASSERT_NE(file, nullptr);
  BlockRec &r = file->rec;
  uint32_t pos = 0;
  const struct {
    int32_t mode;
    uint32_t position;
    int32_t result;
    uint32_t after;  // the position after the call
  } kCases[] = {
      {VW_SEEK_SET, 40, 0, 40},
      {VW_SEEK_END, static_cast<uint32_t>(-10), 0, 90},  // from the end, taken as signed
      {VW_SEEK_END, 0, 0, 100},
      {VW_SEEK_END, static_cast<uint32_t>(-101), 1, 100},  // before the start: refused, left alone
      {VW_SEEK_CUR, 1, 1, 100},                            // never passed to a host: refused
      {7, 1, 1, 100},
      {VW_SEEK_SET, 250, 0, 250},  // past the end is a position; reads there give nothing
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.position));
    EXPECT_EQ(r.SeekRtn(&r, c.mode, c.position), c.result);
    ASSERT_EQ(r.TellRtn(&r, &pos), 0);
    EXPECT_EQ(pos, c.after);
  }
  uint8_t byte;
  uint32_t actual = 7;
  EXPECT_EQ(Read(file, &byte, 1, &actual), 0);
  EXPECT_EQ(actual, 0u);
  HostFileFree(file);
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

// A filter loaded inside a viewer or a Python program must not open files of
// its own through the core: every open fails, by name or beside the
// document, and nothing is opened.
class HostFileOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/pntg_host_file.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    beside_ = dir_ + "/beside.mac";
    FILE *f = std::fopen(beside_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("a file the filter must not reach", f);
    std::fclose(f);
    file_ = HostFileOverBytes(bytes_.data(), bytes_.size());
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    HostFileFree(file_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::vector<uint8_t> bytes_ = Pattern(64, 1);
  std::string dir_, beside_;
  HostFile *file_ = nullptr;
};

TEST_F(HostFileOpen, OpenRtnRefusesEveryTypeAndLeavesItsOutputAlone) {
  RelatedName related;
  std::memset(&related, 0, sizeof related);
  related.Related = &file_->rec;
  std::strncpy(related.BaseName, "beside.mac", sizeof related.BaseName - 1);
  int before = OpenDescriptors();
  for (int32_t type : {VW_OPEN_NAME, VW_OPEN_RELATED, 0, 2}) {
    SCOPED_TRACE(type);
    BlockHandle out = reinterpret_cast<BlockHandle>(&related);
    void *data = type == VW_OPEN_RELATED ? static_cast<void *>(&related) : const_cast<char *>(beside_.c_str());
    EXPECT_EQ(file_->rec.OpenRtn(&out, type, data, 1), 1);
    EXPECT_EQ(out, reinterpret_cast<BlockHandle>(&related));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(HostFileOpen, OpensThroughTheFilterFailCleanly) {
  int before = OpenDescriptors();
  EXPECT_EQ(VwBlockOpen(&file_->rec, beside_.c_str(), 0), VW_BAD_HANDLE(BlockHandle));
  EXPECT_EQ(VwBlockOpen(&file_->rec, "beside.mac", 0), VW_BAD_HANDLE(BlockHandle));

  Proc *proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  CharHandle chars = nullptr;
  VwLocalUp(&file_->rec, &chars, proc);
  ASSERT_NE(chars, nullptr);
  EXPECT_EQ(VwCharBlockOpen(chars, beside_.c_str(), 0), VW_BAD_HANDLE(CharHandle));
  // The document itself still reads after the refusals.
  EXPECT_EQ(VwCharGetc(chars), bytes_[0]);
  BlockHandle back = nullptr;
  VwLocalDown(chars, &back, proc);
  EXPECT_EQ(back, &file_->rec);
  VwFreeProc(proc);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
