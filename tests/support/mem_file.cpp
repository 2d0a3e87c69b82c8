// mem_file.cpp - the in-memory host file object.
#include "mem_file.h"

#include <algorithm>
#include <cstring>

namespace pntg_test {

const char *CallName(Call kind) {
  switch (kind) {
    case Call::Close: return "Close";
    case Call::Read: return "Read";
    case Call::Seek: return "Seek";
    case Call::Tell: return "Tell";
    case Call::Open: return "Open";
  }
  // Reached only when kind holds a value outside the enumeration, since each enumerator returns
  // above.
  return "?";
}

MemFile::MemFile(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
  // handle() gives out the address of h_.rec, and From casts it back to MemHandle. That works
  // because rec is the first member. The copy operations are deleted, so owner keeps pointing at
  // the object that holds h_.
  h_.rec.CloseRtn = &MemFile::Close;
  h_.rec.ReadRtn = &MemFile::Read;
  h_.rec.Reserved2 = nullptr;
  h_.rec.SeekRtn = &MemFile::Seek;
  h_.rec.TellRtn = &MemFile::Tell;
  h_.rec.Reserved5 = nullptr;
  h_.rec.OpenRtn = &MemFile::Open;
  h_.owner = this;
}

// Valid only for handles that came from MemFile::handle(). With a bare BlockRec, owner would be
// read from beyond the record.
MemFile *MemFile::From(BlockHandle h) { return reinterpret_cast<MemHandle *>(h)->owner; }

// Faults stack: the hook set before is captured by value and runs first, so where both change the
// same field the newer one wins. nth counts from construction, because ClearLog does not reset
// counts_.
void MemFile::FailNth(Call kind, size_t nth, int32_t code) {
  auto previous = fault;
  fault = [=](Call k, size_t index, Outcome &o) {
    if (previous) previous(k, index, o);
    if (k == kind && index == nth) {
      o.result = code;
      // A failing read still copies its bytes and reports its count, so a test can see what the
      // caller does with data that come with an error. Other kinds leave the file as it was.
      if (k != Call::Read) o.perform = false;
    }
  };
}

// Sets only the count, so the read still succeeds unless another fault says otherwise. With 4096
// bytes asked and count 37, Read copies 37 bytes and moves pos by 37.
void MemFile::ShortReadNth(size_t nth, uint32_t count) {
  auto previous = fault;
  fault = [=](Call k, size_t index, Outcome &o) {
    if (previous) previous(k, index, o);
    if (k == Call::Read && index == nth) o.count = count;
  };
}

size_t MemFile::Count(Call kind) const {
  return static_cast<size_t>(
      std::count_if(log.begin(), log.end(), [&](const CallRecord &r) { return r.kind == kind; }));
}

std::vector<CallRecord> MemFile::Calls(Call kind) const {
  std::vector<CallRecord> out;
  std::copy_if(log.begin(), log.end(), std::back_inserter(out), [&](const CallRecord &r) { return r.kind == kind; });
  return out;
}

// The index is taken before the hook runs, so the first call of a kind is number 0, and calls that
// the hook makes fail are counted too.
Outcome MemFile::Begin(Call kind) {
  Outcome o;
  const size_t index = counts_[static_cast<int>(kind)]++;
  if (fault) fault(kind, index, o);
  return o;
}

int32_t MemFile::Close(BlockHandle h) {
  MemFile *f = From(h);
  Outcome o = f->Begin(Call::Close);
  if (o.perform) f->closed = true;
  f->log.push_back({Call::Close, 0, 0, 0, o.result, {}, nullptr});
  return o.result;
}

int32_t MemFile::Read(BlockHandle h, void *buf, uint32_t count, uint32_t *actual) {
  MemFile *f = From(h);
  Outcome o = f->Begin(Call::Read);
  // Kept apart from pos, which moves below, because the log records where the read began.
  const uint64_t at = f->pos;
  uint64_t n = 0;
  if (o.perform) {
    // Seek can leave pos beyond the end. Without the comparison the unsigned subtraction would
    // wrap to a huge remainder; here nothing is left and the read gives 0 bytes.
    const uint64_t left = at < f->data.size() ? f->data.size() - at : 0;
    n = std::min<uint64_t>(count, left);
    if (o.count >= 0) n = std::min<uint64_t>(n, static_cast<uint64_t>(o.count));
    if (n > 0) std::memcpy(buf, f->data.data() + at, n);
    f->pos += n;
  }
  // A count override may also claim more than was read or asked: the filter
  // must not trust it.  The bytes beyond what was copied are left as they were.
  const uint32_t reported =
      o.count >= 0 && static_cast<uint64_t>(o.count) > n ? static_cast<uint32_t>(o.count) : static_cast<uint32_t>(n);
  // The count is written on failure too, unless the hook cleared write_count.
  if (o.write_count) *actual = reported;
  f->log.push_back({Call::Read, count, static_cast<int64_t>(at), reported, o.result, {}, nullptr});
  return o.result;
}

int32_t MemFile::Seek(BlockHandle h, int32_t mode, uint32_t position) {
  MemFile *f = From(h);
  Outcome o = f->Begin(Call::Seek);
  int32_t result = o.result;
  if (o.perform) {
    if (mode == VW_SEEK_SET) {
      // The position is not checked against the size; a later Read there finds no bytes left.
      f->pos = position;
    } else if (mode == VW_SEEK_END) {
      // The unsigned position is taken as a signed distance from the end: with 6000 bytes,
      // 0xFFFFFFF6 is -10 and gives 5990. A target before the start fails and leaves pos alone.
      const int64_t target = static_cast<int64_t>(f->data.size()) + static_cast<int32_t>(position);
      if (target < 0)
        result = result != 0 ? result : 1;
      else
        f->pos = static_cast<uint64_t>(target);
    } else {
      result = result != 0 ? result : 1;  // a host knows modes 0 and 2 only
    }
  }
  f->log.push_back({Call::Seek, mode, position, 0, result, {}, nullptr});
  return result;
}

int32_t MemFile::Tell(BlockHandle h, uint32_t *position) {
  MemFile *f = From(h);
  Outcome o = f->Begin(Call::Tell);
  // The log gets this value even when nothing is written through the pointer.
  const uint32_t where = o.position >= 0 ? static_cast<uint32_t>(o.position) : static_cast<uint32_t>(f->pos);
  if (o.write_count && o.perform) *position = where;
  f->log.push_back({Call::Tell, 0, where, 0, o.result, {}, nullptr});
  return o.result;
}

namespace {
// OpenRtn is not given the handle it was taken from, so the MemFile whose
// names are looked up is the one a test named with OpenScope, or else the
// one whose handle a type-9 RelatedName carries.
thread_local MemFile *tls_opener = nullptr;
}  // namespace

// Keeping the previous opener lets scopes nest: the inner one's end puts the outer one back.
OpenScope::OpenScope(MemFile &file) : previous_(tls_opener) { tls_opener = &file; }
OpenScope::~OpenScope() { tls_opener = previous_; }

int32_t MemFile::Open(BlockHandle *out, int32_t type, void *data, int32_t last) {
  MemFile *f = tls_opener;
  std::string name;
  BlockHandle related = nullptr;
  if (type == VW_OPEN_RELATED) {
    const auto *rn = static_cast<const RelatedName *>(data);
    related = rn->Related;
    // strnlen stops at the array's size, so a base name that fills it without a terminator is
    // still read within bounds.
    name.assign(rn->BaseName, strnlen(rn->BaseName, sizeof rn->BaseName));
    if (f == nullptr) f = From(related);
  } else if (type == VW_OPEN_NAME) {
    name = static_cast<const char *>(data);
  }
  // With no MemFile there is no log to write to, so this failure leaves no record.
  if (f == nullptr) return 1;
  Outcome o = f->Begin(Call::Open);
  int32_t result = o.result;
  if (o.perform && result == 0) {
    const auto &table = type == VW_OPEN_NAME ? f->names : f->related;
    const bool allowed = type == VW_OPEN_NAME ? f->open_ok_type1 : f->open_ok_type9;
    auto it = table.find(name);
    // A type other than 1 and 9 has picked the related table above, but is refused here whatever
    // that table holds.
    if (!allowed || it == table.end() || (type != VW_OPEN_NAME && type != VW_OPEN_RELATED)) {
      result = 1;
    } else {
      // Only the closed flag is reset; pos stays where the last use left it. The handle owns
      // nothing: the shared_ptr in the table keeps the file alive.
      it->second->closed = false;
      *out = it->second->handle();
    }
  }
  f->log.push_back({Call::Open, type, last, 0, result, name, related});
  return result;
}

}  // namespace pntg_test
