// recorder.cpp - the recording output routines.
#include "recorder.h"

#include <algorithm>
#include <cstring>

namespace pntg_test {

// User1 carries this object's address, and the static routines turn it back into a Recorder. The
// Recorder must therefore stay alive and in place for as long as proc can call them.
void Recorder::Attach(const VwRtns &rtns, Proc *proc, uintptr_t user2) {
  tag = user2;
  rtns.VwSetUser(reinterpret_cast<uintptr_t>(this), user2, proc);
  rtns.VwSetSoRtn(SO_CHECKPOINT, VW_SO_RTN(&Recorder::Checkpoint), proc);
  rtns.VwSetSoRtn(SO_SECTIONKIND, VW_SO_RTN(&Recorder::SectionKind), proc);
  rtns.VwSetSoRtn(SO_IMAGEHEADER, VW_SO_RTN(&Recorder::ImageHeaderOut), proc);
  rtns.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&Recorder::ImageRow), proc);
}

std::function<int32_t(size_t, int32_t)> Recorder::Always(int32_t value) {
  return [value](size_t, int32_t) { return value; };
}

// Compares for equality, so every checkpoint asked while exactly n rows are in gets value, and
// later ones get 0 again.
std::function<int32_t(size_t, int32_t)> Recorder::StopAfterRow(size_t n, int32_t value) {
  return [n, value](size_t rows, int32_t) { return rows == n ? value : 0; };
}

// k must not be 0. Zero rows also count as a multiple: with k = 100 it stops at 0, 100, 200 and so
// on.
std::function<int32_t(size_t, int32_t)> Recorder::StopEvery(size_t k, int32_t value) {
  return [k, value](size_t rows, int32_t) { return rows % k == 0 ? value : 0; };
}

size_t Recorder::Count(int id) const {
  return static_cast<size_t>(std::count_if(events.begin(), events.end(), [id](const Event &e) { return e.id == id; }));
}

void Recorder::Log(const Event &e) {
  events.push_back(e);
  // Runs after the push, so the hook finds its own event last in events.
  if (on_event) on_event(e);
}

int32_t Recorder::Checkpoint(int32_t code, int32_t zero, uintptr_t user1, uintptr_t user2) {
  Recorder *r = From(user1);
  r->Log({SO_CHECKPOINT, code, zero, user1, user2, nullptr});
  // The row count is that of rows already copied by ImageRow; without an answer function the
  // result is 0.
  return r->answer ? r->answer(r->rows.size(), code) : 0;
}

int32_t Recorder::SectionKind(int32_t kind, uintptr_t user1, uintptr_t user2) {
  Recorder *r = From(user1);
  r->Log({SO_SECTIONKIND, kind, 0, user1, user2, nullptr});
  return 0;
}

int32_t Recorder::ImageHeaderOut(const ImageHeader *header, uintptr_t user1, uintptr_t user2) {
  Recorder *r = From(user1);
  // Copied before Log, so that on_event already sees the header.
  r->headers.push_back(*header);
  r->Log({SO_IMAGEHEADER, 0, 0, user1, user2, header});
  return 0;
}

int32_t Recorder::ImageRow(const uint8_t *row, uintptr_t user1, uintptr_t user2) {
  Recorder *r = From(user1);
  Row copy;
  // Reads a full Row, so the pointer must have VW_ROW_BYTES bytes behind it. The event below keeps
  // only the address, while rows keeps the contents.
  std::memcpy(copy.data(), row, copy.size());
  r->rows.push_back(copy);
  r->Log({SO_IMAGEROW, 0, 0, user1, user2, row});
  return 0;
}

}  // namespace pntg_test
