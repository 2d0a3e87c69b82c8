// recorder.h - a recording set of output routines.
//
// Attach() registers routines for the four IDs the filter calls, with User1
// pointing back at the Recorder and User2 a tag of the test's choosing.  Every
// call is logged in order with its arguments; rows and the header are copied
// out as they arrive.  Checkpoints are answered by `answer`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "vs_pntg.h"

namespace pntg_test {

using Row = std::array<uint8_t, VW_ROW_BYTES>;

struct Event {
  int id;            // SO_CHECKPOINT, SO_SECTIONKIND, SO_IMAGEHEADER, SO_IMAGEROW
  int32_t arg = 0;   // checkpoint code, or the section kind
  int32_t arg2 = 0;  // checkpoint: the second argument
  uintptr_t user1 = 0;
  uintptr_t user2 = 0;
  const void *address = nullptr;  // row or header address
};

class Recorder {
 public:
  // Registers the four routines on proc (after VwLocalUp) through the
  // table's VwSetSoRtn, and sets the user words.
  void Attach(const VwRtns &rtns, Proc *proc, uintptr_t tag = 0x5EC0DEu);

  std::vector<Event> events;
  std::vector<Row> rows;
  std::vector<ImageHeader> headers;
  uintptr_t tag = 0;

  // The answer to each checkpoint: given the number of rows delivered so far
  // and the code.  Default: always 0 (go on).
  std::function<int32_t(size_t rows, int32_t code)> answer;
  // Called after each event is logged (for tests that act from inside).
  std::function<void(const Event &)> on_event;

  // Scripts for `answer`.
  static std::function<int32_t(size_t, int32_t)> Always(int32_t value);
  static std::function<int32_t(size_t, int32_t)> StopAfterRow(size_t n, int32_t value = 1);
  static std::function<int32_t(size_t, int32_t)> StopEvery(size_t k, int32_t value = 1);

  size_t Count(int id) const;

  static int32_t Checkpoint(int32_t code, int32_t zero, uintptr_t user1, uintptr_t user2);
  static int32_t SectionKind(int32_t kind, uintptr_t user1, uintptr_t user2);
  static int32_t ImageHeaderOut(const ImageHeader *header, uintptr_t user1, uintptr_t user2);
  static int32_t ImageRow(const uint8_t *row, uintptr_t user1, uintptr_t user2);

 private:
  static Recorder *From(uintptr_t user1) { return reinterpret_cast<Recorder *>(user1); }
  void Log(const Event &e);
};

}  // namespace pntg_test
