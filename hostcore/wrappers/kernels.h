/*
 * kernels.h - inside the host core: the wrappers' inner loops, each in its
 * portable form and, on x86-64 and in WebAssembly, its vector forms, and the
 * choice among them.
 *
 * The portable forms are in the files that use them (binhex.cpp, crc16.cpp);
 * the vector forms are in kernels_x86.cpp for x86-64 and kernels_wasm.cpp
 * for WebAssembly SIMD, each empty in the other's build and in a build
 * without them (PNTG_HOST_SIMD=OFF in CMake defines PNTG_HOST_NO_SIMD;
 * PNTG_HOST_AVX2=OFF defines PNTG_HOST_NO_AVX2 and leaves out the AVX2 forms
 * only).  Which form runs is asked of the processor on first use.  Every form
 * gives the same result as the portable one for every input: the
 * identification fuzz target checks the x86-64 ones, and web/kernel_check.cpp
 * the WebAssembly ones, through the *Using routines below.
 */
#ifndef PNTG_HOSTCORE_WRAPPERS_KERNELS_H
#define PNTG_HOSTCORE_WRAPPERS_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "../identify.h"

// PNTG_HOST_X86: the 16-character text kernels (x86::CompactBlocks16 and
// the rest) are built: on x86-64 with SSSE3 (kernels_x86.cpp), or for
// WebAssembly SIMD (em++ -msimd128; PNTG_HOST_WASM_SIMD), where
// kernels_wasm.cpp's stand under those names and every engine that loads the
// module runs them.  The AVX2 and carry-less kernels only on x86-64.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(PNTG_HOST_NO_SIMD)
#define PNTG_HOST_X86 1
#define PNTG_HOST_X86_CLMUL 1
#ifndef PNTG_HOST_NO_AVX2
#define PNTG_HOST_X86_AVX2 1
#endif
#elif defined(__EMSCRIPTEN__) && defined(__wasm_simd128__) && !defined(PNTG_HOST_NO_SIMD)
#define PNTG_HOST_X86 1
#define PNTG_HOST_WASM_SIMD 1
#endif

namespace pntg {

// BinHex 4.0's 64 characters, by value.
constexpr char kBinHexAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
static_assert(sizeof kBinHexAlphabet == 65, "64 characters");

// The alphabet for the vector kernels, split by a character's top five bits
// (c >> 3): in each group it is a stretch of consecutive characters with one
// offset from character to value, so a group's member bits and its offset
// are two 16-entry tables; so are the blanks' member bits.  A character of
// 0x80 and up is in group 16 or more, which a 16-entry lookup gives no bits.
struct BinHexGroups {
  uint8_t members[16];  // bit c & 7: c is in the alphabet
  uint8_t blanks[16];   // bit c & 7: c is a blank (line ends, space, tab)
  uint8_t offset[16];   // value - c, modulo 256
  bool consistent = true;
  constexpr BinHexGroups() : members(), blanks(), offset() {
    bool seen[16] = {};
    for (int i = 0; i < 64; ++i) {
      int c = static_cast<unsigned char>(kBinHexAlphabet[i]);
      uint8_t o = static_cast<uint8_t>(i - c);
      if (seen[c >> 3] && offset[c >> 3] != o) consistent = false;
      seen[c >> 3] = true;
      members[c >> 3] = static_cast<uint8_t>(members[c >> 3] | 1 << (c & 7));
      offset[c >> 3] = o;
    }
    for (int c : {'\r', '\n', '\t', ' '}) blanks[c >> 3] = static_cast<uint8_t>(blanks[c >> 3] | 1 << (c & 7));
  }
};
inline constexpr BinHexGroups kBinHexGroups;
static_assert(kBinHexGroups.consistent, "one offset for each group of the alphabet");

// How BinHex text is decoded: a character at a time from tables, or 16 or
// 32 at a time.
enum class TextPath { kScalar, kSsse3, kAvx2 };
// How the CRC is taken: 32 bytes a step from tables, or folded 64 bytes
// (x86-64, with carry-less multiplication) or 128 (WebAssembly, through
// 16-entry tables) at a time.
enum class CrcPath { kTable, kFolded };

// True when this build has the path and this processor can run it (the
// scalar and table paths always).
bool HasTextPath(TextPath path);
bool HasCrcPath(CrcPath path);

// DecodeBinHex, with the text decoded by path (which HasTextPath) and the
// CRCs by crc (which HasCrcPath).
bool DecodeBinHexUsing(TextPath path, CrcPath crc, const uint8_t *data, size_t size, BinHex *out, size_t cap);
// Crc16Xmodem by path (which HasCrcPath).
uint16_t Crc16XmodemUsing(CrcPath path, const uint8_t *data, size_t size, uint16_t crc);

// The first byte c of p[0, n), or null, by path (which HasTextPath): memchr
// for the scalar path, x86::FindByte16 for the vector ones.
const uint8_t *FindByteUsing(TextPath path, const uint8_t *p, size_t n, uint8_t c);

// The portable CRC, 32 bytes a step (crc16.cpp); the vector one folds
// into it what is left over.
uint16_t CrcTableDriven(const uint8_t *data, size_t size, uint16_t crc);

#ifdef PNTG_HOST_WASM_SIMD
// kernels_wasm.cpp: as the x86 ones below of the same names.
namespace wasm {
size_t CompactBlocks16(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *n);
const uint8_t *FindByte16(const uint8_t *p, size_t n, uint8_t c);
size_t DecodeBlocks16(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *m);
// CRC-16/XMODEM of data[0, size), size >= kFoldedMin, from the register crc.
constexpr size_t kFoldedMin = 128;
uint16_t CrcFolded(const uint8_t *data, size_t size, uint16_t crc);
}  // namespace wasm
#endif

#ifdef PNTG_HOST_X86
namespace x86 {

bool HasSsse3();
bool HasAvx2();

// BinHex text.  CompactBlocks copies the characters of whole blocks of 16
// (32) from d + i to out + *n while each block holds only characters of the
// alphabet and at most one stretch of blanks (a line end), leaving the
// blanks out; it returns where it stopped, at a block that holds anything
// else, or two blocks from the end, and may write up to two blocks past what
// it keeps.  DecodeBlocks decodes the whole blocks of 16 (32) characters
// from d + i, which must all be characters of the alphabet (as what
// CompactBlocks keeps is; they are not checked again), 12 (24) bytes a block
// at out + *m, and may write up to 4 (8) bytes past them; it returns where
// the whole blocks end.
// FindByte16: the first byte c of p[0, n), or null, as memchr gives it, 16
// bytes a step.  The text decoder's searches take it in WebAssembly, where
// the C library's memchr reads a word at a time; on x86-64 the C library's
// own is faster.
#ifdef PNTG_HOST_WASM_SIMD
using wasm::CompactBlocks16;
using wasm::DecodeBlocks16;
using wasm::FindByte16;
#else
size_t CompactBlocks16(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *n);
const uint8_t *FindByte16(const uint8_t *p, size_t n, uint8_t c);
size_t DecodeBlocks16(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *m);
#endif
#ifdef PNTG_HOST_X86_AVX2
size_t CompactBlocks32(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *n);
size_t DecodeBlocks32(const uint8_t *d, size_t i, size_t size, uint8_t *out, size_t *m);
#endif

#ifdef PNTG_HOST_X86_CLMUL
bool HasClmul();
// CRC-16/XMODEM of data[0, size), size >= 64, from the register crc.
uint16_t CrcClmul(const uint8_t *data, size_t size, uint16_t crc);
#endif

}  // namespace x86
#endif

}  // namespace pntg

#endif  // PNTG_HOSTCORE_WRAPPERS_KERNELS_H
