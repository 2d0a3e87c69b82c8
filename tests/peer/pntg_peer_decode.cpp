// pntg_peer_decode - decodes a MacPaint file from disk through the built
// filter and writes its 720 rows as a raw PBM (P4, 576 x 720).
//
//   pntg_peer_decode LIBRARY DOCUMENT OUTPUT
//
// LIBRARY is the built libvs_pntg.so, loaded with dlopen and driven only
// through the routine table that its VwGetRtns fills, as a host would.  The
// document is read through a host file object over a read-only POSIX file
// descriptor.  The checkpoint answers nonzero every 100 rows, so the rows
// arrive over several VwStreamRead calls.  Exit status: 0 written, 1 usage or
// I/O failure, 2 the filter misbehaved (refused the document, wrong section
// description, wrong row count).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sequence.h"
#include "vs_pntg.h"

namespace {

constexpr uint32_t kRowsPerCall = 100;

// The host file: the routines, then the descriptor.
struct FdFile {
  BlockRec rec;
  int fd;
};

int FdOf(BlockHandle h) { return reinterpret_cast<FdFile *>(h)->fd; }

int32_t FdClose(BlockHandle h) { return close(FdOf(h)) == 0 ? 0 : 1; }

// Fills as much of buf as the file holds: short only at the end of the file.
int32_t FdRead(BlockHandle h, void *buf, uint32_t count, uint32_t *actual) {
  auto *out = static_cast<uint8_t *>(buf);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = read(FdOf(h), out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *actual = done;
      return 1;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *actual = done;
  return 0;
}

int32_t FdSeek(BlockHandle h, int32_t mode, uint32_t position) {
  off_t target;
  int whence;
  if (mode == VW_SEEK_SET) {
    target = static_cast<off_t>(position);
    whence = SEEK_SET;
  } else if (mode == VW_SEEK_END) {
    target = static_cast<off_t>(static_cast<int32_t>(position));
    whence = SEEK_END;
  } else {
    return 1;
  }
  return lseek(FdOf(h), target, whence) < 0 ? 1 : 0;
}

int32_t FdTell(BlockHandle h, uint32_t *position) {
  const off_t at = lseek(FdOf(h), 0, SEEK_CUR);
  if (at < 0) return 1;
  *position = static_cast<uint32_t>(at);
  return 0;
}

int32_t FdOpen(BlockHandle *, int32_t, void *, int32_t) { return 1; }  // no further files

// What the output routines saw.
struct Host {
  std::vector<uint8_t> rows;  // 72 bytes each
  int kinds = 0;              // SoSectionKind calls with 4
  int headers = 0;            // SoImageHeader calls with the expected record
  bool section_done = false;  // checkpoint code 2 seen
  bool bad = false;           // anything unexpected
};

Host *HostOf(uintptr_t user1) { return reinterpret_cast<Host *>(user1); }

int32_t OnSectionKind(int32_t kind, uintptr_t user1, uintptr_t) {
  Host *h = HostOf(user1);
  if (kind == SO_SECTION_BITMAP)
    ++h->kinds;
  else
    h->bad = true;
  return 0;
}

int32_t OnImageHeader(const ImageHeader *header, uintptr_t user1, uintptr_t) {
  Host *h = HostOf(user1);
  if (header->Size == 20 && header->Width == 576 && header->Height == VW_ROWS)
    ++h->headers;
  else
    h->bad = true;
  return 0;
}

int32_t OnImageRow(const uint8_t *row, uintptr_t user1, uintptr_t) {
  Host *h = HostOf(user1);
  h->rows.insert(h->rows.end(), row, row + VW_ROW_BYTES);
  return 0;
}

int32_t OnCheckpoint(int32_t code, int32_t, uintptr_t user1, uintptr_t) {
  Host *h = HostOf(user1);
  const size_t delivered = h->rows.size() / VW_ROW_BYTES;
  if (code == SO_CHECKPOINT_SECTION) {
    h->section_done = true;
    return 0;
  }
  if (code != SO_CHECKPOINT_ROW) h->bad = true;
  return delivered % kRowsPerCall == 0 ? 1 : 0;
}

int Fail(const char *what, const char *detail) {
  std::fprintf(stderr, "pntg_peer_decode: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  return 1;
}

int Misbehaved(const char *what) {
  std::fprintf(stderr, "pntg_peer_decode: %s\n", what);
  return 2;
}

// Reads the document through the routine table with the tests' calling
// sequence (sequence.h); 0, or 2 with a message.
int Decode(const VwRtns &rtns, BlockHandle block, Host &host) {
  pntg_test::Sequence::Hooks hooks;
  hooks.attach = [&host](pntg_test::Sequence &s) {
    if (s.c == nullptr) return;
    s.rtns.VwSetUser(reinterpret_cast<uintptr_t>(&host), 0, s.proc);
    s.rtns.VwSetSoRtn(SO_SECTIONKIND, VW_SO_RTN(&OnSectionKind), s.proc);
    s.rtns.VwSetSoRtn(SO_IMAGEHEADER, VW_SO_RTN(&OnImageHeader), s.proc);
    s.rtns.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&OnImageRow), s.proc);
    s.rtns.VwSetSoRtn(SO_CHECKPOINT, VW_SO_RTN(&OnCheckpoint), s.proc);
  };
  bool allocated = false;
  hooks.before_local_up = [&allocated](pntg_test::Sequence &) { allocated = true; };
  pntg_test::Sequence seq(rtns, block, std::move(hooks));
  if (!seq.Begin()) return Misbehaved(allocated ? "VwLocalUp gave no CharHandle" : "VwAllocProc gave null");

  int status = 0;
  const int32_t opened = seq.Open();
  if (opened != 0) {
    std::fprintf(stderr, "pntg_peer_decode: VwStreamOpen gave %d\n", static_cast<int>(opened));
    status = 2;
  } else {
    seq.Section();
    // Each call stops at a checkpoint that answers nonzero; the driver's
    // bound keeps a misbehaving filter from looping.
    seq.ReadSection();
  }
  if (seq.Finish() != block) return Misbehaved("VwLocalDown gave another BlockHandle");
  if (status != 0) return status;
  if (host.bad || host.kinds != 1 || host.headers != 1 || !host.section_done)
    return Misbehaved("unexpected output routine calls");
  if (host.rows.size() != size_t{VW_ROWS} * VW_ROW_BYTES) {
    std::fprintf(stderr, "pntg_peer_decode: %zu rows delivered\n", host.rows.size() / VW_ROW_BYTES);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pntg_peer_decode LIBRARY DOCUMENT OUTPUT\n");
    return 1;
  }
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return Fail("dlopen", dlerror());
  auto get = reinterpret_cast<VwGetRtnsFn>(dlsym(lib, "VwGetRtns"));
  if (get == nullptr) {
    dlclose(lib);
    return Fail("no VwGetRtns", argv[1]);
  }
  VwRtns rtns;
  std::memset(&rtns, 0, sizeof rtns);
  get(&rtns, VW_RTN_SLOTS);

  FdFile file;
  file.rec = {&FdClose, &FdRead, nullptr, &FdSeek, &FdTell, nullptr, &FdOpen};
  file.fd = open(argv[2], O_RDONLY);
  if (file.fd < 0) {
    dlclose(lib);
    return Fail(argv[2], std::strerror(errno));
  }
  Host host;
  const int status = Decode(rtns, &file.rec, host);
  close(file.fd);  // the host's file: the filter never closes it
  dlclose(lib);
  if (status != 0) return status;

  FILE *out = std::fopen(argv[3], "wb");
  if (out == nullptr) return Fail(argv[3], std::strerror(errno));
  const bool written = std::fprintf(out, "P4\n576 %d\n", VW_ROWS) > 0 &&
                       std::fwrite(host.rows.data(), 1, host.rows.size(), out) == host.rows.size();
  if (std::fclose(out) != 0 || !written) return Fail(argv[3], "write failed");
  return 0;
}
