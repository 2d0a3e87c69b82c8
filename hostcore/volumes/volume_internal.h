// volume_internal.h - what the disk-image and volume readers (image.cpp,
// mfs.cpp, hfs.cpp) share beside the fields of bytes.h: Mac dates that
// mean "not set" when 0, Mac names turned into path parts, the one line of
// damage, the claim on each allocation block, and the cap on the files
// listed.
#ifndef PNTG_HOSTCORE_VOLUME_INTERNAL_H
#define PNTG_HOSTCORE_VOLUME_INTERNAL_H

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../bytes.h"
#include "volumes.h"

namespace pntg {
namespace volume_detail {

constexpr uint64_t kSector = 512;      // the unit of every block address on these disks
constexpr uint64_t kMdbOffset = 1024;  // sector 2: the master directory block (0 and 1 are boot blocks)

// A Mac date (seconds since 1904, the writer's local time) into seconds
// since 1970; 0 means "not set" on these volumes and is left out.
inline void SetMacDates(uint32_t created, uint32_t modified, int64_t *outCreated, int64_t *outModified, int *has) {
  *has = 0;
  if (created != 0) *outCreated = FromMacDate(created), *has |= 1;
  if (modified != 0) *outModified = FromMacDate(modified), *has |= 2;
}

// A Mac name (Mac Roman, any byte) as one part of a path: UTF-8, control
// characters (NUL among them) left out, '/' given as ':' as the Finder on
// macOS shows it, and "_" for a name that comes out empty, so that a path
// never holds an empty part.  "." and ".." are Mac names like any other and
// stay as they are: the host that writes files makes them safe.
inline std::string PathPart(const uint8_t *name, size_t size) {
  std::string s = MacRomanToUtf8(name, size);
  for (char &c : s)
    if (c == '/') c = ':';
  if (s.empty()) s = "_";
  return s;
}

// The one line of damage: the first fault found, then how many more.
class DamageNote {
 public:
  void Add(const std::string &line) {
    if (first_.empty())
      first_ = line;
    else
      more_++;
  }
  bool Any() const { return !first_.empty(); }
  std::string Line() const {
    if (more_ == 0) return first_;
    return first_ + " (and " + std::to_string(more_) + (more_ == 1 ? " more fault)" : " more faults)");
  }

 private:
  std::string first_;
  int more_ = 0;
};

// Which allocation blocks are already some fork's: a second claim on a block
// is a fork that overlaps another (or loops back onto itself).  The claims
// are kept as disjoint ranges, so that a claim costs the same however many
// blocks it spans, and a volume of many long forks that each fail at their
// last block is not read in time of blocks times forks.
class BlockClaims {
 public:
  explicit BlockClaims(uint32_t blocks) : blocks_(blocks) {}
  // 0 when [start, start + count) is free and now owner's; otherwise the
  // owner already holding the first of them held (owner itself for a
  // loop).  Nothing is claimed then.  owner is never 0.  The callers keep
  // the range within the volume's blocks; one outside is refused as the
  // fork's own (never asked).
  uint32_t Claim(uint32_t start, uint32_t count, uint32_t owner) {
    if (count == 0) return 0;
    if (start >= blocks_ || blocks_ - start < count) return owner;
    const uint64_t end = uint64_t{start} + count;
    // The first range that ends after start: the one before the first that
    // begins after start, if it reaches start, else that one.
    auto next = ranges_.upper_bound(start);
    if (next != ranges_.begin()) {
      auto before = std::prev(next);
      if (before->second.end > start) return before->second.owner;
    }
    if (next != ranges_.end() && next->first < end) return next->second.owner;
    // Joined to the range before when it is the same owner's and ends here,
    // so that a chain claimed block by block stays one range.
    if (next != ranges_.begin()) {
      auto before = std::prev(next);
      if (before->second.owner == owner && before->second.end == start) {
        before->second.end = end;
        return 0;
      }
    }
    ranges_.emplace_hint(next, start, Range{end, owner});
    return 0;
  }

 private:
  struct Range {
    uint64_t end;  // one past its last block
    uint32_t owner;
  };
  uint32_t blocks_;
  std::map<uint32_t, Range> ranges_;  // by first block
};

// Appends extent to extents, joined to the last one when it follows it.
inline void AppendExtent(std::vector<Extent> *extents, uint64_t offset, uint64_t length) {
  if (!extents->empty() && extents->back().offset + extents->back().length == offset) {
    extents->back().length += length;
    return;
  }
  extents->push_back(Extent{offset, length});
}

// Lists file on out, unless PNTG_MAX_MEMBERS are listed already (then
// capped, and false: the caller stops).
inline bool ListFile(Volume *out, VolumeFile &&file) {
  if (out->files.size() >= PNTG_MAX_MEMBERS) {
    out->capped = true;
    return false;
  }
  out->files.push_back(std::move(file));
  return true;
}

}  // namespace volume_detail
}  // namespace pntg

#endif  // PNTG_HOSTCORE_VOLUME_INTERNAL_H
