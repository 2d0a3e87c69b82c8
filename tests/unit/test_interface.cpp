// The routine table, the routines that do nothing, and the per-stream record:
// registration of output routines, user words, the resume state, and
// attaching and detaching the host's file.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "document.h"
#include "test_heap.h"

using namespace pntg_test;

namespace {

// Slot k of a table as the host sees it: the pointer-sized word at k * sizeof(void *).
void *Slot(const VwRtns &table, size_t k) {
  void *word = nullptr;
  std::memcpy(&word, reinterpret_cast<const unsigned char *>(&table) + k * sizeof(void *), sizeof word);
  return word;
}

template <typename Fn>
void *Address(Fn fn) {
  return reinterpret_cast<void *>(fn);
}

struct SlotName {
  const char *name;
  void *routine;
};

// What each slot must hold, in slot order.
const std::array<SlotName, VW_RTN_SLOTS> &ExpectedSlots() {
  static const std::array<SlotName, VW_RTN_SLOTS> slots = {{
      {"VwStreamOpen", Address(VwStreamOpen)},
      {"VwStreamSection", Address(VwStreamSection)},
      {"VwStreamRead", Address(VwStreamRead)},
      {"VwStreamTell", Address(VwStreamTell)},
      {"VwStreamSeek", Address(VwStreamSeek)},
      {"VwGetInfo", Address(VwGetInfo)},
      {"VwGetData", Address(VwGetData)},
      {"VwSetData", Address(VwSetData)},
      {"VwLocalUp", Address(VwLocalUp)},
      {"VwLocalDown", Address(VwLocalDown)},
      {"VwAllocProc", Address(VwAllocProc)},
      {"VwFreeProc", Address(VwFreeProc)},
      {"VwSetUser", Address(VwSetUser)},
      {"VwSetSoRtn", Address(VwSetSoRtn)},
      {"VwStreamClose", Address(VwStreamClose)},
      {"(null)", nullptr},
      {"(null)", nullptr},
      {"VwStreamReadRecord", Address(VwStreamReadRecord)},
      {"VwDoSpecial", Address(VwDoSpecial)},
  }};
  return slots;
}

// A table whose every byte is `fill`, so that an unwritten slot shows.
VwRtns FilledTable(unsigned char fill) {
  VwRtns table;
  std::memset(&table, fill, sizeof table);
  return table;
}

void *FillWord(unsigned char fill) {
  void *word;
  std::memset(&word, fill, sizeof word);
  return word;
}

// ------------------------------------------------------------ routine table

struct RtnsCase {
  const char *name;
  uint32_t n;
  bool slot18;  // VwDoSpecial stored in slot 18
};

class RoutineTableCount : public ::testing::TestWithParam<RtnsCase> {};

TEST_P(RoutineTableCount, FillsSlotsAndSlot18OnlyFor19OrMore) {
  const RtnsCase &tc = GetParam();
  VwRtns table = FilledTable(0xA5);
  VwGetRtns(&table, tc.n);
  for (size_t k = 0; k + 1 < VW_RTN_SLOTS; ++k)
    EXPECT_EQ(Slot(table, k), ExpectedSlots()[k].routine) << "slot " << k << " (" << ExpectedSlots()[k].name << ")";
  EXPECT_EQ(Slot(table, 18), tc.slot18 ? Address(VwDoSpecial) : FillWord(0xA5));
}

INSTANTIATE_TEST_SUITE_P(Counts, RoutineTableCount,
                         ::testing::Values(RtnsCase{"N0", 0, false}, RtnsCase{"N18", 18, false},
                                           RtnsCase{"N19", 19, true}, RtnsCase{"N65535", 65535, true},
                                           // Only the low half of the word counts.
                                           RtnsCase{"High18", 0x10012, false}, RtnsCase{"High19", 0x10013, true},
                                           RtnsCase{"High0", 0x10000, false}),
                         [](const ::testing::TestParamInfo<RtnsCase> &info) { return std::string(info.param.name); });

TEST(RoutineTable, NoTwoSlotsShareARoutine) {
  // Slots compared by address only prove something if the routines are
  // distinct; the ones that do nothing must not have been folded together.
  std::vector<void *> seen;
  for (const SlotName &s : ExpectedSlots()) {
    if (s.routine == nullptr) continue;
    for (void *other : seen) EXPECT_NE(other, s.routine) << s.name;
    seen.push_back(s.routine);
  }
  for (void *fn : {Address(VwGetSectionData), Address(VwSetSectionData), Address(SODummy)})
    for (void *other : seen) EXPECT_NE(other, fn);
}

TEST(RoutineTable, ReadsNothingAndRepeatsExactly) {
  // Two tables that start out different end up byte for byte the same, and a
  // second call changes nothing.
  VwRtns a = FilledTable(0x00);
  VwRtns b = FilledTable(0xFF);
  VwGetRtns(&a, 19);
  VwGetRtns(&b, 19);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  VwRtns again = a;
  VwGetRtns(&again, 19);
  EXPECT_EQ(std::memcmp(&a, &again, sizeof a), 0);
}

TEST(RoutineTable, EighteenSlotsWrittenWhenTheHostHasRoomForEighteen) {
  // A host with room for 18 slots: the word after them is the host's own.
  struct {
    void *slots[18];
    void *after;
  } host;
  std::memset(&host, 0x5C, sizeof host);
  VwGetRtns(reinterpret_cast<VwRtns *>(&host), 18);
  EXPECT_EQ(host.slots[0], Address(VwStreamOpen));
  EXPECT_EQ(host.slots[17], Address(VwStreamReadRecord));
  EXPECT_EQ(host.after, FillWord(0x5C));
}

// --------------------------------------------------- routines that do nothing

TEST(DoNothing, ChangeNoProcCharHandleOrTable) {
  MemFile file(Bytes(100, 0x42));
  const VwRtns rtns = Routines();
  Proc *proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  std::memset(proc, 0x3C, sizeof *proc);
  CharHandle c = VwBlockToChar(file.handle());
  ASSERT_NE(c, nullptr);
  VwRtns table = rtns;

  std::vector<unsigned char> proc_before(sizeof *proc), char_before(sizeof *c), table_before(sizeof table);
  std::memcpy(proc_before.data(), proc, sizeof *proc);
  std::memcpy(char_before.data(), c, sizeof *c);
  std::memcpy(table_before.data(), &table, sizeof table);

  // Each record in each argument place, through the table where a slot exists.
  table.VwStreamReadRecord(proc, c, &table);
  table.VwStreamReadRecord(c, &table, proc);
  table.VwDoSpecial(proc, c, &table, proc, c, &table);
  table.VwDoSpecial(c, &table, proc, c, &table, proc);
  VwGetSectionData(proc, c);
  VwGetSectionData(c, proc);
  VwSetSectionData(proc, c);
  VwSetSectionData(c, &table);

  EXPECT_EQ(std::memcmp(proc_before.data(), proc, sizeof *proc), 0);
  EXPECT_EQ(std::memcmp(char_before.data(), c, sizeof *c), 0);
  EXPECT_EQ(std::memcmp(table_before.data(), &table, sizeof table), 0);
  EXPECT_TRUE(file.log.empty());

  EXPECT_EQ(VwCharToBlock(c), file.handle());
  VwFreeProc(proc);
}

// ------------------------------------------------------ output routine table

// Entry index -> output routine ID: ID order, except that the entries of IDs
// 15 and 16 stand before the one of ID 14.
const std::array<int, VW_SO_COUNT> &EntryIds() {
  static const std::array<int, VW_SO_COUNT> ids = [] {
    std::array<int, VW_SO_COUNT> a{};
    std::vector<int> order;
    for (int id = 1; id <= 13; ++id) order.push_back(id);
    order.insert(order.end(), {15, 16, 14});
    for (int id = 17; id <= VW_SO_COUNT; ++id) order.push_back(id);
    for (size_t k = 0; k < a.size(); ++k) a[k] = order[k];
    return a;
  }();
  return ids;
}

SoRtn Entry(const Proc *proc, int id) {
  for (size_t k = 0; k < EntryIds().size(); ++k)
    if (EntryIds()[k] == id) return proc->SoRtns[k];
  return nullptr;
}

// Host routines with distinct bodies, so that each has an address of its own.
int32_t MarkA(int32_t a, uintptr_t, uintptr_t) { return a + 1; }
int32_t MarkB(int32_t a, uintptr_t, uintptr_t) { return a + 2; }

struct SoCase {
  const char *name;
  int32_t id;     // the word passed
  int expect_id;  // the ID whose entry changes, or 0 for none
};

class SetSoRtnId : public ::testing::TestWithParam<SoCase> {};

TEST_P(SetSoRtnId, ChangesOnlyTheEntryOfItsId) {
  const SoCase &tc = GetParam();
  MemFile file;
  Proc *proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  CharHandle c = nullptr;
  VwLocalUp(file.handle(), &c, proc);
  ASSERT_NE(c, nullptr);

  VwSetSoRtn(tc.id, VW_SO_RTN(&MarkA), proc);
  for (int id = 1; id <= VW_SO_COUNT; ++id)
    EXPECT_EQ(Entry(proc, id), id == tc.expect_id ? VW_SO_RTN(&MarkA) : VW_SO_RTN(&SODummy)) << "ID " << id;

  BlockHandle back = nullptr;
  VwLocalDown(c, &back, nullptr);
  VwFreeProc(proc);
}

INSTANTIATE_TEST_SUITE_P(Ids, SetSoRtnId,
                         ::testing::Values(SoCase{"Zero", 0, 0}, SoCase{"SixtySix", 66, 0}, SoCase{"Minus1", -1, 0},
                                           SoCase{"First", 1, 1}, SoCase{"Last", 65, 65}, SoCase{"Id13", 13, 13},
                                           SoCase{"Id14", 14, 14}, SoCase{"Id15", 15, 15}, SoCase{"Id16", 16, 16},
                                           SoCase{"Id17", 17, 17},
                                           // The low half of the word, taken as signed.
                                           SoCase{"High40", 0x10028, 40}, SoCase{"High0", 0x10000, 0},
                                           SoCase{"HighMinus1", 0x1FFFF, 0}, SoCase{"Low32769", 0x8001, 0}),
                         [](const ::testing::TestParamInfo<SoCase> &info) { return std::string(info.param.name); });

TEST(SetSoRtn, NullStandsForSODummyAndTheLaterRoutineWins) {
  MemFile file;
  Proc *proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  CharHandle c = nullptr;
  VwLocalUp(file.handle(), &c, proc);
  ASSERT_NE(c, nullptr);

  VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&MarkA), proc);
  VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&MarkB), proc);
  EXPECT_EQ(Entry(proc, SO_IMAGEROW), VW_SO_RTN(&MarkB));
  VwSetSoRtn(SO_IMAGEROW, nullptr, proc);
  EXPECT_EQ(Entry(proc, SO_IMAGEROW), VW_SO_RTN(&SODummy));

  BlockHandle back = nullptr;
  VwLocalDown(c, &back, nullptr);
  VwFreeProc(proc);
}

// --------------------------------------------- a document read by a host

// One document read through the table by a host that may act before
// VwLocalUp, with a Recorder registered after it.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = PatternImage(11);
    file_ = std::make_unique<MemFile>(MakeDocument(image_));
    seq_ = std::make_unique<Sequence>(rtns_, file_->handle());
    ASSERT_TRUE(seq_->Alloc());
    proc_ = seq_->proc;
  }
  void TearDown() override { seq_->Finish(); }
  void LocalUp() {
    ASSERT_TRUE(seq_->LocalUp());
    c_ = seq_->c;
  }
  void Register() {
    rtns_.VwSetSoRtn(SO_CHECKPOINT, VW_SO_RTN(&Recorder::Checkpoint), proc_);
    rtns_.VwSetSoRtn(SO_SECTIONKIND, VW_SO_RTN(&Recorder::SectionKind), proc_);
    rtns_.VwSetSoRtn(SO_IMAGEHEADER, VW_SO_RTN(&Recorder::ImageHeaderOut), proc_);
    rtns_.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&Recorder::ImageRow), proc_);
  }
  // Open, describe and read the whole section, then close the stream.
  void ReadAll() {
    ASSERT_EQ(seq_->Open(), 0);
    seq_->Section();
    seq_->ReadSection();
    EXPECT_EQ(seq_->RowsLeft(), 0);
    seq_->Close();
  }

  // A user word that uses every bit of a pointer-sized word.
  static uintptr_t Wide(uintptr_t low) {
    return sizeof(uintptr_t) > 4 ? (static_cast<uintptr_t>(0xA5C3E1F0u) << (8 * sizeof(uintptr_t) - 32)) | low
                                 : (0xA5000000u | low);
  }

  VwRtns rtns_ = Routines();
  Image image_;
  std::unique_ptr<MemFile> file_;
  std::unique_ptr<Sequence> seq_;
  Proc *proc_ = nullptr;
  CharHandle c_ = nullptr;
  Recorder rec_;
};

TEST_F(Session, OutputRoutinesReceiveTheUserWordsSetBeforeLocalUp) {
  const uintptr_t user2 = Wide(0x1234);
  rtns_.VwSetUser(reinterpret_cast<uintptr_t>(&rec_), user2, proc_);
  LocalUp();
  EXPECT_EQ(proc_->User1, reinterpret_cast<uintptr_t>(&rec_));
  EXPECT_EQ(proc_->User2, user2);
  Register();
  ReadAll();

  EXPECT_EQ(rec_.Count(SO_SECTIONKIND), 1u);
  EXPECT_EQ(rec_.Count(SO_IMAGEHEADER), 1u);
  EXPECT_EQ(rec_.Count(SO_IMAGEROW), static_cast<size_t>(VW_ROWS));
  EXPECT_EQ(rec_.Count(SO_CHECKPOINT), static_cast<size_t>(VW_ROWS));
  for (const Event &e : rec_.events) {
    EXPECT_EQ(e.user1, reinterpret_cast<uintptr_t>(&rec_)) << "ID " << e.id;
    EXPECT_EQ(e.user2, user2) << "ID " << e.id;
  }
  EXPECT_TRUE(rec_.rows == image_);
}

TEST_F(Session, RoutinesRegisteredBeforeLocalUpAreNeverCalled) {
  // Entries registered on a fresh Proc, then VwLocalUp: every one of them is
  // back to SODummy, so the read calls nothing of the host's.
  std::memset(proc_->SoRtns, 0, sizeof proc_->SoRtns);
  rtns_.VwSetUser(reinterpret_cast<uintptr_t>(&rec_), 7, proc_);
  Register();
  LocalUp();
  for (int id = 1; id <= VW_SO_COUNT; ++id) EXPECT_EQ(Entry(proc_, id), VW_SO_RTN(&SODummy)) << "ID " << id;
  ReadAll();
  EXPECT_EQ(seq_->reads, 1u);
  EXPECT_TRUE(rec_.events.empty());
}

// A row routine that marks the Recorder with an event of its own.
int32_t EarlierRow(const uint8_t *, uintptr_t user1, uintptr_t) {
  reinterpret_cast<Recorder *>(user1)->events.push_back(Event{-1});
  return 0;
}

TEST_F(Session, TheLaterRegistrationIsTheOneCalled) {
  rtns_.VwSetUser(reinterpret_cast<uintptr_t>(&rec_), 0, proc_);
  LocalUp();
  rtns_.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&EarlierRow), proc_);
  Register();
  ReadAll();
  EXPECT_EQ(rec_.Count(-1), 0u);
  EXPECT_EQ(rec_.Count(SO_IMAGEROW), static_cast<size_t>(VW_ROWS));
  EXPECT_TRUE(rec_.rows == image_);
}

TEST_F(Session, AChangeTakesEffectWithTheNextCall) {
  // From inside row 10 the host sets the row routine back to SODummy and
  // changes User2: rows 11 onward reach nothing of the host's, and every
  // checkpoint from row 10 on carries the new word.
  rtns_.VwSetUser(reinterpret_cast<uintptr_t>(&rec_), 1, proc_);
  LocalUp();
  Register();
  std::vector<uintptr_t> later_user2;
  size_t later_rows = 0;
  rec_.on_event = [&](const Event &e) {
    if (e.id == SO_IMAGEROW && rec_.rows.size() == 10) {
      rtns_.VwSetUser(reinterpret_cast<uintptr_t>(&rec_), 2, proc_);
      rtns_.VwSetSoRtn(SO_IMAGEROW, nullptr, proc_);
    }
    if (e.id == SO_CHECKPOINT && rec_.rows.size() >= 10) {
      later_user2.push_back(e.user2);
      ++later_rows;
    }
  };
  ReadAll();
  EXPECT_EQ(rec_.rows.size(), 10u);  // rows after the tenth went to SODummy
  EXPECT_EQ(rec_.Count(SO_CHECKPOINT), static_cast<size_t>(VW_ROWS));
  ASSERT_EQ(later_rows, static_cast<size_t>(VW_ROWS - 9));
  for (uintptr_t u : later_user2) EXPECT_EQ(u, 2u);
  // Before it every call carried the first word: the kind, the header, nine
  // rows with their checkpoints, and the tenth row.
  for (size_t k = 0; k < 2 + 2 * 9 + 1; ++k) EXPECT_EQ(rec_.events[k].user2, 1u) << "event " << k;
}

TEST_F(Session, ResumeStateRoundTripsWithItsReservedBytes) {
  LocalUp();
  const unsigned char state[VW_RESUME_SIZE] = {0x11, 0x22, 0x33, 0x44, 0x00, 0x05, 0xAB, 0xCD};
  std::vector<unsigned char> rest(sizeof *proc_ - VW_RESUME_SIZE);
  std::memcpy(rest.data(), reinterpret_cast<unsigned char *>(proc_) + VW_RESUME_SIZE, rest.size());
  rtns_.VwSetData(state, proc_);
  // VwSetData writes the 8 bytes and nothing else of the Proc.
  EXPECT_EQ(std::memcmp(rest.data(), reinterpret_cast<unsigned char *>(proc_) + VW_RESUME_SIZE, rest.size()), 0);

  unsigned char out[VW_RESUME_SIZE + 4];
  std::memset(out, 0xEE, sizeof out);
  rtns_.VwGetData(out, proc_);
  EXPECT_EQ(std::memcmp(out, state, VW_RESUME_SIZE), 0);
  for (size_t k = VW_RESUME_SIZE; k < sizeof out; ++k) EXPECT_EQ(out[k], 0xEE) << "byte " << k;
}

TEST_F(Session, ReadingLeavesTheReservedBytesAlone) {
  // SavedPos at 0 and RowsLeft at 4 are the reader's, in the machine's own
  // order; the two bytes at 6 belong to whoever set them with VwSetData.
  LocalUp();
  ASSERT_EQ(seq_->Open(), 0);
  seq_->Section();
  unsigned char state[VW_RESUME_SIZE];
  rtns_.VwGetData(state, proc_);
  state[6] = 0x9A;
  state[7] = 0xBC;
  rtns_.VwSetData(state, proc_);
  rtns_.VwStreamRead(c_, proc_);
  rtns_.VwStreamTell(c_, proc_);
  rtns_.VwGetData(state, proc_);
  uint16_t rows_left = 0xFFFF;
  std::memcpy(&rows_left, state + 4, sizeof rows_left);
  EXPECT_EQ(rows_left, 0u);
  EXPECT_EQ(state[6], 0x9A);
  EXPECT_EQ(state[7], 0xBC);
  if (PNTG_BIG_ENDIAN) {
    EXPECT_EQ(Hex(state + 4, 2), "00 00");
  }
}

// ------------------------------------------------ attaching the host's file

TEST(LocalUpDown, HandsBackTheSameBlockWithoutCallingIt) {
  MemFile file(Bytes(10, 1));
  const VwRtns rtns = Routines();
  Proc *proc = rtns.VwAllocProc();
  ASSERT_NE(proc, nullptr);
  std::memset(proc, 0x77, sizeof *proc);
  rtns.VwSetUser(0x1111, 0x2222, proc);
  std::vector<unsigned char> area(proc->Private.Bytes, proc->Private.Bytes + VW_PRIVATE_SIZE);

  const int64_t live = TestHeap::live_blocks();
  CharHandle c = nullptr;
  rtns.VwLocalUp(file.handle(), &c, proc);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Block, file.handle());
  EXPECT_EQ(c->Count, 0);
  EXPECT_EQ(c->BufLen, 0u);
  EXPECT_EQ(c->BufPos, 0u);
  EXPECT_EQ(TestHeap::live_blocks(), live + 1);
  // The private area and the user words are left as they were.
  EXPECT_EQ(std::memcmp(area.data(), proc->Private.Bytes, VW_PRIVATE_SIZE), 0);
  EXPECT_EQ(proc->User1, 0x1111u);
  EXPECT_EQ(proc->User2, 0x2222u);

  BlockHandle back = nullptr;
  int ignored = 0x5151;
  rtns.VwLocalDown(c, &back, &ignored);
  EXPECT_EQ(back, file.handle());
  EXPECT_EQ(ignored, 0x5151);
  EXPECT_EQ(TestHeap::live_blocks(), live);  // the CharHandle was freed
  EXPECT_TRUE(file.log.empty());
  EXPECT_FALSE(file.closed);
  rtns.VwFreeProc(proc);
}

TEST(LocalUpDown, HeapFailureStoresNullAndStillResetsEveryEntry) {
  MemFile file;
  const VwRtns rtns = Routines();
  Proc *proc = rtns.VwAllocProc();
  ASSERT_NE(proc, nullptr);
  for (SoRtn &entry : proc->SoRtns) entry = VW_SO_RTN(&MarkA);
  rtns.VwSetUser(3, 4, proc);

  CharHandle c = reinterpret_cast<CharHandle>(&file);  // anything but null
  {
    HeapFailure fail(0);
    rtns.VwLocalUp(file.handle(), &c, proc);
  }
  EXPECT_EQ(c, nullptr);
  for (int id = 1; id <= VW_SO_COUNT; ++id) EXPECT_EQ(Entry(proc, id), VW_SO_RTN(&SODummy)) << "ID " << id;
  EXPECT_EQ(proc->User1, 3u);
  EXPECT_EQ(proc->User2, 4u);
  EXPECT_TRUE(file.log.empty());
  rtns.VwFreeProc(proc);
}

TEST(LocalUpDown, NullCharHandleGivesNullAndTouchesNothing) {
  BlockHandle back = reinterpret_cast<BlockHandle>(&back);
  const int64_t live = TestHeap::live_blocks();
  VwLocalDown(nullptr, &back, nullptr);
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(VwCharToBlock(nullptr), nullptr);
  EXPECT_EQ(TestHeap::live_blocks(), live);
}

TEST(ProcLife, AllocFailsCleanlyAndFreeAcceptsNull) {
  {
    HeapFailure fail(0);
    EXPECT_EQ(VwAllocProc(), nullptr);
  }
  const int64_t live = TestHeap::live_blocks();
  Proc *proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(TestHeap::live_blocks(), live + 1);
  VwFreeProc(proc);
  EXPECT_EQ(TestHeap::live_blocks(), live);
  VwFreeProc(nullptr);
  EXPECT_EQ(TestHeap::live_blocks(), live);
}

}  // namespace
