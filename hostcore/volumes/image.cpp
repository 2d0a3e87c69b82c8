// image.cpp - what the bytes of a disk image are: the wrapping around the
// sectors, the partitions on them, and which volume each one holds.  The
// volumes themselves are read by mfs.cpp and hfs.cpp.
//
//   DiskCopy 4.2 (Apple's floppy copier, 1990s): an 84-byte header, then the
//   sectors, then 12 bytes of tags for each sector (not read).  Big-endian:
//       0 the disk's name (Pascal, <= 63)   64 sector bytes    68 tag bytes
//      72 the sectors' checksum             76 the tags' checksum
//      80 disk format (0 400K, 1 800K, 2 720K, 3 1440K)   81 format byte
//      82 0x0100, always
//   The checksum: for each big-endian 16-bit word, add it, then rotate the
//   32-bit sum right by one.  A wrong one is reported; the sectors are
//   read anyway (what they hold is checked by the readers as always).
//
//   Apple partition map (hard disks, CD-ROMs; Inside Macintosh: Devices,
//   SCSI Manager): block 0 the driver descriptor, "ER"; from block 1 one
//   512-byte entry for each partition, "PM", the entries' count at 4, the
//   partition's first block at 8 and its blocks at 12 (512 bytes each), its
//   name at 16 and its type at 48 (32 bytes each, NUL-padded).  Every
//   "Apple_HFS" (and "Apple_MFS") partition is read; the map itself,
//   drivers, patches and free space are passed over; other file systems are
//   named.
//
//   Raw sectors: a volume from sector 0, its master directory block at 1024.
//
// Kinds named and not read: HFS+ and HFSX ("H+", "HX" at 1024; HFS+ inside
// an HFS wrapper, whose own files are only a note saying so), ProDOS (a
// volume directory at block 2), ISO 9660 ("CD001" at 32769) with no HFS
// beside it, FAT (a PC boot sector).  And images in other forms than
// sectors, by their own headers: UDIF (.dmg: a 512-byte trailer, "koly",
// version 4, its size 512), WOZ and A2R captures ("WOZ1", "WOZ2", "A2R2",
// "A2R3", then FF 0A 0D 0A).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "volume_internal.h"

namespace pntg {

using namespace volume_detail;

namespace {

constexpr uint64_t kDiskCopyHeader = 84;
constexpr uint16_t kDiskCopyPrivate = 0x0100;
constexpr uint16_t kDriverDescriptor = 0x4552;  // "ER"
constexpr uint16_t kPartitionEntry = 0x504D;    // "PM"
// More partitions than any map of the era holds (a few dozen at most), kept
// so that a hostile count cannot make the walk long.
constexpr uint64_t kMostPartitions = 1024;
constexpr uint64_t kIsoDescriptor = 32768;  // ISO 9660: sector 16 of 2048 bytes

enum class Kind { kNone, kMfs, kHfs, kHfsWrapper, kHfsPlus, kHfsx, kProDos, kIso, kFat };

bool IsDiskCopy(Span s) {
  const uint8_t *h = s.At(0, kDiskCopyHeader);
  if (h == nullptr || h[0] > 63 || Be16(h + 82) != kDiskCopyPrivate) return false;
  uint32_t sectors = Be32(h + 64);
  return sectors != 0 && sectors % kSector == 0;
}

bool IsPartitionMap(Span s) {
  const uint8_t *b0 = s.At(0, 2), *b1 = s.At(kSector, 8);
  return b0 != nullptr && b1 != nullptr && Be16(b0) == kDriverDescriptor && Be16(b1) == kPartitionEntry;
}

// What volume begins at s's first byte.
Kind VolumeKind(Span s) {
  // The signatures are checked with a field or two that must agree, since
  // any two bytes at 1024 may be a document's by chance.
  if (const uint8_t *m = s.At(kMdbOffset, 64)) {
    uint32_t blockSize = Be32(m + 20);
    if (Be16(m) == 0xD2D7 && blockSize != 0 && blockSize % kSector == 0) return Kind::kMfs;
  }
  if (const uint8_t *m = s.At(kMdbOffset, 162)) {
    uint16_t signature = Be16(m);
    uint32_t blockSize = Be32(m + 20);
    bool sized = blockSize != 0 && blockSize % kSector == 0;
    if (signature == 0x4244 && sized && Be16(m + 18) != 0)
      return Be16(m + 124) == 0x482B ? Kind::kHfsWrapper : Kind::kHfs;
    uint32_t plusBlock = Be32(m + 40);
    bool power = plusBlock >= kSector && (plusBlock & (plusBlock - 1)) == 0;
    if (signature == 0x482B && Be16(m + 2) == 4 && power) return Kind::kHfsPlus;
    if (signature == 0x4858 && Be16(m + 2) == 5 && power) return Kind::kHfsx;
    // ProDOS: block 2 is the volume directory's key block: no previous
    // block, then a header entry (storage type 0xF) of 0x27 bytes, 13 to a block.
    if (Be16(m) == 0 && (m[4] & 0xF0) == 0xF0 && (m[4] & 0x0F) != 0 && m[0x23] == 0x27 && m[0x24] == 0x0D)
      return Kind::kProDos;
  }
  if (const uint8_t *iso = s.At(kIsoDescriptor, 6))
    if (iso[0] == 1 && std::memcmp(iso + 1, "CD001", 5) == 0) return Kind::kIso;
  if (const uint8_t *boot = s.At(0, kSector)) {
    uint16_t sectorBytes = Le16(boot + 11);
    bool sectorSize = sectorBytes == 512 || sectorBytes == 1024 || sectorBytes == 2048 || sectorBytes == 4096;
    if ((boot[0] == 0xEB || boot[0] == 0xE9) && boot[510] == 0x55 && boot[511] == 0xAA && sectorSize &&
        (std::memcmp(boot + 54, "FAT", 3) == 0 || std::memcmp(boot + 82, "FAT", 3) == 0))
      return Kind::kFat;
  }
  return Kind::kNone;
}

// An image in a form other than sectors, named by its header or trailer;
// null for any other bytes.
const char *OtherForm(Span s) {
  if (const uint8_t *h = s.At(0, 8)) {
    bool tail = std::memcmp(h + 4, "\xFF\n\r\n", 4) == 0;
    if (tail && (std::memcmp(h, "WOZ1", 4) == 0 || std::memcmp(h, "WOZ2", 4) == 0))
      return "a WOZ bit-level floppy image, not read: decode it to sectors first";
    if (tail && (std::memcmp(h, "A2R2", 4) == 0 || std::memcmp(h, "A2R3", 4) == 0))
      return "an A2R flux image, not read: decode it to sectors first";
  }
  if (s.size >= kSector && IsUdifTrailer(s.At(s.size - kSector, kSector)))
    return "a UDIF disk image (.dmg), not read: convert it with dmg2img first";
  return nullptr;
}

const char *Unread(Kind kind) {
  switch (kind) {
    case Kind::kHfsWrapper: return "an HFS+ volume (inside an HFS wrapper), not read";
    case Kind::kHfsPlus: return "an HFS+ volume, not read";
    case Kind::kHfsx: return "an HFSX volume, not read";
    case Kind::kProDos: return "a ProDOS volume, not read";
    case Kind::kIso: return "an ISO 9660 volume without HFS, not read";
    case Kind::kFat: return "a FAT volume, not read";
    default: return nullptr;
  }
}

// Everything one read of an image gathers on its way down the layers.
struct Reading {
  DiskImage *out;
  std::vector<std::string> unread;
  DamageNote damage;
  size_t listed = 0;  // files on the volumes read so far
};

void AddUnread(Reading *r, const std::string &line) {
  if (std::find(r->unread.begin(), r->unread.end(), line) == r->unread.end()) r->unread.push_back(line);
}

// Reads the volume at s's first byte, if it is one of the kinds read;
// false when it is none of the kinds known at all.
bool ReadVolumeAt(Span s, Reading *r) {
  Kind kind = VolumeKind(s);
  if (const char *line = Unread(kind)) {
    AddUnread(r, line);
    return true;
  }
  if (kind != Kind::kMfs && kind != Kind::kHfs) return false;
  if (r->listed >= PNTG_MAX_MEMBERS) {
    if (!r->out->volumes.empty()) r->out->volumes.back().capped = true;
    return true;
  }
  Volume v;
  if (!(kind == Kind::kMfs ? ReadMfs(s, &v) : ReadHfs(s, &v))) return false;
  if (v.files.size() > PNTG_MAX_MEMBERS - r->listed) {
    v.files.resize(PNTG_MAX_MEMBERS - r->listed);
    v.capped = true;
  }
  r->listed += v.files.size();
  r->out->volumes.push_back(std::move(v));
  return true;
}

// A partition entry's 32-byte text field, up to its first NUL.
std::string Field(const uint8_t *p) {
  const void *nul = std::memchr(p, 0, 32);
  return std::string(reinterpret_cast<const char *>(p), nul != nullptr ? static_cast<const uint8_t *>(nul) - p : 32);
}

bool SameText(const std::string &a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

void ReadPartitionMap(Span s, Reading *r) {
  uint64_t entries = Be32(s.At(kSector, 8) + 4);
  uint64_t fit = s.size / kSector - 1;
  if (entries > fit) {
    r->damage.Add("the partition map claims " + std::to_string(entries) + " entries, more than the image holds");
  } else if (entries > kMostPartitions) {
    r->damage.Add("the partition map claims " + std::to_string(entries) + " entries; the first " +
                  std::to_string(kMostPartitions) + " were read");
  }
  entries = std::min({entries, fit, kMostPartitions});
  // The volumes read so far: a partition that overlaps one of them is
  // damage (a real map never lists one stretch twice), and is not read
  // again, so that a map cannot make the same volume be read for every
  // entry it has.
  std::vector<std::pair<uint64_t, uint64_t>> taken;
  for (uint64_t i = 1; i <= entries; i++) {
    const uint8_t *e = s.At(i * kSector, kSector);
    std::string number = "partition map entry " + std::to_string(i);
    if (e == nullptr || Be16(e) != kPartitionEntry) {
      r->damage.Add(number + " is not a partition entry; the map ends there");
      break;
    }
    std::string type = Field(e + 48);
    bool volume = SameText(type, "Apple_HFS") || SameText(type, "Apple_MFS") || SameText(type, "Apple_HFSX");
    if (!volume) {
      if (SameText(type, "Apple_PRODOS")) AddUnread(r, "a ProDOS volume, not read");
      if (SameText(type, "Apple_UNIX_SVR2")) AddUnread(r, "an A/UX partition, not read");
      continue;
    }
    uint64_t start = static_cast<uint64_t>(Be32(e + 8)) * kSector,
             length = static_cast<uint64_t>(Be32(e + 12)) * kSector;
    if (start >= s.size) {
      r->damage.Add(number + " (" + type + ") lies past the end of the image");
      continue;
    }
    if (length > s.size - start) {
      r->damage.Add(number + " (" + type + ") runs past the end of the image");
      length = s.size - start;
    }
    bool overlaps = false;
    for (const auto &t : taken) overlaps = overlaps || (start < t.first + t.second && t.first < start + length);
    if (overlaps) {
      r->damage.Add(number + " (" + type + ") overlaps a partition read before it, and is not read");
      continue;
    }
    taken.emplace_back(start, length);
    if (!ReadVolumeAt(s.Sub(start, length), r)) r->damage.Add(number + " (" + type + ") holds no volume it can read");
  }
}

uint32_t DiskCopyChecksum(const uint8_t *p, uint64_t n) {
  uint32_t sum = 0;
  for (uint64_t i = 0; i + 1 < n; i += 2) {
    sum += Be16(p + i);
    sum = sum >> 1 | sum << 31;
  }
  return sum;
}

}  // namespace

bool IsUdifTrailer(const uint8_t *last) {
  return last != nullptr && std::memcmp(last, "koly", 4) == 0 && Be32(last + 4) == 4 && Be32(last + 8) == kSector;
}

bool LooksLikeDiskImage(const uint8_t *data, size_t size) {
  Span s{data, size};
  if (IsDiskCopy(s)) return true;
  return IsPartitionMap(s) || VolumeKind(s) != Kind::kNone || OtherForm(s) != nullptr;
}

bool ReadDiskImage(const uint8_t *data, size_t size, DiskImage *out) {
  if (!LooksLikeDiskImage(data, size)) return false;
  *out = DiskImage{};
  Reading r{out, {}, {}, 0};
  Span s{data, size};
  std::vector<std::string> layers;
  if (size > PNTG_MAX_CONTAINER) {
    out->format = IsDiskCopy(s) ? "DiskCopy 4.2" : "";
    out->unread = "an image of " + std::to_string(size >> 20) + " MiB, larger than the " +
                  std::to_string(PNTG_MAX_CONTAINER >> 20) + " MiB read, not read";
    return true;
  }
  if (!IsDiskCopy(s) && !IsPartitionMap(s) && VolumeKind(s) == Kind::kNone) {
    out->unread = OtherForm(s);
    return true;
  }
  if (IsDiskCopy(s)) {
    layers.push_back("DiskCopy 4.2");
    out->imageName = MacRomanToUtf8(data + 1, data[0]);
    uint64_t sectors = Be32(data + 64), present = size - kDiskCopyHeader;
    if (present < sectors) {
      r.damage.Add("the DiskCopy image is cut short: " + std::to_string(present) + " of its " +
                   std::to_string(sectors) + " bytes of sectors are there");
    } else {
      present = sectors;
      out->checksumFails = DiskCopyChecksum(data + kDiskCopyHeader, sectors) != Be32(data + 72);
    }
    s = s.Sub(kDiskCopyHeader, present);
  }
  if (IsPartitionMap(s)) {
    layers.push_back("Apple partition map");
    ReadPartitionMap(s, &r);
    if (out->volumes.empty() && r.unread.empty() && !r.damage.Any())
      AddUnread(&r, "a partition map with no MFS or HFS partition, not read");
  } else if (!ReadVolumeAt(s, &r)) {
    AddUnread(&r, "sectors with no volume of a kind known on them, not read");
  }
  for (size_t i = 0; i < layers.size(); i++) out->format += (i > 0 ? ", " : "") + layers[i];
  for (size_t i = 0; i < r.unread.size(); i++) out->unread += (i > 0 ? "; " : "") + r.unread[i];
  out->damage = r.damage.Line();
  return true;
}

bool ReadVolumeFork(const Volume &volume, const VolumeFile &file, size_t cap, std::vector<uint8_t> *out,
                    const uint8_t **inPlace) {
  out->clear();
  *inPlace = nullptr;
  if (file.dataLength > cap) return false;
  for (const Extent &e : file.extents)
    if (!volume.bytes.Has(e.offset, e.length)) return false;
  if (file.dataLength == 0) {
    *inPlace = volume.bytes.data;
    return true;
  }
  if (!file.extents.empty() && file.extents[0].length >= file.dataLength) {
    *inPlace = volume.bytes.At(file.extents[0].offset, file.dataLength);
    return true;
  }
  out->reserve(file.dataLength);
  for (const Extent &e : file.extents) {
    uint64_t take = std::min<uint64_t>(e.length, file.dataLength - out->size());
    const uint8_t *p = volume.bytes.At(e.offset, take);
    out->insert(out->end(), p, p + take);
    if (out->size() == file.dataLength) return true;
  }
  out->clear();
  return false;
}

}  // namespace pntg
