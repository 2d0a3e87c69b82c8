// make_container_seeds.cpp - writes the seed corpus of the container fuzz
// target (fuzz_containers.cpp) from the images the volume tests make: small
// MFS volumes from tests/hostcore/mfs_writer.h (one with a scattered fork),
// the same in DiskCopy 4.2 and in an Apple partition map, and, where
// hfsutils is installed, HFS volumes with nested folders and with a fork
// whose extents go on in the extents overflow file; archives, one of them
// a zip holding a disk image.
//
//   pntg_fuzz_container_seeds DOCUMENT DIRECTORY
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive_fixtures.h"
#include "fixtures.h"
#include "mfs_writer.h"
#include "volume_fixtures.h"

using fixtures::Bytes;

namespace {

// A small volume, so that the fuzzer's mutations reach its structures.
mfs_writer::Geometry Small() {
  mfs_writer::Geometry g;
  g.blockSize = 512;
  g.blocks = 48;
  g.dirSectors = 2;
  g.firstSector = 6;
  return g;
}

mfs_writer::File File(const std::string &name, const Bytes &data, bool scattered) {
  mfs_writer::File f;
  f.name = name;
  f.data = data;
  f.scattered = scattered;
  f.created = 0x9A000000u;
  f.modified = 0x9B000000u;
  f.resourceLength = 100;
  return f;
}

bool Write(const std::string &dir, const char *name, const Bytes &bytes) {
  if (bytes.empty()) return true;
  return fixtures::WriteAll(dir + "/" + name, bytes);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DOCUMENT DIRECTORY\n", argv[0]);
    return 2;
  }
  Bytes doc = fixtures::ReadAll(argv[1]);
  if (doc.size() < 512) {
    std::fprintf(stderr, "cannot read the document %s\n", argv[1]);
    return 1;
  }
  std::string dir = argv[2];
  mkdir(dir.c_str(), 0755);
  Bytes part(doc.begin(), doc.begin() + std::min<size_t>(doc.size(), 6000));
  Bytes mfs = mfs_writer::Write({File("Doc", part, false), File("Scattered/..", Bytes(1500, 0x5A), true),
                                 File(std::string("empty\0", 6), Bytes(), false)},
                                Small())
                  .image;
  bool ok = !mfs.empty() && Write(dir, "mfs.img", mfs) &&
            Write(dir, "mfs.dc42", volume_fixtures::DiskCopy(mfs, "Seed")) &&
            Write(dir, "mfs-partitioned.img", volume_fixtures::PartitionMap({{"Apple_HFS", mfs}}));
  if (volume_fixtures::HaveHfsutils()) {
    std::string document = argv[1], filler = volume_fixtures::Scratch() + "/filler";
    fixtures::WriteAll(filler, Bytes(8000, 0x33));
    Bytes nested = volume_fixtures::MakeHfs("Nested", 800,
                                            {"hmkdir :A", "hmkdir :A:B", volume_fixtures::Copy(document, ":A:B:Doc/1"),
                                             volume_fixtures::Copy(document, ":Top")});
    Bytes fragmented = volume_fixtures::MakeHfs(
        "Fragmented", 800,
        {"i=0; while hcopy -r " + volume_fixtures::Quote(filler) + " :s$i 2>/dev/null; do i=$((i+1)); done",
         "j=0; while [ $j -lt $i ]; do hdel :s$j; j=$((j+2)); done",
         "head -c 150000 /dev/zero > " + volume_fixtures::Quote(filler) + ".big",
         volume_fixtures::Copy(filler + ".big", ":Big")});
    ok = ok && Write(dir, "hfs-nested.img", nested) && Write(dir, "hfs-fragmented.img", fragmented) &&
         Write(dir, "hfs.dc42", volume_fixtures::DiskCopy(nested, "Seed"));
  } else {
    std::fprintf(stderr, "hfsutils not installed: no HFS seeds\n");
  }
  // Archives: a zip in macOS's layout and in emulators' shared-folder
  // layout, a zip holding a disk image, a tar with "._" sidecars before and
  // after their files, and the tar gzip-compressed where gzip is installed.
  {
    using archive_fixtures::Sidecar;
    archive_fixtures::StoredZip zip;
    zip.Add("Art/Doc", part);
    zip.Add("__MACOSX/Art/._Doc", Sidecar("PNTG", "MPNT", 1000, 2000));
    zip.Add("Disk/.finf/Doc", archive_fixtures::FinderInfoFile("PNTG", "MPNT"));
    zip.Add("Disk/.rsrc/Doc", Bytes(40, 0x11));
    zip.Add("Disk/Doc", Bytes(part.begin(), part.begin() + 1000));
    archive_fixtures::Tar tar;
    tar.Add("A/", {}, '5');
    tar.Add("A/._Doc", Sidecar("PNTG", "MPNT", 1000, 2000));
    tar.Add("A/Doc", part);
    tar.Add("./B/Other", Bytes(700, 0x22));
    tar.Add("./B/._Other", Sidecar("TEXT", "ttxt", 0, 0));
    // A disk image among the members is walked in turn.
    archive_fixtures::StoredZip disks;
    disks.Add("Disks/Seed.dc42", volume_fixtures::DiskCopy(mfs, "Seed"));
    disks.Add("Loose", part);
    std::string tarPath = dir + "/sidecars.tar";
    ok = ok && Write(dir, "macos.zip", zip.Finish()) && Write(dir, "sidecars.tar", tar.Finish()) &&
         Write(dir, "disk-image.zip", disks.Finish());
    if (ok && std::system(("gzip -9 -k -f '" + tarPath + "' 2>/dev/null").c_str()) != 0)
      std::fprintf(stderr, "gzip not installed: no compressed archive seed\n");
  }
  if (!ok) {
    std::fprintf(stderr, "cannot write the seeds into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
