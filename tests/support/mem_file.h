// mem_file.h - an in-memory host file object for tests, the fuzz target and
// the benchmark.
//
// A MemFile serves a byte array through the BlockRec routines, keeps every
// promise a careful host keeps (the actual count on every read, short only at
// the end), and logs each call with its arguments and result.  A test can make
// any call fail, report another count, or move the file, through `fault`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vs_pntg.h"

namespace pntg_test {

enum class Call { Close, Read, Seek, Tell, Open };

const char *CallName(Call kind);

struct CallRecord {
  Call kind;
  // Read: count asked, position before the read.  Seek: mode, position.
  // Tell: -, position written.  Open: type, last argument.
  int64_t a = 0;
  int64_t b = 0;
  uint32_t actual = 0;  // Read: the count written
  int32_t result = 0;
  std::string name;               // Open: the name (type 1) or base name (type 9)
  BlockHandle related = nullptr;  // Open type 9: RelatedName.Related
};

// What a call is about to do; a fault hook may change any of it.
struct Outcome {
  int32_t result = 0;       // nonzero reports failure
  bool perform = true;      // false: do not read, move or open anything
  int64_t count = -1;       // Read: report this count instead of the real one
  int64_t position = -1;    // Tell: report this position
  bool write_count = true;  // Read/Tell: write through the out pointer
};

class MemFile;

// The host record: the routines first, then the way back to the MemFile.
struct MemHandle {
  BlockRec rec;
  MemFile *owner;
};

class MemFile {
 public:
  explicit MemFile(std::vector<uint8_t> bytes = {});
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;

  BlockHandle handle() { return &h_.rec; }
  static MemFile *From(BlockHandle h);

  std::vector<uint8_t> data;
  uint64_t pos = 0;  // where the file stands; a test may move it
  bool closed = false;
  std::vector<CallRecord> log;

  // Called before each call performs, with the call's kind and its index
  // among the calls of that kind (0-based).
  std::function<void(Call, size_t, Outcome &)> fault;

  // Convenience faults.
  void FailNth(Call kind, size_t nth, int32_t code = 1);
  void ShortReadNth(size_t nth, uint32_t count);

  // Files that OpenRtn can open: by full name (type 1) or base name (type 9).
  std::map<std::string, std::shared_ptr<MemFile>> names;
  std::map<std::string, std::shared_ptr<MemFile>> related;
  bool open_ok_type1 = true;
  bool open_ok_type9 = true;

  size_t Count(Call kind) const;
  std::vector<CallRecord> Calls(Call kind) const;
  void ClearLog() { log.clear(); }

 private:
  Outcome Begin(Call kind);
  static int32_t Close(BlockHandle h);
  static int32_t Read(BlockHandle h, void *buf, uint32_t count, uint32_t *actual);
  static int32_t Seek(BlockHandle h, int32_t mode, uint32_t position);
  static int32_t Tell(BlockHandle h, uint32_t *position);
  static int32_t Open(BlockHandle *out, int32_t type, void *data, int32_t last);

  MemHandle h_;
  size_t counts_[5] = {};
};

// While it lives, OpenRtn calls on this thread look names up in `file` and
// log there.
class OpenScope {
 public:
  explicit OpenScope(MemFile &file);
  ~OpenScope();
  OpenScope(const OpenScope &) = delete;
  OpenScope &operator=(const OpenScope &) = delete;

 private:
  MemFile *previous_;
};

}  // namespace pntg_test
