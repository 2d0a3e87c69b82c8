// test_reader_stream.h - one document open through the routine table, for the
// reader's tests: the in-memory host file, a Proc whose contents start out as
// garbage (a Proc is not cleared when it is allocated), the CharHandle, and
// the recording output routines.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "document.h"
#include "test_heap.h"
#include "vsd_pntg.h"

namespace pntg_test {

// What an allocated Proc holds before anyone writes it, in these tests.
constexpr uint8_t kGarbage = 0xA5;
// What the host's FileInfo holds before VwStreamOpen.
constexpr uint8_t kUnwritten = 0xCC;

// A document: a 512-byte MacPaint header of zeros with `data` after it.
inline Bytes WithHeader(const Bytes &data) {
  Bytes doc(512 + data.size(), 0);
  if (!data.empty()) std::memcpy(doc.data() + 512, data.data(), data.size());
  return doc;
}

inline Row Filled(uint8_t value) {
  Row r;
  r.fill(value);
  return r;
}

struct Stream {
  VwRtns rtns = Routines();
  MemFile file;
  Sequence seq;
  Proc *&proc = seq.proc;
  CharHandle &c = seq.c;
  FileInfo &info = seq.info;
  Recorder rec;

  // attach: register the recording output routines.
  explicit Stream(Bytes document, bool attach = true) : file(std::move(document)), seq(rtns, file.handle()) {
    seq.hooks.before_local_up = [](Sequence &s) {
      std::memset(s.proc->Private.Bytes, kGarbage, sizeof s.proc->Private.Bytes);
    };
    if (attach) seq.hooks.attach = [this](Sequence &s) { rec.Attach(s.rtns, s.proc); };
    std::memset(&info, kUnwritten, sizeof info);
    EXPECT_TRUE(seq.Begin());
  }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  ~Stream() { EXPECT_EQ(seq.Finish(), file.handle()); }

  int32_t Open(int32_t id = VW_PNTG_FILE_ID) { return seq.Open(id); }
  // Open and VwStreamSection, then forget the host calls made so far.
  void Start() {
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(seq.Section(), 0);
    file.ClearLog();
    rec.events.clear();
  }

  PntgPrivate *area() { return PntgArea(proc); }
  PntgBuffer *buf() { return &area()->Buffer; }
  int32_t Getc() { return PntgGetc(c, proc); }
  uint32_t Tell() {
    EXPECT_EQ(rtns.VwStreamTell(c, proc), 0);
    return area()->SavedPos;
  }
  void SeekTo(uint32_t position) {
    area()->SavedPos = position;
    EXPECT_EQ(rtns.VwStreamSeek(c, proc), 0);
  }
  int32_t Read() { return seq.Read(); }
  ResumeState State() { return seq.State(); }
};

// The host calls as {kind, a, b}: Read {count, position}, Seek {mode, position}.
struct HostCall {
  Call kind;
  int64_t a;
  int64_t b;
  bool operator==(const HostCall &o) const { return kind == o.kind && a == o.a && b == o.b; }
};

inline std::ostream &operator<<(std::ostream &os, const HostCall &h) {
  return os << CallName(h.kind) << "(" << h.a << ", " << h.b << ")";
}

inline std::vector<HostCall> HostCalls(const MemFile &f) {
  std::vector<HostCall> out;
  for (const CallRecord &r : f.log) out.push_back({r.kind, r.a, r.b});
  return out;
}

inline HostCall BlockRead(int64_t at) { return {Call::Read, PNTG_BLOCK_SIZE, at}; }
inline HostCall SeekSet(int64_t at) { return {Call::Seek, VW_SEEK_SET, at}; }

}  // namespace pntg_test
