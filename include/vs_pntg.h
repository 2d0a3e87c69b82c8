/*
 * vs_pntg.h - the public interface of the MacPaint import filter.
 *
 * A host loads libvs_pntg.so, looks up VwGetRtns by name, and from then on
 * reaches the filter through the routine table that VwGetRtns fills.  This
 * header declares, in this order: the export macro, constants and IDs, the
 * records exchanged with the host (with their layout checked at compile time),
 * the routine types, the routine table, and the routines.
 *
 * Conventions that hold for every routine below:
 *  - Results: 0 (or a handle or value) for success, -1 for failure; a failed
 *    handle has all bits set, VW_BAD_HANDLE(T).  VwStreamOpen adds -6 for an
 *    exhausted heap.  VwGetInfo alone runs the other way: 1 known, 0 unknown.
 *  - An argument that the format defines as 16 bits is passed as a 32-bit word
 *    and only its low half is used (signed or unsigned as noted).
 *  - The host's buffers come first, the Proc last; stream routines take the
 *    CharHandle first.
 *  - Pointers are not tested, except that VwFreeProc accepts null and
 *    VwSetSoRtn takes a null routine for SODummy.
 *  - Records handed to the host are in the machine's own byte order.
 *  - The filter keeps no global state: each document has its own Proc and
 *    CharHandle, and separate documents may be read on separate threads.
 */
#ifndef VS_PNTG_H
#define VS_PNTG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VS_PNTG_BUILD)
#define VW_EXPORT __attribute__((visibility("default")))
#else
#define VW_EXPORT
#endif

/* ---------------------------------------------------------------- constants */

#define VW_PNTG_FILE_ID 1518  /* the file id this filter reads */
#define VW_PRIVATE_SIZE 1080  /* bytes of the reader's area in a Proc */
#define VW_SO_COUNT 65        /* output routine IDs run from 1 to 65 */
#define VW_RTN_SLOTS 19       /* slots of the filter routine table */
#define VW_RESUME_SIZE 8      /* bytes of the resume state */
#define VW_CHAR_BUF_SIZE 2048 /* the CharHandle's read buffer */
#define VW_BASE_NAME_SIZE 256 /* RelatedName.BaseName, NUL included */
#define VW_ROW_BYTES 72       /* 576 pixels, 8 to a byte */
#define VW_ROWS 720           /* rows of a MacPaint image */

/* Output routine IDs that the filter calls. */
#define SO_CHECKPOINT 13  /* after each row: code 8, or 2 after the last */
#define SO_SECTIONKIND 26 /* the section kind, 4 (a bitmap) */
#define SO_IMAGEHEADER 36 /* the ImageHeader record */
#define SO_IMAGEROW 40    /* one row of 72 bytes */

#define SO_CHECKPOINT_ROW 8     /* code: a row was delivered, more follow */
#define SO_CHECKPOINT_SECTION 2 /* code: the section's last row was delivered */
#define SO_SECTION_BITMAP 4     /* the kind passed to SoSectionKind */

/* Host file open types (BlockRec.OpenRtn). */
#define VW_OPEN_NAME 1    /* data: the caller's NUL-terminated file name */
#define VW_OPEN_RELATED 9 /* data: a RelatedName */

/* Seek modes. */
#define VW_SEEK_SET 0 /* from the start of the file */
#define VW_SEEK_CUR 1 /* from the current position (never passed to a host) */
#define VW_SEEK_END 2 /* from the end of the file */

/* Information items of VwGetInfo. */
#define VW_INFO_FILE_IDS 7    /* one 16-bit file id per identity record */
#define VW_INFO_BUILD_DATE 8  /* "Mmm dd yyyy" and a NUL: 12 bytes */
#define VW_INFO_BUILD_TIME 9  /* "hh:mm:ss" and a NUL: 9 bytes */
#define VW_INFO_BYTE_ORDER 12 /* 0x12345678 as a 32-bit value */

/* A failed handle: every bit set. */
#define VW_BAD_HANDLE(T) ((T)(intptr_t)-1)

/* ------------------------------------------------------------------ records */

/*
 * The host's file object.  A BlockHandle points to a host record that begins
 * with a BlockRec; the host may put its own fields after it.  The filter calls
 * slots 0, 1, 3, 4 and 6 and reads nothing else in the record.  Every routine
 * reports success as 0 and failure as any other value.
 */
typedef struct BlockRec BlockRec;
typedef BlockRec *BlockHandle;

/* Slot 0.  The filter never uses the handle again afterwards. */
typedef int32_t (*VwCloseRtn)(BlockHandle handle);
/* Slot 1.  Writes the number of bytes placed in buf to *actual on every call,
 * failure included: never more than count, fewer only at the end of the file. */
typedef int32_t (*VwReadRtn)(BlockHandle handle, void *buf, uint32_t count, uint32_t *actual);
/* Slot 3.  Mode 0 is absolute, mode 2 relative to the end (position then
 * taken as signed).  Mode comes before position. */
typedef int32_t (*VwSeekRtn)(BlockHandle handle, int32_t mode, uint32_t position);
/* Slot 4.  Writes the current absolute byte offset. */
typedef int32_t (*VwTellRtn)(BlockHandle handle, uint32_t *position);
/* Slot 6.  Opens a further file: type 1 by the name in data, type 9 by the
 * RelatedName in data (valid only during the call); last is always 1.  Writes
 * the new handle to *out on success.  Not given the handle it was taken from. */
typedef int32_t (*VwOpenRtn)(BlockHandle *out, int32_t type, void *data, int32_t last);

struct BlockRec {
  VwCloseRtn CloseRtn; /* slot 0 */
  VwReadRtn ReadRtn;   /* slot 1 */
  void *Reserved2;     /* slot 2: never called */
  VwSeekRtn SeekRtn;   /* slot 3 */
  VwTellRtn TellRtn;   /* slot 4 */
  void *Reserved5;     /* slot 5: never called */
  VwOpenRtn OpenRtn;   /* slot 6 */
};

/* Passed to OpenRtn with type 9: open the file named BaseName that is related
 * to (for instance beside) the file of Related. */
typedef struct RelatedName {
  BlockHandle Related;              /* the handle whose OpenRtn is called */
  char BaseName[VW_BASE_NAME_SIZE]; /* NUL-terminated, at most 255 chars */
} RelatedName;

/*
 * A buffered reader over a BlockHandle.  While Count >= 0, Data holds the
 * file's bytes from BufPos to BufPos + BufLen and Ptr == Data + BufLen - Count.
 * The fields are public because the byte step, VwCharGetc, runs in the caller.
 */
typedef struct CharRec {
  int16_t Count;                  /* bytes not yet taken; below 0 when used up */
  uint32_t BufLen;                /* valid bytes in Data, 0 to 2048 */
  uint32_t BufPos;                /* file offset of Data[0] */
  uint8_t Data[VW_CHAR_BUF_SIZE]; /* the buffer */
  uint8_t *Ptr;                   /* the next byte */
  BlockHandle Block;              /* the wrapped file */
} CharRec;
typedef CharRec *CharHandle;

/* Filled by VwStreamOpen: 4, 3, then the filter's name with its NUL. */
typedef struct FileInfo {
  uint16_t Value0; /* always 4 */
  uint16_t Value1; /* always 3 */
  char Name[41];   /* "Macintosh Paint" and a NUL; at most 40 characters */
} FileInfo;

/* The section's bitmap description, passed to SoImageHeader: ten 16-bit
 * values in the machine's own order, the same for every document. */
typedef struct ImageHeader {
  uint16_t Size;   /* 20, the record's size */
  uint16_t Value1; /* 0x44 */
  uint16_t Width;  /* 576 pixels: 72 bytes of 8 */
  uint16_t Height; /* 720 rows */
  uint16_t Value4; /* 576, as Width */
  uint16_t Value5; /* 1 */
  uint16_t Value6; /* 1 */
  uint16_t Value7; /* 1 */
  uint16_t Value8; /* 0 */
  uint16_t Value9; /* 0 */
} ImageHeader;

/* One identity record: the file id and name of a format the filter reads.
 * PntgId holds one such record; records lie 44 bytes apart. */
typedef struct PntgIdRec {
  int16_t FileId; /* 1518 */
  uint8_t Second; /* 4; read by nothing */
  char Name[41];  /* "Macintosh Paint", zero-padded */
} PntgIdRec;

/* The generic type in which output routines are stored.  A host casts its
 * routine, of one of the types below, to SoRtn for VwSetSoRtn; the filter casts
 * it back to that same type before calling it. */
typedef void (*SoRtn)(void);
#define VW_SO_RTN(f) ((SoRtn)(f))

/* ID 13.  code: 8 while rows remain, 2 after the last row; zero: always 0.
 * After code 8 a nonzero answer makes VwStreamRead return to the host. */
typedef int32_t (*SoCheckpointRtn)(int32_t code, int32_t zero, uintptr_t user1, uintptr_t user2);
/* ID 26.  kind: always 4.  Result ignored. */
typedef int32_t (*SoSectionKindRtn)(int32_t kind, uintptr_t user1, uintptr_t user2);
/* ID 36.  The record lives in the Proc until VwFreeProc.  Result ignored. */
typedef int32_t (*SoImageHeaderRtn)(const ImageHeader *header, uintptr_t user1, uintptr_t user2);
/* ID 40.  72 bytes, overwritten by the next row.  Result ignored. */
typedef int32_t (*SoImageRowRtn)(const uint8_t *row, uintptr_t user1, uintptr_t user2);

/*
 * The per-stream record.  Private belongs to the MacPaint reader; its first 8
 * bytes are the resume state (VwGetData / VwSetData).  SoRtns holds one output
 * routine per ID, in ID order except that IDs 15 and 16 stand before ID 14.
 */
typedef struct Proc {
  union {
    uint8_t Bytes[VW_PRIVATE_SIZE];
    void *Align; /* the reader keeps pointers here */
  } Private;
  SoRtn SoRtns[VW_SO_COUNT];
  uintptr_t User1; /* passed, uninterpreted, to every output routine */
  uintptr_t User2;
} Proc;

/* ----------------------------------------------------------- routine types */

typedef int32_t (*VwStreamOpenFn)(CharHandle, int32_t fileId, int32_t unused, FileInfo *, Proc *);
typedef int32_t (*VwStreamSectionFn)(CharHandle, Proc *);
typedef int32_t (*VwStreamReadFn)(CharHandle, Proc *);
typedef int32_t (*VwStreamTellFn)(CharHandle, Proc *);
typedef int32_t (*VwStreamSeekFn)(CharHandle, Proc *);
typedef uint16_t (*VwGetInfoFn)(void *place, uint32_t item, int32_t unused);
typedef void (*VwGetDataFn)(void *dest, Proc *);
typedef void (*VwSetDataFn)(const void *src, Proc *);
typedef void (*VwLocalUpFn)(BlockHandle, CharHandle *out, Proc *);
typedef void (*VwLocalDownFn)(CharHandle, BlockHandle *out, void *unused);
typedef Proc *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(Proc *);
typedef void (*VwSetUserFn)(uintptr_t user1, uintptr_t user2, Proc *);
typedef void (*VwSetSoRtnFn)(int32_t id, SoRtn routine, Proc *);
typedef void (*VwStreamCloseFn)(CharHandle, Proc *);
typedef void (*VwStreamReadRecordFn)(void *, void *, void *);
typedef void (*VwDoSpecialFn)(void *, void *, void *, void *, void *, void *);

/* The filter routine table, filled by VwGetRtns; slot k lies at
 * k * sizeof(void *).  Slots 15 and 16 are null. */
typedef struct VwRtns {
  VwStreamOpenFn VwStreamOpen;             /* 0 */
  VwStreamSectionFn VwStreamSection;       /* 1 */
  VwStreamReadFn VwStreamRead;             /* 2 */
  VwStreamTellFn VwStreamTell;             /* 3 */
  VwStreamSeekFn VwStreamSeek;             /* 4 */
  VwGetInfoFn VwGetInfo;                   /* 5 */
  VwGetDataFn VwGetData;                   /* 6 */
  VwSetDataFn VwSetData;                   /* 7 */
  VwLocalUpFn VwLocalUp;                   /* 8 */
  VwLocalDownFn VwLocalDown;               /* 9 */
  VwAllocProcFn VwAllocProc;               /* 10 */
  VwFreeProcFn VwFreeProc;                 /* 11 */
  VwSetUserFn VwSetUser;                   /* 12 */
  VwSetSoRtnFn VwSetSoRtn;                 /* 13 */
  VwStreamCloseFn VwStreamClose;           /* 14 */
  void *Reserved15;                        /* 15: null */
  void *Reserved16;                        /* 16: null */
  VwStreamReadRecordFn VwStreamReadRecord; /* 17 */
  VwDoSpecialFn VwDoSpecial;               /* 18: only when n >= 19 */
} VwRtns;

typedef void (*VwGetRtnsFn)(VwRtns *table, uint32_t n);

/* ------------------------------------------------------ layout the host sees */

#ifdef __cplusplus
#define VW_STATIC_ASSERT static_assert
#else
#define VW_STATIC_ASSERT _Static_assert
#endif
#define VW_PTR_SIZE sizeof(void *)

VW_STATIC_ASSERT(offsetof(BlockRec, CloseRtn) == 0 * VW_PTR_SIZE, "BlockRec slot 0");
VW_STATIC_ASSERT(offsetof(BlockRec, ReadRtn) == 1 * VW_PTR_SIZE, "BlockRec slot 1");
VW_STATIC_ASSERT(offsetof(BlockRec, Reserved2) == 2 * VW_PTR_SIZE, "BlockRec slot 2");
VW_STATIC_ASSERT(offsetof(BlockRec, SeekRtn) == 3 * VW_PTR_SIZE, "BlockRec slot 3");
VW_STATIC_ASSERT(offsetof(BlockRec, TellRtn) == 4 * VW_PTR_SIZE, "BlockRec slot 4");
VW_STATIC_ASSERT(offsetof(BlockRec, Reserved5) == 5 * VW_PTR_SIZE, "BlockRec slot 5");
VW_STATIC_ASSERT(offsetof(BlockRec, OpenRtn) == 6 * VW_PTR_SIZE, "BlockRec slot 6");
VW_STATIC_ASSERT(sizeof(BlockRec) == 7 * VW_PTR_SIZE, "BlockRec size");

VW_STATIC_ASSERT(offsetof(RelatedName, Related) == 0, "RelatedName.Related");
VW_STATIC_ASSERT(offsetof(RelatedName, BaseName) == VW_PTR_SIZE, "RelatedName.BaseName");

VW_STATIC_ASSERT(offsetof(CharRec, Count) == 0, "CharRec.Count");
VW_STATIC_ASSERT(offsetof(CharRec, BufLen) == 4, "CharRec.BufLen");
VW_STATIC_ASSERT(offsetof(CharRec, BufPos) == 8, "CharRec.BufPos");
VW_STATIC_ASSERT(offsetof(CharRec, Data) == 12, "CharRec.Data");
VW_STATIC_ASSERT(offsetof(CharRec, Ptr) == (12 + VW_CHAR_BUF_SIZE + VW_PTR_SIZE - 1) / VW_PTR_SIZE * VW_PTR_SIZE,
                 "CharRec.Ptr");
VW_STATIC_ASSERT(offsetof(CharRec, Block) == offsetof(CharRec, Ptr) + VW_PTR_SIZE, "CharRec.Block");

VW_STATIC_ASSERT(offsetof(FileInfo, Value0) == 0, "FileInfo.Value0");
VW_STATIC_ASSERT(offsetof(FileInfo, Value1) == 2, "FileInfo.Value1");
VW_STATIC_ASSERT(offsetof(FileInfo, Name) == 4, "FileInfo.Name");

VW_STATIC_ASSERT(sizeof(ImageHeader) == 20, "ImageHeader size");
VW_STATIC_ASSERT(offsetof(ImageHeader, Width) == 4, "ImageHeader.Width");
VW_STATIC_ASSERT(offsetof(ImageHeader, Height) == 6, "ImageHeader.Height");
VW_STATIC_ASSERT(offsetof(ImageHeader, Value9) == 18, "ImageHeader.Value9");

VW_STATIC_ASSERT(offsetof(PntgIdRec, FileId) == 0, "PntgIdRec.FileId");
VW_STATIC_ASSERT(offsetof(PntgIdRec, Second) == 2, "PntgIdRec.Second");
VW_STATIC_ASSERT(offsetof(PntgIdRec, Name) == 3, "PntgIdRec.Name");
VW_STATIC_ASSERT(sizeof(PntgIdRec) == 44, "identity records lie 44 bytes apart");

VW_STATIC_ASSERT(offsetof(Proc, Private) == 0, "Proc.Private");
VW_STATIC_ASSERT(offsetof(Proc, SoRtns) == VW_PRIVATE_SIZE, "Proc.SoRtns");
VW_STATIC_ASSERT(offsetof(Proc, User1) == VW_PRIVATE_SIZE + VW_SO_COUNT * VW_PTR_SIZE, "Proc.User1");
VW_STATIC_ASSERT(offsetof(Proc, User2) == offsetof(Proc, User1) + VW_PTR_SIZE, "Proc.User2");

VW_STATIC_ASSERT(offsetof(VwRtns, VwStreamOpen) == 0 * VW_PTR_SIZE, "slot 0");
VW_STATIC_ASSERT(offsetof(VwRtns, VwStreamSection) == 1 * VW_PTR_SIZE, "slot 1");
VW_STATIC_ASSERT(offsetof(VwRtns, VwStreamRead) == 2 * VW_PTR_SIZE, "slot 2");
VW_STATIC_ASSERT(offsetof(VwRtns, VwStreamTell) == 3 * VW_PTR_SIZE, "slot 3");
VW_STATIC_ASSERT(offsetof(VwRtns, VwStreamSeek) == 4 * VW_PTR_SIZE, "slot 4");
VW_STATIC_ASSERT(offsetof(VwRtns, VwGetInfo) == 5 * VW_PTR_SIZE, "slot 5");
VW_STATIC_ASSERT(offsetof(VwRtns, VwGetData) == 6 * VW_PTR_SIZE, "slot 6");
VW_STATIC_ASSERT(offsetof(VwRtns, VwSetData) == 7 * VW_PTR_SIZE, "slot 7");
VW_STATIC_ASSERT(offsetof(VwRtns, VwLocalUp) == 8 * VW_PTR_SIZE, "slot 8");
VW_STATIC_ASSERT(offsetof(VwRtns, VwLocalDown) == 9 * VW_PTR_SIZE, "slot 9");
VW_STATIC_ASSERT(offsetof(VwRtns, VwAllocProc) == 10 * VW_PTR_SIZE, "slot 10");
VW_STATIC_ASSERT(offsetof(VwRtns, VwFreeProc) == 11 * VW_PTR_SIZE, "slot 11");
VW_STATIC_ASSERT(offsetof(VwRtns, VwSetUser) == 12 * VW_PTR_SIZE, "slot 12");
VW_STATIC_ASSERT(offsetof(VwRtns, VwSetSoRtn) == 13 * VW_PTR_SIZE, "slot 13");
VW_STATIC_ASSERT(offsetof(VwRtns, VwStreamClose) == 14 * VW_PTR_SIZE, "slot 14");
VW_STATIC_ASSERT(offsetof(VwRtns, Reserved15) == 15 * VW_PTR_SIZE, "slot 15");
VW_STATIC_ASSERT(offsetof(VwRtns, Reserved16) == 16 * VW_PTR_SIZE, "slot 16");
VW_STATIC_ASSERT(offsetof(VwRtns, VwStreamReadRecord) == 17 * VW_PTR_SIZE, "slot 17");
VW_STATIC_ASSERT(offsetof(VwRtns, VwDoSpecial) == 18 * VW_PTR_SIZE, "slot 18");
VW_STATIC_ASSERT(sizeof(VwRtns) == VW_RTN_SLOTS * VW_PTR_SIZE, "routine table size");

/* ----------------------------------------------------------------- routines */

/* Fills slots 0 to 17 of table (15 and 16 null) whatever n is, and slot 18
 * with VwDoSpecial when the low 16 bits of n are 19 or more; otherwise slot 18
 * is left as it was.  The host provides 18 slots, or 19 for n >= 19.  Reads
 * nothing from the table and may be called any number of times. */
VW_EXPORT void VwGetRtns(VwRtns *table, uint32_t n);

/* Writes information item `item` (low 16 bits, unsigned) at place and returns
 * 1; returns 0 and writes nothing for an item outside 1 to 12.  Room needed:
 * 2 bytes for items 1-6, 10, 11 and 7 (one file id); 12 for item 8; 9 for item
 * 9; 4 for item 12.  Item 2 is VW_PRIVATE_SIZE.  Needs no Proc. */
VW_EXPORT uint16_t VwGetInfo(void *place, uint32_t item, int32_t unused);

/* The identity record list: one record, file id 1518, "Macintosh Paint". */
VW_EXPORT extern const PntgIdRec PntgId[1];

/* A new Proc from the heap, contents undefined, or null when the heap is
 * exhausted. */
VW_EXPORT Proc *VwAllocProc(void);
/* Returns proc to the heap; null does nothing.  Frees neither the read buffer
 * (VwStreamClose) nor the CharHandle (VwLocalDown). */
VW_EXPORT void VwFreeProc(Proc *proc);
/* Copy the 8-byte resume state out of / into proc: SavedPos (32-bit, offset
 * 0), RowsLeft (16-bit, offset 4), two reserved bytes. */
VW_EXPORT void VwGetData(void *dest, Proc *proc);
VW_EXPORT void VwSetData(const void *src, Proc *proc);
/* Wraps block in a new CharHandle stored in *out (null when the heap is
 * exhausted) and sets every output routine of proc to SODummy.  Leaves the
 * private area and the user words alone; does not call block. */
VW_EXPORT void VwLocalUp(BlockHandle block, CharHandle *out, Proc *proc);
/* Frees charHandle and stores the BlockHandle it wrapped, still open, in
 * *out.  A null charHandle stores null.  unused is not read. */
VW_EXPORT void VwLocalDown(CharHandle charHandle, BlockHandle *out, void *unused);
/* Stores the user words passed to every output routine. */
VW_EXPORT void VwSetUser(uintptr_t user1, uintptr_t user2, Proc *proc);
/* Registers routine for output routine ID id (low 16 bits, signed); a null
 * routine stands for SODummy.  IDs outside 1 to 65 change nothing. */
VW_EXPORT void VwSetSoRtn(int32_t id, SoRtn routine, Proc *proc);
/* The default output routine: does nothing.  The filter skips an entry that
 * holds it, and goes on at a checkpoint.  It may be registered by name for any
 * ID: where the host's address for it is not the library's own (a host linked
 * with the library and not position-independent), the filter calls it through
 * that ID's routine type, and it takes any arguments and answers 0. */
VW_EXPORT void SODummy(void);
/* A new CharHandle around block (Count, BufLen, BufPos 0), or null.  Does not
 * call block. */
VW_EXPORT CharHandle VwBlockToChar(BlockHandle block);
/* Frees charHandle and returns the BlockHandle it wrapped, not closed.  Null
 * gives null. */
VW_EXPORT BlockHandle VwCharToBlock(CharHandle charHandle);

/* Routines that accept their arguments and do nothing. */
VW_EXPORT void VwStreamReadRecord(void *, void *, void *);
VW_EXPORT void VwDoSpecial(void *, void *, void *, void *, void *, void *);
VW_EXPORT void VwGetSectionData(void *, void *);
VW_EXPORT void VwSetSectionData(void *, void *);

/* Block access: the host's file routines in the library's conventions. */

/* Reads up to count (low 16 bits) bytes into buf; stores the low 16 bits of
 * the host's actual count in *countRead whatever the host answered.  0, or -1
 * when ReadRtn reported failure. */
VW_EXPORT int32_t VwBlockRead(BlockHandle block, void *buf, uint32_t count, uint16_t *countRead);
/* Positions the file; mode (low 16 bits) is passed to SeekRtn unchanged.
 * 0, or -1 when SeekRtn reported failure. */
VW_EXPORT int32_t VwBlockSeek(BlockHandle block, uint32_t position, uint32_t mode);
/* The position, or 0xFFFFFFFF when TellRtn reported failure. */
VW_EXPORT uint32_t VwBlockTell(BlockHandle block);
/* Calls CloseRtn; always 0. */
VW_EXPORT int32_t VwBlockClose(BlockHandle block);
/* Opens a further file through block's OpenRtn: first by name (type 1), then
 * by the name's last component after '/', '\\' or ':' (type 9, with a
 * RelatedName).  The new handle, or VW_BAD_HANDLE(BlockHandle) for an empty
 * name, a last component longer than 255 characters, or when both tries fail.
 * unused is not read. */
VW_EXPORT BlockHandle VwBlockOpen(BlockHandle block, const char *name, int32_t unused);

/* Buffered character reading over a CharHandle. */

/* Refills c's buffer from the file (2048 bytes at BufPos + BufLen) and returns
 * its first byte, 0 to 255, or -1 when the read failed or gave nothing.  Then
 * Count is left as the step left it, but never below INT16_MIN + 1: a step of
 * the caller's own that lowers Count before testing it cannot wrap it, however
 * many steps follow the end of the data. */
VW_EXPORT int32_t vxfilbuf(CharHandle c);
/* The offset of the next byte: BufPos + BufLen - Count, wrapping at 32 bits. */
VW_EXPORT uint32_t VwCharTell(CharHandle c);
/* Moves the next byte to offset: mode (low 16 bits, signed) 1 counts from
 * VwCharTell, 2 from the end of the file (asked of the host), any other is
 * absolute.  A target inside the buffer in modes 0 and 1 calls no host routine.
 * 0, or -1 when a host routine reported failure. */
VW_EXPORT int32_t VwCharSeek(CharHandle c, uint32_t offset, int32_t mode);
/* Opens a further file through c's Block (as VwBlockOpen) as a new
 * CharHandle, or VW_BAD_HANDLE(CharHandle).  The caller closes it with
 * VwCharBlockClose. */
VW_EXPORT CharHandle VwCharBlockOpen(CharHandle c, const char *name, int32_t unused);
/* Frees c and closes its file; always 0. */
VW_EXPORT int32_t VwCharBlockClose(CharHandle c);

/* The byte step: the next byte of c, 0 to 255, or -1 at the end of the data or
 * on a read failure.  After the end every step gives -1 (a seek ends that
 * state), and Count never wraps. */
static inline int32_t VwCharGetc(CharHandle c) {
  if (c->Count > 0) {
    c->Count = (int16_t)(c->Count - 1);
    return *c->Ptr++;
  }
  if (c->Count > INT16_MIN) c->Count = (int16_t)(c->Count - 1);
  return vxfilbuf(c);
}

/* The MacPaint reader's stream routines (table slots 0 to 4 and 14). */

/* Opens the stream for file id 1518 (low 16 bits, signed): allocates the read
 * buffer, fills *info, and skips the 512-byte MacPaint header and, when the
 * byte at offset 65 is 'P', a 128-byte MacBinary header before it.  The file
 * is read from where it stands; that position counts as offset 0.  0 on
 * success; -1 for another file id (nothing touched); -6 when the heap is
 * exhausted (*info untouched; VwStreamClose then frees nothing).  A short or
 * empty document still opens: its missing bytes read as the end of data. */
VW_EXPORT int32_t VwStreamOpen(CharHandle c, int32_t fileId, int32_t unused, FileInfo *info, Proc *proc);
/* Sets RowsLeft to 720, then calls SoSectionKind(4) and SoImageHeader with the
 * ImageHeader in proc.  Reads nothing.  Always 0. */
VW_EXPORT int32_t VwStreamSection(CharHandle c, Proc *proc);
/* Delivers rows: for each, SoImageRow with 72 bytes, then SoCheckpoint with
 * code 8 (a nonzero answer returns) or, after the last row, code 2.  Rows the
 * document does not hold arrive as 0xFF bytes.  With RowsLeft already 0 it
 * delivers nothing and calls nothing.  Always 0. */
VW_EXPORT int32_t VwStreamRead(CharHandle c, Proc *proc);
/* Records the offset of the next byte in SavedPos.  Always 0. */
VW_EXPORT int32_t VwStreamTell(CharHandle c, Proc *proc);
/* Moves the reader to SavedPos.  Always 0. */
VW_EXPORT int32_t VwStreamSeek(CharHandle c, Proc *proc);
/* Releases the read buffer, once; a second call frees nothing. */
VW_EXPORT void VwStreamClose(CharHandle c, Proc *proc);

/* A zero-filled block of size bytes from the heap, or null.  proc is unused. */
VW_EXPORT void *SUAlloc(uint32_t size, Proc *proc);

/* The MacPaint reader's own routines.  No host needs them on the way through
 * a document (the routine table does that); they are exported for callers
 * that work on an open stream directly.  Each takes the CharHandle whose
 * Block the reader reads and the Proc whose private area holds the reader's
 * read buffer (set up by VwStreamOpen).  The reader reads 4096-byte blocks,
 * at multiples of 4096, into that buffer. */

/* The reader's refill: called by the reader's byte step when the buffer is
 * used up.  When the last block read gave fewer than 4096 bytes the data have
 * ended: returns -1 and reads nothing.  Otherwise reads the next 4096 bytes
 * from where the file stands (it does not position the file) and returns the
 * first of them, 0 to 255, or -1 when the read gave none.  The read is judged
 * by the count the host wrote, not by its status; a count above 4096 counts as
 * 4096.  Once the data have ended, each further call leaves the reader's count
 * of bytes left above its lowest value, so that the position never wraps. */
VW_EXPORT int32_t PntgFilBuf(CharHandle c, Proc *proc);
/* Moves the reader's next byte to offset: mode (low 16 bits) 1 counts from
 * the current position, any other is absolute.  A target inside the block the
 * buffer holds reads nothing and puts the file back at the end of that block
 * (VwBlockSeek); otherwise the file is positioned at the target's 4096-byte
 * block, which is read.  0; or -1, changing nothing, when the last block read
 * gave no bytes, and -1 when the new block read gives none.  Seek results are
 * not consulted. */
VW_EXPORT int32_t PntgSeek(CharHandle c, uint32_t offset, uint32_t mode, Proc *proc);
/* Stores SUAlloc(size) (size: low 16 bits) in *handle.  On success sets *flag
 * to 1, copies the handle to *base and returns 0; when the heap is exhausted
 * returns -1 with *handle null and *flag and *base untouched. */
VW_EXPORT int32_t AllocateMemory(void **handle, uint8_t **base, uint32_t size, uint16_t *flag, Proc *proc);
/* Two and four bytes read with the reader's byte step, big-endian: (b0 << 8)
 * + b1 kept to 16 bits, and (b0 << 24) + (b1 << 16) + (b2 << 8) + b3 in 32
 * bits.  A -1 from the end of the data enters the sums as it is. */
VW_EXPORT uint16_t GetInt(CharHandle c, Proc *proc);
VW_EXPORT uint32_t GetLong(CharHandle c, Proc *proc);

#ifdef __cplusplus
}
#endif

#endif /* VS_PNTG_H */
