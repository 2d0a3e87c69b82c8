// fuzz_identify.cpp - the fuzz target of identification and unwrapping: the
// container readers, the packet scan, the re-cut and what the filter is
// handed, then the reading through the filter linked in (pntg_host_from_entry,
// still only through VwGetRtns and its table).
//
// The input's last byte chooses how it is taken; the bytes before it are the
// file:
//   bits 0-1  the name: none, "picture.mac", "picture.txt", "._picture"
//   bit 2     PNTG_DECODE_NO_REALIGN
//   bit 3     PNTG_DECODE_FORCE
//   bit 4     the file's last 2 bytes (big-endian) give a length n, and the n
//             bytes before them are the "._" sidecar, the rest the file
//
// Besides what the sanitizers catch, the target aborts when
//  - pntg_identify gives a status other than PNTG_OK, or a record whose text
//    is not zero-terminated UTF-8, whose score is out of 0 to 100, whose
//    verdict disagrees with its score, or whose container is unknown;
//  - Prepare fills a record other than pntg_identify's, hands something over
//    for a file that is not MacPaint, or refuses one that is;
//  - forced, a document is handed over other than as it is without force,
//    or another file other than as given (or as its re-cut, when its rows
//    run as one stream);
//  - a bare fork is handed over other than byte for byte, byte 65 as 0;
//  - a record says its fork was read short without a reason that says so;
//  - pntg_decode fails on what Prepare accepted, or the first row the data
//    do not cover, as the filter reads it, is not the one the scan predicted;
//  - a re-cut picture differs from the fork decoded as one stream;
//  - a vector path of the host core (BinHex text 16 or 32 characters at a
//    time, the carry-less CRC) gives anything but what
//    the scalar path gives: DecodeBinHex over the file as it is, with the
//    full cap and with one that cuts it short, and over the file as the text
//    after an intro line (so that every input reaches the text decoders),
//    the CRC of the file, and the search for a byte 16 at a time (which the
//    WebAssembly build's decoder takes) against memchr;
//  - the packet scan of the file (and of the file after 128 bytes) differs
//    from a plain reading of its packets one at a time, in any field it
//    gives, with the re-cut asked for or not.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "identify.h"
#include "pntg_host.h"
#include "vs_pntg.h"
#include "wrappers/kernels.h"

namespace {

constexpr uint8_t kSidecarBit = 0x10;

const PntgHost *Filter() {
  static PntgHost *host = [] {
    PntgHost *h = nullptr;
    char why[256] = "";
    if (pntg_host_from_entry(reinterpret_cast<PntgGetRtnsFn>(VwGetRtns), &h, why, sizeof why) != PNTG_OK) {
      std::fprintf(stderr, "%s\n", why);
      std::abort();
    }
    return h;
  }();
  return host;
}

bool Terminated(const char *text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

bool Utf8(const char *text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p != 0) {
    int more = *p < 0x80 ? 0 : (*p & 0xE0) == 0xC0 ? 1 : (*p & 0xF0) == 0xE0 ? 2 : (*p & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0 || (more == 0 && *p >= 0x80)) return false;
    ++p;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
    }
  }
  return true;
}

void CheckRecord(const PntgIdentity &id) {
  FUZZ_CHECK(Terminated(id.reason, sizeof id.reason) && id.reason[0] != 0 && Utf8(id.reason));
  FUZZ_CHECK(Terminated(id.name, sizeof id.name) && Utf8(id.name));
  FUZZ_CHECK(Terminated(id.type, sizeof id.type) && Terminated(id.creator, sizeof id.creator));
  FUZZ_CHECK(id.macpaint == 0 || id.macpaint == 1);
  FUZZ_CHECK(id.score >= 0 && id.score <= 100);
  FUZZ_CHECK(id.macpaint == (id.score >= 50 ? 1 : 0));
  FUZZ_CHECK(id.container >= PNTG_CONTAINER_NONE && id.container <= PNTG_CONTAINER_ARCHIVE);
  FUZZ_CHECK(!(id.flags & PNTG_ID_FORK_SHORT) || std::strstr(id.reason, " more than the file holds") != nullptr);
  FUZZ_CHECK(id.first_uncovered_row >= 0 && id.first_uncovered_row <= PNTG_HEIGHT);
  FUZZ_CHECK(id.realigned_rows >= 0 && id.realigned_rows < PNTG_HEIGHT);
  FUZZ_CHECK(id.trailing_bytes >= 0);
}

// The fork's rows decoded as one stream, as a writer that packed them so
// meant them; 0xFF where the data end.
std::vector<uint8_t> StreamPicture(const uint8_t *fork, size_t size) {
  std::vector<uint8_t> image(PNTG_IMAGE_BYTES, 0xFF);
  size_t pos = 512, made = 0;
  while (made < image.size() && pos < size) {
    unsigned header = fork[pos++];
    if (header & 0x80) {
      if (pos >= size) break;
      uint8_t value = fork[pos++];
      for (unsigned n = 257 - header; n > 0 && made < image.size(); --n) image[made++] = value;
    } else {
      for (unsigned n = header + 1; n > 0 && pos < size && made < image.size(); --n) image[made++] = fork[pos++];
    }
  }
  return image;
}

// The packet scan as docs/identification.md words it, a packet at a time
// and nothing skipped: the rows as the filter reads them, and, when a row's
// last packet runs past its row end before the rows end, the stream.
pntg::PacketScan ReferenceScan(const uint8_t *fork, size_t size) {
  pntg::PacketScan want;
  if (size < 512) {
    want.firstUncoveredRow = want.firstUncovered = 1;
    return want;
  }
  // One packet at pos: false when the fork ends inside it.
  auto packet = [fork, size](size_t pos, size_t *takes, size_t *makes) {
    if (pos >= size) return false;
    unsigned header = fork[pos];
    *takes = header < 0x80 ? header + 2u : 2u;
    *makes = header < 0x80 ? header + 1u : 257u - header;
    return *takes <= size - pos;
  };
  size_t pos = 512, column = 0, takes, makes;
  bool overshoots = false;
  while (want.rowsCovered < PNTG_HEIGHT) {
    if (!packet(pos, &takes, &makes)) {
      want.firstUncoveredRow = want.rowsCovered + 1;
      break;
    }
    if (column + makes > PNTG_ROW_BYTES) overshoots = true;
    pos += takes;
    column += makes;
    if (column >= PNTG_ROW_BYTES) {
      want.rowsCovered++;
      want.exactRows += column == PNTG_ROW_BYTES;
      column = 0;
    }
  }
  want.crossingRows = want.rowsCovered - want.exactRows;
  if (want.firstUncoveredRow == 0) want.rowEnd = pos;
  if (overshoots) {
    size_t at = 512, made = 0;
    bool ended = false;
    while (made < PNTG_IMAGE_BYTES) {
      if (!packet(at, &takes, &makes)) {
        ended = true;
        break;
      }
      size_t kept = std::min(makes, PNTG_IMAGE_BYTES - made);
      size_t reach = made % PNTG_ROW_BYTES + kept;
      want.streamCrossings += (reach > PNTG_ROW_BYTES) + (reach > 2 * PNTG_ROW_BYTES);
      made += makes;
      at += takes;
    }
    want.streamCovered = !ended;
    want.streamEnd = ended ? 0 : at;
  }
  auto zeroFrom = [fork, size](uint64_t from) {
    for (uint64_t i = from; i < size; ++i) {
      if (fork[i] != 0) return false;
    }
    return true;
  };
  want.zeroData = zeroFrom(512);
  want.recut = want.streamCovered && want.streamCrossings > 0 && zeroFrom(want.streamEnd) &&
               (want.firstUncoveredRow != 0 || want.rowEnd > want.streamEnd);
  if (want.recut) {
    want.trailing = static_cast<int64_t>(size - want.streamEnd);
    want.realigned = want.streamCrossings;
  } else {
    want.trailing = want.firstUncoveredRow == 0 ? static_cast<int64_t>(size - want.rowEnd) : 0;
    want.firstUncovered = want.firstUncoveredRow;
  }
  return want;
}

// The fields of the verdict, and (rows true) those of the row reading.
bool SameScan(const pntg::PacketScan &a, const pntg::PacketScan &b, bool rows) {
  bool verdict = a.streamCovered == b.streamCovered && a.streamEnd == b.streamEnd &&
                 a.streamCrossings == b.streamCrossings && a.recut == b.recut && a.zeroData == b.zeroData &&
                 a.trailing == b.trailing && a.firstUncovered == b.firstUncovered && a.realigned == b.realigned;
  return verdict && (!rows || (a.rowsCovered == b.rowsCovered && a.firstUncoveredRow == b.firstUncoveredRow &&
                               a.crossingRows == b.crossingRows && a.exactRows == b.exactRows && a.rowEnd == b.rowEnd));
}

// The scan of the file, and of the file after a MacBinary header's room
// (as a forced file is scanned), against the reference; with the re-cut
// asked for, the rows may stop where the stream settles it.
void CheckScan(const uint8_t *data, size_t size) {
  for (size_t front : {size_t{0}, size_t{128}}) {
    if (front > size) continue;
    const uint8_t *fork = data + front;
    pntg::PacketScan want = ReferenceScan(fork, size - front);
    FUZZ_CHECK(SameScan(pntg::ScanPackets(fork, size - front), want, true));
    std::vector<uint8_t> rows;
    pntg::PacketScan cut = pntg::ScanPackets(fork, size - front, &rows, 512);
    FUZZ_CHECK(SameScan(cut, want, !cut.recut));
    FUZZ_CHECK(cut.recut == !rows.empty());
  }
}

bool SameDecoding(bool a, const pntg::BinHex &x, bool b, const pntg::BinHex &y) {
  return a == b && x.damage == y.damage && x.tooLarge == y.tooLarge && x.decoded == y.decoded &&
         x.dataOffset == y.dataOffset && x.dataLength == y.dataLength && x.resourceLength == y.resourceLength &&
         x.facts.name == y.facts.name && std::memcmp(x.facts.type, y.facts.type, sizeof x.facts.type) == 0 &&
         std::memcmp(x.facts.creator, y.facts.creator, sizeof x.facts.creator) == 0 &&
         x.facts.hasType == y.facts.hasType;
}

// Every path this build and processor have against the scalar text and
// table CRC.
void CheckPaths(const uint8_t *data, size_t size) {
  using pntg::CrcPath;
  using pntg::TextPath;
  static const char kIntro[] = "(This file must be converted with BinHex 4.0)\r:";
  std::vector<uint8_t> text(kIntro, kIntro + sizeof kIntro - 1);
  text.insert(text.end(), data, data + size);
  struct Input {
    const uint8_t *bytes;
    size_t size;
    size_t cap;
  };
  const Input inputs[] = {{data, size, pntg::kBinHexCap}, {data, size, size / 2}, {text.data(), text.size(), size}};
  for (const Input &in : inputs) {
    pntg::BinHex want;
    bool is = pntg::DecodeBinHexUsing(TextPath::kScalar, CrcPath::kTable, in.bytes, in.size, &want, in.cap);
    for (TextPath path : {TextPath::kScalar, TextPath::kSsse3, TextPath::kAvx2}) {
      for (CrcPath crc : {CrcPath::kTable, CrcPath::kFolded}) {
        if (!pntg::HasTextPath(path) || !pntg::HasCrcPath(crc)) continue;
        pntg::BinHex got;
        bool got_is = pntg::DecodeBinHexUsing(path, crc, in.bytes, in.size, &got, in.cap);
        FUZZ_CHECK(SameDecoding(is, want, got_is, got));
      }
    }
    // What the core itself runs.
    pntg::BinHex chosen;
    FUZZ_CHECK(SameDecoding(is, want, pntg::DecodeBinHex(in.bytes, in.size, &chosen, in.cap), chosen));
  }
  // The vector search, for the bytes the decoder looks for and the file's
  // first, from each of the first 16 offsets (so that the blocks fall
  // differently).
  for (uint8_t c : {uint8_t{':'}, uint8_t{0x90}, size > 0 ? data[0] : uint8_t{0}}) {
    for (size_t from = 0; from < 16 && from <= size; ++from) {
      const uint8_t *want = pntg::FindByteUsing(TextPath::kScalar, data + from, size - from, c);
      for (TextPath path : {TextPath::kSsse3, TextPath::kAvx2}) {
        if (pntg::HasTextPath(path)) FUZZ_CHECK(pntg::FindByteUsing(path, data + from, size - from, c) == want);
      }
    }
  }
  const uint16_t start = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  if (pntg::HasCrcPath(CrcPath::kFolded)) {
    FUZZ_CHECK(pntg::Crc16XmodemUsing(CrcPath::kFolded, data, size, start) ==
               pntg::Crc16XmodemUsing(CrcPath::kTable, data, size, start));
    // And of the file less a byte at each end, so that the blocks and what
    // is left over fall differently.
    if (size >= 2) {
      FUZZ_CHECK(pntg::Crc16XmodemUsing(CrcPath::kFolded, data + 1, size - 2, start) ==
                 pntg::Crc16XmodemUsing(CrcPath::kTable, data + 1, size - 2, start));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t inputSize) {
  if (inputSize == 0) return 0;
  const uint8_t options = input[inputSize - 1];
  const uint8_t *data = input;
  size_t size = inputSize - 1;
  const uint8_t *sidecar = nullptr;
  size_t sidecarSize = 0;
  if ((options & kSidecarBit) && size >= 2) {
    size_t n = size_t(data[size - 2]) << 8 | data[size - 1];
    size -= 2;
    if (n > size) n = size;
    sidecar = data + size - n;
    sidecarSize = n;
    size -= n;
  }
  static const char *const kNames[] = {nullptr, "picture.mac", "picture.txt", "._picture"};
  const char *name = kNames[options & 3];
  uint32_t flags = 0;
  if (options & 0x04) flags |= PNTG_DECODE_NO_REALIGN;
  if (options & 0x08) flags |= PNTG_DECODE_FORCE;
  // A copy of exactly the file's size, so a read past its end is caught.
  std::vector<uint8_t> file(data, data + size);
  std::vector<uint8_t> side(sidecar, sidecar + sidecarSize);
  const uint8_t *fileData = file.empty() ? nullptr : file.data();
  const uint8_t *sideData = sidecar == nullptr ? nullptr
                            : side.empty()     ? reinterpret_cast<const uint8_t *>("")
                                               : side.data();

  CheckPaths(fileData, size);
  CheckScan(fileData, size);

  PntgIdentity id;
  FUZZ_CHECK(pntg_identify(fileData, size, name, sideData, sidecarSize, &id) == PNTG_OK);
  CheckRecord(id);

  PntgIdentity prepared;
  pntg::Handed given;
  int status = pntg::Prepare(fileData, size, name, sideData, sidecarSize, flags, &prepared, &given);
  std::vector<uint8_t> handed = given.Read();
  const bool forced = (flags & PNTG_DECODE_FORCE) != 0;
  if (forced && size > PNTG_MAX_INPUT) {
    FUZZ_CHECK(status != PNTG_OK || id.macpaint == 1);  // a container that large is not forced
  } else if (forced) {
    FUZZ_CHECK(status == PNTG_OK);
    if (id.macpaint == 1) {
      PntgIdentity plain;
      pntg::Handed unforced;
      FUZZ_CHECK(pntg::Prepare(fileData, size, name, sideData, sidecarSize, flags & ~PNTG_DECODE_FORCE, &plain,
                               &unforced) == PNTG_OK);
      FUZZ_CHECK(handed == unforced.Read() && std::memcmp(&prepared, &plain, sizeof plain) == 0);
    } else {
      FUZZ_CHECK(prepared.realigned_rows > 0 || handed == file);
      FUZZ_CHECK(prepared.realigned_rows == 0 || !(flags & PNTG_DECODE_NO_REALIGN));
    }
  } else {
    FUZZ_CHECK((status == PNTG_OK) == (id.macpaint == 1));
    FUZZ_CHECK(std::memcmp(&prepared, &id, sizeof id) == 0 || (flags & PNTG_DECODE_NO_REALIGN));
    if (status == PNTG_OK) {
      if (handed.size() > 65 && id.container != PNTG_CONTAINER_MACBINARY_I &&
          id.container != PNTG_CONTAINER_MACBINARY_II && id.container != PNTG_CONTAINER_MACBINARY_III) {
        FUZZ_CHECK(handed[65] == 0);
      }
      if ((id.container == PNTG_CONTAINER_RAW || id.container == PNTG_CONTAINER_RAW_SIDECAR) &&
          prepared.realigned_rows == 0) {
        std::vector<uint8_t> want = file;
        if (want.size() > 65) want[65] = 0;
        FUZZ_CHECK(handed == want);
      }
    } else {
      FUZZ_CHECK(handed.empty());
    }
  }
  if (status != PNTG_OK) return 0;

  std::vector<uint8_t> image(PNTG_IMAGE_BYTES);
  PntgIdentity read;
  FUZZ_CHECK(pntg_decode(Filter(), fileData, size, name, sideData, sidecarSize, flags, image.data(), nullptr, nullptr,
                         &read) == PNTG_OK);
  CheckRecord(read);
  if (forced && id.macpaint == 0) {
    // As given, the filter skips a MacBinary header where byte 65 says so.
    if (read.realigned_rows > 0) {
      size_t front = size > 128 && file[65] == 0x50 ? 128 : 0;
      FUZZ_CHECK(image == StreamPicture(fileData + front, size - front));
    }
    return 0;
  }
  FUZZ_CHECK(read.first_uncovered_row == prepared.first_uncovered_row);
  if (read.realigned_rows > 0 && id.fork_offset >= 0) {
    FUZZ_CHECK(image == StreamPicture(fileData + id.fork_offset, static_cast<size_t>(id.fork_length)));
  }
  return 0;
}
