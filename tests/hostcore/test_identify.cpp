// Identification, as one table of files: each with the verdict it must get
// (MacPaint or not, the container, the reason) and, for a MacPaint document,
// the picture pntg_decode must draw with the built filter.
//
// The files are the corpus documents as they are; the same data forks
// wrapped by hfsutils (MacBinary II with hcopy -m, BinHex with hcopy -b) and
// by macutils' binhex, and as AppleSingle and AppleDouble pairs built here;
// the cases the host core exists for (byte 65 = 'P' in a bare fork, a
// MacBinary of type BINA, a stream packed across the row ends, and rows whose
// last packet makes more than the row needs, which must be left alone); and
// files that are not MacPaint, made with netpbm, gzip and hfsutils.
//
// The expected picture is netpbm's: macptopbm of the file, or of the data
// fork it wraps.  Where the filter's own rule is what the writer meant (rows
// whose last packet overshoots), it is the picture the rows were made from.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "gtest/gtest.h"
#include "host_internal.h"
#include "identify.h"
#include "pntg_host.h"

namespace {

using fixtures::Bytes;
using fixtures::PeerPicture;
using fixtures::ReadAll;
using fixtures::WriteAll;

const std::string kCorpus = PNTG_CORPUS_DIR;

// ------------------------------------------------------------ the places

// One scratch folder for this process, removed at its end.
const std::string &Scratch() {
  static std::string dir = [] {
    char pattern[] = "/tmp/pntg-identify-XXXXXX";
    const char *made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "");
  }();
  return dir;
}

class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!Scratch().empty()) std::system(("rm -rf '" + Scratch() + "'").c_str());
  }
};
const auto *const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// A new empty folder inside the scratch folder.
std::string NewDir() {
  static int next = 0;
  std::string dir = Scratch() + "/" + std::to_string(next++);
  mkdir(dir.c_str(), 0700);
  return dir;
}

bool Have(const char *tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command in dir, with HOME there (hfsutils keep their current
// volume in $HOME/.hcwd); true when it succeeds.
bool Run(const std::string &dir, const std::string &command) {
  std::string full = "cd '" + dir + "' && export HOME='" + dir + "' && (" + command + ") >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

// -------------------------------------------------------------- fixtures

struct Fixture {
  Bytes data;
  std::string name;  // passed as the name (its extension is weak evidence)
  Bytes sidecar;
  bool hasSidecar = false;
  Bytes picture;     // the picture a MacPaint case must draw
  std::string skip;  // non-empty: the case cannot be made here, and why
  std::string fail;  // non-empty: the fixture itself came out wrong
};

Fixture Skip(const std::string &why) {
  Fixture f;
  f.skip = why;
  return f;
}

std::string Stem(const std::string &file) { return file.substr(0, file.rfind('.')); }

// The data fork of a corpus document: the file itself, or what follows its
// MacBinary header.
Bytes CorpusFork(const std::string &file) {
  Bytes all = ReadAll(kCorpus + "/" + file);
  if (all.size() > 128 && all[0] == 0 && all[65] == 'P' && all[1] >= 1 && all[1] <= 63) {
    size_t length = size_t(all[83]) << 24 | size_t(all[84]) << 16 | size_t(all[85]) << 8 | all[86];
    if (length <= all.size() - 128) return Bytes(all.begin() + 128, all.begin() + 128 + static_cast<long>(length));
  }
  return all;
}

// The corpus document's picture, by macptopbm.
Bytes CorpusPicture(const std::string &file) { return PeerPicture(kCorpus + "/" + file); }

bool CorpusThere(const std::string &file) { return access((kCorpus + "/" + file).c_str(), R_OK) == 0; }

// fork copied into a new HFS volume as hfsName with type and creator, then
// copied out with hcopy's mode ("-m" MacBinary II, "-b" BinHex).  *volume,
// when given, receives the volume itself.
Fixture HfsWrap(const Bytes &fork, const std::string &hfsName, const char *type, const char *creator, const char *mode,
                Bytes *volume = nullptr) {
  for (const char *tool : {"hformat", "hcopy", "hattrib", "humount"}) {
    if (!Have(tool)) return Skip(std::string(tool) + " (hfsutils) is not installed");
  }
  Fixture f;
  std::string dir = NewDir();
  WriteAll(dir + "/fork", fork);
  WriteAll(dir + "/vol.hfs", Bytes(800 * 1024, 0));
  if (!Run(dir, "hformat -l Test vol.hfs") || !Run(dir, "hcopy -r fork ':" + hfsName + "'") ||
      !Run(dir, std::string("hattrib -t ") + type + " -c " + creator + " ':" + hfsName + "'") ||
      !Run(dir, std::string("hcopy ") + mode + " ':" + hfsName + "' out") || !Run(dir, "humount")) {
    f.fail = "hfsutils did not write the file";
    return f;
  }
  f.data = ReadAll(dir + "/out");
  f.name = hfsName + (mode[1] == 'b' ? ".hqx" : ".bin");
  if (volume != nullptr) *volume = ReadAll(dir + "/vol.hfs");
  return f;
}

// fork as BinHex by macutils' binhex, whose intro line differs from hcopy's.
Fixture MacutilsBinHex(const Bytes &fork, const std::string &name, const char *type = "PNTG",
                       const char *creator = "MPNT") {
  if (!Have("binhex")) return Skip("binhex (macutils) is not installed");
  Fixture f;
  std::string dir = NewDir();
  WriteAll(dir + "/" + name, fork);
  if (!Run(dir, std::string("binhex -d -t ") + type + " -c '" + creator + "' '" + name + "' > out.hqx")) {
    f.fail = "binhex did not write the file";
    return f;
  }
  f.data = ReadAll(dir + "/out.hqx");
  f.name = name + ".hqx";
  return f;
}

// "Café" in Mac Roman: the é is 0x8E.
const Bytes kMacRomanName = {'C', 'a', 'f', 0x8E};
const char kUtf8Name[] = "Caf\xC3\xA9";

Fixture AppleSingle(const Bytes &fork) {
  Fixture f;
  f.data = fixtures::AppleFile(
      false,
      {{3, kMacRomanName}, {9, fixtures::FinderInfo("PNTG", "MPNT")}, {8, fixtures::Dates(-100000000, 0)}, {1, fork}});
  f.name = "doc.as";
  return f;
}

// The data fork and its "._" sidecar, written side by side and read back
// with pntg_read_path, which is how a host finds the sidecar.
Fixture AppleDoublePair(const Bytes &fork, const std::string &name) {
  Fixture f;
  std::string dir = NewDir();
  Bytes sidecar = fixtures::AppleFile(true, {{9, fixtures::FinderInfo("PNTG", "MPNT")}, {3, kMacRomanName}});
  WriteAll(dir + "/" + name, fork);
  WriteAll(dir + "/._" + name, sidecar);
  uint8_t *data = nullptr, *side = nullptr;
  size_t size = 0, sideSize = 0;
  char why[128] = "";
  if (pntg_read_path((dir + "/" + name).c_str(), &data, &size, &side, &sideSize, why, sizeof why) != PNTG_OK) {
    f.fail = std::string("pntg_read_path: ") + why;
    return f;
  }
  f.data.assign(data, data + size);
  if (side != nullptr) {
    f.sidecar.assign(side, side + sideSize);
    f.hasSidecar = true;
  } else {
    f.fail = "pntg_read_path did not find the sidecar";
  }
  pntg_free(data);
  pntg_free(side);
  f.name = name;
  return f;
}

// The corpus picture of tiger through a netpbm writer, as "picture.mac".
Fixture Netpbm(const std::string &writer) {
  if (!Have(writer.c_str())) return Skip(writer + " (netpbm) is not installed");
  if (!CorpusThere("ciderpress2_tiger.mac")) return Skip("the corpus is not at " + kCorpus);
  Fixture f;
  std::string dir = NewDir();
  std::string pbm = dir + "/tiger.pbm";
  if (!Run(dir, "macptopbm '" + kCorpus + "/ciderpress2_tiger.mac' > tiger.pbm") ||
      (writer != "cat" && !Run(dir, writer + " tiger.pbm > out"))) {
    f.fail = writer + " did not write the file";
    return f;
  }
  f.data = ReadAll(writer == "cat" ? pbm : dir + "/out");
  f.name = "picture.mac";
  return f;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto &x : b) x = static_cast<uint8_t>(random());
  return b;
}

// Recomputes a MacBinary II header's CRC (bytes 0-123 into 124-125).
void SealMacBinary(Bytes *b) {
  uint16_t crc = fixtures::Crc16(b->data(), 124);
  (*b)[124] = static_cast<uint8_t>(crc >> 8);
  (*b)[125] = static_cast<uint8_t>(crc);
}

// ------------------------------------------------------------------ cases

// What a case checks beyond its verdict and picture.
enum : uint32_t {
  kRecut = 1,           // realigned_rows > 0, and without the re-cut the picture differs
  kAsGivenDiffers = 2,  // handed to the filter as it is, the picture differs
  kMacFacts = 4,        // name "Café", type PNTG, creator MPNT
  kNoRecut = 8,         // rows cross but the document is read row by row: realigned_rows 0
};

struct Case {
  std::string label;
  std::function<Fixture()> make;
  bool macpaint;
  int container;
  int status;          // what pntg_decode returns
  std::string reason;  // a part of the reason
  uint32_t checks = 0;
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.label; }

const char *const kCorpusFiles[] = {
    "ciderpress2_christmas.mac", "ciderpress2_escherwater.mac", "ciderpress2_tiger.mac",
    "gomacpaint_header.mac",     "gomacpaint_noheader.mac",     "libreoffice_paint1.mac",
    "twelvemonkeys_marbles.mac", "twelvemonkeys_porsches.mac",
};

// A case made from one corpus document: skipped when the corpus is absent,
// its picture macptopbm's of the corpus file.
std::function<Fixture()> FromCorpus(const std::string &file, std::function<Fixture(const Bytes &)> wrap) {
  return [file, wrap] {
    if (!CorpusThere(file)) return Skip("the corpus is not at " + kCorpus);
    Fixture f = wrap(CorpusFork(file));
    if (!f.skip.empty() || !f.fail.empty()) return f;
    f.picture = CorpusPicture(file);
    if (f.picture.empty()) f.fail = "macptopbm gave no picture of " + file;
    return f;
  };
}

std::vector<Case> Table() {
  std::vector<Case> t;
  const int kNot = PNTG_E_NOT_MACPAINT;
  // The corpus as it is.
  for (const char *file : kCorpusFiles) {
    std::string f = file;
    bool wrapped = f == "gomacpaint_header.mac" || f == "twelvemonkeys_porsches.mac";
    t.push_back({"corpus_" + Stem(f),
                 [f] {
                   if (!CorpusThere(f)) return Skip("the corpus is not at " + kCorpus);
                   Fixture x;
                   x.data = ReadAll(kCorpus + "/" + f);
                   x.name = f;
                   x.picture = CorpusPicture(f);
                   if (x.picture.empty()) x.fail = "macptopbm gave no picture";
                   return x;
                 },
                 true, wrapped ? PNTG_CONTAINER_MACBINARY_I : PNTG_CONTAINER_RAW, PNTG_OK, "a MacPaint document"});
  }
  // The same data forks, wrapped.
  for (const char *file : kCorpusFiles) {
    std::string f = file, s = Stem(file);
    t.push_back({"macbinary2_" + s,
                 FromCorpus(f, [s](const Bytes &fork) { return HfsWrap(fork, s, "PNTG", "MPNT", "-m"); }), true,
                 PNTG_CONTAINER_MACBINARY_II, PNTG_OK, "a MacPaint document (MacBinary II)"});
    t.push_back({"binhex_hcopy_" + s,
                 FromCorpus(f, [s](const Bytes &fork) { return HfsWrap(fork, s, "PNTG", "MPNT", "-b"); }), true,
                 PNTG_CONTAINER_BINHEX, PNTG_OK, "a MacPaint document (BinHex 4.0)"});
    t.push_back({"binhex_macutils_" + s, FromCorpus(f, [s](const Bytes &fork) { return MacutilsBinHex(fork, s); }),
                 true, PNTG_CONTAINER_BINHEX, PNTG_OK, "a MacPaint document (BinHex 4.0)"});
    // BinHex allows names of up to 63 bytes; a longer one, its header's CRC
    // matching, is taken.
    if (s == "ciderpress2_tiger")
      t.push_back({"binhex_name_of_100_bytes_" + s,
                   FromCorpus(f,
                              [](const Bytes &fork) {
                                Fixture x;
                                x.data = fixtures::BinHex(fork, static_cast<uint32_t>(fork.size()), 0,
                                                          "tiger" + std::string(95, 'x'));
                                x.name = "tiger.hqx";
                                return x;
                              }),
                   true, PNTG_CONTAINER_BINHEX, PNTG_OK, "a MacPaint document (BinHex 4.0)"});
    t.push_back({"applesingle_" + s, FromCorpus(f, AppleSingle), true, PNTG_CONTAINER_APPLESINGLE, PNTG_OK,
                 "a MacPaint document (AppleSingle)", kMacFacts});
    t.push_back({"appledouble_pair_" + s, FromCorpus(f, [s](const Bytes &fork) { return AppleDoublePair(fork, s); }),
                 true, PNTG_CONTAINER_RAW_SIDECAR, PNTG_OK, "with its AppleDouble sidecar", kMacFacts});
  }

  // MacBinary III and I: the hcopy header turned into each.
  auto Retag = [](int version) {
    return [version](const Bytes &fork) {
      Fixture f = HfsWrap(fork, "tiger", "PNTG", "MPNT", "-m");
      if (!f.skip.empty() || !f.fail.empty()) return f;
      if (version == 3) {
        std::memcpy(f.data.data() + 102, "mBIN", 4);
        f.data[122] = 130;
        f.data[123] = 129;
        SealMacBinary(&f.data);
      } else {
        std::fill(f.data.begin() + 99, f.data.begin() + 126, 0);
      }
      return f;
    };
  };
  t.push_back({"macbinary3_tiger", FromCorpus("ciderpress2_tiger.mac", Retag(3)), true, PNTG_CONTAINER_MACBINARY_III,
               PNTG_OK, "a MacPaint document (MacBinary III)"});
  t.push_back({"macbinary1_tiger", FromCorpus("ciderpress2_tiger.mac", Retag(1)), true, PNTG_CONTAINER_MACBINARY_I,
               PNTG_OK, "a MacPaint document (MacBinary I)"});

  // A bare fork whose byte 65 is 'P': the filter alone would skip 128 bytes.
  t.push_back({"raw_byte65_P",
               [] {
                 if (!CorpusThere("gomacpaint_noheader.mac")) return Skip("the corpus is not at " + kCorpus);
                 Fixture f;
                 f.data = CorpusFork("gomacpaint_noheader.mac");
                 f.data[65] = 'P';
                 std::string path = NewDir() + "/p.mac";
                 WriteAll(path, f.data);
                 f.picture = PeerPicture(path);
                 if (f.picture != CorpusPicture("gomacpaint_noheader.mac")) f.fail = "macptopbm's picture changed";
                 return f;
               },
               true, PNTG_CONTAINER_RAW, PNTG_OK, "a MacPaint document", kAsGivenDiffers});
  // MacBinary of type BINA: the filter alone would read the header as rows.
  t.push_back({"macbinary2_type_BINA",
               FromCorpus("ciderpress2_tiger.mac",
                          [](const Bytes &fork) { return HfsWrap(fork, "tiger", "BINA", "????", "-m"); }),
               true, PNTG_CONTAINER_MACBINARY_II, PNTG_OK, "(MacBinary II, type 'BINA')", kAsGivenDiffers});

  // One stream across the row ends: the picture macptopbm draws.
  auto Stream = [](const std::string &file, bool inMacBinary) {
    return [file, inMacBinary] {
      if (!CorpusThere(file)) return Skip("the corpus is not at " + kCorpus);
      Fixture f;
      Bytes source = CorpusPicture(file);
      Bytes doc = fixtures::StreamDocument(CorpusFork(file), source);
      std::string path = NewDir() + "/stream.mac";
      WriteAll(path, doc);
      f.picture = PeerPicture(path);
      if (f.picture != source) f.fail = "macptopbm does not draw the stream as the source picture";
      if (inMacBinary) {
        Fixture w = HfsWrap(doc, "stream", "PNTG", "MPNT", "-m");
        if (!w.skip.empty() || !w.fail.empty()) return w;
        f.data = w.data;
        f.name = w.name;
      } else {
        f.data = doc;
        f.name = "stream";
      }
      return f;
    };
  };
  t.push_back({"stream_escherwater", Stream("ciderpress2_escherwater.mac", false), true, PNTG_CONTAINER_RAW, PNTG_OK,
               "a MacPaint document", kRecut});
  t.push_back({"stream_marbles", Stream("twelvemonkeys_marbles.mac", false), true, PNTG_CONTAINER_RAW, PNTG_OK,
               "a MacPaint document", kRecut});
  t.push_back({"stream_in_macbinary2", Stream("ciderpress2_christmas.mac", true), true, PNTG_CONTAINER_MACBINARY_II,
               PNTG_OK, "a MacPaint document (MacBinary II)", kRecut});
  // Every row's last packet a run of 129: read row by row, as written.
  for (const char *file : {"ciderpress2_tiger.mac", "twelvemonkeys_marbles.mac"}) {
    std::string f = file;
    t.push_back({"overlong_rows_" + Stem(f),
                 [f] {
                   if (!CorpusThere(f)) return Skip("the corpus is not at " + kCorpus);
                   Fixture x;
                   x.picture = CorpusPicture(f);
                   x.data = fixtures::OverlongRowsDocument(CorpusFork(f), x.picture);
                   x.name = "overlong";
                   return x;
                 },
                 true, PNTG_CONTAINER_RAW, PNTG_OK, "a MacPaint document", kNoRecut});
  }

  // Not MacPaint.
  const struct {
    const char *label, *writer, *reason;
  } kPictures[] = {
      {"png", "pnmtopng", "a PNG image"},      {"gif", "pamtogif", "a GIF image"},
      {"jpeg", "pnmtojpeg", "a JPEG image"},   {"tiff", "pnmtotiff", "a TIFF image"},
      {"bmp", "ppmtobmp", "a BMP image"},      {"pbm", "cat", "a PBM image"},
      {"pict", "ppmtopict", "a PICT picture"},
  };
  for (const auto &p : kPictures) {
    std::string writer = p.writer;
    t.push_back({std::string("not_") + p.label, [writer] { return Netpbm(writer); }, false, PNTG_CONTAINER_NONE, kNot,
                 p.reason});
  }
  t.push_back({"not_text",
               [] {
                 Fixture f;
                 std::string text = "MacPaint documents are 576 by 720 pixels.\nThis is not one.\n";
                 for (int i = 0; i < 40; ++i) f.data.insert(f.data.end(), text.begin(), text.end());
                 f.name = "notes.mac";
                 return f;
               },
               false, PNTG_CONTAINER_NONE, kNot, "a text file"});
  t.push_back({"not_elf",
               [] {
                 Fixture f;
                 f.data = ReadAll("/usr/bin/true");
                 if (f.data.size() < 4) return Skip("no /usr/bin/true to read");
                 f.name = "true.mac";
                 return f;
               },
               false, PNTG_CONTAINER_NONE, kNot, "an ELF executable"});
  t.push_back({"not_gzip",
               [] {
                 if (!CorpusThere("ciderpress2_tiger.mac")) return Skip("the corpus is not at " + kCorpus);
                 Fixture f;
                 std::string dir = NewDir();
                 if (!Run(dir, "gzip -c '" + kCorpus + "/ciderpress2_tiger.mac' > out.gz")) f.fail = "gzip failed";
                 f.data = ReadAll(dir + "/out.gz");
                 f.name = "tiger.mac.gz";
                 return f;
               },
               false, PNTG_CONTAINER_NONE, kNot, "a gzip file"});
  t.push_back({"hfs_image",
               FromCorpus("ciderpress2_tiger.mac",
                          [](const Bytes &fork) {
                            Bytes volume;
                            Fixture f = HfsWrap(fork, "tiger", "PNTG", "MPNT", "-m", &volume);
                            f.data = volume;
                            f.name = "disk.mac";
                            return f;
                          }),
               false, PNTG_CONTAINER_VOLUME, PNTG_E_CONTAINER, "1 MacPaint document"});
  t.push_back({"not_empty", [] { return Fixture(); }, false, PNTG_CONTAINER_NONE, kNot, "empty"});
  t.push_back({"not_random_10",
               [] {
                 Fixture f;
                 f.data = RandomBytes(10, 10);
                 f.name = "x.mac";
                 return f;
               },
               false, PNTG_CONTAINER_NONE, kNot, "too short"});
  t.push_back({"not_random_100k",
               [] {
                 Fixture f;
                 f.data = RandomBytes(100 * 1024, 100);
                 f.name = "x.mac";
                 return f;
               },
               false, PNTG_CONTAINER_NONE, kNot, "unrecognised data"});
  // Containers of something else, sidecars, damage.
  t.push_back({"macbinary2_type_TEXT",
               [] {
                 std::string text = "Just a note.\r";
                 return HfsWrap(Bytes(text.begin(), text.end()), "note", "TEXT", "ttxt", "-m");
               },
               false, PNTG_CONTAINER_MACBINARY_II, kNot, "MacBinary II, type 'TEXT': not a picture"});
  t.push_back({"appledouble_sidecar_alone",
               [] {
                 Fixture f;
                 f.data = fixtures::AppleFile(true, {{9, fixtures::FinderInfo("PNTG", "MPNT")}});
                 f.name = "._picture";
                 return f;
               },
               false, PNTG_CONTAINER_APPLEDOUBLE, PNTG_E_SIDECAR, "an AppleDouble sidecar"});
  t.push_back({"damaged_binhex_data_crc",
               FromCorpus("gomacpaint_noheader.mac",
                          [](const Bytes &fork) {
                            Fixture f = HfsWrap(fork, "go", "PNTG", "MPNT", "-b");
                            if (!f.skip.empty() || !f.fail.empty()) return f;
                            // One character well inside the data fork, changed.
                            size_t at = f.data.size() / 2;
                            while (f.data[at] == '\n' || f.data[at] == '\r') at++;
                            f.data[at] = f.data[at] == 'A' ? 'B' : 'A';
                            return f;
                          }),
               false, PNTG_CONTAINER_BINHEX, PNTG_E_DAMAGED, "CRC does not match"});
  t.push_back({"damaged_macbinary2_header_crc",
               FromCorpus("ciderpress2_tiger.mac",
                          [](const Bytes &fork) {
                            Fixture f = HfsWrap(fork, "tiger", "PNTG", "MPNT", "-m");
                            if (f.skip.empty() && f.fail.empty()) f.data[2] ^= 0x20;  // the name's first letter
                            return f;
                          }),
               false, PNTG_CONTAINER_MACBINARY_II, PNTG_E_DAMAGED, "the header's CRC does not match"});

  // Wrappers inside wrappers: the inner document read as if given alone.
  for (const char *file : {"ciderpress2_tiger.mac", "twelvemonkeys_marbles.mac", "gomacpaint_noheader.mac"}) {
    std::string f = file, s = Stem(file);
    t.push_back({"binhex_of_macbinary2_" + s,
                 FromCorpus(f,
                            [s](const Bytes &fork) {
                              Fixture bin = HfsWrap(fork, s, "PNTG", "MPNT", "-m");
                              if (!bin.skip.empty() || !bin.fail.empty()) return bin;
                              return MacutilsBinHex(bin.data, s + ".bin", "BINA", "????");
                            }),
                 true, PNTG_CONTAINER_BINHEX, PNTG_OK, "a MacPaint document (BinHex 4.0, MacBinary II)"});
    t.push_back(
        {"applesingle_of_macbinary2_" + s,
         FromCorpus(f,
                    [s](const Bytes &fork) {
                      Fixture bin = HfsWrap(fork, s, "PNTG", "MPNT", "-m");
                      if (!bin.skip.empty() || !bin.fail.empty()) return bin;
                      Fixture x;
                      x.data = fixtures::AppleFile(false, {{9, fixtures::FinderInfo("BINA", "????")}, {1, bin.data}});
                      x.name = s + ".bin.as";
                      return x;
                    }),
         true, PNTG_CONTAINER_APPLESINGLE, PNTG_OK, "a MacPaint document (AppleSingle, MacBinary II)"});
  }
  t.push_back({"binhex_of_applesingle_of_macbinary2_tiger",
               FromCorpus("ciderpress2_tiger.mac",
                          [](const Bytes &fork) {
                            Fixture bin = HfsWrap(fork, "tiger", "PNTG", "MPNT", "-m");
                            if (!bin.skip.empty() || !bin.fail.empty()) return bin;
                            Bytes as = fixtures::AppleFile(false, {{1, bin.data}});
                            return MacutilsBinHex(as, "tiger.as");
                          }),
               true, PNTG_CONTAINER_BINHEX, PNTG_OK, "(BinHex 4.0, AppleSingle, MacBinary II)"});

  // A file that begins with another format's signature is that format,
  // whatever BinHex text it carries; BinHex text after other binary data is
  // not looked for; after lines of mail headers it is.
  auto Carrying = [](const std::string &writer) {
    return FromCorpus("ciderpress2_tiger.mac", [writer](const Bytes &fork) {
      Fixture hqx = HfsWrap(fork, "tiger", "PNTG", "MPNT", "-b");
      if (!hqx.skip.empty() || !hqx.fail.empty()) return hqx;
      Fixture f;
      if (writer == "random") {
        f.data = RandomBytes(600, 600);
        f.data[7] = 0;  // surely binary
        f.data.push_back('\n');
      } else if (writer == "mail") {
        std::string headers = "From: someone@example.com\nNewsgroups: comp.binaries.mac\nSubject: tiger\n\n";
        f.data.assign(headers.begin(), headers.end());
      } else {
        f = Netpbm(writer);
        if (!f.skip.empty() || !f.fail.empty()) return f;
      }
      f.data.insert(f.data.end(), hqx.data.begin(), hqx.data.end());
      f.name = "picture.hqx";
      return f;
    });
  };
  t.push_back({"png_carrying_binhex", Carrying("pnmtopng"), false, PNTG_CONTAINER_NONE, kNot, "a PNG image"});
  t.push_back({"jpeg_carrying_binhex", Carrying("pnmtojpeg"), false, PNTG_CONTAINER_NONE, kNot, "a JPEG image"});
  t.push_back({"binary_then_binhex", Carrying("random"), false, PNTG_CONTAINER_NONE, kNot, "unrecognised data"});
  t.push_back({"mail_headers_then_binhex", Carrying("mail"), true, PNTG_CONTAINER_BINHEX, PNTG_OK,
               "a MacPaint document (BinHex 4.0)"});
  // The reverse: a bare document whose header padding holds BinHex's intro
  // line and a line of its alphabet is the document.
  t.push_back({"raw_binhex_intro_in_padding",
               FromCorpus("ciderpress2_tiger.mac",
                          [](const Bytes &fork) {
                            Fixture f;
                            f.data = fork;
                            std::string intro =
                                "\n(This file must be converted with BinHex 4.0)\n:" + std::string(64, 'A') + "\n";
                            std::memcpy(f.data.data() + 320, intro.data(), intro.size());
                            f.name = "tiger.mac";
                            return f;
                          }),
               true, PNTG_CONTAINER_RAW, PNTG_OK, "a MacPaint document"});
  // Lengths no Mac writes: damaged MacBinary, not unrecognised data.
  for (uint32_t length : {0xFFFFFFFFu, 0x80000000u}) {
    char label[64];
    std::snprintf(label, sizeof label, "damaged_macbinary1_length_%08X", length);
    t.push_back({label,
                 FromCorpus("ciderpress2_tiger.mac",
                            [length](const Bytes &fork) {
                              Fixture f = HfsWrap(fork, "tiger", "PNTG", "MPNT", "-m");
                              if (!f.skip.empty() || !f.fail.empty()) return f;
                              std::fill(f.data.begin() + 99, f.data.begin() + 126, 0);
                              fixtures::Put32At(&f.data, 83, length);
                              return f;
                            }),
                 false, PNTG_CONTAINER_MACBINARY_I, PNTG_E_DAMAGED, "is not one a Mac writes"});
  }
  return t;
}

// --------------------------------------------------------------- the test

const PntgHost *Filter() {
  static PntgHost *host = [] {
    PntgHost *h = nullptr;
    char why[256] = "";
    if (pntg_host_load(PNTG_TEST_FILTER, &h, why, sizeof why) != PNTG_OK) std::fprintf(stderr, "%s\n", why);
    return h;
  }();
  return host;
}

size_t Differ(const Bytes &a, const Bytes &b) {
  if (a.size() != b.size()) return a.size() > b.size() ? a.size() : b.size();
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

struct Decoded {
  int status;
  PntgIdentity id;
  Bytes picture;
};

Decoded Decode(const Fixture &f, uint32_t flags) {
  Decoded d;
  d.picture.assign(PNTG_IMAGE_BYTES, 0x5A);
  d.status =
      pntg_decode(Filter(), f.data.data(), f.data.size(), f.name.c_str(), f.hasSidecar ? f.sidecar.data() : nullptr,
                  f.sidecar.size(), flags, d.picture.data(), nullptr, nullptr, &d.id);
  return d;
}

// The file handed to the filter exactly as it is, its own rules throughout.
Decoded AsGiven(const Fixture &f) {
  Decoded d;
  d.picture.assign(PNTG_IMAGE_BYTES, 0x5A);
  std::memset(&d.id, 0, sizeof d.id);
  pntg::Handed given;
  given.bytes = f.data.data();
  given.size = f.data.size();
  d.status = pntg::ReadHanded(*Filter(), given, d.picture.data(), nullptr, nullptr, &d.id);
  return d;
}

class IdentifyTable : public ::testing::TestWithParam<Case> {};

TEST_P(IdentifyTable, VerdictAndPicture) {
  const Case &c = GetParam();
  Fixture f = c.make();
  if (!f.skip.empty()) GTEST_SKIP() << f.skip;
  ASSERT_TRUE(f.fail.empty()) << f.fail;
  ASSERT_NE(Filter(), nullptr);

  PntgIdentity id;
  ASSERT_EQ(pntg_identify(f.data.data(), f.data.size(), f.name.c_str(), f.hasSidecar ? f.sidecar.data() : nullptr,
                          f.sidecar.size(), &id),
            PNTG_OK);
  EXPECT_EQ(id.macpaint, c.macpaint ? 1 : 0) << id.reason << " (score " << id.score << ")";
  EXPECT_EQ(id.container, c.container) << pntg_container_name(id.container) << ": " << id.reason;
  EXPECT_NE(std::string(id.reason).find(c.reason), std::string::npos) << id.reason;
  if (c.macpaint) {
    EXPECT_GE(id.score, 50);
  } else {
    EXPECT_LT(id.score, 50);
  }

  Decoded d = Decode(f, 0);
  ASSERT_EQ(d.status, c.status) << d.id.reason;
  EXPECT_STREQ(d.id.reason, id.reason);
  if (!c.macpaint) return;
  EXPECT_EQ(Differ(d.picture, f.picture), 0u) << "bytes of the picture differ from the expected one";
  EXPECT_EQ(d.id.first_uncovered_row, 0);

  if (c.checks & kRecut) {
    EXPECT_GT(id.realigned_rows, 0);
    EXPECT_EQ(d.id.realigned_rows, id.realigned_rows);
    Decoded own = Decode(f, PNTG_DECODE_NO_REALIGN);
    ASSERT_EQ(own.status, PNTG_OK) << own.id.reason;
    EXPECT_EQ(own.id.realigned_rows, 0);
    EXPECT_GT(Differ(own.picture, f.picture), 0u) << "the stream reads the same row by row: no case";
  } else {
    EXPECT_EQ(id.realigned_rows, 0);
    EXPECT_EQ(d.id.realigned_rows, 0);
  }
  if (c.checks & kNoRecut) {
    // The fixture does what it is for: its rows' last packets overshoot.
    EXPECT_GT(pntg::ScanPackets(f.data.data(), f.data.size()).crossingRows, 0);
  }
  if (c.checks & kAsGivenDiffers) {
    Decoded raw = AsGiven(f);
    ASSERT_EQ(raw.status, PNTG_OK) << raw.id.reason;
    EXPECT_GT(Differ(raw.picture, f.picture), 0u) << "the filter reads the file right as it is: no case";
  }
  // Forced, a document is read as it is without force.
  Decoded forced = Decode(f, PNTG_DECODE_FORCE);
  ASSERT_EQ(forced.status, PNTG_OK) << forced.id.reason;
  EXPECT_EQ(Differ(forced.picture, f.picture), 0u) << "forced, the picture differs";
  EXPECT_EQ(forced.id.realigned_rows, d.id.realigned_rows);
  if (c.checks & kMacFacts) {
    EXPECT_STREQ(id.name, kUtf8Name);
    EXPECT_STREQ(id.type, "PNTG");
    EXPECT_STREQ(id.creator, "MPNT");
  }
}

// A case's label as its CTest name: each part begun with a capital and the
// separators dropped ("binhex_hcopy_ciderpress2_tiger" is
// "BinhexHcopyCiderpress2Tiger").
std::string CaseName(const std::string &label) {
  std::string out;
  bool start = true;
  for (char c : label) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      start = true;
      continue;
    }
    out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    start = false;
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Files, IdentifyTable, ::testing::ValuesIn(Table()),
                         [](const ::testing::TestParamInfo<Case> &info) { return CaseName(info.param.label); });

// ------------------------------------------------- overstated fork lengths

// A header that claims more data fork than the file holds, as a modern
// encoder writes MacBinary I (its data length the whole file's, 128 bytes
// more than follows the header), or a file cut short: the document is read as
// far as it goes, as the bare fork cut there is read, and the reason says by
// how much the header overstates it.
struct Overstated {
  std::string label;
  std::string file;     // the corpus document
  std::string kind;     // "macbinary1", "macbinary2", "applesingle"
  uint64_t more;        // the claim beyond the whole fork; 0 with cut
  bool cut = false;     // the file cut in the middle of its fork
  bool stream = false;  // the fork packed as one stream across the row ends
};

std::ostream &operator<<(std::ostream &os, const Overstated &c) { return os << c.label; }

std::vector<Overstated> OverstatedTable() {
  std::vector<Overstated> t;
  for (const char *file : kCorpusFiles) {
    std::string s = Stem(file);
    t.push_back({"macbinary1_whole_file_length_" + s, file, "macbinary1", 128});
    t.push_back({"macbinary1_cut_" + s, file, "macbinary1", 0, true});
  }
  for (const char *file : {"ciderpress2_tiger.mac", "libreoffice_paint1.mac"}) {
    std::string s = Stem(file);
    t.push_back({"macbinary2_plus_1_" + s, file, "macbinary2", 1});
    t.push_back({"applesingle_plus_100000_" + s, file, "applesingle", 100000});
    t.push_back({"applesingle_cut_" + s, file, "applesingle", 0, true});
  }
  for (const char *file : {"ciderpress2_escherwater.mac", "twelvemonkeys_marbles.mac"}) {
    t.push_back({"stream_macbinary1_whole_file_length_" + Stem(file), file, "macbinary1", 128, false, true});
  }
  return t;
}

// fork in the wrapper kind, its header claiming claimed bytes of data fork,
// followed by exactly the fork (no padding, no resource fork).
Bytes Wrap(const std::string &kind, const Bytes &fork, uint64_t claimed) {
  if (kind == "applesingle") {
    Bytes b = fixtures::AppleFile(false, {{9, fixtures::FinderInfo("PNTG", "MPNT")}, {1, fork}});
    fixtures::Put32At(&b, 26 + 12 + 8, static_cast<uint32_t>(claimed));  // the second entry's length
    return b;
  }
  Bytes b = fixtures::MacBinaryII(Bytes());
  b.resize(128);
  b.insert(b.end(), fork.begin(), fork.end());
  fixtures::Put32At(&b, 83, static_cast<uint32_t>(claimed));
  if (kind == "macbinary1") {
    std::fill(b.begin() + 99, b.begin() + 126, 0);
  } else {
    SealMacBinary(&b);
  }
  return b;
}

// Each file is read as identified and forced.
struct Reading {
  const char *name;
  uint32_t flags;
};

std::ostream &operator<<(std::ostream &os, const Reading &r) { return os << r.name; }

class IdentifyOverstated : public ::testing::TestWithParam<std::tuple<Overstated, Reading>> {};

TEST_P(IdentifyOverstated, ReadAsFarAsItGoes) {
  const Overstated &c = std::get<0>(GetParam());
  const uint32_t flags = std::get<1>(GetParam()).flags;
  if (!CorpusThere(c.file)) GTEST_SKIP() << "the corpus is not at " << kCorpus;
  ASSERT_NE(Filter(), nullptr);
  Bytes fork = CorpusFork(c.file);
  Fixture whole;  // what there is of the fork, read bare, gives the picture
  whole.data = fork;
  whole.picture = CorpusPicture(c.file);
  ASSERT_FALSE(whole.picture.empty());
  if (c.stream) whole.data = fixtures::StreamDocument(fork, whole.picture);
  Fixture f;
  uint64_t missing = c.more;
  if (c.cut) {
    Bytes wrapped = Wrap(c.kind, whole.data, whole.data.size());
    size_t keep = whole.data.size() / 2;
    missing = whole.data.size() - keep;
    wrapped.resize(wrapped.size() - missing);
    whole.data.resize(keep);
    f.data = wrapped;
  } else {
    f.data = Wrap(c.kind, whole.data, whole.data.size() + c.more);
  }
  f.name = "picture.bin";
  // The bare fork as far as the file goes, read as it is.
  Decoded bare = Decode(whole, PNTG_DECODE_FORCE);
  ASSERT_EQ(bare.status, PNTG_OK) << bare.id.reason;
  if (c.cut) {
    ASSERT_GT(bare.id.first_uncovered_row, 0) << "the cut leaves every row: no case";
  } else {
    ASSERT_EQ(Differ(bare.picture, whole.picture), 0u) << "the bare fork is not the corpus picture";
  }

  Decoded d = Decode(f, flags);
  ASSERT_EQ(d.status, PNTG_OK) << d.id.reason;
  EXPECT_EQ(d.id.macpaint, 1);
  EXPECT_NE(d.id.flags & PNTG_ID_FORK_SHORT, 0);
  EXPECT_EQ(d.id.flags & PNTG_ID_DAMAGED, 0);
  std::string reason = d.id.reason;
  std::string claims = "the header claims " + std::to_string(missing) + (missing == 1 ? " byte" : " bytes") +
                       " more than the file holds";
  EXPECT_NE(reason.find(claims), std::string::npos) << reason;
  EXPECT_EQ(Differ(d.picture, bare.picture), 0u) << "the picture differs from the bare fork's";
  EXPECT_EQ(d.id.first_uncovered_row, bare.id.first_uncovered_row);
  if (bare.id.first_uncovered_row == 0) {
    EXPECT_EQ(reason.find("missing"), std::string::npos) << reason;
  } else {
    std::string rows = "rows " + std::to_string(bare.id.first_uncovered_row) + " to 720 are missing";
    EXPECT_NE(reason.find(rows), std::string::npos) << reason;
  }
  EXPECT_EQ(d.id.realigned_rows > 0, c.stream);
  if (c.stream) {
    Decoded own = Decode(f, PNTG_DECODE_FORCE | PNTG_DECODE_NO_REALIGN);
    ASSERT_EQ(own.status, PNTG_OK) << own.id.reason;
    EXPECT_GT(Differ(own.picture, whole.picture), 0u) << "the stream reads the same row by row: no case";
  }
}

INSTANTIATE_TEST_SUITE_P(Overstated, IdentifyOverstated,
                         ::testing::Combine(::testing::ValuesIn(OverstatedTable()),
                                            ::testing::Values(Reading{"as_identified", 0},
                                                              Reading{"forced", PNTG_DECODE_FORCE})),
                         [](const ::testing::TestParamInfo<std::tuple<Overstated, Reading>> &info) {
                           return CaseName(std::get<0>(info.param).label + "_" + std::get<1>(info.param).name);
                         });

// ---------------------------------------------------------- borderline

// Documents that score just below and at the threshold bare, with each kind
// of evidence a host may have: a name, the MIME type the desktop gave the
// file (which a host chosen for that type passes as the name), a sidecar.
// The same bytes with the same evidence get the same verdict whichever host
// asks; the hosts run this table through their own interfaces too.
//
// The documents: tiger's rows packed row by row, some rows' last packet a
// run of 129 (which makes them not exact), then bytes that are not padding:
// every tenth row so and 5,000 bytes after the rows score 45; every fourth
// row and 100 bytes, 50.
struct Borderline {
  std::string label;
  int every;            // every so many rows end with an overlong packet
  size_t tail;          // bytes of junk after the rows
  int bare;             // the score bare, with no evidence (checked: the fixture's own test)
  const char *name;     // the name passed, or null
  const char *sidecar;  // the sidecar's type, or null for none
  int score;            // the score with the evidence
};

std::ostream &operator<<(std::ostream &os, const Borderline &c) { return os << c.label; }

class IdentifyBorderline : public ::testing::TestWithParam<Borderline> {};

// tiger with every row r % every == 0 ending in an overlong packet, then tail
// bytes of 0x47.
Bytes BorderlineDocument(int every, size_t tail, Bytes *picture) {
  Bytes fork = CorpusFork("ciderpress2_tiger.mac");
  *picture = CorpusPicture("ciderpress2_tiger.mac");
  Bytes doc(fork.begin(), fork.begin() + 512);
  for (size_t r = 0; r < PNTG_HEIGHT; ++r) {
    const uint8_t *row = picture->data() + r * PNTG_ROW_BYTES;
    if (every > 0 && r % static_cast<size_t>(every) == 0) {
      fixtures::Pack(row, PNTG_ROW_BYTES - 1, &doc);
      doc.push_back(0x80);
      doc.push_back(row[PNTG_ROW_BYTES - 1]);
    } else {
      fixtures::Pack(row, PNTG_ROW_BYTES, &doc);
    }
  }
  doc.insert(doc.end(), tail, 0x47);
  return doc;
}

TEST_P(IdentifyBorderline, SameVerdictForTheSameEvidence) {
  const Borderline &c = GetParam();
  if (!CorpusThere("ciderpress2_tiger.mac")) GTEST_SKIP() << "the corpus is not at " << kCorpus;
  ASSERT_NE(Filter(), nullptr);
  Fixture f;
  f.data = BorderlineDocument(c.every, c.tail, &f.picture);
  ASSERT_FALSE(f.picture.empty());
  PntgIdentity bare;
  ASSERT_EQ(pntg_identify(f.data.data(), f.data.size(), nullptr, nullptr, 0, &bare), PNTG_OK);
  ASSERT_EQ(bare.score, c.bare) << "the fixture does not score as it is meant to: " << bare.reason;

  if (c.name != nullptr) f.name = c.name;
  if (c.sidecar != nullptr) {
    f.sidecar = fixtures::AppleFile(true, {{9, fixtures::FinderInfo(c.sidecar, "MPNT")}});
    f.hasSidecar = true;
  }
  PntgIdentity id;
  ASSERT_EQ(pntg_identify(f.data.data(), f.data.size(), c.name, f.hasSidecar ? f.sidecar.data() : nullptr,
                          f.sidecar.size(), &id),
            PNTG_OK);
  EXPECT_EQ(id.score, c.score) << id.reason;
  const bool macpaint = c.score >= 50;
  EXPECT_EQ(id.macpaint, macpaint ? 1 : 0) << id.reason;
  Decoded d = Decode(f, 0);
  ASSERT_EQ(d.status, macpaint ? PNTG_OK : PNTG_E_NOT_MACPAINT) << d.id.reason;
  EXPECT_EQ(d.id.score, id.score);
  if (macpaint) {
    EXPECT_EQ(Differ(d.picture, f.picture), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Borderline, IdentifyBorderline,
    ::testing::Values(Borderline{"score45_no_evidence", 10, 5000, 45, nullptr, nullptr, 45},
                      Borderline{"score45_name_mac", 10, 5000, 45, "picture.mac", nullptr, 50},
                      Borderline{"score45_name_pntg_in_a_folder", 10, 5000, 45, "/home/u/Art/picture.PNTG", nullptr,
                                 50},
                      Borderline{"score45_mime_type", 10, 5000, 45, "image/x-macpaint", nullptr, 50},
                      Borderline{"score45_mime_type_other_case", 10, 5000, 45, "Image/X-MacPaint", nullptr, 50},
                      Borderline{"score45_name_txt", 10, 5000, 45, "picture.txt", nullptr, 45},
                      Borderline{"score45_mime_type_png", 10, 5000, 45, "image/png", nullptr, 45},
                      Borderline{"score45_extension_of_a_folder", 10, 5000, 45, "/home/u/old.mac/picture", nullptr, 45},
                      Borderline{"score45_sidecar_pntg", 10, 5000, 45, nullptr, "PNTG", 65},
                      Borderline{"score45_sidecar_text", 10, 5000, 45, nullptr, "TEXT", 45},
                      Borderline{"score45_mime_type_and_sidecar_pntg", 10, 5000, 45, "image/x-macpaint", "PNTG", 70},
                      Borderline{"score50_no_evidence", 4, 100, 50, nullptr, nullptr, 50},
                      Borderline{"score50_name_txt", 4, 100, 50, "picture.txt", nullptr, 50},
                      Borderline{"score50_mime_type", 4, 100, 50, "image/x-macpaint", nullptr, 55}),
    [](const ::testing::TestParamInfo<Borderline> &info) { return CaseName(info.param.label); });

}  // namespace
