// The container readers and the packet scan on hostile and cut input:
// lengths and offsets that point past the end or wrap, every truncation of a
// wrapped document, every character of a BinHex text changed, and the re-cut
// decision on documents that must not be re-cut.  Containers are built here
// (MacBinary II, AppleSingle, BinHex 4.0 without run-length coding) so that
// no tool is needed.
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

// ----------------------------------------------------- what we build reads

TEST(Containers, BuiltHereReadAsTheirDocument) {
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes doc = SmallDocument();
  Bytes want = Picture(l.host, doc);
  ASSERT_FALSE(want.empty());
  const struct {
    const char *label;
    Bytes file;
    int container;
  } kCases[] = {
      {"MacBinary II", MacBinaryII(doc), PNTG_CONTAINER_MACBINARY_II},
      {"AppleSingle", AppleSingle(doc), PNTG_CONTAINER_APPLESINGLE},
      {"BinHex", BinHex(doc, static_cast<uint32_t>(doc.size())), PNTG_CONTAINER_BINHEX},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    PntgIdentity id = Identify(c.file);
    EXPECT_EQ(id.macpaint, 1) << id.reason;
    EXPECT_EQ(id.container, c.container);
    EXPECT_EQ(Picture(l.host, c.file, 0), want);
  }
}

// ------------------------------------------------------- hostile lengths

TEST(Containers, LengthsThatLieAreDamageNotReads) {
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes doc = SmallDocument();
  auto macbinaryLength = [&doc](uint32_t length) {
    Bytes b = MacBinaryII(doc);
    Put32At(&b, 83, length);
    uint16_t crc = pntg::Crc16Xmodem(b.data(), 124);
    b[124] = static_cast<uint8_t>(crc >> 8);
    b[125] = static_cast<uint8_t>(crc);
    return b;
  };
  auto appleEntry = [&doc](uint32_t offset, uint32_t length) {
    Bytes b = AppleSingle(doc);
    Put32At(&b, 26 + 12 + 4, offset);  // the second entry: the data fork
    Put32At(&b, 26 + 12 + 8, length);
    return b;
  };
  Bytes noRoom = macbinaryLength(4000);
  noRoom.resize(128 + 511);
  Bytes manyEntries = AppleSingle(doc);
  manyEntries[24] = 0xFF;
  manyEntries[25] = 0xFF;
  const struct {
    const char *label;
    Bytes file;
    int status;
    const char *reason;
  } kCases[] = {
      {"MacBinary fork of 2 GiB", macbinaryLength(0x7FFFFFFF), PNTG_E_DAMAGED, "runs past the end"},
      {"MacBinary fork of 4 GiB", macbinaryLength(0xFFFFFFFF), PNTG_E_DAMAGED, "0xFFFFFFFF, is not one a Mac writes"},
      {"MacBinary fork of 0x80000000", macbinaryLength(0x80000000), PNTG_E_DAMAGED,
       "0x80000000, is not one a Mac writes"},
      {"MacBinary fork claimed past the cap", macbinaryLength(PNTG_MAX_INPUT + 1u), PNTG_E_DAMAGED,
       "runs past the end"},
      {"MacBinary fork with no room for a MacPaint header", noRoom, PNTG_E_DAMAGED, "runs past the end"},
      {"AppleSingle fork offset that wraps", appleEntry(0xFFFFFFF0u, 0x20), PNTG_E_DAMAGED, "runs past the end"},
      {"AppleSingle fork of 4 GiB", appleEntry(50, 0xFFFFFFFFu), PNTG_E_DAMAGED, "runs past the end"},
      {"AppleSingle with 65535 entries", manyEntries, PNTG_E_DAMAGED, "table of entries"},
      {"BinHex data length of 4 GiB", BinHex(doc, 0xFFFFFFFFu), PNTG_E_DAMAGED, "ends inside the data fork"},
      {"BinHex data length one short", BinHex(doc, static_cast<uint32_t>(doc.size() - 1)), PNTG_E_DAMAGED, "CRC"},
      {"BinHex resource length of 4 GiB", BinHex(doc, static_cast<uint32_t>(doc.size()), 0xFFFFFFFFu), PNTG_E_DAMAGED,
       "ends inside the resource fork"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    PntgIdentity id;
    Bytes image(PNTG_IMAGE_BYTES);
    EXPECT_EQ(
        pntg_decode(l.host, c.file.data(), c.file.size(), nullptr, nullptr, 0, 0, image.data(), nullptr, nullptr, &id),
        c.status)
        << id.reason;
    EXPECT_EQ(id.macpaint, 0);
    EXPECT_NE(id.flags & PNTG_ID_DAMAGED, 0);
    EXPECT_NE(std::string(id.reason).find(c.reason), std::string::npos) << id.reason;
    EXPECT_EQ(std::string(id.reason).find("(the file is damaged)"), std::string::npos) << id.reason;
  }
}

// A fork whose header claims more than the file holds, but that holds at
// least a MacPaint header, is read as far as it goes; the reason says by how
// much the header overstates it, and which rows are missing when they are.
TEST(Containers, OverstatedForksAreReadAsFarAsTheyGo) {
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes doc = SmallDocument();
  Bytes whole = Picture(l.host, doc);
  Bytes cut(doc.begin(), doc.begin() + static_cast<long>(doc.size() / 2));
  Bytes cutPicture = Picture(l.host, cut, 0);
  PntgIdentity cutId = Identify(cut);
  ASSERT_EQ(cutId.macpaint, 1) << cutId.reason;
  ASSERT_GT(cutId.first_uncovered_row, 0);
  Bytes macbinary(128, 0);
  macbinary.insert(macbinary.end(), doc.begin(), doc.end());
  Bytes header = MacBinaryII(doc);
  std::copy(header.begin(), header.begin() + 128, macbinary.begin());  // unpadded: the fork ends the file
  auto claim = [](Bytes b, size_t at, uint64_t length, bool seal) {
    Put32At(&b, at, static_cast<uint32_t>(length));
    if (seal) {
      uint16_t crc = pntg::Crc16Xmodem(b.data(), 124);
      b[124] = static_cast<uint8_t>(crc >> 8);
      b[125] = static_cast<uint8_t>(crc);
    }
    return b;
  };
  Bytes cutMacBinary(macbinary.begin(), macbinary.begin() + 128 + static_cast<long>(cut.size()));
  Bytes apple = AppleSingle(doc);
  const size_t appleLength = 26 + 12 + 8;  // the second entry's length: the data fork
  Bytes cutApple(apple.begin(), apple.end() - static_cast<long>(doc.size() - cut.size()));
  const struct {
    const char *label;
    Bytes file;
    uint64_t missing;
    bool whole;
  } kCases[] = {
      {"MacBinary II, 1 byte more", claim(macbinary, 83, doc.size() + 1, true), 1, true},
      {"MacBinary II, 128 bytes more", claim(macbinary, 83, doc.size() + 128, true), 128, true},
      {"MacBinary II, cut short", cutMacBinary, doc.size() - cut.size(), false},
      {"AppleSingle, 100000 bytes more", claim(apple, appleLength, doc.size() + 100000, false), 100000, true},
      {"AppleSingle, cut short", cutApple, doc.size() - cut.size(), false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    PntgIdentity id;
    Bytes image(PNTG_IMAGE_BYTES);
    ASSERT_EQ(
        pntg_decode(l.host, c.file.data(), c.file.size(), nullptr, nullptr, 0, 0, image.data(), nullptr, nullptr, &id),
        PNTG_OK)
        << id.reason;
    EXPECT_NE(id.flags & PNTG_ID_FORK_SHORT, 0);
    EXPECT_EQ(id.flags & PNTG_ID_DAMAGED, 0);
    std::string claims = "the header claims " + std::to_string(c.missing) + " bytes more than the file holds";
    EXPECT_NE(std::string(id.reason).find(claims), std::string::npos) << id.reason;
    EXPECT_EQ(std::string(id.reason).find("missing") != std::string::npos, !c.whole) << id.reason;
    EXPECT_EQ(image, c.whole ? whole : cutPicture);
    EXPECT_EQ(id.first_uncovered_row, c.whole ? 0 : cutId.first_uncovered_row);
  }
}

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
TEST(Containers, EveryTruncationIsRefusedOrSaid) {
  Bytes doc = SmallDocument();
  const struct {
    const char *label;
    Bytes file;
    size_t fork;   // where the data fork begins
    size_t whole;  // the shortest prefix that holds the whole data fork and every check
    bool checked;  // every byte is under a CRC: every prefix refused
  } kCases[] = {
      {"MacBinary II", MacBinaryII(doc), 128, 128 + doc.size(), false},
      {"AppleSingle", AppleSingle(doc), AppleSingle(doc).size() - doc.size(), AppleSingle(doc).size(), false},
      {"BinHex", BinHex(doc, static_cast<uint32_t>(doc.size())), 0,
       BinHex(doc, static_cast<uint32_t>(doc.size())).size(), true},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    size_t read = 0;
    for (size_t n = 0; n < c.whole - 2; ++n) {
      PntgIdentity id;
      ASSERT_EQ(pntg_identify(c.file.data(), n, nullptr, nullptr, 0, &id), PNTG_OK);
      if (c.checked || n < c.fork + 512) {
        ASSERT_EQ(id.macpaint, 0) << "prefix of " << n << " bytes: " << id.reason;
        continue;
      }
      if (id.macpaint == 0) continue;
      read++;
      ASSERT_NE(id.flags & PNTG_ID_FORK_SHORT, 0) << "prefix of " << n << " bytes: " << id.reason;
      std::string claims = "claims " + std::to_string(doc.size() - (n - c.fork)) + " bytes more";
      ASSERT_NE(std::string(id.reason).find(claims), std::string::npos) << "prefix of " << n << ": " << id.reason;
    }
    if (!c.checked) {
      EXPECT_GT(read, 0u);
    }
  }
}

// The same BinHex text laid out in lines of other lengths and with other
// line ends and blanks (as mail and other systems leave it), whose breaks
// fall at every place in the blocks the decoder takes at once: the same
// document each time.
TEST(Containers, BinHexLineLayoutsReadAsTheSameDocument) {
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes doc = SmallDocument();
  Bytes want = Picture(l.host, doc);
  ASSERT_FALSE(want.empty());
  const std::string hqx = [&doc] {
    Bytes b = BinHex(doc, static_cast<uint32_t>(doc.size()));
    return std::string(b.begin(), b.end());
  }();
  const size_t open = hqx.find("\n:") + 2, close = hqx.rfind(':');
  std::string coded;
  for (size_t i = open; i < close; ++i) {
    if (hqx[i] != '\n') coded += hqx[i];
  }
  const struct {
    const char *label;
    size_t line;  // characters a line; 0: one line
    const char *end;
  } kLayouts[] = {
      {"64 and CR", 64, "\r"},      {"64 and CR LF", 64, "\r\n"},     {"76 and LF", 76, "\n"},
      {"63 and LF LF", 63, "\n\n"}, {"64, blanks, LF", 64, "  \t\n"}, {"13 and CR LF", 13, "\r\n"},
      {"7 and LF", 7, "\n"},        {"31 and CR LF", 31, "\r\n"},     {"one line", 0, ""},
  };
  for (const auto &c : kLayouts) {
    SCOPED_TRACE(c.label);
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
}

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

TEST(PacketScan, ReCutOnlyWhatWasPackedAsOneStream) {
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes doc = fixtures::ReadAll(kCorpus + "/ciderpress2_escherwater.mac");
  if (doc.empty()) GTEST_SKIP() << "the corpus is not at " << kCorpus;
  Bytes picture = Picture(l.host, doc);
  ASSERT_FALSE(picture.empty());
  Bytes stream = fixtures::StreamDocument(doc, picture);
  Bytes overlong = fixtures::OverlongRowsDocument(doc, picture);
  Bytes padded = stream;
  padded.resize((padded.size() + 511) / 512 * 512 + 512, 0);
  Bytes junk = stream;
  junk.push_back(0x47);  // a byte after the stream that is not padding
  Bytes overlongCut(overlong.begin(), overlong.begin() + static_cast<long>(overlong.size() * 8 / 10));
  Bytes overlongZeros = overlong;
  overlongZeros.insert(overlongZeros.end(), 4096, 0);

  const struct {
    const char *label;
    Bytes doc;
    bool recut;
    int64_t trailing;
  } kCases[] = {
      {"conforming", doc, false, static_cast<int64_t>(doc.size()) - 39363},
      {"one stream", stream, true, 0},
      {"one stream, padded with zeros", padded, true, static_cast<int64_t>(padded.size() - stream.size())},
      {"one stream, then a byte that is not padding", junk, false, -1},
      {"rows whose last packet overshoots", overlong, false, 0},
      {"the same, cut short", overlongCut, false, 0},
      {"the same, padded with zeros", overlongZeros, false, 4096},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    pntg::PacketScan scan = pntg::ScanPackets(c.doc.data(), c.doc.size());
    EXPECT_EQ(scan.recut, c.recut);
    if (c.trailing >= 0) {
      EXPECT_EQ(scan.trailing, c.trailing);
    }
    if (c.recut) {
      EXPECT_GT(scan.realigned, 0);
      EXPECT_EQ(Picture(l.host, c.doc, 0), picture);
    } else if (c.doc != junk && c.doc != overlongCut) {
      // Read row by row as written, and that is the picture.
      EXPECT_EQ(scan.firstUncovered, 0);
      EXPECT_EQ(Picture(l.host, c.doc, 0), picture);
    }
  }
}

// ------------------------------------------------ what the filter is handed

TEST(Prepare, WhatTheFilterIsHanded) {
  Bytes doc = SmallDocument();
  Bytes byte65 = doc;
  byte65[65] = 'P';
  Bytes zeroed = doc;  // byte 65 of the fork, as handed over
  zeroed[65] = 0;
  Bytes macbinary = MacBinaryII(doc);
  Bytes asIs(macbinary.begin(), macbinary.begin() + 128 + static_cast<long>(doc.size()));
  Bytes bina = MacBinaryII(byte65, "BINA");
  const struct {
    const char *label;
    Bytes file;
    Bytes handed;
    bool inPlace;  // handed over from within the file itself
  } kCases[] = {
      {"a bare fork", doc, zeroed, true},
      {"a bare fork whose byte 65 is 'P'", byte65, zeroed, true},
      {"MacBinary of type PNTG: as it is, less its padding", macbinary, asIs, true},
      {"MacBinary of another type: its fork", bina, zeroed, true},
      {"AppleSingle: its fork", AppleSingle(byte65), zeroed, true},
      {"BinHex: its fork", BinHex(byte65, static_cast<uint32_t>(byte65.size())), zeroed, false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    PntgIdentity id;
    pntg::Handed handed;
    ASSERT_EQ(pntg::Prepare(c.file.data(), c.file.size(), nullptr, nullptr, 0, 0, &id, &handed), PNTG_OK) << id.reason;
    EXPECT_EQ(handed.Read(), c.handed);
    // What lies whole in the file is handed over in place, not copied.
    if (c.inPlace) {
      EXPECT_TRUE(handed.made.empty() && handed.bytes >= c.file.data() &&
                  handed.bytes + handed.size <= c.file.data() + c.file.size());
    }
    // Forced, a document is handed over as it is without force.
    pntg::Handed forced;
    ASSERT_EQ(pntg::Prepare(c.file.data(), c.file.size(), nullptr, nullptr, 0, PNTG_DECODE_FORCE, &id, &forced),
              PNTG_OK);
    EXPECT_EQ(forced.Read(), c.handed);
  }
}

// Forced, a file that is not taken for a document goes over as given, and
// rows packed as one stream across the row ends are still re-cut unless the
// re-cut is turned off.
TEST(Prepare, ForcedFilesGoOverAsGivenAndAreStillReCut) {
  Loaded l;
  ASSERT_NE(l.host, nullptr);
  Bytes doc = SmallDocument();
  Bytes picture = Picture(l.host, doc);
  Bytes stream = fixtures::StreamDocument(doc, picture);
  std::string note = "Not a picture at all, a note.\n";
  Bytes text;
  for (int i = 0; i < 100; ++i) text.insert(text.end(), note.begin(), note.end());
  Bytes damaged = MacBinaryII(stream);
  damaged[2] ^= 0x20;  // the header's CRC fails: the filter skips the header itself (byte 65 'P')
  Bytes pict(600, 0);  // 512 zero bytes, then a PICT frame: a PICT picture, not a document
  const uint8_t frame[] = {0, 10, 0, 0, 0, 0, 0, 8, 0, 8, 0x11, 0x01};
  std::memcpy(pict.data() + 512, frame, sizeof frame);
  const struct {
    const char *label;
    Bytes file;
    bool recut;
  } kCases[] = {
      {"a text file", text, false},
      {"MacBinary whose CRC fails, a stream inside", damaged, true},
      {"a PICT picture", pict, false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    PntgIdentity id;
    pntg::Handed handed;
    EXPECT_NE(pntg::Prepare(c.file.data(), c.file.size(), nullptr, nullptr, 0, 0, &id, &handed), PNTG_OK);
    ASSERT_EQ(pntg::Prepare(c.file.data(), c.file.size(), nullptr, nullptr, 0, PNTG_DECODE_FORCE, &id, &handed),
              PNTG_OK);
    EXPECT_EQ(id.macpaint, 0);
    EXPECT_EQ(id.realigned_rows > 0, c.recut);
    if (!c.recut) {
      EXPECT_EQ(handed.Read(), c.file);
      continue;
    }
    EXPECT_EQ(Picture(l.host, c.file, PNTG_DECODE_FORCE), picture);
    EXPECT_NE(Picture(l.host, c.file, PNTG_DECODE_FORCE | PNTG_DECODE_NO_REALIGN), picture);
    ASSERT_EQ(pntg::Prepare(c.file.data(), c.file.size(), nullptr, nullptr, 0,
                            PNTG_DECODE_FORCE | PNTG_DECODE_NO_REALIGN, &id, &handed),
              PNTG_OK);
    EXPECT_EQ(handed.Read(), c.file);
  }
}

// A "._" sidecar's type is evidence for its data file: a document cut after
// a few rows is too little to go on alone, and enough with a sidecar that
// says PNTG; a sidecar of another type does not help.
TEST(Sidecar, ItsTypeIsEvidenceForTheDataFile) {
  Bytes doc = SmallDocument();
  size_t pos = 512;
  for (int r = 0; r < 8; ++r) {  // the first 8 rows, whole
    size_t made = 0;
    while (made < PNTG_ROW_BYTES) {
      uint8_t h = doc[pos];
      made += h & 0x80 ? 257u - h : h + 1u;
      pos += h & 0x80 ? 2u : h + 2u;
    }
  }
  Bytes cut(doc.begin(), doc.begin() + static_cast<long>(pos));
  Bytes pntg = fixtures::AppleFile(true, {{9, fixtures::FinderInfo("PNTG", "MPNT")}});
  Bytes text = fixtures::AppleFile(true, {{9, fixtures::FinderInfo("TEXT", "ttxt")}});
  const struct {
    const char *label;
    const Bytes *sidecar;
    int macpaint;
    int container;
  } kCases[] = {
      {"alone", nullptr, 0, PNTG_CONTAINER_NONE},
      {"with a sidecar of type PNTG", &pntg, 1, PNTG_CONTAINER_RAW_SIDECAR},
      {"with a sidecar of type TEXT", &text, 0, PNTG_CONTAINER_RAW_SIDECAR},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    PntgIdentity id;
    ASSERT_EQ(pntg_identify(cut.data(), cut.size(), "picture", c.sidecar ? c.sidecar->data() : nullptr,
                            c.sidecar ? c.sidecar->size() : 0, &id),
              PNTG_OK);
    EXPECT_EQ(id.macpaint, c.macpaint) << id.reason << " (score " << id.score << ")";
    EXPECT_EQ(id.container, c.container);
    if (c.macpaint) {
      EXPECT_EQ(id.first_uncovered_row, 9);
    }
  }
}

// ------------------------------------------------------------ members

// A file on a volume or in an archive, with the Finder facts kept there: type
// PNTG counts as a sidecar's does, another type needs a clear reading, no
// type leaves the name's extension; a member that is itself wrapped is
// unwrapped, and its wrapper's facts are its own.
TEST(Members, JudgedWithTheFactsTheirVolumeKeeps) {
  Bytes doc = SmallDocument();
  Bytes cut = doc;  // the first 8 rows: too little to go on alone
  {
    size_t pos = 512;
    for (int r = 0; r < 8; ++r) {
      size_t made = 0;
      while (made < PNTG_ROW_BYTES) {
        uint8_t h = cut[pos];
        made += h & 0x80 ? 257u - h : h + 1u;
        pos += h & 0x80 ? 2u : h + 2u;
      }
    }
    cut.resize(pos);
  }
  auto facts = [](const char *type) {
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
  };
  Bytes wrapped = MacBinaryII(doc);
  Bytes binhex = BinHex(doc, static_cast<uint32_t>(doc.size()));
  const struct {
    const char *label;
    const Bytes *file;
    const char *path;
    const char *type;  // the volume's type for it; null for none
    int macpaint;
    int container;
    const char *reason;
    const char *name;  // the record's name
  } kCases[] = {
      {"a fragment of type PNTG", &cut, "Art", "PNTG", 1, PNTG_CONTAINER_RAW, "a MacPaint document", "Art"},
      {"a fragment of type TEXT", &cut, "Art", "TEXT", 0, PNTG_CONTAINER_NONE, "type 'TEXT': not a picture", "Art"},
      {"a fragment of no type", &cut, "pics/art", nullptr, 0, PNTG_CONTAINER_NONE, "unrecognised data", "Art"},
      {"a document of type TEXT", &doc, "Art", "TEXT", 1, PNTG_CONTAINER_RAW, "a MacPaint document (type 'TEXT')",
       "Art"},
      {"a document of no type", &doc, "pics/art.mac", nullptr, 1, PNTG_CONTAINER_RAW, "a MacPaint document", "Art"},
      {"MacBinary of type PNTG on a volume that says BINA", &wrapped, "art.bin", "BINA", 1, PNTG_CONTAINER_MACBINARY_II,
       "a MacPaint document (MacBinary II)", "doc"},
      {"BinHex of no type", &binhex, "art.hqx", nullptr, 1, PNTG_CONTAINER_BINHEX, "a MacPaint document (BinHex 4.0)",
       "doc"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.label);
    PntgIdentity id;
    ASSERT_EQ(pntg::IdentifyMember(c.file->data(), c.file->size(), c.path, facts(c.type), &id), PNTG_OK);
    EXPECT_EQ(id.macpaint, c.macpaint) << id.reason << " (score " << id.score << ")";
    EXPECT_EQ(id.container, c.container);
    EXPECT_NE(std::string(id.reason).find(c.reason), std::string::npos) << id.reason;
    EXPECT_STREQ(id.name, c.name);
    EXPECT_EQ(id.has_dates & 2, 2);  // a wrapper without dates keeps the volume's
    // PrepareMember agrees, and hands over the fork as a lone file's.
    PntgIdentity prepared;
    pntg::Handed handed;
    int status = pntg::PrepareMember(c.file->data(), c.file->size(), c.path, facts(c.type), 0, &prepared, &handed);
    EXPECT_EQ(status, c.macpaint ? PNTG_OK : PNTG_E_NOT_MACPAINT) << prepared.reason;
    EXPECT_EQ(std::memcmp(&prepared, &id, sizeof id), 0);
    if (c.macpaint) {
      PntgIdentity alone;
      pntg::Handed lone;
      if (pntg::Prepare(c.file->data(), c.file->size(), nullptr, nullptr, 0, 0, &alone, &lone) == PNTG_OK) {
        EXPECT_EQ(handed.Read(), lone.Read());
      }
    }
  }
}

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
