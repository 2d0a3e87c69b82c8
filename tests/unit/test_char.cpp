// Buffered character reading: the byte step, the refill, VwCharTell,
// VwCharSeek, and opening and closing a further file as a CharHandle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "document.h"
#include "test_heap.h"

using namespace pntg_test;

namespace {

// 5000 is two full buffers of 2048 and a last one of 904 bytes, so a straight read refills at 0,
// 2048 and 4096, and once more at 5000, where nothing is left.
constexpr size_t kFile = 5000;

// Result codes that must all count as failure. 0x10000 has its low 16 bits clear, so a check that
// narrowed the result to 16 bits would take it for 0.
const int32_t kFailCodes[] = {1, -1, 0x10000};

// The host calls in a form that reads well in a failure message.
std::vector<std::string> HostCalls(const MemFile &file) {
  // Seek shows mode, then offset; Read shows the bytes asked for, then the host offset. Results
  // and the count really read are left out, so a test that needs them looks at the log record
  // itself.
  std::vector<std::string> out;
  for (const CallRecord &r : file.log) {
    switch (r.kind) {
      case Call::Tell: out.push_back("Tell"); break;
      case Call::Seek: out.push_back("Seek(" + std::to_string(r.a) + "," + std::to_string(r.b) + ")"); break;
      case Call::Read: out.push_back("Read(" + std::to_string(r.a) + "@" + std::to_string(r.b) + ")"); break;
      case Call::Close: out.push_back("Close"); break;
      case Call::Open: out.push_back("Open(" + std::to_string(r.a) + ")"); break;
    }
  }
  return out;
}

using Calls = std::vector<std::string>;

// A refill asks for the full 2048 bytes even where fewer are left: at 4096 only 904 remain, yet
// the call expected is still Read(2048@4096).
std::string Read2048At(uint32_t at) { return "Read(2048@" + std::to_string(at) + ")"; }
std::string Seek0(uint32_t at) { return "Seek(0," + std::to_string(at) + ")"; }

// A new CharHandle over a 5000-byte file whose bytes tell their offsets apart.
class CharReader : public ::testing::Test {
 protected:
  CharReader() : file_(Counting(kFile)) {}
  void SetUp() override {
    c_ = VwBlockToChar(file_.handle());
    ASSERT_NE(c_, nullptr);
  }
  // Runs after every test built on this fixture, so whatever seeks or failures came before, the
  // handle must still give back the file it was made from. A test must therefore not close or
  // convert c_ itself.
  void TearDown() override { EXPECT_EQ(VwCharToBlock(c_), file_.handle()); }

  // Takes n bytes, each of which must be the file's byte at VwCharTell.
  void Take(size_t n) {
    // VwCharTell is asked before each step, so the position and the byte are checked against each
    // other. A failed ASSERT here ends only Take; the calling test goes on to its next line.
    for (size_t k = 0; k < n; ++k) {
      const uint32_t at = VwCharTell(c_);
      ASSERT_LT(at, kFile);
      ASSERT_EQ(VwCharGetc(c_), file_.data[at]) << "offset " << at;
    }
  }

  MemFile file_;
  CharHandle c_ = nullptr;
};

// --------------------------------------------------------- reading through

TEST_F(CharReader, NewHandleStartsAtZeroWithoutCallingTheHost) {
  // An empty buffer at offset 0: the position works out as BufPos + BufLen - Count, here 0. Count
  // at 0 makes the very first step fall below 0 and refill.
  EXPECT_EQ(c_->Count, 0);
  EXPECT_EQ(c_->BufLen, 0u);
  EXPECT_EQ(c_->BufPos, 0u);
  EXPECT_EQ(c_->Block, file_.handle());
  EXPECT_EQ(VwCharTell(c_), 0u);
  EXPECT_TRUE(file_.log.empty());
  EXPECT_EQ(VwCharGetc(c_), file_.data[0]);
  EXPECT_EQ(VwCharTell(c_), 1u);
  // The refill asks the host where it stands before reading; the answer, 0, equals BufPos, so no
  // seek comes between.
  EXPECT_EQ(HostCalls(file_), (Calls{"Tell", Read2048At(0)}));
}

TEST_F(CharReader, ReadsStraightThroughWithOneTellAndOneReadPer2048Bytes) {
  Bytes got;
  for (int32_t b; (b = VwCharGetc(c_)) != -1;) {
    // Bytes must come back as 0 to 255. A byte of 255 widened with its sign would be -1 and look
    // like the end of the file.
    ASSERT_GE(b, 0);
    ASSERT_LE(b, 255);
    got.push_back(static_cast<uint8_t>(b));
    // Bounds the loop should -1 never come.
    ASSERT_LE(got.size(), kFile);
  }
  EXPECT_TRUE(got == file_.data);
  EXPECT_EQ(HostCalls(file_), (Calls{"Tell", Read2048At(0), "Tell", Read2048At(2048), "Tell", Read2048At(4096), "Tell",
                                     Read2048At(5000)}));
  EXPECT_EQ(file_.Calls(Call::Read).back().actual, 0u);
  // The step that found the end is counted as well: BufPos is 5000, BufLen 0 and Count -1, which
  // gives 5001. Each further step lowers Count by one more and adds one to the position.
  EXPECT_EQ(VwCharTell(c_), kFile + 1);
  for (uint32_t k = 2; k <= 4; ++k) {
    EXPECT_EQ(VwCharGetc(c_), -1);
    EXPECT_EQ(VwCharTell(c_), kFile + k);
  }
}

TEST_F(CharReader, FirstRefillBringsTheHostToOffsetZero) {
  // Moves the host behind the handle's back. The refill learns 300 from Tell, sees that it is not
  // BufPos, and seeks to 0 before it reads.
  file_.pos = 300;
  EXPECT_EQ(VwCharGetc(c_), file_.data[0]);
  EXPECT_EQ(HostCalls(file_), (Calls{"Tell", Seek0(0), Read2048At(0)}));
}

// The byte step as a caller writes it from its own declaration of the
// buffer: lower Count as a signed 16-bit value, take the byte at Ptr while it
// is 0 or more, refill otherwise.  Unlike VwCharGetc it does nothing to keep
// Count from wrapping; the refill must.
int32_t CallersOwnStep(CharHandle c) {
  // With Count at -32768 this would store -32769 as 32767, and the next line would take a byte
  // through Ptr with no buffer behind it. That is why vxfilbuf has to hold Count above the lowest
  // value.
  c->Count = static_cast<int16_t>(c->Count - 1);
  if (c->Count >= 0) return *c->Ptr++;
  return vxfilbuf(c);
}

struct StepCase {
  const char *name;
  int32_t (*step)(CharHandle);
};

// GoogleTest finds this by overload and prints the case's name in a failure message instead of the
// raw bytes of the struct.
void PrintTo(const StepCase &c, std::ostream *os) { *os << c.name; }

class CharReaderEnd : public ::testing::TestWithParam<StepCase> {};

// 40,000 steps past the end of a 5000-byte file: more than Count can count
// down.  Every one gives -1 and asks the host again; Count stays below 0 and
// the position never goes back; a seek ends it.
TEST_P(CharReaderEnd, StepsPastTheEndNeverWrapAndASeekEndsThem) {
  const auto step = GetParam().step;
  MemFile file(Counting(kFile));
  CharHandle c = VwBlockToChar(file.handle());
  ASSERT_NE(c, nullptr);
  for (size_t k = 0; k < kFile; ++k) ASSERT_EQ(step(c), file.data[k]) << "offset " << k;
  uint32_t last = VwCharTell(c);
  ASSERT_EQ(last, kFile);
  // Wrong results are counted and checked once after the loop, so a break shows as one failure and
  // not as up to 40,000.
  size_t not_minus_one = 0;
  for (int n = 1; n <= 40000; ++n) {
    if (step(c) != -1) ++not_minus_one;
    ASSERT_LT(c->Count, 0) << "step " << n;
    const uint32_t now = VwCharTell(c);
    // Equal is allowed: once Count can go no lower, the position stands still while steps go on.
    ASSERT_GE(now, last) << "step " << n;
    last = now;
  }
  EXPECT_EQ(not_minus_one, 0u);
  // Count can reach about -32768, which puts the position near 5000 + 32768 = 37768. The bound of
  // 37000 shows that the steps were counted nearly all the way down, without fixing the exact
  // value at which Count is held.
  EXPECT_GT(last, kFile + 32000u);
  EXPECT_EQ(file.Count(Call::Read), 3u + 40000u);  // at 0, 2048 and 4096, then one a step at 5000
  EXPECT_EQ(VwCharSeek(c, 3, VW_SEEK_SET), 0);
  EXPECT_EQ(VwCharTell(c), 3u);
  EXPECT_EQ(step(c), file.data[3]);
  EXPECT_EQ(VwCharTell(c), 4u);
  EXPECT_EQ(VwCharToBlock(c), file.handle());
}

// The same test runs on both steps, so the two ways of lowering Count must agree in bytes,
// positions and host calls. GoogleTest builds test names from these strings, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, CharReaderEnd,
                         ::testing::Values(StepCase{"VwCharGetc", &VwCharGetc},
                                           StepCase{"CallersOwnStep", &CallersOwnStep}),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ seeking

TEST_F(CharReader, SeeksInsideTheBufferCallNoHostRoutine) {
  Take(10);
  file_.ClearLog();
  EXPECT_EQ(VwCharSeek(c_, 100, VW_SEEK_SET), 0);
  EXPECT_EQ(VwCharTell(c_), 100u);
  EXPECT_EQ(VwCharGetc(c_), file_.data[100]);
  // Offsets are unsigned, so going back relies on wrapping: the position is 101 after the byte at
  // 100, and 101 + (2^32 - 50) comes to 51 in 32 bits.
  EXPECT_EQ(VwCharSeek(c_, static_cast<uint32_t>(-50), VW_SEEK_CUR), 0);
  EXPECT_EQ(VwCharTell(c_), 51u);
  EXPECT_EQ(VwCharGetc(c_), file_.data[51]);
  EXPECT_TRUE(file_.log.empty()) << ::testing::PrintToString(HostCalls(file_));
  // The host stayed where the refill left it: the next refill needs no seek.
  Take(2048 - 52);
  EXPECT_TRUE(file_.log.empty());
  Take(1);
  // The byte at 51 and the 1996 after it empty the buffer exactly at 2048, where the host still
  // stands, so this refill is a Tell and a Read with no seek.
  EXPECT_EQ(HostCalls(file_), (Calls{"Tell", Read2048At(2048)}));
}

struct EdgeCase {
  const char *name;
  size_t take;  // bytes taken first: 10 leaves the buffer at [0, 2048), 2058 at [2048, 4096)
  uint32_t target;
  bool inside;
};

class CharSeekEdge : public CharReader, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(CharSeekEdge, TargetInsideStaysTargetOutsideEmptiesAndSeeks) {
  const EdgeCase &tc = GetParam();
  Take(tc.take);
  // Noted before the seek, since a seek outside the buffer overwrites BufPos.
  const uint32_t buf_pos = c_->BufPos;
  file_.ClearLog();
  EXPECT_EQ(VwCharSeek(c_, tc.target, VW_SEEK_SET), 0);
  EXPECT_EQ(VwCharTell(c_), tc.target);
  if (tc.inside) {
    EXPECT_TRUE(file_.log.empty()) << ::testing::PrintToString(HostCalls(file_));
    EXPECT_EQ(c_->BufPos, buf_pos);
    // Count is what remains from the target to the buffer's end: 2048 for a target at its first
    // byte, 2048 - 2047 = 1 for the last one.
    EXPECT_EQ(c_->Count, static_cast<int16_t>(c_->BufLen - (tc.target - buf_pos)));
  } else {
    // The seek goes to the host at once, not at the next refill. For target 2048 the host already
    // stands there after the first read, and the call is still made.
    EXPECT_EQ(HostCalls(file_), (Calls{Seek0(tc.target)}));
    EXPECT_EQ(c_->BufLen, 0u);
    EXPECT_EQ(c_->Count, 0);
    EXPECT_EQ(c_->BufPos, tc.target);
  }
  file_.ClearLog();
  // A target at or past the file's end is accepted by the seek; only the next step shows it, by
  // giving -1.
  const int32_t expect = tc.target < kFile ? file_.data[tc.target] : -1;
  EXPECT_EQ(VwCharGetc(c_), expect);
  // No second seek: VwCharSeek has already put the host at the target, so the refill's Tell agrees
  // with BufPos.
  const Calls refill = tc.inside ? Calls{} : Calls{"Tell", Read2048At(tc.target)};
  EXPECT_EQ(HostCalls(file_), refill);
}

// The buffer is a half-open range. With [0, 2048) loaded, 2047 is inside and 2048 outside; with
// [2048, 4096) loaded, 2048 is inside and 2047 outside.
INSTANTIATE_TEST_SUITE_P(
    Targets, CharSeekEdge,
    ::testing::Values(EdgeCase{"BufferStart", 10, 0, true}, EdgeCase{"LastInBuffer", 10, 2047, true},
                      EdgeCase{"JustPastBuffer", 10, 2048, false}, EdgeCase{"FarAhead", 10, 4500, false},
                      EdgeCase{"PastTheFile", 10, 6000, false}, EdgeCase{"AllBits", 10, 0xFFFFFFFFu, false},
                      EdgeCase{"BelowBuffer", 2058, 100, false}, EdgeCase{"JustBelowBuffer", 2058, 2047, false},
                      EdgeCase{"SecondBufferStart", 2058, 2048, true}),
    [](const ::testing::TestParamInfo<EdgeCase> &info) { return std::string(info.param.name); });

TEST_F(CharReader, ModeTwoInsideTheBufferRepositionsTheHostAtTheNextRefill) {
  Take(10);
  file_.ClearLog();
  // 100 - 5000 = -4900, passed as its unsigned 32-bit pattern; counted from the end of the file it
  // lands on 100.
  const uint32_t back = static_cast<uint32_t>(100 - static_cast<int64_t>(kFile));  // 100 from the start
  EXPECT_EQ(VwCharSeek(c_, back, VW_SEEK_END), 0);
  // Only the host knows the file's length, so mode 2 seeks there and asks Tell for the absolute
  // position. That position, 100, lies in the buffer, so no mode 0 seek follows.
  EXPECT_EQ(HostCalls(file_), (Calls{"Seek(2," + std::to_string(back) + ")", "Tell"}));
  EXPECT_EQ(file_.pos, 100u);  // the host stands at the target; the bytes come from the buffer
  EXPECT_EQ(VwCharTell(c_), 100u);
  EXPECT_EQ(c_->Count, 2048 - 100);
  file_.ClearLog();
  Take(2048 - 100);
  EXPECT_TRUE(file_.log.empty());
  Take(1);
  // The host was left at 100 while the buffer ended at 2048, so here the refill does need its
  // seek. Without it the bytes from 100 would be handed out as those from 2048.
  EXPECT_EQ(HostCalls(file_), (Calls{"Tell", Seek0(2048), Read2048At(2048)}));
}

TEST_F(CharReader, ModeTwoOutsideTheBufferSeeksThere) {
  Take(10);
  file_.ClearLog();
  EXPECT_EQ(VwCharSeek(c_, static_cast<uint32_t>(-10), VW_SEEK_END), 0);
  // Tell turns the end-relative offset into 5000 - 10 = 4990. From there it is handled like any
  // absolute target outside the buffer, hence the mode 0 seek to a place where the host already
  // stands.
  EXPECT_EQ(HostCalls(file_),
            (Calls{"Seek(2," + std::to_string(static_cast<uint32_t>(-10)) + ")", "Tell", Seek0(4990)}));
  EXPECT_EQ(VwCharTell(c_), 4990u);
  Take(10);
  EXPECT_EQ(VwCharGetc(c_), -1);
}

struct ModeCase {
  const char *name;
  // Only the low 16 bits choose the mode: 0x10001 and 0xFFFF0001 both act as 1, while 0x10000 acts
  // as 0.
  int32_t mode;   // the word passed
  bool relative;  // acts as mode 1; otherwise as mode 0
};

class CharSeekMode : public CharReader, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(CharSeekMode, EveryModeButOneAndTwoIsAbsolute) {
  const ModeCase &tc = GetParam();
  Take(10);
  file_.ClearLog();
  // Inside the buffer: no host call either way.
  EXPECT_EQ(VwCharSeek(c_, 100, tc.mode), 0);
  // Ten bytes were taken first, so a relative seek by 100 ends at 110.
  const uint32_t inside = tc.relative ? 110 : 100;
  EXPECT_EQ(VwCharTell(c_), inside);
  EXPECT_TRUE(file_.log.empty()) << ::testing::PrintToString(HostCalls(file_));
  // Outside: the host is asked for mode 0, never for the mode given.
  EXPECT_EQ(VwCharSeek(c_, 3000, tc.mode), 0);
  // 3000 or 110 + 3000 = 3110: both lie past the buffer's end at 2048, so the host has to be
  // called in either case.
  const uint32_t outside = tc.relative ? inside + 3000 : 3000;
  EXPECT_EQ(HostCalls(file_), (Calls{Seek0(outside)}));
  EXPECT_EQ(VwCharGetc(c_), file_.data[outside]);
}

INSTANTIATE_TEST_SUITE_P(Modes, CharSeekMode,
                         ::testing::Values(ModeCase{"Zero", 0, false}, ModeCase{"Three", 3, false},
                                           ModeCase{"Minus1", -1, false}, ModeCase{"LowHalfZero", 0x10000, false},
                                           ModeCase{"Lowest", -32768, false}, ModeCase{"One", 1, true},
                                           ModeCase{"LowHalfOne", 0x10001, true},
                                           ModeCase{"HighBitsOne", static_cast<int32_t>(0xFFFF0001u), true}),
                         [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

TEST_F(CharReader, LowHalfTwoIsModeTwo) {
  Take(10);
  file_.ClearLog();
  // Low half 2 must take the end-relative path: 5000 - 10 = 4990. Were it read as absolute, the
  // position would be the huge unsigned offset itself.
  EXPECT_EQ(VwCharSeek(c_, static_cast<uint32_t>(-10), 0x10002), 0);
  EXPECT_EQ(VwCharTell(c_), 4990u);
  ASSERT_FALSE(file_.log.empty());
  EXPECT_EQ(HostCalls(file_)[0], "Seek(2," + std::to_string(static_cast<uint32_t>(-10)) + ")");
}

// ----------------------------------------------------------------- failures

struct Fields {
  int16_t count;
  uint32_t buf_len;
  uint32_t buf_pos;
  const uint8_t *ptr;
  bool operator==(const Fields &o) const {
    return count == o.count && buf_len == o.buf_len && buf_pos == o.buf_pos && ptr == o.ptr;
  }
};
// A copy of the fields that make up the reading state, taken before a call so that a failed one
// can be shown to have left them alone. Ptr is compared as an address, not by the bytes behind it.
Fields FieldsOf(CharHandle c) { return {c->Count, c->BufLen, c->BufPos, c->Ptr}; }

struct ModeTwoFailure {
  const char *name;
  Call failing;  // Seek or Tell
};

class CharSeekModeTwoFailure : public CharReader, public ::testing::WithParamInterface<ModeTwoFailure> {};

TEST_P(CharSeekModeTwoFailure, ReturnsMinusOneWithNoFieldChanged) {
  // Each code gets its own file and handle, so a planned failure or a moved host from one round
  // can't reach the next.
  for (int32_t code : kFailCodes) {
    SCOPED_TRACE("code " + std::to_string(code));
    MemFile file(Counting(kFile));
    CharHandle c = VwBlockToChar(file.handle());
    ASSERT_NE(c, nullptr);
    for (size_t k = 0; k < 10; ++k) ASSERT_EQ(VwCharGetc(c), file.data[k]);
    // Call indexes start at 0, so the number of calls made so far is the index of the next one.
    // The first refill has made one Tell and no Seek: index 1 fails for Tell, index 0 for Seek.
    file.FailNth(GetParam().failing, file.Count(GetParam().failing), code);
    const Fields before = FieldsOf(c);
    // The target would be 4900, outside the buffer. Had the seek worked, the fields would have
    // changed, so finding them equal means something.
    EXPECT_EQ(VwCharSeek(c, static_cast<uint32_t>(-100), VW_SEEK_END), -1);
    EXPECT_TRUE(FieldsOf(c) == before);
    // Reading goes on from where it was; where the host was left does not
    // matter, the next refill puts it right.
    for (size_t k = 10; k < 2100; ++k) ASSERT_EQ(VwCharGetc(c), file.data[k]) << "offset " << k;
    EXPECT_EQ(VwCharToBlock(c), file.handle());
  }
}

INSTANTIATE_TEST_SUITE_P(Failing, CharSeekModeTwoFailure,
                         ::testing::Values(ModeTwoFailure{"Seek", Call::Seek}, ModeTwoFailure{"Tell", Call::Tell}),
                         [](const ::testing::TestParamInfo<ModeTwoFailure> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(CharReader, FailedSeekOutsideLeavesTheBufferEmptyAtTheTarget) {
  Take(10);
  file_.FailNth(Call::Seek, 0);
  file_.ClearLog();
  EXPECT_EQ(VwCharSeek(c_, 3000, VW_SEEK_SET), -1);
  // The buffer is given up and BufPos moved even though the host refused. The -1 reports the
  // failure, but the handle already stands at 3000 and the next refill carries the move out.
  EXPECT_EQ(c_->BufLen, 0u);
  EXPECT_EQ(c_->Count, 0);
  EXPECT_EQ(c_->BufPos, 3000u);
  EXPECT_EQ(file_.pos, 2048u);
  file_.ClearLog();
  EXPECT_EQ(VwCharGetc(c_), file_.data[3000]);
  EXPECT_EQ(HostCalls(file_), (Calls{"Tell", Seek0(3000), Read2048At(3000)}));
}

struct RefillFailure {
  const char *name;
  int32_t result;
  int64_t count;  // reported by the failing read; -1: what it really read
  // Whether the failing read left the host somewhere other than 2048. If so, the retry has to seek
  // back; if not, Tell already agrees and the read follows directly.
  bool host_moved;
};

class CharRefillFailure : public CharReader, public ::testing::WithParamInterface<RefillFailure> {};

TEST_P(CharRefillFailure, GivesMinusOneAndTheNextStepTriesTheSameOffset) {
  const RefillFailure &tc = GetParam();
  file_.fault = [&](Call kind, size_t index, Outcome &o) {
    // Read 0 fills the first buffer, read 1 is the refill at 2048 that must fail, and read 2 is
    // the retry, which goes through untouched. ClearLog does not start this index again.
    if (kind != Call::Read || index != 1) return;
    o.result = tc.result;
    if (tc.count >= 0) o.count = tc.count;
  };
  Take(2048);
  file_.ClearLog();
  EXPECT_EQ(VwCharGetc(c_), -1);
  // BufPos stays at the offset that could not be read, and BufLen is 0 so that no byte of the
  // failed read is handed out.
  EXPECT_EQ(c_->BufPos, 2048u);
  EXPECT_EQ(c_->BufLen, 0u);
  file_.ClearLog();
  EXPECT_EQ(VwCharGetc(c_), file_.data[2048]);
  EXPECT_EQ(HostCalls(file_),
            tc.host_moved ? (Calls{"Tell", Seek0(2048), Read2048At(2048)}) : (Calls{"Tell", Read2048At(2048)}));
  // Take compares each byte with the position, so this also shows that the failed step is not
  // counted once the retry has worked: the position after it is 2049, not 2050.
  Take(100);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, CharRefillFailure,
    ::testing::Values(RefillFailure{"FailsAfterReading", 1, -1, true}, RefillFailure{"FailsAfterSome", -1, 100, true},
                      RefillFailure{"FailsWithNothing", 0x10000, 0, false}, RefillFailure{"GetsNothing", 0, 0, false}),
    [](const ::testing::TestParamInfo<RefillFailure> &info) { return std::string(info.param.name); });

TEST(CharRefillTell, AFailedTellMakesTheRefillSeek) {
  // Whether or not the host wrote a position, and whether or not it stood
  // right, a refill that cannot learn the position seeks to BufPos.
  for (bool writes : {false, true}) {
    for (uint64_t stands : {uint64_t{0}, uint64_t{777}}) {
      SCOPED_TRACE(std::string(writes ? "position written" : "nothing written") + ", host at " +
                   std::to_string(stands));
      MemFile file(Counting(kFile));
      file.pos = stands;
      file.fault = [&](Call kind, size_t, Outcome &o) {
        if (kind != Call::Tell) return;
        o.result = 1;
        // Sets whether the failing Tell still stores a position. With the host at 0 and the
        // position stored the answer would even be right, but the failed result rules it out and
        // the seek is made all the same.
        o.write_count = writes;
      };
      CharHandle c = VwBlockToChar(file.handle());
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(VwCharGetc(c), file.data[0]);
      EXPECT_EQ(HostCalls(file), (Calls{"Tell", Seek0(0), Read2048At(0)}));
      EXPECT_EQ(VwCharToBlock(c), file.handle());
    }
  }
}

TEST(CharRefillCount, ACountAboveTheBufferIsClamped) {
  // 2049 is the smallest count that is too large, and 70000 does not fit in Count's 16 bits at
  // all. Taken as given, any of them would let steps run past the 2048 bytes of the buffer.
  for (int64_t claimed : {int64_t{2049}, int64_t{5000}, int64_t{70000}}) {
    SCOPED_TRACE("claimed " + std::to_string(claimed));
    MemFile file(Counting(kFile));
    file.fault = [&](Call kind, size_t index, Outcome &o) {
      if (kind == Call::Read && index == 0) o.count = claimed;
    };
    CharHandle c = VwBlockToChar(file.handle());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(VwCharGetc(c), file.data[0]);
    EXPECT_EQ(c->BufLen, 2048u);
    EXPECT_EQ(c->Count, 2047);
    for (size_t k = 1; k < 2100; ++k) ASSERT_EQ(VwCharGetc(c), file.data[k]) << "offset " << k;
    // The second refill finds the host at 2048 without a seek: only the reported count was
    // inflated, not the distance the host moved.
    EXPECT_EQ(HostCalls(file), (Calls{"Tell", Read2048At(0), "Tell", Read2048At(2048)}));
    EXPECT_EQ(VwCharToBlock(c), file.handle());
  }
}

// ------------------------------------------------------- further files

struct OpenCase {
  const char *name;
  // A name with a directory part is tried whole first and then by its base name, which is why
  // "dir/other" costs two opens when the first finds nothing.
  std::string given;
  bool by_name;    // the opener knows the whole name (type 1)
  bool by_base;    // the opener knows the base name (type 9)
  bool no_memory;  // the CharHandle cannot be allocated
  size_t opens;    // OpenRtn calls
  bool opened;     // a CharHandle comes back
};

class CharBlockOpen : public CharReader, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(CharBlockOpen, WrapsTheFileOrFailsLeavingNothingOpen) {
  const OpenCase &tc = GetParam();
  auto target = std::make_shared<MemFile>(Bytes{'M', 'P', 'N', 'T'});
  if (tc.by_name) file_.names[tc.given] = target;
  // Keyed by the base name alone, while the entry above is keyed by the name as given. In the
  // EmptyName case both entries exist, so zero opens shows that the name itself is turned down
  // before the opener is asked.
  if (tc.by_base) file_.related["other"] = target;
  OpenScope scope(file_);

  const int64_t live = TestHeap::live_blocks();
  CharHandle got;
  if (tc.no_memory) {
    // The braces end this object's life right after the call, so the checks below run with
    // allocation working again.
    HeapFailure fail(0);
    got = VwCharBlockOpen(c_, tc.given.c_str(), 0x1234);
  } else {
    got = VwCharBlockOpen(c_, tc.given.c_str(), 0x1234);
  }
  EXPECT_EQ(file_.Count(Call::Open), tc.opens);
  EXPECT_EQ(file_.log.size(), tc.opens) << "nothing else of the opener is called";

  if (!tc.opened) {
    // Failure here is VW_BAD_HANDLE, not null as tested after VwBlockToChar; a caller that checks
    // only for null would miss it.
    EXPECT_EQ(got, VW_BAD_HANDLE(CharHandle));
    EXPECT_EQ(TestHeap::live_blocks(), live);
    // A file that was opened and could not be wrapped is closed again.
    const bool was_opened = tc.no_memory;
    EXPECT_EQ(target->Count(Call::Close), was_opened ? 1u : 0u);
    // Close is the single call the target may see: nothing is read from a file that could not be
    // wrapped.
    EXPECT_EQ(target->log.size(), was_opened ? 1u : 0u);
    return;
  }
  ASSERT_NE(got, VW_BAD_HANDLE(CharHandle));
  ASSERT_NE(got, nullptr);
  // One new block, the CharHandle. It goes again with VwCharBlockClose, which also closes the
  // target.
  EXPECT_EQ(TestHeap::live_blocks(), live + 1);
  EXPECT_EQ(got->Block, target->handle());
  EXPECT_EQ(got->Count, 0);
  EXPECT_EQ(got->BufLen, 0u);
  EXPECT_EQ(got->BufPos, 0u);
  EXPECT_TRUE(target->log.empty());
  // It reads the further file, not the one it was opened through.
  for (uint8_t b : target->data) EXPECT_EQ(VwCharGetc(got), b);
  EXPECT_EQ(VwCharGetc(got), -1);
  EXPECT_EQ(VwCharBlockClose(got), 0);
  // target is still held by this test's shared pointer, so its log and closed flag can be read
  // after the close.
  EXPECT_EQ(target->Count(Call::Close), 1u);
  EXPECT_TRUE(target->closed);
  EXPECT_EQ(TestHeap::live_blocks(), live);
}

INSTANTIATE_TEST_SUITE_P(Cases, CharBlockOpen,
                         ::testing::Values(OpenCase{"ByName", "other", true, false, false, 1, true},
                                           OpenCase{"ByBaseName", "dir/other", false, true, false, 2, true},
                                           OpenCase{"Neither", "dir/other", false, false, false, 2, false},
                                           OpenCase{"EmptyName", "", true, true, false, 0, false},
                                           OpenCase{"NoMemory", "other", true, false, true, 1, false},
                                           OpenCase{"NoMemoryByBase", "dir/other", false, true, true, 2, false}),
                         [](const ::testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

TEST(CharBlockClose, ZeroEvenWhenCloseFails) {
  for (int32_t code : kFailCodes) {
    MemFile file(Counting(10));
    file.fault = [&](Call kind, size_t, Outcome &o) {
      if (kind == Call::Close) o.result = code;
    };
    const int64_t live = TestHeap::live_blocks();
    CharHandle c = VwBlockToChar(file.handle());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(VwCharGetc(c), file.data[0]);
    // The host's result is not passed on, so the caller can't learn of a failed close here. The
    // handle is gone either way and c must not be used after this line.
    EXPECT_EQ(VwCharBlockClose(c), 0) << "code " << code;
    EXPECT_EQ(file.Count(Call::Close), 1u);
    EXPECT_EQ(file.log.back().kind, Call::Close);
    EXPECT_EQ(TestHeap::live_blocks(), live) << "the CharHandle is freed";
  }
}

}  // namespace
