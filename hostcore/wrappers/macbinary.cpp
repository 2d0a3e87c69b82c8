/*
 * macbinary.cpp - MacBinary I, II and III: a 128-byte header, then the data
 * fork padded to a multiple of 128, then the resource fork.
 *
 *   0       zero
 *   1       name length, 1 to 63
 *   2-64    the name, Mac Roman
 *   65-68   type ("PNTG")            69-72  creator ("MPNT")
 *   73      Finder flags, high byte  74     zero
 *   75-80   window position, folder  81     protected flag
 *   82      zero
 *   83-86   data fork length         87-90  resource fork length (big-endian)
 *   91-94   created                  95-98  modified: seconds since 1904-01-01,
 *                                            the writer's local time
 *   99-100  comment length (II)      101    Finder flags, low byte (II)
 *   102-105 "mBIN" (III)             106    script (III)
 *   116-119 unpacked length (II)     120-121 secondary header length (II)
 *   122     version that wrote it    123    version needed to read it
 *   124-125 CRC-16/XMODEM of bytes 0 to 123 (II, III)
 *
 * MacBinary I has no CRC: bytes 99 to 125 are zero.  A header with every
 * mark of II or III (versions 129 or 130 at 122 and 123, a data fork that
 * fits) whose CRC fails is taken for a damaged one.  A header that is none
 * of these is not taken for MacBinary at all.  A data fork length above
 * 0x7FFFFFFF, or one that runs past the end of the file, is reported here
 * and judged by the caller (identify.cpp: a fork that is merely overstated
 * is read as far as it goes).
 */
#include <cstring>

#include "../bytes.h"
#include "../identify.h"

namespace pntg {

namespace {

constexpr size_t kHeader = 128;
constexpr uint32_t kMaxFork = 0x7FFFFFFF;  // lengths are signed on the Mac
constexpr uint8_t kVersionII = 129;        // bytes 122 and 123: 129 wrote or needs II, 130 III
constexpr uint8_t kVersionIII = 130;

}  // namespace

bool IdentifyMacBinary(const uint8_t *d, size_t size, MacBinary *out) {
  *out = MacBinary();
  if (size < kHeader) return false;
  if (d[0] != 0 || d[74] != 0 || d[1] < 1 || d[1] > 63) return false;
  uint32_t dataLength = Be32(d + 83), resourceLength = Be32(d + 87);

  bool crcStored = Be16(d + 124) != 0;
  bool crcOk = crcStored && Crc16Xmodem(d, 124) == Be16(d + 124);
  if (crcOk) {
    out->container = std::memcmp(d + 102, "mBIN", 4) == 0 ? PNTG_CONTAINER_MACBINARY_III : PNTG_CONTAINER_MACBINARY_II;
  } else if (crcStored && d[82] == 0 && d[122] >= kVersionII && d[123] >= kVersionII && d[123] <= kVersionIII &&
             dataLength <= size - kHeader) {
    // Every mark of a II or III header but the CRC, and a data fork that
    // fits: a damaged header, reported as such rather than read past.
    out->container = std::memcmp(d + 102, "mBIN", 4) == 0 ? PNTG_CONTAINER_MACBINARY_III : PNTG_CONTAINER_MACBINARY_II;
    out->crcFails = true;
  } else {
    // MacBinary I: byte 82 and bytes 99 to 125 zero.  (A II header whose CRC
    // fails is not MacBinary: the bytes are something else.)
    if (d[82] != 0) return false;
    for (size_t i = 99; i < 126; ++i) {
      if (d[i] != 0) return false;
    }
    if (dataLength == 0 && resourceLength == 0) return false;
    out->container = PNTG_CONTAINER_MACBINARY_I;
  }
  // A length no Mac wrote (0xFFFFFFFF, 0x80000000, as some writers leave an
  // unknown one) in a header that is MacBinary in every other way: damaged.
  // The resource fork is not read, so its length does not matter.
  out->lengthInvalid = dataLength > kMaxFork;

  uint64_t offset = kHeader;
  if (out->container != PNTG_CONTAINER_MACBINARY_I) {
    // A secondary header, rounded up to 128, sits before the data fork.
    uint64_t secondary = Be16(d + 120);
    offset += (secondary + 127) / 128 * 128;
  }
  out->dataOffset = offset;
  out->dataLength = dataLength;
  out->resourceLength = resourceLength;
  out->forkPastEnd = !(offset <= size && dataLength <= size - offset);

  MacFacts &f = out->facts;
  f.name = MacRomanToUtf8(d + 2, d[1]);
  std::memcpy(f.type, d + 65, 4);
  std::memcpy(f.creator, d + 69, 4);
  f.hasType = true;
  uint32_t created = Be32(d + 91), modified = Be32(d + 95);
  if (created != 0) {
    f.created = FromMacDate(created);
    f.hasDates |= 1;
  }
  if (modified != 0) {
    f.modified = FromMacDate(modified);
    f.hasDates |= 2;
  }
  f.localTime = true;
  return true;
}

}  // namespace pntg
