/*
 * fake_filters.cpp - two stand-ins for the filter, for the host's error paths
 * that the real filter never takes.
 *
 * Built with PNTG_FAKE_NO_ENTRY: a library with no VwGetRtns at all.
 * Built without it: a filter with a complete routine table whose
 * VwStreamOpen refuses every document: with -6 (no memory) when the
 * document's first byte is '6', otherwise with -1.  It holds the host to the
 * calling sequence: VwStreamClose after -6 and never after -1 (it aborts
 * otherwise), and a host that skips VwLocalDown or VwFreeProc leaks under
 * the sanitizer build.
 */
#include <cstdlib>
#include <cstring>

#include "vs_pntg.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef PNTG_FAKE_NO_ENTRY

FAKE_EXPORT int PntgFakeNothing(void) { return 0; }

#else

namespace {

// The first private byte: where the stream stands in the sequence.
enum : uint8_t { kFresh, kOpenedNoMemory, kClosed };

uint16_t GetInfo(void *place, uint32_t item, int32_t) {
  if ((item & 0xFFFF) != VW_INFO_FILE_IDS) return 0;
  int16_t id = VW_PNTG_FILE_ID;
  std::memcpy(place, &id, sizeof id);
  return 1;
}
Proc *AllocProc() { return static_cast<Proc *>(std::calloc(1, sizeof(Proc))); }
void FreeProc(Proc *proc) {
  if (proc != nullptr && proc->Private.Bytes[0] == kOpenedNoMemory) std::abort();  // -6 was not closed
  std::free(proc);
}
void LocalUp(BlockHandle block, CharHandle *out, Proc *) {
  *out = static_cast<CharHandle>(std::calloc(1, sizeof(CharRec)));
  if (*out != nullptr) (*out)->Block = block;
}
void LocalDown(CharHandle c, BlockHandle *out, void *) {
  *out = c != nullptr ? c->Block : nullptr;
  std::free(c);
}
void SetUser(uintptr_t, uintptr_t, Proc *) {}
void SetSoRtn(int32_t, SoRtn, Proc *) {}
int32_t Refuse(CharHandle c, int32_t, int32_t, FileInfo *, Proc *proc) {
  uint8_t first = 0;
  uint32_t actual = 0;
  c->Block->ReadRtn(c->Block, &first, 1, &actual);
  if (actual == 1 && first == '6') {
    proc->Private.Bytes[0] = kOpenedNoMemory;
    return -6;
  }
  return -1;
}
int32_t Nothing(CharHandle, Proc *) { return 0; }
void GetData(void *dest, Proc *) { std::memset(dest, 0, VW_RESUME_SIZE); }
void SetData(const void *, Proc *) {}
// Only a stream whose open gave -6 is closed, once.
void StreamClose(CharHandle, Proc *proc) {
  if (proc->Private.Bytes[0] != kOpenedNoMemory) std::abort();
  proc->Private.Bytes[0] = kClosed;
}

}  // namespace

FAKE_EXPORT void VwGetRtns(VwRtns *table, uint32_t) {
  std::memset(table, 0, sizeof *table);
  table->VwStreamOpen = Refuse;
  table->VwStreamSection = Nothing;
  table->VwStreamRead = Nothing;
  table->VwStreamTell = Nothing;
  table->VwStreamSeek = Nothing;
  table->VwGetInfo = GetInfo;
  table->VwGetData = GetData;
  table->VwSetData = SetData;
  table->VwLocalUp = LocalUp;
  table->VwLocalDown = LocalDown;
  table->VwAllocProc = AllocProc;
  table->VwFreeProc = FreeProc;
  table->VwSetUser = SetUser;
  table->VwSetSoRtn = SetSoRtn;
  table->VwStreamClose = StreamClose;
}

#endif
