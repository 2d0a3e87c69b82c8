/*
 * host_core.cpp - loading the filter, the calling sequence for one document,
 * reading files within the cap, and the names and texts of the interface.
 *
 * Layout: names (version, statuses, containers); the record's layout;
 * loading the filter; its information items; one document's context and
 * the four output routines; the calling sequence (pntg_decode); reading
 * files; the JSON form, last.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#ifndef PNTG_HOST_NO_DLOPEN
#include <dlfcn.h>
#include <link.h>
#endif

#include "dates.h"
#include "host_file.h"
#include "host_internal.h"
#include "identify.h"
#include "pntg_host.h"
#include "volumes/volumes.h"
#include "vs_pntg.h"

#ifndef PNTG_FILTER_SONAME
#define PNTG_FILTER_SONAME "libvs_pntg.so.1"
#endif

// ------------------------------------------------------------------ names

extern "C" const char *pntg_host_version(void) { return PNTG_VERSION; }

extern "C" const char *pntg_strerror(int status) {
  switch (status) {
    case PNTG_OK: return "success";
    case PNTG_E_ARGUMENT: return "invalid argument";
    case PNTG_E_MEMORY: return "out of memory";
    case PNTG_E_NOT_MACPAINT: return "not a MacPaint document";
    case PNTG_E_TOO_LARGE: return "too large to be a MacPaint document";
    case PNTG_E_DAMAGED: return "damaged container";
    case PNTG_E_SIDECAR: return "AppleDouble sidecar, not a picture";
    case PNTG_E_FILTER: return "the filter failed";
    case PNTG_E_IO: return "cannot read the file";
    case PNTG_E_CONTAINER: return "a disk image or archive of documents";
    case PNTG_E_NOT_CONTAINER: return "not a disk image or archive";
    default: return "unknown status";
  }
}

extern "C" const char *pntg_container_name(int container) {
  switch (container) {
    case PNTG_CONTAINER_RAW: return "raw";
    case PNTG_CONTAINER_MACBINARY_I: return "macbinary1";
    case PNTG_CONTAINER_MACBINARY_II: return "macbinary2";
    case PNTG_CONTAINER_MACBINARY_III: return "macbinary3";
    case PNTG_CONTAINER_APPLESINGLE: return "applesingle";
    case PNTG_CONTAINER_APPLEDOUBLE: return "appledouble";
    case PNTG_CONTAINER_BINHEX: return "binhex";
    case PNTG_CONTAINER_RAW_SIDECAR: return "raw+appledouble";
    case PNTG_CONTAINER_VOLUME: return "volume";
    case PNTG_CONTAINER_ARCHIVE: return "archive";
    default: return "none";
  }
}

// The record's layout is part of the interface: bindings declare it field by
// field (ctypes, the web page's offsets).
static_assert(offsetof(PntgIdentity, macpaint) == 0, "layout");
static_assert(offsetof(PntgIdentity, container) == 4, "layout");
static_assert(offsetof(PntgIdentity, score) == 8, "layout");
static_assert(offsetof(PntgIdentity, version) == 12, "layout");
static_assert(offsetof(PntgIdentity, realigned_rows) == 16, "layout");
static_assert(offsetof(PntgIdentity, first_uncovered_row) == 20, "layout");
static_assert(offsetof(PntgIdentity, trailing_bytes) == 24, "layout");
static_assert(offsetof(PntgIdentity, fork_offset) == 32, "layout");
static_assert(offsetof(PntgIdentity, fork_length) == 40, "layout");
static_assert(offsetof(PntgIdentity, created) == 48, "layout");
static_assert(offsetof(PntgIdentity, modified) == 56, "layout");
static_assert(offsetof(PntgIdentity, has_dates) == 64, "layout");
static_assert(offsetof(PntgIdentity, flags) == 68, "layout");
static_assert(offsetof(PntgIdentity, type) == 72, "layout");
static_assert(offsetof(PntgIdentity, creator) == 80, "layout");
static_assert(offsetof(PntgIdentity, name) == 88, "layout");
static_assert(offsetof(PntgIdentity, reason) == 344, "layout");
static_assert(sizeof(PntgIdentity) == 504, "layout");
static_assert(offsetof(PntgContainerInfo, kind) == 0, "layout");
static_assert(offsetof(PntgContainerInfo, documents) == 4, "layout");
static_assert(offsetof(PntgContainerInfo, skipped) == 8, "layout");
static_assert(offsetof(PntgContainerInfo, flags) == 12, "layout");
static_assert(offsetof(PntgContainerInfo, created) == 16, "layout");
static_assert(offsetof(PntgContainerInfo, modified) == 24, "layout");
static_assert(offsetof(PntgContainerInfo, has_dates) == 32, "layout");
static_assert(offsetof(PntgContainerInfo, volumes) == 36, "layout");
static_assert(offsetof(PntgContainerInfo, format) == 40, "layout");
static_assert(offsetof(PntgContainerInfo, volume) == 136, "layout");
static_assert(offsetof(PntgContainerInfo, notice) == 392, "layout");
static_assert(offsetof(PntgContainerInfo, reason) == 648, "layout");
static_assert(sizeof(PntgContainerInfo) == 904, "layout");
static_assert(PNTG_ROW_BYTES == VW_ROW_BYTES && PNTG_HEIGHT == VW_ROWS, "the filter's geometry");

namespace {

// Formats into a fixed text field, always terminated; a null or empty field
// is left alone.
void SetText(char *field, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void SetText(char *field, size_t size, const char *format, ...) {
  if (field == nullptr || size == 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(field, size, format, args);
  va_end(args);
}

}  // namespace

// --------------------------------------------------------------- loading

struct PntgHost {
  void *library;  // the dlopen handle; null when linked in
  std::string path;
  std::string name;  // from the identity record, when exported; else "Macintosh Paint"
  VwRtns rtns;
  int16_t fileId;
};

namespace {

// Checks the table VwGetRtns filled and takes the file id; false with why.
// entry is the filter's VwGetRtns, whatever type the caller held it by.
bool TakeTable(VwGetRtnsFn entry, PntgHost *host, std::string *why) {
  std::memset(&host->rtns, 0, sizeof host->rtns);
  entry(&host->rtns, VW_RTN_SLOTS);
  const VwRtns &t = host->rtns;
  if (t.VwStreamOpen == nullptr || t.VwStreamSection == nullptr || t.VwStreamRead == nullptr ||
      t.VwStreamTell == nullptr || t.VwGetInfo == nullptr || t.VwGetData == nullptr || t.VwLocalUp == nullptr ||
      t.VwLocalDown == nullptr || t.VwAllocProc == nullptr || t.VwFreeProc == nullptr || t.VwSetUser == nullptr ||
      t.VwSetSoRtn == nullptr || t.VwStreamClose == nullptr) {
    *why = "its routine table lacks routines";
    return false;
  }
  // Item 7: one file id per identity record; the first is the one to pass.
  uint8_t ids[64] = {};
  int16_t fileId = 0;
  if (t.VwGetInfo(ids, VW_INFO_FILE_IDS, 0) == 1) std::memcpy(&fileId, ids, sizeof fileId);
  if (fileId == 0) {
    *why = "it names no file id (information item 7)";
    return false;
  }
  host->fileId = fileId;
  return true;
}

int Finish(int status, const std::string &why, char *out, size_t size) {
  if (status != PNTG_OK) SetText(out, size, "%s", why.c_str());
  return status;
}

#ifndef PNTG_HOST_NO_DLOPEN

std::string DirectoryOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The directory of the running program, its links resolved, or empty.
std::string ProgramDirectory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0 || path[0] != '/') return {};
  path[n] = '\0';
  return DirectoryOf(path);
}

// The directory of the library that holds this code, or empty.  Linked into
// the program (as pntg-convert links it), that is the program's directory:
// the loader names the program by its argv[0], which need not say where it
// lies, so the program is found through /proc instead.
std::string OwnDirectory() {
  Dl_info info;
  struct link_map *map = nullptr;
  void *code = reinterpret_cast<void *>(&pntg_host_version);
  if (dladdr1(code, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 || info.dli_fname == nullptr)
    return {};
  if (map != nullptr && map->l_name != nullptr && map->l_name[0] == '\0') return ProgramDirectory();
  std::string path = info.dli_fname;
  if (path.find('/') == std::string::npos) return {};
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
  return DirectoryOf(path);
}

bool TryLoad(const std::string &place, PntgHost *host, std::string *why) {
  void *library = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *err = dlerror();
    *why = err != nullptr ? err : ("cannot load " + place);
    return false;
  }
  dlerror();
  void *entry = dlsym(library, "VwGetRtns");
  if (entry == nullptr) {
    *why = place + ": it has no VwGetRtns";
    dlclose(library);
    return false;
  }
  if (!TakeTable(reinterpret_cast<VwGetRtnsFn>(entry), host, why)) {
    *why = place + ": " + *why;
    dlclose(library);
    return false;
  }
  host->library = library;
  host->path = place;
  if (const PntgIdRec *id = static_cast<const PntgIdRec *>(dlsym(library, "PntgId"))) {
    host->name.assign(id->Name, strnlen(id->Name, sizeof id->Name));
  }
  return true;
}

#endif  // PNTG_HOST_NO_DLOPEN

}  // namespace

extern "C" int pntg_host_load(const char *path, PntgHost **out, char *why, size_t whySize) {
  if (out == nullptr) return Finish(PNTG_E_ARGUMENT, "no place for the host", why, whySize);
  *out = nullptr;
#ifdef PNTG_HOST_NO_DLOPEN
  // The filter is linked in (the WebAssembly module): it is the one there is.
  if (path != nullptr && path[0] != '\0') {
    return Finish(PNTG_E_FILTER, "this build links the filter in and loads no other", why, whySize);
  }
  return pntg_host_from_entry(reinterpret_cast<PntgGetRtnsFn>(&VwGetRtns), out, why, whySize);
#else
  PntgHost *host = new (std::nothrow) PntgHost();
  if (host == nullptr) return Finish(PNTG_E_MEMORY, "no memory for the host", why, whySize);
  host->name = "Macintosh Paint";
  std::string reason;
  bool loaded = false;
  if (path != nullptr && path[0] != '\0') {
    // Always a path: a bare name means the file in the current directory.
    std::string place = std::strchr(path, '/') == nullptr ? std::string("./") + path : std::string(path);
    if (access(place.c_str(), F_OK) != 0) {
      reason = std::string("cannot load the filter ") + path + ": " + std::strerror(errno);
    } else if (!(loaded = TryLoad(place, host, &reason))) {
      reason = std::string("cannot load the filter ") + path + ": " + reason;
    }
  } else {
    std::vector<std::string> places;
    std::string own = OwnDirectory();
    if (!own.empty()) places.push_back(own + "/" PNTG_FILTER_SONAME);
    // An installed program's library directory, wherever the tree was moved:
    // ../lib, and the one the install put the libraries in (../lib/<multiarch>
    // under /usr on Debian).
    std::string program = ProgramDirectory();
    if (!program.empty()) {
      places.push_back(program + "/../lib/" PNTG_FILTER_SONAME);
#ifdef PNTG_LIBDIR_FROM_BINDIR
      if (std::strcmp(PNTG_LIBDIR_FROM_BINDIR, "../lib") != 0)
        places.push_back(program + "/" PNTG_LIBDIR_FROM_BINDIR "/" PNTG_FILTER_SONAME);
#endif
    }
#ifdef PNTG_BUILD_LIBDIR
    places.push_back(PNTG_BUILD_LIBDIR "/" PNTG_FILTER_SONAME);
#endif
    places.push_back(PNTG_FILTER_SONAME);  // no slash: the loader's own search path
    for (const std::string &place : places) {
      if (place.find('/') != std::string::npos && access(place.c_str(), F_OK) != 0) continue;
      if ((loaded = TryLoad(place, host, &reason))) break;
    }
    if (!loaded) reason = "cannot load the filter " PNTG_FILTER_SONAME ": " + reason;
  }
  if (!loaded) {
    delete host;
    return Finish(PNTG_E_FILTER, reason, why, whySize);
  }
  *out = host;
  return PNTG_OK;
#endif
}

extern "C" int pntg_host_from_entry(PntgGetRtnsFn entry, PntgHost **out, char *why, size_t whySize) {
  if (out == nullptr || entry == nullptr) return Finish(PNTG_E_ARGUMENT, "no entry point or no place", why, whySize);
  *out = nullptr;
  PntgHost *host = new (std::nothrow) PntgHost();
  if (host == nullptr) return Finish(PNTG_E_MEMORY, "no memory for the host", why, whySize);
  host->name = "Macintosh Paint";
  std::string reason;
  if (!TakeTable(reinterpret_cast<VwGetRtnsFn>(entry), host, &reason)) {
    delete host;
    return Finish(PNTG_E_FILTER, "the linked-in filter: " + reason, why, whySize);
  }
  *out = host;
  return PNTG_OK;
}

extern "C" void pntg_host_free(PntgHost *host) {
  if (host == nullptr) return;
#ifndef PNTG_HOST_NO_DLOPEN
  if (host->library != nullptr) dlclose(host->library);
#endif
  delete host;
}

extern "C" const char *pntg_host_filter_path(const PntgHost *host) { return host->path.c_str(); }
extern "C" const char *pntg_host_filter_name(const PntgHost *host) { return host->name.c_str(); }
extern "C" int32_t pntg_host_file_id(const PntgHost *host) { return host->fileId; }

// ------------------------------------------------------ information items

extern "C" size_t pntg_host_filter_info(const PntgHost *host, uint32_t item, uint8_t *buf, size_t size) {
  if (host == nullptr || buf == nullptr) return 0;
  // The filter writes an item's whole value without being told the room, so
  // it writes into a place that is always large enough, and the value is
  // measured there: the texts by their zero, item 7 by the place's fill.
  if (item < 1 || item > 12) return 0;
  uint8_t place[256];
  std::memset(place, 0, sizeof place);
  if (host->rtns.VwGetInfo(place, item, 0) != 1) return 0;
  size_t length;
  switch (item) {
    case VW_INFO_FILE_IDS:
      length = 2;  // one identity record
      break;
    case 8:
    case 9: length = strnlen(reinterpret_cast<const char *>(place), sizeof place - 1) + 1; break;
    case 12: length = 4; break;
    default: length = 2; break;
  }
  if (length > size) return 0;
  std::memcpy(buf, place, length);
  return length;
}

// ------------------------------------------------- one document's context

namespace {

// Everything the output routines need for one document, reached through
// User1.  Nothing here is shared with another document.
struct DocumentContext {
  const VwRtns *rtns;
  Proc *proc;
  CharHandle chars;
  uint8_t *image;  // may be null
  PntgRowFn row;
  void *rowContext;
  int64_t fileLength;
  int rowsDelivered;
  int rowsPastEnd;  // rows beyond 720 (a broken filter)
  int sectionKinds;
  int headers;
  bool headerFits;    // the ImageHeader describes 576 x 720
  bool sectionEnded;  // code 2 seen
  int firstUncoveredRow;
};

DocumentContext *Context(uintptr_t user1) { return reinterpret_cast<DocumentContext *>(user1); }

int32_t OnSectionKind(int32_t kind, uintptr_t user1, uintptr_t) {
  DocumentContext *doc = Context(user1);
  doc->sectionKinds++;
  if (kind != SO_SECTION_BITMAP) doc->headerFits = false;
  return 0;
}

int32_t OnImageHeader(const ImageHeader *header, uintptr_t user1, uintptr_t) {
  DocumentContext *doc = Context(user1);
  doc->headers++;
  if (header->Width != VW_ROW_BYTES * 8 || header->Height != VW_ROWS) doc->headerFits = false;
  return 0;
}

int32_t OnImageRow(const uint8_t *row, uintptr_t user1, uintptr_t) {
  DocumentContext *doc = Context(user1);
  if (doc->rowsDelivered >= VW_ROWS) {
    doc->rowsPastEnd++;
    return 0;
  }
  if (doc->image != nullptr) std::memcpy(doc->image + size_t(doc->rowsDelivered) * VW_ROW_BYTES, row, VW_ROW_BYTES);
  if (doc->row != nullptr) doc->row(doc->rowContext, doc->rowsDelivered, row);
  doc->rowsDelivered++;
  return 0;
}

// After each row: the filter's position tells whether that row read past the
// end of the file.  The position runs on by one for every read past the end,
// so the first checkpoint at which it exceeds the file's length follows the
// first row that the data did not cover.  Always answers 0: go on.
int32_t OnCheckpoint(int32_t code, int32_t, uintptr_t user1, uintptr_t) {
  DocumentContext *doc = Context(user1);
  if (doc->firstUncoveredRow == 0) {
    uint8_t state[VW_RESUME_SIZE];
    doc->rtns->VwStreamTell(doc->chars, doc->proc);
    doc->rtns->VwGetData(state, doc->proc);
    uint32_t savedPos;
    std::memcpy(&savedPos, state, sizeof savedPos);
    if (static_cast<int64_t>(savedPos) > doc->fileLength) doc->firstUncoveredRow = doc->rowsDelivered;
  }
  if (code == SO_CHECKPOINT_SECTION) doc->sectionEnded = true;
  return 0;
}

// The calling sequence over the bytes of one document: VwAllocProc to
// VwFreeProc.  PNTG_OK when the filter described one 576 x 720 bitmap and
// delivered its 720 rows; else a status with why.
int ReadThroughFilter(const PntgHost &host, const pntg::Handed &bytes, uint8_t *image, PntgRowFn row, void *rowContext,
                      int *firstUncoveredRow, std::string *why) {
  const VwRtns &t = host.rtns;
  HostFile *file = HostFileOverBytes(bytes.bytes, bytes.size, bytes.zeroByte65 ? int64_t{pntg::kByte65} : -1);
  if (file == nullptr) {
    *why = "no memory for the document";
    return PNTG_E_MEMORY;
  }
  DocumentContext doc{};
  doc.rtns = &t;
  doc.image = image;
  doc.row = row;
  doc.rowContext = rowContext;
  doc.fileLength = static_cast<int64_t>(bytes.size);
  doc.headerFits = true;

  doc.proc = t.VwAllocProc();
  if (doc.proc == nullptr) {
    HostFileFree(file);
    *why = "the filter has no memory for the document";
    return PNTG_E_MEMORY;
  }
  t.VwLocalUp(&file->rec, &doc.chars, doc.proc);
  if (doc.chars == nullptr) {
    t.VwFreeProc(doc.proc);
    HostFileFree(file);
    *why = "the filter has no memory for the document";
    return PNTG_E_MEMORY;
  }
  t.VwSetUser(reinterpret_cast<uintptr_t>(&doc), 0, doc.proc);
  t.VwSetSoRtn(SO_SECTIONKIND, VW_SO_RTN(OnSectionKind), doc.proc);
  t.VwSetSoRtn(SO_IMAGEHEADER, VW_SO_RTN(OnImageHeader), doc.proc);
  t.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(OnImageRow), doc.proc);
  t.VwSetSoRtn(SO_CHECKPOINT, VW_SO_RTN(OnCheckpoint), doc.proc);

  FileInfo info;
  std::memset(&info, 0, sizeof info);
  int32_t opened = t.VwStreamOpen(doc.chars, host.fileId, 0, &info, doc.proc);
  if (opened == 0) {
    t.VwStreamSection(doc.chars, doc.proc);
    // Each call delivers at least one row; a call that delivers none would
    // never end the section.
    while (!doc.sectionEnded && doc.rowsPastEnd == 0) {
      int before = doc.rowsDelivered;
      t.VwStreamRead(doc.chars, doc.proc);
      if (doc.rowsDelivered == before && !doc.sectionEnded) break;
    }
  }
  if (opened == 0 || opened == -6) t.VwStreamClose(doc.chars, doc.proc);
  BlockHandle back = nullptr;
  t.VwLocalDown(doc.chars, &back, nullptr);
  t.VwFreeProc(doc.proc);
  HostFileFree(file);

  if (opened != 0) {
    *why = opened == -6 ? "the filter has no memory for the document (VwStreamOpen gave -6)"
                        : "the filter refused the document (VwStreamOpen gave " + std::to_string(opened) + ")";
    return opened == -6 ? PNTG_E_MEMORY : PNTG_E_FILTER;
  }
  if (doc.sectionKinds != 1 || doc.headers != 1 || !doc.headerFits) {
    *why = "the filter described a section other than one 576 x 720 bitmap";
    return PNTG_E_FILTER;
  }
  if (!doc.sectionEnded || doc.rowsDelivered != VW_ROWS || doc.rowsPastEnd != 0) {
    *why = "the filter delivered " + std::to_string(doc.rowsDelivered + doc.rowsPastEnd) + " rows and " +
           (doc.sectionEnded ? "ended" : "did not end") + " the section";
    return PNTG_E_FILTER;
  }
  *firstUncoveredRow = doc.firstUncoveredRow;
  return PNTG_OK;
}

}  // namespace

// ------------------------------------------------------ calling sequence

extern "C" int pntg_decode(const PntgHost *host, const uint8_t *data, size_t size, const char *name,
                           const uint8_t *sidecar, size_t sidecarSize, uint32_t flags, uint8_t *image, PntgRowFn row,
                           void *context, PntgIdentity *out) {
  if (out == nullptr) return PNTG_E_ARGUMENT;
  if (host == nullptr || (data == nullptr && size != 0) || (sidecar == nullptr && sidecarSize != 0)) {
    std::memset(out, 0, sizeof *out);
    SetText(out->reason, sizeof out->reason, "no filter or no data");
    return PNTG_E_ARGUMENT;
  }
  pntg::Handed presented;
  int status;
  try {
    status = pntg::Prepare(data, size, name, sidecar, sidecarSize, flags, out, &presented);
  } catch (const std::bad_alloc &) {
    status = PNTG_E_MEMORY;
    SetText(out->reason, sizeof out->reason, "no memory to read the document");
  }
  if (status != PNTG_OK) return status;
  return pntg::ReadHanded(*host, presented, image, row, context, out);
}

int pntg::ReadHanded(const PntgHost &host, const Handed &handed, uint8_t *image, PntgRowFn row, void *context,
                     PntgIdentity *out) {
  int firstUncovered = 0;
  std::string why;
  int status;
  try {
    status = ReadThroughFilter(host, handed, image, row, context, &firstUncovered, &why);
  } catch (const std::bad_alloc &) {
    status = PNTG_E_MEMORY;
    why = "no memory to read the document";
  }
  if (status != PNTG_OK) {
    SetText(out->reason, sizeof out->reason, "%s", why.c_str());
    return status;
  }
  out->first_uncovered_row = firstUncovered;
  return PNTG_OK;
}

// ----------------------------------------------------------- reading files

namespace {

// A malloc'd buffer that grows by doubling and is never cleared: every byte
// the caller sees was read into it.
struct Grown {
  uint8_t *bytes = nullptr;
  size_t size = 0;      // bytes read
  size_t capacity = 0;  // bytes allocated
  ~Grown() { std::free(bytes); }
  bool Reserve(size_t want) {
    if (want <= capacity) return true;
    uint8_t *larger = static_cast<uint8_t *>(std::realloc(bytes, want));
    if (larger == nullptr) return false;
    bytes = larger;
    capacity = want;
    return true;
  }
};

// What a file larger than one document may be: a disk image or an archive
// (alone or wrapped), told by its first bytes.
constexpr size_t kContainerHead = 64 * 1024;

// Reads fd to its end, or to one byte past the cap, starting with room for
// expect bytes (a regular file's size, so that one read fills it and one
// more sees the end; a pipe's first guess otherwise).  The cap is
// PNTG_MAX_INPUT, or PNTG_MAX_CONTAINER once the first bytes read are those
// of a disk image or archive.  PNTG_OK, or a status with why (errno kept for
// PNTG_E_IO).
int ReadCapped(int fd, size_t expect, bool container, Grown *buf, std::string *why) {
  size_t most = (container ? PNTG_MAX_CONTAINER : PNTG_MAX_INPUT) + size_t{1};
  bool looked = container;  // whether the first bytes were looked at
  for (;;) {
    if (!looked && buf->size >= kContainerHead) {
      looked = true;
      if (pntg::MayBeContainer(buf->bytes, kContainerHead)) {
        container = true;
        most = PNTG_MAX_CONTAINER + size_t{1};
      }
    }
    if (buf->size == buf->capacity) {
      size_t want = buf->capacity == 0 ? std::max<size_t>(expect + 1, 1) : buf->capacity * 2;
      if (!buf->Reserve(std::min(want, most))) {
        *why = "out of memory";
        return PNTG_E_MEMORY;
      }
    }
    size_t room = buf->capacity - buf->size;
    if (room == 0) break;
    ssize_t n = read(fd, buf->bytes + buf->size, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      *why = std::strerror(errno);
      return PNTG_E_IO;
    }
    if (n == 0) break;
    buf->size += static_cast<size_t>(n);
  }
  if (buf->size > PNTG_MAX_CONTAINER || (!container && buf->size > PNTG_MAX_INPUT)) {
    *why = container ? "more than " + std::to_string(PNTG_MAX_CONTAINER >> 20) +
                           " MiB, larger than any disk image or archive read"
                     : "more than " + std::to_string(PNTG_MAX_INPUT >> 20) + " MiB, larger than any MacPaint document";
    return PNTG_E_TOO_LARGE;
  }
  return PNTG_OK;
}

// pread until size bytes are read or the file ends: the bytes read, or -1.
ssize_t PreadAll(int fd, uint8_t *to, size_t size, off_t at) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, to + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The bytes read from fd, refused when a regular file is over the cap before
// anything is read.
int ReadOpened(int fd, Grown *buf, std::string *why) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    return PNTG_E_IO;
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    *why = std::strerror(errno);
    return PNTG_E_IO;
  }
  bool container = false;
  if (S_ISREG(st.st_mode) && st.st_size > static_cast<off_t>(PNTG_MAX_INPUT)) {
    // Larger than one document: read on only for a disk image or archive
    // within its own cap, told by its first bytes (or a .dmg's last).
    std::vector<uint8_t> head(kContainerHead), last(512);
    ssize_t got = PreadAll(fd, head.data(), head.size(), 0);
    container = got > 0 && pntg::MayBeContainer(head.data(), static_cast<size_t>(got));
    if (!container && PreadAll(fd, last.data(), last.size(), st.st_size - 512) == 512) {
      container = pntg::IsUdifTrailer(last.data());
    }
    std::string size = std::to_string(static_cast<long long>(st.st_size)) + " bytes, more than ";
    if (!container) {
      *why = size + std::to_string(PNTG_MAX_INPUT >> 20) + " MiB, larger than any MacPaint document";
      return PNTG_E_TOO_LARGE;
    }
    if (st.st_size > static_cast<off_t>(PNTG_MAX_CONTAINER)) {
      *why = size + std::to_string(PNTG_MAX_CONTAINER >> 20) + " MiB, larger than any disk image or archive read";
      return PNTG_E_TOO_LARGE;
    }
  }
  // A regular file is read into a buffer of its size and one byte more, the
  // byte that tells whether it grew meanwhile.  Other inputs start at 64 KiB,
  // room for any document in one read.
  size_t expect = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 65535;
  return ReadCapped(fd, expect, container, buf, why);
}

// Hands the buffer to the caller, shrunk to its bytes (at least one, so that
// an empty file still gives a buffer to free).
void Hand(Grown *buf, uint8_t **out, size_t *size) {
  if (buf->size + 1 < buf->capacity) {
    if (uint8_t *fitted = static_cast<uint8_t *>(std::realloc(buf->bytes, std::max<size_t>(buf->size, 1))))
      buf->bytes = fitted;
  }
  *out = buf->bytes;
  *size = buf->size;
  buf->bytes = nullptr;
  buf->size = buf->capacity = 0;
}

}  // namespace

extern "C" int pntg_read_fd(int fd, uint8_t **data, size_t *size, char *why, size_t whySize) {
  if (data == nullptr || size == nullptr) return PNTG_E_ARGUMENT;
  *data = nullptr;
  *size = 0;
  Grown buf;
  std::string reason;
  int status;
  try {
    status = ReadOpened(fd, &buf, &reason);
    if (status == PNTG_OK) Hand(&buf, data, size);
  } catch (const std::bad_alloc &) {
    status = PNTG_E_MEMORY;
  }
  if (status == PNTG_E_MEMORY) reason = "out of memory";
  int saved = errno;
  Finish(status, reason, why, whySize);
  errno = saved;
  return status;
}

extern "C" int pntg_read_path(const char *path, uint8_t **data, size_t *size, uint8_t **sidecar, size_t *sidecarSize,
                              char *why, size_t whySize) {
  if (path == nullptr || data == nullptr || size == nullptr || (sidecar != nullptr && sidecarSize == nullptr)) {
    return PNTG_E_ARGUMENT;
  }
  *data = nullptr;
  *size = 0;
  if (sidecar != nullptr) {
    *sidecar = nullptr;
    *sidecarSize = 0;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int saved = errno;
    Finish(PNTG_E_IO, std::strerror(saved), why, whySize);
    errno = saved;
    return PNTG_E_IO;
  }
  int status = pntg_read_fd(fd, data, size, why, whySize);
  int saved = errno;
  close(fd);
  errno = saved;
  if (status != PNTG_OK || sidecar == nullptr) return status;

  // The AppleDouble sidecar "._NAME" beside it: a regular file only, never
  // through a symbolic link, and within the cap.  Any failure here just means
  // there is no sidecar.
  std::string p = path;
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (base.empty() || base.compare(0, 2, "._") == 0) return PNTG_OK;
  std::string side = dir + "._" + base;
  int sfd = open(side.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (sfd < 0) return PNTG_OK;
  struct stat st;
  if (fstat(sfd, &st) == 0 && S_ISREG(st.st_mode)) {
    Grown buf;
    std::string ignored;
    try {
      if (ReadOpened(sfd, &buf, &ignored) == PNTG_OK) Hand(&buf, sidecar, sidecarSize);
    } catch (const std::bad_alloc &) {
    }
  }
  close(sfd);
  return PNTG_OK;
}

extern "C" void pntg_free(void *buffer) { std::free(buffer); }

// ---------------------------------------------------------------- JSON

void pntg::AppendJsonString(std::string *out, const char *text) {
  if (text == nullptr) {
    *out += "null";
    return;
  }
  *out += '"';
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
    switch (*p) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (*p < 0x20 || *p == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", *p);
          *out += escaped;
        } else if (*p < 0x80) {
          *out += static_cast<char>(*p);
        } else {
          // A whole, shortest UTF-8 sequence of a character passes as it
          // is; each byte of anything else (a Latin-1 file name) is given as
          // \udcXX, the lone surrogate Python's "surrogateescape" reads back
          // as that byte: os.fsencode(value) is the name's bytes again.
          int length = *p >= 0xf0 ? 4 : *p >= 0xe0 ? 3 : 2;
          uint32_t code = *p & (0x7f >> length);
          int k = 1;
          for (; k < length && (p[k] & 0xc0) == 0x80; ++k) code = (code << 6) | (p[k] & 0x3f);
          static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
          if (*p >= 0xc2 && *p <= 0xf4 && k == length && code >= kLeast[length] && code <= 0x10ffff &&
              (code < 0xd800 || code > 0xdfff)) {
            out->append(reinterpret_cast<const char *>(p), static_cast<size_t>(length));
            p += length - 1;
          } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\udc%02x", *p);
            *out += escaped;
          }
        }
    }
  }
  *out += '"';
}

namespace {

using pntg::AppendJsonString;
using pntg::CivilFromSeconds;
using pntg::CivilTime;

// A text field of the record, read no further than its size even when a
// caller left it unterminated.
std::string Field(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

void AppendDate(std::string *out, bool known, int64_t seconds) {
  CivilTime t;
  if (!known || !CivilFromSeconds(seconds, &t)) {
    *out += "null";
    return;
  }
  char text[40];
  std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d\"", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  *out += text;
}

}  // namespace

extern "C" size_t pntg_identity_json(const PntgIdentity *id, const char *file, char *buf, size_t cap) {
  std::string out;
  try {
    if (id == nullptr) {
      out = "null";
    } else {
      out += "{\"file\":";
      AppendJsonString(&out, file);
      out += ",\"macpaint\":";
      out += id->macpaint ? "true" : "false";
      out += ",\"container\":";
      AppendJsonString(&out, pntg_container_name(id->container));
      out += ",\"score\":" + std::to_string(id->score);
      out += ",\"reason\":";
      AppendJsonString(&out, Field(id->reason, sizeof id->reason).c_str());
      std::string name = Field(id->name, sizeof id->name);
      std::string type = Field(id->type, sizeof id->type);
      std::string creator = Field(id->creator, sizeof id->creator);
      out += ",\"name\":";
      AppendJsonString(&out, name.empty() ? nullptr : name.c_str());
      out += ",\"type\":";
      AppendJsonString(&out, type.empty() ? nullptr : type.c_str());
      out += ",\"creator\":";
      AppendJsonString(&out, creator.empty() ? nullptr : creator.c_str());
      // Dates: UTC, or the writer's local time when the container keeps that
      // (then without a zone, as ISO 8601 has it for local time).
      bool local = (id->flags & PNTG_ID_LOCAL_TIME) != 0;
      out += ",\"created\":";
      AppendDate(&out, (id->has_dates & 1) != 0, id->created);
      if ((id->has_dates & 1) != 0 && !local && out.back() == '"') out.insert(out.size() - 1, "Z");
      out += ",\"modified\":";
      AppendDate(&out, (id->has_dates & 2) != 0, id->modified);
      if ((id->has_dates & 2) != 0 && !local && out.back() == '"') out.insert(out.size() - 1, "Z");
      out += ",\"version\":";
      out += id->version < 0 ? std::string("null") : std::to_string(id->version);
      out += ",\"realigned_rows\":" + std::to_string(id->realigned_rows);
      out += ",\"first_uncovered_row\":";
      out += id->first_uncovered_row == 0 ? std::string("null") : std::to_string(id->first_uncovered_row);
      out += ",\"trailing_bytes\":" + std::to_string(id->trailing_bytes);
      out += '}';
    }
  } catch (const std::bad_alloc &) {
    if (buf != nullptr && cap > 0) buf[0] = '\0';
    return 0;
  }
  if (buf != nullptr && cap > 0) {
    size_t n = std::min(out.size(), cap - 1);
    std::memcpy(buf, out.data(), n);
    buf[n] = '\0';
  }
  return out.size();
}

namespace {

// Hands a JSON text to the caller as snprintf would.
size_t HandText(const std::string &text, char *buf, size_t cap) {
  if (buf != nullptr && cap > 0) {
    size_t n = std::min(text.size(), cap - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
  return text.size();
}

}  // namespace

extern "C" size_t pntg_member_json(const PntgIdentity *id, const char *file, const char *member, const char *volume,
                                   char *buf, size_t cap) {
  std::string out;
  try {
    size_t need = pntg_identity_json(id, member, nullptr, 0);
    std::string record(need + 1, '\0');
    pntg_identity_json(id, member, &record[0], record.size());
    record.resize(need);
    // The document's own record, its "file" the path inside; then where it
    // lies.
    if (id == nullptr || record.empty() || record.back() != '}') return HandText(record, buf, cap);
    record.pop_back();
    // "container" names the file the document lies in; the document's own
    // wrapping inside it (raw, MacBinary, ...) is "wrapping".
    const std::string kind = ",\"container\":";
    size_t at = record.find(kind);
    if (at != std::string::npos) record.replace(at, kind.size(), ",\"wrapping\":");
    out = std::move(record);
    out += ",\"container\":";
    AppendJsonString(&out, file);
    out += ",\"member\":";
    AppendJsonString(&out, member);
    out += ",\"volume\":";
    AppendJsonString(&out, volume != nullptr && volume[0] != 0 ? volume : nullptr);
    out += '}';
  } catch (const std::bad_alloc &) {
    return HandText(std::string(), buf, cap);
  }
  return HandText(out, buf, cap);
}

extern "C" size_t pntg_container_json(const PntgContainerInfo *info, const char *file, char *buf, size_t cap) {
  std::string out;
  try {
    if (info == nullptr) {
      out = "null";
    } else {
      out += "{\"file\":";
      AppendJsonString(&out, file);
      out += ",\"container\":";
      AppendJsonString(&out, pntg_container_name(info->kind));
      std::string format = Field(info->format, sizeof info->format);
      std::string volume = Field(info->volume, sizeof info->volume);
      std::string notice = Field(info->notice, sizeof info->notice);
      out += ",\"format\":";
      AppendJsonString(&out, format.c_str());
      out += ",\"volume\":";
      AppendJsonString(&out, volume.empty() ? nullptr : volume.c_str());
      out += ",\"documents\":" + std::to_string(info->documents);
      out += ",\"skipped\":" + std::to_string(info->skipped);
      out += ",\"notice\":";
      AppendJsonString(&out, notice.empty() ? nullptr : notice.c_str());
      out += ",\"reason\":";
      AppendJsonString(&out, Field(info->reason, sizeof info->reason).c_str());
      out += '}';
    }
  } catch (const std::bad_alloc &) {
    out.clear();
  }
  return HandText(out, buf, cap);
}

// ------------------------------------------------------------ verdicts

extern "C" int pntg_identity_status(const PntgIdentity *id) {
  if (id == nullptr) return PNTG_E_ARGUMENT;
  if (id->flags & PNTG_ID_TOO_LARGE) return PNTG_E_TOO_LARGE;
  if (id->container == PNTG_CONTAINER_VOLUME || id->container == PNTG_CONTAINER_ARCHIVE) return PNTG_E_CONTAINER;
  if (id->flags & PNTG_ID_IS_SIDECAR) return PNTG_E_SIDECAR;
  if (id->flags & PNTG_ID_DAMAGED) return PNTG_E_DAMAGED;
  return id->macpaint ? PNTG_OK : PNTG_E_NOT_MACPAINT;
}

extern "C" size_t pntg_message(int status, const PntgIdentity *id, char *buf, size_t cap) {
  std::string out;
  try {
    std::string why = id != nullptr ? Field(id->reason, sizeof id->reason) : std::string();
    const char *name = pntg_strerror(status);
    if (status == PNTG_OK) {
      out = why.empty() ? std::string("a MacPaint document") : why;
    } else if (why.empty() || why == name) {
      out = name;
    } else if (why.compare(0, std::strlen(name), name) == 0) {
      out = why;  // the reason says it already
    } else {
      // "not a MacPaint document: it is a PNG image": a reason that names
      // what the file is reads as that; any other, as it stands.
      bool noun = why.compare(0, 2, "a ") == 0 || why.compare(0, 3, "an ") == 0 || why == "empty";
      out = std::string(name) + (noun && status == PNTG_E_NOT_MACPAINT ? ": it is " : ": ") + why;
    }
  } catch (const std::bad_alloc &) {
    out.clear();
  }
  return HandText(out, buf, cap);
}
