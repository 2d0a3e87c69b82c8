// The container readers and the packet scan on hostile and cut input:
// lengths and offsets that point past the end or wrap, every truncation of a
// wrapped document, every character of a BinHex text changed, and the re-cut
// decision on documents that must not be re-cut.  Containers are built here
// (MacBinary II, AppleSingle, BinHex 4.0 without run-length coding) so that
// no tool is needed.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "gtest/gtest.h"
#include "host_internal.h"
#include "identify.h"
#include "pntg_host.h"

namespace {

using fixtures::Bytes;

const std::string kCorpus = PNTG_CORPUS_DIR;

// ------------------------------------------------------------- builders

// A small bare document, packed row by row with fixtures::Pack: white but
// for one byte a row that walks across the picture, about 4 KB.
Bytes SmallDocument() {
  Bytes picture(PNTG_IMAGE_BYTES, 0);
  for (size_t r = 0; r < PNTG_HEIGHT; ++r) picture[r * PNTG_ROW_BYTES + r % PNTG_ROW_BYTES] = static_cast<uint8_t>(r);
  Bytes doc(512, 0);
  doc[3] = 2;
  for (size_t r = 0; r < PNTG_HEIGHT; ++r) fixtures::Pack(picture.data() + r * PNTG_ROW_BYTES, PNTG_ROW_BYTES, &doc);
  return doc;
}

// The picture the filter draws of a document: handed to it as it is, or,
// with flags, through pntg_decode.
Bytes Picture(const PntgHost *host, const Bytes &doc, int flags = -1) {
  Bytes image(PNTG_IMAGE_BYTES);
  PntgIdentity id;
  int status;
  if (flags < 0) {
    pntg::Handed given;
    given.bytes = doc.data();
    given.size = doc.size();
    std::memset(&id, 0, sizeof id);
    status = pntg::ReadHanded(*host, given, image.data(), nullptr, nullptr, &id);
  } else {
    status = pntg_decode(host, doc.data(), doc.size(), nullptr, nullptr, 0, static_cast<uint32_t>(flags), image.data(),
                         nullptr, nullptr, &id);
  }
  return status == PNTG_OK ? image : Bytes();
}

using fixtures::AppleSingle;
using fixtures::BinHex;
using fixtures::BinHexText;
using fixtures::MacBinaryII;
using fixtures::Put32At;

struct Loaded {
  PntgHost *host = nullptr;
  Loaded() {
    char why[256] = "";
    EXPECT_EQ(pntg_host_load(PNTG_TEST_FILTER, &host, why, sizeof why), PNTG_OK) << why;
  }
  ~Loaded() { pntg_host_free(host); }
};

PntgIdentity Identify(const Bytes &b) {
  PntgIdentity id;
  EXPECT_EQ(pntg_identify(b.data(), b.size(), nullptr, nullptr, 0, &id), PNTG_OK);
  return id;
}

// Every case of a table carries its name, and the name ends the test's: a
// failure names its case.
struct ByName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case> &info) const {
    return info.param.name;
  }
};

// The document whole in BinHex, its data length its own.
Bytes WholeBinHex(const Bytes &doc) { return BinHex(doc, static_cast<uint32_t>(doc.size())); }

// ----------------------------------------------------- what we build reads

struct KindCase {
  const char *name;
  Bytes (*file)(const Bytes &doc);  // the document in the container
  int container;
};

std::ostream &operator<<(std::ostream &os, const KindCase &c) { return os << c.name; }

class ContainerKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(ContainerKind, BuiltHereReadAsTheirDocument) {
  const KindCase &c = GetParam();
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes doc = SmallDocument();
  Bytes want = Picture(l.host, doc);
  ASSERT_FALSE(want.empty());
  Bytes file = c.file(doc);
  PntgIdentity id = Identify(file);
  EXPECT_EQ(id.macpaint, 1) << id.reason;
  EXPECT_EQ(id.container, c.container);
  EXPECT_EQ(Picture(l.host, file, 0), want);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContainerKind,
                         ::testing::Values(KindCase{"MacBinaryII", [](const Bytes &doc) { return MacBinaryII(doc); },
                                                    PNTG_CONTAINER_MACBINARY_II},
                                           KindCase{"AppleSingle", [](const Bytes &doc) { return AppleSingle(doc); },
                                                    PNTG_CONTAINER_APPLESINGLE},
                                           KindCase{"BinHex", WholeBinHex, PNTG_CONTAINER_BINHEX}),
                         ByName());

// ------------------------------------------------------- hostile lengths

// The document in MacBinary II, its header claiming length bytes of data
// fork and its CRC made over that.
Bytes MacBinaryClaiming(const Bytes &doc, uint32_t length) {
  Bytes b = MacBinaryII(doc);
  Put32At(&b, 83, length);
  uint16_t crc = pntg::Crc16Xmodem(b.data(), 124);
  b[124] = static_cast<uint8_t>(crc >> 8);
  b[125] = static_cast<uint8_t>(crc);
  return b;
}

// The document in AppleSingle, its data fork's entry saying offset and length.
Bytes AppleSingleEntry(const Bytes &doc, uint32_t offset, uint32_t length) {
  Bytes b = AppleSingle(doc);
  Put32At(&b, 26 + 12 + 4, offset);  // the second entry: the data fork
  Put32At(&b, 26 + 12 + 8, length);
  return b;
}

struct LengthCase {
  const char *name;
  Bytes (*file)(const Bytes &doc);
  int status;
  const char *reason;  // found in the reason
};

std::ostream &operator<<(std::ostream &os, const LengthCase &c) { return os << c.name; }

class ContainerLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ContainerLength, LengthsThatLieAreDamageNotReads) {
  const LengthCase &c = GetParam();
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes file = c.file(SmallDocument());
  PntgIdentity id;
  Bytes image(PNTG_IMAGE_BYTES);
  EXPECT_EQ(pntg_decode(l.host, file.data(), file.size(), nullptr, nullptr, 0, 0, image.data(), nullptr, nullptr, &id),
            c.status)
      << id.reason;
  EXPECT_EQ(id.macpaint, 0);
  EXPECT_NE(id.flags & PNTG_ID_DAMAGED, 0);
  EXPECT_NE(std::string(id.reason).find(c.reason), std::string::npos) << id.reason;
  EXPECT_EQ(std::string(id.reason).find("(the file is damaged)"), std::string::npos) << id.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ContainerLength,
    ::testing::Values(
        LengthCase{"MacBinaryForkOf2GiB", [](const Bytes &doc) { return MacBinaryClaiming(doc, 0x7FFFFFFF); },
                   PNTG_E_DAMAGED, "runs past the end"},
        LengthCase{"MacBinaryForkOf4GiB", [](const Bytes &doc) { return MacBinaryClaiming(doc, 0xFFFFFFFF); },
                   PNTG_E_DAMAGED, "0xFFFFFFFF, is not one a Mac writes"},
        LengthCase{"MacBinaryForkOf0x80000000", [](const Bytes &doc) { return MacBinaryClaiming(doc, 0x80000000); },
                   PNTG_E_DAMAGED, "0x80000000, is not one a Mac writes"},
        LengthCase{"MacBinaryForkClaimedPastTheCap",
                   [](const Bytes &doc) { return MacBinaryClaiming(doc, PNTG_MAX_INPUT + 1u); }, PNTG_E_DAMAGED,
                   "runs past the end"},
        LengthCase{"MacBinaryForkWithNoRoomForAMacPaintHeader",
                   [](const Bytes &doc) {
                     Bytes b = MacBinaryClaiming(doc, 4000);
                     b.resize(128 + 511);
                     return b;
                   },
                   PNTG_E_DAMAGED, "runs past the end"},
        LengthCase{"AppleSingleForkOffsetThatWraps",
                   [](const Bytes &doc) { return AppleSingleEntry(doc, 0xFFFFFFF0u, 0x20); }, PNTG_E_DAMAGED,
                   "runs past the end"},
        LengthCase{"AppleSingleForkOf4GiB", [](const Bytes &doc) { return AppleSingleEntry(doc, 50, 0xFFFFFFFFu); },
                   PNTG_E_DAMAGED, "runs past the end"},
        LengthCase{"AppleSingleWith65535Entries",
                   [](const Bytes &doc) {
                     Bytes b = AppleSingle(doc);
                     b[24] = 0xFF;
                     b[25] = 0xFF;
                     return b;
                   },
                   PNTG_E_DAMAGED, "table of entries"},
        LengthCase{"BinHexDataLengthOf4GiB", [](const Bytes &doc) { return BinHex(doc, 0xFFFFFFFFu); }, PNTG_E_DAMAGED,
                   "ends inside the data fork"},
        LengthCase{"BinHexDataLengthOneShort",
                   [](const Bytes &doc) { return BinHex(doc, static_cast<uint32_t>(doc.size() - 1)); }, PNTG_E_DAMAGED,
                   "CRC"},
        LengthCase{"BinHexResourceLengthOf4GiB",
                   [](const Bytes &doc) { return BinHex(doc, static_cast<uint32_t>(doc.size()), 0xFFFFFFFFu); },
                   PNTG_E_DAMAGED, "ends inside the resource fork"}),
    ByName());

// The first half of the document: its later rows are missing.
Bytes FirstHalf(const Bytes &doc) { return Bytes(doc.begin(), doc.begin() + static_cast<long>(doc.size() / 2)); }

// The document in MacBinary II, unpadded: the fork ends the file.
Bytes UnpaddedMacBinary(const Bytes &doc) {
  Bytes header = MacBinaryII(doc);
  Bytes macbinary(128 + doc.size());
  std::copy(header.begin(), header.begin() + 128, macbinary.begin());
  std::copy(doc.begin(), doc.end(), macbinary.begin() + 128);
  return macbinary;
}

// b with the length at at set to length, and with seal the MacBinary
// header's CRC made over it.
Bytes Claim(Bytes b, size_t at, uint64_t length, bool seal) {
  Put32At(&b, at, static_cast<uint32_t>(length));
  if (seal) {
    uint16_t crc = pntg::Crc16Xmodem(b.data(), 124);
    b[124] = static_cast<uint8_t>(crc >> 8);
    b[125] = static_cast<uint8_t>(crc);
  }
  return b;
}

constexpr size_t kAppleLength = 26 + 12 + 8;  // AppleSingle(): the second entry's length, the data fork's

// A fork whose header claims more than the file holds, but that holds at
// least a MacPaint header, is read as far as it goes; the reason says by how
// much the header overstates it, and which rows are missing when they are.
struct OverstatedCase {
  const char *name;
  Bytes (*file)(const Bytes &doc);
  uint64_t more;  // the claim beyond the whole fork, when whole
  bool whole;     // the whole fork is there; else the file ends halfway through it
};

std::ostream &operator<<(std::ostream &os, const OverstatedCase &c) { return os << c.name; }

class OverstatedFork : public ::testing::TestWithParam<OverstatedCase> {};

TEST_P(OverstatedFork, OverstatedForksAreReadAsFarAsTheyGo) {
  const OverstatedCase &c = GetParam();
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes doc = SmallDocument();
  Bytes whole = Picture(l.host, doc);
  Bytes cut = FirstHalf(doc);
  Bytes cutPicture = Picture(l.host, cut, 0);
  PntgIdentity cutId = Identify(cut);
  ASSERT_EQ(cutId.macpaint, 1) << cutId.reason;
  ASSERT_GT(cutId.first_uncovered_row, 0);
  Bytes file = c.file(doc);
  const uint64_t missing = c.whole ? c.more : doc.size() - cut.size();
  PntgIdentity id;
  Bytes image(PNTG_IMAGE_BYTES);
  ASSERT_EQ(pntg_decode(l.host, file.data(), file.size(), nullptr, nullptr, 0, 0, image.data(), nullptr, nullptr, &id),
            PNTG_OK)
      << id.reason;
  EXPECT_NE(id.flags & PNTG_ID_FORK_SHORT, 0);
  EXPECT_EQ(id.flags & PNTG_ID_DAMAGED, 0);
  std::string claims = "the header claims " + std::to_string(missing) + (missing == 1 ? " byte" : " bytes") +
                       " more than the file holds";
  EXPECT_NE(std::string(id.reason).find(claims), std::string::npos) << id.reason;
  EXPECT_EQ(std::string(id.reason).find("missing") != std::string::npos, !c.whole) << id.reason;
  EXPECT_EQ(image, c.whole ? whole : cutPicture);
  EXPECT_EQ(id.first_uncovered_row, c.whole ? 0 : cutId.first_uncovered_row);
}

INSTANTIATE_TEST_SUITE_P(
    Forks, OverstatedFork,
    ::testing::Values(
        OverstatedCase{"MacBinaryIIOneByteMore",
                       [](const Bytes &doc) { return Claim(UnpaddedMacBinary(doc), 83, doc.size() + 1, true); }, 1,
                       true},
        OverstatedCase{"MacBinaryII128BytesMore",
                       [](const Bytes &doc) { return Claim(UnpaddedMacBinary(doc), 83, doc.size() + 128, true); }, 128,
                       true},
        OverstatedCase{"MacBinaryIICutShort",
                       [](const Bytes &doc) {
                         Bytes macbinary = UnpaddedMacBinary(doc);
                         return Bytes(macbinary.begin(),
                                      macbinary.begin() + 128 + static_cast<long>(FirstHalf(doc).size()));
                       },
                       0, false},
        OverstatedCase{
            "AppleSingle100000BytesMore",
            [](const Bytes &doc) { return Claim(AppleSingle(doc), kAppleLength, doc.size() + 100000, false); }, 100000,
            true},
        OverstatedCase{"AppleSingleCutShort",
                       [](const Bytes &doc) {
                         Bytes apple = AppleSingle(doc);
                         return Bytes(apple.begin(),
                                      apple.end() - static_cast<long>(doc.size() - FirstHalf(doc).size()));
                       },
                       0, false}),
    ByName());

TEST(Containers, InputPastTheCapIsRefusedUpFront) {
  // More than the cap as given, and a BinHex text that decodes past it: one
  // byte and a 0x90 run of it, 4 characters for 255 bytes.
  Bytes big(PNTG_MAX_INPUT + size_t{1}, 0);
  PntgIdentity id;
  EXPECT_EQ(pntg_identify(big.data(), big.size(), nullptr, nullptr, 0, &id), PNTG_E_TOO_LARGE);
  EXPECT_EQ(id.macpaint, 0);

  Bytes coded;
  for (size_t i = 0; i < PNTG_MAX_INPUT / 255 + 16; ++i) coded.insert(coded.end(), {0x41, 0x90, 0xFF});
  Bytes hqx = BinHexText(coded);
  ASSERT_LT(hqx.size(), PNTG_MAX_INPUT);
  EXPECT_EQ(pntg_identify(hqx.data(), hqx.size(), nullptr, nullptr, 0, &id), PNTG_OK);
  EXPECT_EQ(id.macpaint, 0);
  EXPECT_NE(std::string(id.reason).find("more than"), std::string::npos) << id.reason;
}

// ---------------------------------------------------------- truncation

// No proper prefix of BinHex text is taken for a document.  A prefix of a
// MacBinary or AppleSingle file is damage while its fork cannot hold a
// MacPaint header; past that it is read as far as it goes, its header
// overstating the fork by exactly what was cut, or refused for its rows.
struct TruncationCase {
  const char *name;
  Bytes (*file)(const Bytes &doc);
  size_t (*fork)(size_t file, size_t doc);   // where the data fork begins
  size_t (*whole)(size_t file, size_t doc);  // the shortest prefix that holds the whole data fork and every check
  bool checked;                              // every byte is under a CRC: every prefix refused
};

std::ostream &operator<<(std::ostream &os, const TruncationCase &c) { return os << c.name; }

class ContainerTruncation : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(ContainerTruncation, EveryTruncationIsRefusedOrSaid) {
  const TruncationCase &c = GetParam();
  Bytes doc = SmallDocument();
  Bytes file = c.file(doc);
  const size_t fork = c.fork(file.size(), doc.size()), whole = c.whole(file.size(), doc.size());
  size_t read = 0;
  for (size_t n = 0; n < whole - 2; ++n) {
    PntgIdentity id;
    ASSERT_EQ(pntg_identify(file.data(), n, nullptr, nullptr, 0, &id), PNTG_OK);
    if (c.checked || n < fork + 512) {
      ASSERT_EQ(id.macpaint, 0) << "prefix of " << n << " bytes: " << id.reason;
      continue;
    }
    if (id.macpaint == 0) continue;
    read++;
    ASSERT_NE(id.flags & PNTG_ID_FORK_SHORT, 0) << "prefix of " << n << " bytes: " << id.reason;
    std::string claims = "claims " + std::to_string(doc.size() - (n - fork)) + " bytes more";
    ASSERT_NE(std::string(id.reason).find(claims), std::string::npos) << "prefix of " << n << ": " << id.reason;
  }
  if (!c.checked) {
    EXPECT_GT(read, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ContainerTruncation,
    ::testing::Values(TruncationCase{"MacBinaryII", [](const Bytes &doc) { return MacBinaryII(doc); },
                                     [](size_t, size_t) -> size_t { return 128; },
                                     [](size_t, size_t doc) -> size_t { return 128 + doc; }, false},
                      TruncationCase{"AppleSingle", [](const Bytes &doc) { return AppleSingle(doc); },
                                     [](size_t file, size_t doc) -> size_t { return file - doc; },
                                     [](size_t file, size_t) -> size_t { return file; }, false},
                      TruncationCase{"BinHex", WholeBinHex, [](size_t, size_t) -> size_t { return 0; },
                                     [](size_t file, size_t) -> size_t { return file; }, true}),
    ByName());

// The same BinHex text laid out in lines of other lengths and with other
// line ends and blanks (as mail and other systems leave it), whose breaks
// fall at every place in the blocks the decoder takes at once: the same
// document each time.
struct LayoutCase {
  const char *name;
  size_t line;  // characters a line; 0: one line
  const char *end;
};

std::ostream &operator<<(std::ostream &os, const LayoutCase &c) { return os << c.name; }

class BinHexLineLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BinHexLineLayout, BinHexLineLayoutsReadAsTheSameDocument) {
  const LayoutCase &c = GetParam();
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes doc = SmallDocument();
  Bytes want = Picture(l.host, doc);
  ASSERT_FALSE(want.empty());
  const std::string hqx = [&doc] {
    Bytes b = WholeBinHex(doc);
    return std::string(b.begin(), b.end());
  }();
  const size_t open = hqx.find("\n:") + 2, close = hqx.rfind(':');
  std::string coded;
  for (size_t i = open; i < close; ++i) {
    if (hqx[i] != '\n') coded += hqx[i];
  }
  std::string text = "(This file must be converted with BinHex 4.0)" + std::string(c.line != 0 ? c.end : "\n") + ":";
  for (size_t i = 0; i < coded.size(); ++i) {
    text += coded[i];
    if (c.line != 0 && (i + 2) % c.line == 0) text += c.end;  // the colon counts on the first line
  }
  text += ":" + std::string(c.end);
  Bytes file(text.begin(), text.end());
  PntgIdentity id = Identify(file);
  EXPECT_EQ(id.macpaint, 1) << id.reason;
  EXPECT_EQ(id.container, PNTG_CONTAINER_BINHEX);
  EXPECT_EQ(Picture(l.host, file, 0), want);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BinHexLineLayout,
    ::testing::Values(LayoutCase{"Lines64EndingCr", 64, "\r"}, LayoutCase{"Lines64EndingCrLf", 64, "\r\n"},
                      LayoutCase{"Lines76EndingLf", 76, "\n"}, LayoutCase{"Lines63EndingLfLf", 63, "\n\n"},
                      LayoutCase{"Lines64EndingBlanksLf", 64, "  \t\n"}, LayoutCase{"Lines13EndingCrLf", 13, "\r\n"},
                      LayoutCase{"Lines7EndingLf", 7, "\n"}, LayoutCase{"Lines31EndingCrLf", 31, "\r\n"},
                      LayoutCase{"OneLine", 0, ""}),
    ByName());

// Every character of the coded text changed to another of the alphabet:
// the reading is refused, or (where the change falls in bits that carry
// nothing) the very same picture.  Never a different picture.
TEST(Containers, BinHexCharacterChangedIsNeverAWrongPicture) {
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes doc = SmallDocument();
  Bytes want = Picture(l.host, doc);
  Bytes hqx = BinHex(doc, static_cast<uint32_t>(doc.size()));
  size_t start = std::string(hqx.begin(), hqx.end()).find('\n') + 2;
  size_t refused = 0;
  Bytes image(PNTG_IMAGE_BYTES);
  for (size_t i = start; i + 2 < hqx.size(); ++i) {
    if (hqx[i] == '\n') continue;
    Bytes bad = hqx;
    bad[i] = bad[i] == 'r' ? '!' : 'r';
    PntgIdentity id;
    ASSERT_EQ(pntg_identify(bad.data(), bad.size(), nullptr, nullptr, 0, &id), PNTG_OK);
    if (id.macpaint == 0) {
      refused++;
      continue;
    }
    ASSERT_EQ(pntg_decode(l.host, bad.data(), bad.size(), nullptr, nullptr, 0, 0, image.data(), nullptr, nullptr, &id),
              PNTG_OK);
    ASSERT_EQ(image, want) << "character " << i << " changed, read as " << id.reason;
  }
  EXPECT_GT(refused, hqx.size() / 2);
}

// ----------------------------------------------------------- the re-cut

// The corpus document, its rows packed again as one stream across the row
// ends, and its rows' last packets made to overshoot; each with what may
// follow it.
struct Streams {
  Bytes doc, stream, padded, junk, overlong, overlongCut, overlongZeros;
};

Streams MakeStreams(const Bytes &doc, const Bytes &picture) {
  Streams s;
  s.doc = doc;
  s.stream = fixtures::StreamDocument(doc, picture);
  s.overlong = fixtures::OverlongRowsDocument(doc, picture);
  s.padded = s.stream;
  s.padded.resize((s.padded.size() + 511) / 512 * 512 + 512, 0);
  s.junk = s.stream;
  s.junk.push_back(0x47);  // a byte after the stream that is not padding
  s.overlongCut.assign(s.overlong.begin(), s.overlong.begin() + static_cast<long>(s.overlong.size() * 8 / 10));
  s.overlongZeros = s.overlong;
  s.overlongZeros.insert(s.overlongZeros.end(), 4096, 0);
  return s;
}

struct RecutCase {
  const char *name;
  Bytes Streams::*doc;
  bool recut;
  int64_t (*trailing)(const Streams &s);  // the bytes after the rows; -1: not checked
  bool asWritten;                         // not re-cut, and read row by row as written it is the picture
};

std::ostream &operator<<(std::ostream &os, const RecutCase &c) { return os << c.name; }

class PacketScanDocument : public ::testing::TestWithParam<RecutCase> {};

TEST_P(PacketScanDocument, ReCutOnlyWhatWasPackedAsOneStream) {
  const RecutCase &c = GetParam();
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes doc = fixtures::ReadAll(kCorpus + "/ciderpress2_escherwater.mac");
  if (doc.empty()) GTEST_SKIP() << "the corpus is not at " << kCorpus;
  Bytes picture = Picture(l.host, doc);
  ASSERT_FALSE(picture.empty());
  const Streams s = MakeStreams(doc, picture);
  const Bytes &file = s.*c.doc;
  pntg::PacketScan scan = pntg::ScanPackets(file.data(), file.size());
  EXPECT_EQ(scan.recut, c.recut);
  const int64_t trailing = c.trailing(s);
  if (trailing >= 0) {
    EXPECT_EQ(scan.trailing, trailing);
  }
  if (c.recut) {
    EXPECT_GT(scan.realigned, 0);
    EXPECT_EQ(Picture(l.host, file, 0), picture);
  } else if (c.asWritten) {
    // Read row by row as written, and that is the picture.
    EXPECT_EQ(scan.firstUncovered, 0);
    EXPECT_EQ(Picture(l.host, file, 0), picture);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, PacketScanDocument,
    ::testing::Values(
        RecutCase{"Conforming", &Streams::doc, false,
                  [](const Streams &s) { return static_cast<int64_t>(s.doc.size()) - 39363; }, true},
        RecutCase{"OneStream", &Streams::stream, true, [](const Streams &) { return int64_t{0}; }, false},
        RecutCase{"OneStreamPaddedWithZeros", &Streams::padded, true,
                  [](const Streams &s) { return static_cast<int64_t>(s.padded.size() - s.stream.size()); }, false},
        RecutCase{"OneStreamThenAByteThatIsNotPadding", &Streams::junk, false,
                  [](const Streams &) { return int64_t{-1}; }, false},
        RecutCase{"RowsWhoseLastPacketOvershoots", &Streams::overlong, false,
                  [](const Streams &) { return int64_t{0}; }, true},
        RecutCase{"OvershootingRowsCutShort", &Streams::overlongCut, false, [](const Streams &) { return int64_t{0}; },
                  false},
        RecutCase{"OvershootingRowsPaddedWithZeros", &Streams::overlongZeros, false,
                  [](const Streams &) { return int64_t{4096}; }, true}),
    ByName());

// ------------------------------------------------ what the filter is handed

// The small document as it is, with byte 65 'P', with byte 65 0 (as the
// fork is handed over), and in each container.
struct Handing {
  Bytes doc, byte65, zeroed, macbinary, asIs, bina, apple, binhex;
};

Handing MakeHanding() {
  Handing h;
  h.doc = SmallDocument();
  h.byte65 = h.doc;
  h.byte65[65] = 'P';
  h.zeroed = h.doc;  // byte 65 of the fork, as handed over
  h.zeroed[65] = 0;
  h.macbinary = MacBinaryII(h.doc);
  h.asIs.assign(h.macbinary.begin(), h.macbinary.begin() + 128 + static_cast<long>(h.doc.size()));
  h.bina = MacBinaryII(h.byte65, "BINA");
  h.apple = AppleSingle(h.byte65);
  h.binhex = BinHex(h.byte65, static_cast<uint32_t>(h.byte65.size()));
  return h;
}

struct HandedCase {
  const char *name;
  Bytes Handing::*file;
  Bytes Handing::*handed;
  bool inPlace;  // handed over from within the file itself
};

std::ostream &operator<<(std::ostream &os, const HandedCase &c) { return os << c.name; }

class PrepareFile : public ::testing::TestWithParam<HandedCase> {};

TEST_P(PrepareFile, WhatTheFilterIsHanded) {
  const HandedCase &c = GetParam();
  const Handing h = MakeHanding();
  const Bytes &file = h.*c.file, &want = h.*c.handed;
  PntgIdentity id;
  pntg::Handed handed;
  ASSERT_EQ(pntg::Prepare(file.data(), file.size(), nullptr, nullptr, 0, 0, &id, &handed), PNTG_OK) << id.reason;
  EXPECT_EQ(handed.Read(), want);
  // What lies whole in the file is handed over in place, not copied.
  if (c.inPlace) {
    EXPECT_TRUE(handed.made.empty() && handed.bytes >= file.data() &&
                handed.bytes + handed.size <= file.data() + file.size());
  }
  // Forced, a document is handed over as it is without force.
  pntg::Handed forced;
  ASSERT_EQ(pntg::Prepare(file.data(), file.size(), nullptr, nullptr, 0, PNTG_DECODE_FORCE, &id, &forced), PNTG_OK);
  EXPECT_EQ(forced.Read(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PrepareFile,
    ::testing::Values(HandedCase{"BareFork", &Handing::doc, &Handing::zeroed, true},
                      HandedCase{"BareForkWhoseByte65IsP", &Handing::byte65, &Handing::zeroed, true},
                      HandedCase{"MacBinaryOfTypePntgAsItIsLessItsPadding", &Handing::macbinary, &Handing::asIs, true},
                      HandedCase{"MacBinaryOfAnotherTypeItsFork", &Handing::bina, &Handing::zeroed, true},
                      HandedCase{"AppleSingleItsFork", &Handing::apple, &Handing::zeroed, true},
                      HandedCase{"BinHexItsFork", &Handing::binhex, &Handing::zeroed, false}),
    ByName());

// Forced, a file that is not taken for a document goes over as given, and
// rows packed as one stream across the row ends are still re-cut unless the
// re-cut is turned off.
struct NotDocuments {
  Bytes text, damaged, pict;
};

NotDocuments MakeNotDocuments(const Bytes &stream) {
  NotDocuments n;
  std::string note = "Not a picture at all, a note.\n";
  for (int i = 0; i < 100; ++i) n.text.insert(n.text.end(), note.begin(), note.end());
  n.damaged = MacBinaryII(stream);
  n.damaged[2] ^= 0x20;   // the header's CRC fails: the filter skips the header itself (byte 65 'P')
  n.pict.assign(600, 0);  // 512 zero bytes, then a PICT frame: a PICT picture, not a document
  const uint8_t frame[] = {0, 10, 0, 0, 0, 0, 0, 8, 0, 8, 0x11, 0x01};
  std::memcpy(n.pict.data() + 512, frame, sizeof frame);
  return n;
}

struct ForcedCase {
  const char *name;
  Bytes NotDocuments::*file;
  bool recut;
};

std::ostream &operator<<(std::ostream &os, const ForcedCase &c) { return os << c.name; }

class PrepareForcedFile : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(PrepareForcedFile, ForcedFilesGoOverAsGivenAndAreStillReCut) {
  const ForcedCase &c = GetParam();
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes doc = SmallDocument();
  Bytes picture = Picture(l.host, doc);
  const NotDocuments n = MakeNotDocuments(fixtures::StreamDocument(doc, picture));
  const Bytes &file = n.*c.file;
  PntgIdentity id;
  pntg::Handed handed;
  EXPECT_NE(pntg::Prepare(file.data(), file.size(), nullptr, nullptr, 0, 0, &id, &handed), PNTG_OK);
  ASSERT_EQ(pntg::Prepare(file.data(), file.size(), nullptr, nullptr, 0, PNTG_DECODE_FORCE, &id, &handed), PNTG_OK);
  EXPECT_EQ(id.macpaint, 0);
  EXPECT_EQ(id.realigned_rows > 0, c.recut);
  if (!c.recut) {
    EXPECT_EQ(handed.Read(), file);
    return;
  }
  EXPECT_EQ(Picture(l.host, file, PNTG_DECODE_FORCE), picture);
  EXPECT_NE(Picture(l.host, file, PNTG_DECODE_FORCE | PNTG_DECODE_NO_REALIGN), picture);
  ASSERT_EQ(pntg::Prepare(file.data(), file.size(), nullptr, nullptr, 0, PNTG_DECODE_FORCE | PNTG_DECODE_NO_REALIGN,
                          &id, &handed),
            PNTG_OK);
  EXPECT_EQ(handed.Read(), file);
}

INSTANTIATE_TEST_SUITE_P(Files, PrepareForcedFile,
                         ::testing::Values(ForcedCase{"TextFile", &NotDocuments::text, false},
                                           ForcedCase{"MacBinaryWhoseCrcFailsAStreamInside", &NotDocuments::damaged,
                                                      true},
                                           ForcedCase{"PictPicture", &NotDocuments::pict, false}),
                         ByName());

// The document's first 8 rows, whole: too little to go on alone.
Bytes FirstEightRows(const Bytes &doc) {
  size_t pos = 512;
  for (int r = 0; r < 8; ++r) {
    size_t made = 0;
    while (made < PNTG_ROW_BYTES) {
      uint8_t h = doc[pos];
      made += h & 0x80 ? 257u - h : h + 1u;
      pos += h & 0x80 ? 2u : h + 2u;
    }
  }
  return Bytes(doc.begin(), doc.begin() + static_cast<long>(pos));
}

// A "._" sidecar's type is evidence for its data file: a document cut after
// a few rows is too little to go on alone, and enough with a sidecar that
// says PNTG; a sidecar of another type does not help.
struct Sidecars {
  Bytes pntg, text;
};

struct SidecarCase {
  const char *name;
  Bytes Sidecars::*sidecar;  // null for none
  int macpaint;
  int container;
};

std::ostream &operator<<(std::ostream &os, const SidecarCase &c) { return os << c.name; }

class SidecarType : public ::testing::TestWithParam<SidecarCase> {};

TEST_P(SidecarType, ItsTypeIsEvidenceForTheDataFile) {
  const SidecarCase &c = GetParam();
  Bytes cut = FirstEightRows(SmallDocument());
  const Sidecars s{fixtures::AppleFile(true, {{9, fixtures::FinderInfo("PNTG", "MPNT")}}),
                   fixtures::AppleFile(true, {{9, fixtures::FinderInfo("TEXT", "ttxt")}})};
  const Bytes *sidecar = c.sidecar != nullptr ? &(s.*c.sidecar) : nullptr;
  PntgIdentity id;
  ASSERT_EQ(pntg_identify(cut.data(), cut.size(), "picture", sidecar ? sidecar->data() : nullptr,
                          sidecar ? sidecar->size() : 0, &id),
            PNTG_OK);
  EXPECT_EQ(id.macpaint, c.macpaint) << id.reason << " (score " << id.score << ")";
  EXPECT_EQ(id.container, c.container);
  if (c.macpaint) {
    EXPECT_EQ(id.first_uncovered_row, 9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sidecars, SidecarType,
    ::testing::Values(SidecarCase{"Alone", nullptr, 0, PNTG_CONTAINER_NONE},
                      SidecarCase{"WithASidecarOfTypePntg", &Sidecars::pntg, 1, PNTG_CONTAINER_RAW_SIDECAR},
                      SidecarCase{"WithASidecarOfTypeText", &Sidecars::text, 0, PNTG_CONTAINER_RAW_SIDECAR}),
    ByName());

// ------------------------------------------------------------ members

// A file on a volume or in an archive, with the Finder facts kept there: type
// PNTG counts as a sidecar's does, another type needs a clear reading, no
// type leaves the name's extension; a member that is itself wrapped is
// unwrapped, and its wrapper's facts are its own.
struct MemberFiles {
  Bytes cut, doc, wrapped, binhex;
};

// The facts a volume keeps for the member: its name, a date, and the type
// when there is one (creator MPNT).
pntg::MacFacts VolumeFacts(const char *type) {
  pntg::MacFacts f;
  f.name = "Art";
  if (type != nullptr) {
    std::memcpy(f.type, type, 4);
    std::memcpy(f.creator, "MPNT", 4);
    f.hasType = true;
  }
  f.modified = 1000000;
  f.hasDates = 2;
  return f;
}

struct MemberCase {
  const char *name;
  Bytes MemberFiles::*file;
  const char *path;
  const char *type;  // the volume's type for it; null for none
  int macpaint;
  int container;
  const char *reason;
  const char *recordName;  // the record's name
};

std::ostream &operator<<(std::ostream &os, const MemberCase &c) { return os << c.name; }

class MemberFacts : public ::testing::TestWithParam<MemberCase> {};

TEST_P(MemberFacts, JudgedWithTheFactsTheirVolumeKeeps) {
  const MemberCase &c = GetParam();
  MemberFiles m;
  m.doc = SmallDocument();
  m.cut = FirstEightRows(m.doc);
  m.wrapped = MacBinaryII(m.doc);
  m.binhex = WholeBinHex(m.doc);
  const Bytes &file = m.*c.file;
  PntgIdentity id;
  ASSERT_EQ(pntg::IdentifyMember(file.data(), file.size(), c.path, VolumeFacts(c.type), &id), PNTG_OK);
  EXPECT_EQ(id.macpaint, c.macpaint) << id.reason << " (score " << id.score << ")";
  EXPECT_EQ(id.container, c.container);
  EXPECT_NE(std::string(id.reason).find(c.reason), std::string::npos) << id.reason;
  EXPECT_STREQ(id.name, c.recordName);
  EXPECT_EQ(id.has_dates & 2, 2);  // a wrapper without dates keeps the volume's
  // PrepareMember agrees, and hands over the fork as a lone file's.
  PntgIdentity prepared;
  pntg::Handed handed;
  int status = pntg::PrepareMember(file.data(), file.size(), c.path, VolumeFacts(c.type), 0, &prepared, &handed);
  EXPECT_EQ(status, c.macpaint ? PNTG_OK : PNTG_E_NOT_MACPAINT) << prepared.reason;
  EXPECT_EQ(std::memcmp(&prepared, &id, sizeof id), 0);
  if (c.macpaint) {
    PntgIdentity alone;
    pntg::Handed lone;
    if (pntg::Prepare(file.data(), file.size(), nullptr, nullptr, 0, 0, &alone, &lone) == PNTG_OK) {
      EXPECT_EQ(handed.Read(), lone.Read());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Members, MemberFacts,
    ::testing::Values(MemberCase{"FragmentOfTypePntg", &MemberFiles::cut, "Art", "PNTG", 1, PNTG_CONTAINER_RAW,
                                 "a MacPaint document", "Art"},
                      MemberCase{"FragmentOfTypeText", &MemberFiles::cut, "Art", "TEXT", 0, PNTG_CONTAINER_NONE,
                                 "type 'TEXT': not a picture", "Art"},
                      MemberCase{"FragmentOfNoType", &MemberFiles::cut, "pics/art", nullptr, 0, PNTG_CONTAINER_NONE,
                                 "unrecognised data", "Art"},
                      MemberCase{"DocumentOfTypeText", &MemberFiles::doc, "Art", "TEXT", 1, PNTG_CONTAINER_RAW,
                                 "a MacPaint document (type 'TEXT')", "Art"},
                      MemberCase{"DocumentOfNoType", &MemberFiles::doc, "pics/art.mac", nullptr, 1, PNTG_CONTAINER_RAW,
                                 "a MacPaint document", "Art"},
                      MemberCase{"MacBinaryOfTypePntgOnAVolumeThatSaysBina", &MemberFiles::wrapped, "art.bin", "BINA",
                                 1, PNTG_CONTAINER_MACBINARY_II, "a MacPaint document (MacBinary II)", "doc"},
                      MemberCase{"BinHexOfNoType", &MemberFiles::binhex, "art.hqx", nullptr, 1, PNTG_CONTAINER_BINHEX,
                                 "a MacPaint document (BinHex 4.0)", "doc"}),
    ByName());

// --------------------------------------------------------------- CRC-16

// The CRC against the definition, a bit at a time: every length up to a few
// blocks of the wide paths, at every alignment, from several starting
// values, so that the folding, the tables and the tails all agree.
uint16_t CrcByBits(const uint8_t *data, size_t size, uint16_t crc) {
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

TEST(Containers, CrcMatchesItsDefinition) {
  Bytes data(300 + 8);
  uint32_t x = 0x12345678;
  for (uint8_t &b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  // The check value of CRC-16/XMODEM.
  const char *nine = "123456789";
  EXPECT_EQ(pntg::Crc16Xmodem(reinterpret_cast<const uint8_t *>(nine), 9), 0x31C3);
  for (uint16_t start : {0x0000, 0xFFFF, 0x1D0F, 0x8000}) {
    for (size_t offset = 0; offset < 5; ++offset) {
      for (size_t size = 0; size + offset <= data.size() && size <= 300; ++size) {
        ASSERT_EQ(pntg::Crc16Xmodem(data.data() + offset, size, start), CrcByBits(data.data() + offset, size, start))
            << "size " << size << ", offset " << offset << ", start " << start;
      }
    }
  }
}

}  // namespace
