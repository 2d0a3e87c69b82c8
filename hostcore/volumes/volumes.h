/*
 * volumes.h - inside the host core: disk images and the Macintosh volumes on
 * them, read-only.  The layers, one small bounded reader each:
 *   image.cpp   what the bytes are: a DiskCopy 4.2 image (its 84-byte header,
 *               the data checksum checked), raw sectors, an Apple partition
 *               map (every Apple_HFS partition) -> the volumes' byte ranges
 *   mfs.cpp     MFS (0xD2D7): the file directory, the 12-bit block map
 *   hfs.cpp     HFS (0x4244): the master directory block, the catalog
 *               B-tree, the extents overflow B-tree
 * Every read goes through Span, which never reaches outside the image.
 * Every block number, extent and link is checked before it is followed; a
 * chain that revisits a node or block is damage, not a loop.  A damaged
 * volume gives what can still be read safely, and one line saying what was
 * damaged.
 */
#ifndef PNTG_HOSTCORE_VOLUMES_H
#define PNTG_HOSTCORE_VOLUMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../identify.h"

namespace pntg {

// A bounded view of bytes: the one accessor for everything a volume reader
// reads.  At(off, n) is null unless [off, off + n) lies inside.
struct Span {
  const uint8_t *data = nullptr;
  uint64_t size = 0;
  bool Has(uint64_t off, uint64_t n) const { return off <= size && n <= size - off; }
  const uint8_t *At(uint64_t off, uint64_t n) const { return Has(off, n) ? data + off : nullptr; }
  Span Sub(uint64_t off, uint64_t n) const { return Has(off, n) ? Span{data + off, n} : Span{}; }
};

// Where a piece of a fork lies, in bytes from the volume's start.
struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// One file on a volume.
struct VolumeFile {
  std::string path;             // UTF-8: folders and name joined by '/', a '/' in a Mac name as ':'
  MacFacts facts;               // the name (the path's last part), type, creator, dates
  uint64_t dataLength = 0;      // the data fork's length: what the volume says, or what damage left of it
  std::vector<Extent> extents;  // its bytes, in order; together at least dataLength
};

struct Volume {
  const char *kind = "";  // "MFS", "HFS"
  std::string name;       // the volume's name, UTF-8
  int64_t created = 0, modified = 0;
  int hasDates = 0;  // bit 0 created, bit 1 modified
  Span bytes;        // the volume within the image; extents are offsets into it
  // Every file, in the volume's own order, at most PNTG_MAX_MEMBERS; one
  // whose data fork is empty (only a resource fork), or of which a damaged
  // volume lets nothing be read, has dataLength 0 and no extents.
  std::vector<VolumeFile> files;
  int emptyFiles = 0;   // how many of them have an empty data fork
  bool capped = false;  // more files than PNTG_MAX_MEMBERS: the rest not listed
  std::string damage;   // one line on what was damaged; empty when sound
};

// What a disk image holds.
struct DiskImage {
  std::string
      format;  // the layers, outermost first: "DiskCopy 4.2", "DiskCopy 4.2, Apple partition map"; "" for a bare volume
  std::string imageName;        // DiskCopy's own name for the disk, UTF-8
  bool checksumFails = false;   // DiskCopy: the data checksum does not match (the volume is read anyway)
  std::vector<Volume> volumes;  // each MFS or HFS volume read
  std::string unread;           // "an HFS+ volume, not read": a kind named but not read; "" when none
  std::string damage;           // one line (a partition map that runs past the end, ...); "" when sound
};

// True when data is a disk image or a volume: a DiskCopy 4.2 header, an
// Apple partition map, or at byte 1024 the signature of an MFS, HFS or
// HFS+ volume (or another kind named in unread).  Reads only what it needs
// of data (at most a few KiB); never allocates.
bool LooksLikeDiskImage(const uint8_t *data, size_t size);

// True when last, the final 512 bytes of a file, are a UDIF disk image's
// trailer (.dmg: "koly", version 4, 512 bytes): the one image known by its
// end, so that a file too large for one document is told by them too.
bool IsUdifTrailer(const uint8_t *last);

// Reads the disk image in data[0, size): its layers and every MFS or HFS
// volume on it, listed into *out.  False when it is not a disk image at all
// (LooksLikeDiskImage is false).  May throw std::bad_alloc.
bool ReadDiskImage(const uint8_t *data, size_t size, DiskImage *out);

// The data fork of file (at most cap bytes, else false) out of its volume,
// into *out; false when an extent lies outside the volume.  When the fork
// lies in one piece, *inPlace points at it and *out stays empty.
bool ReadVolumeFork(const Volume &volume, const VolumeFile &file, size_t cap, std::vector<uint8_t> *out,
                    const uint8_t **inPlace);

// The readers behind ReadDiskImage, each over one volume's bytes (its
// sector 0 first).  False when the signature is not theirs.
bool ReadMfs(Span bytes, Volume *out);
bool ReadHfs(Span bytes, Volume *out);

}  // namespace pntg

#endif  // PNTG_HOSTCORE_VOLUMES_H
