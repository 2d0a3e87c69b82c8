// mfs.cpp - the Macintosh File System of the first Macintosh (1984), as on
// the 400K floppies MacPaint shipped on: a flat directory (no folders), and
// a map of allocation blocks that chains each fork's blocks.  Read-only.
//
// The layout (Inside Macintosh II, "The File Manager", data organisation on
// volumes; all fields big-endian):
//
//   sectors 0-1   boot blocks
//   sector 2      the master directory block, at byte 1024:
//                   0 signature 0xD2D7     2 created          6 last backup
//                  10 attributes          12 files            14 first directory sector
//                  16 directory sectors   18 allocation blocks (N)
//                  20 allocation block size (a multiple of 512)
//                  24 clump size          28 first sector of allocation block 2
//                  30 next file number    34 free blocks      36 name (Pascal, <= 27)
//                  64 the block map: 12 bits for each of blocks 2 .. N + 1, two
//                     entries in three bytes, running on into the next sector
//   the file directory, at its first sector: entries of 51 bytes plus the
//   name, each started on an even byte, none crossing a sector's end; a
//   sector's entries end at the first whose flags lack bit 7:
//                   0 flags (bit 7: in use)   1 version
//                   2 Finder info: type (4), creator (4), flags, location, folder
//                  18 file number     22 data fork's first block   24 its length
//                  28 its physical length     32 resource fork's first block
//                  34 its length      38 its physical length
//                  42 created         46 modified          50 name (Pascal, <= 255)
//
// Allocation block n (n >= 2) starts at byte 512 * (first sector) +
// (n - 2) * (block size).  A map entry gives the fork's next block: 1 ends
// the chain, 0 is a free block.  Dates are seconds since 1904 in the local
// time of the Mac that wrote them.
//
// What damage looks like, and what is read then: a chain that leaves the
// map, meets a free block, comes back to a block (a loop) or runs into
// another fork's blocks, or a block past the image's end: the fork is read
// up to that block, and the line of damage names it.  A directory sector
// outside the image ends the directory.
#include <cstring>
#include <utility>

#include "volume_internal.h"

namespace pntg {

using namespace volume_detail;

namespace {

constexpr uint16_t kMfsSignature = 0xD2D7;
constexpr uint64_t kMapOffset = 64;     // the block map, within the master directory block
constexpr uint32_t kFirstBlock = 2;     // the first allocation block's number
constexpr uint32_t kMostBlocks = 4094;  // 12-bit numbers, 2 .. 0xFFF
constexpr uint64_t kEntryFixed = 51;    // a directory entry's bytes before its name's characters
constexpr uint16_t kEndOfChain = 1;

struct Layout {
  uint32_t blocks = 0;     // N
  uint64_t blockSize = 0;  // bytes
  uint64_t firstByte = 0;  // where block 2 starts
  const uint8_t *map = nullptr;
};

// The map entry of block n (2 <= n < N + 2).
uint16_t MapEntry(const Layout &l, uint32_t n) {
  uint32_t i = n - kFirstBlock;
  const uint8_t *p = l.map + i / 2 * 3;
  return i % 2 == 0 ? static_cast<uint16_t>(p[0] << 4 | p[1] >> 4) : static_cast<uint16_t>((p[1] & 0x0F) << 8 | p[2]);
}

// Follows the data fork's chain from block first for length bytes into
// file->extents; on a fault, stops there with the fork's length cut to what
// was read, and says why in *why.
void ReadChain(Span bytes, const Layout &l, uint32_t first, uint64_t length, uint32_t owner, BlockClaims *claims,
               VolumeFile *file, std::string *why) {
  uint64_t covered = 0;
  uint32_t block = first;
  while (covered < length) {
    if (block < kFirstBlock || block >= l.blocks + kFirstBlock) {
      *why = block == kEndOfChain ? "its block chain ends before its length"
             : block == 0         ? "its block chain runs into a free block"
                                  : "its block chain points outside the volume (block " + std::to_string(block) + ")";
      break;
    }
    uint32_t holder = claims->Claim(block - kFirstBlock, 1, owner);
    if (holder != 0) {
      *why = holder == owner ? "its block chain loops" : "its block chain runs into another file's blocks";
      break;
    }
    uint64_t offset = l.firstByte + static_cast<uint64_t>(block - kFirstBlock) * l.blockSize;
    uint64_t take = length - covered < l.blockSize ? length - covered : l.blockSize;
    if (!bytes.Has(offset, take)) {
      *why = "it runs past the end of the image";
      break;
    }
    AppendExtent(&file->extents, offset, take);
    covered += take;
    block = MapEntry(l, block);
  }
  file->dataLength = covered;
}

}  // namespace

bool ReadMfs(Span bytes, Volume *out) {
  const uint8_t *mdb = bytes.At(kMdbOffset, kMapOffset);
  if (mdb == nullptr || Be16(mdb) != kMfsSignature) return false;
  *out = Volume{};
  out->kind = "MFS";
  out->bytes = bytes;
  SetMacDates(Be32(mdb + 2), 0, &out->created, &out->modified, &out->hasDates);
  out->name = MacRomanToUtf8(mdb + 37, mdb[36] < 27 ? mdb[36] : 27);

  DamageNote damage;
  Layout l;
  l.blocks = Be16(mdb + 18);
  l.blockSize = Be32(mdb + 20);
  l.firstByte = static_cast<uint64_t>(Be16(mdb + 28)) * kSector;
  uint64_t dirSector = Be16(mdb + 14), dirSectors = Be16(mdb + 16);
  if (l.blockSize == 0 || l.blockSize % kSector != 0 || l.blockSize > (1u << 24)) {
    out->damage =
        "the MFS volume's allocation block size (" + std::to_string(l.blockSize) + ") is not a size it can have";
    return true;
  }
  if (l.blocks > kMostBlocks) {
    damage.Add("the MFS volume claims " + std::to_string(l.blocks) +
               " allocation blocks, more than its map can number");
    l.blocks = kMostBlocks;
  }
  uint64_t mapBytes = (static_cast<uint64_t>(l.blocks) * 3 + 1) / 2;
  l.map = bytes.At(kMdbOffset + kMapOffset, mapBytes);
  if (l.map == nullptr) {
    out->damage = "the MFS volume's block map runs past the end of the image";
    return true;
  }

  BlockClaims claims(l.blocks);
  uint32_t owner = 0;
  bool full = false;
  for (uint64_t s = 0; s < dirSectors && !full; s++) {
    const uint8_t *sector = bytes.At((dirSector + s) * kSector, kSector);
    if (sector == nullptr) {
      damage.Add("the MFS file directory runs past the end of the image");
      break;
    }
    uint64_t at = 0;
    while (at + kEntryFixed <= kSector && (sector[at] & 0x80) != 0) {
      const uint8_t *e = sector + at;
      uint64_t size = (kEntryFixed + e[50] + 1) & ~uint64_t{1};
      if (at + kEntryFixed + e[50] > kSector) {
        damage.Add("an MFS directory entry runs past its sector's end");
        break;
      }
      at += size;
      VolumeFile file;
      file.facts.name = PathPart(e + 51, e[50]);
      file.path = file.facts.name;
      std::memcpy(file.facts.type, e + 2, 4);
      std::memcpy(file.facts.creator, e + 6, 4);
      file.facts.hasType = true;
      SetMacDates(Be32(e + 42), Be32(e + 46), &file.facts.created, &file.facts.modified, &file.facts.hasDates);
      file.facts.localTime = true;
      uint64_t length = Be32(e + 24);
      if (length == 0) {
        out->emptyFiles++;
      } else {
        std::string why;
        ReadChain(bytes, l, Be16(e + 22), length, ++owner, &claims, &file, &why);
        if (!why.empty()) damage.Add("\"" + file.path + "\": " + why);
      }
      if (!ListFile(out, std::move(file))) full = true;
      if (full) break;
    }
  }
  out->damage = damage.Line();
  return true;
}

}  // namespace pntg
