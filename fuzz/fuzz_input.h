// fuzz_input.h - how a fuzz input is laid out, shared by the fuzz target and
// the seed generator.
//
// An input is the document followed by two scripts and their lengths:
//
//   [document bytes][ops: n_ops bytes][faults: n_faults bytes][n_ops][n_faults]
//
// An input of fewer than two bytes is a document with empty scripts; lengths
// that claim more than the input holds are cut to what is there.  An empty or
// used-up script reads as zero bytes, so every input is a valid run.
//
// ops drive the calling sequence.  Its first bytes are a header:
//   flags (kFlag*), then, when kFlagHeapFailure is set, the index of the
//   allocation to fail; when kFlagFileId is set, two bytes of file id (low
//   byte first); when kFlagStartOffset is set, where the host file stands
//   before VwStreamOpen; then the checkpoint answer byte (see AnswerFor).
// Then one operation per byte (kOp* = byte % kOpCount), each followed by the
// bytes it takes.
//
// faults hold one byte per call of the document's host file routines, in
// call order: kind = byte & 7 (kFault*), argument = byte >> 3.  Calls past
// the end of the script behave.
#pragma once

#include <cstdint>
#include <vector>

namespace pntg_fuzz {

enum Flag : uint8_t {
  kFlagCheckpoint = 1 << 0,   // register SoCheckpoint
  kFlagRow = 1 << 1,          // register SoImageRow
  kFlagUserFirst = 1 << 2,    // VwSetUser before VwLocalUp
  kFlagHeapFailure = 1 << 3,  // fail one allocation (index follows)
  kFlagInnerState = 1 << 4,   // take the resume state inside SoCheckpoint
  kFlagFileId = 1 << 5,       // a file id other than 1518 may be passed
  kFlagSectionRtns = 1 << 6,  // register SoSectionKind and SoImageHeader
  kFlagStartOffset = 1 << 7,  // the host file stands elsewhere at open
};

enum Op : uint8_t {
  kOpRead = 0,          // VwStreamRead
  kOpSave = 1,          // VwStreamTell + VwGetData
  kOpRestoreBytes = 2,  // VwSetData(next 8 bytes) + VwStreamSeek
  kOpRestoreSaved = 3,  // VwSetData(saved state) + VwStreamSeek
  kOpSection = 4,       // VwStreamSection again
  kOpChar = 5,          // VwCharSeek(offset: 4 bytes, mode: 1 byte), steps*16 VwCharGetc (1 byte), VwCharTell
  kOpCharOpen = 6,      // VwCharBlockOpen(name choice: 1 byte), a few bytes, VwCharBlockClose
  kOpAnswer = 7,        // the checkpoint answer byte changes (1 byte)
  kOpCount = 8,
};

enum Fault : uint8_t {
  kFaultNone = 0,
  kFaultFail = 1,       // the call works but reports failure
  kFaultRefuse = 2,     // reports failure, does nothing (a read writes 0)
  kFaultShort = 3,      // read: argument * 128 bytes; seek, tell: refuse
  kFaultLong = 4,       // read: claims 4097 + argument * 2048; tell: a wrong position
  kFaultSilent = 5,     // reports failure and writes no count or position
  kFaultFailCount = 6,  // read: fails with argument * 128 bytes; seek: moves but fails; tell: writes and fails
  kFaultMove = 7,       // the file is moved to argument * 1000 before the call
};

// Answer byte a: 0 never stops; otherwise the answer after row n is nonzero
// when n % (a & 0x1F) == 0 (period 32 for 0), with one of eight values.
inline int32_t AnswerValue(uint8_t a) {
  static const int32_t kValues[8] = {1, -1, 2, 0x10000, INT32_MIN, 0x7FFFFFFF, 8, -65536};
  return kValues[a >> 5];
}

inline std::vector<uint8_t> Compose(const std::vector<uint8_t> &document, const std::vector<uint8_t> &ops,
                                    const std::vector<uint8_t> &faults) {
  std::vector<uint8_t> out(document);
  out.insert(out.end(), ops.begin(), ops.end());
  out.insert(out.end(), faults.begin(), faults.end());
  out.push_back(static_cast<uint8_t>(ops.size()));
  out.push_back(static_cast<uint8_t>(faults.size()));
  return out;
}

}  // namespace pntg_fuzz
