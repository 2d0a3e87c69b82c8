// abi_interpose - a host that itself exports routines named like the
// plugin's own, loads the plugin, and reads a whole document through the
// routine table.  The plugin must bind its calls to its own routines: none of
// the host's may run, and the rows must come out right.
//
//   abi_interpose <absolute path of libvs_pntg.so>
//
// This program is linked with -rdynamic, so the routines below are in the
// global scope where a plugin that did not bind its own calls would find
// them first.  It carries the in-memory host file but none of the filter.
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mem_file.h"
#include "sequence.h"
#include "vs_pntg.h"

namespace {

enum Impostor { kBlockRead, kBlockSeek, kGetInt, kSUAlloc, kBlockToChar, kCharToBlock, kFilBuf, kSODummy, kImpostors };
const char *const kImpostorNames[kImpostors] = {"VwBlockRead",   "VwBlockSeek",   "GetInt",     "SUAlloc",
                                                "VwBlockToChar", "VwCharToBlock", "PntgFilBuf", "SODummy"};
int impostor_calls[kImpostors] = {};

}  // namespace

// The host's routines of the same names.  Each records that it ran and gives
// an answer that would also spoil the read.
extern "C" {
uint16_t GetInt(CharHandle, Proc *);
int32_t PntgFilBuf(CharHandle, Proc *);

int32_t VwBlockRead(BlockHandle, void *, uint32_t, uint16_t *countRead) {
  ++impostor_calls[kBlockRead];
  *countRead = 0;
  return -1;
}
int32_t VwBlockSeek(BlockHandle, uint32_t, uint32_t) {
  ++impostor_calls[kBlockSeek];
  return -1;
}
uint16_t GetInt(CharHandle, Proc *) {
  ++impostor_calls[kGetInt];
  return 0;
}
void *SUAlloc(uint32_t, Proc *) {
  ++impostor_calls[kSUAlloc];
  return nullptr;
}
CharHandle VwBlockToChar(BlockHandle) {
  ++impostor_calls[kBlockToChar];
  return nullptr;
}
BlockHandle VwCharToBlock(CharHandle) {
  ++impostor_calls[kCharToBlock];
  return nullptr;
}
int32_t PntgFilBuf(CharHandle, Proc *) {
  ++impostor_calls[kFilBuf];
  return -1;
}
void SODummy(void) { ++impostor_calls[kSODummy]; }
}

namespace {

int failures = 0;

void Check(bool ok, const std::string &what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

void *Address(Impostor which) {
  switch (which) {
    case kBlockRead: return reinterpret_cast<void *>(&VwBlockRead);
    case kBlockSeek: return reinterpret_cast<void *>(&VwBlockSeek);
    case kGetInt: return reinterpret_cast<void *>(&GetInt);
    case kSUAlloc: return reinterpret_cast<void *>(&SUAlloc);
    case kBlockToChar: return reinterpret_cast<void *>(&VwBlockToChar);
    case kCharToBlock: return reinterpret_cast<void *>(&VwCharToBlock);
    case kFilBuf: return reinterpret_cast<void *>(&PntgFilBuf);
    case kSODummy: return reinterpret_cast<void *>(&SODummy);
    case kImpostors: break;
  }
  return nullptr;
}

using Row = std::array<uint8_t, VW_ROW_BYTES>;

// Row y: even rows one run of a value of their own, odd rows one literal
// packet of 72 bytes, so the document spans several 4096-byte blocks.
Row ExpectedRow(size_t y) {
  Row row;
  for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<uint8_t>(y % 2 == 0 ? y * 3 + 1 : x * 7 + y);
  return row;
}

std::vector<uint8_t> Document() {
  std::vector<uint8_t> doc(512, 0);
  doc[3] = 2;
  for (size_t y = 0; y < VW_ROWS; ++y) {
    const Row row = ExpectedRow(y);
    if (y % 2 == 0) {
      doc.push_back(static_cast<uint8_t>(257 - VW_ROW_BYTES));  // a run of 72
      doc.push_back(row[0]);
    } else {
      doc.push_back(VW_ROW_BYTES - 1);  // a literal of 72
      doc.insert(doc.end(), row.begin(), row.end());
    }
  }
  return doc;
}

struct Host {
  std::vector<Row> rows;
  size_t stop_after = 0;  // answer nonzero at the checkpoint after this many rows
  int section_end = 0;
};

int32_t TakeRow(const uint8_t *row, uintptr_t user1, uintptr_t) {
  Row copy;
  std::memcpy(copy.data(), row, copy.size());
  reinterpret_cast<Host *>(user1)->rows.push_back(copy);
  return 0;
}

int32_t Checkpoint(int32_t code, int32_t, uintptr_t user1, uintptr_t) {
  Host *host = reinterpret_cast<Host *>(user1);
  if (code == SO_CHECKPOINT_SECTION) ++host->section_end;
  return code == SO_CHECKPOINT_ROW && host->rows.size() == host->stop_after ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <plugin>\n", argv[0]);
    return 2;
  }

  // The host's routines are where the dynamic linker looks first.
  for (int k = 0; k < kImpostors; ++k) {
    void *found = dlsym(RTLD_DEFAULT, kImpostorNames[k]);
    Check(found == Address(static_cast<Impostor>(k)),
          std::string("the host does not export its own ") + kImpostorNames[k]);
  }

  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "dlopen %s: %s\n", argv[1], dlerror());
    return 1;
  }
  for (int k = 0; k < kImpostors; ++k) {
    void *own = dlsym(lib, kImpostorNames[k]);
    Check(own != nullptr && own != Address(static_cast<Impostor>(k)),
          std::string("the plugin has no ") + kImpostorNames[k] + " of its own");
  }
  auto get_rtns = reinterpret_cast<VwGetRtnsFn>(dlsym(lib, "VwGetRtns"));
  if (get_rtns == nullptr) {
    std::fprintf(stderr, "VwGetRtns is not exported\n");
    return 1;
  }
  VwRtns rtns;
  std::memset(&rtns, 0, sizeof rtns);
  get_rtns(&rtns, VW_RTN_SLOTS);

  pntg_test::MemFile file(Document());
  Host host;
  const SoRtn own_dummy = reinterpret_cast<SoRtn>(dlsym(lib, "SODummy"));
  pntg_test::Sequence::Hooks hooks;
  hooks.attach = [&](pntg_test::Sequence &s) {
    if (s.c == nullptr) return;
    // Every entry is the plugin's own SODummy, not the host's.
    for (size_t k = 0; k < VW_SO_COUNT; ++k)
      Check(s.proc->SoRtns[k] == own_dummy,
            "output routine entry " + std::to_string(k) + " is not the plugin's SODummy");
    s.rtns.VwSetUser(reinterpret_cast<uintptr_t>(&host), 0, s.proc);
    s.rtns.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&TakeRow), s.proc);
    s.rtns.VwSetSoRtn(SO_CHECKPOINT, VW_SO_RTN(&Checkpoint), s.proc);
  };
  pntg_test::Sequence seq(rtns, file.handle(), std::move(hooks));
  if (!seq.Begin()) {
    std::fprintf(stderr, "VwAllocProc or VwLocalUp gave nothing\n");
    return 1;
  }
  std::memset(&seq.info, 0, sizeof seq.info);
  Check(seq.Open() == 0, "VwStreamOpen failed");
  Check(std::strcmp(seq.info.Name, "Macintosh Paint") == 0, "FileInfo.Name is not the filter's name");
  seq.Section();

  // Rows 1 to 100, take the resume state; rows 101 to 200; put the state
  // back, which seeks the file; rows 101 to 720 again.
  host.stop_after = 100;
  seq.Read();
  const pntg_test::ResumeState state = seq.Save();
  host.stop_after = 200;
  seq.Read();
  seq.Restore(state);
  host.stop_after = 0;
  seq.ReadSection();
  Check(seq.Finish() == file.handle(), "VwLocalDown did not hand back the host's file");

  std::vector<Row> expected;
  for (size_t y = 0; y < 200; ++y) expected.push_back(ExpectedRow(y));
  for (size_t y = 100; y < VW_ROWS; ++y) expected.push_back(ExpectedRow(y));
  Check(host.section_end == 1, "the section did not end once");
  Check(host.rows.size() == expected.size(),
        "rows delivered: " + std::to_string(host.rows.size()) + ", expected " + std::to_string(expected.size()));
  for (size_t k = 0; k < host.rows.size() && k < expected.size(); ++k)
    if (host.rows[k] != expected[k]) {
      Check(false, "row " + std::to_string(k) + " differs");
      break;
    }
  Check(file.Count(pntg_test::Call::Read) > 1, "the document was not read block by block");
  Check(file.Count(pntg_test::Call::Seek) >= 1, "putting the resume state back did not seek the file");

  for (int k = 0; k < kImpostors; ++k)
    Check(impostor_calls[k] == 0, std::string("the plugin called the host's ") + kImpostorNames[k] + " " +
                                      std::to_string(impostor_calls[k]) + " times");

  dlclose(lib);
  if (failures != 0) {
    std::fprintf(stderr, "abi_interpose: %d failed\n", failures);
    return 1;
  }
  std::printf("abi_interpose: the plugin called only its own routines; %zu rows right\n", host.rows.size());
  return 0;
}
