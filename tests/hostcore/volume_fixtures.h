// volume_fixtures.h - disk images for the volume tests and the fuzz
// seeds: HFS volumes made with hfsutils (hformat, hmkdir, hcopy, hattrib),
// and DiskCopy 4.2 images and Apple partition maps made here around any
// volume.
#ifndef PNTG_TESTS_HOSTCORE_VOLUME_FIXTURES_H
#define PNTG_TESTS_HOSTCORE_VOLUME_FIXTURES_H

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mfs_writer.h"

namespace volume_fixtures {

using fixtures::Bytes;
using mfs_writer::Put16;
using mfs_writer::Put32;

// A folder of this process's own, also its HOME: hfsutils keeps the mounted
// volume in ~/.hcwd, which must not be shared with other tests running.
inline const std::string &Scratch() {
  static const std::string dir = [] {
    char name[] = "/tmp/pntg-volumes-XXXXXX";
    std::string made = mkdtemp(name) != nullptr ? name : "/tmp";
    setenv("HOME", made.c_str(), 1);
    return made;
  }();
  return dir;
}

inline std::string Quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline bool HaveHfsutils() {
  return std::system("command -v hformat >/dev/null 2>&1 && command -v hcopy >/dev/null 2>&1") == 0;
}

// An HFS volume made with hfsutils, by the commands given (hmkdir, hcopy,
// hattrib, hdel: each a shell line run with the volume mounted).
inline Bytes MakeHfs(const std::string &label, int kilobytes, const std::vector<std::string> &commands) {
  std::string image = Scratch() + "/" + label + ".hfs";
  std::string script = "set -e; rm -f " + Quote(image) + "; dd if=/dev/zero of=" + Quote(image) +
                       " bs=1k count=" + std::to_string(kilobytes) + " 2>/dev/null; hformat -l " + Quote(label) + " " +
                       Quote(image) + " >/dev/null; ";
  for (const std::string &c : commands) script += c + "; ";
  script += "humount >/dev/null";
  if (std::system(("sh -c " + Quote(script) + " >/dev/null 2>&1").c_str()) != 0) return Bytes();
  return fixtures::ReadAll(image);
}

inline std::string Copy(const std::string &host, const std::string &mac, const char *type = "PNTG",
                        const char *creator = "MPNT") {
  return "hcopy -r " + Quote(host) + " " + Quote(mac) + " && hattrib -t " + type + " -c " + creator + " " + Quote(mac);
}

// DiskCopy 4.2 around sectors: the checksum worked out here (add each
// big-endian word, rotate right by one), or one off when bad.
inline Bytes DiskCopy(const Bytes &sectors, const std::string &name, bool badChecksum = false) {
  Bytes out(84 + sectors.size(), 0);
  out[0] = static_cast<uint8_t>(std::min<size_t>(name.size(), 63));
  std::copy(name.begin(), name.begin() + out[0], out.begin() + 1);
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < sectors.size(); i += 2) {
    sum += static_cast<uint32_t>(sectors[i] << 8 | sectors[i + 1]);
    sum = sum >> 1 | sum << 31;
  }
  Put32(out, 64, static_cast<uint32_t>(sectors.size()));
  Put32(out, 72, sum + (badChecksum ? 1 : 0));
  out[80] = 1;
  out[81] = 0x22;
  Put16(out, 82, 0x0100);
  std::copy(sectors.begin(), sectors.end(), out.begin() + 84);
  return out;
}

struct Partition {
  std::string type;
  Bytes bytes;  // a multiple of 512
};

// An Apple partition map: "ER" at block 0; from block 1 the map's own
// partition (63 blocks, its entries at their start), a driver, the
// partitions given, then free space.
inline Bytes PartitionMap(const std::vector<Partition> &parts) {
  std::vector<Partition> all{{"Apple_partition_map", Bytes(63 * 512, 0)}, {"Apple_Driver43", Bytes(1024, 0x11)}};
  all.insert(all.end(), parts.begin(), parts.end());
  all.push_back({"Apple_Free", Bytes(8 * 512, 0)});
  std::vector<uint32_t> starts;
  uint32_t block = 1;
  for (const Partition &p : all) starts.push_back(block), block += static_cast<uint32_t>(p.bytes.size() / 512);
  Bytes image(size_t{block} * 512, 0);
  Put16(image, 0, 0x4552);
  Put16(image, 2, 512);
  Put32(image, 4, block);
  for (size_t i = 0; i < all.size(); i++) {
    if (i > 0) std::copy(all[i].bytes.begin(), all[i].bytes.end(), image.begin() + size_t{starts[i]} * 512);
    size_t e = (1 + i) * 512;
    Put16(image, e, 0x504D);
    Put32(image, e + 4, static_cast<uint32_t>(all.size()));
    Put32(image, e + 8, starts[i]);
    Put32(image, e + 12, static_cast<uint32_t>(all[i].bytes.size() / 512));
    std::memcpy(&image[e + 16], "part", 4);
    std::memcpy(&image[e + 48], all[i].type.data(), all[i].type.size());
  }
  return image;
}

}  // namespace volume_fixtures

#endif  // PNTG_TESTS_HOSTCORE_VOLUME_FIXTURES_H
