/*
 * applesingle.cpp - AppleSingle and AppleDouble: a header, then a table of
 * entries, each naming a piece of the file by where it lies.
 *
 *   0-3    magic: 0x00051600 AppleSingle, 0x00051607 AppleDouble
 *   4-7    version: 0x00010000 or 0x00020000
 *   8-23   filler (version 1: the home file system's name)
 *   24-25  the number of entries
 *   26-    12 bytes an entry: id, offset, length (big-endian, unsigned)
 * The entries read here:
 *   1  the data fork
 *   3  the real name, Mac Roman
 *   8  dates: created, modified, backed up, accessed; signed seconds since
 *      2000-01-01 UTC, 0x80000000 when unknown
 *   9  Finder info: type, creator, then flags and positions
 * An AppleDouble file beside a data file ("._name") holds no data fork: it
 * is the other file's Finder info and resource fork.
 */
#include <cstring>

#include "../bytes.h"
#include "../identify.h"

namespace pntg {

namespace {

constexpr size_t kTable = 26;                   // where the entry table begins
constexpr size_t kEntry = 12;                   // bytes an entry
constexpr int64_t kEpoch2000 = 946684800;       // seconds from 1970-01-01 to 2000-01-01
constexpr uint32_t kUnknownDate = 0x80000000u;  // "no such date"
constexpr size_t kMaxName = 255;                // the most of a real name that is read

}  // namespace

bool IdentifyAppleFile(const uint8_t *d, size_t size, AppleFile *out) {
  *out = AppleFile();
  if (size < kTable) return false;
  uint32_t magic = Be32(d), version = Be32(d + 4);
  if (magic != 0x00051600 && magic != 0x00051607) return false;
  if (version != 0x00010000 && version != 0x00020000) return false;
  out->isDouble = magic == 0x00051607;
  uint64_t count = Be16(d + 24);
  if (count > (size - kTable) / kEntry) {
    out->damage = "its table of entries runs past the end of the file";
    return true;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t *e = d + kTable + i * kEntry;
    uint32_t id = Be32(e);
    uint64_t offset = Be32(e + 4), length = Be32(e + 8);
    bool fits = offset <= size && length <= size - offset;
    const uint8_t *p = d + (fits ? offset : 0);
    switch (id) {
      case 1:
        out->hasData = true;
        out->dataOffset = offset;
        out->dataLength = length;
        // Beginning past the end is damage; running past it is judged by
        // the caller, who may read what there is.
        if (offset > size) {
          out->damage = "its data fork runs past the end of the file";
        } else if (!fits) {
          out->forkPastEnd = true;
        }
        break;
      case 3:
        if (fits) out->facts.name = MacRomanToUtf8(p, length < kMaxName ? length : kMaxName);
        break;
      case 8:
        if (fits && length >= 8) {
          uint32_t created = Be32(p), modified = Be32(p + 4);
          // Signed: before 2000 is negative.
          if (created != kUnknownDate) {
            out->facts.created = int64_t(static_cast<int32_t>(created)) + kEpoch2000;
            out->facts.hasDates |= 1;
          }
          if (modified != kUnknownDate) {
            out->facts.modified = int64_t(static_cast<int32_t>(modified)) + kEpoch2000;
            out->facts.hasDates |= 2;
          }
        }
        break;
      case 9:
        if (fits && length >= 8) {
          std::memcpy(out->facts.type, p, 4);
          std::memcpy(out->facts.creator, p + 4, 4);
          out->facts.hasType = true;
        }
        break;
      default: break;
    }
  }
  return true;
}

}  // namespace pntg
