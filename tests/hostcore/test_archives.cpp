// The archive reader (hostcore/archives/): the layouts Mac files are kept in
// inside zips and tars, with their Finder facts paired from metadata before
// or after them; real documents through zip and tar compared byte for byte
// (and with unar as a peer); the limits on members too large declared or
// inflated and on the number of members; damaged archives; paths; disk
// images among the members, walked as they are alone (one level only).
// Archives are made at test time with zip and tar (a case whose tool is
// missing is skipped with a message), or written here (a small ustar
// writer) where the test needs bytes no tool writes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "archives/archives.h"
#include "fixtures.h"
#include "gtest/gtest.h"
#include "identify.h"
#include "mfs_writer.h"
#include "pntg_host.h"
#include "volume_fixtures.h"

namespace {

using archive_fixtures::FinderInfoFile;
using archive_fixtures::Sidecar;
using archive_fixtures::StoredZip;
using archive_fixtures::Tar;
using fixtures::Bytes;

const std::string kCorpus = PNTG_CORPUS_DIR;
const char *const kCorpusFiles[] = {
    "ciderpress2_christmas.mac", "ciderpress2_escherwater.mac", "ciderpress2_tiger.mac",
    "gomacpaint_header.mac",     "gomacpaint_noheader.mac",     "libreoffice_paint1.mac",
    "twelvemonkeys_marbles.mac", "twelvemonkeys_porsches.mac",
};
constexpr int64_t kEpoch2000 = 946684800;

// ------------------------------------------------------------- helpers

bool Have(const char *tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool Shell(const std::string &command) { return std::system(command.c_str()) == 0; }

// A folder of its own under the system's temporary folder, removed after.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/pntg_archives_XXXXXX";
    if (mkdtemp(name) != nullptr) path = name;
  }
  ~TempDir() {
    if (!path.empty()) Shell("rm -rf '" + path + "'");
  }
  // Writes bytes at the relative path, making its folders.
  void Put(const std::string &rel, const Bytes &bytes) const {
    std::string full = path + "/" + rel;
    for (size_t i = path.size() + 1; i < full.size(); ++i)
      if (full[i] == '/') mkdir(full.substr(0, i).c_str(), 0755);
    ASSERT_TRUE(fixtures::WriteAll(full, bytes)) << full;
  }
};

// A small bare document: white but for one byte a row, about 4 KB.
Bytes SmallDocument() {
  Bytes picture(PNTG_IMAGE_BYTES, 0);
  for (size_t r = 0; r < PNTG_HEIGHT; ++r) picture[r * PNTG_ROW_BYTES + r % PNTG_ROW_BYTES] = static_cast<uint8_t>(r);
  Bytes doc(512, 0);
  doc[3] = 2;
  for (size_t r = 0; r < PNTG_HEIGHT; ++r) fixtures::Pack(picture.data() + r * PNTG_ROW_BYTES, PNTG_ROW_BYTES, &doc);
  return doc;
}

struct Read {
  bool ok = false;
  pntg::Archive archive;
  std::vector<pntg::ArchiveMember> members;
};

Read ReadBytes(const Bytes &bytes) {
  Read r;
  r.ok = pntg::ReadArchive(bytes.data(), bytes.size(), &r.archive,
                           [&r](pntg::ArchiveMember &m) { r.members.push_back(std::move(m)); });
  return r;
}

const pntg::ArchiveMember *Find(const Read &r, const std::string &path) {
  for (const pntg::ArchiveMember &m : r.members)
    if (m.path == path) return &m;
  return nullptr;
}

std::vector<std::string> Paths(const Read &r) {
  std::vector<std::string> p;
  for (const pntg::ArchiveMember &m : r.members) p.push_back(m.path);
  return p;
}

uint32_t Le32(const Bytes &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void PutLe32(Bytes *b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where a zip member's local header and its compressed data lie.
struct ZipMember {
  size_t header = 0, data = 0, compressed = 0;
  size_t central = 0;  // its central directory record; 0 when not found
};
ZipMember Locate(const Bytes &zip, const std::string &name) {
  ZipMember m;
  for (size_t i = 0; i + 46 <= zip.size(); ++i) {
    bool local = std::memcmp(&zip[i], "PK\3\4", 4) == 0, central = std::memcmp(&zip[i], "PK\1\2", 4) == 0;
    if (!local && !central) continue;
    size_t nameAt = i + (local ? 30 : 46), nameLen = zip[i + (local ? 26 : 28)] | zip[i + (local ? 27 : 29)] << 8;
    if (nameLen != name.size() || nameAt + nameLen > zip.size() || std::memcmp(&zip[nameAt], name.data(), nameLen))
      continue;
    if (local) {
      m.header = i;
      m.data = nameAt + nameLen + (zip[i + 28] | zip[i + 29] << 8);
      m.compressed = Le32(zip, i + 18);
    } else {
      m.central = i;
    }
  }
  return m;
}

// Zips the files of dir, in the order given, as Debian's zip writes them.
Bytes Zip(const TempDir &dir, const std::vector<std::string> &files, const std::string &options = "-9") {
  std::string command = "cd '" + dir.path + "' && zip -q -X " + options + " out.zip";
  for (const std::string &f : files) command += " '" + f + "'";
  if (!Shell(command + " >/dev/null")) return {};
  Bytes b = fixtures::ReadAll(dir.path + "/out.zip");
  std::remove((dir.path + "/out.zip").c_str());
  return b;
}

// Tars them, in the order given; compression by tar's option ("z", "J").
Bytes TarOf(const TempDir &dir, const std::vector<std::string> &files, const std::string &compress = "") {
  std::string command = "cd '" + dir.path + "' && tar -c" + compress + "f out.tar --format=ustar";
  for (const std::string &f : files) command += " '" + f + "'";
  if (!Shell(command)) return {};
  Bytes b = fixtures::ReadAll(dir.path + "/out.tar");
  std::remove((dir.path + "/out.tar").c_str());
  return b;
}

// --------------------------------------------------------------- layouts

// One way Mac files are kept in an archive: the files written (in that
// order into the archive) and what must be handed over.
struct Layout {
  const char *name;
  const char *tool;  // "zip", "tar", "tar.gz", "tar.xz"
  std::vector<std::pair<std::string, std::string>>
      files;  // path, which bytes: doc, sidecar, finf, rsrc, text, macbinary
  struct Want {
    std::string path, bytes, type, creator;  // type "" when no metadata is paired
    bool dates;                              // the AppleDouble's dates
  };
  std::vector<Want> want;
};

Bytes Content(const std::string &which) {
  if (which == "doc") return SmallDocument();
  if (which == "sidecar") return Sidecar("PNTG", "MPNT", -400000000, -300000000);
  if (which == "finf") return FinderInfoFile("PNTG", "MPNT");
  if (which == "rsrc") return Bytes(700, 0xA5);
  if (which == "text") return Bytes{'h', 'e', 'l', 'l', 'o', '\n'};
  if (which == "macbinary") return fixtures::MacBinaryII(SmallDocument());
  if (which == "notdouble") return Bytes{'n', 'o', 't', ' ', 'a', 'p', 'p', 'l', 'e'};
  return {};
}

class ArchiveLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(ArchiveLayout, HandsEachFileOverWithTheFactsPairedToIt) {
  const Layout &c = GetParam();
  std::string tool = std::string(c.tool).substr(0, 3);
  if (!Have(tool.c_str())) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  std::vector<std::string> order;
  for (const auto &f : c.files) {
    dir.Put(f.first, Content(f.second));
    order.push_back(f.first);
  }
  std::string t = c.tool;
  Bytes archive = t == "zip"      ? Zip(dir, order)
                  : t == "tar"    ? TarOf(dir, order)
                  : t == "tar.gz" ? TarOf(dir, order, "z")
                                  : TarOf(dir, order, "J");
  ASSERT_FALSE(archive.empty());
  bool compressed = t.compare(0, 4, "tar.") == 0;
  EXPECT_EQ(pntg::LooksLikeCompressed(archive.data(), archive.size()), compressed);
  EXPECT_EQ(pntg::LooksLikeArchive(archive.data(), archive.size()), !compressed);

  Read r = ReadBytes(archive);
  ASSERT_TRUE(r.ok) << r.archive.damage;
  EXPECT_EQ(r.archive.damage, "");
  EXPECT_EQ(r.archive.members, static_cast<int>(c.want.size()));
  std::vector<std::string> wanted;
  for (const auto &w : c.want) wanted.push_back(w.path);
  EXPECT_EQ(Paths(r), wanted) << "metadata must not be handed over, and every file must";
  for (const auto &w : c.want) {
    SCOPED_TRACE(w.path);
    const pntg::ArchiveMember *m = Find(r, w.path);
    if (m == nullptr) continue;
    EXPECT_EQ(m->data, Content(w.bytes));
    EXPECT_EQ(m->facts.name, w.path.substr(w.path.rfind('/') + 1));
    EXPECT_EQ(m->facts.hasType, !w.type.empty());
    if (!w.type.empty()) {
      EXPECT_STREQ(m->facts.type, w.type.c_str());
      EXPECT_STREQ(m->facts.creator, w.creator.c_str());
    }
    if (w.dates) {
      EXPECT_EQ(m->facts.hasDates, 3);
      EXPECT_EQ(m->facts.created, kEpoch2000 - 400000000);
      EXPECT_EQ(m->facts.modified, kEpoch2000 - 300000000);
    }
    // Handed over, each one is identified as a lone file with those facts.
    if (w.bytes == "doc" || w.bytes == "macbinary") {
      PntgIdentity id;
      EXPECT_EQ(pntg::IdentifyMember(m->data.data(), m->data.size(), m->path.c_str(), m->facts, &id), PNTG_OK);
      EXPECT_TRUE(id.macpaint) << id.reason;
    }
  }
}

const Layout kLayouts[] = {
    // macOS's own zip writer: the data, then __MACOSX/ at the end.
    {"MacosxZipMetadataAfter",
     "zip",
     {{"Art/Tiger", "doc"}, {"Art/Notes.txt", "text"}, {"__MACOSX/Art/._Tiger", "sidecar"}},
     {{"Art/Tiger", "doc", "PNTG", "MPNT", true}, {"Art/Notes.txt", "text", "", "", false}}},
    {"MacosxZipMetadataBefore",
     "zip",
     {{"__MACOSX/._Tiger", "sidecar"}, {"Tiger", "doc"}},
     {{"Tiger", "doc", "PNTG", "MPNT", true}}},
    // Emulators' shared folders: .finf/NAME and .rsrc/NAME beside NAME.
    {"SharedFolderZip",
     "zip",
     {{"Disk/.finf/Tiger", "finf"}, {"Disk/.rsrc/Tiger", "rsrc"}, {"Disk/Tiger", "doc"}, {"Disk/Read Me", "text"}},
     {{"Disk/Tiger", "doc", "PNTG", "MPNT", false}, {"Disk/Read Me", "text", "", "", false}}},
    {"SharedFolderZipMetadataAfter",
     "zip",
     {{"Tiger", "doc"}, {".rsrc/Tiger", "rsrc"}, {".finf/Tiger", "finf"}},
     {{"Tiger", "doc", "PNTG", "MPNT", false}}},
    {"TarSidecarBefore",
     "tar",
     {{"Art/._Tiger", "sidecar"}, {"Art/Tiger", "doc"}},
     {{"Art/Tiger", "doc", "PNTG", "MPNT", true}}},
    {"TarSidecarAfter",
     "tar",
     {{"Art/Tiger", "doc"}, {"Art/._Tiger", "sidecar"}},
     {{"Art/Tiger", "doc", "PNTG", "MPNT", true}}},
    {"GzipTarSidecar", "tar.gz", {{"._Tiger", "sidecar"}, {"Tiger", "doc"}}, {{"Tiger", "doc", "PNTG", "MPNT", true}}},
    {"XzTarSharedFolder",
     "tar.xz",
     {{"Tiger", "doc"}, {".finf/Tiger", "finf"}},
     {{"Tiger", "doc", "PNTG", "MPNT", false}}},
    // A "._" file that is not AppleDouble is a file of its own.
    {"DotUnderscoreNotAppleDouble",
     "tar",
     {{"._Tiger", "notdouble"}, {"Tiger", "doc"}},
     {{"._Tiger", "notdouble", "", "", false}, {"Tiger", "doc", "", "", false}}},
    // A wrapped member is handed over as it is, for the walker to unwrap.
    {"MacBinaryMember", "zip", {{"Art/Tiger.bin", "macbinary"}}, {{"Art/Tiger.bin", "macbinary", "", "", false}}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, ArchiveLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout> &i) { return std::string(i.param.name); });

// -------------------------------------------------------- real documents

TEST(Archive, CorpusThroughZipAndTarIsByteForByte) {
  if (!Have("zip") || !Have("tar")) GTEST_SKIP() << "zip or tar is not installed";
  TempDir dir;
  std::vector<std::string> names;
  for (const char *f : kCorpusFiles) {
    Bytes doc = fixtures::ReadAll(kCorpus + "/" + f);
    if (doc.empty()) GTEST_SKIP() << "the corpus is not at " << kCorpus;
    dir.Put(std::string("corpus/") + f, doc);
    names.push_back(std::string("corpus/") + f);
  }
  struct Way {
    const char *name;
    Bytes bytes;
    const char *format;
  } ways[] = {{"zip deflated", Zip(dir, names), "zip"},
              {"zip stored", Zip(dir, names, "-0"), "zip"},
              {"tar.gz", TarOf(dir, names, "z"), "gzip-compressed tar"},
              {"tar.bz2", TarOf(dir, names, "j"), "bzip2-compressed tar"}};
  for (const Way &w : ways) {
    SCOPED_TRACE(w.name);
    ASSERT_FALSE(w.bytes.empty());
    Read r = ReadBytes(w.bytes);
    ASSERT_TRUE(r.ok) << r.archive.damage;
    EXPECT_EQ(r.archive.format, w.format);
    EXPECT_EQ(r.archive.damage, "");
    EXPECT_EQ(Paths(r), names);
    for (const pntg::ArchiveMember &m : r.members)
      EXPECT_TRUE(m.data == fixtures::ReadAll(kCorpus + "/" + m.path.substr(7))) << m.path;
  }
  // unar, as a peer, takes the same bytes out of the same zip.
  if (!Have("unar")) return;
  Bytes zip = Zip(dir, names);
  ASSERT_TRUE(fixtures::WriteAll(dir.path + "/peer.zip", zip));
  ASSERT_TRUE(Shell("unar -q -f -D -o '" + dir.path + "/peer' '" + dir.path + "/peer.zip' >/dev/null"));
  Read r = ReadBytes(zip);
  for (const pntg::ArchiveMember &m : r.members)
    EXPECT_TRUE(m.data == fixtures::ReadAll(dir.path + "/peer/" + m.path)) << m.path;
}

// ----------------------------------------------------------------- limits

// A member at or over the cap, declared as it is or declared small and only
// inflating past it.  Its compressed data is spoilt near the end, so that a
// reader that inflated it whole would find the damage; the document after it
// must be read all the same.
struct Limit {
  const char *name;
  size_t size;  // the big member's bytes (zeros)
  bool lie;     // its declared size patched to 1,000 bytes
  bool handed;  // the big member handed over (it is within the cap)
  bool spoil;   // its compressed data spoilt near the end
};

class ArchiveLimit : public ::testing::TestWithParam<Limit> {};

// A zip of the case's big member and a small document, the big one's sizes
// and data changed as the case says; empty when zip or the layout failed.
Bytes LimitZip(const Limit &c) {
  TempDir dir;
  dir.Put("big", Bytes(c.size, 0));
  dir.Put("doc", SmallDocument());
  Bytes zip = Zip(dir, {"big", "doc"});
  if (zip.empty()) return zip;
  ZipMember big = Locate(zip, "big");
  if (big.central == 0) return Bytes();
  if (c.lie) {
    PutLe32(&zip, big.header + 22, 1000);
    PutLe32(&zip, big.central + 24, 1000);
  }
  if (c.spoil)
    for (size_t i = 0; i < 8; ++i) zip[big.data + big.compressed * 9 / 10 + i] ^= 0x55;
  return zip;
}

TEST_P(ArchiveLimit, MemberPastTheCapIsSkippedUninflated) {
  const Limit &c = GetParam();
  if (!Have("zip")) GTEST_SKIP() << "zip is not installed";
  Bytes zip = LimitZip(c);
  ASSERT_FALSE(zip.empty());
  Read r = ReadBytes(zip);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.archive.damage, "") << "the big member was inflated past the cap";
  EXPECT_EQ(r.archive.members, 2);
  EXPECT_EQ(r.archive.tooLarge, c.handed ? 0 : 1);
  std::vector<std::string> want = c.handed ? std::vector<std::string>{"big", "doc"} : std::vector<std::string>{"doc"};
  ASSERT_EQ(Paths(r), want);
  if (c.handed) {
    EXPECT_EQ(r.members[0].data.size(), c.size);
  }
  EXPECT_EQ(r.members.back().data, SmallDocument());
}

const Limit kLimits[] = {
    {"ExactlyTheCap", PNTG_MAX_INPUT, false, true, false},
    {"OneByteOver", PNTG_MAX_INPUT + 1, false, false, false},
    {"DeclaredOver", 16u << 20, false, false, true},
    {"DeclaredSmallInflatesOver", 16u << 20, true, false, true},
};
INSTANTIATE_TEST_SUITE_P(Limits, ArchiveLimit, ::testing::ValuesIn(kLimits),
                         [](const ::testing::TestParamInfo<Limit> &i) { return std::string(i.param.name); });

TEST(Archive, TarMemberDeclaredOverTheCapIsSkipped) {
  Tar tar;
  tar.Add("big", Bytes(PNTG_MAX_INPUT + 512, 7));
  tar.Add("doc", SmallDocument());
  Read r = ReadBytes(tar.Finish());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.archive.tooLarge, 1);
  ASSERT_EQ(Paths(r), std::vector<std::string>{"doc"});
  EXPECT_EQ(r.members[0].data, SmallDocument());
}

TEST(Archive, MembersPastTheCountCapAreNotRead) {
  Tar tar;
  for (int i = 0; i <= PNTG_MAX_MEMBERS; ++i) tar.Add("f" + std::to_string(i), {});
  Read r = ReadBytes(tar.Finish());
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.archive.capped);
  EXPECT_EQ(r.archive.members, PNTG_MAX_MEMBERS);
  ASSERT_EQ(r.members.size(), size_t{PNTG_MAX_MEMBERS});
  EXPECT_EQ(r.members.back().path, "f" + std::to_string(PNTG_MAX_MEMBERS - 1));

  Tar exact;
  for (int i = 0; i < PNTG_MAX_MEMBERS; ++i) exact.Add("f" + std::to_string(i), {});
  Read all = ReadBytes(exact.Finish());
  EXPECT_FALSE(all.archive.capped);
  EXPECT_EQ(all.members.size(), size_t{PNTG_MAX_MEMBERS});
}

// ----------------------------------------------------------------- damage

// Three documents in a zip, damaged in one of the ways real files are: what
// could be read is handed over whole and right, nothing else, and the
// damage is said in one line.
struct Damage {
  const char *name;
  // "truncate" in the third member, "spoil" the second's data, "encrypt"
  // with a password, "directory": the central directory's first record
  const char *how;
  std::vector<std::string> handed;
  const char *said;  // in the damage line
};

class ArchiveDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(ArchiveDamage, GivesWhatCouldBeReadAndSaysWhere) {
  const Damage &c = GetParam();
  if (!Have("zip")) GTEST_SKIP() << "zip is not installed";
  TempDir dir;
  std::vector<std::string> names;
  std::vector<Bytes> docs;
  for (const char *f : {"ciderpress2_tiger.mac", "twelvemonkeys_marbles.mac", "ciderpress2_christmas.mac"}) {
    docs.push_back(fixtures::ReadAll(kCorpus + "/" + f));
    if (docs.back().empty()) GTEST_SKIP() << "the corpus is not at " << kCorpus;
    dir.Put(f, docs.back());
    names.push_back(f);
  }
  std::string how = c.how;
  Bytes zip = Zip(dir, names, how == "encrypt" ? "-9 -P secret" : "-9");
  ASSERT_FALSE(zip.empty());
  if (how == "truncate") {
    ZipMember third = Locate(zip, names[2]);
    zip.resize(third.data + third.compressed / 2);
  } else if (how == "directory") {
    ZipMember first = Locate(zip, names[0]);
    std::memcpy(&zip[first.central], "XXXX", 4);
  } else if (how == "spoil") {
    ZipMember second = Locate(zip, names[1]);
    for (size_t i = 0; i < 16; ++i) zip[second.data + second.compressed / 2 + i] ^= 0xA5;
  }
  EXPECT_TRUE(pntg::LooksLikeArchive(zip.data(), zip.size()));
  Read r = ReadBytes(zip);
  ASSERT_TRUE(r.ok) << r.archive.damage;
  EXPECT_EQ(Paths(r), c.handed);
  for (const pntg::ArchiveMember &m : r.members)
    for (size_t i = 0; i < names.size(); ++i)
      if (m.path == names[i]) {
        EXPECT_TRUE(m.data == docs[i]) << m.path;
      }
  EXPECT_NE(r.archive.damage.find(c.said), std::string::npos) << r.archive.damage;
  EXPECT_EQ(r.archive.damage.find('\n'), std::string::npos);
}

const Damage kDamages[] = {
    {"TruncatedInTheThirdMember",
     "truncate",
     {"ciderpress2_tiger.mac", "twelvemonkeys_marbles.mac"},
     "ciderpress2_christmas.mac"},
    {"SecondMemberCorrupted",
     "spoil",
     {"ciderpress2_tiger.mac", "ciderpress2_christmas.mac"},
     "twelvemonkeys_marbles.mac"},
    {"Encrypted", "encrypt", {}, "encrypted"},
    {"CentralDirectoryDamaged",
     "directory",
     {"ciderpress2_tiger.mac", "twelvemonkeys_marbles.mac", "ciderpress2_christmas.mac"},
     "central directory"},
};
INSTANTIATE_TEST_SUITE_P(Damages, ArchiveDamage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

TEST(Archive, TruncatedGzipTarGivesTheMembersBeforeTheCut) {
  Tar tar;
  tar.Add("one", SmallDocument());
  Bytes noise(200000);
  uint32_t x = 12345;
  for (uint8_t &b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  tar.Add("two", noise);
  TempDir dir;
  dir.Put("t.tar", tar.Finish());
  ASSERT_TRUE(Shell("gzip -9 '" + dir.path + "/t.tar'"));
  Bytes gz = fixtures::ReadAll(dir.path + "/t.tar.gz");
  gz.resize(gz.size() / 2);
  Read r = ReadBytes(gz);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(Paths(r), std::vector<std::string>{"one"});
  EXPECT_EQ(r.members[0].data, SmallDocument());
  EXPECT_NE(r.archive.damage, "");
  EXPECT_EQ(r.archive.damage.find('\n'), std::string::npos);
}

// ------------------------------------------------------------------ paths

struct PathCase {
  const char *name;
  std::string stored;  // as the tar header holds it
  std::string handed;  // UTF-8, as handed over
};

class ArchivePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ArchivePath, HandedAsUtf8WithoutLeadingParts) {
  const PathCase &c = GetParam();
  Tar tar;
  tar.Add("Folder/", {}, '5');
  tar.Add(c.stored, SmallDocument());
  Read r = ReadBytes(tar.Finish());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(Paths(r), std::vector<std::string>{c.handed}) << "folders are not members";
  EXPECT_EQ(r.members[0].facts.name, c.handed.substr(c.handed.rfind('/') + 1));
}

const PathCase kPaths[] = {
    {"Plain", "Folder/Tiger", "Folder/Tiger"},
    {"DotSlash", "./Folder/Tiger", "Folder/Tiger"},
    {"Absolute", "/Folder/Tiger", "Folder/Tiger"},
    {"Utf8", "Folder/Caf\xc3\xa9", "Folder/Caf\xc3\xa9"},
    {"MacRoman", "Folder/Caf\x8e \xa5", "Folder/Caf\xc3\xa9 \xe2\x80\xa2"},
    {"DotDotKeptForTheHosts", "../Tiger", "../Tiger"},
};
INSTANTIATE_TEST_SUITE_P(Paths, ArchivePath, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase> &i) { return std::string(i.param.name); });

// ------------------------------------------------------------ recognition

struct Sniff {
  const char *name;
  Bytes bytes;
  bool archive;
};

class ArchiveSniff : public ::testing::TestWithParam<Sniff> {};

TEST_P(ArchiveSniff, LooksLikeArchiveByMagicOnly) {
  const Sniff &c = GetParam();
  EXPECT_EQ(pntg::LooksLikeArchive(c.bytes.data(), c.bytes.size()), c.archive);
  if (!c.archive) {
    Read r = ReadBytes(c.bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.members.empty());
  }
}

Bytes WithTail(Bytes head, size_t size) {
  head.resize(size, 0);
  return head;
}

const Sniff kSniffs[] = {
    {"Zip", WithTail({'P', 'K', 3, 4}, 64), true},
    {"EmptyZip", WithTail({'P', 'K', 5, 6}, 22), true},
    {"GzipIsCompressionNotAnArchive", WithTail({0x1f, 0x8b, 8}, 64), false},
    {"SevenZip", WithTail({'7', 'z', 0xbc, 0xaf, 0x27, 0x1c}, 64), true},
    {"Document", SmallDocument(), false},
    {"Png", WithTail({0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, 64), false},
    {"AppleDouble", Sidecar("PNTG", "MPNT", 0, 0), false},
    {"Empty", {}, false},
    {"ShortZipMagic", {'P', 'K'}, false},
};
INSTANTIATE_TEST_SUITE_P(Sniffs, ArchiveSniff, ::testing::ValuesIn(kSniffs),
                         [](const ::testing::TestParamInfo<Sniff> &i) { return std::string(i.param.name); });

// The zip writer the fuzz seeds are made with, checked against unar: a
// reader and a writer of our own are not only checked against each other.
TEST(Archive, StoredZipWrittenHereIsReadAsUnarReadsIt) {
  if (!Have("unar")) GTEST_SKIP() << "unar is not installed";
  StoredZip zip;
  zip.Add("Art/Tiger", SmallDocument());
  zip.Add("__MACOSX/Art/._Tiger", Sidecar("PNTG", "MPNT", 0, 0));
  TempDir dir;
  ASSERT_TRUE(fixtures::WriteAll(dir.path + "/s.zip", zip.Finish()));
  ASSERT_TRUE(Shell("cd '" + dir.path + "' && unar -q -D -o out s.zip >/dev/null"));
  Read r = ReadBytes(zip.Finish());
  ASSERT_EQ(Paths(r), std::vector<std::string>{"Art/Tiger"});
  EXPECT_EQ(r.members[0].data, fixtures::ReadAll(dir.path + "/out/Art/Tiger"));
  EXPECT_STREQ(r.members[0].facts.type, "PNTG");
}

// A compressed single file (a .mac.gz) is no archive: ReadArchive says so,
// for the caller to read it as what it is.
TEST(Archive, CompressedSingleFileIsNotAnArchive) {
  TempDir dir;
  dir.Put("doc", SmallDocument());
  ASSERT_TRUE(Shell("gzip -9 '" + dir.path + "/doc'"));
  Bytes gz = fixtures::ReadAll(dir.path + "/doc.gz");
  EXPECT_TRUE(pntg::LooksLikeCompressed(gz.data(), gz.size()));
  EXPECT_FALSE(pntg::LooksLikeArchive(gz.data(), gz.size()));
  Read r = ReadBytes(gz);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.members.empty());
  EXPECT_NE(r.archive.damage, "");
}

TEST(Archive, OneFileTarIsNamedByItsHeader) {
  Tar tar;
  tar.Add("Tiger", SmallDocument());
  Bytes b = tar.Finish();
  ASSERT_TRUE(pntg::LooksLikeArchive(b.data(), b.size()));
  b[257] = 0;  // an old tar: no "ustar", the checksum still says it
  std::memset(&b[148], ' ', 8);
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += b[i];
  std::snprintf(reinterpret_cast<char *>(&b[148]), 8, "%06o", sum);
  EXPECT_TRUE(pntg::LooksLikeArchive(b.data(), b.size()));
  b[148] ^= 1;
  EXPECT_FALSE(pntg::LooksLikeArchive(b.data(), b.size()));
  Bytes end = Tar().Finish();  // the two zero blocks alone: nothing to go on
  EXPECT_FALSE(pntg::LooksLikeArchive(end.data(), end.size()));
}

// ---------------------------------------------------- disk images inside

// What the interface gives of a container: its summary, and each
// document's path, volume and picture.
struct Opened {
  int status = -1;
  PntgContainerInfo info{};
  struct Doc {
    std::string path, volume;
    Bytes picture;  // empty when it could not be decoded
  };
  std::vector<Doc> docs;
};

const PntgHost *Host() {
  static struct Loaded {
    PntgHost *host = nullptr;
    Loaded() {
      char why[256] = "";
      EXPECT_EQ(pntg_host_load(PNTG_TEST_FILTER, &host, why, sizeof why), PNTG_OK) << why;
    }
    ~Loaded() { pntg_host_free(host); }
  } loaded;
  return loaded.host;
}

Opened Open(const Bytes &b) {
  Opened o;
  PntgContainer *c = nullptr;
  o.status = pntg_container_open(b.data(), b.size(), nullptr, &c, &o.info);
  if (o.status != PNTG_OK) return o;
  for (size_t i = 0; i < pntg_container_count(c); ++i) {
    char path[PNTG_PATH_MAX], volume[256];
    PntgIdentity id;
    EXPECT_EQ(pntg_container_document(c, i, path, sizeof path, volume, sizeof volume, &id), PNTG_OK);
    Bytes picture(PNTG_IMAGE_BYTES);
    if (pntg_container_decode(Host(), c, i, 0, picture.data(), nullptr, nullptr, &id) != PNTG_OK) picture.clear();
    o.docs.push_back({path, volume, picture});
  }
  pntg_container_free(c);
  return o;
}

// A document of its own picture: white but for one byte a row, placed and
// valued by seed.
Bytes Document(uint8_t seed) {
  Bytes picture(PNTG_IMAGE_BYTES, 0);
  for (size_t r = 0; r < PNTG_HEIGHT; ++r)
    picture[r * PNTG_ROW_BYTES + (r + seed) % PNTG_ROW_BYTES] = static_cast<uint8_t>(r ^ seed);
  Bytes doc(512, 0);
  doc[3] = 2;
  for (size_t r = 0; r < PNTG_HEIGHT; ++r) fixtures::Pack(picture.data() + r * PNTG_ROW_BYTES, PNTG_ROW_BYTES, &doc);
  return doc;
}

// HFS volumes made with hfsutils: a floppy of 1440 KB (over PNTG_MAX_INPUT)
// with two documents, one in a folder, and a text file; a volume holding a
// disk image (of a volume with a document) beside a document of its own.
struct Floppies {
  Bytes hfs, holding;
};

const Floppies &Made() {
  static const Floppies made = [] {
    using volume_fixtures::Copy;
    using volume_fixtures::MakeHfs;
    Floppies f;
    if (!volume_fixtures::HaveHfsutils()) return f;
    std::string dir = volume_fixtures::Scratch();
    fixtures::WriteAll(dir + "/one", Document(1));
    fixtures::WriteAll(dir + "/two", Document(2));
    fixtures::WriteAll(dir + "/three", Document(3));
    fixtures::WriteAll(dir + "/notes", Bytes{'n', 'o', 't', 'e', 's', '\n'});
    f.hfs = MakeHfs("Floppy", 1440,
                    {"hmkdir :Art", Copy(dir + "/one", ":Art:Tiger"), Copy(dir + "/two", ":Loose"),
                     Copy(dir + "/notes", ":Notes", "TEXT", "ttxt")});
    Bytes inner = MakeHfs("Inner", 800, {Copy(dir + "/three", ":Deep")});
    if (inner.empty() || !fixtures::WriteAll(dir + "/inner.dsk", inner)) return f;
    f.holding =
        MakeHfs("Holding", 1440, {Copy(dir + "/inner.dsk", ":Inner.dsk", "dImg", "dCpy"), Copy(dir + "/one", ":Top")});
    return f;
  }();
  return made;
}

const std::string kFloppy = kCorpus + "/../volumes/MCUS Free Software Disk.img.bin";

// An image and how it is shared: the image's bytes, and the archive made of
// it (given the folder, the member's path and the image).
struct Nesting {
  const char *name;
  std::string member;
  Bytes (*image)();
  Bytes (*pack)(const TempDir &dir, const std::string &member);
};

Bytes HfsFloppy() { return Made().hfs; }
Bytes MacBinaryDiskCopy() {
  return Made().hfs.empty() ? Bytes() : fixtures::MacBinaryII(volume_fixtures::DiskCopy(Made().hfs, "Floppy"), "dImg");
}
Bytes BadChecksum() { return Made().hfs.empty() ? Bytes() : volume_fixtures::DiskCopy(Made().hfs, "Floppy", true); }
Bytes RealFloppy() { return access(kFloppy.c_str(), R_OK) == 0 ? fixtures::ReadAll(kFloppy) : Bytes(); }

Bytes Zipped(const TempDir &dir, const std::string &member) { return Zip(dir, {member, "loose.mac"}); }
Bytes TarGzipped(const TempDir &dir, const std::string &member) { return TarOf(dir, {"loose.mac", member}, "z"); }
class NestedImage : public ::testing::TestWithParam<Nesting> {};

// The image's documents are listed as MEMBER/PATH with its volume's name and
// draw as the image alone gives them; its other files are counted, and its
// notice is said under the member's name.
TEST_P(NestedImage, WalkedAsTheImageAloneIs) {
  const Nesting &c = GetParam();
  if (!Have("zip") || !Have("tar")) GTEST_SKIP() << "zip or tar is not installed";
  Bytes image = c.image();
  if (image.empty()) GTEST_SKIP() << "hfsutils, or the floppy at " << kFloppy << ", is not available";
  TempDir dir;
  dir.Put(c.member, image);
  dir.Put("loose.mac", Document(9));
  Bytes archive = c.pack(dir, c.member);
  ASSERT_FALSE(archive.empty());

  Opened alone = Open(image), nested = Open(archive);
  ASSERT_EQ(alone.status, PNTG_OK) << alone.info.reason;
  ASSERT_EQ(nested.status, PNTG_OK) << nested.info.reason;
  ASSERT_GE(alone.docs.size(), 2u);
  EXPECT_EQ(nested.info.kind, PNTG_CONTAINER_ARCHIVE);
  ASSERT_EQ(nested.docs.size(), alone.docs.size() + 1) << nested.info.reason << "; " << nested.info.notice;
  EXPECT_EQ(nested.info.documents, static_cast<int32_t>(alone.docs.size() + 1));
  EXPECT_EQ(nested.info.skipped, alone.info.skipped);
  for (const Opened::Doc &a : alone.docs) {
    auto n = std::find_if(nested.docs.begin(), nested.docs.end(),
                          [&](const Opened::Doc &d) { return d.path == c.member + "/" + a.path; });
    ASSERT_NE(n, nested.docs.end()) << c.member + "/" + a.path;
    EXPECT_EQ(n->volume, a.volume);
    EXPECT_FALSE(a.picture.empty());
    EXPECT_EQ(n->picture, a.picture) << n->path;
  }
  auto loose =
      std::find_if(nested.docs.begin(), nested.docs.end(), [](const Opened::Doc &d) { return d.path == "loose.mac"; });
  ASSERT_NE(loose, nested.docs.end());
  EXPECT_EQ(loose->volume, "");
  EXPECT_FALSE(loose->picture.empty());
  if (alone.info.notice[0] != 0) {
    EXPECT_EQ(std::string(nested.info.notice), "\"" + c.member + "\": " + alone.info.notice);
    EXPECT_EQ(nested.info.flags & alone.info.flags, alone.info.flags);
  } else {
    EXPECT_STREQ(nested.info.notice, "");
    EXPECT_EQ(nested.info.flags, 0);
  }
}

const Nesting kNestings[] = {
    {"HfsInZip", "Floppy.dsk", HfsFloppy, Zipped},
    {"HfsInTarGz", "disks/Floppy.dsk", HfsFloppy, TarGzipped},
    {"MacBinaryDiskCopyInZip", "Floppy.img.bin", MacBinaryDiskCopy, Zipped},
    {"BadChecksumInTarGz", "Floppy.image", BadChecksum, TarGzipped},
    {"RealFloppyInZip", "MCUS Free Software Disk.img.bin", RealFloppy, Zipped},
};
INSTANTIATE_TEST_SUITE_P(Nestings, NestedImage, ::testing::ValuesIn(kNestings),
                         [](const ::testing::TestParamInfo<Nesting> &i) { return std::string(i.param.name); });

// One level: a disk image on a disk image in a zip, and a disk image in a
// zip in a zip, are each one other file, named and not opened.
TEST(NestedImage, OnlyOneLevelIsOpened) {
  if (!Have("zip")) GTEST_SKIP() << "zip is not installed";
  if (Made().holding.empty()) GTEST_SKIP() << "hfsutils is not installed";
  TempDir dir;
  dir.Put("Holding.dsk", Made().holding);
  Opened holding = Open(Zip(dir, {"Holding.dsk"}));
  ASSERT_EQ(holding.status, PNTG_OK) << holding.info.reason;
  ASSERT_EQ(holding.docs.size(), 1u) << holding.info.reason;
  EXPECT_EQ(holding.docs[0].path, "Holding.dsk/Top");
  EXPECT_EQ(holding.docs[0].volume, "Holding");
  EXPECT_EQ(holding.info.skipped, 1);  // Inner.dsk

  dir.Put("Floppy.dsk", Made().hfs);
  dir.Put("inner.zip", Zip(dir, {"Floppy.dsk"}));
  Opened zipped = Open(Zip(dir, {"inner.zip"}));
  ASSERT_EQ(zipped.status, PNTG_OK) << zipped.info.reason;
  EXPECT_EQ(zipped.docs.size(), 0u);
  EXPECT_EQ(zipped.info.skipped, 1);
}

// Files the volume types PNTG whose data are no MacPaint document: skipped
// as other files are, and said once in the notice (the first by name),
// since the Finder shows each as a MacPaint document; files of other types
// are skipped without a word.  MFS volumes from the test's writer, each with
// one real document.
struct TypedCase {
  const char *name;
  std::vector<mfs_writer::File> others;  // beside "Tiger"
  long skipped;
  const char *notice;  // "" for none
};

std::ostream &operator<<(std::ostream &os, const TypedCase &c) { return os << c.name; }

mfs_writer::File Typed(const std::string &name, const std::string &type, const std::string &data) {
  mfs_writer::File f;
  f.name = name;
  f.type = type;
  f.data = Bytes(data.begin(), data.end());
  return f;
}

const TypedCase kTypedCases[] = {
    {"TextTypedText", {Typed("Notes", "TEXT", "notes\n")}, 1, ""},
    {"TextTypedPntg",
     {Typed("Notes", "PNTG", "notes\n")},
     1,
     "1 file of type PNTG is not a MacPaint document, skipped: \"Notes\" (a text file)"},
    {"ThreeTypedPntg",
     {Typed("Empty", "PNTG", ""), Typed("Notes", "PNTG", "notes\n"),
      Typed("Picture", "PNTG", "GIF89a\x02\x00\x02\x00\x80\x00\x00")},
     3,
     "3 files of type PNTG are not MacPaint documents, skipped: \"Empty\" (its data fork is empty) and 2 others"},
    // A Mac name's control characters are left out of its path: the notice
    // stays one line.
    {"ControlCharacterInItsName",
     {Typed("Pic\r1", "PNTG", "notes\n")},
     1,
     "1 file of type PNTG is not a MacPaint document, skipped: \"Pic1\" (a text file)"},
};

class TypedNotRead : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedNotRead, SaidOnceInTheNotice) {
  const TypedCase &c = GetParam();
  std::string tiger = kCorpus + "/ciderpress2_tiger.mac";
  if (access(tiger.c_str(), R_OK) != 0) GTEST_SKIP() << "the corpus is not at " << kCorpus;
  std::vector<mfs_writer::File> files = {Typed("Tiger", "PNTG", "")};
  files[0].data = fixtures::ReadAll(tiger);
  files.insert(files.end(), c.others.begin(), c.others.end());
  mfs_writer::Volume v = mfs_writer::Write(files);
  ASSERT_FALSE(v.image.empty());
  Opened o = Open(v.image);
  ASSERT_EQ(o.status, PNTG_OK) << o.info.reason;
  ASSERT_EQ(o.docs.size(), 1u) << o.info.reason;
  EXPECT_EQ(o.docs[0].path, "Tiger");
  EXPECT_EQ(o.docs[0].picture, fixtures::PeerPicture(tiger));
  EXPECT_EQ(o.info.skipped, c.skipped);
  EXPECT_STREQ(o.info.notice, c.notice);
  EXPECT_EQ((o.info.flags & PNTG_INFO_DAMAGED) != 0, c.notice[0] != 0);
}

INSTANTIATE_TEST_SUITE_P(Volumes, TypedNotRead, ::testing::ValuesIn(kTypedCases),
                         [](const ::testing::TestParamInfo<TypedCase> &i) { return std::string(i.param.name); });

// A disk image of a kind the core names and does not read (HFS+) is one
// other file, and the notice names it under the member's path.
TEST(NestedImage, ImageOfAKindNotReadIsNamedUnderItsMember) {
  Bytes plus(800 * 1024, 0x5A);
  std::memcpy(&plus[1024], "H+\0\4", 4);           // signature, version
  std::memcpy(&plus[1024 + 40], "\0\0\x10\0", 4);  // block size
  StoredZip zip;
  zip.Add("Disks/plus.img", plus);
  zip.Add("doc", SmallDocument());
  Opened o = Open(zip.Finish());
  ASSERT_EQ(o.status, PNTG_OK) << o.info.reason;
  ASSERT_EQ(o.docs.size(), 1u);
  EXPECT_EQ(o.docs[0].path, "doc");
  EXPECT_EQ(o.info.skipped, 1);
  EXPECT_EQ(o.info.flags, PNTG_INFO_UNREAD);
  EXPECT_EQ(std::string(o.info.notice).rfind("\"Disks/plus.img\": an HFS+ ", 0), 0u) << o.info.notice;
}

// A member over PNTG_MAX_INPUT that is no disk image is skipped, and no
// more of it is inflated than before: its compressed data, spoilt near the
// end, are never reached.
TEST_P(ArchiveLimit, MemberPastTheCapIsSkippedUninflatedInTheWalk) {
  const Limit &c = GetParam();
  if (!Have("zip")) GTEST_SKIP() << "zip is not installed";
  Bytes zip = LimitZip(c);
  ASSERT_FALSE(zip.empty());
  Opened o = Open(zip);
  ASSERT_EQ(o.status, PNTG_OK) << o.info.reason;
  EXPECT_EQ(o.info.flags & PNTG_INFO_DAMAGED, 0) << o.info.notice;
  ASSERT_EQ(o.docs.size(), 1u);
  EXPECT_EQ(o.docs[0].path, "doc");
  EXPECT_EQ(o.info.skipped, 1);
  EXPECT_EQ(std::string(o.info.notice),
            c.handed ? "" : "1 member larger than " + std::to_string(PNTG_MAX_INPUT >> 20) + " MiB, skipped unread");
}

// The archive reader alone: a member that the caller says may be a disk
// image is handed over up to PNTG_MAX_CONTAINER; past that, or when the
// caller says no, it is skipped.
struct LargeCase {
  const char *name;
  size_t size;
  bool diskImage;  // what the caller says of its first bytes
  bool handed;
};

class ArchiveLargeMember : public ::testing::TestWithParam<LargeCase> {};

TEST_P(ArchiveLargeMember, HandedOnlyWhenItMayBeADiskImage) {
  const LargeCase &c = GetParam();
  Tar tar;
  Bytes big(c.size);
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<uint8_t>(i >> 12);
  tar.Add("big", big);
  tar.Add("doc", SmallDocument());
  Bytes b = tar.Finish();
  big.clear();
  Read r;
  size_t asked = 0;
  r.ok = pntg::ReadArchive(
      b.data(), b.size(), &r.archive, [&r](pntg::ArchiveMember &m) { r.members.push_back(std::move(m)); },
      [&](const uint8_t *head, size_t size) {
        EXPECT_GE(size, size_t{64} << 10);
        EXPECT_EQ(head[4096], 1);
        asked++;
        return c.diskImage;
      });
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.archive.tooLarge, c.handed ? 0 : 1);
  std::vector<std::string> want = c.handed ? std::vector<std::string>{"big", "doc"} : std::vector<std::string>{"doc"};
  ASSERT_EQ(Paths(r), want);
  if (c.handed) {
    EXPECT_EQ(r.members[0].data.size(), c.size);
    EXPECT_EQ(r.members[0].data[c.size - 4096], static_cast<uint8_t>((c.size - 4096) >> 12));
  }
  EXPECT_EQ(asked, c.size > PNTG_MAX_CONTAINER ? 0u : 1u);
}

const LargeCase kLargeCases[] = {
    {"DiskImageOverTheInputCap", 3u << 20, true, true},
    {"DiskImageAtTheContainerCap", PNTG_MAX_CONTAINER, true, true},
    {"DiskImagePastTheContainerCap", PNTG_MAX_CONTAINER + 4096, true, false},
    {"NoDiskImage", 3u << 20, false, false},
};
INSTANTIATE_TEST_SUITE_P(Sizes, ArchiveLargeMember, ::testing::ValuesIn(kLargeCases),
                         [](const ::testing::TestParamInfo<LargeCase> &i) { return std::string(i.param.name); });

}  // namespace
