// fuzz_pntg.cpp - the fuzz target: one whole calling sequence per input.
//
// The input (laid out in fuzz_input.h) gives the document, the calling
// sequence with its checkpoint answers, resume states and character-reader
// steps, the failures of the host file routines, and an allocation to fail.
// Everything goes through VwGetRtns and the routine table over a MemFile, with
// the test heap in place of the library's.
//
// Besides what the sanitizers catch, the target aborts when the filter breaks
// a rule a host relies on:
//  - each VwStreamRead returns 0, delivers at least one row while rows remain,
//    calls SoImageRow and SoCheckpoint in turn, with code 2 exactly after the
//    row that brings the count of rows left to 0, and nothing after it;
//  - the row handed over is always the same RowBuffer;
//  - VwStreamOpen gives 0, -1 for another file id, -6 only when an allocation
//    failed; the document's file is never closed;
//  - without character-reader steps the host is asked for 4096 bytes at a time
//    and only ever positioned at multiples of 4096, and never asked its
//    position;
//  - when no host call misbehaved, every row, and every position recorded by
//    VwStreamTell, matches an independent decoder, and every VwCharGetc gives
//    the file's byte at VwCharTell or -1 past the end;
//  - at the end the heap holds what it held before.
// The work is bounded by the harness (rows delivered, steps taken), never by
// the filter: a resume state may ask for 65535 rows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "mem_file.h"
#include "reference.h"
#include "sequence.h"
#include "test_heap.h"
#include "vs_pntg.h"
#include "vsd_pntg.h"

namespace {

using namespace pntg_fuzz;
using pntg_test::Call;
using pntg_test::MemFile;
using pntg_test::Outcome;

constexpr size_t kRowBudget = 3000;      // rows over the whole run
constexpr size_t kRowsPerCall = 800;     // the harness stops a call after this many
constexpr size_t kFinishCalls = 16;      // VwStreamRead calls after the script ends
constexpr uint32_t kTrustedGap = 30000;  // past-the-end reads the position follows exactly

// Bytes of a script; zero once used up.
struct Script {
  const uint8_t *p = nullptr;
  size_t n = 0;
  size_t at = 0;
  bool done() const { return at >= n; }
  uint8_t Next() { return at < n ? p[at++] : 0; }
  uint32_t Next32() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(Next()) << (8 * k);
    return v;
  }
};

// The reference decoder reads the image data from where the host file stood
// at open (`base`), -1 past the end.
struct Run {
  pntg_test::Sequence *seq = nullptr;  // the calling sequence: rtns, proc, c
  MemFile *file = nullptr;
  pntg_test::Reference ref{};

  // Checkpoint answers.
  uint8_t answer = 0;
  bool inner_state = false;
  bool have_inner = false;
  uint8_t inner[VW_RESUME_SIZE] = {};
  uint64_t inner_q = 0;
  bool rows_seen = true;          // SoImageRow is registered: rows are counted there
  bool checkpoints_seen = false;  // SoCheckpoint is registered

  // What the harness expects.
  uint32_t rows_left = 0;  // as the filter should count it
  bool complete = false;   // code 2 was given
  bool in_read = false;
  size_t rows_total = 0;
  size_t rows_call = 0;
  int last_event = 0;  // SO_IMAGEROW or SO_CHECKPOINT within a call
  int32_t last_answer = 0;
  int32_t last_code = 0;

  // The check against the reference: on while no host call misbehaved and nothing moved the file.
  bool checked = true;
  uint64_t q = 0;  // reader offset of the next row, as the reference sees it
  bool faulted = false;
  bool char_used = false;
  bool char_checked = true;
};

void CheckSavedPos(const Run &r, const uint8_t state[VW_RESUME_SIZE]);

int32_t OnCheckpoint(int32_t code, int32_t zero, uintptr_t user1, uintptr_t) {
  Run &r = *reinterpret_cast<Run *>(user1);
  FUZZ_CHECK(r.in_read);
  FUZZ_CHECK(zero == 0);
  if (r.rows_seen) {
    FUZZ_CHECK(r.last_event == SO_IMAGEROW);
  } else {
    FUZZ_CHECK(r.rows_left > 0);
    --r.rows_left;
    ++r.rows_total;
    ++r.rows_call;
  }
  r.last_event = SO_CHECKPOINT;
  FUZZ_CHECK(code == (r.rows_left == 0 ? SO_CHECKPOINT_SECTION : SO_CHECKPOINT_ROW));
  r.last_code = code;
  if (code == SO_CHECKPOINT_SECTION) r.complete = true;
  if (r.inner_state) {
    const pntg_test::ResumeState inner = r.seq->Save();
    std::memcpy(r.inner, inner.data(), sizeof r.inner);
    CheckSavedPos(r, r.inner);
    r.have_inner = true;
    r.inner_q = r.q;
  }
  int32_t a = 0;
  if (r.answer != 0) {
    const uint32_t period = (r.answer & 0x1F) != 0 ? (r.answer & 0x1F) : 32;
    if (r.rows_total % period == 0) a = AnswerValue(r.answer);
  }
  if (r.rows_call >= kRowsPerCall || r.rows_total >= kRowBudget) a = 1;
  r.last_answer = a;
  return a;
}

int32_t OnRow(const uint8_t *row, uintptr_t user1, uintptr_t) {
  Run &r = *reinterpret_cast<Run *>(user1);
  FUZZ_CHECK(r.in_read);
  FUZZ_CHECK(r.rows_left > 0);
  if (r.checkpoints_seen) FUZZ_CHECK(r.last_event != SO_IMAGEROW);
  FUZZ_CHECK(row == PntgArea(r.seq->proc)->RowBuffer);
  r.last_event = SO_IMAGEROW;
  --r.rows_left;
  ++r.rows_total;
  ++r.rows_call;
  if (r.checked && !r.faulted) {
    uint8_t expected[VW_ROW_BYTES];
    r.q = r.ref.Row(r.q, expected);
    FUZZ_CHECK(std::memcmp(row, expected, VW_ROW_BYTES) == 0);
  }
  return 0;
}

int32_t OnSectionKind(int32_t kind, uintptr_t, uintptr_t) {
  FUZZ_CHECK(kind == SO_SECTION_BITMAP);
  return 0;
}

int32_t OnImageHeader(const ImageHeader *h, uintptr_t, uintptr_t) {
  FUZZ_CHECK(h->Width == 576 && h->Height == VW_ROWS && h->Size == sizeof(ImageHeader));
  return 0;
}

// The fault hook: one script byte per call of the document's file.
void InstallFaults(Run &r, Script &faults) {
  r.file->fault = [&r, &faults](Call kind, size_t, Outcome &o) {
    if (faults.done()) return;
    const uint8_t b = faults.Next();
    const uint8_t what = b & 7;
    const uint32_t arg = b >> 3;
    if (what != kFaultNone) r.faulted = true;
    switch (what) {
      case kFaultFail: o.result = static_cast<int32_t>(1 + arg); break;
      case kFaultRefuse:
        o.result = -1;
        o.perform = false;
        break;
      case kFaultShort:
        if (kind == Call::Read) {
          o.count = arg * 128;
        } else {
          o.result = 1;
          o.perform = false;
        }
        break;
      case kFaultLong:
        if (kind == Call::Read) o.count = 4097 + static_cast<int64_t>(arg) * 2048;
        if (kind == Call::Tell) o.position = arg * 977;
        break;
      case kFaultSilent:
        o.result = 1;
        o.write_count = false;
        break;
      case kFaultFailCount:
        o.result = 1;
        if (kind == Call::Read) o.count = arg * 128;
        break;
      case kFaultMove: r.file->pos = arg * 1000; break;
    }
  };
}

void Read(Run &r) {
  if (r.rows_total >= kRowBudget) return;
  const uint32_t before = r.rows_left;
  const size_t events_before = r.rows_total;
  r.in_read = true;
  r.rows_call = 0;
  r.last_event = 0;
  r.last_answer = 0;
  r.last_code = 0;
  const int32_t result = r.seq->Read();
  r.in_read = false;
  FUZZ_CHECK(result == 0);
  if (before == 0) {
    FUZZ_CHECK(r.rows_total == events_before);  // a complete section delivers nothing
    return;
  }
  FUZZ_CHECK(r.rows_call >= 1);
  FUZZ_CHECK(r.seq->RowsLeft() == r.rows_left);
  // Without a checkpoint routine a call runs to the end of the section.
  if (r.last_event == SO_CHECKPOINT)
    FUZZ_CHECK(r.last_code == SO_CHECKPOINT_SECTION || r.last_answer != 0);
  else
    FUZZ_CHECK(r.rows_left == 0);
}

// The resume state names the next row: its offset and the rows still to come.
void CheckSavedPos(const Run &r, const uint8_t state[VW_RESUME_SIZE]) {
  uint32_t pos;
  uint16_t left;
  std::memcpy(&pos, state, 4);
  std::memcpy(&left, state + 4, 2);
  FUZZ_CHECK(left == r.rows_left);
  if (r.checked && !r.faulted) {
    const uint64_t end = r.ref.data->size() > r.ref.base ? r.ref.data->size() - r.ref.base : 0;
    if (r.q <= end + kTrustedGap) FUZZ_CHECK(pos == r.q);
  }
}

void Save(Run &r, uint8_t state[VW_RESUME_SIZE], uint64_t &saved_q) {
  FUZZ_CHECK(r.seq->rtns.VwStreamTell(r.seq->c, r.seq->proc) == 0);
  r.seq->rtns.VwGetData(state, r.seq->proc);
  CheckSavedPos(r, state);
  saved_q = r.q;
}

void Restore(Run &r, const uint8_t state[VW_RESUME_SIZE], bool known, uint64_t q) {
  r.seq->rtns.VwSetData(state, r.seq->proc);
  uint16_t left;
  std::memcpy(&left, state + 4, 2);
  // A seek is refused once a block read gave nothing; the reader stays put.
  const bool refused = PntgArea(r.seq->proc)->Buffer.BufValid <= 0;
  FUZZ_CHECK(r.seq->rtns.VwStreamSeek(r.seq->c, r.seq->proc) == 0);
  r.rows_left = left;
  r.complete = left == 0;
  if (!known || r.ref.base != 0) {
    r.checked = false;  // an arbitrary position, or absolute seeks from a shifted start
  } else if (!refused) {
    r.q = q;
  }
}

void CharSteps(Run &r, Script &ops) {
  r.char_used = true;
  r.checked = false;  // the character reader moves the host file under the reader
  const uint32_t offset = ops.Next32();
  const auto mode = static_cast<int8_t>(ops.Next());
  const size_t steps = static_cast<size_t>(ops.Next()) * 16;
  const int32_t s = VwCharSeek(r.seq->c, offset, mode);
  FUZZ_CHECK(s == 0 || s == -1);
  FUZZ_CHECK(r.seq->c->Count <= static_cast<int32_t>(r.seq->c->BufLen) && r.seq->c->BufLen <= VW_CHAR_BUF_SIZE);
  if (VwCharTell(r.seq->c) >= 0x80000000u) r.char_checked = false;  // the position may wrap
  for (size_t k = 0; k < steps; ++k) {
    const uint32_t at = VwCharTell(r.seq->c);
    const int32_t byte = VwCharGetc(r.seq->c);
    FUZZ_CHECK(byte >= -1 && byte <= 255);
    if (r.char_checked && !r.faulted) FUZZ_CHECK(byte == (at < r.file->data.size() ? r.file->data[at] : -1));
    FUZZ_CHECK(r.seq->c->BufLen <= VW_CHAR_BUF_SIZE);
  }
}

void CharOpen(Run &r, Script &ops) {
  static const char *const kNames[] = {"doc", "dir/doc", "Disk:doc", "missing", "", "/doc"};
  r.char_used = true;  // the document's OpenRtn is called
  const uint8_t choice = ops.Next();
  std::string name = kNames[choice % 6];
  if (choice & 0x80) name = std::string(300, 'x') + "/" + std::string(choice & 0x7F ? 260 : 255, 'y');
  auto other = std::make_shared<MemFile>(r.file->data);
  r.file->names["doc"] = other;
  r.file->related["doc"] = other;
  r.file->related[std::string(255, 'y')] = other;
  pntg_test::OpenScope scope(*r.file);
  CharHandle h = VwCharBlockOpen(r.seq->c, name.c_str(), 0);
  if (h == VW_BAD_HANDLE(CharHandle)) return;
  FUZZ_CHECK(h != nullptr && h->Block == other->handle());
  for (size_t k = 0; k < 16; ++k) {
    const uint32_t at = VwCharTell(h);
    FUZZ_CHECK(VwCharGetc(h) == (at < other->data.size() ? other->data[at] : -1));
  }
  FUZZ_CHECK(VwCharBlockClose(h) == 0);
  FUZZ_CHECK(other->closed);
}

void Sequence(Run &r, Script &ops, Script &faults, int64_t heap_start) {
  const uint8_t flags = ops.Next();
  const bool heap_failure = flags & kFlagHeapFailure;
  int64_t fail_at = -1;
  if (heap_failure) fail_at = ops.Next() % 8;
  int32_t file_id = VW_PNTG_FILE_ID;
  if (flags & kFlagFileId) {
    const uint16_t id = static_cast<uint16_t>(ops.Next() | (ops.Next() << 8));
    file_id = static_cast<int32_t>(0x5A5A0000u | id);  // only the low half counts
  }
  uint64_t start = 0;
  if (flags & kFlagStartOffset) start = ops.Next();
  r.answer = ops.Next();
  r.inner_state = flags & kFlagInnerState;

  pntg_test::HeapFailure arm(fail_at);
  pntg_test::Sequence seq(pntg_test::Routines(), r.file->handle());
  r.seq = &seq;
  const auto user = reinterpret_cast<uintptr_t>(&r);
  bool allocated = false;
  seq.hooks.before_local_up = [&](pntg_test::Sequence &s) {
    allocated = true;
    if (flags & kFlagUserFirst) s.rtns.VwSetUser(user, 7, s.proc);
  };
  seq.hooks.attach = [&](pntg_test::Sequence &s) {
    if (s.c == nullptr) return;
    if (!(flags & kFlagUserFirst)) s.rtns.VwSetUser(user, 7, s.proc);
    if (flags & kFlagCheckpoint) s.rtns.VwSetSoRtn(SO_CHECKPOINT, VW_SO_RTN(&OnCheckpoint), s.proc);
    // The harness counts rows through SoImageRow; without it the checks are
    // those of the checkpoint alone.
    r.checkpoints_seen = flags & kFlagCheckpoint;
    r.rows_seen = (flags & kFlagRow) || !(flags & kFlagCheckpoint);
    s.rtns.VwSetSoRtn(SO_IMAGEROW, r.rows_seen ? VW_SO_RTN(&OnRow) : nullptr, s.proc);
    if (!r.rows_seen) r.checked = false;  // the reference follows the rows it is shown
    if (flags & kFlagSectionRtns) {
      s.rtns.VwSetSoRtn(SO_SECTIONKIND, VW_SO_RTN(&OnSectionKind), s.proc);
      s.rtns.VwSetSoRtn(SO_IMAGEHEADER, VW_SO_RTN(&OnImageHeader), s.proc);
    }
  };
  if (!seq.Begin()) {
    FUZZ_CHECK(fail_at == (allocated ? 1 : 0));
    return;
  }

  r.file->pos = start;
  r.ref.base = start;
  InstallFaults(r, faults);
  FileInfo &info = seq.info;
  std::memset(&info, 0xEE, sizeof info);
  const int32_t opened = seq.Open(file_id);
  if (static_cast<int16_t>(file_id) != VW_PNTG_FILE_ID) {
    FUZZ_CHECK(opened == -1);
    FUZZ_CHECK(static_cast<uint8_t>(info.Name[0]) == 0xEE);
  } else if (opened == -6) {
    FUZZ_CHECK(fail_at == 2);
    seq.Close();  // frees nothing
  } else {
    FUZZ_CHECK(opened == 0 && fail_at != 2);
    FUZZ_CHECK(info.Value0 == 4 && info.Value1 == 3 && std::strcmp(info.Name, "Macintosh Paint") == 0);
    r.q = r.ref.ImageStart();

    seq.Section();
    r.rows_left = VW_ROWS;
    uint8_t saved[VW_RESUME_SIZE] = {};
    uint64_t saved_q = r.q;
    Save(r, saved, saved_q);

    while (!ops.done()) {
      const uint8_t op = ops.Next() % kOpCount;
      switch (op) {
        case kOpRead: Read(r); break;
        case kOpSave: Save(r, saved, saved_q); break;
        case kOpRestoreBytes: {
          uint8_t state[VW_RESUME_SIZE];
          for (uint8_t &b : state) b = ops.Next();
          Restore(r, state, false, 0);
          break;
        }
        case kOpRestoreSaved: Restore(r, saved, true, saved_q); break;
        case kOpSection:
          seq.Section();
          r.rows_left = VW_ROWS;
          r.complete = false;
          break;
        case kOpChar: CharSteps(r, ops); break;
        case kOpCharOpen: CharOpen(r, ops); break;
        case kOpAnswer: r.answer = ops.Next(); break;
      }
    }
    if (r.have_inner) Restore(r, r.inner, true, r.inner_q);
    for (size_t k = 0; k < kFinishCalls && !r.complete && r.rows_total < kRowBudget; ++k) Read(r);
    if (!r.char_used) {
      for (const pntg_test::CallRecord &call : r.file->log) {
        FUZZ_CHECK(call.kind == Call::Read || call.kind == Call::Seek);
        if (call.kind == Call::Read) FUZZ_CHECK(call.a == PNTG_BLOCK_SIZE);
        if (call.kind == Call::Seek) FUZZ_CHECK(call.a == VW_SEEK_SET && call.b % PNTG_BLOCK_SIZE == 0);
      }
    }
    seq.Close();
    seq.rtns.VwStreamClose(seq.c, seq.proc);  // a second close frees nothing
  }
  FUZZ_CHECK(!r.file->closed);
  FUZZ_CHECK(seq.Finish() == r.file->handle());
  FUZZ_CHECK(pntg_test::TestHeap::live_blocks() == heap_start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  size_t doc_size = size;
  Script ops, faults;
  if (size >= 2) {
    doc_size = size - 2;
    const size_t n_faults = std::min<size_t>(data[size - 1], doc_size);
    doc_size -= n_faults;
    const size_t n_ops = std::min<size_t>(data[size - 2], doc_size);
    doc_size -= n_ops;
    ops = {data + doc_size, n_ops, 0};
    faults = {data + doc_size + n_ops, n_faults, 0};
  }
  MemFile file(std::vector<uint8_t>(data, data + doc_size));
  Run run;
  run.file = &file;
  run.ref.data = &file.data;
  const int64_t heap_start = pntg_test::TestHeap::live_blocks();
  Sequence(run, ops, faults, heap_start);
  FUZZ_CHECK(pntg_test::TestHeap::live_blocks() == heap_start);
  return 0;
}
