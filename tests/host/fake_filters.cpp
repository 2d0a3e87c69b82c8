/*
 * fake_filters.cpp - two stand-ins for the filter, for the host's error paths
 * that the real filter never takes.
 *
 * Built with PNTG_FAKE_NO_ENTRY: a library with no VwGetRtns at all.
 * Built without it: a filter with a complete routine table whose
 * VwStreamOpen refuses every document with -1; it keeps to the calling
 * sequence's ownership rules, so a host that skips VwLocalDown or
 * VwFreeProc leaks under the sanitizer build.
 */
#include <cstdlib>
#include <cstring>

#include "vs_pntg.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef PNTG_FAKE_NO_ENTRY

FAKE_EXPORT int PntgFakeNothing(void) { return 0; }

#else

namespace {

uint16_t GetInfo(void *place, uint32_t item, int32_t) {
  if ((item & 0xFFFF) != VW_INFO_FILE_IDS) return 0;
  int16_t id = VW_PNTG_FILE_ID;
  std::memcpy(place, &id, sizeof id);
  return 1;
}
Proc *AllocProc() { return static_cast<Proc *>(std::calloc(1, sizeof(Proc))); }
void FreeProc(Proc *proc) { std::free(proc); }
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
int32_t Refuse(CharHandle, int32_t, int32_t, FileInfo *, Proc *) { return -1; }
int32_t Nothing(CharHandle, Proc *) { return 0; }
void GetData(void *dest, Proc *) { std::memset(dest, 0, VW_RESUME_SIZE); }
void SetData(const void *, Proc *) {}
// After a refused open a host must not close the stream.
void StreamClose(CharHandle, Proc *) { std::abort(); }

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
