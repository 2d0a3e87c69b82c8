// bytes.h - fields as the files the core reads store them: big-endian
// integers (every Mac structure, and most of the formats around them),
// little-endian ones (the PC boot sector a disk image may begin with), and
// Mac dates.  Each reader takes the first byte of its field; the caller has
// checked that the whole field lies in the buffer.
#ifndef PNTG_HOSTCORE_BYTES_H
#define PNTG_HOSTCORE_BYTES_H

#include <cstdint>

namespace pntg {

// Each byte is widened to an unsigned type before it is shifted, so that no
// shift reaches the sign bit of an int.
constexpr uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>(unsigned{p[0]} << 8 | p[1]); }
constexpr uint32_t Be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
constexpr uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | unsigned{p[1]} << 8); }

constexpr int64_t kMacEpoch = 2082844800;  // seconds from 1904-01-01 to 1970-01-01

// A Mac date (unsigned seconds since 1904) as seconds since 1970.
constexpr int64_t FromMacDate(uint32_t seconds) { return int64_t{seconds} - kMacEpoch; }

}  // namespace pntg

#endif  // PNTG_HOSTCORE_BYTES_H
