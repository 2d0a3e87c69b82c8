/*
 * container.cpp - volumes and archives: the walk from a file to the MacPaint
 * documents in it, and the interface's calls for it.
 *
 * The layers, outermost first:
 *   1. wrappers (MacBinary, AppleSingle, BinHex 4.0), taken off by Unwrap,
 *      as a disk image is often shared inside one;
 *   2. a disk image and the volumes on it (volumes/), or an archive
 *      (archives/);
 *   3. each file found there, identified as a lone file would be, with the
 *      Finder facts the volume or archive keeps for it (IdentifyMember).
 * The documents are listed with where their bytes lie (a volume's extents,
 * read again when a document is decoded; an archive member's bytes, kept),
 * and every other file is counted, without a message for each (but for
 * files typed PNTG whose data are no MacPaint document, said once).
 *
 * A disk image that is an archive's member is walked as it would be alone,
 * its documents listed as MEMBER/PATH; one level only: what is on that
 * image, and an archive in an archive, is named and not opened.
 *
 * Bounds: the file is at most PNTG_MAX_CONTAINER bytes and read in place;
 * at most PNTG_MAX_MEMBERS files are looked at (on each volume); each one
 * larger than PNTG_MAX_INPUT is skipped unread, but for a disk image in an
 * archive (up to PNTG_MAX_CONTAINER, not kept once walked); the documents
 * kept from an archive, its members' and those copied out of the disk
 * images in it, come to at most kMostKept bytes.  Every bound reached is
 * said in the notice.
 *
 * Layout: the container's record; the sniffs; the walk; the calls.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "bytes.h"
#include "host_internal.h"
#include "identify.h"
#include "pntg_host.h"
#include "volumes/volumes.h"

namespace pntg {
namespace {

// The members of an archive kept for its documents: a floppy's worth of
// documents many times over, and bounded however the archive is made.
constexpr size_t kMostKept = size_t{256} << 20;

// BinHex text says what it is in its first line; a file that big can only be
// a container (or too large), so its first bytes are enough to read on.
constexpr char kBinHexIntro[] = "(This file must be converted with BinHex";

struct Document {
  std::string path;
  std::string volume;
  MacFacts facts;
  PntgIdentity id;
  int volumeIndex = -1;        // on a volume: which one; -1 in an archive
  size_t fileIndex = 0;        // on a volume: which of its files
  std::vector<uint8_t> bytes;  // in an archive: the member's bytes
};

}  // namespace
}  // namespace pntg

struct PntgContainer {
  pntg::Unwrapped unwrapped;  // holds a BinHex decoding the image lies in
  pntg::DiskImage image;      // its volumes' bytes are the caller's (or unwrapped's)
  std::vector<pntg::Document> documents;
};

namespace pntg {

// ------------------------------------------------------------------ sniffs

namespace {

// How many walks are running on this thread, one inside another: a member
// being identified is itself a disk image or archive.  A member that is a
// container is never a document, so a walk does not open it again: a file
// on a volume may hold the volume itself (its blocks can cover the whole
// disk), and walking it would never end.
thread_local int walking = 0;

struct Walking {
  Walking() { ++walking; }
  ~Walking() { --walking; }
  Walking(const Walking &) = delete;
  Walking &operator=(const Walking &) = delete;
};

}  // namespace

// A compressed stream holds an archive (a .tar.gz) or a single file, and
// only reading it tells which; a single compressed file is no container.
// Inside a walk its magic is enough: a member either way, it is no document.
bool CompressedArchive(const uint8_t *data, size_t size) {
  if (!LooksLikeCompressed(data, size)) return false;
  if (walking > 0) return true;
  // The first member handed over settles it: the rest is not unpacked here
  // (the walk that follows unpacks it once more).
  struct Settled {};
  Archive archive;
  try {
    return ReadArchive(data, size, &archive, [](ArchiveMember &) { throw Settled(); });
  } catch (const Settled &) {
    return true;
  }
}

bool LooksLikeContainer(const uint8_t *data, size_t size) {
  return data != nullptr &&
         (LooksLikeDiskImage(data, size) || LooksLikeArchive(data, size) || CompressedArchive(data, size));
}

namespace {

// True when head, a file's first bytes, may be a wrapper (MacBinary,
// AppleSingle, BinHex) of what inner is true of.
bool MayBeWrapped(const uint8_t *head, size_t size, bool (*inner)(const uint8_t *, size_t)) {
  // MacBinary: a zero byte, a name of 1 to 63 characters, the data fork
  // after the 128-byte header.
  if (size > 128 && head[0] == 0 && head[1] >= 1 && head[1] <= 63 && inner(head + 128, size - 128)) return true;
  // AppleSingle: the data fork's entry (id 1) wherever the table puts it.
  if (size >= 26 && (Be32(head) == 0x00051600u || Be32(head) == 0x00051607u)) {
    size_t entries = Be16(head + 24);
    for (size_t i = 0; i < entries && 26 + 12 * i + 12 <= size; ++i) {
      const uint8_t *e = head + 26 + 12 * i;
      uint32_t offset = Be32(e + 4);
      if (Be32(e) == 1 && offset < size) return inner(head + offset, size - offset);
    }
    return false;
  }
  // BinHex text, its intro line near the start: only decoding it tells what
  // it holds.
  size_t look = std::min<size_t>(size, 8192);
  const size_t n = sizeof kBinHexIntro - 1;
  for (size_t i = 0; i + n <= look; ++i) {
    if (head[i] == '(' && std::memcmp(head + i, kBinHexIntro, n) == 0) return true;
  }
  return false;
}

// An archive member's first bytes that may be a disk image's, bare or
// wrapped: the one kind of member read past PNTG_MAX_INPUT.
bool MayBeDiskImage(const uint8_t *head, size_t size) {
  return head != nullptr && (LooksLikeDiskImage(head, size) || MayBeWrapped(head, size, LooksLikeDiskImage));
}

}  // namespace

bool MayBeContainer(const uint8_t *head, size_t size) {
  if (head == nullptr) return false;
  // A compressed stream is read whole to see whether it holds an archive.
  if (LooksLikeDiskImage(head, size) || LooksLikeArchive(head, size) || LooksLikeCompressed(head, size)) return true;
  return MayBeWrapped(head, size, LooksLikeContainer);
}

// ---------------------------------------------------------------- the walk

namespace {

// Text into a fixed field, cut at a character boundary to fit.
void SetField(char *field, size_t size, const std::string &text) {
  if (field == nullptr || size == 0) return;
  size_t n = text.size();
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  }
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

void Join(std::string *to, const std::string &part, const char *between) {
  if (part.empty()) return;
  if (!to->empty()) *to += between;
  *to += part;
}

std::string Count(long n, const char *one, const char *many) {
  if (n == 0) return std::string("no ") + many;
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the walk found, before it is written into the info record.
struct Walk {
  int kind = PNTG_CONTAINER_NONE;
  std::string format;  // the layers, outermost first
  std::string what;    // "a DiskCopy 4.2 image of the MFS volume "Disk""
  std::string notice;
  int flags = 0;
  long skipped = 0;
  // Files typed PNTG whose data fork is no MacPaint document (damaged, or
  // typed so by mistake): skipped like any other file, but said, since
  // the Finder shows each as a MacPaint document.
  long typedNotRead = 0;
  std::string firstTypedNotRead;  // "\"Pic 3\" (a text file)"
};

void Notice(Walk *w, const std::string &line, int flag) {
  Join(&w->notice, line, "; ");
  w->flags |= flag;
}

// A file that is no document, counted; why is what identification said.
void Skip(Walk *w, const std::string &path, const MacFacts &facts, const std::string &why) {
  w->skipped++;
  if (!facts.hasType || std::memcmp(facts.type, "PNTG", 4) != 0) return;
  if (w->typedNotRead++ > 0) return;
  w->firstTypedNotRead = "\"" + EscapeControls(path) + "\" (" + why + ")";
}

// The notice of the files typed PNTG that were skipped, once the walk ends.
void SayTypedNotRead(Walk *w) {
  if (w->typedNotRead == 0) return;
  std::string line = w->typedNotRead == 1
                         ? "1 file of type PNTG is not a MacPaint document, skipped: " + w->firstTypedNotRead
                         : std::to_string(w->typedNotRead) +
                               " files of type PNTG are not MacPaint documents, skipped: " + w->firstTypedNotRead +
                               " and " + Count(w->typedNotRead - 1, "other", "others");
  Notice(w, line, PNTG_INFO_DAMAGED);
}

// A document found on a volume: which volume, which of its files, its
// bytes (in place or copied, valid for the call) and what it was found to be.
using FoundOnVolume =
    std::function<void(size_t volume, size_t file, const uint8_t *bytes, size_t size, const PntgIdentity &id)>;

// The files of every volume on the image: each identified, the documents
// handed to found.
void WalkVolumes(const DiskImage &image, Walk *w, const FoundOnVolume &found) {
  std::string kinds;
  size_t looked = 0;
  bool capped = false;
  int unreadForks = 0;
  for (size_t v = 0; v < image.volumes.size(); ++v) {
    const Volume &volume = image.volumes[v];
    Join(&kinds, volume.kind, ", ");
    if (!volume.damage.empty())
      Notice(w, std::string(volume.kind) + " volume \"" + volume.name + "\": " + volume.damage, PNTG_INFO_DAMAGED);
    if (volume.capped) capped = true;
    for (size_t f = 0; f < volume.files.size(); ++f) {
      const VolumeFile &file = volume.files[f];
      if (looked++ >= PNTG_MAX_MEMBERS) {
        capped = true;
        w->skipped += static_cast<long>(volume.files.size() - f);
        break;
      }
      if (file.dataLength > PNTG_MAX_INPUT || file.dataLength == 0) {
        Skip(w, file.path, file.facts,
             file.dataLength == 0 ? "its data fork is empty" : "larger than any MacPaint document");
        continue;
      }
      std::vector<uint8_t> copy;
      const uint8_t *inPlace = nullptr;
      if (!ReadVolumeFork(volume, file, PNTG_MAX_INPUT, &copy, &inPlace)) {
        unreadForks++;
        w->skipped++;
        continue;
      }
      const uint8_t *bytes = inPlace != nullptr ? inPlace : copy.data();
      PntgIdentity id;
      IdentifyMember(bytes, static_cast<size_t>(file.dataLength), file.path.c_str(), file.facts, &id);
      if (!id.macpaint) {
        Skip(w, file.path, file.facts, id.reason);
        continue;
      }
      found(v, f, bytes, static_cast<size_t>(file.dataLength), id);
    }
  }
  Join(&w->format, image.format, ", ");
  Join(&w->format, kinds, ", ");
  if (image.checksumFails)
    Notice(w, "the DiskCopy 4.2 checksum does not match the disk's data (read anyway)", PNTG_INFO_CHECKSUM);
  if (!image.damage.empty()) Notice(w, image.damage, PNTG_INFO_DAMAGED);
  if (unreadForks > 0)
    Notice(w, Count(unreadForks, "file", "files") + " whose data lie outside the volume, not read", PNTG_INFO_DAMAGED);
  if (!image.unread.empty()) Notice(w, image.unread, PNTG_INFO_UNREAD);
  if (capped)
    Notice(w, "more than " + std::to_string(PNTG_MAX_MEMBERS) + " files: the rest were not read", PNTG_INFO_CAPPED);
  SayTypedNotRead(w);

  // "a DiskCopy 4.2 image of the MFS volume "Disk"", "an HFS volume "Disk"",
  // "a raw disk image of 2 volumes (HFS "A", HFS "B")".
  std::string volumes;
  if (image.volumes.size() == 1) {
    const Volume &only = image.volumes[0];
    volumes = std::string(only.kind) + " volume \"" + only.name + "\"";
  } else {
    for (const Volume &v : image.volumes) Join(&volumes, std::string(v.kind) + " \"" + v.name + "\"", ", ");
    volumes = std::to_string(image.volumes.size()) + " volumes (" + volumes + ")";
  }
  if (image.format.empty()) {
    const char *article = image.volumes.size() == 1 && std::strchr("AEFHILMNORSX", volumes[0]) ? "an " : "a ";
    w->what = image.volumes.size() == 1 ? article + volumes : "a disk image of " + volumes;
  } else {
    // "an Apple partition map image of ...", "a DiskCopy 4.2 image of ..."
    const char *article = std::strchr("AEIOU", image.format[0]) ? "an " : "a ";
    w->what = article + image.format + " image of " + (image.volumes.size() == 1 ? "the " : "") + volumes;
  }
}

// The documents of an archive, each a member's bytes or a file's copied out
// of a disk image among the members, and the bytes they came to: at most
// kMostKept.  Counted alike whether or not the bytes are kept, so that
// describing an archive finds the documents opening it gives.
struct Keeping {
  PntgContainer *c;
  bool keep;
  size_t kept = 0;
  long unkept = 0;

  // True when a document of size bytes fits in what is left (and counts it).
  bool Room(size_t size) {
    if (kept + size > kMostKept) {
      unkept++;
      return false;
    }
    kept += size;
    return true;
  }
};

// An archive member that is a disk image, bare or wrapped, walked as the
// image alone is: its documents kept as MEMBER/PATH with their volume's
// name, its other files counted, its notice joined to the archive's under
// the member's name.  The files on it are identified inside this walk, so
// that a disk image or archive among them is named and not opened.  False
// (nothing done) when the member is no disk image that can be read.
bool WalkImageMember(const ArchiveMember &m, Keeping *keeping, Walk *w) {
  if (!MayBeDiskImage(m.data.data(), m.data.size())) return false;
  Unwrapped u;
  if (Unwrap(m.data.data(), m.data.size(), PNTG_MAX_CONTAINER, &u) != PNTG_OK || !LooksLikeDiskImage(u.fork, u.size))
    return false;
  DiskImage image;
  if (!ReadDiskImage(u.fork, u.size, &image)) return false;
  Walk inner;
  WalkVolumes(image, &inner, [&](size_t v, size_t f, const uint8_t *bytes, size_t size, const PntgIdentity &id) {
    const Volume &volume = image.volumes[v];
    const VolumeFile &file = volume.files[f];
    if (!keeping->Room(size)) return;
    Document d;
    d.path = m.path + "/" + file.path;
    d.volume = volume.name;
    d.facts = file.facts;
    d.id = id;
    if (keeping->keep) d.bytes.assign(bytes, bytes + size);  // the image is not kept
    keeping->c->documents.push_back(std::move(d));
  });
  // An image with no volume that is read is one other file.
  w->skipped += inner.skipped + (image.volumes.empty() ? 1 : 0);
  if (!inner.notice.empty()) Notice(w, "\"" + m.path + "\": " + inner.notice, inner.flags);
  return true;
}

// The members of an archive: each identified, the documents kept; a member
// that is a disk image walked in turn.  False when it is no archive that can
// be read (a single compressed file, or any archive in a build without
// libarchive).
bool WalkArchive(PntgContainer *c, const uint8_t *fork, size_t size, bool keep, Walk *w) {
  Archive archive;
  Keeping keeping{c, keep};
  long large = 0;  // members read past PNTG_MAX_INPUT that were no disk image
  bool read = ReadArchive(
      fork, size, &archive,
      [&](ArchiveMember &m) {
        if (WalkImageMember(m, &keeping, w)) return;
        if (m.data.size() > PNTG_MAX_INPUT) {
          large++;
          return;
        }
        PntgIdentity id;
        IdentifyMember(m.data.data(), m.data.size(), m.path.c_str(), m.facts, &id);
        if (!id.macpaint) {
          Skip(w, m.path, m.facts, id.reason);
          return;
        }
        if (!keeping.Room(m.data.size())) return;
        Document d;
        d.path = m.path;
        d.facts = m.facts;
        d.id = id;
        if (keep) d.bytes = std::move(m.data);
        c->documents.push_back(std::move(d));
      },
      MayBeDiskImage);
  const long unkept = keeping.unkept;
  if (!read) {
    const char *kind = ArchiveKind(fork, size);
    w->what = kind != nullptr ? std::string("a ") + kind + " archive, not read" : std::string();
    if (kind != nullptr && !archive.damage.empty()) w->what += " (" + archive.damage + ")";
    return false;
  }
  Join(&w->format, archive.format, ", ");
  const long tooLarge = archive.tooLarge + large;
  w->skipped += tooLarge;
  if (!archive.damage.empty()) Notice(w, archive.damage, PNTG_INFO_DAMAGED);
  if (tooLarge > 0)
    Notice(w,
           Count(tooLarge, "member", "members") + " larger than " + std::to_string(PNTG_MAX_INPUT >> 20) +
               " MiB, skipped unread",
           PNTG_INFO_CAPPED);
  if (archive.capped)
    Notice(w, "more than " + std::to_string(PNTG_MAX_MEMBERS) + " members: the rest were not read", PNTG_INFO_CAPPED);
  if (unkept > 0)
    Notice(w,
           Count(unkept, "document", "documents") + " left out: the documents kept came to " +
               std::to_string(kMostKept >> 20) + " MiB",
           PNTG_INFO_CAPPED);
  SayTypedNotRead(w);
  std::string name = archive.format.empty() ? std::string("archive") : archive.format + " archive";
  w->what = std::string(std::strchr("aeiouAEIOU", name[0]) ? "an " : "a ") + name;
  return true;
}

// Walks the bytes of a volume or archive (its wrappers already taken off;
// layers names them).  PNTG_OK with the documents listed in *c and the
// summary in *info, or PNTG_E_NOT_CONTAINER.
int WalkFork(PntgContainer *c, const uint8_t *fork, size_t size, const std::string &layers, bool keep,
             PntgContainerInfo *info) {
  std::memset(info, 0, sizeof *info);
  Walk w;
  w.format = layers;
  if (LooksLikeDiskImage(fork, size) && ReadDiskImage(fork, size, &c->image)) {
    w.kind = PNTG_CONTAINER_VOLUME;
    WalkVolumes(c->image, &w, [c](size_t v, size_t f, const uint8_t *, size_t, const PntgIdentity &id) {
      const Volume &volume = c->image.volumes[v];
      const VolumeFile &file = volume.files[f];
      Document d;
      d.path = file.path;
      d.volume = volume.name;
      d.facts = file.facts;
      d.id = id;
      d.volumeIndex = static_cast<int>(v);
      d.fileIndex = f;
      c->documents.push_back(std::move(d));
    });
    info->volumes = static_cast<int32_t>(c->image.volumes.size());
    if (!c->image.volumes.empty()) {
      const Volume &first = c->image.volumes[0];
      SetField(info->volume, sizeof info->volume, first.name);
      info->created = first.created;
      info->modified = first.modified;
      info->has_dates = first.hasDates;
    } else {
      // Nothing on it that the core reads: an HFS+ volume, say.
      info->kind = PNTG_CONTAINER_VOLUME;
      info->flags = w.flags;
      SetField(info->format, sizeof info->format, w.format);
      SetField(info->notice, sizeof info->notice, w.notice);
      SetField(info->reason, sizeof info->reason,
               !c->image.unread.empty() ? c->image.unread
                                        : "a disk image with no volume that can be read" +
                                              (w.notice.empty() ? std::string() : " (" + w.notice + ")"));
      return PNTG_E_NOT_CONTAINER;
    }
  } else if (LooksLikeArchive(fork, size) || LooksLikeCompressed(fork, size)) {
    w.kind = PNTG_CONTAINER_ARCHIVE;
    if (!WalkArchive(c, fork, size, keep, &w)) {
      info->kind = w.what.empty() ? PNTG_CONTAINER_NONE : PNTG_CONTAINER_ARCHIVE;
      SetField(info->reason, sizeof info->reason, w.what);
      return PNTG_E_NOT_CONTAINER;
    }
  } else {
    return PNTG_E_NOT_CONTAINER;
  }
  info->kind = w.kind;
  info->documents = static_cast<int32_t>(c->documents.size());
  info->skipped = static_cast<int32_t>(std::min<long>(w.skipped, INT32_MAX));
  info->flags = w.flags;
  SetField(info->format, sizeof info->format, w.format);
  SetField(info->notice, sizeof info->notice, w.notice);
  std::string reason = w.what;
  if (!layers.empty()) reason += " (in " + layers + ")";
  reason += ": " + Count(info->documents, "MacPaint document", "MacPaint documents") + ", " +
            Count(info->skipped, "other file", "other files");
  SetField(info->reason, sizeof info->reason, reason);
  return PNTG_OK;
}

}  // namespace

void DescribeContainer(const uint8_t *fork, size_t size, const std::string &layers, PntgIdentity *out) {
  out->macpaint = 0;
  out->score = 0;
  if (walking > 0) {
    // A member of the container being walked: named, not opened.
    bool disk = LooksLikeDiskImage(fork, size);
    out->container = disk ? PNTG_CONTAINER_VOLUME : PNTG_CONTAINER_ARCHIVE;
    SetField(out->reason, sizeof out->reason,
             std::string(disk ? "a disk image" : "an archive") + (layers.empty() ? "" : " (in " + layers + ")") +
                 " inside the container, not opened");
    return;
  }
  PntgContainer c;
  PntgContainerInfo info;
  Walking inside;
  int status = WalkFork(&c, fork, size, layers, false, &info);
  out->container = info.kind != 0 ? info.kind : PNTG_CONTAINER_VOLUME;
  if (status != PNTG_OK && info.reason[0] == 0) SetField(info.reason, sizeof info.reason, "an unreadable disk image");
  SetField(out->reason, sizeof out->reason, info.reason);
}

}  // namespace pntg

// --------------------------------------------------------------- the calls

namespace {

void Say(PntgContainerInfo *info, const char *text) {
  std::memset(info, 0, sizeof *info);
  pntg::SetField(info->reason, sizeof info->reason, text);
}

}  // namespace

extern "C" int pntg_container_open(const uint8_t *data, size_t size, const char *name, PntgContainer **out,
                                   PntgContainerInfo *info) {
  PntgContainerInfo ignored;
  if (info == nullptr) info = &ignored;
  if (out == nullptr || (data == nullptr && size != 0)) {
    Say(info, "no data");
    if (out != nullptr) *out = nullptr;
    return PNTG_E_ARGUMENT;
  }
  *out = nullptr;
  (void)name;  // the layers are told by their content; a name adds nothing here
  if (size > PNTG_MAX_CONTAINER) {
    char text[96];
    std::snprintf(text, sizeof text, "larger than any disk image or archive read (more than %u MiB)",
                  PNTG_MAX_CONTAINER >> 20);
    Say(info, text);
    return PNTG_E_TOO_LARGE;
  }
  PntgContainer *c = new (std::nothrow) PntgContainer;
  if (c == nullptr) {
    Say(info, "no memory to open the container");
    return PNTG_E_MEMORY;
  }
  int status;
  try {
    status = pntg::Unwrap(data, size, PNTG_MAX_CONTAINER, &c->unwrapped);
    if (status == PNTG_E_DAMAGED) {
      Say(info, (c->unwrapped.layers + ": " + c->unwrapped.damage).c_str());
    } else if (status == PNTG_E_TOO_LARGE) {
      Say(info, "a BinHex text that decodes to more than any disk image or archive read");
    } else if (status == PNTG_OK) {
      {
        pntg::Walking inside;
        status = pntg::WalkFork(c, c->unwrapped.fork, c->unwrapped.size, c->unwrapped.layers, true, info);
      }
      if (status == PNTG_E_NOT_CONTAINER && info->reason[0] == 0) {
        // Say what it is instead, as identification would.
        PntgIdentity id;
        if (size <= PNTG_MAX_INPUT && pntg_identify(data, size, name, nullptr, 0, &id) == PNTG_OK) {
          Say(info, id.reason);
        } else {
          Say(info, "not a disk image or archive");
        }
      }
    }
  } catch (const std::bad_alloc &) {
    Say(info, "no memory to open the container");
    status = PNTG_E_MEMORY;
  }
  if (status != PNTG_OK) {
    delete c;
    return status;
  }
  *out = c;
  return PNTG_OK;
}

extern "C" size_t pntg_container_count(const PntgContainer *container) {
  return container == nullptr ? 0 : container->documents.size();
}

extern "C" int pntg_container_document(const PntgContainer *container, size_t index, char *path, size_t pathSize,
                                       char *volume, size_t volumeSize, PntgIdentity *out) {
  if (container == nullptr || out == nullptr || index >= container->documents.size() ||
      (path == nullptr && pathSize != 0) || (volume == nullptr && volumeSize != 0)) {
    return PNTG_E_ARGUMENT;
  }
  const pntg::Document &d = container->documents[index];
  pntg::SetField(path, pathSize, d.path);
  pntg::SetField(volume, volumeSize, d.volume);
  *out = d.id;
  return PNTG_OK;
}

extern "C" int pntg_container_decode(const PntgHost *host, const PntgContainer *container, size_t index, uint32_t flags,
                                     uint8_t *image, PntgRowFn row, void *context, PntgIdentity *out) {
  if (out == nullptr) return PNTG_E_ARGUMENT;
  if (host == nullptr || container == nullptr || index >= container->documents.size()) {
    std::memset(out, 0, sizeof *out);
    out->version = -1;
    pntg::SetField(out->reason, sizeof out->reason, "no filter, or no such document");
    return PNTG_E_ARGUMENT;
  }
  const pntg::Document &d = container->documents[index];
  try {
    std::vector<uint8_t> copy;
    const uint8_t *bytes = d.bytes.data();
    size_t size = d.bytes.size();
    if (d.volumeIndex >= 0) {
      const pntg::Volume &volume = container->image.volumes[static_cast<size_t>(d.volumeIndex)];
      const pntg::VolumeFile &file = volume.files[d.fileIndex];
      const uint8_t *inPlace = nullptr;
      if (!pntg::ReadVolumeFork(volume, file, PNTG_MAX_INPUT, &copy, &inPlace)) {
        *out = d.id;
        pntg::SetField(out->reason, sizeof out->reason, "its data lie outside the volume");
        return PNTG_E_DAMAGED;
      }
      bytes = inPlace != nullptr ? inPlace : copy.data();
      size = static_cast<size_t>(file.dataLength);
    }
    pntg::Handed handed;
    int status = pntg::PrepareMember(bytes, size, d.path.c_str(), d.facts, flags, out, &handed);
    if (status != PNTG_OK) return status;
    return pntg::ReadHanded(*host, handed, image, row, context, out);
  } catch (const std::bad_alloc &) {
    *out = d.id;
    pntg::SetField(out->reason, sizeof out->reason, "no memory to read the document");
    return PNTG_E_MEMORY;
  }
}

extern "C" void pntg_container_free(PntgContainer *container) { delete container; }
