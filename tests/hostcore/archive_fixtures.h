// Archives written here, for the archive tests and the container fuzz
// target's seeds: a ustar writer (any name bytes, any count of members, no
// tool needed) and a zip writer that stores its members (no compression),
// and the Mac metadata they carry (an AppleDouble sidecar, .finf/ Finder
// info).
#ifndef PNTG_TESTS_HOSTCORE_ARCHIVE_FIXTURES_H
#define PNTG_TESTS_HOSTCORE_ARCHIVE_FIXTURES_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"

namespace archive_fixtures {

using fixtures::Bytes;

// AppleDouble as a sidecar holds it: Finder info, dates (seconds since
// 2000), a resource fork.
inline Bytes Sidecar(const char *type, const char *creator, int32_t created, int32_t modified) {
  return fixtures::AppleFile(
      true, {{9, fixtures::FinderInfo(type, creator)}, {8, fixtures::Dates(created, modified)}, {2, Bytes(300, 0x5A)}});
}

// .finf/NAME: FInfo (type, creator, flags, place, folder) then FXInfo.
inline Bytes FinderInfoFile(const char *type, const char *creator) {
  Bytes b = fixtures::FinderInfo(type, creator);
  b[8] = 0x01;  // a Finder flag, which is not read
  return b;
}

// A ustar archive; names up to 100 bytes, stored as given.
struct Tar {
  Bytes bytes;
  void Add(const std::string &name, const Bytes &data, char kind = '0') {
    Bytes h(512, 0);
    std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(reinterpret_cast<char *>(&h[100]), 8, "%07o", 0644);
    std::snprintf(reinterpret_cast<char *>(&h[108]), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char *>(&h[116]), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char *>(&h[124]), 12, "%011o", static_cast<unsigned>(data.size()));
    std::snprintf(reinterpret_cast<char *>(&h[136]), 12, "%011o", 1000000000u);
    h[156] = static_cast<uint8_t>(kind);
    std::memcpy(&h[257],
                "ustar\0"
                "00",
                8);
    std::memset(&h[148], ' ', 8);
    unsigned sum = 0;
    for (uint8_t c : h) sum += c;
    std::snprintf(reinterpret_cast<char *>(&h[148]), 8, "%06o", sum);
    bytes.insert(bytes.end(), h.begin(), h.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize((bytes.size() + 511) / 512 * 512, 0);
  }
  // The archive, with the two zero blocks that end it.
  Bytes Finish() const {
    Bytes out = bytes;
    out.resize(out.size() + 1024, 0);
    return out;
  }
};

// CRC-32 (the zip one: reflected, polynomial 0xEDB88320).
inline uint32_t Crc32(const Bytes &b) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t c : b) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A zip whose members are stored: local headers, then the central
// directory and its end record.
struct StoredZip {
  Bytes bytes, central;
  int count = 0;
  static void Le(Bytes *b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Add(const std::string &name, const Bytes &data) {
    uint32_t at = static_cast<uint32_t>(bytes.size()), crc = Crc32(data), size = static_cast<uint32_t>(data.size());
    Le(&bytes, 0x04034b50, 4);
    Le(&bytes, 10, 2);  // version needed
    Le(&bytes, 0, 2);   // flags
    Le(&bytes, 0, 2);   // stored
    Le(&bytes, 0, 4);   // time, date
    Le(&bytes, crc, 4);
    Le(&bytes, size, 4);
    Le(&bytes, size, 4);
    Le(&bytes, static_cast<uint32_t>(name.size()), 2);
    Le(&bytes, 0, 2);
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    Le(&central, 0x02014b50, 4);
    Le(&central, 20, 2);  // made by
    Le(&central, 10, 2);
    Le(&central, 0, 2);
    Le(&central, 0, 2);
    Le(&central, 0, 4);
    Le(&central, crc, 4);
    Le(&central, size, 4);
    Le(&central, size, 4);
    Le(&central, static_cast<uint32_t>(name.size()), 2);
    Le(&central, 0, 2);  // extra
    Le(&central, 0, 2);  // comment
    Le(&central, 0, 2);  // disk
    Le(&central, 0, 2);  // internal attributes
    Le(&central, 0, 4);  // external attributes
    Le(&central, at, 4);
    central.insert(central.end(), name.begin(), name.end());
    count++;
  }
  Bytes Finish() const {
    Bytes out = bytes;
    out.insert(out.end(), central.begin(), central.end());
    Le(&out, 0x06054b50, 4);
    Le(&out, 0, 4);  // disks
    Le(&out, static_cast<uint32_t>(count), 2);
    Le(&out, static_cast<uint32_t>(count), 2);
    Le(&out, static_cast<uint32_t>(central.size()), 4);
    Le(&out, static_cast<uint32_t>(bytes.size()), 4);
    Le(&out, 0, 2);
    return out;
  }
};

}  // namespace archive_fixtures

#endif  // PNTG_TESTS_HOSTCORE_ARCHIVE_FIXTURES_H
