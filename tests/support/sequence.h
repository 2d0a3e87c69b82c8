// sequence.h - the host's calling sequence for one document, as every test
// program drives it: the unit tests, the fuzz target, the benchmark, and the
// programs that load the built plugin.
//
//   VwAllocProc, VwLocalUp, (output routines, user words), VwStreamOpen,
//   VwStreamSection, VwStreamRead until no rows are left, VwStreamClose when
//   the open got past its file-id test (0 or -6), VwLocalDown, VwFreeProc.
//
// A Sequence makes each of these calls once, in this order, through the
// routine table it is given; the steps can be taken one by one, or all at
// once with Run().  Hooks put the host's own work between the steps: what
// happens before and after VwLocalUp (registering output routines, whose
// checkpoint routine gives the answers, for instance a Recorder's `answer`),
// and what happens each time VwStreamRead returns with rows still to come.
// Whatever was made is released when the Sequence ends, in the order above.
//
// Header-only and built on the public header alone, so that a program that
// loads the plugin with dlopen can use it with the table the plugin filled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "vs_pntg.h"

namespace pntg_test {

using ResumeState = std::array<uint8_t, VW_RESUME_SIZE>;

// The fields of a resume state, in the machine's own order.
inline uint32_t SavedPosOf(const ResumeState &s) {
  uint32_t v;
  std::memcpy(&v, s.data(), sizeof v);
  return v;
}
inline uint16_t RowsLeftOf(const ResumeState &s) {
  uint16_t v;
  std::memcpy(&v, s.data() + 4, sizeof v);
  return v;
}

class Sequence {
 public:
  using Hook = std::function<void(Sequence &)>;

  struct Hooks {
    // After VwAllocProc has given a Proc, before VwLocalUp.
    Hook before_local_up;
    // After VwLocalUp, also when it gave no CharHandle: the output routines
    // (the checkpoint routine among them gives the answers) and user words.
    Hook attach;
    // Each time VwStreamRead returns with rows still to come: take or put
    // back a resume state, change routines, and so on.
    Hook between;
  };

  // Every VwStreamRead call delivers at least one row, so a section that no
  // resume state sends back takes at most 720.  A host that puts earlier
  // states back passes a bound of its own to ReadSection.
  static constexpr size_t kMaxReads = VW_ROWS;

  Sequence(const VwRtns &rtns, BlockHandle file, Hooks hooks = {}) : rtns(rtns), file(file), hooks(std::move(hooks)) {}
  Sequence(const Sequence &) = delete;
  Sequence &operator=(const Sequence &) = delete;
  ~Sequence() { Finish(); }

  // VwAllocProc and VwLocalUp, with the first two hooks.  False when the heap
  // gave no Proc or no CharHandle; the Proc is then already freed.  `c` is not
  // touched before VwLocalUp, so a caller may preset it to see it written.
  bool Begin() {
    if (!Alloc()) return false;
    if (hooks.before_local_up) hooks.before_local_up(*this);
    LocalUp();
    if (hooks.attach) hooks.attach(*this);
    if (c == nullptr) {
      rtns.VwFreeProc(proc);
      proc = nullptr;
      return false;
    }
    return true;
  }
  // The two calls of Begin on their own, for a host that acts between them
  // itself.  False when the heap gave nothing.
  bool Alloc() {
    proc = rtns.VwAllocProc();
    return proc != nullptr;
  }
  bool LocalUp() {
    rtns.VwLocalUp(file, &c, proc);
    return c != nullptr;
  }

  // VwStreamOpen into `info`; its result is also kept in open_result.
  int32_t Open(int32_t file_id = VW_PNTG_FILE_ID) {
    open_result = rtns.VwStreamOpen(c, file_id, 0, &info, proc);
    open_ = open_result != -1;
    return open_result;
  }

  int32_t Section() { return rtns.VwStreamSection(c, proc); }

  // One VwStreamRead.
  int32_t Read() {
    ++reads;
    const int32_t r = rtns.VwStreamRead(c, proc);
    if (r != 0) ++reads_not_zero;
    return r;
  }

  // The resume state, read with VwGetData alone (nothing recorded first).
  ResumeState State() const {
    ResumeState s;
    rtns.VwGetData(s.data(), proc);
    return s;
  }
  uint16_t RowsLeft() const { return RowsLeftOf(State()); }

  // VwStreamRead until no rows are left, at most max_reads calls, with the
  // `between` hook after each call that leaves rows to come.  The number of
  // calls made; the section is complete when RowsLeft() is 0.
  size_t ReadSection(size_t max_reads = kMaxReads) {
    size_t calls = 0;
    while (calls < max_reads && RowsLeft() != 0) {
      Read();
      ++calls;
      if (RowsLeft() != 0 && hooks.between) hooks.between(*this);
    }
    return calls;
  }

  // VwStreamTell then VwGetData: where the next row begins.
  ResumeState Save() {
    rtns.VwStreamTell(c, proc);
    return State();
  }
  // VwSetData then VwStreamSeek.
  void Restore(const ResumeState &s) {
    rtns.VwSetData(s.data(), proc);
    rtns.VwStreamSeek(c, proc);
  }

  // VwStreamClose, when the last VwStreamOpen got past its file-id test.
  void Close() {
    if (open_) rtns.VwStreamClose(c, proc);
    open_ = false;
  }

  // Close, VwLocalDown and VwFreeProc, as far as the sequence got; the
  // BlockHandle that VwLocalDown handed back (also in handed_back).  Later
  // calls do nothing.
  BlockHandle Finish() {
    Close();
    if (c != nullptr && proc != nullptr) {
      rtns.VwLocalDown(c, &handed_back, nullptr);
      c = nullptr;
    }
    if (proc != nullptr) rtns.VwFreeProc(proc);
    proc = nullptr;
    return handed_back;
  }

  // The whole sequence: Begin, Open, and when it gives 0 Section and
  // ReadSection, then Finish.  The result of VwStreamOpen, or 1 when Begin
  // failed.
  int32_t Run(int32_t file_id = VW_PNTG_FILE_ID, size_t max_reads = kMaxReads) {
    if (!Begin()) return 1;
    if (Open(file_id) == 0) {
      Section();
      ReadSection(max_reads);
    }
    Finish();
    return open_result;
  }

  const VwRtns rtns;
  const BlockHandle file;
  Hooks hooks;
  Proc *proc = nullptr;
  CharHandle c = nullptr;
  FileInfo info{};
  int32_t open_result = 0;
  size_t reads = 0;           // VwStreamRead calls so far
  size_t reads_not_zero = 0;  // of them, those that did not give 0
  BlockHandle handed_back = nullptr;

 private:
  bool open_ = false;
};

}  // namespace pntg_test
