// abi_direct - a host linked with libvs_pntg.so at build time (not loaded
// with dlopen) and built as a position-dependent executable.  It registers
// SODummy by name, for the checkpoint among others, and reads a document with
// one VwStreamRead.
//
// In such an executable the address of SODummy is that of a stub in the
// executable, while the library, whose calls bind inside it, knows its own:
// the filter does not recognise the entry and calls it as a checkpoint
// routine.  SODummy must then answer 0, so that the one call delivers all 720
// rows.  It also calls the reader's exported routines through the installed
// header alone.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mem_file.h"
#include "sequence.h"
#include "vs_pntg.h"

namespace {

struct Rows {
  size_t count = 0;
  bool right = true;  // every row as the document holds it
};

int32_t OnRow(const uint8_t *row, uintptr_t user1, uintptr_t) {
  auto *rows = reinterpret_cast<Rows *>(user1);
  for (size_t x = 0; x < VW_ROW_BYTES; ++x) rows->right = rows->right && row[x] == static_cast<uint8_t>(rows->count);
  ++rows->count;
  return 0;
}

int failures = 0;

void Check(bool ok, const char *what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s\n", what);
}

}  // namespace

int main() {
  // Row y: one run of 72 bytes of y's low byte.
  std::vector<uint8_t> doc(512, 0);
  for (size_t y = 0; y < VW_ROWS; ++y)
    doc.insert(doc.end(), {static_cast<uint8_t>(257 - VW_ROW_BYTES), static_cast<uint8_t>(y)});
  pntg_test::MemFile file(doc);

  VwRtns rtns;
  std::memset(&rtns, 0, sizeof rtns);
  VwGetRtns(&rtns, VW_RTN_SLOTS);
  Rows rows;
  pntg_test::Sequence::Hooks hooks;
  hooks.attach = [&rows](pntg_test::Sequence &s) {
    if (s.c == nullptr) return;
    s.rtns.VwSetUser(reinterpret_cast<uintptr_t>(&rows), 0, s.proc);
    // The entry the filter set (its own SODummy) against the host's.
    const SoRtn own = s.proc->SoRtns[SO_CHECKPOINT - 1];
    const SoRtn held = VW_SO_RTN(SODummy);
    if (own == held)
      std::printf("note: this host holds the library's own address for SODummy; the stub case is not reached\n");
    s.rtns.VwSetSoRtn(SO_CHECKPOINT, held, s.proc);
    s.rtns.VwSetSoRtn(SO_SECTIONKIND, held, s.proc);
    s.rtns.VwSetSoRtn(SO_IMAGEHEADER, held, s.proc);
    s.rtns.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&OnRow), s.proc);
  };
  pntg_test::Sequence seq(rtns, file.handle(), std::move(hooks));
  Check(seq.Begin(), "VwAllocProc and VwLocalUp give a Proc and a CharHandle");
  Check(seq.Open() == 0, "VwStreamOpen gives 0");
  seq.Section();
  Check(seq.Read() == 0, "VwStreamRead gives 0");
  std::printf("one VwStreamRead delivered %zu rows of %d\n", rows.count, VW_ROWS);
  Check(rows.count == VW_ROWS, "one VwStreamRead delivers all 720 rows");
  Check(rows.right, "the rows are the document's");
  Check(seq.RowsLeft() == 0, "no rows left");
  Check(seq.Finish() == file.handle(), "VwLocalDown hands the file back");
  Check(!file.closed, "the file is not closed");

  // The reader's own exported routines, declared in the installed header,
  // on a stream opened over image data that begin 12 34 56 78 9A BC.
  std::vector<uint8_t> values(512, 0);
  values.insert(values.end(), {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  pntg_test::MemFile other(values);
  // Called by name, not through the table, so not with the driver.
  Proc *proc = VwAllocProc();
  CharHandle c = nullptr;
  VwLocalUp(other.handle(), &c, proc);
  FileInfo info;
  Check(VwStreamOpen(c, VW_PNTG_FILE_ID, 0, &info, proc) == 0, "VwStreamOpen gives 0");
  Check(GetInt(c, proc) == 0x1234, "GetInt reads big-endian");
  Check(GetLong(c, proc) == 0x56789ABCu, "GetLong reads big-endian");
  Check(PntgFilBuf(c, proc) == -1, "PntgFilBuf after a short block: the data have ended");
  Check(PntgSeek(c, 514, VW_SEEK_SET, proc) == 0 && GetInt(c, proc) == 0x5678, "PntgSeek moves inside the buffer");
  VwStreamClose(c, proc);
  BlockHandle back = nullptr;
  VwLocalDown(c, &back, nullptr);
  VwFreeProc(proc);
  return failures == 0 ? 0 : 1;
}
