/*
 * filter.cpp - loading the filter and the calling sequence for one document.
 *
 * Layout: the default search path; loading; the per-document context and the
 * four output routines; the calling sequence, last.
 */
#include "filter.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#ifndef PNTG_FILTER_SONAME
#define PNTG_FILTER_SONAME "libvs_pntg.so.1"
#endif
#ifndef PNTG_INSTALL_LIBDIR_FROM_BINDIR
#define PNTG_INSTALL_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace {

// The directory of the running executable, or empty when it cannot be told.
std::string ExecutableDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = '\0';
  char *slash = std::strrchr(buf, '/');
  if (slash == nullptr) return std::string();
  *slash = '\0';
  return buf[0] == '\0' ? std::string("/") : std::string(buf);
}

}  // namespace

std::vector<std::string> FilterSearchPath() {
  std::vector<std::string> places;
  const std::string soname = PNTG_FILTER_SONAME;
  std::string exeDir = ExecutableDirectory();
  if (!exeDir.empty()) {
    places.push_back(exeDir + "/../lib/" + soname);
    std::string installed = exeDir + "/" + PNTG_INSTALL_LIBDIR_FROM_BINDIR + "/" + soname;
    if (installed != places.back()) places.push_back(installed);
  }
#ifdef PNTG_BUILD_LIBDIR
  places.push_back(std::string(PNTG_BUILD_LIBDIR) + "/" + soname);
#endif
  places.push_back(soname);  // no slash: the loader's own search path
  return places;
}

// ---------------------------------------------------------------- loading

namespace {

bool TryLoad(const std::string &place, Filter *filter, std::string *error) {
  void *library = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *why = dlerror();
    *error = why != nullptr ? why : ("cannot load " + place);
    return false;
  }
  dlerror();
  void *entry = dlsym(library, "VwGetRtns");
  if (entry == nullptr) {
    *error = "it has no VwGetRtns";
    dlclose(library);
    return false;
  }
  std::memset(&filter->rtns, 0, sizeof filter->rtns);
  reinterpret_cast<VwGetRtnsFn>(entry)(&filter->rtns, VW_RTN_SLOTS);
  const VwRtns &t = filter->rtns;
  if (t.VwStreamOpen == nullptr || t.VwStreamSection == nullptr || t.VwStreamRead == nullptr ||
      t.VwStreamTell == nullptr || t.VwGetInfo == nullptr || t.VwGetData == nullptr || t.VwLocalUp == nullptr ||
      t.VwLocalDown == nullptr || t.VwAllocProc == nullptr || t.VwFreeProc == nullptr || t.VwSetUser == nullptr ||
      t.VwSetSoRtn == nullptr || t.VwStreamClose == nullptr) {
    *error = "its routine table lacks routines";
    dlclose(library);
    return false;
  }
  // Item 7: one file id per identity record; the first is the one to pass.
  uint8_t ids[64] = {};
  int16_t fileId = 0;
  if (t.VwGetInfo(ids, VW_INFO_FILE_IDS, 0) == 1) std::memcpy(&fileId, ids, sizeof fileId);
  if (fileId == 0) {
    *error = "it names no file id (information item 7)";
    dlclose(library);
    return false;
  }
  filter->library = library;
  filter->path = place;
  filter->fileId = fileId;
  filter->name.clear();
  if (const PntgIdRec *id = static_cast<const PntgIdRec *>(dlsym(library, "PntgId"))) {
    filter->name.assign(id->Name, strnlen(id->Name, sizeof id->Name));
  }
  return true;
}

}  // namespace

bool FilterLoad(const std::string &path, Filter *filter, std::string *error) {
  if (!path.empty()) {
    // Always a path: a bare name means the file in the current directory.
    std::string place = path.find('/') == std::string::npos ? "./" + path : path;
    if (access(place.c_str(), F_OK) != 0) {
      *error = "cannot load the filter " + path + ": " + std::strerror(errno);
      return false;
    }
    std::string why;
    if (TryLoad(place, filter, &why)) return true;
    *error = "cannot load the filter " + path + ": " + why;
    return false;
  }
  std::string lastWhy;
  for (const std::string &place : FilterSearchPath()) {
    if (place.find('/') != std::string::npos && access(place.c_str(), F_OK) != 0) continue;
    if (TryLoad(place, filter, &lastWhy)) return true;
  }
  *error = "cannot load the filter " PNTG_FILTER_SONAME ": " + lastWhy + " (use --filter PATH)";
  return false;
}

void FilterUnload(Filter *filter) {
  if (filter->library != nullptr) dlclose(filter->library);
  filter->library = nullptr;
}

// ------------------------------------------------- one document's context

namespace {

// Everything the output routines need for one document, reached through
// User1.  Nothing here is shared with another document.
struct DocumentContext {
  const VwRtns *rtns;
  Proc *proc;
  CharHandle chars;
  DocumentImage *image;
  int64_t fileLength;  // -1: not known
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
  if (doc->rowsDelivered < VW_ROWS) {
    std::memcpy(doc->image->rows[doc->rowsDelivered], row, VW_ROW_BYTES);
    doc->rowsDelivered++;
  } else {
    doc->rowsPastEnd++;
  }
  return 0;
}

// After each row: the filter's position tells whether that row read past the
// end of the file.  The position runs on by one for every read past the end,
// so the first checkpoint at which it exceeds the file's length follows the
// first row that the data did not cover.  Always answers 0: go on.
int32_t OnCheckpoint(int32_t code, int32_t, uintptr_t user1, uintptr_t) {
  DocumentContext *doc = Context(user1);
  if (doc->firstUncoveredRow == 0 && doc->fileLength >= 0) {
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

}  // namespace

// ------------------------------------------------------ calling sequence

ReadOutcome FilterReadDocument(const Filter &filter, HostFile *file, DocumentImage *image) {
  const VwRtns &t = filter.rtns;
  ReadOutcome outcome{false, std::string(), 0};

  DocumentContext doc{};
  doc.rtns = &t;
  doc.image = image;
  doc.fileLength = HostFileLength(file);
  if (doc.fileLength > UINT32_MAX) doc.fileLength = -1;  // positions are 32-bit
  doc.headerFits = true;

  doc.proc = t.VwAllocProc();
  if (doc.proc == nullptr) {
    outcome.error = "the filter has no memory for the document";
    return outcome;
  }
  t.VwLocalUp(&file->rec, &doc.chars, doc.proc);
  if (doc.chars == nullptr) {
    t.VwFreeProc(doc.proc);
    outcome.error = "the filter has no memory for the document";
    return outcome;
  }
  t.VwSetUser(reinterpret_cast<uintptr_t>(&doc), 0, doc.proc);
  t.VwSetSoRtn(SO_SECTIONKIND, VW_SO_RTN(OnSectionKind), doc.proc);
  t.VwSetSoRtn(SO_IMAGEHEADER, VW_SO_RTN(OnImageHeader), doc.proc);
  t.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(OnImageRow), doc.proc);
  t.VwSetSoRtn(SO_CHECKPOINT, VW_SO_RTN(OnCheckpoint), doc.proc);

  FileInfo info;
  std::memset(&info, 0, sizeof info);
  int32_t opened = t.VwStreamOpen(doc.chars, filter.fileId, 0, &info, doc.proc);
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

  if (opened != 0) {
    outcome.error = opened == -6 ? "the filter has no memory for the document (VwStreamOpen gave -6)"
                                 : "the filter refused the document (VwStreamOpen gave " + std::to_string(opened) + ")";
    return outcome;
  }
  if (doc.sectionKinds != 1 || doc.headers != 1 || !doc.headerFits) {
    outcome.error = "the filter described a section other than one 576 x 720 bitmap";
    return outcome;
  }
  if (!doc.sectionEnded || doc.rowsDelivered != VW_ROWS || doc.rowsPastEnd != 0) {
    outcome.error = "the filter delivered " + std::to_string(doc.rowsDelivered + doc.rowsPastEnd) + " rows and " +
                    (doc.sectionEnded ? "ended" : "did not end") + " the section";
    return outcome;
  }
  outcome.ok = true;
  outcome.firstUncoveredRow = doc.firstUncoveredRow;
  return outcome;
}
