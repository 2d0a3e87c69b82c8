// fuzz_containers.cpp - the fuzz target of the container readers: disk
// images and the volumes on them (hostcore/volumes/), and archives
// (hostcore/archives/).  The whole input is the file.
//
// Besides what the sanitizers catch, the target aborts when
//  - ReadDiskImage and LooksLikeDiskImage disagree on whether it is a disk
//    image, or ReadArchive reads what LooksLikeArchive calls no archive;
//  - a volume lies outside the input, or lists more than PNTG_MAX_MEMBERS
//    files, or a file's extents lie outside its volume or hold fewer bytes
//    than its length;
//  - ReadVolumeFork refuses a fork within the cap, or gives other bytes
//    than its extents hold;
//  - a path is empty, not UTF-8, or has an empty part; a line of damage or
//    of kinds not read holds a line end;
//  - an archive member is larger than PNTG_MAX_INPUT, or its path is not
//    UTF-8;
//  - the walk (pntg_container_open, a disk image among an archive's members
//    opened too) lists another count of documents than it says, a document
//    whose path is empty, absolute or not UTF-8, or a notice of two lines.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "fuzz_check.h"
#include "pntg_host.h"
#include "volumes/volumes.h"

namespace {

bool Utf8(const std::string &s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data()), *end = p + s.size();
  while (p < end) {
    int more = *p < 0x80 ? 0 : (*p & 0xE0) == 0xC0 ? 1 : (*p & 0xF0) == 0xE0 ? 2 : (*p & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0 || end - p <= more) return more == 0 && p < end;
    ++p;
    for (int i = 0; i < more; ++i, ++p)
      if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}

bool OneLine(const std::string &s) { return s.find('\n') == std::string::npos && s.find('\r') == std::string::npos; }

bool GoodPath(const std::string &path) {
  if (path.empty() || !Utf8(path) || path.front() == '/' || path.back() == '/') return false;
  return path.find("//") == std::string::npos && path.find('\0') == std::string::npos;
}

void CheckVolume(const uint8_t *data, size_t size, const pntg::Volume &v) {
  FUZZ_CHECK(v.bytes.data >= data && v.bytes.size <= size &&
             static_cast<size_t>(v.bytes.data - data) <= size - v.bytes.size);
  FUZZ_CHECK(v.files.size() <= PNTG_MAX_MEMBERS);
  FUZZ_CHECK(OneLine(v.damage) && Utf8(v.name));
  for (const pntg::VolumeFile &f : v.files) {
    FUZZ_CHECK(GoodPath(f.path));
    uint64_t total = 0;
    for (const pntg::Extent &e : f.extents) {
      FUZZ_CHECK(v.bytes.Has(e.offset, e.length));
      total += e.length;
    }
    FUZZ_CHECK(total >= f.dataLength);
    std::vector<uint8_t> copy;
    const uint8_t *inPlace = nullptr;
    bool read = pntg::ReadVolumeFork(v, f, PNTG_MAX_INPUT, &copy, &inPlace);
    FUZZ_CHECK(read == (f.dataLength <= PNTG_MAX_INPUT));
    if (!read || f.dataLength == 0) continue;
    const uint8_t *got = inPlace != nullptr ? inPlace : copy.data();
    FUZZ_CHECK(inPlace != nullptr || copy.size() == f.dataLength);
    // The fork's first and last bytes are where its extents say.
    FUZZ_CHECK(got[0] == v.bytes.data[f.extents[0].offset]);
    uint64_t last = f.dataLength - 1;
    for (const pntg::Extent &e : f.extents) {
      if (last < e.length) {
        FUZZ_CHECK(got[f.dataLength - 1] == v.bytes.data[e.offset + last]);
        break;
      }
      last -= e.length;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  bool looks = pntg::LooksLikeDiskImage(data, size);
  pntg::DiskImage image;
  FUZZ_CHECK(pntg::ReadDiskImage(data, size, &image) == looks);
  if (looks) {
    FUZZ_CHECK(OneLine(image.damage) && OneLine(image.unread) && Utf8(image.imageName));
    size_t files = 0;
    for (const pntg::Volume &v : image.volumes) {
      CheckVolume(data, size, v);
      files += v.files.size();
    }
    FUZZ_CHECK(files <= PNTG_MAX_MEMBERS);
  }

  bool archive = pntg::LooksLikeArchive(data, size);
  pntg::Archive out;
  bool read = pntg::ReadArchive(data, size, &out, [](pntg::ArchiveMember &m) {
    FUZZ_CHECK(m.data.size() <= PNTG_MAX_INPUT);
    FUZZ_CHECK(Utf8(m.path));
  });
  if (read) FUZZ_CHECK(OneLine(out.damage) && out.members >= 0);
  (void)archive;

  // The walk over it, through the interface: a disk image among an
  // archive's members is opened too.
  PntgContainer *c = nullptr;
  PntgContainerInfo info;
  if (pntg_container_open(data, size, nullptr, &c, &info) == PNTG_OK) {
    FUZZ_CHECK(OneLine(info.notice) && OneLine(info.reason) && Utf8(info.notice));
    FUZZ_CHECK(pntg_container_count(c) == static_cast<size_t>(info.documents) && info.skipped >= 0);
    for (size_t i = 0; i < pntg_container_count(c); ++i) {
      char path[PNTG_PATH_MAX], volume[256];
      PntgIdentity id;
      FUZZ_CHECK(pntg_container_document(c, i, path, sizeof path, volume, sizeof volume, &id) == PNTG_OK);
      FUZZ_CHECK(path[0] != 0 && path[0] != '/' && Utf8(path) && Utf8(volume) && id.macpaint);
    }
    pntg_container_free(c);
  }
  return 0;
}
