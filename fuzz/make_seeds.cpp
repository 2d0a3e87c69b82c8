// make_seeds.cpp - writes the fuzz target's seed corpus: the documents the
// tests build, each with calling sequences that reach every operation of the
// script (checkpoints, resume states, character-reader steps, opening a
// related file, host faults, a failed allocation).
//
//   pntg_fuzz_seeds OUTPUT_DIRECTORY
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "document.h"
#include "fuzz_input.h"

using namespace pntg_fuzz;
using pntg_test::Bytes;

namespace {

// One calling sequence, later paired with every document. The name becomes part of a file name, so
// it has to be unique among the scripts.
struct Seed {
  const char *name;
  Bytes ops;
  Bytes faults;
};

// Builds the operand that follows kOpRestoreBytes: the position in bytes 0-3, the row count in
// bytes 4-5, and zeros up to VW_RESUME_SIZE.
Bytes State(uint32_t saved_pos, uint16_t rows_left) {
  Bytes s(VW_RESUME_SIZE, 0);
  std::memcpy(s.data(), &saved_pos, 4);  // the machine's own order, as VwSetData takes it
  std::memcpy(s.data() + 4, &rows_left, 2);
  return s;
}

// Joins pieces end to end with nothing between them, so an operand built by State or CharOp
// directly follows the opcode bytes before it.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes the offset low byte first by shifting, whatever the machine's order, unlike State.
// CharOp(100, 0, 4) gives kOpChar, 64 00 00 00, 00, 04; an offset of -50 arrives as CE FF FF FF.
Bytes CharOp(uint32_t offset, int8_t mode, uint8_t steps16) {
  Bytes b{kOpChar};
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(offset >> (8 * k)));
  b.push_back(static_cast<uint8_t>(mode));
  b.push_back(steps16);
  return b;
}

// Each script opens with a flags byte. The flags for a heap failure, a file id or a start offset
// come with extra bytes, placed right after it; a script that sets one without them would shift
// the meaning of what follows.
std::vector<Seed> Scripts() {
  const uint8_t all = kFlagCheckpoint | kFlagRow | kFlagSectionRtns;
  std::vector<Seed> s;
  s.push_back({"whole", {all, 0}, {}});
  s.push_back({"no_routines", {0, 0}, {}});
  s.push_back({"stop_every_7",
               {all, 7, kOpRead, kOpSave, kOpRead, kOpRead, kOpRestoreSaved, kOpRead, kOpSave, kOpSection,
                kOpRestoreSaved, kOpRead, kOpAnswer, 0x25, kOpRead, kOpRead},
               {}});
  s.push_back({"answers",
               {all, 0x61, kOpRead, kOpAnswer, 0x83, kOpRead, kOpAnswer, 0xE1, kOpRead, kOpAnswer, 0x41, kOpRead},
               {}});
  s.push_back({"inner_state", {all | kFlagInnerState, 50, kOpRead, kOpRead, kOpRead}, {}});
  // A read follows each restored state, so each is used before the next replaces it. The states
  // include a position near the top of 32 bits, one inside the first 512 bytes, and row counts of
  // 0 and 65535.
  s.push_back({"resume_states",
               Cat({{all, 3, kOpRead, kOpRestoreBytes},
                    State(600, 65535),
                    {kOpRead, kOpRestoreBytes},
                    State(0xFFFFF000u, 2),
                    {kOpRead, kOpRestoreBytes},
                    State(5000, 1),
                    {kOpRead, kOpRestoreBytes},
                    State(100, 0),
                    {kOpRead}}),
               {}});
  s.push_back({"char_reader",
               Cat({{all, 0, kOpRead},
                    CharOp(100, 0, 4),
                    CharOp(static_cast<uint32_t>(-50), 1, 1),
                    CharOp(static_cast<uint32_t>(-10), 2, 2),
                    CharOp(3000, 3, 200),
                    CharOp(7, -1, 1),
                    CharOp(0x7FFFFFF0u, 0, 1),
                    {kOpRead}}),
               {}});
  s.push_back({"char_open",
               {all, 0, kOpCharOpen, 0, kOpCharOpen, 1, kOpCharOpen, 3, kOpCharOpen, 4, kOpCharOpen, 0x80, kOpCharOpen,
                0x81, kOpRead},
               {}});
  // A fault byte holds its kind in the low three bits and its argument in the upper five, so 31 is
  // the largest argument that fits.
  s.push_back({"faults",
               {all, 0, kOpRead, kOpRestoreSaved, kOpRead},
               {kFaultNone, kFaultShort | (3 << 3), kFaultRefuse, kFaultLong | (31 << 3), kFaultSilent,
                kFaultFailCount | (5 << 3), kFaultFail, kFaultMove | (4 << 3), kFaultNone}});
  s.push_back({"fault_first_read", {all, 0}, {kFaultFailCount | (2 << 3)}});
  for (uint8_t k = 0; k < 4; ++k) {
    static const char *const kNames[] = {"heap_0", "heap_1", "heap_2", "heap_3"};
    s.push_back({kNames[k], {static_cast<uint8_t>(all | kFlagHeapFailure), k, 0, kOpCharOpen, 0, kOpRead}, {}});
  }
  s.push_back({"file_id_start", {all | kFlagFileId | kFlagStartOffset, 0xEE, 0x05, 9, 0}, {}});
  s.push_back({"other_file_id", {all | kFlagFileId, 0x00, 0x00, 0}, {}});
  return s;
}

struct Doc {
  const char *name;
  Bytes bytes;
};

// The shortened copies take iterator ranges without a length check: the pattern document must have
// at least 600 bytes and the noise document at least 8192. Keep that true when changing either
// image.
std::vector<Doc> Documents() {
  using namespace pntg_test;
  const Bytes pattern = MakeDocument(PatternImage(1));
  const Bytes noise = MakeDocument(NoiseImage(2));
  std::vector<Doc> d;
  d.push_back({"pattern", pattern});
  d.push_back({"macbinary", WithMacBinary(MakeDocument(PatternImage(3)))});
  d.push_back({"noise", noise});
  d.push_back({"blank", MakeDocument(BlankImage(0x00))});
  d.push_back({"black", MakeDocument(BlankImage(0xFF))});
  d.push_back({"short", Bytes(pattern.begin(), pattern.begin() + 600)});
  d.push_back({"block", Bytes(noise.begin(), noise.begin() + 4096)});
  d.push_back({"two_blocks", Bytes(noise.begin(), noise.begin() + 8192)});
  d.push_back({"header_only", Bytes(pattern.begin(), pattern.begin() + 512)});
  // Offsets 0 to 64 only: it ends just before offset 65, where a MacBinary header keeps the file
  // type.
  d.push_back({"tiny", Bytes(pattern.begin(), pattern.begin() + 65)});
  d.push_back({"empty", {}});
  // Packets the encoder never writes (0x80 runs, literals and runs that
  // cross column 72): random bytes after the header.
  Bytes raw(512, 0);
  // A xorshift generator with a fixed start, so every run writes the same bytes. The start must
  // not be zero, since zero would stay zero through all three shifts.
  uint32_t state = 0x9E3779B9u;
  for (size_t k = 0; k < 30000; ++k) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    raw.push_back(static_cast<uint8_t>(state >> 11));
  }
  d.push_back({"raw_packets", raw});
  return d;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  size_t written = 0;
  // Writes the full product, 12 documents by 16 scripts, or 192 files. Files already in the
  // directory under other names are left there.
  for (const Doc &doc : Documents()) {
    for (const Seed &seed : Scripts()) {
      const Bytes input = Compose(doc.bytes, seed.ops, seed.faults);
      // Gives names such as "pattern-whole"; two pairs with the same name would overwrite one
      // another.
      const auto path = dir / (std::string(doc.name) + "-" + seed.name);
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char *>(input.data()), static_cast<std::streamsize>(input.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
      ++written;
    }
  }
  std::printf("%zu seeds in %s\n", written, dir.c_str());
  return 0;
}
