/*
 * archive.cpp - archives read through libarchive, from memory, read-only.
 *
 * Two passes over the same bytes.  The first reads the headers only, and
 * the metadata members, which are small: the Finder facts they hold are
 * kept by the path of the file they describe.  The second hands each
 * regular member over with its bytes and the facts paired to it, one member
 * at a time, so that what is held at once is one member (at most
 * PNTG_MAX_INPUT, or PNTG_MAX_CONTAINER for a disk image) and the facts.
 * Metadata may come before or after its file.
 *
 * Metadata members, never handed over:
 *   __MACOSX/DIR/._NAME  AppleDouble, as macOS's zip writer keeps it
 *   DIR/._NAME           AppleDouble beside NAME (tar, and zips made on
 *                        macOS with other tools); only when it is AppleDouble
 *   DIR/.finf/NAME       FInfo then FXInfo (32 bytes), as emulators' shared
 *                        folders keep them: type, creator, flags, ...
 *   DIR/.rsrc/NAME       the resource fork, from the same folders
 *
 * Formats: libarchive's readers of real archives (zip, tar, cpio, 7-Zip,
 * RAR, ar, LHA, CAB, XAR, WARC), inside any compression it decodes itself.
 * Left out: mtree (its entries name files on this machine, which it would
 * open), ISO 9660 (the volume reader names such discs), and any filter that
 * would run an outside program.
 *
 * Bounds: a member over PNTG_MAX_INPUT is skipped, unless its first bytes
 * may be a disk image's (the caller says), when its cap is
 * PNTG_MAX_CONTAINER: one declared over PNTG_MAX_CONTAINER is skipped
 * unread, one declared over PNTG_MAX_INPUT is read to its first kHead bytes
 * to tell, and one that inflates past its cap is read no further than one
 * byte past it;
 * at most PNTG_MAX_MEMBERS regular members, and at most kMaxEntries headers
 * of any kind; at most kMaxUnpacked bytes out of the compression around the
 * archive; metadata read is at most kMaxMetadata bytes of each member.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "../bytes.h"
#include "archives.h"

#ifndef PNTG_HOST_NO_LIBARCHIVE
#include <dlfcn.h>

#include "libarchive_calls.h"
#endif

#ifndef PNTG_LIBARCHIVE_SONAME
#define PNTG_LIBARCHIVE_SONAME "libarchive.so.13"
#endif

namespace pntg {

namespace {

bool At(const uint8_t *data, size_t size, size_t offset, const char *magic, size_t n) {
  return offset <= size && n <= size - offset && std::memcmp(data + offset, magic, n) == 0;
}

// The tar header's checksum: the 512-byte header summed with its checksum
// field (148-155) read as spaces; stored in octal.  Old tars have no
// "ustar" magic, so the checksum is what says a tar.
bool TarChecksumMatches(const uint8_t *h) {
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  unsigned stored = 0;
  size_t i = 148;
  while (i < 156 && h[i] == ' ') ++i;
  bool digits = false;
  for (; i < 156 && h[i] >= '0' && h[i] <= '7'; ++i) {
    stored = stored * 8 + unsigned(h[i] - '0');
    digits = true;
  }
  return digits && stored == sum && h[0] != 0;
}

}  // namespace

const char *ArchiveKind(const uint8_t *data, size_t size) {
  if (data == nullptr) return nullptr;
  if (At(data, size, 0, "PK\3\4", 4) || At(data, size, 0, "PK\5\6", 4) || At(data, size, 0, "PK\7\x08PK\3\4", 8))
    return "zip";
  if (At(data, size, 257, "ustar", 5) || (size >= 512 && TarChecksumMatches(data))) return "tar";
  if (At(data, size, 0, "7z\xbc\xaf\x27\x1c", 6)) return "7-Zip";
  if (At(data, size, 0, "Rar!\x1a\x07", 6)) return "RAR";
  if (At(data, size, 0, "070701", 6) || At(data, size, 0, "070702", 6) || At(data, size, 0, "070707", 6)) return "cpio";
  if (At(data, size, 0, "!<arch>\n", 8)) return "ar";
  if (At(data, size, 0, "MSCF\0\0\0\0", 8)) return "CAB";
  if (At(data, size, 0, "xar!", 4)) return "XAR";
  if (At(data, size, 2, "-lh", 3) && At(data, size, 6, "-", 1)) return "LHA";
  return nullptr;
}

const char *CompressionKind(const uint8_t *data, size_t size) {
  if (data == nullptr) return nullptr;
  if (At(data, size, 0, "\x1f\x8b", 2)) return "gzip";
  if (At(data, size, 0, "BZh", 3) && size > 3 && data[3] >= '1' && data[3] <= '9') return "bzip2";
  if (At(data, size, 0,
         "\xfd"
         "7zXZ",
         6))
    return "xz";
  if (At(data, size, 0, "\x28\xb5\x2f\xfd", 4)) return "zstd";
  if (At(data, size, 0, "LZIP", 4)) return "lzip";
  if (At(data, size, 0, "\x04\x22\x4d\x18", 4)) return "lz4";
  return nullptr;
}

bool LooksLikeArchive(const uint8_t *data, size_t size) { return ArchiveKind(data, size) != nullptr; }

bool LooksLikeCompressed(const uint8_t *data, size_t size) { return CompressionKind(data, size) != nullptr; }

#ifdef PNTG_HOST_NO_LIBARCHIVE

bool ReadArchive(const uint8_t *data, size_t size, Archive *out, const std::function<void(ArchiveMember &)> &,
                 const MayBeDiskImageFn &) {
  *out = Archive();
  const char *kind = ArchiveKind(data, size);
  if (kind != nullptr) out->format = kind;
  return false;
}

#else

const LibarchiveCalls *Libarchive() {
  static const LibarchiveCalls *const calls = []() -> const LibarchiveCalls * {
    void *lib = dlopen(PNTG_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    static LibarchiveCalls loaded;
    bool all = true;
#define PNTG_LIBARCHIVE_LOAD(name) \
  all = all && (loaded.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name))) != nullptr;
    PNTG_LIBARCHIVE_CALLS(PNTG_LIBARCHIVE_LOAD)
#undef PNTG_LIBARCHIVE_LOAD
    if (!all) {
      dlclose(lib);
      return nullptr;
    }
    return &loaded;
  }();
  return calls;
}

namespace {

// The calls, once ReadArchive has seen that libarchive is loaded.
const LibarchiveCalls &Lib() { return *Libarchive(); }

// An AppleDouble file's header and Finder info lie in its first few
// kilobytes (macOS writes the extended attributes after the Finder info, a
// few KiB); its resource fork, which is not read, comes after.
constexpr size_t kMaxMetadata = 64 << 10;
// A path longer than this is handed over, but no metadata is paired to it:
// the metadata kept stays small however long the names are.
constexpr size_t kMaxKeyPath = 1024;
// Headers of any kind (folders, links, metadata) looked at, in each pass.
constexpr long kMaxEntries = 4L * PNTG_MAX_MEMBERS;
// What a compressed archive (a .tar.gz, say) is unpacked to at most: a
// container's worth many times over, and a bound on the time a bomb takes.
constexpr int64_t kMaxUnpacked = int64_t{4} * PNTG_MAX_CONTAINER;
// What is read of a member declared larger than PNTG_MAX_INPUT before its
// first bytes say whether it may be a disk image (a wrapper's header and a
// volume's signature lie well inside it).
constexpr size_t kHead = 64 << 10;

bool ValidUtf8(const std::string &s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (more == 9 || (more > 0 && c < 0xC2 && more == 1) || more > n - i - 1) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// The path as handed over: UTF-8 (bytes that are not are read as Mac Roman,
// as archives made on a Mac without the UTF-8 flag have them), '/' between
// folders, without leading "./" and '/', nor a trailing '/'.
std::string CleanPath(const char *raw) {
  std::string s = raw != nullptr ? raw : "";
  if (!ValidUtf8(s)) s = MacRomanToUtf8(reinterpret_cast<const uint8_t *>(s.data()), s.size());
  for (;;) {
    if (s.compare(0, 2, "./") == 0)
      s.erase(0, 2);
    else if (!s.empty() && s[0] == '/')
      s.erase(0, 1);
    else
      break;
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string LastPart(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a metadata member is, and the path of the file it describes.
enum class Meta { kNone, kMacosx, kAppleDouble, kFinderInfo, kResourceFork };

Meta MetadataFor(const std::string &path, std::string *target) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);  // with its '/'
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (path.compare(0, 9, "__MACOSX/") == 0) {
    // __MACOSX/DIR/._NAME describes DIR/NAME; anything else in there is
    // macOS's too (its folders), and no one's document.
    *target = name.compare(0, 2, "._") == 0 && name.size() > 2 ? dir.substr(9) + name.substr(2) : "";
    return Meta::kMacosx;
  }
  auto parent = [&](const char *folder) {
    size_t n = std::strlen(folder);
    if (dir.size() < n + 1) return false;
    size_t at = dir.size() - n - 1;
    return dir.compare(at, n + 1, std::string(folder) + "/") == 0 && (at == 0 || dir[at - 1] == '/');
  };
  if (!name.empty() && parent(".finf")) {
    *target = dir.substr(0, dir.size() - 6) + name;
    return Meta::kFinderInfo;
  }
  if (!name.empty() && parent(".rsrc")) {
    *target = dir.substr(0, dir.size() - 6) + name;
    return Meta::kResourceFork;
  }
  if (name.size() > 2 && name.compare(0, 2, "._") == 0) {
    *target = dir + name.substr(2);
    return Meta::kAppleDouble;  // when its bytes say so
  }
  return Meta::kNone;
}

// Facts from metadata laid over what the member had: type, creator and
// dates where the metadata has them, its real name where it has one.
void Merge(const MacFacts &from, MacFacts *to) {
  if (from.hasType) {
    std::memcpy(to->type, from.type, sizeof to->type);
    std::memcpy(to->creator, from.creator, sizeof to->creator);
    to->hasType = true;
  }
  if (from.hasDates & 1) to->created = from.created;
  if (from.hasDates & 2) to->modified = from.modified;
  if (from.hasDates) to->localTime = from.localTime;
  to->hasDates |= from.hasDates;
  if (!from.name.empty()) to->name = from.name;
}

// The filters that libarchive decodes itself in this build: one that it can
// only hand to an outside program says so (ARCHIVE_WARN) when asked for, and
// is not asked for again.
using Support = int (*LibarchiveCalls::*)(struct archive *);
const Support kFilters[] = {
    &LibarchiveCalls::archive_read_support_filter_gzip, &LibarchiveCalls::archive_read_support_filter_bzip2,
    &LibarchiveCalls::archive_read_support_filter_xz,   &LibarchiveCalls::archive_read_support_filter_lzma,
    &LibarchiveCalls::archive_read_support_filter_lzip, &LibarchiveCalls::archive_read_support_filter_zstd,
    &LibarchiveCalls::archive_read_support_filter_lz4,  &LibarchiveCalls::archive_read_support_filter_compress,
};
const Support kFormats[] = {
    &LibarchiveCalls::archive_read_support_format_zip,  &LibarchiveCalls::archive_read_support_format_tar,
    &LibarchiveCalls::archive_read_support_format_cpio, &LibarchiveCalls::archive_read_support_format_7zip,
    &LibarchiveCalls::archive_read_support_format_rar,  &LibarchiveCalls::archive_read_support_format_rar5,
    &LibarchiveCalls::archive_read_support_format_ar,   &LibarchiveCalls::archive_read_support_format_lha,
    &LibarchiveCalls::archive_read_support_format_cab,  &LibarchiveCalls::archive_read_support_format_xar,
    &LibarchiveCalls::archive_read_support_format_warc,
};

bool BuiltIn(Support filter) {
  struct archive *probe = Lib().archive_read_new();
  if (probe == nullptr) throw std::bad_alloc();
  bool ok = (Lib().*filter)(probe) == ARCHIVE_OK;
  Lib().archive_read_free(probe);
  return ok;
}

struct Reader {
  struct archive *a = nullptr;
  // fromLocalHeaders: zip read from the start, by its local headers, not
  // by its central directory.
  Reader(const uint8_t *data, size_t size, bool fromLocalHeaders) {
    static const std::vector<bool> builtIn = [] {
      std::vector<bool> v;
      for (Support f : kFilters) v.push_back(BuiltIn(f));
      return v;
    }();
    a = Lib().archive_read_new();
    if (a == nullptr) throw std::bad_alloc();
    Lib().archive_read_support_filter_none(a);
    for (size_t i = 0; i < builtIn.size(); ++i)
      if (builtIn[i]) (Lib().*kFilters[i])(a);
    for (Support f : kFormats) {
      if (fromLocalHeaders && f == &LibarchiveCalls::archive_read_support_format_zip)
        Lib().archive_read_support_format_zip_streamable(a);
      else
        (Lib().*f)(a);
    }
    // libarchive takes the bytes as void * but only reads them.
    opened = Lib().archive_read_open_memory(a, const_cast<uint8_t *>(data), size) == ARCHIVE_OK;
  }
  ~Reader() { Lib().archive_read_free(a); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;
  bool opened = false;
};

// libarchive's message, on one line.
std::string Why(struct archive *a) {
  const char *e = Lib().archive_error_string(a);
  std::string s = e != nullptr && *e != 0 ? e : "unreadable";
  for (char &c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return s;
}

std::string FormatName(struct archive *a) {
  const char *base = nullptr;
  switch (Lib().archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP: base = "zip"; break;
    case ARCHIVE_FORMAT_TAR: base = "tar"; break;
    case ARCHIVE_FORMAT_CPIO: base = "cpio"; break;
    case ARCHIVE_FORMAT_7ZIP: base = "7-Zip"; break;
    case ARCHIVE_FORMAT_RAR: base = "RAR"; break;
    case ARCHIVE_FORMAT_RAR_V5: base = "RAR"; break;
    case ARCHIVE_FORMAT_AR: base = "ar"; break;
    case ARCHIVE_FORMAT_LHA: base = "LHA"; break;
    case ARCHIVE_FORMAT_CAB: base = "CAB"; break;
    case ARCHIVE_FORMAT_XAR: base = "XAR"; break;
    case ARCHIVE_FORMAT_WARC: base = "WARC"; break;
    default: break;
  }
  std::string name = base != nullptr ? base : "";
  if (name.empty()) {
    const char *own = Lib().archive_format_name(a);
    name = own != nullptr ? own : "";
  }
  // The compression around it, outermost first ("gzip-compressed tar").
  std::string around;
  for (int i = Lib().archive_filter_count(a) - 1; i >= 0; --i) {
    if (Lib().archive_filter_code(a, i) == ARCHIVE_FILTER_NONE) continue;
    const char *f = Lib().archive_filter_name(a, i);
    if (f == nullptr) continue;
    around += std::string(f) + "-compressed ";
  }
  return around + name;
}

// Reads the current member on into *bytes until they hold upTo bytes or
// the member ends (*ended), counting what is read in *read; false on an
// error (why says it), with *bytes what was read before it.
bool ReadUpTo(struct archive *a, size_t upTo, std::vector<uint8_t> *bytes, bool *ended, int64_t *read,
              std::string *why) {
  *ended = false;
  while (bytes->size() < upTo) {
    size_t had = bytes->size(), want = std::min<size_t>(upTo - had, 64 << 10);
    bytes->resize(had + want);
    la_ssize_t n = Lib().archive_read_data(a, bytes->data() + had, want);
    bytes->resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) {
      *why = Why(a);
      return false;
    }
    *read += n;
    if (n == 0) {
      *ended = true;
      return true;
    }
  }
  return true;
}

struct Entry {
  std::string path;
  bool regular = false;
  bool sizeKnown = false;
  int64_t size = 0;
  bool current = false;  // a header was read: its data may be read or skipped
};

// True when the whole archive is compressed (a .tar.gz, not a zip, whose
// members are compressed one by one).
bool WhollyCompressed(struct archive *a) {
  for (int i = Lib().archive_filter_count(a) - 1; i >= 0; --i)
    if (Lib().archive_filter_code(a, i) != ARCHIVE_FILTER_NONE) return true;
  return false;
}

// True once the archive, or its members, came to more than kMaxUnpacked.
bool Unpacked(struct archive *a, int64_t read);

// What is left of the current member's data, read and thrown away, counted
// in *read, where the whole archive is compressed: libarchive's own skip
// unpacks it there all the same, bounded by nothing (a few bytes of bzip2
// can declare and make gigabytes).  Stops once the archive came to more
// than kMaxUnpacked.
void SkipRest(struct archive *a, int64_t *read) {
  if (!WhollyCompressed(a)) return;  // the next header seeks past it
  std::vector<uint8_t> scratch(64 << 10);
  while (!Unpacked(a, *read)) {
    la_ssize_t n = Lib().archive_read_data(a, scratch.data(), scratch.size());
    if (n <= 0) return;  // its end, or an error the next header reports
    *read += n;
  }
}

// The next header, as an Entry; false at the end, once the archive came to
// more than kMaxUnpacked (why empty, Unpacked true), or on an error that
// ends the reading (*why says it, empty at the end).
bool Next(struct archive *a, struct archive_entry **e, Entry *out, std::string *why, int64_t *read) {
  why->clear();
  if (out->current) SkipRest(a, read);
  if (Unpacked(a, *read)) return false;
  int r = Lib().archive_read_next_header(a, e);
  out->current = r >= ARCHIVE_WARN;
  if (r == ARCHIVE_EOF) return false;
  if (r < ARCHIVE_WARN) {  // FAILED or FATAL: no header to go on from
    *why = Why(a);
    return false;
  }
  // libarchive gives the name in the process's locale; its UTF-8 form
  // where it can make one (in the C locale it makes none for a name that
  // is not ASCII, and the name is then as stored).
  const char *utf8 = Lib().archive_entry_pathname_utf8(*e);
  out->path = CleanPath(utf8 != nullptr && ValidUtf8(utf8) ? utf8 : Lib().archive_entry_pathname(*e));
  out->regular = Lib().archive_entry_filetype(*e) == AE_IFREG;
  out->sizeKnown = Lib().archive_entry_size_is_set(*e) != 0;
  out->size = Lib().archive_entry_size(*e);
  return true;
}

bool Unpacked(struct archive *a, int64_t read) {
  return read > kMaxUnpacked || Lib().archive_filter_bytes(a, 0) > kMaxUnpacked;
}

bool IsAppleDouble(const std::vector<uint8_t> &b) { return b.size() >= 4 && Be32(b.data()) == 0x00051607; }

// A metadata member's facts (none for a resource fork, or for what else
// macOS keeps under __MACOSX/).  False when its bytes are not metadata: a
// "._NAME" that is not AppleDouble is a file of its own.
bool ReadMetadata(struct archive *a, Meta kind, const std::string &target, MacFacts *facts, int64_t *read) {
  *facts = MacFacts();
  if (kind == Meta::kResourceFork || target.empty()) return true;
  std::vector<uint8_t> bytes;
  bool ended = false;
  std::string why;
  ReadUpTo(a, kMaxMetadata, &bytes, &ended, read, &why);
  if (kind == Meta::kFinderInfo) {
    // FInfo: type, creator, flags, place, folder; then FXInfo.
    if (bytes.size() < 8) return true;
    std::memcpy(facts->type, bytes.data(), 4);
    std::memcpy(facts->creator, bytes.data() + 4, 4);
    facts->hasType = true;
    return true;
  }
  if (!IsAppleDouble(bytes)) return kind == Meta::kMacosx;  // under __MACOSX/ all is macOS's
  AppleFile apple;
  if (IdentifyAppleFile(bytes.data(), bytes.size(), &apple)) *facts = apple.facts;
  return true;
}

// Both passes, the zip by its central directory or by its local headers.
// *headers counts the headers the second pass read.
bool ReadPasses(const uint8_t *data, size_t size, bool fromLocalHeaders, Archive *out,
                const std::function<void(ArchiveMember &)> &each, const MayBeDiskImageFn &mayBeDiskImage,
                long *headers) {
  *headers = 0;

  // First pass: the metadata's facts, by the path of the file each
  // describes.
  std::map<std::string, MacFacts> facts;
  {
    Reader r(data, size, fromLocalHeaders);
    if (!r.opened) {
      out->damage = "not an archive that can be read: " + Why(r.a);
      return false;
    }
    struct archive_entry *e = nullptr;
    Entry entry;
    std::string why;
    long entries = 0, regular = 0;
    int64_t read = 0;
    while (entries++ < kMaxEntries && regular <= PNTG_MAX_MEMBERS && !Unpacked(r.a, read) &&
           Next(r.a, &e, &entry, &why, &read)) {
      if (!entry.regular) continue;
      std::string target;
      Meta meta = MetadataFor(entry.path, &target);
      MacFacts f;
      if (meta == Meta::kNone || !ReadMetadata(r.a, meta, target, &f, &read)) {
        regular++;
        continue;
      }
      if (target.empty() || target.size() > kMaxKeyPath) continue;
      if (facts.size() >= size_t{PNTG_MAX_MEMBERS} && facts.count(target) == 0) continue;
      Merge(f, &facts[target]);
    }
  }

  // Second pass: the members, each handed over with its facts.
  Reader r(data, size, fromLocalHeaders);
  if (!r.opened) {
    out->damage = "not an archive that can be read: " + Why(r.a);
    return false;
  }
  struct archive_entry *e = nullptr;
  Entry entry;
  std::string why;
  long entries = 0;
  int64_t read = 0;
  bool first = true;
  for (;;) {
    if (entries++ >= kMaxEntries) {
      out->capped = true;
      break;
    }
    if (Unpacked(r.a, read)) {
      out->damage =
          "unpacked no further than " + std::to_string(kMaxUnpacked >> 20) + " MiB, the most an archive is unpacked to";
      break;
    }
    if (!Next(r.a, &e, &entry, &why, &read)) {
      if (!why.empty() && out->damage.empty())
        out->damage = "damaged after " + std::to_string(out->members) + " members: " + why;
      if (why.empty() && Unpacked(r.a, read))
        out->damage = "unpacked no further than " + std::to_string(kMaxUnpacked >> 20) +
                      " MiB, the most an archive is unpacked to";
      break;
    }
    ++*headers;
    if (first) {
      out->format = FormatName(r.a);
      first = false;
    }
    if (!entry.regular) continue;
    std::string target;
    Meta meta = MetadataFor(entry.path, &target);
    if (meta != Meta::kNone && meta != Meta::kAppleDouble) continue;
    ArchiveMember m;
    bool ended = false;
    if (meta == Meta::kAppleDouble && !Lib().archive_entry_is_data_encrypted(e)) {
      // "._NAME" is metadata when it is AppleDouble, and a file otherwise.
      if (!ReadUpTo(r.a, 4, &m.data, &ended, &read, &why)) {
        if (out->damage.empty()) out->damage = "\"" + entry.path + "\" is damaged: " + why;
        continue;
      }
      if (IsAppleDouble(m.data)) continue;
    }
    if (out->members >= PNTG_MAX_MEMBERS) {
      out->capped = true;
      break;
    }
    out->members++;
    if (Lib().archive_entry_is_data_encrypted(e)) {
      if (out->damage.empty()) out->damage = "\"" + entry.path + "\" is encrypted, and was not read";
      continue;
    }
    // A member over PNTG_MAX_INPUT is read only when it may be a disk
    // image, and then no further than PNTG_MAX_CONTAINER; its first bytes
    // say so before the rest is unpacked.
    const bool declaredLarge = entry.sizeKnown && (entry.size < 0 || uint64_t(entry.size) > PNTG_MAX_INPUT);
    if (declaredLarge && (!mayBeDiskImage || entry.size < 0 || uint64_t(entry.size) > PNTG_MAX_CONTAINER)) {
      out->tooLarge++;
      continue;  // the next header skips its data, by seeking where it can
    }
    m.path = entry.path;
    m.facts.name = LastPart(entry.path);
    if (Lib().archive_entry_mtime_is_set(e)) {
      m.facts.modified = Lib().archive_entry_mtime(e);
      m.facts.hasDates |= 2;
    }
    if (Lib().archive_entry_birthtime_is_set(e)) {
      m.facts.created = Lib().archive_entry_birthtime(e);
      m.facts.hasDates |= 1;
    }
    auto paired = facts.find(entry.path);
    if (paired != facts.end()) Merge(paired->second, &m.facts);
    // One byte past the cap says the member is larger than it.  A member
    // declared larger than PNTG_MAX_INPUT is read to its first kHead bytes
    // first, and one found larger by reading is read no further until its
    // first bytes are looked at.
    size_t cap = PNTG_MAX_INPUT;
    bool readable =
        ended || ReadUpTo(r.a, declaredLarge ? kHead : size_t{PNTG_MAX_INPUT} + 1, &m.data, &ended, &read, &why);
    if (readable && !ended && (declaredLarge || m.data.size() > PNTG_MAX_INPUT)) {
      if (mayBeDiskImage && mayBeDiskImage(m.data.data(), m.data.size())) {
        cap = PNTG_MAX_CONTAINER;
        readable = ReadUpTo(r.a, cap + 1, &m.data, &ended, &read, &why);
      } else {
        out->tooLarge++;
        continue;
      }
    }
    if (!readable) {
      // Not handed over: its bytes are not all there.  The next header
      // says whether the archive goes on past it.
      if (out->damage.empty()) out->damage = "\"" + entry.path + "\" is damaged: " + why;
      continue;
    }
    if (m.data.size() > cap) {
      out->tooLarge++;
      continue;
    }
    // Read in steps of 64 KiB, the bytes hold more room than they fill:
    // handed over as they are, tens of thousands of small members (and
    // the documents a walk keeps) would hold that room each.
    m.data.shrink_to_fit();
    each(m);
  }
  return true;
}

}  // namespace

bool ReadArchive(const uint8_t *data, size_t size, Archive *out, const std::function<void(ArchiveMember &)> &each,
                 const MayBeDiskImageFn &mayBeDiskImage) {
  *out = Archive();
  if (data == nullptr) return false;
  const char *kind = ArchiveKind(data, size);
  if (kind != nullptr) out->format = kind;
  if (Libarchive() == nullptr) {
    out->damage = "libarchive (" PNTG_LIBARCHIVE_SONAME ") cannot be loaded: archives are not read";
    return false;
  }
  long headers = 0;
  bool read = ReadPasses(data, size, false, out, each, mayBeDiskImage, &headers);
  // A zip whose central directory is damaged before its first member may
  // still have every member whole: read them from the start.
  if (read && headers == 0 && !out->damage.empty() && kind != nullptr && std::strcmp(kind, "zip") == 0) {
    std::string why = out->damage.substr(out->damage.find(": ") == std::string::npos ? 0 : out->damage.find(": ") + 2);
    *out = Archive();
    out->format = kind;
    ReadPasses(data, size, true, out, each, mayBeDiskImage, &headers);
    out->damage = "the central directory is damaged (" + why + "); the members were read from the start" +
                  (out->damage.empty() ? std::string() : "; " + out->damage);
  }
  // The line names members, whose names may hold any byte: control
  // characters are shown escaped, so that it stays one line.
  out->damage = EscapeControls(out->damage);
  return read;
}

#endif  // PNTG_HOST_NO_LIBARCHIVE

}  // namespace pntg
