// mfs_writer.h - writes MFS volumes for the tests, since no Debian tool
// does: the master directory block at byte 1024, the 12-bit block map after
// it, the flat file directory, and each file's forks in chained allocation
// blocks (the layout of Inside Macintosh II, "The File Manager").  The
// default geometry is a 400K floppy's, as the real disk in ../shared/volumes
// has it; the tests check the reader against that disk too, so the writer
// and the reader are not only checked against each other.
#ifndef PNTG_TESTS_HOSTCORE_MFS_WRITER_H
#define PNTG_TESTS_HOSTCORE_MFS_WRITER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mfs_writer {

using Bytes = std::vector<uint8_t>;

struct File {
  std::string name;  // Mac Roman bytes, any of them
  std::string type = "PNTG", creator = "MPNT";
  Bytes data;
  uint32_t resourceLength = 0;         // a resource fork of this many zero bytes
  uint32_t created = 0, modified = 0;  // Mac dates (seconds since 1904)
  bool scattered = false;              // data fork blocks taken from the volume's end downwards, none next to another
};

struct Geometry {
  uint32_t blockSize = 1024;  // allocation block bytes
  uint16_t blocks = 391;      // allocation blocks
  uint16_t dirSector = 4;     // the directory's first sector
  uint16_t dirSectors = 12;   // its length in sectors
  uint16_t firstSector = 16;  // where allocation block 2 starts
  std::string name = "Test Disk";
  uint32_t created = 0xC0000000;
};

struct Volume {
  Bytes image;
  std::vector<uint16_t> firstBlocks;  // each file's data fork's first block (0 when empty)
  std::vector<size_t> entries;        // each file's directory entry, as a byte offset in image
};

inline void Put16(Bytes &b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
inline void Put32(Bytes &b, size_t at, uint32_t v) {
  Put16(b, at, v >> 16);
  Put16(b, at + 2, v);
}

// The map entry of block n (n >= 2), 12 bits, two to three bytes.
inline void SetMapEntry(Bytes &image, uint16_t n, uint16_t value) {
  size_t i = n - 2, at = 1024 + 64 + i / 2 * 3;
  if (i % 2 == 0) {
    image[at] = static_cast<uint8_t>(value >> 4);
    image[at + 1] = static_cast<uint8_t>((image[at + 1] & 0x0F) | (value & 0x0F) << 4);
  } else {
    image[at + 1] = static_cast<uint8_t>((image[at + 1] & 0xF0) | (value >> 8 & 0x0F));
    image[at + 2] = static_cast<uint8_t>(value);
  }
}

inline size_t BlockOffset(const Geometry &g, uint16_t n) {
  return g.firstSector * size_t{512} + (n - 2) * size_t{g.blockSize};
}

// The volume; empty when the files do not fit.
inline Volume Write(const std::vector<File> &files, const Geometry &g = Geometry()) {
  Volume v;
  Bytes &b = v.image;
  b.assign(BlockOffset(g, static_cast<uint16_t>(g.blocks + 2)), 0);
  Put16(b, 1024, 0xD2D7);
  Put32(b, 1024 + 2, g.created);
  Put32(b, 1024 + 6, g.created);
  Put16(b, 1024 + 12, static_cast<uint32_t>(files.size()));
  Put16(b, 1024 + 14, g.dirSector);
  Put16(b, 1024 + 16, g.dirSectors);
  Put16(b, 1024 + 18, g.blocks);
  Put32(b, 1024 + 20, g.blockSize);
  Put32(b, 1024 + 24, g.blockSize * 8);
  Put16(b, 1024 + 28, g.firstSector);
  Put32(b, 1024 + 30, static_cast<uint32_t>(files.size() + 1));
  b[1024 + 36] = static_cast<uint8_t>(g.name.size());
  std::memcpy(&b[1024 + 37], g.name.data(), g.name.size());

  std::vector<bool> used(g.blocks + 2u, false);
  uint16_t low = 2, high = static_cast<uint16_t>(g.blocks + 1);
  bool full = false;
  // Chains bytes through free blocks (from the low end, or the high end
  // every other block when scattered) and returns the first block.
  auto chain = [&](const uint8_t *bytes, size_t n, bool scattered) -> uint16_t {
    size_t count = (n + g.blockSize - 1) / g.blockSize;
    uint16_t first = 0, previous = 0;
    for (size_t k = 0; k < count; k++) {
      uint16_t block = 0;
      if (scattered) {
        while (high >= 2 && used[high]) high--;
        block = high;
        if (high >= 4) high = static_cast<uint16_t>(high - 2);
      } else {
        while (low <= g.blocks + 1 && used[low]) low++;
        block = low;
      }
      if (block < 2 || block > g.blocks + 1 || used[block]) {
        full = true;
        return 0;
      }
      used[block] = true;
      if (bytes != nullptr) {
        size_t take = n - k * g.blockSize < g.blockSize ? n - k * g.blockSize : g.blockSize;
        std::memcpy(&b[BlockOffset(g, block)], bytes + k * g.blockSize, take);
      }
      if (previous != 0)
        SetMapEntry(b, previous, block);
      else
        first = block;
      previous = block;
    }
    if (previous != 0) SetMapEntry(b, previous, 1);
    return first;
  };

  size_t sector = g.dirSector, at = 0;
  for (size_t i = 0; i < files.size(); i++) {
    const File &f = files[i];
    size_t size = (51 + f.name.size() + 1) & ~size_t{1};
    if (at + size > 512) sector++, at = 0;
    if (sector >= g.dirSector + g.dirSectors) return Volume{};
    size_t e = sector * 512 + at;
    at += size;
    uint16_t data = chain(f.data.data(), f.data.size(), f.scattered);
    uint16_t resource = chain(nullptr, f.resourceLength, false);
    if (full) return Volume{};
    b[e] = 0x80;
    std::memcpy(&b[e + 2], f.type.data(), 4);
    std::memcpy(&b[e + 6], f.creator.data(), 4);
    Put32(b, e + 18, static_cast<uint32_t>(i + 1));
    Put16(b, e + 22, data);
    Put32(b, e + 24, static_cast<uint32_t>(f.data.size()));
    Put32(b, e + 28, static_cast<uint32_t>((f.data.size() + g.blockSize - 1) / g.blockSize * g.blockSize));
    Put16(b, e + 32, resource);
    Put32(b, e + 34, f.resourceLength);
    Put32(b, e + 38, (f.resourceLength + g.blockSize - 1) / g.blockSize * g.blockSize);
    Put32(b, e + 42, f.created);
    Put32(b, e + 46, f.modified);
    b[e + 50] = static_cast<uint8_t>(f.name.size());
    std::memcpy(&b[e + 51], f.name.data(), f.name.size());
    v.firstBlocks.push_back(data);
    v.entries.push_back(e);
  }
  uint32_t free = 0;
  for (uint16_t n = 2; n <= g.blocks + 1; n++) free += used[n] ? 0 : 1;
  Put16(b, 1024 + 34, free);
  return v;
}

}  // namespace mfs_writer

#endif  // PNTG_TESTS_HOSTCORE_MFS_WRITER_H
