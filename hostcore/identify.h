/*
 * identify.h - inside the host core: identification and what the filter is
 * handed.  host_core.cpp runs the calling sequence over the bytes Prepare
 * gives it; identify.cpp and the container readers decide what those are.
 *
 * The pieces, one file each:
 *   packets.cpp      the scan of the rows from offset 512 and the re-cut
 *   macbinary.cpp    MacBinary I, II and III
 *   crc16.cpp        the CRC-16 MacBinary II and BinHex share
 *   applesingle.cpp  AppleSingle, AppleDouble and the "._" sidecar
 *   binhex.cpp       BinHex 4.0 text
 *   kernels_x86.cpp  the vector forms of BinHex's and the CRC's loops (kernels.h)
 *   magic.cpp        the formats that are not MacPaint, by their magic
 *   macroman.cpp     Mac Roman names to UTF-8
 *   identify.cpp     the rules that weigh all of it, pntg_identify and Prepare
 * Each container has a bounded identify (does it look like one, where is its
 * data fork) and the fork is checked again where it is taken.  Offsets and
 * lengths are 64-bit and checked as off <= len && n <= len - off.
 */
#ifndef PNTG_HOSTCORE_IDENTIFY_H
#define PNTG_HOSTCORE_IDENTIFY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pntg_host.h"

namespace pntg {

constexpr size_t kByte65 = 65;  // the filter takes 0x50 here for a MacBinary header

// The bytes the filter is to read for one document.  They are the caller's
// own wherever they can be (a bare or MacBinary document, a fork inside an
// AppleSingle file), so that no copy is made; made holds them when they are
// not (a BinHex decoding, a re-cut).  bytes is valid while the caller's data
// and this record are; a move keeps it valid, a copy would not.
struct Handed {
  const uint8_t *bytes = nullptr;
  size_t size = 0;
  bool zeroByte65 = false;    // byte 65 is read as 0, whatever bytes hold there
  std::vector<uint8_t> made;  // the bytes, when they are not the caller's

  Handed() = default;
  Handed(const Handed &) = delete;
  Handed &operator=(const Handed &) = delete;
  Handed(Handed &&) = default;
  Handed &operator=(Handed &&) = default;

  // The bytes as the filter reads them, byte 65 included.
  std::vector<uint8_t> Read() const;
};

// Identifies the document (as pntg_identify does, into *out) and, when it is
// one the filter can draw, says in *handed what to hand the filter:
//  - a bare data fork: the fork with byte 65 read as 0 (the filter would take
//    0x50 there for a MacBinary header);
//  - a MacBinary document of type PNTG: the MacBinary header and the data
//    fork as they are; the filter skips the header itself;
//  - any other container: its data fork, as for a bare one;
//  - packets that run across row ends, unless PNTG_DECODE_NO_REALIGN: a
//    re-cut copy of the fork in which every row's packets make exactly its
//    72 bytes (out->realigned_rows says how many rows changed).
// With PNTG_DECODE_FORCE a file identified as a MacPaint document is handed
// over as without it; any other (but one too large to read) is handed over
// as given, the filter's own rules throughout, its rows re-cut when they
// run as one stream across the row ends (unless PNTG_DECODE_NO_REALIGN).
// out->first_uncovered_row and out->trailing_bytes are what the packets of
// the handed bytes predict; the reading confirms them.
// Returns PNTG_OK with *handed set, or the status pntg_decode is to return
// (PNTG_E_NOT_MACPAINT, PNTG_E_SIDECAR, PNTG_E_DAMAGED, PNTG_E_TOO_LARGE,
// PNTG_E_MEMORY, PNTG_E_ARGUMENT) with out->reason saying why, and *handed
// empty.
// May throw std::bad_alloc; the caller catches it.
int Prepare(const uint8_t *data, size_t size, const char *name, const uint8_t *sidecar, size_t sidecarSize,
            uint32_t flags, PntgIdentity *out, Handed *handed);

// ------------------------------------------------------------- the rows

constexpr size_t kHeaderBytes = 512;  // the MacPaint header: version, 38 patterns, padding
constexpr int kRows = PNTG_HEIGHT;
constexpr size_t kRowBytes = PNTG_ROW_BYTES;

// What the packets from offset 512 of a data fork say, read two ways: row by
// row as the filter reads them (a row ends with the packet that fills it,
// whatever that packet makes beyond it), and as one continuous stream of
// 51,840 bytes.
struct PacketScan {
  // Row by row.
  int rowsCovered = 0;        // rows whose packets lie wholly in the fork
  int firstUncoveredRow = 0;  // 1 to 720: the first row that reads past the end; 0 none
  int crossingRows = 0;       // covered rows whose last packet makes more than the row needs
  int exactRows = 0;          // covered rows whose packets make exactly 72 bytes
  uint64_t rowEnd = 0;        // where row 720's last packet ends (when all rows are covered)
  // As one stream (read only when some rows cross).
  bool streamCovered = false;  // the stream makes 51,840 bytes within the fork
  uint64_t streamEnd = 0;      // where its last packet ends
  int streamCrossings = 0;     // row ends 1 to 719 that fall inside a packet
  // The verdict.
  bool recut = false;      // the fork is one stream across row ends: re-cut it
  bool zeroData = false;   // every byte from 512 on is 0
  int64_t trailing = 0;    // bytes after the image data, by the reading chosen
  int firstUncovered = 0;  // by the reading chosen
  int realigned = 0;       // rows re-cut (streamCrossings when recut)
};

// Scans fork[0, size); fork is a whole data fork (its 512-byte header first).
// When recut is given, it receives, when the verdict is recut, `front` bytes
// of room for the caller's headers, then the 720 rows of the fork read as one
// stream, each row's packets cut so that they make exactly its 72 bytes
// (cut from what the reading of the stream noted); otherwise it is left
// empty.  With recut given and a stream that runs across row ends, makes
// exactly 51,840 bytes and is followed by nothing but zero bytes, the verdict is recut whatever the rest of the
// row-by-row reading says, so that reading stops where it first overshoots:
// rowsCovered, exactRows, crossingRows, firstUncoveredRow and rowEnd then
// describe only the rows before that.  Every other field is as without recut.
PacketScan ScanPackets(const uint8_t *fork, size_t size, std::vector<uint8_t> *recut = nullptr, size_t front = 0);

// ------------------------------------------------------------ containers

// A Mac file's Finder facts, from whichever container holds them.
struct MacFacts {
  std::string name;  // UTF-8
  char type[5] = {};
  char creator[5] = {};
  bool hasType = false;
  int64_t created = 0, modified = 0;  // seconds since 1970
  int hasDates = 0;                   // bit 0 created, bit 1 modified
  bool localTime = false;
};

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection): MacBinary II's
// header check and BinHex 4.0's three checks.
uint16_t Crc16Xmodem(const uint8_t *data, size_t size, uint16_t crc = 0);

struct MacBinary {
  int container = PNTG_CONTAINER_NONE;  // PNTG_CONTAINER_MACBINARY_I, _II or _III
  uint64_t dataOffset = 128;
  uint64_t dataLength = 0;
  uint64_t resourceLength = 0;
  bool forkPastEnd = false;    // the data fork's length runs past the end of the file
  bool lengthInvalid = false;  // the data fork's length is above 0x7FFFFFFF: no Mac wrote it
  bool crcFails = false;       // a II or III header in every other way whose CRC does not match
  MacFacts facts;
};
// True when data looks like a MacBinary header (and *out says which kind).
bool IdentifyMacBinary(const uint8_t *data, size_t size, MacBinary *out);

struct AppleFile {
  bool isDouble = false;  // AppleDouble (0x00051607), else AppleSingle (0x00051600)
  bool hasData = false;   // entry 1 is present
  uint64_t dataOffset = 0, dataLength = 0;
  bool forkPastEnd = false;  // entry 1 begins within the file and its length runs past the end
  std::string damage;        // non-empty: the entry table runs past the end, or entry 1 begins past it
  MacFacts facts;
};
// True when data begins with either magic and its entry table fits.
bool IdentifyAppleFile(const uint8_t *data, size_t size, AppleFile *out);

struct BinHex {
  std::string damage;            // non-empty: which check failed
  bool tooLarge = false;         // decodes to more than the cap
  std::vector<uint8_t> decoded;  // all the text decodes to, when its CRCs match
  uint64_t dataOffset = 0;       // where the data fork is in decoded
  uint64_t dataLength = 0;
  uint64_t resourceLength = 0;
  MacFacts facts;
};
// False when data is not BinHex 4.0 text: the text is looked for at the
// start, or after lines of plain text (mail or news headers), never after
// other bytes.  When it is, decodes it (at most cap bytes) and checks its
// three CRCs; out->damage says which failed.  When it decodes to more than
// cap, out->tooLarge is set and out->decoded holds the first cap bytes.
constexpr size_t kBinHexCap = PNTG_MAX_INPUT;
bool DecodeBinHex(const uint8_t *data, size_t size, BinHex *out, size_t cap = kBinHexCap);

// ------------------------------------------------------------- unwrapping

// Wrappers inside wrappers (a MacBinary file inside BinHex or AppleSingle,
// as some archives hold them) are unwrapped to this depth at most.
constexpr int kMaxWrapDepth = 3;

// What the wrappers around a file come to: the innermost data fork.
struct Unwrapped {
  const uint8_t *fork = nullptr;  // into the input, or into decoded
  size_t size = 0;
  uint64_t forkOffset = 0;              // where the fork begins in the input (outermost layer not encoded)
  bool encoded = false;                 // some layer was BinHex: forkOffset means nothing
  std::vector<uint8_t> decoded;         // the BinHex decoding the fork lies in, when there was one
  std::string layers;                   // the wrappers, outermost first: "BinHex 4.0, MacBinary II"; "" for none
  int container = PNTG_CONTAINER_NONE;  // the outermost wrapper, PNTG_CONTAINER_*; NONE for none
  MacFacts facts;                       // the Finder facts of the innermost wrapper that has them
  std::string damage;                   // a layer failed its checks: which, in one line
  int depth = 0;                        // the number of layers
  int innermost = PNTG_CONTAINER_NONE;  // the innermost wrapper, PNTG_CONTAINER_*
  bool noFork = false;                  // the innermost wrapper holds no data fork (an AppleDouble header)
  uint64_t missing = 0;                 // a header claims this many bytes more than its file holds:
                                        // the fork is what there is
  bool containerFork = false;           // the fork LooksLikeContainer
  const char *foreign = nullptr;        // the fork begins with another format's magic: which (ForeignMagic)
};
// Unwraps data: PNTG_OK with *out set (the data itself, with no layers, when
// it is not wrapped); PNTG_E_DAMAGED with out->damage; PNTG_E_TOO_LARGE when
// a BinHex layer decodes to more than cap (fork and size are then the start
// of its data fork as far as it was decoded, possibly empty, so that a disk
// image can be told by its first bytes and unwrapped again with a larger
// cap).  A fork that is itself a wrapper is unwrapped in turn, to
// kMaxWrapDepth; unwrapping stops at a fork that LooksLikeContainer or that
// begins with another format's magic.  A MacBinary or AppleSingle header
// that claims a longer data fork than its file holds gives what there is
// (out->missing) when that is at least a MacPaint header's 512 bytes and the
// claim is within cap; otherwise the layer is damaged.  May throw
// std::bad_alloc.
int Unwrap(const uint8_t *data, size_t size, size_t cap, Unwrapped *out);

// Identifies a file found on a volume or in an archive: its data fork, named
// name (the path inside; only the extension is read), with the Finder facts
// the volume or archive holds for it (hasType false when it holds none).
// Type PNTG counts for it; another type needs a clear reading, as inside a
// wrapper.  A fork that is itself MacBinary, BinHex or AppleSingle is
// unwrapped as a lone file is.  As pntg_identify, into *out; the facts are
// the record's name, type, creator and dates unless an inner wrapper has
// its own.
int IdentifyMember(const uint8_t *data, size_t size, const char *name, const MacFacts &facts, PntgIdentity *out);
// The same, and what the filter is to be handed, as Prepare.
int PrepareMember(const uint8_t *data, size_t size, const char *name, const MacFacts &facts, uint32_t flags,
                  PntgIdentity *out, Handed *handed);

// ---------------------------------------------------- volumes and archives

// container.cpp.  True when data (a fork, its wrappers taken off) begins as
// a disk image, a volume or an archive does: magic only, cheap.
bool LooksLikeContainer(const uint8_t *data, size_t size);
// For a fork that LooksLikeContainer: fills out's container (VOLUME or
// ARCHIVE) and reason ("a DiskCopy 4.2 image of the MFS volume "Disk": 2
// MacPaint documents, 17 other files"), counting the documents; layers are
// the wrappers around it ("MacBinary III"), named first.  May throw
// std::bad_alloc.
void DescribeContainer(const uint8_t *fork, size_t size, const std::string &layers, PntgIdentity *out);

// ---------------------------------------------------------------- others

// A format that is surely not MacPaint, recognised by the magic at its start
// ("a PNG image"), or null.
const char *ForeignMagic(const uint8_t *data, size_t size);
// Formats that may share their first bytes with a MacPaint header (a PICT
// picture's 512 zero bytes, an HFS volume's boot blocks), by the structure
// further in; null when none fits.
const char *ForeignStructure(const uint8_t *data, size_t size);
// True when the first bytes are text (no zero byte, nearly all printable).
bool LooksLikeText(const uint8_t *data, size_t size);
// What a Mac type code says about a file that is not a picture ("a StuffIt
// archive"), or null for a type it has nothing to say about.
const char *DescribeType(const char *type);

// Mac Roman to UTF-8; control characters are left out.
std::string MacRomanToUtf8(const uint8_t *text, size_t size);
// text with its control characters (below 0x20, and 0x7F) written as \xNN,
// so that a name that may hold any byte keeps a line one line.
std::string EscapeControls(const std::string &text);

}  // namespace pntg

#endif  // PNTG_HOSTCORE_IDENTIFY_H
