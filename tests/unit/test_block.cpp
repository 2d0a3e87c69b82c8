// Block access: VwBlockRead, VwBlockSeek, VwBlockTell, VwBlockClose and
// VwBlockOpen over the host's file object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "document.h"

using namespace pntg_test;

namespace {

// Nonzero host codes, including one whose low half is zero.
const int32_t kFailCodes[] = {1, -1, 0x10000, INT32_MIN};

// -------------------------------------------------------------- VwBlockRead

struct CountCase {
  const char *name;
  uint32_t word;   // the count passed
  uint32_t asked;  // the count the host must see
};

class BlockReadCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(BlockReadCount, HostIsAskedForTheLowHalfWidenedWithoutSign) {
  const CountCase &tc = GetParam();
  // Longer than the largest count of 65535, so no read in this test is cut short by the end of the
  // file.
  MemFile file(Counting(70000));
  // One byte more than the largest count, so that buf[tc.asked] below is still inside the buffer
  // when asked is 65535.
  Bytes buf(65536, 0xEE);
  uint16_t got = 0xBEEF;
  EXPECT_EQ(VwBlockRead(file.handle(), buf.data(), tc.word, &got), 0);
  ASSERT_EQ(file.Count(Call::Read), 1u);
  EXPECT_EQ(file.log[0].a, tc.asked);
  EXPECT_EQ(got, static_cast<uint16_t>(tc.asked));
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + tc.asked, file.data.begin()));
  // The filler just past the requested bytes must survive; a larger read would have overwritten
  // it.
  EXPECT_EQ(buf[tc.asked], 0xEE) << "the host was asked for more";
}

// 0x10064 keeps only its low half, 0x64, which is 100. 0xFFFF must become 65535, where widening
// with sign would give 0xFFFFFFFF. 0x10000 becomes 0, and the host is still called once.
INSTANTIATE_TEST_SUITE_P(Counts, BlockReadCount,
                         ::testing::Values(CountCase{"Block", 4096, 4096}, CountCase{"HighHalf", 0x10064, 100},
                                           CountCase{"Largest", 0xFFFF, 65535}, CountCase{"Zero", 0x10000, 0}),
                         [](const ::testing::TestParamInfo<CountCase> &info) { return std::string(info.param.name); });

struct ReadOutcome {
  const char *name;
  int32_t host_result;
  int64_t host_count;  // what the host reports; -1: nothing written
  uint16_t expect_count;
  int32_t expect_result;
};

class BlockReadOutcome : public ::testing::TestWithParam<ReadOutcome> {};

// The hook sets the result and the count separately, so a failure can come with a count. In
// FailsAfter100 the caller gets -1 and still learns of the 100 bytes.
TEST_P(BlockReadOutcome, CountIsHandedOnWhateverTheHostAnswered) {
  const ReadOutcome &tc = GetParam();
  MemFile file(Counting(8192));
  file.fault = [&](Call, size_t, Outcome &o) {
    o.result = tc.host_result;
    if (tc.host_count >= 0)
      o.count = tc.host_count;
    else
      o.write_count = false;
  };
  Bytes buf(4096);
  // A value that none of the cases expects. NoCountWritten needs 0 here, so the variable must be
  // set even though the host writes nothing.
  uint16_t got = 0xBEEF;
  EXPECT_EQ(VwBlockRead(file.handle(), buf.data(), 4096, &got), tc.expect_result);
  EXPECT_EQ(got, tc.expect_count);
  ASSERT_EQ(file.Count(Call::Read), 1u);
  EXPECT_EQ(file.log[0].a, 4096);
}

// Each nonzero host result becomes -1. 0x10000 is among them because a test of its low 16 bits
// alone would take it for success.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BlockReadOutcome,
    ::testing::Values(ReadOutcome{"FailsAfter100", 1, 100, 100, -1}, ReadOutcome{"FailsWithNothing", 7, 0, 0, -1},
                      ReadOutcome{"FailsMinus1", -1, 4096, 4096, -1},
                      ReadOutcome{"FailsLowHalfZero", 0x10000, 50, 50, -1}, ReadOutcome{"ShortSuccess", 0, 37, 37, 0},
                      // A host that breaks its promise and writes no count has
                      // read nothing as far as the caller can know.
                      ReadOutcome{"NoCountWritten", 0, -1, 0, 0}),
    [](const ::testing::TestParamInfo<ReadOutcome> &info) { return std::string(info.param.name); });

// -------------------------------------------------------------- VwBlockSeek

struct SeekCase {
  const char *name;
  uint32_t position;
  uint32_t mode;      // the word passed
  int64_t host_mode;  // as SeekRtn sees it
  int32_t result;     // MemFile knows modes 0 and 2 only
  // Not looked at when result is -1, where the file must still stand at its starting position.
  uint64_t host_pos;  // where the file stands after a success
};

class BlockSeekMode : public ::testing::TestWithParam<SeekCase> {};

TEST_P(BlockSeekMode, PositionThenModeReachesTheHostAsModeThenPosition) {
  const SeekCase &tc = GetParam();
  MemFile file(Counting(6000));
  // A start that no case seeks to, so a refused seek can be told from one that moved the file.
  file.pos = 17;
  EXPECT_EQ(VwBlockSeek(file.handle(), tc.position, tc.mode), tc.result);
  // One log entry in all: the seek is made without a Tell or a second Seek around it.
  ASSERT_EQ(file.log.size(), 1u);
  EXPECT_EQ(file.log[0].kind, Call::Seek);
  EXPECT_EQ(file.log[0].a, tc.host_mode);
  EXPECT_EQ(file.log[0].b, tc.position);
  EXPECT_EQ(file.pos, tc.result == 0 ? tc.host_pos : 17u);
}

// Only the low half of the mode counts: 0x10002 reaches the host as 2. From the end of 6000 bytes,
// -10 lands on 5990. 0xFFFF must arrive as 65535 and not as -1. MemFile refuses modes 1 and 65535
// with 1, which the caller sees as -1.
INSTANTIATE_TEST_SUITE_P(Modes, BlockSeekMode,
                         ::testing::Values(SeekCase{"Absolute5000", 5000, 0, 0, 0, 5000},
                                           SeekCase{"FromEnd", static_cast<uint32_t>(-10), 2, 2, 0, 5990},
                                           SeekCase{"HighHalfIgnored", 7, 0x10000, 0, 0, 7},
                                           SeekCase{"HighHalfEnd", 0, 0x10002, 2, 0, 6000},
                                           // Other modes are passed on as they are, widened without sign.
                                           SeekCase{"CurrentPassedOn", 10, 1, 1, -1, 0},
                                           SeekCase{"Unsigned", 10, 0xFFFF, 65535, -1, 0}),
                         [](const ::testing::TestParamInfo<SeekCase> &info) { return std::string(info.param.name); });

TEST(BlockSeek, AnyHostFailureCodeGivesMinusOne) {
  for (int32_t code : kFailCodes) {
    MemFile file(Counting(100));
    // Index 0 is the first seek of this fresh file, so the one call made below is the one that
    // fails.
    file.FailNth(Call::Seek, 0, code);
    EXPECT_EQ(VwBlockSeek(file.handle(), 50, 0), -1) << "code " << code;
    EXPECT_EQ(file.Count(Call::Seek), 1u);
  }
}

// -------------------------------------------------------------- VwBlockTell

TEST(BlockTell, GivesTheHostsPosition) {
  MemFile file(Counting(100));
  // Beyond the 100 bytes of data, which is allowed: Tell reports pos without comparing it with the
  // size.
  file.pos = 1234;
  EXPECT_EQ(VwBlockTell(file.handle()), 1234u);
  // One below the all-ones value that stands for failure, so the largest position that can still
  // be told from an error must come through unchanged.
  file.fault = [](Call, size_t, Outcome &o) { o.position = 0xFFFFFFFE; };
  EXPECT_EQ(VwBlockTell(file.handle()), 0xFFFFFFFEu);
  EXPECT_EQ(file.Count(Call::Tell), 2u);
  EXPECT_EQ(file.log.size(), 2u);
}

TEST(BlockTell, FailureGivesAllBitsEvenWhenAPositionWasWritten) {
  for (int32_t code : kFailCodes) {
    // With writes true the host stores 55 and then reports failure; the result must still be all
    // ones, not 55.
    for (bool writes : {false, true}) {
      MemFile file(Counting(100));
      file.pos = 55;
      file.fault = [&](Call, size_t, Outcome &o) {
        o.result = code;
        o.write_count = writes;
      };
      EXPECT_EQ(VwBlockTell(file.handle()), 0xFFFFFFFFu) << "code " << code << (writes ? ", position written" : "");
    }
  }
}

// ------------------------------------------------------------- VwBlockClose

TEST(BlockClose, AlwaysZeroAndCallsCloseOnce) {
  // The host's code is dropped whether it is success or failure, including 0x10000 with its zero
  // low half.
  for (int32_t code : {0, 1, -1, 0x10000}) {
    MemFile file;
    file.fault = [&](Call, size_t, Outcome &o) { o.result = code; };
    EXPECT_EQ(VwBlockClose(file.handle()), 0) << "host code " << code;
    ASSERT_EQ(file.log.size(), 1u);
    EXPECT_EQ(file.log[0].kind, Call::Close);
    // Shows that the host did answer with this code, so the zero above is not just the host's own
    // success.
    EXPECT_EQ(file.log[0].result, code);
  }
}

// -------------------------------------------------------------- VwBlockOpen

// An opener whose type-1 try fails, so that every name reaches the type-9 try.
struct OpenCase {
  const char *name;
  std::string given;
  // Also the key under which the test registers the target, so a wrongly cut name finds nothing.
  std::string base;  // passed with type 9
};

class BlockOpenBaseName : public ::testing::TestWithParam<OpenCase> {};

// The opener's names table stays empty, so the type-1 try fails in MemFile::Open and the type-9
// try follows. The target is registered only under the expected base name, and the log then shows
// both calls with their arguments.
TEST_P(BlockOpenBaseName, FallsBackToTheLastComponent) {
  const OpenCase &tc = GetParam();
  MemFile opener;
  auto target = std::make_shared<MemFile>();
  opener.related[tc.base] = target;
  // A type-1 call carries no handle, so without this scope MemFile::Open would not know its opener
  // and would fail without logging.
  OpenScope scope(opener);

  // 0x7777 is an arbitrary third argument; the checks for 1 below show that it is not what reaches
  // the host as the last one.
  EXPECT_EQ(VwBlockOpen(opener.handle(), tc.given.c_str(), 0x7777), target->handle());
  ASSERT_EQ(opener.log.size(), 2u);
  const CallRecord &first = opener.log[0];
  EXPECT_EQ(first.a, VW_OPEN_NAME);
  EXPECT_EQ(first.name, tc.given);
  EXPECT_EQ(first.b, 1) << "fourth argument";
  EXPECT_NE(first.result, 0);
  const CallRecord &second = opener.log[1];
  EXPECT_EQ(second.a, VW_OPEN_RELATED);
  EXPECT_EQ(second.name, tc.base);
  EXPECT_EQ(second.related, opener.handle());
  EXPECT_EQ(second.b, 1) << "fourth argument";
  // The opens are logged by the opener, so an empty log here means that the new file was not read,
  // moved or closed.
  EXPECT_TRUE(target->log.empty());
}

// The name is cut after the last slash, backslash or colon, except when that separator is the
// first character: "/pic" and "/" stay whole, while "//" is cut at its second slash and leaves an
// empty base. An empty base is still tried with type 9. 255 characters is the longest base passed
// on, and the directory part does not count towards it.
INSTANTIATE_TEST_SUITE_P(Names, BlockOpenBaseName,
                         ::testing::Values(OpenCase{"Slashes", "dir/sub/pic", "pic"},
                                           OpenCase{"Colons", "Disk:Folder:pic", "pic"},
                                           OpenCase{"Backslash", "dir\\pic", "pic"}, OpenCase{"Bare", "pic", "pic"},
                                           OpenCase{"LeadingSlash", "/pic", "/pic"},
                                           OpenCase{"LeadingBackslash", "\\pic", "\\pic"},
                                           OpenCase{"Mixed", "a/b\\c:d", "d"}, OpenCase{"TrailingSlash", "dir/", ""},
                                           OpenCase{"TrailingColon", "Disk:", ""}, OpenCase{"OnlySeparator", "/", "/"},
                                           OpenCase{"TwoSeparators", "//", ""}, OpenCase{"Doubled", "dir//pic", "pic"},
                                           OpenCase{"OneChar", "p", "p"},
                                           OpenCase{"Base255", "dir/" + std::string(255, 'a'), std::string(255, 'a')},
                                           OpenCase{"LongDirShortBase", std::string(300, 'x') + "/pic", "pic"},
                                           OpenCase{"Whole255", std::string(255, 'w'), std::string(255, 'w')}),
                         [](const ::testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

TEST(BlockOpen, ATypeOneSuccessMakesExactlyOneCall) {
  MemFile opener;
  auto target = std::make_shared<MemFile>();
  opener.names["dir/pic"] = target;
  // Registered so that a needless type-9 try would succeed as well; only the length of the log
  // tells that none was made.
  opener.related["pic"] = std::make_shared<MemFile>();
  OpenScope scope(opener);
  EXPECT_EQ(VwBlockOpen(opener.handle(), "dir/pic", 0), target->handle());
  ASSERT_EQ(opener.log.size(), 1u);
  EXPECT_EQ(opener.log[0].a, VW_OPEN_NAME);
  EXPECT_EQ(opener.log[0].name, "dir/pic");
  EXPECT_EQ(opener.log[0].b, 1);
}

TEST(BlockOpen, EmptyNameMakesNoCall) {
  MemFile opener;
  // Both tables hold the empty name, so a call to the host would succeed. The bad handle can then
  // only come from a refusal before any call.
  opener.names[""] = std::make_shared<MemFile>();
  opener.related[""] = std::make_shared<MemFile>();
  OpenScope scope(opener);
  EXPECT_EQ(VwBlockOpen(opener.handle(), "", 0), VW_BAD_HANDLE(BlockHandle));
  EXPECT_TRUE(opener.log.empty());
}

TEST(BlockOpen, BothTriesFailingGivesAllBits) {
  for (int32_t code : kFailCodes) {
    MemFile opener;
    // Applies to both calls, and with a nonzero result MemFile::Open skips its lookup, so the
    // empty tables play no part.
    opener.fault = [&](Call, size_t, Outcome &o) { o.result = code; };
    OpenScope scope(opener);
    EXPECT_EQ(VwBlockOpen(opener.handle(), "dir/pic", 0), VW_BAD_HANDLE(BlockHandle)) << "code " << code;
    ASSERT_EQ(opener.log.size(), 2u);
    EXPECT_EQ(opener.log[1].a, VW_OPEN_RELATED);
    EXPECT_EQ(opener.log[1].name, "pic");
  }
}

TEST(BlockOpen, ABaseNameLongerThan255IsRefusedAfterTheTypeOneTry) {
  // The first name has 260 characters but a base of 256, one over the limit. The other two have no
  // separator, so the whole name is the base.
  for (const std::string &given : {"dir/" + std::string(256, 'a'), std::string(256, 'b'), std::string(1000, 'c')}) {
    MemFile opener;
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so substr takes the whole
    // name.
    opener.related[given.substr(given.rfind('/') + 1)] = std::make_shared<MemFile>();
    OpenScope scope(opener);
    EXPECT_EQ(VwBlockOpen(opener.handle(), given.c_str(), 0), VW_BAD_HANDLE(BlockHandle)) << given.size();
    // A single entry: the long name is still offered whole with type 1, and the type-9 call is
    // left out rather than made with a shortened base.
    ASSERT_EQ(opener.log.size(), 1u) << given.size();
    EXPECT_EQ(opener.log[0].a, VW_OPEN_NAME);
    EXPECT_EQ(opener.log[0].name, given);
  }
}

// A host that keeps the raw arguments of OpenRtn: the name pointer itself and
// the RelatedName as it stood during the call.
struct RawOpen {
  int32_t type;
  const void *data;
  int32_t last;
  // A copy, because the structure behind data need not outlive the call.
  RelatedName related;
};
// OpenRtn gets no user word or handle, so the routine below finds its log through this pointer,
// which must be set before each use.
std::vector<RawOpen> *raw_log = nullptr;
// Only its address matters, as the handle that the open must return.
BlockRec raw_opened = {};

int32_t RawOpenRtn(BlockHandle *out, int32_t type, void *data, int32_t last) {
  RawOpen r{type, data, last, {}};
  // Copied for type 9 only. For type 1 data points at a string, which may be shorter than a
  // RelatedName.
  if (type == VW_OPEN_RELATED) std::memcpy(&r.related, data, sizeof r.related);
  raw_log->push_back(r);
  // Refusing the type-1 call forces the second try, so one open records both kinds of argument.
  if (type != VW_OPEN_RELATED) return 1;
  *out = &raw_opened;
  return 0;
}

TEST(BlockOpen, PassesTheNameUnchangedAndARelatedNameOfItsOwn) {
  std::vector<RawOpen> log;
  raw_log = &log;
  // The other routines stay null, so this host can serve nothing but OpenRtn.
  BlockRec host = {};
  host.OpenRtn = &RawOpenRtn;
  const std::string name = "Disk:Folder:pic";
  EXPECT_EQ(VwBlockOpen(&host, name.c_str(), 0), &raw_opened);
  // log is local to this test, so the global must not keep its address.
  raw_log = nullptr;

  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].type, VW_OPEN_NAME);
  EXPECT_EQ(log[0].data, name.c_str()) << "the caller's pointer, not a copy";
  EXPECT_EQ(log[0].last, 1);
  EXPECT_EQ(log[1].type, VW_OPEN_RELATED);
  // Only the pointer is compared; what it pointed to is checked below through the copy taken
  // during the call.
  EXPECT_NE(log[1].data, name.c_str());
  EXPECT_EQ(log[1].last, 1);
  EXPECT_EQ(log[1].related.Related, &host);
  EXPECT_STREQ(log[1].related.BaseName, "pic");
  // The base name has to be cut out in separate storage, without writing a terminator into the
  // caller's string.
  EXPECT_EQ(name, "Disk:Folder:pic") << "the caller's name is not changed";
}

}  // namespace
