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
 * WebAssembly module is) names archives but reads none.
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
  std::string path;           // UTF-8, '/' between folders, no leading "./" or '/'
  MacFacts facts;             // name (the path's last part), and type, creator, dates when metadata gave them
  std::vector<uint8_t> data;  // the member's bytes, whole (at most PNTG_MAX_INPUT)
};

struct Archive {
  std::string format;  // "zip", "tar", ...: libarchive's name for it, in words for users
  int members = 0;     // regular members seen, metadata not counted
  int tooLarge =
      0;  // members skipped for being larger than PNTG_MAX_INPUT (declared or inflated), not inflated further
  bool capped = false;  // more members than PNTG_MAX_MEMBERS: the rest not read
  std::string damage;   // one line: where the archive could not be read on; "" when sound
};

// True when the first bytes are an archive's (zip, tar, gzip, ...).  Cheap:
// magic numbers only; never allocates.
bool LooksLikeArchive(const uint8_t *data, size_t size);

// Reads the archive in data[0, size) (in place, no copy), and calls each
// once for every regular member that is not metadata and is at most
// PNTG_MAX_INPUT bytes, in the archive's order, with its facts paired from
// its metadata members wherever in the archive they are.  The member's
// bytes may be moved out of the record.  False when it is not an archive
// libarchive reads.  May throw std::bad_alloc (each may throw too).
bool ReadArchive(const uint8_t *data, size_t size, Archive *out, const std::function<void(ArchiveMember &)> &each);

}  // namespace pntg

#endif  // PNTG_HOSTCORE_ARCHIVES_H
