/*
 * magic.cpp - the files people take for MacPaint documents that are not:
 * other pictures, archives, executables, text and disk images, each known
 * by a few bytes at a fixed place.  A bare MacPaint data fork begins with its
 * version field, 0x00000000, 2 or 3, so none of the magics at offset 0 can
 * begin one.  A PICT file and a disk image may begin with 512 zero bytes as
 * a MacPaint document does; they are told by their structure further in,
 * and only when the rows do not settle the matter first (identify.cpp).
 */
#include <cstring>

#include "bytes.h"
#include "identify.h"

namespace pntg {

namespace {

bool Starts(const uint8_t *d, size_t size, const char *magic, size_t n) {
  return size >= n && std::memcmp(d, magic, n) == 0;
}

bool Space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#'; }

// A picture frame (top, left, bottom, right, signed 16-bit) that encloses
// something.
bool Frame(const uint8_t *p) {
  int16_t top = static_cast<int16_t>(Be16(p)), left = static_cast<int16_t>(Be16(p + 2));
  int16_t bottom = static_cast<int16_t>(Be16(p + 4)), right = static_cast<int16_t>(Be16(p + 6));
  return bottom > top && right > left;
}

// PICT at offset at: size (2), frame (8), then the version opcode: 0x1101
// (version 1) or 0x0011 0x02FF (version 2).
bool Pict(const uint8_t *d, size_t size, size_t at) {
  if (size < at + 14) return false;
  const uint8_t *p = d + at;
  bool v1 = p[10] == 0x11 && p[11] == 0x01;
  bool v2 = p[10] == 0x00 && p[11] == 0x11 && p[12] == 0x02 && p[13] == 0xFF;
  return (v1 || v2) && Frame(p + 2);
}

}  // namespace

const char *ForeignMagic(const uint8_t *d, size_t size) {
  if (Starts(d, size, "\x89PNG\r\n\x1a\n", 8)) return "a PNG image";
  if (Starts(d, size, "GIF87a", 6) || Starts(d, size, "GIF89a", 6)) return "a GIF image";
  if (Starts(d, size, "\xFF\xD8\xFF", 3)) return "a JPEG image";
  if (Starts(d, size, "II*\0", 4) || Starts(d, size, "MM\0*", 4)) return "a TIFF image";
  // BMP: "BM", the file's size, two reserved zero words.
  if (Starts(d, size, "BM", 2) && size >= 14 && Be32(d + 6) == 0) return "a BMP image";
  // netpbm: P1 to P7, then white space.
  if (size >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7' && Space(d[2])) {
    switch (d[1]) {
      case '1':
      case '4': return "a PBM image";
      case '2':
      case '5': return "a PGM image";
      case '3':
      case '6': return "a PPM image";
      default: return "a PAM image";
    }
  }
  if (Starts(d, size,
             "\x7f"
             "ELF",
             4))
    return "an ELF executable";
  if (Starts(d, size, "MZ", 2)) return "a Windows executable";
  if (Starts(d, size, "\x1f\x8b", 2)) return "a gzip file";
  if (Starts(d, size, "BZh", 3)) return "a bzip2 file";
  if (Starts(d, size,
             "\xFD"
             "7zXZ\0",
             6))
    return "an xz file";
  if (Starts(d, size, "7z\xBC\xAF\x27\x1C", 6)) return "a 7-Zip archive";
  if (Starts(d, size, "PK\x03\x04", 4) || Starts(d, size, "PK\x05\x06", 4)) return "a zip archive";
  if (Starts(d, size, "%PDF-", 5)) return "a PDF document";
  if ((Starts(d, size, "SIT!", 4) && size >= 14 && std::memcmp(d + 10, "rLau", 4) == 0) ||
      Starts(d, size, "StuffIt (c)", 11)) {
    return "a StuffIt archive, not read (unpack it with unar)";
  }
  // DiskCopy 4.2: name (Pascal string, up to 63), data and tag sizes at 64
  // and 68, 0x0100 at 82, then the disk.
  if (size >= 84 && d[0] >= 1 && d[0] <= 63 && d[82] == 0x01 && d[83] == 0x00) {
    uint64_t expected = 84 + uint64_t(Be32(d + 64)) + Be32(d + 68);
    if (expected == size) return "a DiskCopy 4.2 disk image with no volume that can be read";
  }
  return nullptr;
}

const char *ForeignStructure(const uint8_t *d, size_t size) {
  // The volume's master directory block, 1024 bytes in.
  constexpr size_t kMdb = 1024;
  if (size >= kMdb + 64) {
    const uint8_t *m = d + kMdb;
    if (m[0] == 'B' && m[1] == 'D') {
      uint32_t blockSize = Be32(m + 20);
      if (Be16(m + 18) != 0 && blockSize != 0 && blockSize % 512 == 0 && m[36] >= 1 && m[36] <= 27) {
        return "an HFS disk image that cannot be read";
      }
    }
    if ((m[0] == 'H' && m[1] == '+' && Be16(m + 2) == 4) || (m[0] == 'H' && m[1] == 'X' && Be16(m + 2) == 5)) {
      return "an HFS+ disk image, not read (mount it with Linux's hfsplus driver)";
    }
    if (m[0] == 0xD2 && m[1] == 0xD7) return "an MFS disk image that cannot be read";
  }
  if (Pict(d, size, 512) || Pict(d, size, 0)) return "a PICT picture";
  return nullptr;
}

bool LooksLikeText(const uint8_t *d, size_t size) {
  constexpr size_t kLook = 4096;
  size_t n = size < kLook ? size : kLook;
  if (n == 0) return false;
  size_t odd = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = d[i];
    if (c == 0) return false;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1b) odd++;
    if (c == 0x7f) odd++;
  }
  return odd * 100 <= n;  // at most 1 in 100 control characters
}

const char *DescribeType(const char *type) {
  static const struct {
    const char *type;
    const char *what;
  } kTypes[] = {
      {"PICT", "a PICT picture"},
      {"SIT!", "a StuffIt archive, not read (unpack it with unar)"},
      {"SITD", "a StuffIt archive, not read (unpack it with unar)"},
      {"SIT5", "a StuffIt archive, not read (unpack it with unar)"},
      // A disk image the volume readers did not take: compressed or of a later
      // DiskCopy (NDIF, UDIF).
      {"dImg", "a disk image in a form not read (DiskCopy 6, NDIF or UDIF: convert it with dmg2img first)"},
      {"dimg", "a disk image in a form not read (DiskCopy 6, NDIF or UDIF: convert it with dmg2img first)"},
      {"APPL", "an application"},
      {"TEXT", "not a picture"},
  };
  for (const auto &t : kTypes) {
    if (std::memcmp(type, t.type, 4) == 0) return t.what;
  }
  return nullptr;
}

}  // namespace pntg
