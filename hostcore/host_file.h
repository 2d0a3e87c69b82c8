/*
 * host_file.h - the file the host core hands the filter: a document's bytes
 * in memory.
 *
 * A HostFile is the record behind the BlockHandle the core gives the filter
 * for one document.  It begins with the BlockRec (the filter reads only its
 * routine slots) and keeps the core's own fields after it.  The bytes are the
 * caller's (or the core's own, re-cut or decoded), read in place and never
 * written; one offset may be read as 0 without the bytes being copied.
 *
 * What the routines promise the filter:
 *  - ReadRtn writes the count placed in the buffer on every call; it is short
 *    only at the end of the bytes.
 *  - SeekRtn takes mode 0 (absolute) and mode 2 (from the end, the position
 *    taken as signed); any other mode, or a target before 0, fails and leaves
 *    the position alone.
 *  - TellRtn writes the absolute offset.
 *  - CloseRtn frees the record (the bytes stay the caller's).
 *  - OpenRtn opens nothing: a document comes alone, and a filter inside a
 *    viewer, a Python program or a thumbnailer has no business opening other
 *    files.  Every type fails with 1, the failure the routine's contract
 *    names, and *out is left alone.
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
  BlockRec rec;          // first: the filter sees a BlockHandle to it
  uint32_t magic;        // kHostFileMagic while the record is live
  const uint8_t *bytes;  // the document, read in place
  size_t size;           // its length
  int64_t zeroAt;        // the one offset read as 0, whatever it holds; -1 none
  uint64_t pos;          // the current offset
};
static_assert(std::is_standard_layout_v<HostFile>, "a BlockHandle must convert to its HostFile");

// A file over bytes, which the caller keeps unchanged and alive until the
// file is freed or closed; the byte at offset zeroAt (unless it is -1) is
// read as 0, so that a document can be handed over with one byte changed and
// not copied.  Null when out of memory.
HostFile *HostFileOverBytes(const uint8_t *bytes, size_t size, int64_t zeroAt = -1);

// Frees a file that was never handed to the filter's closing routine (the
// filter's main path never closes the document's file).  Null is accepted.
void HostFileFree(HostFile *file);

// The HostFile behind handle, or null when handle is not one of ours.
HostFile *HostFileFromHandle(BlockHandle handle);

#endif  // PNTG_HOST_FILE_H
