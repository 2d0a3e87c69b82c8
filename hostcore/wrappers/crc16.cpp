/*
 * crc16.cpp - CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection):
 * MacBinary II's header check and BinHex 4.0's three.
 *
 * The portable form takes 32 bytes a step from tables; on x86-64 with
 * PCLMULQDQ, inputs of 64 bytes or more are folded with carry-less
 * multiplication (kernels_x86.cpp), and in WebAssembly inputs of 128 or more
 * through 16-entry tables (kernels_wasm.cpp); what is left over comes back
 * here.
 */
#include "kernels.h"

namespace pntg {

namespace {

// CRC-16/XMODEM is the remainder of the message, read first bit highest,
// times x^16, divided by P = x^16 + x^12 + x^5 + 1; the register is that
// remainder for what has been read so far.

// The CRC of each byte value, and of each byte followed by 1 to 31 zero
// bytes: 32 bytes a step with 32 look-ups ("slicing by 32") in place of 256
// shifts.  Only the first two depend on the register, so that each step
// waits on one look-up, not on a chain of them.  Measured on 18 KB: slicing
// by 8 7.6 µs, by 16 3.8 µs, by 32 3.5 µs; 16 KiB of tables.
constexpr int kSlice = 32;
struct CrcTable {
  uint16_t value[kSlice][256];
  constexpr CrcTable() : value() {
    for (int b = 0; b < 256; ++b) {
      uint16_t crc = static_cast<uint16_t>(b << 8);
      for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
      value[0][b] = crc;
    }
    for (int k = 1; k < kSlice; ++k) {
      for (int b = 0; b < 256; ++b) {
        uint16_t prev = value[k - 1][b];
        value[k][b] = static_cast<uint16_t>(prev << 8 ^ value[0][prev >> 8]);
      }
    }
  }
};
constexpr CrcTable kCrc;

}  // namespace

uint16_t CrcTableDriven(const uint8_t *data, size_t size, uint16_t crc) {
  const auto &t = kCrc.value;
  size_t i = 0;
  for (; size - i >= kSlice; i += kSlice) {
    const uint8_t *p = data + i;
    unsigned rest = t[29][p[2]] ^ t[28][p[3]] ^ t[27][p[4]] ^ t[26][p[5]] ^ t[25][p[6]] ^ t[24][p[7]] ^ t[23][p[8]] ^
                    t[22][p[9]] ^ t[21][p[10]] ^ t[20][p[11]] ^ t[19][p[12]] ^ t[18][p[13]] ^ t[17][p[14]] ^
                    t[16][p[15]] ^ t[15][p[16]] ^ t[14][p[17]] ^ t[13][p[18]] ^ t[12][p[19]] ^ t[11][p[20]] ^
                    t[10][p[21]] ^ t[9][p[22]] ^ t[8][p[23]] ^ t[7][p[24]] ^ t[6][p[25]] ^ t[5][p[26]] ^ t[4][p[27]] ^
                    t[3][p[28]] ^ t[2][p[29]] ^ t[1][p[30]] ^ t[0][p[31]];
    // The register's two bytes meet the first two data bytes.
    unsigned a = (crc >> 8 ^ p[0]) & 0xFF, b = (crc ^ p[1]) & 0xFF;
    crc = static_cast<uint16_t>(t[31][a] ^ t[30][b] ^ rest);
  }
  for (; i < size; ++i) crc = static_cast<uint16_t>(crc << 8 ^ t[0][(crc >> 8 ^ data[i]) & 0xFF]);
  return crc;
}

bool HasCrcPath(CrcPath path) {
#if defined(PNTG_HOST_X86_CLMUL)
  if (path == CrcPath::kFolded) return x86::HasClmul();
#elif defined(PNTG_HOST_WASM_SIMD)
  if (path == CrcPath::kFolded) return true;
#endif
  return path == CrcPath::kTable;
}

uint16_t Crc16XmodemUsing(CrcPath path, const uint8_t *data, size_t size, uint16_t crc) {
#if defined(PNTG_HOST_X86_CLMUL)
  if (path == CrcPath::kFolded && size >= 64) return x86::CrcClmul(data, size, crc);
#elif defined(PNTG_HOST_WASM_SIMD)
  if (path == CrcPath::kFolded && size >= wasm::kFoldedMin) return wasm::CrcFolded(data, size, crc);
#else
  (void)path;
#endif
  return CrcTableDriven(data, size, crc);
}

uint16_t Crc16Xmodem(const uint8_t *data, size_t size, uint16_t crc) {
#if defined(PNTG_HOST_X86_CLMUL)
  if (size >= 64 && x86::HasClmul()) return x86::CrcClmul(data, size, crc);
#elif defined(PNTG_HOST_WASM_SIMD)
  if (size >= wasm::kFoldedMin) return wasm::CrcFolded(data, size, crc);
#endif
  return CrcTableDriven(data, size, crc);
}

}  // namespace pntg
