// test_heap_exhaustion.cpp - the heap failing at every allocation of a
// whole calling sequence.
//
// A well-behaved run of the sequence is counted first; then for every k the
// k-th allocation fails.  The routine that asked for it must report it the
// way a host expects (VwAllocProc null, VwLocalUp a null CharHandle with the
// output routines reset all the same, VwStreamOpen -6 with FileInfo untouched
// and VwStreamClose then releasing nothing, VwCharBlockOpen -1), the host
// goes on as the calling sequence says, and at the end the heap holds exactly
// what it held before.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "document.h"
#include "test_heap.h"
#include "vsd_pntg.h"

using namespace pntg_test;

namespace {

// The allocations of one sequence, in the order they are made.
enum Step { kProc, kCharHandle, kReadBuffer, kRelatedHandle, kSteps };

struct Outcome {
  bool proc = false;
  bool char_handle = false;
  int32_t open = 0;
  bool related = false;
  Image rows;
  int64_t leaked = 0;
};

int32_t HostRow(const uint8_t *, uintptr_t, uintptr_t) { return 0; }

// The whole sequence as a host runs it, taking every failure where the calling
// sequence says it may come: a stop at row 100 with the resume state taken and
// put back, a related file opened and read through a CharHandle and closed.
Outcome RunSequence(const Bytes &document) {
  Outcome out;
  const int64_t start = TestHeap::live_blocks();
  const VwRtns rtns = Routines();
  MemFile file(document);
  auto related = std::make_shared<MemFile>(Bytes{1, 2, 3});
  file.related["beside"] = related;  // found by its base name, the second try

  Sequence seq(rtns, file.handle());
  seq.hooks.before_local_up = [&out](Sequence &s) {
    out.proc = true;
    // Registered before VwLocalUp: must be gone afterwards, also when the
    // CharHandle could not be made.
    s.rtns.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&HostRow), s.proc);
    s.c = reinterpret_cast<CharHandle>(uintptr_t{0x1});
  };
  Recorder rec;
  seq.hooks.attach = [&](Sequence &s) {
    for (SoRtn entry : s.proc->SoRtns) EXPECT_EQ(entry, VW_SO_RTN(&SODummy));
    out.char_handle = s.c != nullptr;
    rec.Attach(s.rtns, s.proc);
    rec.answer = Recorder::StopAfterRow(100);
  };
  if (seq.Begin()) {
    Proc *proc = seq.proc;
    std::memset(&seq.info, 0xCC, sizeof seq.info);
    out.open = seq.Open();
    if (out.open == 0) {
      seq.Section();
      seq.Read();
      seq.Restore(seq.Save());
      seq.Read();
      out.rows = rec.rows;
    } else {
      EXPECT_EQ(out.open, -6);
      EXPECT_EQ(static_cast<uint8_t>(seq.info.Name[0]), 0xCC);  // not written
      EXPECT_EQ(PntgArea(proc)->Buffer.BufAllocated, 0);
      EXPECT_EQ(PntgArea(proc)->Buffer.BufHandle, nullptr);
    }
    // Releases the buffer after 0, nothing after -6.
    const int64_t before_close = TestHeap::live_blocks();
    seq.Close();
    EXPECT_EQ(TestHeap::live_blocks(), before_close - (out.open == 0 ? 1 : 0));

    OpenScope scope(file);
    CharHandle other = VwCharBlockOpen(seq.c, "dir/beside", 0);
    out.related = other != VW_BAD_HANDLE(CharHandle);
    if (out.related) {
      EXPECT_EQ(VwCharGetc(other), 1);
      EXPECT_EQ(VwCharBlockClose(other), 0);
    }
    // When the host opened it, it is closed again, whether or not a
    // CharHandle could be made for it: nothing else holds it.
    bool opened = false;
    for (const CallRecord &call : file.log) opened |= call.kind == Call::Open && call.result == 0;
    EXPECT_EQ(opened, related->closed);
    EXPECT_EQ(seq.Finish(), file.handle());
  }
  EXPECT_FALSE(file.closed);
  out.leaked = TestHeap::live_blocks() - start;
  return out;
}

class HeapExhaustion : public ::testing::TestWithParam<const char *> {
 protected:
  static Bytes Document(const std::string &name) {
    if (name == "MacBinary") return WithMacBinary(MakeDocument(PatternImage(41)));
    if (name == "Short") return Bytes(600, 0x81);
    return MakeDocument(NoiseImage(42));
  }
};

TEST_P(HeapExhaustion, EveryAllocationFailingLeaksNothing) {
  const Bytes document = Document(GetParam());
  Outcome clean;
  int64_t allocations = 0;
  {
    HeapFailure none(-1);
    clean = RunSequence(document);
    allocations = TestHeap::allocations();
  }
  ASSERT_TRUE(clean.proc && clean.char_handle && clean.related);
  ASSERT_EQ(clean.open, 0);
  ASSERT_EQ(clean.leaked, 0);
  ASSERT_EQ(clean.rows.size(), VW_ROWS);
  // The sequence makes one allocation per record, in this order.
  ASSERT_EQ(allocations, kSteps);

  for (int64_t k = 0; k <= allocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    Outcome out;
    {
      HeapFailure fail(k);
      out = RunSequence(document);
    }
    EXPECT_EQ(out.leaked, 0);
    EXPECT_EQ(out.proc, k != kProc);
    if (k == kProc) continue;
    EXPECT_EQ(out.char_handle, k != kCharHandle);
    if (k == kCharHandle) continue;
    EXPECT_EQ(out.open, k == kReadBuffer ? -6 : 0);
    EXPECT_EQ(out.related, k != kRelatedHandle);
    if (k != kReadBuffer) {
      EXPECT_TRUE(out.rows == clean.rows);
    }
  }
}

// With no memory at all the sequence ends at its first step.
TEST_P(HeapExhaustion, NoMemoryAtAll) {
  const int64_t start = TestHeap::live_blocks();
  HeapFailure fail(-1);
  TestHeap::FailAll(true);
  const VwRtns rtns = Routines();
  EXPECT_EQ(rtns.VwAllocProc(), nullptr);
  MemFile file(Document(GetParam()));
  EXPECT_EQ(VwBlockToChar(file.handle()), nullptr);
  EXPECT_EQ(SUAlloc(16, nullptr), nullptr);
  EXPECT_EQ(TestHeap::live_blocks(), start);
  EXPECT_TRUE(file.log.empty());
}

INSTANTIATE_TEST_SUITE_P(Documents, HeapExhaustion, ::testing::Values("Noise", "MacBinary", "Short"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

}  // namespace
