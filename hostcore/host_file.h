/*
 * host_file.h - the host file object of pntg-convert.
 *
 * A HostFile is the record behind every BlockHandle that pntg-convert gives
 * the filter.  It begins with the BlockRec (the filter reads only its routine
 * slots) and keeps the host's own fields after it.  A file is served either
 * from a read-only POSIX descriptor or from a block of memory (standard input,
 * or a named input that is not a regular file, read whole first); the same
 * routines serve both.
 *
 * What the routines promise the filter:
 *  - ReadRtn writes the count placed in the buffer on every call, failure
 *    included; it is short only at the end of the file (short reads and EINTR
 *    are retried).
 *  - SeekRtn takes mode 0 (absolute) and mode 2 (from the end, the position
 *    taken as signed); any other mode, or a target before 0, fails and leaves
 *    the position alone.
 *  - TellRtn writes the absolute offset.
 *  - CloseRtn closes the descriptor and frees the record.
 *  - OpenRtn opens type 1 by the name given, read-only, and type 9 only inside
 *    the directory of the related file: a base name that is empty, "." or
 *    "..", holds a separator ('/', '\\', ':') or has no NUL within its field
 *    is refused, and so is a symbolic link.  A memory file has no directory,
 *    so type 9 from it is refused.
 */
#ifndef PNTG_HOST_FILE_H
#define PNTG_HOST_FILE_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vs_pntg.h"

// Plain fields only, so that a BlockHandle and the HostFile it begins are
// the same address.
struct HostFile {
  BlockRec rec;       // first: the filter sees a BlockHandle to it
  uint32_t magic;     // kHostFileMagic while the record is live
  int fd;             // -1 for a memory file
  uint8_t *memory;    // the whole file, for a memory file
  size_t memorySize;  // its length
  bool ownsMemory;    // memory is malloc'd and freed with the record
  int64_t zeroAt;     // a memory file's one offset read as 0, whatever it holds; -1 none
  uint64_t pos;       // the current offset
  char *dir;          // directory that type 9 opens inside (malloc); null: none
};
static_assert(std::is_standard_layout_v<HostFile>, "a BlockHandle must convert to its HostFile");

// Opens path read-only.  A regular file is served from its descriptor;
// anything else (a pipe, a terminal, /dev/stdin) is read whole into memory.
// Null with errno set on failure (EISDIR for a directory).
HostFile *HostFileOpen(const char *path);

// Reads descriptor fd to its end into a memory file (fd is not closed).  Null
// with errno set on failure; EFBIG beyond kHostFileMemoryMax bytes.
HostFile *HostFileFromDescriptor(int fd);

// A memory file over a copy of bytes.
HostFile *HostFileFromBytes(const uint8_t *bytes, size_t size);

// A memory file over bytes themselves, which the caller keeps unchanged and
// alive until the file is freed or closed; the byte at offset zeroAt (if it
// is not -1) is read as 0, so that a document can be handed over with one
// byte changed and not copied.  Null when out of memory.
HostFile *HostFileOverBytes(const uint8_t *bytes, size_t size, int64_t zeroAt = -1);

// Frees a file that was never handed to the filter's closing routine (the
// filter's main path never closes the document's file).  Null is accepted.
void HostFileFree(HostFile *file);

// The file's length in bytes, or -1 when it cannot be told.
int64_t HostFileLength(HostFile *file);

// The HostFile behind handle, or null when handle is not one of ours.
HostFile *HostFileFromHandle(BlockHandle handle);

constexpr size_t kHostFileMemoryMax = size_t{256} << 20;  // 256 MiB: far above any document

#endif  // PNTG_HOST_FILE_H
