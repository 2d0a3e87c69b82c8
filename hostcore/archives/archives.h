/*
 * archives.h - inside the host core: archives (zip, tar and whatever else
 * libarchive reads), read-only, through libarchive.  A member's Mac type
 * and creator come from the metadata stored beside it:
 *   - __MACOSX/DIR/._NAME, an AppleDouble member, as macOS's zip writer keeps them;
 *   - .finf/NAME (32 bytes: the Finder's FInfo then FXInfo) and
 *     .rsrc/NAME (the resource fork), as emulators' shared folders keep them;
 *   - DIR/._NAME, an AppleDouble member beside NAME, as in a tar.
 * Metadata members are paired by path and not listed themselves.
 * A core built without libarchive (PNTG_HOST_NO_LIBARCHIVE, as the
 * WebAssembly module is) names archives but reads none.  archive.cpp says
 * which formats are read and the bounds.
 */
#ifndef PNTG_HOSTCORE_ARCHIVES_H
#define PNTG_HOSTCORE_ARCHIVES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../identify.h"

namespace pntg {

// One member, handed to the caller with its bytes.
struct ArchiveMember {
  // UTF-8 ('/' between folders, no leading "./" or '/', no trailing '/'),
  // otherwise as stored: it may hold "..", empty or "." parts, ':' and
  // control characters.  A name whose bytes are not UTF-8 is read as Mac
  // Roman.  Whoever writes a file by it makes it safe first.
  std::string path;
  // name: the path's last part, or the real name the AppleDouble metadata
  // holds; type, creator and dates when metadata gave them; otherwise the
  // archive's own modification (and creation) time where it has one.
  MacFacts facts;
  // The member's bytes, whole: at most PNTG_MAX_INPUT, or PNTG_MAX_CONTAINER
  // for one whose first bytes may be a disk image's.
  std::vector<uint8_t> data;
};

struct Archive {
  // "zip", "tar", "gzip-compressed tar", "7-Zip", ...: the kind in words
  // for users, to be followed by "archive".
  std::string format;
  int members = 0;  // regular members seen (handed over or not), metadata not counted
  // Members skipped for being larger than PNTG_MAX_INPUT (PNTG_MAX_CONTAINER
  // for a disk image), by their declared size or by what they inflate to
  // (read one byte past the cap, no further).
  int tooLarge = 0;
  bool capped = false;  // more members than PNTG_MAX_MEMBERS: the rest not read
  // One line, "" when sound: the first member that could not be read and
  // why (damaged, encrypted), where the archive could not be read on, or
  // that it unpacked to more than an archive is unpacked to.
  std::string damage;
};

// True when the first bytes are an archive's (zip, tar, 7-Zip, RAR, cpio,
// ar, CAB, XAR, LHA).  Cheap: magic numbers only; never allocates.
bool LooksLikeArchive(const uint8_t *data, size_t size);
// The same for a compressed stream (gzip, bzip2, xz, zstd, lzip, lz4),
// which may hold an archive (a .tar.gz) or a single file: only ReadArchive
// can tell, and returns false for the latter.
bool LooksLikeCompressed(const uint8_t *data, size_t size);
// The archive's kind by its magic ("zip"), or null: what to call an
// archive that this build does not read.
const char *ArchiveKind(const uint8_t *data, size_t size);

// Whether a member's first bytes (at least 64 KiB of them, or the whole
// member) may be a disk image's, bare or wrapped.
using MayBeDiskImageFn = std::function<bool(const uint8_t *head, size_t size)>;

// Reads the archive in data[0, size) (in place, no copy), and calls each
// once for every regular member that is not metadata and is at most
// PNTG_MAX_INPUT bytes (or at most PNTG_MAX_CONTAINER when mayBeDiskImage,
// if given, is true of its first bytes), in the archive's order, with its facts paired from
// its metadata members wherever in the archive they are.  The member's
// bytes may be moved out of the record.  False when it is not an archive
// libarchive reads (out->damage says why), and always in a build without
// libarchive (PNTG_HOST_NO_LIBARCHIVE; out->format names the kind by its
// magic).  Reads the archive twice (metadata, then members); holds one
// member and the metadata's facts at a time.  May throw std::bad_alloc
// (each may throw too).
bool ReadArchive(const uint8_t *data, size_t size, Archive *out, const std::function<void(ArchiveMember &)> &each,
                 const MayBeDiskImageFn &mayBeDiskImage = nullptr);

}  // namespace pntg

#endif  // PNTG_HOSTCORE_ARCHIVES_H
