/*
 * vs_pntg.cpp - the filter interface and the file-access layer.
 *
 * Sections, in the order a host meets them:
 *   1. the routine table (VwGetRtns) and the routines that do nothing;
 *   2. filter information (VwGetInfo);
 *   3. the per-stream record: Proc, resume state, user words, output
 *      routines, and attaching the host's file (VwLocalUp / VwLocalDown);
 *   4. block access over the host's file object (VwBlock*);
 *   5. buffered character reading over a CharHandle (vxfilbuf, VwChar*);
 *   6. SUAlloc.
 *
 * Nothing here keeps state between calls: everything lives in the records
 * the host passes in.
 */
#include <cstring>

#include "vs_heap.h"
#include "vs_pntg_internal.h"
#include "vsd_pntg.h"

namespace {

constexpr uint32_t kInfoVersion = 8;
constexpr uint32_t kInfoFirst = 1;
constexpr uint32_t kInfoLast = 12;
constexpr uint32_t kByteOrderPattern = 0x12345678;
// __DATE__ is always "Mmm dd yyyy" and __TIME__ "hh:mm:ss": 12 and 9 bytes
// with their NUL, the sizes a host reserves for items 8 and 9.
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
static_assert(sizeof(kBuildDate) == 12, "item 8 is 12 bytes");
static_assert(sizeof(kBuildTime) == 9, "item 9 is 9 bytes");

constexpr int32_t kBlockOpenByName = VW_OPEN_NAME;
constexpr int32_t kBlockOpenRelated = VW_OPEN_RELATED;
constexpr size_t kBaseNameMax = VW_BASE_NAME_SIZE - 1;

// Count falls by one for every step past the end of the data, and the step
// runs in the caller, who may lower it again before testing it.  A refill
// that gives nothing holds Count here, one above its lowest value, so that
// the caller's next decrement can never wrap it to a positive count (which
// would hand out stale bytes and bytes past Data).  VwCharTell stops growing
// there.
constexpr int16_t kCountFloor = INT16_MIN + 1;

inline void Put16(void *place, uint16_t value) { std::memcpy(place, &value, sizeof value); }
inline void Put32(void *place, uint32_t value) { std::memcpy(place, &value, sizeof value); }

inline bool IsSeparator(char ch) { return ch == '\\' || ch == '/' || ch == ':'; }

}  // namespace

/* ------------------------------------------------------- 1. routine table */

extern "C" void VwGetRtns(VwRtns *table, uint32_t n) {
  table->VwStreamOpen = VwStreamOpen;
  table->VwStreamSection = VwStreamSection;
  table->VwStreamRead = VwStreamRead;
  table->VwStreamTell = VwStreamTell;
  table->VwStreamSeek = VwStreamSeek;
  table->VwGetInfo = VwGetInfo;
  table->VwGetData = VwGetData;
  table->VwSetData = VwSetData;
  table->VwLocalUp = VwLocalUp;
  table->VwLocalDown = VwLocalDown;
  table->VwAllocProc = VwAllocProc;
  table->VwFreeProc = VwFreeProc;
  table->VwSetUser = VwSetUser;
  table->VwSetSoRtn = VwSetSoRtn;
  table->VwStreamClose = VwStreamClose;
  table->Reserved15 = nullptr;
  table->Reserved16 = nullptr;
  table->VwStreamReadRecord = VwStreamReadRecord;
  // A host that passes less than 19 has room for 18 slots only.
  if (static_cast<uint16_t>(n) >= VW_RTN_SLOTS) table->VwDoSpecial = VwDoSpecial;
}

extern "C" void VwStreamReadRecord(void *, void *, void *) {}
extern "C" void VwDoSpecial(void *, void *, void *, void *, void *, void *) {}
extern "C" void VwGetSectionData(void *, void *) {}
extern "C" void VwSetSectionData(void *, void *) {}

/* -------------------------------------------------- 2. filter information */

extern "C" uint16_t VwGetInfo(void *place, uint32_t item, int32_t) {
  const uint16_t which = static_cast<uint16_t>(item);
  if (which < kInfoFirst || which > kInfoLast) return 0;
  auto *out = static_cast<uint8_t *>(place);
  switch (which) {
    case 1: Put16(out, kInfoVersion); break;
    case 2: Put16(out, VW_PRIVATE_SIZE); break;
    case 3: Put16(out, 0); break;
    case 4: Put16(out, 400); break;
    case 5: Put16(out, 440); break;
    case 6: Put16(out, 1); break;
    case VW_INFO_FILE_IDS:
      // One 16-bit id per identity record, no count, no terminator.
      for (size_t k = 0; k < sizeof PntgId / sizeof PntgId[0]; ++k)
        Put16(out + 2 * k, static_cast<uint16_t>(PntgId[k].FileId));
      break;
    case VW_INFO_BUILD_DATE: std::memcpy(out, kBuildDate, sizeof kBuildDate); break;
    case VW_INFO_BUILD_TIME: std::memcpy(out, kBuildTime, sizeof kBuildTime); break;
    case 10: Put16(out, 0); break;
    case 11: Put16(out, 0); break;
    case VW_INFO_BYTE_ORDER: Put32(out, kByteOrderPattern); break;
  }
  return 1;
}

/* ---------------------------------------------------- 3. per-stream record */

extern "C" Proc *VwAllocProc(void) { return static_cast<Proc *>(vs_heap_alloc(sizeof(Proc))); }

extern "C" void VwFreeProc(Proc *proc) { vs_heap_free(proc); }

extern "C" void VwGetData(void *dest, Proc *proc) { std::memcpy(dest, proc->Private.Bytes, VW_RESUME_SIZE); }

extern "C" void VwSetData(const void *src, Proc *proc) { std::memcpy(proc->Private.Bytes, src, VW_RESUME_SIZE); }

extern "C" void VwLocalUp(BlockHandle block, CharHandle *out, Proc *proc) {
  *out = VwBlockToChar(block);
  // Reset even when the wrapper could not be made: the host may still free
  // the Proc, and a stale routine must never be called.
  for (SoRtn &entry : proc->SoRtns) entry = SODummy;
}

extern "C" void VwLocalDown(CharHandle charHandle, BlockHandle *out, void *) { *out = VwCharToBlock(charHandle); }

extern "C" void VwSetUser(uintptr_t user1, uintptr_t user2, Proc *proc) {
  proc->User1 = user1;
  proc->User2 = user2;
}

extern "C" void VwSetSoRtn(int32_t id, SoRtn routine, Proc *proc) {
  const int16_t which = static_cast<int16_t>(id);
  if (which < 1 || which > VW_SO_COUNT) return;
  proc->SoRtns[SoSlot(which)] = routine != nullptr ? routine : SODummy;
}

// SODummy is called through whatever type the entry it stands in has: the
// filter skips an entry that holds SODummy at the address the library knows,
// but a host may hold another address for it.  A host linked against the
// library and not position-independent takes the address of its own PLT stub,
// while the library's calls bind inside it: the filter then finds an unknown
// routine and calls it, through SoCheckpointRtn among others.  So SODummy is
// defined as a routine that answers 0, which a caller that expects no result
// ignores, and which takes any arguments (the caller removes them): at a
// checkpoint it goes on, as when no routine is registered.
extern "C" int32_t vs_answer_zero(void) { return 0; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattribute-alias"  // the types differ on purpose
#endif
extern "C" void SODummy(void) __attribute__((alias("vs_answer_zero")));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

extern "C" CharHandle VwBlockToChar(BlockHandle block) {
  auto *c = static_cast<CharHandle>(vs_heap_alloc(sizeof(CharRec)));
  if (c == nullptr) return nullptr;
  c->Count = 0;
  c->BufLen = 0;
  c->BufPos = 0;
  c->Ptr = c->Data;  // not read before the first refill sets it
  c->Block = block;
  return c;
}

extern "C" BlockHandle VwCharToBlock(CharHandle charHandle) {
  if (charHandle == nullptr) return nullptr;
  BlockHandle block = charHandle->Block;
  vs_heap_free(charHandle);
  return block;
}

/* ---------------------------------------------------------- 4. block access */

extern "C" int32_t VwBlockRead(BlockHandle block, void *buf, uint32_t count, uint16_t *countRead) {
  uint32_t actual = 0;  // a host that writes nothing has read nothing
  const int32_t status = block->ReadRtn(block, buf, static_cast<uint16_t>(count), &actual);
  *countRead = static_cast<uint16_t>(actual);
  return status != 0 ? -1 : 0;
}

extern "C" int32_t VwBlockSeek(BlockHandle block, uint32_t position, uint32_t mode) {
  return block->SeekRtn(block, static_cast<uint16_t>(mode), position) != 0 ? -1 : 0;
}

extern "C" uint32_t VwBlockTell(BlockHandle block) {
  uint32_t position = 0;
  return block->TellRtn(block, &position) != 0 ? UINT32_MAX : position;
}

extern "C" int32_t VwBlockClose(BlockHandle block) {
  block->CloseRtn(block);
  return 0;
}

extern "C" BlockHandle VwBlockOpen(BlockHandle block, const char *name, int32_t) {
  const BlockHandle failed = VW_BAD_HANDLE(BlockHandle);
  if (name[0] == '\0') return failed;

  BlockHandle opened = nullptr;
  if (block->OpenRtn(&opened, kBlockOpenByName, const_cast<char *>(name), 1) == 0) return opened;

  // The last component: scan back from the NUL to a separator, never before
  // the first byte.  A separator in the first byte alone keeps the whole name.
  const char *at = name + std::strlen(name);
  while (!IsSeparator(*at) && at != name) --at;
  const char *base = at != name ? at + 1 : name;
  const size_t length = std::strlen(base);
  if (length > kBaseNameMax) return failed;

  RelatedName related;
  std::memset(&related, 0, sizeof related);
  related.Related = block;
  std::memcpy(related.BaseName, base, length + 1);
  opened = nullptr;
  if (block->OpenRtn(&opened, kBlockOpenRelated, &related, 1) == 0) return opened;
  return failed;
}

/* ------------------------------------------- 5. buffered character reading */

extern "C" int32_t vxfilbuf(CharHandle c) {
  BlockHandle block = c->Block;
  c->BufPos += c->BufLen;  // the old buffer counts as taken

  // The host may stand elsewhere (a mode-2 seek, a seek inside the buffer);
  // when it cannot say where it stands, put it at BufPos all the same.
  uint32_t here = 0;
  if (block->TellRtn(block, &here) != 0 || here != c->BufPos) block->SeekRtn(block, VW_SEEK_SET, c->BufPos);

  c->BufLen = 0;
  if (block->ReadRtn(block, c->Data, VW_CHAR_BUF_SIZE, &c->BufLen) != 0) c->BufLen = 0;
  if (c->BufLen > VW_CHAR_BUF_SIZE) c->BufLen = VW_CHAR_BUF_SIZE;  // never trust more than asked
  if (c->BufLen == 0) {
    if (c->Count < kCountFloor) c->Count = kCountFloor;
    return -1;
  }

  c->Count = static_cast<int16_t>(c->BufLen - 1);
  c->Ptr = c->Data + 1;
  return c->Data[0];
}

extern "C" uint32_t VwCharTell(CharHandle c) {
  return c->BufPos + c->BufLen - static_cast<uint32_t>(static_cast<int32_t>(c->Count));
}

extern "C" int32_t VwCharSeek(CharHandle c, uint32_t offset, int32_t mode) {
  BlockHandle block = c->Block;
  const int16_t how = static_cast<int16_t>(mode);
  if (how == VW_SEEK_CUR) {
    offset += VwCharTell(c);
  } else if (how == VW_SEEK_END) {
    if (block->SeekRtn(block, VW_SEEK_END, offset) != 0) return -1;
    uint32_t position = 0;
    if (block->TellRtn(block, &position) != 0) return -1;
    offset = position;
  }

  const uint32_t into = offset - c->BufPos;
  if (offset >= c->BufPos && into < c->BufLen) {
    c->Count = static_cast<int16_t>(c->BufLen - into);
    c->Ptr = c->Data + into;
    return 0;
  }

  c->BufLen = 0;
  c->Count = 0;
  const int32_t status = block->SeekRtn(block, VW_SEEK_SET, offset);
  c->BufPos = offset;  // the next refill seeks here again if this one failed
  return status != 0 ? -1 : 0;
}

extern "C" CharHandle VwCharBlockOpen(CharHandle c, const char *name, int32_t value) {
  const CharHandle failed = VW_BAD_HANDLE(CharHandle);
  BlockHandle block = VwBlockOpen(c->Block, name, value);
  if (block == VW_BAD_HANDLE(BlockHandle)) return failed;
  CharHandle wrapped = VwBlockToChar(block);
  if (wrapped == nullptr) {
    VwBlockClose(block);  // nothing else holds it
    return failed;
  }
  return wrapped;
}

extern "C" int32_t VwCharBlockClose(CharHandle c) {
  VwBlockClose(VwCharToBlock(c));
  return 0;
}

/* ---------------------------------------------------------------- 6. SUAlloc */

extern "C" void *SUAlloc(uint32_t size, Proc *) {
  void *block = vs_heap_alloc(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}
