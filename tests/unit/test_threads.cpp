// test_threads.cpp - many documents decoded at once, one Proc each.
//
// The filter keeps no state outside the records a host hands it, so separate
// documents read on separate threads must come out exactly as each does when
// read alone.  Every thread reads its own document several times, stopping at
// checkpoints, taking the resume state and putting it back, and compares every
// row with a single-threaded read made beforehand.  The test command runs this
// under ThreadSanitizer, which reports any access the threads share.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "document.h"
#include "test_heap.h"

using namespace pntg_test;

namespace {

constexpr size_t kThreads = 12;
constexpr size_t kRounds = 30;

Bytes DocumentFor(size_t k) {
  switch (k % 4) {
    case 0: return MakeDocument(PatternImage(static_cast<uint32_t>(100 + k)));
    case 1: return MakeDocument(NoiseImage(static_cast<uint32_t>(200 + k)));
    case 2: return WithMacBinary(MakeDocument(PatternImage(static_cast<uint32_t>(300 + k))));
    default: {
      Bytes doc = MakeDocument(NoiseImage(static_cast<uint32_t>(400 + k)));
      doc.resize(doc.size() / 2);  // ends early: the rest is 0xFF
      return doc;
    }
  }
}

// Reads the document with a stop every `every` rows; at each stop the resume
// state is taken and put back, so the reader seeks between calls.
Image ReadInSteps(const VwRtns &rtns, const Bytes &document, size_t every, int64_t *mismatched_states) {
  MemFile file(document);
  Recorder rec;
  Sequence seq(rtns, file.handle());
  seq.hooks.attach = [&](Sequence &s) {
    rec.Attach(s.rtns, s.proc, reinterpret_cast<uintptr_t>(&file));
    rec.answer = Recorder::StopEvery(every);
  };
  auto check = [&](Sequence &s) {
    const ResumeState state = s.Save();
    if (RowsLeftOf(state) != VW_ROWS - rec.rows.size()) ++*mismatched_states;
    s.Restore(state);
  };
  seq.hooks.between = check;
  if (seq.Begin() && seq.Open() == 0) {
    seq.Section();
    seq.ReadSection();
    check(seq);
  }
  seq.Finish();
  // Every output routine saw this thread's user words, and no other.
  for (const Event &e : rec.events)
    if (e.user1 != reinterpret_cast<uintptr_t>(&rec) || e.user2 != reinterpret_cast<uintptr_t>(&file))
      ++*mismatched_states;
  return rec.rows;
}

TEST(Threads, SeparateDocumentsDecodeAsAlone) {
  const VwRtns rtns = Routines();
  std::vector<Bytes> documents;
  std::vector<Image> alone;
  for (size_t k = 0; k < kThreads; ++k) {
    documents.push_back(DocumentFor(k));
    alone.push_back(ReadDocument(rtns, documents.back()).rows);
    ASSERT_EQ(alone.back().size(), VW_ROWS);
  }
  const int64_t live = TestHeap::live_blocks();

  std::atomic<bool> go{false};
  std::vector<int64_t> bad_rows(kThreads, 0), bad_states(kThreads, 0), reads(kThreads, 0);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      while (!go.load()) std::this_thread::yield();  // start together
      for (size_t round = 0; round < kRounds; ++round) {
        const Image rows = ReadInSteps(rtns, documents[k], 1 + (k * 7 + round * 13) % 97, &bad_states[k]);
        ++reads[k];
        if (rows.size() != VW_ROWS) {
          bad_rows[k] += VW_ROWS;
          continue;
        }
        for (size_t y = 0; y < VW_ROWS; ++y) bad_rows[k] += rows[y] != alone[k][y];
      }
    });
  }
  go.store(true);
  for (std::thread &t : threads) t.join();

  for (size_t k = 0; k < kThreads; ++k) {
    SCOPED_TRACE("thread " + std::to_string(k));
    EXPECT_EQ(reads[k], static_cast<int64_t>(kRounds));
    EXPECT_EQ(bad_rows[k], 0);
    EXPECT_EQ(bad_states[k], 0);
  }
  EXPECT_EQ(TestHeap::live_blocks(), live);
}

}  // namespace
