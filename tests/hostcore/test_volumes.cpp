// Disk images and the Macintosh volumes on them (hostcore/volumes/): the
// real MFS floppy in ../shared/volumes, MFS volumes from the writer in
// mfs_writer.h, HFS volumes made with hfsutils at test time (read back and
// compared with what hcopy extracts and with the corpus), DiskCopy 4.2 and
// partition maps made here around them, the kinds only named, damaged
// volumes, hostile names, and a corruption sweep.  A case whose tool or
// file is missing is skipped with a message.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mfs_writer.h"
#include "pntg_host.h"
#include "volume_fixtures.h"
#include "volumes/volume_internal.h"
#include "volumes/volumes.h"

namespace {

using fixtures::Bytes;
using volume_fixtures::Copy;
using volume_fixtures::DiskCopy;
using volume_fixtures::HaveHfsutils;
using volume_fixtures::MakeHfs;
using volume_fixtures::Partition;
using volume_fixtures::PartitionMap;
using volume_fixtures::Quote;
using volume_fixtures::Scratch;

// Both paths start from directories given as macros at build time, so the tests run from any
// working directory. A file that is not there leads to a skip or a passed-over comparison.
const std::string kCorpus = PNTG_CORPUS_DIR;
const std::string kRealDisk = std::string(PNTG_VOLUMES_DIR) + "/MCUS Free Software Disk.img.bin";

// Neither reader checks bounds: `at` plus two or four bytes must lie inside the buffer, so callers
// test the size first or work on an image known to be whole. Bytes are taken high one first, as on
// a Macintosh disk: 0x01 0x87 gives 391.
uint16_t Be16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint32_t Be32(const Bytes &b, size_t at) { return static_cast<uint32_t>(Be16(b, at)) << 16 | Be16(b, at + 2); }
void Put16(Bytes &b, size_t at, uint32_t v) { mfs_writer::Put16(b, at, v); }
void Put32(Bytes &b, size_t at, uint32_t v) { mfs_writer::Put32(b, at, v); }

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// What hcopy -r extracts of the data fork at mac path (":A:B:name") of image.
Bytes HcopyExtract(const Bytes &image, const std::string &macPath) {
  // The image goes to a scratch file because hmount works on a file by name. The result comes back
  // through a second file, which the script removes before copying, so that bytes left by an
  // earlier call cannot pass for this one's.
  std::string file = Scratch() + "/extract.hfs", out = Scratch() + "/extracted";
  fixtures::WriteAll(file, image);
  // Names are quoted twice: once for the inner script, where a Mac name may hold spaces or
  // slashes, and once more when the whole script becomes the argument of sh -c. With set -e, a
  // failed hmount or hcopy ends the script with a non-zero status, which the caller turns into the
  // marker bytes.
  std::string script = "set -e; hmount " + Quote(file) + " >/dev/null; rm -f " + Quote(out) + "; hcopy -r " +
                       Quote(macPath) + " " + Quote(out) + "; humount >/dev/null";
  if (std::system(("sh -c " + Quote(script) + " >/dev/null 2>&1").c_str()) != 0) return Bytes{0xDE, 0xAD};
  return fixtures::ReadAll(out);
}

// ":A:B:ti/ger" for "A/B/ti:ger": a path as the reader gives it, as hfsutils names it.
std::string MacPath(const std::string &path) {
  std::string mac = ":";
  // The two separators change places, since a slash is an ordinary character in a Mac name and a
  // colon is the Mac separator. "Odd:Folder/Cars:1984" becomes ":Odd/Folder:Cars/1984". Both swaps
  // must happen in one pass, or the second would undo the first.
  for (char c : path) mac += c == '/' ? ':' : c == ':' ? '/' : c;
  return mac;
}

// The data fork of file, read through ReadVolumeFork; {0xDE, 0xAD} when it fails.
Bytes Fork(const pntg::Volume &v, const pntg::VolumeFile &f) {
  std::vector<uint8_t> copy;
  const uint8_t *inPlace = nullptr;
  // The reader answers in one of two ways: inPlace points at bytes already lying in a row in the
  // image, or stays null and copy holds the gathered bytes. Testing inPlace afterwards tells
  // which. The length comes from the file record in the first case, as a bare pointer carries
  // none.
  if (!pntg::ReadVolumeFork(v, f, PNTG_MAX_INPUT * 64, &copy, &inPlace)) return Bytes{0xDE, 0xAD};
  return inPlace != nullptr ? Bytes(inPlace, inPlace + f.dataLength) : copy;
}

// Gives the first file with exactly this path, or null. The pointer leads into v.files, so the
// volume must outlive it and its list must not change meanwhile.
const pntg::VolumeFile *Find(const pntg::Volume &v, const std::string &path) {
  for (const auto &f : v.files)
    if (f.path == path) return &f;
  return nullptr;
}

std::vector<std::string> Paths(const pntg::Volume &v) {
  std::vector<std::string> out;
  for (const auto &f : v.files) out.push_back(f.path);
  // Sorting takes the listing order out of comparisons, so two readings agree when they hold the
  // same paths, whatever order the directory was walked in.
  std::sort(out.begin(), out.end());
  return out;
}

// Every listed fork lies inside its volume, and is read whole.
void ExpectForksInBounds(const pntg::DiskImage &image) {
  // The assertions here return from this helper and not from the test that called it. A caller
  // that must stop on a failure has to ask HasFatalFailure itself, as Sweep does.
  for (const auto &v : image.volumes)
    for (const auto &f : v.files) {
      uint64_t total = 0;
      for (const auto &e : f.extents) {
        ASSERT_TRUE(v.bytes.Has(e.offset, e.length)) << f.path;
        total += e.length;
      }
      // The extents may cover more than the fork's length, as space is given out in whole blocks,
      // but they must not cover less: a fork cut by damage has to be listed with a length its
      // extents can supply.
      ASSERT_GE(total, f.dataLength) << f.path;
      std::vector<uint8_t> copy;
      const uint8_t *inPlace = nullptr;
      // SIZE_MAX as the limit keeps a fork from being refused for its size, so a failure here
      // means the extents could not be read.
      ASSERT_TRUE(pntg::ReadVolumeFork(v, f, SIZE_MAX, &copy, &inPlace)) << f.path;
    }
}

// ------------------------------------------------------------ the real disk

// The DiskCopy image inside the real disk's MacBinary III file (its
// 128-byte header off, the data fork's length from it).
Bytes RealDiskImage() {
  Bytes file = fixtures::ReadAll(kRealDisk);
  if (file.size() < 128) return Bytes();
  // The data fork's length is the big-endian number at byte 83 of the header. It is widened to
  // size_t before 128 is added, so that on a 64-bit host a huge length fails the comparison below
  // instead of wrapping round to a small sum. An empty result makes the tests skip.
  uint32_t length = Be32(file, 83);
  if (file.size() < 128 + size_t{length}) return Bytes();
  return Bytes(file.begin() + 128, file.begin() + 128 + length);
}

TEST(RealMfsDisk, ListsItsFilesAsItsReadmeSays) {
  Bytes image = RealDiskImage();
  if (image.empty()) GTEST_SKIP() << "no " << kRealDisk;
  pntg::DiskImage disk;
  ASSERT_TRUE(pntg::LooksLikeDiskImage(image.data(), image.size()));
  ASSERT_TRUE(pntg::ReadDiskImage(image.data(), image.size(), &disk));
  EXPECT_EQ(disk.format, "DiskCopy 4.2");
  EXPECT_EQ(disk.imageName, "MCUS' Free Software Disk");
  EXPECT_FALSE(disk.checksumFails);
  EXPECT_EQ(disk.damage, "");
  EXPECT_EQ(disk.unread, "");
  ASSERT_EQ(disk.volumes.size(), 1u);
  const pntg::Volume &v = disk.volumes[0];
  EXPECT_STREQ(v.kind, "MFS");
  EXPECT_EQ(v.name, "MCUS' Free Software Disk");
  EXPECT_EQ(v.damage, "");
  EXPECT_EQ(v.files.size(), 19u);
  EXPECT_GT(v.emptyFiles, 0);

  struct Document {
    const char *path, *corpus;
  } documents[] = {{"Tiger (MCUS #7)", "ciderpress2_tiger.mac"}, {"Christmas (MCUS #10)", "ciderpress2_christmas.mac"}};
  for (const Document &d : documents) {
    const pntg::VolumeFile *f = Find(v, d.path);
    ASSERT_NE(f, nullptr) << d.path;
    EXPECT_STREQ(f->facts.type, "PNTG");
    EXPECT_STREQ(f->facts.creator, "MPNT");
    EXPECT_TRUE(f->facts.localTime);
    EXPECT_EQ(f->facts.hasDates, 3);
    Bytes corpus = fixtures::ReadAll(kCorpus + "/" + d.corpus);
    // A missing corpus file drops just this comparison; the type, creator and date checks above
    // have already been made for the document.
    if (corpus.empty()) continue;
    EXPECT_EQ(Fork(v, *f), corpus) << d.path;
  }
  // The three escaped bytes are the UTF-8 form of the trade mark sign. The space after them also
  // ends the last hex escape, which would otherwise take in any hex digit that followed.
  const pntg::VolumeFile *throwPaint = Find(v, "ThrowPaint\xE2\x84\xA2 (MCUS #30)");  // Mac Roman 0xAA
  ASSERT_NE(throwPaint, nullptr);
  EXPECT_EQ(throwPaint->dataLength, 0u);
  EXPECT_TRUE(throwPaint->extents.empty());
  const pntg::VolumeFile *blank = Find(v, "MacFractal.RSRC");
  ASSERT_NE(blank, nullptr);
  // The blank type and creator are four zero bytes on this disk.
  EXPECT_TRUE(blank->facts.hasType);
  // The strings are built with an explicit length of four because the bytes are zeros. A C string
  // comparison would stop at the first one and say nothing about the other three.
  EXPECT_EQ(std::string(blank->facts.type, 4), std::string(4, '\0'));
  EXPECT_EQ(std::string(blank->facts.creator, 4), std::string(4, '\0'));
}

TEST(RealMfsDisk, WrongChecksumIsReportedAndTheSectorsStillRead) {
  Bytes image = RealDiskImage();
  if (image.empty()) GTEST_SKIP() << "no " << kRealDisk;
  // Flipping one bit changes the data while the checksum stored in the header stays as it was, so
  // the two must disagree. The file count below shows that a wrong checksum is reported without
  // stopping the reading.
  image[image.size() - 1] ^= 0x01;  // the last sector, which no structure uses
  pntg::DiskImage disk;
  ASSERT_TRUE(pntg::ReadDiskImage(image.data(), image.size(), &disk));
  EXPECT_TRUE(disk.checksumFails);
  ASSERT_EQ(disk.volumes.size(), 1u);
  EXPECT_EQ(disk.volumes[0].files.size(), 19u);
}

// The writer lays a volume out as the real disk is laid out: its geometry
// at the same offsets, and a directory entry for the same file the same, byte for byte.
TEST(RealMfsDisk, WriterLaysOutVolumesAsTheRealDiskIs) {
  Bytes image = RealDiskImage();
  if (image.empty()) GTEST_SKIP() << "no " << kRealDisk;
  // A DiskCopy 4.2 header is 84 bytes long. With it taken off, offsets in `real` count from the
  // start of the floppy, as they do in the writer's image, and the two can be compared directly.
  Bytes real(image.begin() + 84, image.end());
  pntg::DiskImage disk;
  ASSERT_TRUE(pntg::ReadDiskImage(image.data(), image.size(), &disk));
  // The checked at(0) throws if no volume was read, which fails the test instead of reading past
  // an empty list.
  const pntg::VolumeFile *tiger = Find(disk.volumes.at(0), "Tiger (MCUS #7)");
  ASSERT_NE(tiger, nullptr);

  mfs_writer::File f;
  f.name = "Tiger (MCUS #7)";
  f.data = Fork(disk.volumes[0], *tiger);
  // 2082844800 is the number of seconds from the start of 1904, where Macintosh dates begin, to
  // the start of 1970. The reader takes it off, so it is added back here to get the number that
  // stands on the disk.
  f.created = static_cast<uint32_t>(tiger->facts.created + 2082844800);
  f.modified = static_cast<uint32_t>(tiger->facts.modified + 2082844800);
  mfs_writer::Volume written = mfs_writer::Write({f});
  ASSERT_FALSE(written.image.empty());
  // Directory start and length, blocks, block size; first block's sector.
  EXPECT_EQ(Bytes(written.image.begin() + 1024 + 14, written.image.begin() + 1024 + 24),
            Bytes(real.begin() + 1024 + 14, real.begin() + 1024 + 24));
  EXPECT_EQ(Be16(written.image, 1024 + 28), Be16(real, 1024 + 28));

  // A name on disk begins with its length: 0x0f is 15, the number of characters in "Tiger (MCUS
  // #7)". Searching with that byte included keeps the match from falling inside a longer name.
  Bytes name = Text("\x0fTiger (MCUS #7)");
  // The search covers sectors 4 to 15, and a miss gives back the end of that range, not the end of
  // the image, so the assertion compares with the same bound.
  auto at = std::search(real.begin() + 4 * 512, real.begin() + 16 * 512, name.begin(), name.end());
  ASSERT_NE(at, real.begin() + 16 * 512);
  // The name's length byte stands 50 bytes into a directory entry, so stepping back 50 from the
  // match gives the entry's start.
  size_t entry = static_cast<size_t>(at - real.begin()) - 50;
  size_t mine = written.entries.at(0);
  // Compares the same half-open range of both entries, counted from the start of each. Bytes
  // outside the ranges asked for, such as the first block number at 22, may differ, because the
  // real disk holds other files too.
  auto same = [&](size_t from, size_t to) {
    return Bytes(real.begin() + entry + from, real.begin() + entry + to) ==
           Bytes(written.image.begin() + mine + from, written.image.begin() + mine + to);
  };
  EXPECT_EQ(real[entry] & 0x80, 0x80);
  EXPECT_TRUE(same(2, 10)) << "type and creator";
  EXPECT_TRUE(same(24, 28)) << "data fork length";
  // The range runs from 42, where the two four-byte dates begin, to 66: the dates take 8 bytes,
  // then come the length byte and 15 characters of the name.
  EXPECT_TRUE(same(42, 50 + 16)) << "dates and name";
}

// ------------------------------------------------------------ MFS volumes

struct MfsLayoutCase {
  // The name becomes the end of the test's name through the lambda given to the instantiation, so
  // it must be unique in the suite and hold letters, digits or underscores, which is what
  // GoogleTest accepts.
  const char *name;
  uint32_t blockSize;
  uint16_t blocks;
  std::vector<mfs_writer::File> files;
};

class MfsVolumeLayouts : public ::testing::TestWithParam<MfsLayoutCase> {};

// Byte i is i * 7 plus the name's length, cut to eight bits: a file named "A" begins 1, 8, 15. The
// creation date takes in the size, so files of different sizes carry different dates (3000 bytes
// gives 0x9A000BB8) and a date read from the wrong entry shows.
mfs_writer::File Pattern(const std::string &name, size_t size, bool scattered = false) {
  mfs_writer::File f;
  f.name = name;
  for (size_t i = 0; i < size; i++) f.data.push_back(static_cast<uint8_t>(i * 7 + name.size()));
  f.scattered = scattered;
  f.created = 0x9A000000u + static_cast<uint32_t>(size);
  f.modified = 0x9B000000u;
  f.resourceLength = 300;
  return f;
}

// Sets just the block size and count; the other fields keep the writer's defaults, among them the
// volume name and date that the layout test compares with.
mfs_writer::Geometry Blocks(uint32_t size, uint16_t count) {
  mfs_writer::Geometry g;
  g.blockSize = size;
  g.blocks = count;
  return g;
}

// Sizes grow by 13 bytes a file, so with 1024-byte blocks files 0 to 24 fit in one block and file
// 25, of 1025 bytes, is the first to need two. Sixty files thus mix chains of one and two blocks.
std::vector<mfs_writer::File> Many(int n) {
  std::vector<mfs_writer::File> out;
  for (int i = 0; i < n; i++) out.push_back(Pattern("File " + std::to_string(i), 700 + i * 13));
  return out;
}

TEST_P(MfsVolumeLayouts, ReadsEveryFileBackAsWritten) {
  const MfsLayoutCase &c = GetParam();
  mfs_writer::Geometry g = Blocks(c.blockSize, c.blocks);
  mfs_writer::Volume written = mfs_writer::Write(c.files, g);
  ASSERT_FALSE(written.image.empty());
  pntg::DiskImage disk;
  ASSERT_TRUE(pntg::ReadDiskImage(written.image.data(), written.image.size(), &disk));
  // An empty format means the volume lies bare in the image, with no wrapping around it.
  EXPECT_EQ(disk.format, "");
  ASSERT_EQ(disk.volumes.size(), 1u);
  const pntg::Volume &v = disk.volumes[0];
  EXPECT_EQ(v.name, g.name);
  EXPECT_EQ(v.damage, "");
  // The date is widened to a signed 64-bit number before the subtraction, so a date before 1970
  // would come out negative instead of wrapping round.
  EXPECT_EQ(v.created, int64_t{g.created} - 2082844800);
  // The sizes must agree before the loop, which uses one index for both lists. That index also
  // makes listing order part of the test: files are expected in the order they were handed to the
  // writer.
  ASSERT_EQ(v.files.size(), c.files.size());
  for (size_t i = 0; i < c.files.size(); i++) {
    const pntg::VolumeFile &f = v.files[i];
    EXPECT_EQ(f.path, c.files[i].name);
    EXPECT_EQ(f.facts.type, c.files[i].type);
    EXPECT_EQ(f.facts.creator, c.files[i].creator);
    EXPECT_EQ(f.facts.created, int64_t{c.files[i].created} - 2082844800);
    EXPECT_EQ(f.facts.modified, int64_t{c.files[i].modified} - 2082844800);
    EXPECT_EQ(Fork(v, f), c.files[i].data) << f.path;
    // More than one extent can be asked for only when a scattered file needs more than one block;
    // a file that fits in a single block has nothing to scatter.
    if (c.files[i].scattered && c.files[i].data.size() > g.blockSize) {
      EXPECT_GT(f.extents.size(), 1u);
    }
  }
}

// The sizes are chosen to end inside a block: 24064 bytes fill 23.5 blocks of 1024, and 20000
// bytes reach into a fifth block of 4096. Entries for "File 0" to "File 59" take 58 bytes, eight
// to a 512-byte sector, so sixty of them spread over eight sectors. The volume without files must
// be read as sound and empty.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MfsVolumeLayouts,
    ::testing::Values(MfsLayoutCase{"Floppy", 1024, 391, {Pattern("Doc one", 24064), Pattern("Doc two", 1)}},
                      MfsLayoutCase{
                          "ScatteredBlocks",
                          1024,
                          391,
                          {Pattern("Spread", 9000, true), Pattern("After", 3000), Pattern("Spread too", 5000, true)}},
                      MfsLayoutCase{"Blocks512", 512, 780, {Pattern("Small blocks", 5000, true)}},
                      MfsLayoutCase{"Blocks4096", 4096, 90, {Pattern("Large blocks", 20000)}},
                      MfsLayoutCase{"DirectoryOverManySectors", 1024, 391, Many(60)},
                      MfsLayoutCase{"EmptyVolume", 1024, 391, {}}),
    [](const auto &info) { return std::string(info.param.name); });

struct NameCase {
  const char *name;
  // The name as raw Mac Roman bytes, held in a std::string because one case contains a zero byte.
  // The path beside it is the UTF-8 text expected from the reader.
  std::string mac;
  std::string path;
};

class MfsNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(MfsNames, BecomeOnePartOfAPathEach) {
  mfs_writer::File f = Pattern(GetParam().mac, 100);
  // The second file shows that the directory walk still lands on the next entry after an odd name.
  // An entry's size follows from its name's length byte, so a length taken from the converted name
  // would miss it.
  mfs_writer::Volume written = mfs_writer::Write({f, Pattern("next", 10)});
  pntg::DiskImage disk;
  ASSERT_TRUE(pntg::ReadDiskImage(written.image.data(), written.image.size(), &disk));
  ASSERT_EQ(disk.volumes.at(0).files.size(), 2u);
  EXPECT_EQ(disk.volumes[0].files[0].path, GetParam().path);
  EXPECT_EQ(disk.volumes[0].files[0].facts.name, GetParam().path);
  EXPECT_EQ(disk.volumes[0].files[1].path, "next");
  EXPECT_EQ(Fork(disk.volumes[0], disk.volumes[0].files[0]), f.data);
}

// A slash would split one name into two path parts, so it is shown as a colon, which Mac names
// cannot contain. Control characters and zero bytes are dropped, and a name with nothing left
// becomes "_", so no file ends up with an empty path. The zero-byte case gives its length, 3, as
// the literal would otherwise end after "x".
INSTANTIATE_TEST_SUITE_P(Names, MfsNames,
                         ::testing::Values(NameCase{"DotDot", "..", ".."}, NameCase{"Slash", "a/b", "a:b"},
                                           NameCase{"LeadingSlash", "/etc", ":etc"},
                                           NameCase{"Nul", std::string("x\0y", 3), "xy"},
                                           NameCase{"Longest", std::string(255, 'A'), std::string(255, 'A')},
                                           NameCase{"LongestMacRoman", std::string(255, '\xAA'),
                                                    [] {
                                                      std::string s;
                                                      // One Mac Roman byte 0xAA turns into three bytes of
                                                      // UTF-8, so a name of 255 bytes, the most a length
                                                      // byte can state, becomes a path of 765 bytes.
                                                      for (int i = 0; i < 255; i++) s += "\xE2\x84\xA2";
                                                      return s;
                                                    }()},
                                           NameCase{"OnlyControls", "\x01\x02\x1F", "_"}, NameCase{"Empty", "", "_"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MfsVolume, ListsAtMostTheMemberCapAndSaysSo) {
  // One file more than the cap, so that exactly one must be left out.
  std::vector<mfs_writer::File> files(PNTG_MAX_MEMBERS + 1);
  for (size_t i = 0; i < files.size(); i++) files[i].name = "f" + std::to_string(i);
  // The files are given names but no data, so eight blocks are plenty. It is the directory that
  // has to be large.
  mfs_writer::Geometry g = Blocks(1024, 8);
  // At 58 bytes for an entry with a name of up to seven characters, eight fit in a sector, and
  // 2700 sectors have room for 21600 of them. The first block must start after the enlarged
  // directory, so firstSector is worked out again from it.
  g.dirSectors = 2700;
  g.firstSector = static_cast<uint16_t>(g.dirSector + g.dirSectors);
  mfs_writer::Volume written = mfs_writer::Write(files, g);
  ASSERT_FALSE(written.image.empty());
  pntg::DiskImage disk;
  ASSERT_TRUE(pntg::ReadDiskImage(written.image.data(), written.image.size(), &disk));
  ASSERT_EQ(disk.volumes.size(), 1u);
  EXPECT_EQ(disk.volumes[0].files.size(), size_t{PNTG_MAX_MEMBERS});
  EXPECT_TRUE(disk.volumes[0].capped);
  // The last file kept has index PNTG_MAX_MEMBERS - 1: the cap keeps the beginning of the
  // directory in order and leaves out its tail.
  EXPECT_EQ(disk.volumes[0].files.back().path, "f" + std::to_string(PNTG_MAX_MEMBERS - 1));
}

// Damage to an MFS volume of three files: A (3 blocks), B (2), C (1).
struct MfsDamageCase {
  const char *name;
  // Changes the written volume before it is read. It gets the whole writer result, not just the
  // image, because the damage is placed by the first block numbers and entry offsets recorded
  // there.
  std::function<void(mfs_writer::Volume &)> damage;
  const char *line;               // what the damage line must say
  // A count of 0 allows two outcomes: the file is not listed at all, or it is listed with no data.
  // A count above 0 requires the file to be listed with exactly that many bytes.
  std::vector<size_t> readBytes;  // what is read of A, B, C
};

class MfsDamage : public ::testing::TestWithParam<MfsDamageCase> {};

// With blocks of 1024 bytes, 3000 bytes end inside the third block, 2000 inside the second and
// 1000 inside the first. The cases below count on these numbers: a chain cut after one block gives
// 1024 bytes, after two 2048.
std::vector<mfs_writer::File> ThreeFiles() { return {Pattern("A", 3000), Pattern("B", 2000), Pattern("C", 1000)}; }

TEST_P(MfsDamage, ReadsWhatIsSoundAndSaysWhatIsNot) {
  const MfsDamageCase &c = GetParam();
  std::vector<mfs_writer::File> files = ThreeFiles();
  mfs_writer::Volume written = mfs_writer::Write(files);
  ASSERT_FALSE(written.image.empty());
  c.damage(written);
  pntg::DiskImage disk;
  ASSERT_TRUE(pntg::ReadDiskImage(written.image.data(), written.image.size(), &disk));
  ASSERT_EQ(disk.volumes.size(), 1u);
  const pntg::Volume &v = disk.volumes[0];
  EXPECT_NE(v.damage.find(c.line), std::string::npos) << v.damage;
  // The damage text must stay on a single line, so a line break inside it counts as a failure.
  EXPECT_EQ(v.damage.find('\n'), std::string::npos);
  ExpectForksInBounds(disk);
  size_t listed = 0;
  for (size_t i = 0; i < c.readBytes.size(); i++) {
    // `listed` moves on only when a file is matched, so a file left out does not shift the ones
    // after it. For {3000, 2000, 0} with C missing, two files are listed and `listed` is 2, so the
    // third round passes over C instead of reading beyond the list.
    if (c.readBytes[i] == 0 && (v.files.size() <= listed || v.files[listed].path != files[i].name)) continue;
    ASSERT_LT(listed, v.files.size());
    const pntg::VolumeFile &f = v.files[listed++];
    EXPECT_EQ(f.path, files[i].name);
    EXPECT_EQ(f.dataLength, c.readBytes[i]) << f.path;
    // What is read of a damaged file must be its own beginning, byte for byte, and not merely the
    // right number of bytes.
    EXPECT_EQ(Fork(v, f), Bytes(files[i].data.begin(), files[i].data.begin() + c.readBytes[i])) << f.path;
  }
}

// A map entry holds the next block's number, 1 for the last block of a file, or 0 for a free
// block. Replacing the entry of a file's first block therefore leaves that block readable and
// nothing after it, which is where the 1024s come from. The other files must still read whole,
// since one broken chain says nothing about theirs.
INSTANTIATE_TEST_SUITE_P(
    Breaks, MfsDamage,
    ::testing::Values(
        MfsDamageCase{"MapLoops",
                      [](mfs_writer::Volume &v) {
                        uint16_t a = v.firstBlocks[0];
                        // A's second block is made to lead back to its first. The chain then gives
                        // blocks a and a + 1, 2048 bytes, before it meets a block it already
                        // holds.
                        mfs_writer::SetMapEntry(v.image, static_cast<uint16_t>(a + 1), a);
                      },
                      "\"A\": its block chain loops",
                      {2048, 2000, 1000}},
        MfsDamageCase{"MapPointsOutside",
                      [](mfs_writer::Volume &v) { mfs_writer::SetMapEntry(v.image, v.firstBlocks[0], 4000); },
                      "\"A\": its block chain points outside the volume (block 4000)",
                      {1024, 2000, 1000}},
        MfsDamageCase{"MapReachesFreeBlock",
                      [](mfs_writer::Volume &v) { mfs_writer::SetMapEntry(v.image, v.firstBlocks[1], 0); },
                      "\"B\": its block chain runs into a free block",
                      {3000, 1024, 1000}},
        MfsDamageCase{"ChainEndsEarly",
                      [](mfs_writer::Volume &v) { mfs_writer::SetMapEntry(v.image, v.firstBlocks[0], 1); },
                      "\"A\": its block chain ends before its length",
                      {1024, 2000, 1000}},
        MfsDamageCase{"ChainsMerge",
                      [](mfs_writer::Volume &v) {
                        // B's first block now leads to A's second. A stands earlier in the
                        // directory and has claimed that block, so A keeps its 3000 bytes and B
                        // stops after its own first 1024.
                        mfs_writer::SetMapEntry(v.image, v.firstBlocks[1], static_cast<uint16_t>(v.firstBlocks[0] + 1));
                      },
                      "\"B\": its block chain runs into another file's blocks",
                      {3000, 1024, 1000}},
        MfsDamageCase{"FirstBlockOutside",
                      [](mfs_writer::Volume &v) { Put16(v.image, v.entries[2] + 22, 0x0FFF); },
                      "\"C\": its block chain points outside the volume",
                      {3000, 2000, 0}},
        MfsDamageCase{"BlockPastTheImagesEnd",
                      [](mfs_writer::Volume &v) {
                        // The image ends ten bytes into C's one block. A block that is not wholly
                        // there does not count, so C is expected with 0 bytes and not 10.
                        v.image.resize(mfs_writer::BlockOffset(mfs_writer::Geometry(), v.firstBlocks[2]) + 10);
                      },
                      "\"C\": it runs past the end of the image",
                      {3000, 2000, 0}},
        MfsDamageCase{"MapPastTheImagesEnd",
                      [](mfs_writer::Volume &v) { v.image.resize(1200); },
                      "the MFS volume's block map runs past the end of the image",
                      {0, 0, 0}},
        MfsDamageCase{"DirectoryPastTheImagesEnd",
                      [](mfs_writer::Volume &v) { Put16(v.image, 1024 + 14, 0xFFF0); },
                      "the MFS file directory runs past the end of the image",
                      {0, 0, 0}},
        MfsDamageCase{"TooManyBlocks",
                      [](mfs_writer::Volume &v) { Put16(v.image, 1024 + 18, 0xFFFF); },
                      "more than its map can number",
                      {3000, 2000, 1000}},
        MfsDamageCase{"EntryPastItsSector",
                      [](mfs_writer::Volume &v) {
                        // After C, an entry with the longest name, then one whose name runs off the sector's end.
                        size_t e = v.entries[2] + 52;
                        // An entry takes 50 bytes, a length byte and its name, so each one-letter
                        // file takes 52 and this entry starts at 156 in the sector. A
                        // 253-character name makes it 304 bytes long, and the next starts at 460.
                        // That one's length byte at 510 is still inside the 512-byte sector, but
                        // its 20 characters would run on to 531.
                        v.image[e] = 0x80;
                        v.image[e + 50] = 253;
                        v.image[e + 304] = 0x80;
                        v.image[e + 304 + 50] = 20;
                      },
                      "an MFS directory entry runs past its sector's end",
                      {3000, 2000, 1000}}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ HFS volumes

// Two volumes made once for the HFS tests: documents in nested folders,
// and a fork scattered over the gaps of a full volume, so that its extents
// go on in the extents overflow file.
struct HfsVolumes {
  Bytes nested, fragmented;
  Bytes big;  // the fragmented file's bytes
  // Stays false when a tool or corpus file is missing or a volume could not be made. Tests must
  // look at it, through REQUIRE_HFS, before they use the images.
  bool made = false;
};

const HfsVolumes &Hfs() {
  // A local static is built on first use and kept for the whole run, so hfsutils runs once,
  // however many tests ask, and not at all when none of them is selected.
  static const HfsVolumes volumes = [] {
    HfsVolumes v;
    std::string tiger = kCorpus + "/ciderpress2_tiger.mac", marbles = kCorpus + "/twelvemonkeys_marbles.mac",
                porsches = kCorpus + "/twelvemonkeys_porsches.mac";
    if (!HaveHfsutils()) return v;
    for (const std::string &f : {tiger, marbles, porsches}) {
      if (access(f.c_str(), R_OK) != 0) return v;
    }
    v.nested = MakeHfs("Nested", 800,
                       {"hmkdir :Art", "hmkdir :Art:Cats", "hmkdir :Art:Cats:Big", "hmkdir ':Odd/Folder'",
                        Copy(tiger, ":Art:Cats:Big:Tiger"), Copy(marbles, ":Art:Marbles"),
                        Copy(porsches, ":Odd/Folder:Cars/1984"), Copy(marbles, ":Notes", "TEXT", "ttxt")});
    std::string small = Scratch() + "/small", big = Scratch() + "/big";
    Bytes s(8000), b(150000);
    for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<uint8_t>(i * 31);
    // i * 13 alone repeats every 256 bytes, which would make all 512-byte blocks alike and hide
    // extents read in the wrong order. Adding i / 509 shifts the pattern by one every 509 bytes,
    // so neighbouring blocks differ.
    for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i * 13 + i / 509);
    fixtures::WriteAll(small, s);
    fixtures::WriteAll(big, b);
    v.big = b;
    // The first command copies 8000-byte files until the volume is full. The second deletes every
    // other one, s0, s2 and so on, which leaves gaps of about that size between files that stay.
    // Big's 150000 bytes would need some nineteen such gaps, far more than the three extents its
    // catalog record can hold. The commands must run in this order, and $i must survive from the
    // first to the second.
    v.fragmented = MakeHfs("Fragmented", 800,
                           {"i=0; while hcopy -r " + Quote(small) + " :s$i 2>/dev/null; do i=$((i+1)); done",
                            "j=0; while [ $j -lt $i ]; do hdel :s$j; j=$((j+2)); done", Copy(big, ":Big")});
    // An empty image means that making it failed. Both are needed, as the tests share this one
    // flag.
    v.made = !v.nested.empty() && !v.fragmented.empty();
    return v;
  }();
  return volumes;
}

// GTEST_SKIP returns from the function it stands in, so this has to be written in the test body
// itself and not in a helper. The static_assert at the end takes up the semicolon written after
// the macro.
#define REQUIRE_HFS()                                                                          \
  if (!Hfs().made) GTEST_SKIP() << "hfsutils (hformat, hcopy) or the corpus is not available"; \
  static_assert(true, "")

// A failed reading is recorded but does not stop the test, because a function that returns a value
// cannot use ASSERT. Tests therefore check the number of volumes before they index into the list.
pntg::DiskImage Read(const Bytes &image) {
  pntg::DiskImage disk;
  EXPECT_TRUE(pntg::ReadDiskImage(image.data(), image.size(), &disk));
  return disk;
}

TEST(HfsVolume, ReadsDocumentsInNestedFoldersAsHcopyExtractsThem) {
  REQUIRE_HFS();
  pntg::DiskImage disk = Read(Hfs().nested);
  EXPECT_EQ(disk.format, "");
  ASSERT_EQ(disk.volumes.size(), 1u);
  const pntg::Volume &v = disk.volumes[0];
  EXPECT_STREQ(v.kind, "HFS");
  EXPECT_EQ(v.name, "Nested");
  EXPECT_EQ(v.damage, "");
  EXPECT_EQ(v.hasDates, 3);
  // The expected list is in sorted order, as Paths gives it. The colons stand for slashes in the
  // Mac names "Odd/Folder" and "Cars/1984", and the slash between them is the folder boundary.
  EXPECT_EQ(Paths(v), (std::vector<std::string>{"Art/Cats/Big/Tiger", "Art/Marbles", "Notes", "Odd:Folder/Cars:1984"}));
  const char *corpus[][2] = {{"Art/Cats/Big/Tiger", "ciderpress2_tiger.mac"},
                             {"Art/Marbles", "twelvemonkeys_marbles.mac"},
                             {"Odd:Folder/Cars:1984", "twelvemonkeys_porsches.mac"}};
  for (const auto &c : corpus) {
    const pntg::VolumeFile *f = Find(v, c[0]);
    ASSERT_NE(f, nullptr) << c[0];
    EXPECT_STREQ(f->facts.type, "PNTG");
    EXPECT_STREQ(f->facts.creator, "MPNT");
    EXPECT_EQ(f->facts.hasDates, 3);
    EXPECT_TRUE(f->facts.localTime);
    EXPECT_EQ(Fork(v, *f), fixtures::ReadAll(kCorpus + "/" + c[1])) << c[0];
  }
  EXPECT_STREQ(Find(v, "Notes")->facts.type, "TEXT");
  // Here hcopy serves as a second, independent reader of the same image. It covers "Notes" as
  // well, which the corpus comparison above leaves out.
  for (const auto &f : v.files) EXPECT_EQ(Fork(v, f), HcopyExtract(Hfs().nested, MacPath(f.path))) << f.path;
}

TEST(HfsVolume, ReadsAForkWhoseExtentsGoOnInTheOverflowFile) {
  REQUIRE_HFS();
  pntg::DiskImage disk = Read(Hfs().fragmented);
  ASSERT_EQ(disk.volumes.size(), 1u);
  const pntg::Volume &v = disk.volumes[0];
  EXPECT_EQ(v.damage, "");
  const pntg::VolumeFile *big = Find(v, "Big");
  ASSERT_NE(big, nullptr);
  // A catalog record holds three extents: more came from the overflow file.
  EXPECT_GT(big->extents.size(), 3u);
  EXPECT_EQ(Fork(v, *big), Hfs().big);
  // An 800 KB volume takes about a hundred files of 8000 bytes, and about half remain after the
  // deletions. More than 40 files shows that the catalog was read through and not just as far as
  // Big.
  EXPECT_GT(v.files.size(), 40u);
  for (const auto &f : v.files) EXPECT_EQ(Fork(v, f), HcopyExtract(Hfs().fragmented, MacPath(f.path))) << f.path;
}

// ------------------------------------------------------------ wrappings

struct WrappingCase {
  const char *name;
  std::function<Bytes(const Bytes &hfs)> wrap;
  // Names the wrappings from the outside in, joined by a comma; a bare volume has an empty string.
  const char *format;
  size_t volumes;
  bool checksumFails;
};

class DiskImageWrappings : public ::testing::TestWithParam<WrappingCase> {};

TEST_P(DiskImageWrappings, ReadTheSameVolumeInside) {
  REQUIRE_HFS();
  const WrappingCase &c = GetParam();
  Bytes image = c.wrap(Hfs().nested);
  // The quick test and the full reading must agree that this is a disk image, so both are asked
  // for each wrapping.
  ASSERT_TRUE(pntg::LooksLikeDiskImage(image.data(), image.size()));
  pntg::DiskImage disk = Read(image);
  EXPECT_EQ(disk.format, c.format);
  EXPECT_EQ(disk.checksumFails, c.checksumFails);
  EXPECT_EQ(disk.damage, "");
  ASSERT_EQ(disk.volumes.size(), c.volumes);
  // The unwrapped volume, read by the same code, is the reference. Each volume found inside a
  // wrapping must give the same paths and the same bytes, which fails if the offset of the
  // wrapping is carried wrongly into the volume's own offsets.
  pntg::DiskImage bare = Read(Hfs().nested);
  for (const pntg::Volume &v : disk.volumes) {
    EXPECT_EQ(Paths(v), Paths(bare.volumes.at(0)));
    for (const auto &f : v.files) EXPECT_EQ(Fork(v, f), Fork(bare.volumes[0], *Find(bare.volumes[0], f.path)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Wrappings, DiskImageWrappings,
    ::testing::Values(WrappingCase{"Bare", [](const Bytes &h) { return h; }, "", 1, false},
                      WrappingCase{"DiskCopy", [](const Bytes &h) { return DiskCopy(h, "Nested"); }, "DiskCopy 4.2", 1,
                                   false},
                      WrappingCase{"DiskCopyWrongChecksum", [](const Bytes &h) { return DiskCopy(h, "Nested", true); },
                                   "DiskCopy 4.2", 1, true},
                      WrappingCase{"PartitionMap",
                                   [](const Bytes &h) {
                                     return PartitionMap({{"Apple_HFS", h}});
                                   },
                                   "Apple partition map", 1, false},
                      WrappingCase{"PartitionMapAmongOthers",
                                   [](const Bytes &h) {
                                     // The volume is put in twice, with partitions of other types
                                     // before and between. Two volumes must come out, so the
                                     // search neither stops at the first partition nor at the
                                     // first volume, and it passes over the other types without
                                     // calling them damage.
                                     return PartitionMap({{"Apple_Patches", Bytes(2048, 0xAB)},
                                                          {"Apple_HFS", h},
                                                          {"Apple_Scratch", Bytes(4096, 0x42)},
                                                          {"Apple_HFS", h}});
                                   },
                                   "Apple partition map", 2, false},
                      WrappingCase{"DiskCopyAroundAPartitionMap",
                                   [](const Bytes &h) {
                                     // The partition map lies inside the DiskCopy data, so its
                                     // block numbers count from the end of the DiskCopy header and
                                     // not from the start of the file.
                                     return DiskCopy(PartitionMap({{"Apple_HFS", h}}), "Disk");
                                   },
                                   "DiskCopy 4.2, Apple partition map", 1, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DiskImage, CutShortDiskCopyReadsWhatIsThereAndSaysSo) {
  mfs_writer::Volume written = mfs_writer::Write(ThreeFiles());
  Bytes image = DiskCopy(written.image, "Short");
  // The header still states the full length while 100 KB are gone from the end. The three small
  // files lie near the beginning, so they are listed all the same.
  image.resize(image.size() - 100 * 1024);
  pntg::DiskImage disk = Read(image);
  EXPECT_NE(disk.damage.find("the DiskCopy image is cut short"), std::string::npos) << disk.damage;
  ASSERT_EQ(disk.volumes.size(), 1u);
  EXPECT_EQ(disk.volumes[0].files.size(), 3u);
  EXPECT_EQ(disk.imageName, "Short");
}

TEST(DiskImage, PartitionMapRunningPastTheEndIsDamage) {
  mfs_writer::Volume written = mfs_writer::Write(ThreeFiles());
  Bytes image = PartitionMap({{"Apple_HFS", written.image}});
  image.resize(image.size() - 8 * 512 - 4096);  // into the volume's last blocks
  pntg::DiskImage disk = Read(image);
  // The note is looked for on the disk image and not on the volume, as it is the partition's
  // stated length that no longer fits.
  EXPECT_NE(disk.damage.find("runs past the end of the image"), std::string::npos) << disk.damage;
  ASSERT_EQ(disk.volumes.size(), 1u);
  EXPECT_EQ(disk.volumes[0].files.size(), 3u);
  ExpectForksInBounds(disk);
}

// ------------------------------------------------------------ kinds only named

struct KindCase {
  const char *name;
  std::function<Bytes()> make;
  const char *unread;
};

class DiskImageKinds : public ::testing::TestWithParam<KindCase> {};

// The fields sit where an HFS+ volume header has them, 1024 bytes in: the signature, the version
// after it, and the allocation block size at offset 40. 4096 is a believable size, since a
// signature alone may not be enough to be taken for a volume.
Bytes Superblock(uint16_t signature, uint16_t version) {
  Bytes b(64 * 1024, 0);
  Put16(b, 1024, signature);
  Put16(b, 1026, version);
  Put32(b, 1024 + 40, 4096);
  return b;
}

TEST_P(DiskImageKinds, AreNamedAndNotRead) {
  Bytes image = GetParam().make();
  ASSERT_TRUE(pntg::LooksLikeDiskImage(image.data(), image.size()));
  pntg::DiskImage disk = Read(image);
  EXPECT_TRUE(disk.volumes.empty());
  EXPECT_EQ(disk.unread, GetParam().unread);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DiskImageKinds,
    ::testing::Values(KindCase{"HfsPlus", [] { return Superblock(0x482B, 4); }, "an HFS+ volume, not read"},
                      KindCase{"Hfsx", [] { return Superblock(0x4858, 5); }, "an HFSX volume, not read"},
                      KindCase{"HfsPlusInAPartition",
                               [] {
                                 return PartitionMap({{"Apple_HFS", Superblock(0x482B, 4)}});
                               },
                               "an HFS+ volume, not read"},
                      KindCase{"HfsPlusInAWrapper",
                               [] {
                                 // Starts from an empty MFS volume because MFS and HFS keep block
                                 // count, block size and first block at the same offsets, so the
                                 // geometry stays valid under the HFS signature. The HFS+
                                 // signature at offset 124 then says that another volume is
                                 // embedded in it.
                                 Bytes b = mfs_writer::Write({}).image;
                                 Put16(b, 1024, 0x4244);
                                 Put16(b, 1024 + 124, 0x482B);
                                 return b;
                               },
                               "an HFS+ volume (inside an HFS wrapper), not read"},
                      KindCase{"ProDos",
                               [] {
                                 // A ProDOS volume directory begins in block 2, at byte 1024. The
                                 // high half of 0xF5 marks a volume header and the low half is the
                                 // name's length, 5 for "DISK1". The two later bytes give entries
                                 // of 39 bytes, 13 to a block.
                                 Bytes b(140 * 1024, 0);
                                 b[1024 + 4] = 0xF5;
                                 std::memcpy(&b[1024 + 5], "DISK1", 5);
                                 b[1024 + 0x23] = 0x27;
                                 b[1024 + 0x24] = 0x0D;
                                 return b;
                               },
                               "a ProDOS volume, not read"},
                      KindCase{"Iso9660",
                               [] {
                                 // The first volume descriptor of an ISO 9660 disc is in sector
                                 // 16, and 16 * 2048 is 32768. Type 1 makes it the primary
                                 // descriptor, and the letters after it are the standard's mark.
                                 Bytes b(40 * 1024, 0);
                                 b[32768] = 1;
                                 std::memcpy(&b[32769], "CD001", 5);
                                 return b;
                               },
                               "an ISO 9660 volume without HFS, not read"},
                      KindCase{"Fat",
                               [] {
                                 // A boot sector as FAT floppies have it: the jump, the bytes per
                                 // sector in little-endian order (0x00 0x02 is 512), the type text
                                 // at 54 and the two closing bytes at 510.
                                 Bytes b(720 * 1024, 0);
                                 b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
                                 b[11] = 0x00, b[12] = 0x02;
                                 std::memcpy(&b[54], "FAT12   ", 8);
                                 b[510] = 0x55, b[511] = 0xAA;
                                 return b;
                               },
                               "a FAT volume, not read"},
                      KindCase{"PartitionMapWithoutHfs",
                               [] {
                                 return PartitionMap({{"Apple_Scratch", Bytes(4096, 0x42)}});
                               },
                               "a partition map with no MFS or HFS partition, not read"},
                      KindCase{"DiskCopyOfNoKnownVolume", [] { return DiskCopy(Bytes(800 * 1024, 0xE5), "Apple II"); },
                               "sectors with no volume of a kind known on them, not read"},
                      // Images of other forms, named by their own headers:
                      // a .dmg's trailer, a flux or bit-level capture's magic.
                      KindCase{"Udif",
                               [] {
                                 // A UDIF image is known by its end, where the last 512 bytes form
                                 // the trailer. The rest is filled with 0x5A so that nothing at
                                 // the front looks like a volume, and the trailer is cleared
                                 // before its mark, version and length are set.
                                 Bytes b(96 * 1024, 0x5A);
                                 size_t trailer = b.size() - 512;
                                 std::fill(b.begin() + static_cast<long>(trailer), b.end(), 0);
                                 std::memcpy(&b[trailer], "koly", 4);
                                 Put32(b, trailer + 4, 4);
                                 Put32(b, trailer + 8, 512);
                                 return b;
                               },
                               "a UDIF disk image (.dmg), not read: convert it with dmg2img first"},
                      KindCase{"Woz",
                               [] {
                                 // The mark takes eight bytes. The first chunk's name goes to 12,
                                 // after a four-byte field that is left zero here.
                                 Bytes b(64 * 1024, 0);
                                 std::memcpy(&b[0], "WOZ2\xFF\n\r\n", 8);
                                 std::memcpy(&b[12], "INFO", 4);
                                 return b;
                               },
                               "a WOZ bit-level floppy image, not read: decode it to sectors first"},
                      KindCase{"A2r",
                               [] {
                                 Bytes b(64 * 1024, 0);
                                 std::memcpy(&b[0], "A2R3\xFF\n\r\n", 8);
                                 return b;
                               },
                               "an A2R flux image, not read: decode it to sectors first"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DiskImage, MacPaintDocumentsAndOtherFilesAreNotDiskImages) {
  // Empty, short, all-zero and all-0xFF input comes first: none may be taken for an image, and the
  // empty one must not be read beyond its end.
  std::vector<Bytes> files{Bytes(), Bytes(100, 0), Bytes(2048, 0), Bytes(64 * 1024, 0xFF)};
  // An MFS or HFS signature alone, with a block size no volume has.
  for (uint16_t signature : {0xD2D7, 0x4244}) {
    Bytes b = mfs_writer::Write({}).image;
    Put16(b, 1024, signature);
    // 1000 is not a multiple of 512, as a block size has to be, so an otherwise sound volume must
    // be turned down on this field alone.
    Put32(b, 1024 + 20, 1000);
    files.push_back(b);
  }
  for (const char *name : {"ciderpress2_tiger.mac", "twelvemonkeys_marbles.mac", "gomacpaint_header.mac"})
    files.push_back(fixtures::ReadAll(kCorpus + "/" + name));
  for (const Bytes &f : files) {
    EXPECT_FALSE(pntg::LooksLikeDiskImage(f.data(), f.size())) << f.size();
    pntg::DiskImage disk;
    EXPECT_FALSE(pntg::ReadDiskImage(f.data(), f.size(), &disk));
  }
}

// ------------------------------------------------------------ damaged HFS

// Where things are on an HFS volume, for the damage below.
struct HfsMap {
  // Members are initialised in the order they are declared here: catalog and extents use blockSize
  // and firstByte, and firstLeaf and root use catalog. Moving a declaration could make one of them
  // use a value not yet set.
  size_t blockSize, firstByte;
  size_t catalog, extents;  // the B-tree files' first bytes
  uint32_t firstLeaf, root;
  // Offsets 150 and 134 hold the first block of the catalog's and of the extents file's first
  // extent. Each tree's header node starts with 14 bytes of node descriptor; the root's number
  // follows 2 bytes into the header record and the first leaf's 10 bytes in. Nothing is checked,
  // so the image must still be undamaged.
  explicit HfsMap(const Bytes &b)
      : blockSize(Be32(b, 1024 + 20)),
        firstByte(Be16(b, 1024 + 28) * size_t{512}),
        catalog(firstByte + Be16(b, 1024 + 150) * blockSize),
        extents(firstByte + Be16(b, 1024 + 134) * blockSize),
        firstLeaf(Be32(b, catalog + 14 + 10)),
        root(Be32(b, catalog + 14 + 2)) {}
  // Nodes are 512 bytes and are counted here as if the catalog lay in one piece, which holds for
  // nodes inside its first extent.
  size_t Node(uint32_t n) const { return catalog + n * size_t{512}; }
  // Where the catalog key (parent, name) of a file or folder record
  // begins; 0 when there is none.
  size_t Key(const Bytes &b, uint32_t parent, const std::string &name) const {
    // The key as it stands in a record after its length byte: a zero byte, the parent folder's
    // number, the name's length and the name. For (2, "Big") that is 0, 0 0 0 2, 3, then the three
    // letters.
    Bytes key{0, 0, 0, 0, 0, static_cast<uint8_t>(name.size())};
    Put32(key, 1, parent);
    key.insert(key.end(), name.begin(), name.end());
    // Name and parent may turn up elsewhere, so a match that proves to be something else moves the
    // search on by one byte. Without the increment it would find the same place for ever.
    for (auto at = b.begin() + catalog; (at = std::search(at, b.end(), key.begin(), key.end())) != b.end(); ++at) {
      size_t keyAt = static_cast<size_t>(at - b.begin()) - 1;
      uint8_t kind = b[Data(b, keyAt)];
      // The stated key length must cover the 6 fixed bytes and the name. Kinds 1 and 2 are folder
      // and file records; an index node's copy of the key is followed by a node number instead,
      // whose first byte is 0 on a tree this small.
      if (b[keyAt] >= 6 + name.size() && (kind == 1 || kind == 2)) return keyAt;
    }
    return 0;
  }
  // The key takes its length byte plus that many bytes, and the data starts at the next even
  // offset. For "Big" the length is 9, so 10 bytes, already even; a length of 8 gives 9 bytes, and
  // one byte of padding brings the data to 10 as well.
  static size_t Data(const Bytes &b, size_t keyAt) { return keyAt + ((1 + b[keyAt] + 1) & ~size_t{1}); }
  // The file or folder must exist, because Key answers 0 for a missing one and that is not the
  // place of a record.
  size_t Record(const Bytes &b, uint32_t parent, const std::string &name) const {
    return Data(b, Key(b, parent, name));
  }
};

struct HfsDamageCase {
  const char *name;
  std::function<void(Bytes &, const HfsMap &)> damage;
  const char *line;
  bool everyFile;  // all files still listed, and all but "Big" whole
};

class HfsDamage : public ::testing::TestWithParam<HfsDamageCase> {};

TEST_P(HfsDamage, ReadsWhatIsSoundAndSaysWhatIsNot) {
  REQUIRE_HFS();
  Bytes image = Hfs().fragmented;
  // The map has to be taken before the damage is done, since some cases overwrite the very fields
  // it is worked out from.
  HfsMap map(image);
  GetParam().damage(image, map);
  pntg::DiskImage disk = Read(image);
  ASSERT_EQ(disk.volumes.size(), 1u);
  const pntg::Volume &v = disk.volumes[0];
  EXPECT_NE(v.damage.find(GetParam().line), std::string::npos) << v.damage;
  ExpectForksInBounds(disk);
  // The undamaged image read by the same code is the measure for what may be listed and for the
  // bytes of each fork.
  pntg::DiskImage sound = Read(Hfs().fragmented);
  if (GetParam().everyFile) {
    EXPECT_EQ(Paths(v), Paths(sound.volumes.at(0)));
    for (const auto &f : v.files)
      if (f.path != "Big") {
        EXPECT_EQ(Fork(v, f), Fork(sound.volumes[0], *Find(sound.volumes[0], f.path))) << f.path;
      }
  }
  // Whatever is read of a fork is the fork's own beginning.
  for (const auto &f : v.files) {
    const pntg::VolumeFile *was = Find(sound.volumes[0], f.path);
    // A file whose path is not on the sound volume has no counterpart to compare with. Its bounds
    // were checked above.
    if (was == nullptr) continue;
    Bytes whole = Fork(sound.volumes[0], *was), part = Fork(v, f);
    ASSERT_LE(part.size(), whole.size()) << f.path;
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin())) << f.path;
  }
}

// A node's first four bytes link to the next leaf, and its last two, at 510, give the place of its
// first record. Cases marked true break the way to the leaves or a single file, and all files must
// still be listed. Cases marked false damage a record table, the catalog itself, the overflow file
// or the image's end, so files may be missing or short.
INSTANTIATE_TEST_SUITE_P(
    Breaks, HfsDamage,
    ::testing::Values(
        HfsDamageCase{"LeafChainComesBack",
                      [](Bytes &b, const HfsMap &m) { Put32(b, m.Node(m.firstLeaf), m.firstLeaf); },
                      "the catalog's leaf chain comes back to a node it passed", true},
        HfsDamageCase{"LeafChainPointsOutside",
                      [](Bytes &b, const HfsMap &m) { Put32(b, m.Node(m.firstLeaf), 0x7FFFFFFF); },
                      "the catalog's leaf chain points outside the B-tree", true},
        HfsDamageCase{"FirstLeafOutside", [](Bytes &b, const HfsMap &m) { Put32(b, m.catalog + 14 + 10, 99999); },
                      "the catalog's leaf chain points outside the B-tree at node 99999", true},
        HfsDamageCase{"FirstLeafSkipsALeaf",
                      [](Bytes &b, const HfsMap &m) { Put32(b, m.catalog + 14 + 10, Be32(b, m.Node(m.firstLeaf))); },
                      "records its header counts", true},
        HfsDamageCase{"FirstLeafIsTheRoot", [](Bytes &b, const HfsMap &m) { Put32(b, m.catalog + 14 + 10, m.root); },
                      "the catalog's leaf chain reaches a node that is not a leaf", true},
        HfsDamageCase{"RecordOffsetsOutOfOrder",
                      [](Bytes &b, const HfsMap &m) { Put16(b, m.Node(m.firstLeaf) + 510, 0x1F0); },
                      "has its record offsets out of order", false},
        HfsDamageCase{"CatalogPastTheVolume", [](Bytes &b, const HfsMap &) { Put16(b, 1024 + 152, 0xFFFF); },
                      "the catalog file: an extent of it runs past the end of the volume", false},
        HfsDamageCase{"NodeSizeWrong", [](Bytes &b, const HfsMap &m) { Put16(b, m.catalog + 14 + 18, 4096); },
                      "the catalog has nodes of 4096 bytes, not 512", false},
        HfsDamageCase{"ForkOverTheCatalog",
                      [](Bytes &b, const HfsMap &m) {
                        size_t r = m.Record(b, 2, "Big");
                        // Offset 74 in a file record is the first block of the data fork's first
                        // extent. Giving it the catalog's first block makes Big claim space the
                        // catalog holds. The volume's own files must be claimed before any fork
                        // for the overlap to be blamed on Big.
                        Put16(b, r + 74, Be16(b, 1024 + 150));
                      },
                      "\"Big\": its extents overlap another fork's", true},
        HfsDamageCase{"ForkPastTheVolume",
                      [](Bytes &b, const HfsMap &m) { Put16(b, m.Record(b, 2, "Big") + 74, 0xFFF0); },
                      "\"Big\": an extent of it runs past the end of the volume", true},
        HfsDamageCase{"OverflowFileLost", [](Bytes &b, const HfsMap &) { Put16(b, 1024 + 136, 0); },
                      "the extents overflow file: its extents end before its length", false},
        HfsDamageCase{"OverflowRecordMissing",
                      [](Bytes &b, const HfsMap &m) {
                        // Big's first overflow record made the resource fork's.
                        uint32_t id = Be32(b, m.Record(b, 2, "Big") + 20);
                        // The extents tree keeps its first leaf's number at the same place in its
                        // header node as the catalog does.
                        size_t leaf = m.extents + Be32(b, m.extents + 14 + 10) * size_t{512};
                        // The number of records is at offset 10 of a node, and the table of their
                        // offsets grows backwards from the node's end: record 0 at 510, record 1
                        // at 508, and so on.
                        for (size_t i = 0; i < Be16(b, leaf + 10); i++) {
                          size_t r = leaf + Be16(b, leaf + 510 - 2 * i);
                          if (Be32(b, r + 2) == id) {
                            // In an overflow key the byte after the length tells the fork, 0 for
                            // data and 0xFF for resource, and the file's number follows. With this
                            // byte changed, a search for Big's data fork finds no continuation.
                            // The loop stops at the first record, so any later ones stay as they
                            // were.
                            b[r + 1] = 0xFF;
                            break;
                          }
                        }
                      },
                      "\"Big\": its extents end before its length", true},
        HfsDamageCase{"FolderLost",
                      [](Bytes &b, const HfsMap &m) {
                        // The parent's number stands two bytes into the key, after the length byte
                        // and the zero byte. Changing it in the key moves the file without
                        // touching its record, so its data must still be readable.
                        Put32(b, m.Key(b, 2, "Big") + 2, 777);  // the file's parent: no such folder
                      },
                      "the catalog lists files in folders it does not hold", true},
        HfsDamageCase{"VolumeCutShort", [](Bytes &b, const HfsMap &) { b.resize(500 * 1024); },
                      "the HFS volume runs past the end of the image", false}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ sweeps

// Each byte of a volume's structures set to 0, to 0xFF and to its
// complement, and the image cut at every sector: every reading ends, and
// every fork it lists lies inside the image.
void Sweep(const Bytes &image, size_t from, size_t to) {
  // Works on one copy of the image and puts each byte back before the next is changed, which keeps
  // every reading one byte away from the sound volume and spares a copy per try.
  Bytes b = image;
  for (size_t i = from; i < to && i < b.size(); i++) {
    uint8_t was = b[i];
    // A byte of 0x2A, for example, is tried as 0, 0xFF and 0xD5. The extremes reach empty and huge
    // counts, and the complement changes all eight bits at once.
    for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(~was)}) {
      b[i] = value;
      pntg::DiskImage disk;
      // The result is not looked at, because a changed byte may rightly make the reader refuse the
      // image. What matters is that it returns, and that whatever it lists is in bounds.
      pntg::ReadDiskImage(b.data(), b.size(), &disk);
      ExpectForksInBounds(disk);
      // The assertion inside the helper ended only the helper, so the sweep must stop itself here.
      // It names the byte and value first, as the helper knows neither; the cast prints a number
      // instead of a character.
      if (::testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << "byte " << i << " set to " << int(value);
        return;
      }
    }
    b[i] = was;
  }
  // Starts at 0, so the empty image is tried as well, and goes up to the full length when that is
  // a multiple of 512.
  for (size_t n = 0; n <= image.size(); n += 512) {
    pntg::DiskImage disk;
    pntg::ReadDiskImage(image.data(), n, &disk);
    ExpectForksInBounds(disk);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(VolumeSweep, MfsStructuresChangedByteByByte) {
  mfs_writer::Volume v = mfs_writer::Write({Pattern("A", 3000, true), Pattern("B", 2000), Pattern("C", 1000, true)});
  // From the volume's information block at 1024 to the end of sector 15, which takes in the block
  // map and the directory: 7168 bytes, and so 21504 readings before the cuts. Scattered files make
  // the chains in the map jump.
  Sweep(v.image, 1024, 16 * 512);
}

TEST(VolumeSweep, HfsStructuresChangedByteByByte) {
  REQUIRE_HFS();
  const Bytes &image = Hfs().fragmented;
  HfsMap m(image);
  // The 162 bytes of the master directory block end with the catalog's three extents, 12 bytes
  // from offset 150.
  Sweep(image, 1024, 1024 + 162);
  Sweep(image, m.extents, m.extents + 2 * 512);
  Sweep(image, m.catalog, m.catalog + 3 * 512);
  // The root is swept on its own since it may lie beyond the three nodes above. Each call also
  // repeats the cuts at every sector.
  Sweep(image, m.Node(m.root), m.Node(m.root) + 512);
}

// The catalog file's blocks rotated on disk, half its first extent moved to
// its end, and its extent record written to match: three extents where
// hfsutils wrote two (or two for one), none in the order it lies on disk.
// Every node is found where its extent puts it, and the volume reads as it
// did before.
TEST(HfsCatalog, RotatedAcrossItsExtentsReadsTheSame) {
  REQUIRE_HFS();
  Bytes image = Hfs().nested;
  HfsMap m(image);
  std::vector<std::pair<size_t, size_t>> runs;  // the record's extents: first block, blocks
  for (int k = 0; k < 3; k++)
    if (Be16(image, 1024 + 152 + 4 * k) != 0)
      runs.emplace_back(Be16(image, 1024 + 150 + 4 * k), Be16(image, 1024 + 152 + 4 * k));
  ASSERT_GE(runs.size(), 1u);
  // The rotation splits the first extent in two, and the record has three places, so at most two
  // extents can be there to begin with. The first needs at least two blocks, or one of its halves
  // would be empty.
  ASSERT_LE(runs.size(), 2u);
  ASSERT_GE(runs[0].second, 2u);
  auto at = [&](size_t block) { return m.firstByte + block * m.blockSize; };
  // The file's blocks in its own order, and the disk's blocks they lie in.
  Bytes file;
  std::vector<size_t> disk;
  for (const auto &r : runs)
    for (size_t k = 0; k < r.second; k++) {
      file.insert(file.end(), image.begin() + at(r.first + k), image.begin() + at(r.first + k + 1));
      disk.push_back(r.first + k);
    }
  // File block i goes to disk block disk[(i + shift) % n].
  const size_t n = disk.size(), shift = runs[0].second / 2;
  // The blocks come from `file`, a copy taken beforehand, because writing the image in place would
  // overwrite blocks that are still to be moved.
  for (size_t i = 0; i < n; i++)
    std::copy(file.begin() + i * m.blockSize, file.begin() + (i + 1) * m.blockSize,
              image.begin() + at(disk[(i + shift) % n]));
  // With extents 10-13 and 30-31, n is 6 and shift is 2. File blocks 0 to 5 go to disk blocks 12,
  // 13, 30, 31, 10 and 11, and the record becomes (12, 2), (30, 2), (10, 2): the first extent's
  // second half, the untouched extent, then the first half.
  std::vector<std::pair<size_t, size_t>> rotated{{runs[0].first + shift, runs[0].second - shift}};
  if (runs.size() == 2) rotated.push_back(runs[1]);
  rotated.emplace_back(runs[0].first, shift);
  for (size_t k = 0; k < 3; k++) {
    // Places that are not used are set to zero, as a count of 0 is what ends the list of extents.
    Put16(image, 1024 + 150 + 4 * k, k < rotated.size() ? static_cast<uint32_t>(rotated[k].first) : 0);
    Put16(image, 1024 + 152 + 4 * k, k < rotated.size() ? static_cast<uint32_t>(rotated[k].second) : 0);
  }
  pntg::DiskImage read = Read(image), sound = Read(Hfs().nested);
  ASSERT_EQ(read.volumes.size(), 1u);
  const pntg::Volume &v = read.volumes[0];
  EXPECT_EQ(v.damage, "");
  EXPECT_EQ(Paths(v), Paths(sound.volumes.at(0)));
  for (const auto &f : v.files)
    EXPECT_EQ(Fork(v, f), Fork(sound.volumes[0], *Find(sound.volumes[0], f.path))) << f.path;
  ExpectForksInBounds(read);
}

// ------------------------------------------------------------ block claims

namespace block_claims {

// The claims as one owner a block: what BlockClaims must answer, claim by
// claim.
struct Model {
  explicit Model(uint32_t blocks) : owner(blocks, 0) {}
  // Answers 0 when the claim is granted, else the owner in the way. Owner 0 means a free block, so
  // claimants must use other numbers.
  uint32_t Claim(uint32_t start, uint32_t count, uint32_t who) {
    if (count == 0) return 0;
    // A range past the end is answered with the claimant's own number. Taking start from the size
    // after it is known to be smaller avoids start + count, which could overflow.
    if (start >= owner.size() || owner.size() - start < count) return who;
    for (uint32_t i = 0; i < count; i++)
      if (owner[start + i] != 0) return owner[start + i];
    for (uint32_t i = 0; i < count; i++) owner[start + i] = who;
    return 0;
  }
  std::vector<uint32_t> owner;
};

// Random claims of every shape (single blocks as MFS chains make them,
// long extents, ranges touching or overlapping earlier ones, the same owner
// again, past the end) give the answer a block-by-block map gives.
TEST(BlockClaims, AnswersAsABlockMapWould) {
  for (uint32_t blocks : {1u, 7u, 64u, 4096u, 65535u}) {
    pntg::volume_detail::BlockClaims claims(blocks);
    Model model(blocks);
    // The generator starts from a fixed value mixed with the block count, so each run makes the
    // same claims and a failure can be repeated.
    uint64_t state = 0x9e3779b97f4a7c15ull ^ blocks;
    auto next = [&state](uint32_t below) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // The high bits are used because the low bits of such a generator repeat after short
      // periods.
      return static_cast<uint32_t>((state >> 33) % below);
    };
    for (int k = 0; k < 3000; k++) {
      // Starts reach from 0 to blocks + 1, so some lie past the end. One count in four may be as
      // long as the volume; the others are 0 to 4, which includes the empty claim. Owners are 1 to
      // 40, leaving out 0.
      uint32_t start = next(blocks + 2);
      uint32_t count = next(4) == 0 ? next(blocks + 2) : next(5);
      uint32_t owner = 1 + next(40);
      ASSERT_EQ(claims.Claim(start, count, owner), model.Claim(start, count, owner))
          << blocks << " blocks, claim " << k << ": [" << start << ", +" << count << ") by " << owner;
    }
  }
}

// A chain claimed block by block, then a range across it: the holder is the
// chain's owner, and the chain's own next block is a loop.
TEST(BlockClaims, ChainThenOverlap) {
  pntg::volume_detail::BlockClaims claims(100);
  for (uint32_t b = 10; b < 20; b++) ASSERT_EQ(claims.Claim(b, 1, 3), 0u) << b;
  // Claiming a block again for the same owner gives that owner's number back, and this is how a
  // chain that loops can be told from one that runs into another file.
  EXPECT_EQ(claims.Claim(15, 1, 3), 3u);
  EXPECT_EQ(claims.Claim(0, 11, 4), 3u);
  // Blocks 19 to 68 are refused because of block 19 alone. The next claim, 20 to 99, covers the
  // other 49 and is granted up to the last block, so the refusal took nothing. In the same way 0
  // to 9 is still free after the refused claim of 0 to 10.
  EXPECT_EQ(claims.Claim(19, 50, 4), 3u);
  EXPECT_EQ(claims.Claim(20, 80, 4), 0u);
  EXPECT_EQ(claims.Claim(0, 10, 5), 0u);
  EXPECT_EQ(claims.Claim(9, 1, 6), 5u);
}

}  // namespace block_claims

}  // namespace
