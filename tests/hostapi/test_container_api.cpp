// The host core's calls for volumes and archives, through the shared
// library as the hosts use them: opening a real floppy and images made by
// hfsutils, walking the documents, decoding each one (compared with the same
// document given alone), what pntg_identify and pntg_decode say of a whole
// container, reading a container larger than one document, and the JSON
// form.  The volume and archive readers' own tables are in tests/hostcore.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "pntg_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kVolumes = PNTG_TEST_VOLUMES;
const std::string kCorpus = PNTG_TEST_CORPUS;
// Built from kVolumes, so it has to stay below it: the globals of one source file are initialised
// in the order they are written.
const std::string kFloppy = kVolumes + "/MCUS Free Software Disk.img.bin";

// A path that cannot be opened gives an empty vector and no error, so the tests check Exists
// first, assert on the bytes, or let the comparison that follows fail.
Bytes ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Works for folders as well as files, which is how kCorpus, a directory, is tested.
bool Exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

// mkdtemp writes the unique name over the X's, so the pattern has to be a writable local array and
// not a pointer to a literal. The name is copied into the returned string before that array goes
// away.
std::string TempDir() {
  char pattern[] = "/tmp/pntg-container-api-XXXXXX";
  const char *dir = mkdtemp(pattern);
  return dir != nullptr ? dir : "/tmp";
}

// Runs a shell command in dir with HOME there (hfsutils keep their current
// volume in $HOME/.hcwd, which parallel tests must not share).
bool Shell(const std::string &dir, const std::string &command) {
  // The parentheses make the redirection cover the whole command, however many steps it chains,
  // and the && keeps anything from running outside dir if the cd fails. Paths are put in single
  // quotes, so they may hold spaces but no single quote.
  std::string full = "cd '" + dir + "' && export HOME='" + dir + "' && (" + command + ") >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

bool Have(const char *tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

// Loads the filter for one test and frees it at the end of the scope. A fatal assertion cannot be
// used in a constructor, so a failed load is only recorded here; tests that go on to use the host
// assert that it is not null.
struct Host {
  PntgHost *host = nullptr;
  Host() {
    char why[256] = "";
    EXPECT_EQ(pntg_host_load(PNTG_TEST_FILTER, &host, why, sizeof why), PNTG_OK) << why;
  }
  ~Host() { pntg_host_free(host); }
};

// Keeps the status instead of asserting on it, so that the same type serves the tests that expect
// a refusal.
struct Opened {
  PntgContainer *container = nullptr;
  PntgContainerInfo info{};
  // Must stay below container and info. Members are initialised in the order of declaration, and
  // the open call that gives status its value also fills the other two; if status came first,
  // their own initialisers would then wipe the handle and the counts.
  int status;
  // In each test the bytes are declared before the Opened, and so outlive the container made from
  // them.
  Opened(const Bytes &bytes, const char *name = nullptr)
      : status(pntg_container_open(bytes.data(), bytes.size(), name, &container, &info)) {}
  ~Opened() { pntg_container_free(container); }
};

struct Listed {
  std::string path, volume;
  PntgIdentity id;
};

// Gives the documents in the container's own order, with out[i] being document i, so an index into
// the list can be passed to PictureInside. The tests do not rely on which document comes first:
// they search by path or sort a copy of the paths.
std::vector<Listed> List(const PntgContainer *c) {
  std::vector<Listed> out;
  for (size_t i = 0; i < pntg_container_count(c); ++i) {
    char path[PNTG_PATH_MAX], volume[256];
    Listed l;
    EXPECT_EQ(pntg_container_document(c, i, path, sizeof path, volume, sizeof volume, &l.id), PNTG_OK);
    l.path = path;
    l.volume = volume;
    out.push_back(l);
  }
  return out;
}

// The picture of a document given alone, as every host reads it.
Bytes PictureAlone(const PntgHost *host, const Bytes &doc) {
  // Sized for a whole picture, since the decoder is given only the pointer and no length.
  Bytes image(PNTG_IMAGE_BYTES);
  PntgIdentity id;
  EXPECT_EQ(pntg_decode(host, doc.data(), doc.size(), nullptr, nullptr, 0, 0, image.data(), nullptr, nullptr, &id),
            PNTG_OK)
      << id.reason;
  return image;
}

// The counterpart of PictureAlone for document index of an open container. id may not be null,
// because its reason is read when the decoding fails.
Bytes PictureInside(const PntgHost *host, const PntgContainer *c, size_t index, PntgIdentity *id) {
  Bytes image(PNTG_IMAGE_BYTES);
  EXPECT_EQ(pntg_container_decode(host, c, index, 0, image.data(), nullptr, nullptr, id), PNTG_OK) << id->reason;
  return image;
}

// A raw HFS volume of kib KiB made by hfsutils, holding the given corpus
// documents at the given paths (folders made as needed), typed PNTG.
struct HfsDoc {
  // macPath is written without a leading ':', which MakeHfs adds in its commands.
  std::string corpusFile, macPath;  // macPath with ':' between folders
};
// Gives false at the first step that fails, except for making folders. hformat leaves the new
// volume as the current one, recorded under dir, so the commands after it need not name the image
// until humount ends the session.
bool MakeHfs(const std::string &dir, int kib, const std::vector<HfsDoc> &docs, const std::string &image) {
  if (!Shell(dir, "dd if=/dev/zero of='" + image + "' bs=1024 count=" + std::to_string(kib) +
                      " && hformat -l 'Made' '" + image + "'"))
    return false;
  for (const HfsDoc &d : docs) {
    std::string folders;
    // Makes each parent before its child, as hmkdir needs. For "Art:Cats:Tiger" the colons at 3
    // and 8 give "Art" and then "Art:Cats"; the last part is the file and is never made a folder.
    for (size_t at = d.macPath.find(':'); at != std::string::npos; at = d.macPath.find(':', at + 1)) {
      folders = d.macPath.substr(0, at);
      // The result is ignored because documents may share a folder: "Art" is already there when
      // "Art:Sketch/1" is added, and hmkdir then fails. A folder that is really absent makes the
      // hcopy below fail instead.
      Shell(dir, "hmkdir ':" + folders + "'");
    }
    // A raw copy brings over the bytes alone, so the type and creator are set in a second step.
    if (!Shell(dir, "hcopy -r '" + kCorpus + "/" + d.corpusFile + "' ':" + d.macPath +
                        "' && hattrib -t PNTG -c MPNT ':" + d.macPath + "'"))
      return false;
  }
  return Shell(dir, "humount");
}

}  // namespace

// ------------------------------------------------------------ a real floppy

// MacBinary III around DiskCopy 4.2 around a 400K MFS floppy of 1985, with
// two MacPaint documents among seventeen other files.
TEST(ContainerOpen, RealFloppyGivesItsTwoDocumentsAsTheyAreAlone) {
  if (!Exists(kFloppy) || !Exists(kCorpus)) GTEST_SKIP() << "no " << kFloppy;
  Bytes floppy = ReadAll(kFloppy);
  Opened o(floppy, kFloppy.c_str());
  ASSERT_EQ(o.status, PNTG_OK) << o.info.reason;
  EXPECT_EQ(o.info.kind, PNTG_CONTAINER_VOLUME);
  EXPECT_EQ(o.info.documents, 2);
  EXPECT_EQ(o.info.skipped, 17);
  EXPECT_EQ(o.info.volumes, 1);
  // The layers are named from the outermost inwards.
  EXPECT_STREQ(o.info.format, "MacBinary III, DiskCopy 4.2, MFS");
  EXPECT_STREQ(o.info.volume, "MCUS' Free Software Disk");
  EXPECT_STREQ(o.info.notice, "");
  EXPECT_NE(std::strstr(o.info.reason, "2 MacPaint documents, 17 other files"), nullptr) << o.info.reason;

  std::vector<Listed> docs = List(o.container);
  ASSERT_EQ(docs.size(), 2u);
  Host h;
  ASSERT_NE(h.host, nullptr);
  // The name on the floppy beside the corpus file that holds the same document.
  const struct {
    const char *path, *corpus;
  } kWant[] = {{"Tiger (MCUS #7)", "ciderpress2_tiger.mac"}, {"Christmas (MCUS #10)", "ciderpress2_christmas.mac"}};
  for (const auto &want : kWant) {
    SCOPED_TRACE(want.path);
    size_t i = 0;
    while (i < docs.size() && docs[i].path != want.path) ++i;
    // The search ends with i equal to the size when nothing matched, so this has to stop the test
    // before docs[i] is used.
    ASSERT_LT(i, docs.size()) << "not listed";
    EXPECT_EQ(docs[i].volume, "MCUS' Free Software Disk");
    EXPECT_STREQ(docs[i].id.type, "PNTG");
    EXPECT_STREQ(docs[i].id.creator, "MPNT");
    EXPECT_STREQ(docs[i].id.name, want.path);
    EXPECT_EQ(docs[i].id.macpaint, 1);
    EXPECT_NE(docs[i].id.has_dates, 0);
    PntgIdentity id;
    // Both pictures come from the same filter, so this tests the extraction rather than the
    // decoder: a difference points at the bytes taken out of the volume.
    EXPECT_EQ(PictureInside(h.host, o.container, i, &id), PictureAlone(h.host, ReadAll(kCorpus + "/" + want.corpus)));
    // Zero means that no row went without data; uncovered rows are numbered from 1.
    EXPECT_EQ(id.first_uncovered_row, 0);
  }
}

// What identification and decoding say of the floppy as one file.
TEST(ContainerIdentify, RealFloppyIsNamedWithItsDocumentCount) {
  if (!Exists(kFloppy)) GTEST_SKIP() << "no " << kFloppy;
  Bytes floppy = ReadAll(kFloppy);
  PntgIdentity id;
  // The call succeeds although the file is no document: its status tells only that identification
  // ran, and the verdict is in id.
  ASSERT_EQ(pntg_identify(floppy.data(), floppy.size(), kFloppy.c_str(), nullptr, 0, &id), PNTG_OK);
  EXPECT_EQ(id.macpaint, 0);
  EXPECT_EQ(id.container, PNTG_CONTAINER_VOLUME);
  EXPECT_NE(std::strstr(id.reason, "MFS volume"), nullptr) << id.reason;
  EXPECT_NE(std::strstr(id.reason, "2 MacPaint documents"), nullptr) << id.reason;

  Host h;
  ASSERT_NE(h.host, nullptr);
  // A pattern filled in beforehand shows whether the refused call touched the buffer at all.
  Bytes image(PNTG_IMAGE_BYTES, 0xA5);
  EXPECT_EQ(
      pntg_decode(h.host, floppy.data(), floppy.size(), nullptr, nullptr, 0, 0, image.data(), nullptr, nullptr, &id),
      PNTG_E_CONTAINER);
  EXPECT_EQ(image, Bytes(PNTG_IMAGE_BYTES, 0xA5)) << "nothing is delivered for a container";
}

// Many documents of one container, decoded on threads at once.
TEST(ContainerDecode, DocumentsDecodeOnManyThreadsAtOnce) {
  if (!Exists(kFloppy) || !Exists(kCorpus)) GTEST_SKIP() << "no " << kFloppy;
  Bytes floppy = ReadAll(kFloppy);
  Opened o(floppy);
  ASSERT_EQ(o.status, PNTG_OK) << o.info.reason;
  ASSERT_EQ(pntg_container_count(o.container), 2u);
  Host h;
  ASSERT_NE(h.host, nullptr);
  PntgIdentity id;
  // The expected pictures are decoded one after the other before any thread starts. The elements
  // of a braced list are evaluated from left to right, so both calls can share id.
  Bytes want[2] = {PictureInside(h.host, o.container, 0, &id), PictureInside(h.host, o.container, 1, &id)};
  std::vector<std::thread> threads;
  // One int for each thread. A vector of bool would pack neighbouring results into one word, and
  // threads writing them at once would race.
  std::vector<int> same(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while earlier threads run. The rest is
    // captured by reference and lives until the joins below.
    threads.emplace_back([&, t] {
      Bytes image(PNTG_IMAGE_BYTES);
      PntgIdentity mine;
      // Even threads take document 0 and odd ones document 1, so each is decoded by four threads.
      // The host and the container are shared; the image and the identity are each thread's own.
      size_t i = static_cast<size_t>(t % 2);
      same[static_cast<size_t>(t)] =
          pntg_container_decode(h.host, o.container, i, 0, image.data(), nullptr, nullptr, &mine) == PNTG_OK &&
          image == want[i];
    });
  }
  // The joins must come before the results are read, and before the host and container are freed
  // at the end of the scope.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(same, std::vector<int>(8, 1));
}

// ------------------------------------------------------ made by hfsutils

// An HFS volume larger than one document may be, read from its path, with
// documents in nested folders; a file as large that is no container is
// refused before it is read.
TEST(ContainerReadPath, HfsImageLargerThanOneDocumentIsReadWhole) {
  if (!Exists(kCorpus) || !Have("hformat") || !Have("hcopy")) GTEST_SKIP() << "no hfsutils or corpus";
  std::string dir = TempDir();
  // 4096 KiB is 4 MiB, past the 1 MiB limit for a single document and well under the limit for
  // containers. Two of the paths share the folder "Art".
  ASSERT_TRUE(MakeHfs(dir, 4096,
                      {{"ciderpress2_tiger.mac", "Art:Cats:Tiger"},
                       {"twelvemonkeys_porsches.mac", "Porsches"},
                       {"libreoffice_paint1.mac", "Art:Sketch/1"}},
                      "disk.hfs"));
  uint8_t *data = nullptr;
  size_t size = 0;
  char why[256] = "";
  ASSERT_EQ(pntg_read_path((dir + "/disk.hfs").c_str(), &data, &size, nullptr, nullptr, why, sizeof why), PNTG_OK)
      << why;
  EXPECT_EQ(size, size_t{4096} * 1024);
  // Copied so that the library's buffer can be given back at once through pntg_free, and a failing
  // assertion below cannot leak it.
  Bytes image(data, data + size);
  pntg_free(data);

  Opened o(image);
  ASSERT_EQ(o.status, PNTG_OK) << o.info.reason;
  EXPECT_STREQ(o.info.format, "HFS");
  EXPECT_STREQ(o.info.volume, "Made");
  std::vector<Listed> docs = List(o.container);
  std::vector<std::string> paths;
  for (const Listed &l : docs) paths.push_back(l.path);
  // Only this copy is sorted. docs keeps the container's order, because the loop below uses its
  // positions as document indices.
  std::sort(paths.begin(), paths.end());
  // A '/' within a Mac name is given as ':', as macOS shows it.
  EXPECT_EQ(paths, (std::vector<std::string>{"Art/Cats/Tiger", "Art/Sketch:1", "Porsches"}));
  Host h;
  ASSERT_NE(h.host, nullptr);
  for (size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(docs[i].path);
    // The corpus file is chosen by path and not by position, since the order of the listing is not
    // fixed here.
    const char *corpus = docs[i].path == "Porsches"         ? "twelvemonkeys_porsches.mac"
                         : docs[i].path == "Art/Cats/Tiger" ? "ciderpress2_tiger.mac"
                                                            : "libreoffice_paint1.mac";
    PntgIdentity id;
    EXPECT_EQ(PictureInside(h.host, o.container, i, &id), PictureAlone(h.host, ReadAll(kCorpus + "/" + corpus)));
  }

  // The same size of zeros is no container: refused unread.
  ASSERT_TRUE(Shell(dir, "dd if=/dev/zero of=zeros bs=1024 count=4096"));
  // data still holds the address freed above, so the null check that follows shows that a refused
  // read clears it.
  EXPECT_EQ(pntg_read_path((dir + "/zeros").c_str(), &data, &size, nullptr, nullptr, why, sizeof why),
            PNTG_E_TOO_LARGE);
  EXPECT_EQ(data, nullptr);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// ---------------------------------------------------------- not containers

TEST(ContainerOpen, FilesThatAreNoContainerAreRefusedWithWhatTheyAre) {
  Bytes sample = ReadAll(PNTG_TEST_SAMPLE);
  // An unreadable sample would come back empty and blur the first case with the last.
  ASSERT_FALSE(sample.empty());
  // The PNG signature and the start of its first chunk; these sixteen bytes are enough to be
  // recognised.
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // The empty case passes a size of zero, which is a valid call with its own reason, unlike the
  // null pointer with a size of 10 in the test below.
  const struct {
    const char *name;
    Bytes bytes;
    const char *reason;
  } kCases[] = {
      {"MacPaintDocument", sample, "a MacPaint document"},
      {"PngImage", png, "PNG"},
      {"Empty", {}, "empty"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    Opened o(c.bytes);
    EXPECT_EQ(o.status, PNTG_E_NOT_CONTAINER);
    EXPECT_EQ(o.container, nullptr);
    EXPECT_NE(std::strstr(o.info.reason, c.reason), nullptr) << o.info.reason;
  }
}

TEST(ContainerCalls, BadArgumentsAreRefusedAndNothingIsRead) {
  // Starts as a pointer that is not null, so that finding null later proves the failing call
  // cleared it.
  PntgContainer *c = reinterpret_cast<PntgContainer *>(1);
  PntgContainerInfo info;
  EXPECT_EQ(pntg_container_open(nullptr, 10, nullptr, &c, &info), PNTG_E_ARGUMENT);
  EXPECT_EQ(c, nullptr);
  uint8_t byte = 0;
  EXPECT_EQ(pntg_container_open(&byte, 1, nullptr, nullptr, &info), PNTG_E_ARGUMENT);
  // Only one byte stands behind the size given, so the size has to be refused before the data are
  // looked at.
  EXPECT_EQ(pntg_container_open(&byte, size_t{PNTG_MAX_CONTAINER} + 1, nullptr, &c, &info), PNTG_E_TOO_LARGE);
  EXPECT_EQ(pntg_container_count(nullptr), 0u);
  PntgIdentity id;
  EXPECT_EQ(pntg_container_document(nullptr, 0, nullptr, 0, nullptr, 0, &id), PNTG_E_ARGUMENT);
  EXPECT_EQ(pntg_container_decode(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &id), PNTG_E_ARGUMENT);
  // Freeing null has to be harmless: Opened does it whenever the open was refused.
  pntg_container_free(nullptr);

  // The checks above need no file, so they run even where the floppy is absent and the rest is
  // skipped.
  if (!Exists(kFloppy)) GTEST_SKIP() << "no " << kFloppy;
  Bytes floppy = ReadAll(kFloppy);
  Opened o(floppy);
  ASSERT_EQ(o.status, PNTG_OK);
  // The floppy holds documents 0 and 1, so 2 is the first index past the end. The null places with
  // a size of zero are not what is refused: line by line, a caller may leave out either text, as
  // the volume is left out below.
  EXPECT_EQ(pntg_container_document(o.container, 2, nullptr, 0, nullptr, 0, &id), PNTG_E_ARGUMENT);
  Host h;
  Bytes image(PNTG_IMAGE_BYTES, 0x5A);
  EXPECT_EQ(pntg_container_decode(h.host, o.container, 2, 0, image.data(), nullptr, nullptr, &id), PNTG_E_ARGUMENT);
  EXPECT_EQ(image, Bytes(PNTG_IMAGE_BYTES, 0x5A));
  // A path field too small is cut at a character boundary, and terminated.
  char path[6];
  ASSERT_EQ(pntg_container_document(o.container, 0, path, sizeof path, nullptr, 0, &id), PNTG_OK);
  // Six bytes hold five characters and the zero. Either document's name is longer than that and
  // plain ASCII, so the cut falls at exactly five: "Tiger" or "Chris".
  EXPECT_EQ(std::strlen(path), 5u);
}

// ------------------------------------------------------------------- JSON

TEST(ContainerJson, SummaryAndMembersCarryWhereEachDocumentLies) {
  if (!Exists(kFloppy)) GTEST_SKIP() << "no " << kFloppy;
  Bytes floppy = ReadAll(kFloppy);
  Opened o(floppy);
  ASSERT_EQ(o.status, PNTG_OK);
  char buf[2048];
  // The name holds quotes to test their escaping. The length returned leaves out the closing zero.
  size_t n = pntg_container_json(&o.info, "disk \"1\".bin", buf, sizeof buf);
  ASSERT_LT(n, sizeof buf);
  std::string summary = buf;
  EXPECT_EQ(summary.size(), n);
  // Looked for piece by piece, so the order of the other keys is free, but the first piece
  // includes the opening brace and so fixes "file" in front. An empty notice is written as null.
  for (const char *key : {"{\"file\":\"disk \\\"1\\\".bin\"", "\"container\":\"volume\"",
                          "\"format\":\"MacBinary III, DiskCopy 4.2, MFS\"", "\"volume\":\"MCUS' Free Software Disk\"",
                          "\"documents\":2", "\"skipped\":17", "\"notice\":null"})
    EXPECT_NE(summary.find(key), std::string::npos) << key << " in " << summary;

  PntgIdentity id;
  char path[PNTG_PATH_MAX], volume[256];
  ASSERT_EQ(pntg_container_document(o.container, 0, path, sizeof path, volume, sizeof volume, &id), PNTG_OK);
  n = pntg_member_json(&id, "disk.bin", path, volume, buf, sizeof buf);
  ASSERT_LT(n, sizeof buf);
  std::string member = buf;
  EXPECT_EQ(member.front(), '{');
  EXPECT_EQ(member.back(), '}');
  // For a member, "container" names the file it was found in, while its own packaging is told by
  // "wrapping".
  for (std::string key :
       {std::string("\"macpaint\":true"), std::string("\"container\":\"disk.bin\""),
        "\"member\":\"" + std::string(path) + "\"", std::string("\"volume\":\"MCUS' Free Software Disk\""),
        std::string("\"type\":\"PNTG\""), std::string("\"wrapping\":\"raw\"")})
    EXPECT_NE(member.find(key), std::string::npos) << key << " in " << member;
  // As snprintf: a short buffer is cut and terminated, the whole length told.
  char small[8];
  EXPECT_EQ(pntg_member_json(&id, "disk.bin", path, volume, small, sizeof small), member.size());
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

// ----------------------------------------------------------------- archives

// A zip and a gzip-compressed tar of a document and a text file are walked
// alike; a single compressed document is no container (its own kind of file).
TEST(ContainerOpen, ArchivesCompressedOrNotAndASingleCompressedFile) {
  if (!Exists(kCorpus) || !Have("zip") || !Have("tar") || !Have("gzip")) GTEST_SKIP() << "no zip, tar or gzip";
  std::string dir = TempDir();
  // The steps are chained, so a tool that fails fails the whole setup. notes.txt is there to be
  // the one skipped file of each archive.
  ASSERT_TRUE(Shell(dir, "cp '" + kCorpus +
                             "/ciderpress2_tiger.mac' tiger.mac && echo text >notes.txt && "
                             "zip -q a.zip tiger.mac notes.txt && tar czf a.tar.gz tiger.mac notes.txt && "
                             "gzip -c tiger.mac >tiger.mac.gz"));
  Host h;
  ASSERT_NE(h.host, nullptr);
  Bytes alone = PictureAlone(h.host, ReadAll(dir + "/tiger.mac"));
  for (const char *name : {"a.zip", "a.tar.gz"}) {
    SCOPED_TRACE(name);
    Bytes bytes = ReadAll(dir + "/" + name);
    PntgIdentity id;
    ASSERT_EQ(pntg_identify(bytes.data(), bytes.size(), name, nullptr, 0, &id), PNTG_OK);
    EXPECT_EQ(id.container, PNTG_CONTAINER_ARCHIVE) << id.reason;
    Opened o(bytes, name);
    ASSERT_EQ(o.status, PNTG_OK) << o.info.reason;
    EXPECT_EQ(o.info.kind, PNTG_CONTAINER_ARCHIVE);
    EXPECT_EQ(o.info.documents, 1);
    EXPECT_EQ(o.info.skipped, 1);
    // Archives have no volume name, and the empty text stands for that here and in the listing
    // below.
    EXPECT_STREQ(o.info.volume, "");
    std::vector<Listed> docs = List(o.container);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].path, "tiger.mac");
    EXPECT_EQ(docs[0].volume, "");
    PntgIdentity read;
    EXPECT_EQ(PictureInside(h.host, o.container, 0, &read), alone);
  }
  // a.tar.gz is gzip data too; what sets this file apart is that a document and not a tar lies
  // inside.
  Bytes single = ReadAll(dir + "/tiger.mac.gz");
  Opened o(single);
  EXPECT_EQ(o.status, PNTG_E_NOT_CONTAINER);
  PntgIdentity id;
  ASSERT_EQ(pntg_identify(single.data(), single.size(), nullptr, nullptr, 0, &id), PNTG_OK);
  EXPECT_EQ(id.container, PNTG_CONTAINER_NONE) << id.reason;
  // It is not taken for a document either: identification does not look through the compression to
  // call it one.
  EXPECT_EQ(id.macpaint, 0);
  std::system(("rm -rf '" + dir + "'").c_str());
}
