// test_faults.cpp - the host's file routines failing at every call of a read.
//
// Each test first runs a sequence with a well-behaved host, counts the calls
// of each kind, and then runs it again once for every call index and every
// way a call can go wrong (a failure with and without a count, a short count,
// a count larger than asked, a seek or tell that fails or does nothing).  What
// comes out is compared with an independent PackBits decoder run over the
// bytes the host actually delivered; where the filter's answer depends on
// more than that, the rules a host relies on are checked instead: the whole
// section with code 2 last, reads of 4096 bytes at multiples of 4096 from the
// reader and of 2048 from the character reader, seeks to multiples of 4096.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "document.h"
#include "reference.h"
#include "vsd_pntg.h"

using namespace pntg_test;

namespace {

// The rows the reader must deliver for the bytes a host delivered.
Image Reference(const Bytes &bytes) { return ReferenceImage(bytes); }

Bytes Prefix(const Bytes &doc, size_t n) { return Bytes(doc.begin(), doc.begin() + std::min(n, doc.size())); }

// ---------------------------------------------------------------- faults

// One way for the index-th call of one kind to go wrong.
struct Fault {
  const char *name;
  Call kind;
  std::function<void(Outcome &)> apply;
};

void Arm(MemFile &file, const Fault &f, size_t index, std::vector<CallRecord> *fired = nullptr) {
  file.fault = [&file, f, index, fired](Call kind, size_t i, Outcome &o) {
    if (kind != f.kind || i != index) return;
    f.apply(o);
    if (fired) fired->push_back({kind, 0, static_cast<int64_t>(file.pos), 0, o.result, {}, nullptr});
  };
}

// The section's shape: rows and checkpoints in turn, code 8 after each row but
// the last of a pass, code 2 once, last.
void ExpectWholeSection(const Recorder &rec, size_t rows) {
  ASSERT_EQ(rec.rows.size(), rows);
  ASSERT_EQ(rec.Count(SO_CHECKPOINT), rows);
  size_t code2 = 0;
  for (size_t k = 0; k < rec.events.size(); ++k) {
    const Event &e = rec.events[k];
    if (e.id != SO_CHECKPOINT) continue;
    ASSERT_GT(k, 0u);
    ASSERT_EQ(rec.events[k - 1].id, SO_IMAGEROW) << "event " << k;
    if (e.arg == SO_CHECKPOINT_SECTION)
      ++code2;
    else
      ASSERT_EQ(e.arg, SO_CHECKPOINT_ROW);
  }
  EXPECT_EQ(code2, 1u);
  EXPECT_EQ(rec.events.back().id, SO_CHECKPOINT);
  EXPECT_EQ(rec.events.back().arg, SO_CHECKPOINT_SECTION);
}

// The reader asks the host for 4096 bytes at a time, at multiples of 4096,
// positions it only at multiples of 4096 from the start, and calls nothing
// else.  (A faulty host may leave the file elsewhere; the requests still
// follow the rule because the reader never asks for another position.)
void ExpectReaderCalls(const std::vector<CallRecord> &log, bool seeks_honoured) {
  for (const CallRecord &c : log) {
    ASSERT_TRUE(c.kind == Call::Read || c.kind == Call::Seek) << CallName(c.kind);
    if (c.kind == Call::Read) {
      EXPECT_EQ(c.a, PNTG_BLOCK_SIZE);
      if (seeks_honoured) {
        EXPECT_EQ(c.b % PNTG_BLOCK_SIZE, 0) << "read at " << c.b;
      }
    } else {
      EXPECT_EQ(c.a, VW_SEEK_SET);
      EXPECT_EQ(c.b % PNTG_BLOCK_SIZE, 0) << "seek to " << c.b;
    }
  }
}

struct Doc {
  const char *name;
  Bytes bytes;
};

std::vector<Doc> Documents() {
  const Bytes noise = MakeDocument(NoiseImage(11));  // some 13 blocks
  return {
      {"noise", noise},
      {"macbinary", WithMacBinary(MakeDocument(PatternImage(12)))},
      {"two_blocks", Prefix(noise, 2 * PNTG_BLOCK_SIZE)},  // the third read gives nothing
  };
}

// Opens, describes and reads the whole section, with the recorder's `answer`
// deciding the checkpoints and `between` called each time VwStreamRead
// returns early.
void ReadSection(MemFile &file, Recorder &rec, const Sequence::Hook &between) {
  Sequence seq(Routines(), file.handle());
  seq.hooks.attach = [&rec](Sequence &s) { rec.Attach(s.rtns, s.proc); };
  seq.hooks.between = between;
  ASSERT_TRUE(seq.Begin());
  ASSERT_EQ(seq.Open(), 0);
  seq.Section();
  seq.ReadSection();
  EXPECT_EQ(seq.RowsLeft(), 0);
  EXPECT_EQ(seq.reads_not_zero, 0u);
  EXPECT_EQ(seq.Finish(), file.handle());
  EXPECT_FALSE(file.closed);
}

// ---------------------------------------------- a read straight through

// What the reader must make of the bytes a faulty read delivered: the
// document as the reader sees it, given the file as it stood (`at`) when the
// index-th read came, and the document.
struct ReadFault {
  const char *name;
  std::function<void(Outcome &)> apply;
  std::function<Bytes(const Bytes &doc, size_t at)> seen;
};

// The document as the reader sees it when the read at `at` reports `count`
// bytes: the reader keeps the low 16 bits, at most 4096.  Past the bytes the
// host really placed, the buffer still holds the block read before (zeros
// before the first), and the data end with this block when it is short.
Bytes Claimed(const Bytes &doc, size_t at, uint64_t count) {
  const size_t left = doc.size() - std::min(at, doc.size());
  const size_t got = std::min<uint64_t>({PNTG_BLOCK_SIZE, left, count});
  const size_t kept = std::min<size_t>(static_cast<uint16_t>(count), PNTG_BLOCK_SIZE);
  Bytes seen = Prefix(doc, at + std::min(got, kept));
  for (size_t j = got; j < kept; ++j) seen.push_back(at >= PNTG_BLOCK_SIZE ? doc[at - PNTG_BLOCK_SIZE + j] : 0);
  if (got == PNTG_BLOCK_SIZE && kept == PNTG_BLOCK_SIZE) return doc;  // a full block: nothing changes
  return seen;
}

std::vector<ReadFault> ReadFaults() {
  return {
      // The reader judges a block by its count alone: a failure that still
      // delivered the bytes changes nothing.
      {"FailsWithFullCount", [](Outcome &o) { o.result = 1; }, [](const Bytes &doc, size_t) { return doc; }},
      {"FailsReadingNothing",
       [](Outcome &o) {
         o.result = -1;
         o.perform = false;
       },
       [](const Bytes &doc, size_t at) { return Prefix(doc, at); }},
      {"FailsWithoutACount",
       [](Outcome &o) {
         o.result = 7;
         o.write_count = false;
       },
       [](const Bytes &doc, size_t at) { return Prefix(doc, at); }},
      {"ShortCount", [](Outcome &o) { o.count = 100; },
       [](const Bytes &doc, size_t at) { return Claimed(doc, at, 100); }},
      {"FailsWithShortCount",
       [](Outcome &o) {
         o.result = 1;
         o.count = 100;
       },
       [](const Bytes &doc, size_t at) { return Claimed(doc, at, 100); }},
      {"ClaimsMoreThanAsked", [](Outcome &o) { o.count = 5000; },
       [](const Bytes &doc, size_t at) { return Claimed(doc, at, 5000); }},
      // A count the 16-bit block count cannot hold: its low half, 100, counts.
      {"Claims65636", [](Outcome &o) { o.count = 65536 + 100; },
       [](const Bytes &doc, size_t at) { return Claimed(doc, at, 65536 + 100); }},
  };
}

void PrintTo(const ReadFault &f, std::ostream *os) { *os << f.name; }

class PlainReadFaults : public ::testing::TestWithParam<ReadFault> {};

TEST_P(PlainReadFaults, DeliverTheDocumentTheHostGave) {
  const ReadFault &fault = GetParam();
  for (const Doc &doc : Documents()) {
    MemFile clean(doc.bytes);
    Recorder clean_rec;
    ReadSection(clean, clean_rec, nullptr);
    ASSERT_TRUE(clean_rec.rows == Reference(doc.bytes)) << doc.name;
    const size_t reads = clean.Count(Call::Read);
    ASSERT_GE(reads, 2u);

    for (size_t index = 0; index < reads; ++index) {
      SCOPED_TRACE(std::string(doc.name) + ", read " + std::to_string(index));
      MemFile file(doc.bytes);
      std::vector<CallRecord> fired;
      Arm(file, {fault.name, Call::Read, fault.apply}, index, &fired);
      Recorder rec;
      ReadSection(file, rec, nullptr);
      ASSERT_EQ(fired.size(), 1u);
      ExpectWholeSection(rec, VW_ROWS);
      EXPECT_TRUE(rec.rows == Reference(fault.seen(doc.bytes, static_cast<size_t>(fired[0].b))));
      ExpectReaderCalls(file.log, true);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRead, PlainReadFaults, ::testing::ValuesIn(ReadFaults()),
                         [](const auto &info) { return std::string(info.param.name); });

// --------------------------------------------- a read with resume states

// Stops every 50 rows, takes the resume state, and puts back either that
// state or, every third stop, the one taken two stops earlier: rows are read
// again and the reader seeks outside its buffer and reads from there.
struct Resumer {
  std::vector<ResumeState> states;
  int stops = 0;
  void operator()(Sequence &seq) {
    states.push_back(seq.Save());
    const bool back = ++stops % 3 == 0 && stops < 30;
    seq.Restore(states[back ? states.size() - 3 : states.size() - 1]);
  }
};

struct ResumeFault {
  const char *name;
  Fault fault;
  bool rows_unchanged;  // the rows are those of a well-behaved host
  bool ends_data;       // every row that begins after the fault is 0xFF
};

std::vector<ResumeFault> ResumeFaults() {
  return {
      {"SeekFailsButMoves", {"", Call::Seek, [](Outcome &o) { o.result = 1; }}, true, false},
      {"ReadFailsWithFullCount", {"", Call::Read, [](Outcome &o) { o.result = 1; }}, true, false},
      {"SeekRefused",
       {"", Call::Seek,
        [](Outcome &o) {
          o.result = 1;
          o.perform = false;
        }},
       false,
       false},
      {"ReadRefused",
       {"", Call::Read,
        [](Outcome &o) {
          o.result = 1;
          o.perform = false;
        }},
       false,
       true},
      {"ReadShort", {"", Call::Read, [](Outcome &o) { o.count = 10; }}, false, false},
  };
}

void PrintTo(const ResumeFault &f, std::ostream *os) { *os << f.name; }

class ResumeReadFaults : public ::testing::TestWithParam<ResumeFault> {};

TEST_P(ResumeReadFaults, KeepTheSectionWhole) {
  const ResumeFault &rf = GetParam();
  const Bytes doc = MakeDocument(NoiseImage(21));
  MemFile clean(doc);
  Recorder clean_rec;
  clean_rec.answer = Recorder::StopEvery(50);
  ReadSection(clean, clean_rec, Resumer{});
  const size_t calls = clean.Count(rf.fault.kind);
  ASSERT_GE(clean.Count(Call::Seek), 10u);
  ASSERT_GT(clean_rec.rows.size(), VW_ROWS);  // rows were read again

  for (size_t index = 0; index < calls; ++index) {
    SCOPED_TRACE(std::string(rf.name) + " at call " + std::to_string(index));
    MemFile file(doc);
    Recorder rec;
    rec.answer = Recorder::StopEvery(50);
    size_t rows_at_fault = SIZE_MAX;
    file.fault = [&](Call kind, size_t i, Outcome &o) {
      if (kind != rf.fault.kind || i != index) return;
      rf.fault.apply(o);
      rows_at_fault = rec.rows.size();
    };
    ReadSection(file, rec, Resumer{});
    ASSERT_NE(rows_at_fault, SIZE_MAX);
    // Whatever the host did, the section is delivered whole and ends once.
    ExpectWholeSection(rec, rec.rows.size());
    EXPECT_GE(rec.rows.size(), VW_ROWS);
    // A refused seek leaves the host file where it was: the reader's next
    // block read comes from there, but it never asks for another place.
    ExpectReaderCalls(file.log, !(rf.fault.kind == Call::Seek && !rf.rows_unchanged));
    if (rf.rows_unchanged) {
      EXPECT_TRUE(rec.rows == clean_rec.rows);
    }
    if (rf.ends_data) {
      for (size_t k = rows_at_fault + 1; k < rec.rows.size(); ++k)
        ASSERT_TRUE(std::all_of(rec.rows[k].begin(), rec.rows[k].end(), [](uint8_t b) { return b == 0xFF; }))
            << "row " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, ResumeReadFaults, ::testing::ValuesIn(ResumeFaults()),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------ the character reader

// Reads a file through a CharHandle with seeks of every mode between, and
// checks each byte against the file: a refill that fails gives -1 once and
// the next step gets the same byte, so the bytes that are not -1 are the
// file's from the position each seek named.
struct CharStep {
  int mode;  // -1: no seek, take `count` bytes
  int32_t offset;
  size_t count;
};

const CharStep kCharScript[] = {
    {-1, 0, 3000},                // two refills
    {0, 100, 0},                  // outside the buffer, which holds 2048..4095
    {-1, 0, 50},   {1, -20, 0},   // inside the buffer: no host call
    {-1, 0, 10},   {2, -700, 0},  // from the end: seek, tell
    {-1, 0, 710},                 // past the end
    {3, 5000, 0},                 // any other mode is absolute
    {-1, 0, 40},
};

struct CharFault {
  const char *name;
  Call kind;
  std::function<void(Outcome &, size_t left)> apply;  // left: bytes after the file position
};

std::vector<CharFault> CharFaults() {
  auto refuse = [](Outcome &o, size_t) {
    o.result = 1;
    o.perform = false;
  };
  return {
      {"ReadFailsReadingNothing", Call::Read, refuse},
      {"ReadFailsWithCount", Call::Read,
       [](Outcome &o, size_t left) {
         o.result = 1;
         o.count = std::min<size_t>(300, left);
       }},
      {"ReadShort", Call::Read, [](Outcome &o, size_t left) { o.count = std::min<size_t>(300, left); }},
      {"ReadWritesNoCount", Call::Read, [](Outcome &o, size_t) { o.write_count = false; }},
      {"TellFails", Call::Tell, [](Outcome &o, size_t) { o.result = 1; }},
      {"TellFailsWritingNothing", Call::Tell, refuse},
      // The filter believes the host: a mode-2 seek lands where the tell said.
      {"TellWrongPosition", Call::Tell, [](Outcome &o, size_t) { o.position = 12345; }},
      {"SeekFailsButMoves", Call::Seek, [](Outcome &o, size_t) { o.result = 1; }},
      {"SeekRefused", Call::Seek, refuse},
  };
}

void PrintTo(const CharFault &f, std::ostream *os) { *os << f.name; }

class CharReaderFaults : public ::testing::TestWithParam<CharFault> {};

TEST_P(CharReaderFaults, GiveTheFileBytesOrMinusOne) {
  const CharFault &cf = GetParam();
  const Bytes data = MakeDocument(NoiseImage(31));
  const size_t size = data.size();

  auto run = [&](MemFile &file, size_t *mismatches_allowed) {
    CharHandle c = VwBlockToChar(file.handle());
    ASSERT_NE(c, nullptr);
    bool in_seek = false;
    bool refill_seek_refused = false;
    auto previous = file.fault;
    file.fault = [&](Call kind, size_t i, Outcome &o) {
      const bool before = o.perform;
      if (previous) previous(kind, i, o);
      // A refill that seeks does not look at the result: when the host did
      // not move, the refill reads from wherever it stands.
      if (kind == Call::Seek && !in_seek && before && !o.perform) refill_seek_refused = true;
    };
    uint64_t next = 0;  // offset of the next byte the reader must give
    size_t lost = 0;    // steps that gave -1 inside the file
    for (const CharStep &s : kCharScript) {
      if (s.mode >= 0) {
        const uint64_t target = s.mode == 1   ? next + s.offset
                                : s.mode == 2 ? static_cast<uint64_t>(size + s.offset)
                                              : s.offset;
        const size_t first = file.log.size();
        in_seek = true;
        const int32_t r = VwCharSeek(c, static_cast<uint32_t>(s.offset), s.mode);
        in_seek = false;
        ASSERT_TRUE(r == 0 || r == -1);
        if (s.mode == 2) {
          // Mode 2 asks the host to move, then where it stands.  When either
          // fails nothing changes; otherwise the told position is the target.
          ASSERT_GE(file.log.size(), first + 1);
          const CallRecord &seek = file.log[first];
          ASSERT_EQ(seek.kind, Call::Seek);
          ASSERT_EQ(seek.a, VW_SEEK_END);
          const bool told = seek.result == 0 && file.log.size() > first + 1 && file.log[first + 1].result == 0;
          if (told) next = static_cast<uint32_t>(file.log[first + 1].b);
          if (!told) {
            ASSERT_EQ(r, -1);
          }
        } else {
          // Any other seek takes the target, even when the host failed: the
          // next refill seeks there again.
          next = target;
        }
        ASSERT_EQ(VwCharTell(c), next);
        continue;
      }
      for (size_t k = 0; k < s.count; ++k) {
        const int32_t b = VwCharGetc(c);
        ASSERT_LE(c->BufLen, static_cast<uint32_t>(VW_CHAR_BUF_SIZE));
        if (refill_seek_refused) continue;  // bytes from an unknown place
        if (b == -1 && next < size) {
          ++lost;
          continue;
        }
        ASSERT_EQ(b, next < size ? data[next] : -1) << "at offset " << next;
        ++next;
      }
    }
    for (const CallRecord &call : file.log)
      if (call.kind == Call::Read) {
        EXPECT_EQ(call.a, VW_CHAR_BUF_SIZE);
      }
    *mismatches_allowed = lost;
    EXPECT_EQ(VwCharToBlock(c), file.handle());
    EXPECT_FALSE(file.closed);
  };

  MemFile clean(data);
  size_t lost = 0;
  run(clean, &lost);
  ASSERT_EQ(lost, 0u);
  const size_t calls = clean.Count(cf.kind);
  ASSERT_GE(calls, 2u);
  for (size_t index = 0; index < calls; ++index) {
    SCOPED_TRACE(std::string(cf.name) + " at call " + std::to_string(index));
    MemFile file(data);
    file.fault = [&file, &cf, index](Call kind, size_t i, Outcome &o) {
      if (kind == cf.kind && i == index) cf.apply(o, file.pos < file.data.size() ? file.data.size() - file.pos : 0);
    };
    run(file, &lost);
    EXPECT_LE(lost, 1u);  // one failed refill costs one -1 step
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, CharReaderFaults, ::testing::ValuesIn(CharFaults()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
