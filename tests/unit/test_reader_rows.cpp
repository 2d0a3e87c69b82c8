// Decoding and delivering rows: PackBits packets, rows that end inside a
// packet, documents that end early, checkpoints and their answers, the user
// words, and a byte-at-a-time reading as the reference for every host call,
// position and row.
#include <climits>

#include "reference.h"
#include "test_reader_stream.h"

using namespace pntg_test;

namespace {

using State = std::array<uint8_t, VW_RESUME_SIZE>;

// Packets and the bytes they produce, side by side.
struct Packets {
  Bytes bytes;
  Bytes produced;
  uint8_t next = 1;

  Packets &Literal(size_t n) {  // n fresh bytes, 1 to 128
    bytes.push_back(static_cast<uint8_t>(n - 1));
    for (size_t k = 0; k < n; ++k, next = static_cast<uint8_t>(next * 5 + 3)) {
      bytes.push_back(next);
      produced.push_back(next);
    }
    return *this;
  }
  Packets &Run(size_t n, uint8_t value) {  // n copies, 2 to 129
    bytes.push_back(static_cast<uint8_t>(257 - n));
    bytes.push_back(value);
    produced.insert(produced.end(), n, value);
    return *this;
  }
  Row FirstRow() const {
    Row r;
    std::copy(produced.begin(), produced.begin() + VW_ROW_BYTES, r.begin());
    return r;
  }
};

// Nothing after RowBuffer in the private area is ever written.
void ExpectNothingStoredPastTheRow(Stream &s) {
  const size_t end = offsetof(PntgPrivate, RowBuffer) + VW_ROW_BYTES;
  for (size_t k = end; k < VW_PRIVATE_SIZE; ++k)
    ASSERT_EQ(s.proc->Private.Bytes[k], kGarbage) << "private byte " << k << " written";
}

// Captures the resume state at every checkpoint.
void RecordStates(Stream &s, std::vector<State> &states) {
  s.rec.on_event = [&s, &states](const Event &e) {
    if (e.id != SO_CHECKPOINT) return;
    s.rtns.VwStreamTell(s.c, s.proc);
    states.push_back(s.State());
  };
}

uint32_t SavedPos(const State &st) {
  uint32_t v;
  std::memcpy(&v, st.data(), sizeof v);
  return v;
}

const Row kMarker = Filled(0x5A);  // the row after the packets under test
const Bytes kMarkerPackets = {0xB9, 0x5A};

// Row 1 from `data`, then the marker row that follows it in the document.
void ExpectFirstRowThenMarker(Bytes data, const Row &first) {
  data.insert(data.end(), kMarkerPackets.begin(), kMarkerPackets.end());
  Stream s(WithHeader(data));
  s.Start();
  s.rec.answer = Recorder::StopAfterRow(2);
  s.Read();
  ASSERT_EQ(s.rec.rows.size(), 2u);
  EXPECT_EQ(s.rec.rows[0], first);
  EXPECT_EQ(s.rec.rows[1], kMarker);
}

struct PacketCase {
  const char *name;
  Packets packets;  // row 1
};

void PrintTo(const PacketCase &c, std::ostream *os) { *os << c.name; }

class ReaderPackets : public ::testing::TestWithParam<PacketCase> {};

// Row 1 is the first 72 bytes its packets produce, whatever the last packet
// produces beyond them is read and dropped, and row 2 begins at the header
// that follows.
TEST_P(ReaderPackets, RowAndWhereTheNextBegins) {
  const PacketCase &e = GetParam();
  // Decoded with the document ending right after row 2, and with more data
  // after it, so that a whole row's worth of data is in the buffer.
  for (bool more : {false, true}) {
    SCOPED_TRACE(more ? "more data after row 2" : "the document ends after row 2");
    Bytes data = e.packets.bytes;
    data.insert(data.end(), kMarkerPackets.begin(), kMarkerPackets.end());
    const size_t rows_end = data.size();
    if (more)
      for (int k = 0; k < 300; ++k) data.insert(data.end(), {0xB9, 0x00});
    Stream s(WithHeader(data));
    s.Start();
    std::vector<State> states;
    RecordStates(s, states);
    s.rec.answer = Recorder::StopAfterRow(2);
    EXPECT_EQ(s.Read(), 0);
    ASSERT_EQ(s.rec.rows.size(), 2u);
    EXPECT_EQ(Hex(s.rec.rows[0].data(), VW_ROW_BYTES), Hex(e.packets.FirstRow().data(), VW_ROW_BYTES));
    EXPECT_EQ(s.rec.rows[1], kMarker);
    EXPECT_EQ(SavedPos(states[0]), 512 + e.packets.bytes.size());
    EXPECT_EQ(SavedPos(states[1]), 512 + rows_end);
    ExpectNothingStoredPastTheRow(s);
  }
}

std::vector<PacketCase> PacketCases() {
  std::vector<PacketCase> cases = {
      {"Literal72", Packets().Literal(72)},
      {"Run129FillsTheRow", Packets().Run(129, 0xAB)},
      {"Run128", Packets().Run(128, 0x3C)},
      {"Literal128Drops56", Packets().Literal(128)},
      {"Exactly72DropsNothing", Packets().Literal(10).Run(62, 0x77)},
      {"MixedExactly72", Packets().Run(3, 0x01).Literal(5).Run(64, 0x02)},
      {"RunPastColumn72", Packets().Literal(70).Run(4, 0x11)},
      {"LiteralPastColumn72", Packets().Literal(60).Literal(20)},
      {"LiteralOf5PastColumn72", Packets().Literal(70).Literal(5)},
      {"Run129AtColumn71", Packets().Literal(71).Run(129, 0xEE)},
      {"Literal128AtColumn71", Packets().Literal(71).Literal(128)},
      {"Run2AtColumn71", Packets().Literal(71).Run(2, 0x44)},
  };
  Packets twos, ones;
  for (int k = 0; k < 36; ++k) twos.Run(2, static_cast<uint8_t>(k * 7));
  for (int k = 0; k < 72; ++k) ones.Literal(1);
  cases.push_back({"Run2Repeated", twos});
  cases.push_back({"Literal1Repeated", ones});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rows, ReaderPackets, ::testing::ValuesIn(PacketCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The same packets with their row placed across the first refill, at every
// offset that puts a packet header, a packet's bytes or the part of the last
// packet past column 72 on either side of it: the row is the same, and the
// bytes read and dropped still land nowhere past RowBuffer.
TEST_P(ReaderPackets, RowAcrossARefill) {
  const PacketCase &e = GetParam();
  const size_t length = e.packets.bytes.size();
  for (size_t before = 1; before <= length + 1; ++before) {
    SCOPED_TRACE(::testing::Message() << before << " bytes of the row before the refill");
    // Filler rows up to the place, each of a chosen size: literals of 73 to
    // 128 bytes, or a literal and a run.
    const size_t filler = PNTG_BLOCK_SIZE - 512 - before;
    Bytes data;
    size_t rows = 0;
    auto fillerRow = [&](size_t size) {  // 5 to 129 bytes
      Packets row;
      if (size >= 74)
        row.Literal(size - 1);
      else
        row.Literal(size - 3).Run(72 - (size - 3), 0x3C);
      data.insert(data.end(), row.bytes.begin(), row.bytes.end());
      ++rows;
    };
    size_t left = filler;
    for (; left > 133; left -= 129) fillerRow(129);
    if (left > 129) {
      fillerRow(66);
      left -= 66;
    }
    fillerRow(left);
    ASSERT_EQ(data.size(), filler);
    data.insert(data.end(), e.packets.bytes.begin(), e.packets.bytes.end());
    data.insert(data.end(), kMarkerPackets.begin(), kMarkerPackets.end());
    Stream s(WithHeader(data));
    s.Start();
    s.rec.answer = Recorder::StopAfterRow(rows + 2);
    EXPECT_EQ(s.Read(), 0);
    ASSERT_EQ(s.rec.rows.size(), rows + 2);
    EXPECT_EQ(Hex(s.rec.rows[rows].data(), VW_ROW_BYTES), Hex(e.packets.FirstRow().data(), VW_ROW_BYTES));
    EXPECT_EQ(s.rec.rows[rows + 1], kMarker);
    ExpectNothingStoredPastTheRow(s);
  }
}

TEST(ReaderRows, HeaderBytesGiveTheirCounts) {
  // Header byte -> bytes produced, checked by where the next row begins.
  const std::vector<std::pair<uint8_t, size_t>> runs = {{0x80, 129}, {0x81, 128}, {0xC0, 65}, {0xFE, 3}, {0xFF, 2}};
  for (const auto &[header, count] : runs) {
    SCOPED_TRACE(static_cast<int>(header));
    // Enough runs of `count` to pass column 72, then the marker row.
    Bytes data;
    const size_t packets = (VW_ROW_BYTES + count - 1) / count;
    for (size_t k = 0; k < packets; ++k) data.insert(data.end(), {header, 0x33});
    ExpectFirstRowThenMarker(data, Filled(0x33));
  }
  for (size_t n : {1, 2, 64, 127, 128}) {  // literal header n - 1
    SCOPED_TRACE(n);
    Packets p;
    while (p.produced.size() < VW_ROW_BYTES) p.Literal(n);
    ExpectFirstRowThenMarker(p.bytes, p.FirstRow());
  }
}

// Documents that end early: the missing bytes are 0xFF, every row after the
// end is two reads (a header and a value, both -1), and the section still
// ends with code 2 after row 720.
struct EndCase {
  const char *name;
  Bytes data;                       // the image data; the document ends with it
  std::vector<Row> rows;            // the leading rows
  std::vector<uint32_t> positions;  // the position after each leading row
};

class ReaderEarlyEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ReaderEarlyEnd, RowsPositionsAndReads) {
  const EndCase &e = GetParam();
  Stream s(WithHeader(e.data));
  s.Start();
  std::vector<State> states;
  RecordStates(s, states);
  EXPECT_EQ(s.Read(), 0);
  ASSERT_EQ(s.rec.rows.size(), size_t{VW_ROWS});
  ASSERT_EQ(states.size(), size_t{VW_ROWS});
  for (size_t k = 0; k < VW_ROWS; ++k) {
    const Row expected = k < e.rows.size() ? e.rows[k] : Filled(0xFF);
    const uint32_t position = k < e.positions.size()
                                  ? e.positions[k]
                                  : e.positions.back() + 2 * static_cast<uint32_t>(k + 1 - e.positions.size());
    ASSERT_EQ(s.rec.rows[k], expected) << "row " << k + 1;
    ASSERT_EQ(SavedPos(states[k]), position) << "row " << k + 1;
  }
  EXPECT_EQ(s.rec.events.back().id, SO_CHECKPOINT);
  EXPECT_EQ(s.rec.events.back().arg, SO_CHECKPOINT_SECTION);
  EXPECT_EQ(s.area()->RowsLeft, 0);
  EXPECT_TRUE(s.file.log.empty()) << "the one short block was read at open";
  ExpectNothingStoredPastTheRow(s);
}

std::vector<EndCase> EndCases() {
  Row five = Filled(0xFF);
  const Bytes literal20 = {0x13, 1, 2, 3, 4, 5};  // 20 announced, 5 present
  std::copy(literal20.begin() + 1, literal20.end(), five.begin());

  Packets l71 = Packets().Literal(71);
  Row r71 = Filled(0xFF);
  std::copy(l71.produced.begin(), l71.produced.end(), r71.begin());

  Packets l72 = Packets().Literal(72);
  Bytes l72_then_run_header = l72.bytes;
  l72_then_run_header.push_back(0xC0);

  return {
      {"EmptyImageData", {}, {}, {514}},
      {"Literal20HoldsFive", literal20, {five}, {512 + 21 + 2}},
      {"RunHeaderWithoutValue", {0x80}, {Filled(0xFF)}, {514}},
      // Column 71 at the end of the data: a run of 258 0xFF from there.
      {"EndsAtColumn71", l71.bytes, {r71}, {512 + 72 + 2}},
      {"EndsAfterRowOne", l72.bytes, {l72.FirstRow()}, {512 + 73}},
      {"EndsAfterRunHeader", l72_then_run_header, {l72.FirstRow(), Filled(0xFF)}, {512 + 73, 512 + 73 + 4}},
  };
}

INSTANTIATE_TEST_SUITE_P(Documents, ReaderEarlyEnd, ::testing::ValuesIn(EndCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------- checkpoints

TEST(ReaderCheckpoint, AlwaysZeroDeliversTheWholeImageInOneCall) {
  const Image image = PatternImage(5);
  Stream s(MakeDocument(image));
  s.Start();
  EXPECT_EQ(s.Read(), 0);
  EXPECT_EQ(s.rec.rows, image);
  EXPECT_EQ(s.area()->RowsLeft, 0);
  ASSERT_EQ(s.rec.events.size(), 2u * VW_ROWS);
  for (size_t k = 0; k < s.rec.events.size(); ++k) {
    const Event &e = s.rec.events[k];
    ASSERT_EQ(e.user1, reinterpret_cast<uintptr_t>(&s.rec));
    ASSERT_EQ(e.user2, s.rec.tag);
    if (k % 2 == 0) {
      ASSERT_EQ(e.id, SO_IMAGEROW) << k;
      ASSERT_EQ(e.address, s.area()->RowBuffer) << "the row is handed over in place";
    } else {
      ASSERT_EQ(e.id, SO_CHECKPOINT) << k;
      ASSERT_EQ(e.arg, k + 1 == s.rec.events.size() ? SO_CHECKPOINT_SECTION : SO_CHECKPOINT_ROW) << k;
      ASSERT_EQ(e.arg2, 0);
    }
  }
}

class ReaderStopAfter : public ::testing::TestWithParam<size_t> {};

TEST_P(ReaderStopAfter, PausesThenGoesOnWithTheNextRow) {
  const size_t n = GetParam();
  const Image image = NoiseImage(9);
  const std::vector<uint32_t> offsets = RowOffsets(image, 512);
  Stream s(MakeDocument(image));
  s.Start();
  s.rec.answer = Recorder::StopAfterRow(n);
  EXPECT_EQ(s.Read(), 0);
  ASSERT_EQ(s.rec.rows.size(), n);
  EXPECT_EQ(s.area()->RowsLeft, VW_ROWS - n);
  EXPECT_EQ(s.Tell(), offsets[n]) << "at the next row's first header";
  s.rec.events.clear();
  EXPECT_EQ(s.Read(), 0);
  ASSERT_FALSE(s.rec.events.empty());
  EXPECT_EQ(s.rec.events.front().id, SO_IMAGEROW);
  EXPECT_EQ(s.rec.rows, image);
  EXPECT_EQ(s.area()->RowsLeft, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReaderStopAfter, ::testing::Values(1, 2, 100, 360, 718, 719),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                           return "Row" + std::to_string(info.param);
                         });

class ReaderAnswer : public ::testing::TestWithParam<int32_t> {};

// Any nonzero answer to code 8 ends the call; the answer to code 2 changes
// nothing; a further call delivers nothing and calls nothing.
TEST_P(ReaderAnswer, NonzeroEndsTheCallAfterEachRow) {
  const Image image = PatternImage(21);
  Stream s(MakeDocument(image));
  s.Start();
  s.rec.answer = Recorder::Always(GetParam());
  for (size_t call = 1; call <= VW_ROWS; ++call) {
    ASSERT_EQ(s.Read(), 0);
    ASSERT_EQ(s.rec.rows.size(), call);
    ASSERT_EQ(s.area()->RowsLeft, VW_ROWS - call);
  }
  EXPECT_EQ(s.rec.rows, image);
  EXPECT_EQ(s.rec.events.back().arg, SO_CHECKPOINT_SECTION);
  const size_t events = s.rec.events.size();
  s.file.ClearLog();
  EXPECT_EQ(s.Read(), 0);
  EXPECT_EQ(s.rec.events.size(), events);
  EXPECT_TRUE(s.file.log.empty());
  EXPECT_EQ(s.area()->RowsLeft, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReaderAnswer, ::testing::Values(1, -1, INT32_MIN, INT32_MAX, 0x10000, 0x100),
                         [](const ::testing::TestParamInfo<int32_t> &info) {
                           const int64_t v = info.param;
                           return (v < 0 ? "Minus" : "Plus") + std::to_string(v < 0 ? -v : v);
                         });

TEST(ReaderCheckpoint, NoCheckpointRoutineDeliversTheWholeImage) {
  const Image image = NoiseImage(4);
  Stream s(MakeDocument(image));
  s.Start();
  s.rtns.VwSetSoRtn(SO_CHECKPOINT, nullptr, s.proc);
  EXPECT_EQ(s.Read(), 0);
  EXPECT_EQ(s.rec.rows, image);
  EXPECT_EQ(s.rec.Count(SO_CHECKPOINT), 0u);
  EXPECT_EQ(s.area()->RowsLeft, 0);
}

TEST(ReaderCheckpoint, ResumeStateWithOneRowLeft) {
  const Image image = PatternImage(8);
  Stream s(MakeDocument(image));
  s.Start();
  s.rec.answer = Recorder::StopAfterRow(5);
  s.Read();
  s.rtns.VwStreamTell(s.c, s.proc);
  State st = s.State();
  const uint16_t one = 1;
  std::memcpy(st.data() + 4, &one, sizeof one);
  s.rtns.VwSetData(st.data(), s.proc);
  EXPECT_EQ(s.rtns.VwStreamSeek(s.c, s.proc), 0);
  s.rec.events.clear();
  s.rec.rows.clear();
  EXPECT_EQ(s.Read(), 0);
  ASSERT_EQ(s.rec.rows.size(), 1u);
  EXPECT_EQ(s.rec.rows[0], image[5]);
  ASSERT_EQ(s.rec.events.size(), 2u);
  EXPECT_EQ(s.rec.events[1].id, SO_CHECKPOINT);
  EXPECT_EQ(s.rec.events[1].arg, SO_CHECKPOINT_SECTION);
  EXPECT_EQ(s.area()->RowsLeft, 0);
}

// Routines and user words are read from the Proc at every call: a host may
// change them from inside an output routine.
TEST(ReaderCheckpoint, RoutinesAndUserWordsTakenAfresh) {
  Stream s(MakeDocument(PatternImage(2)));
  s.Start();
  s.rec.on_event = [&s](const Event &e) {
    if (e.id != SO_CHECKPOINT) return;
    if (s.rec.rows.size() == 3) s.rtns.VwSetUser(reinterpret_cast<uintptr_t>(&s.rec), 0x77, s.proc);
    if (s.rec.rows.size() == 10) s.rtns.VwSetSoRtn(SO_IMAGEROW, nullptr, s.proc);
  };
  EXPECT_EQ(s.Read(), 0);
  EXPECT_EQ(s.rec.rows.size(), 10u);
  EXPECT_EQ(s.rec.Count(SO_CHECKPOINT), size_t{VW_ROWS});
  // Row 1, checkpoint 1, ..., checkpoint 3 carry the old words.
  for (size_t k = 0; k < s.rec.events.size(); ++k)
    ASSERT_EQ(s.rec.events[k].user2, k < 6 ? s.rec.tag : 0x77u) << "event " << k;
  EXPECT_EQ(s.area()->RowsLeft, 0);
}

// --------------------------------------------- the byte-at-a-time reference

// One row as the byte step gives it: the reference decoder over one PntgGetc
// per byte.
Row ReferenceRow(Stream &s) {
  Row out;
  pntg_test::ReferenceRow([&s] { return s.Getc(); }, out.data());
  return out;
}

struct Trace {
  std::vector<Row> rows;
  std::vector<State> states;
  std::vector<CallRecord> calls;
  int16_t left = 0;
  ptrdiff_t at = 0;
};

void ExpectSameTrace(const Trace &got, const Trace &want) {
  ASSERT_EQ(got.rows.size(), want.rows.size());
  ASSERT_EQ(got.states.size(), want.states.size());
  for (size_t k = 0; k < want.rows.size(); ++k) {
    if (got.rows[k] == want.rows[k] && got.states[k] == want.states[k]) continue;  // the first difference, if any
    ASSERT_EQ(got.rows[k], want.rows[k]) << "row " << k + 1;
    ASSERT_EQ(got.states[k], want.states[k]) << "resume state after row " << k + 1;
  }
  ASSERT_EQ(got.calls.size(), want.calls.size());
  for (size_t k = 0; k < want.calls.size(); ++k) {
    const CallRecord &g = got.calls[k], &w = want.calls[k];
    ASSERT_TRUE(g.kind == w.kind && g.a == w.a && g.b == w.b && g.actual == w.actual)
        << "host call " << k << ": " << CallName(g.kind) << "(" << g.a << ", " << g.b << ") gave " << g.actual
        << ", byte at a time: " << CallName(w.kind) << "(" << w.a << ", " << w.b << ") gave " << w.actual;
  }
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.at, want.at);
}

Trace ByteAtATime(const Bytes &doc) {
  Trace t;
  Stream s(doc, false);
  EXPECT_EQ(s.Open(), 0);
  s.rtns.VwStreamSection(s.c, s.proc);
  for (int k = 0; k < VW_ROWS; ++k) {
    t.rows.push_back(ReferenceRow(s));
    --s.area()->RowsLeft;
    s.rtns.VwStreamTell(s.c, s.proc);
    t.states.push_back(s.State());
  }
  t.calls = s.file.log;
  t.left = s.buf()->BufLeft;
  t.at = s.buf()->BufPtr - s.buf()->BufBase;
  return t;
}

Trace ThroughTheFilter(const Bytes &doc) {
  Trace t;
  Stream s(doc);
  EXPECT_EQ(s.Open(), 0);
  s.rtns.VwStreamSection(s.c, s.proc);
  RecordStates(s, t.states);
  s.Read();
  t.rows = s.rec.rows;
  t.calls = s.file.log;
  t.left = s.buf()->BufLeft;
  t.at = s.buf()->BufPtr - s.buf()->BufBase;
  return t;
}

// Rows of one literal packet of 128 bytes (129 bytes of data), or with
// `longest`, the row that takes the most data there can be: 71 literals of
// one byte and a literal of 128 (271 bytes).  They follow `lead` rows of two
// bytes each, so that as `lead` grows the block boundary at 4096 falls at
// every offset of such a row.
Bytes LongRows(size_t lead, bool macbinary, bool longest = false) {
  Bytes data;
  uint32_t seed = 0x1234567u + static_cast<uint32_t>(lead);
  auto literal = [&](int n) {
    data.push_back(static_cast<uint8_t>(n - 1));
    for (int k = 0; k < n; ++k) {
      seed = seed * 1103515245u + 12345u;
      data.push_back(static_cast<uint8_t>(seed >> 16));
    }
  };
  for (size_t row = 0; row < VW_ROWS; ++row) {
    if (row < lead) {
      data.insert(data.end(), {0xB9, 0x0F});
      continue;
    }
    if (longest)
      for (int k = 0; k < 71; ++k) literal(1);
    literal(128);
  }
  const Bytes doc = WithHeader(data);
  return macbinary ? WithMacBinary(doc) : doc;
}

TEST(ReaderReference, LiteralsAcrossEveryBlockBoundaryOffset) {
  for (bool macbinary : {false, true}) {
    for (size_t lead = 0; lead <= 129; ++lead) {
      SCOPED_TRACE(testing::Message() << "lead " << lead << (macbinary ? " with MacBinary" : ""));
      // Two boundaries are enough; the document then ends inside a packet.
      const Bytes whole = LongRows(lead, macbinary);
      const Bytes doc(whole.begin(), whole.begin() + 2 * PNTG_BLOCK_SIZE + 200);
      ExpectSameTrace(ThroughTheFilter(doc), ByteAtATime(doc));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ReaderReference, LongestRowsAcrossEveryBlockBoundaryOffset) {
  for (size_t lead = 0; lead < 271; ++lead) {
    SCOPED_TRACE(testing::Message() << "lead " << lead);
    const Bytes whole = LongRows(lead, false, true);
    const Bytes doc(whole.begin(), whole.begin() + 2 * PNTG_BLOCK_SIZE + 300);
    ExpectSameTrace(ThroughTheFilter(doc), ByteAtATime(doc));
    if (HasFatalFailure()) return;
  }
}

// Documents that end inside a packet, at and around block boundaries: at
// every byte for packets of 129 bytes, every few bytes for mixed packets.
TEST(ReaderReference, DocumentsEndingInsideAPacket) {
  struct Doc {
    Bytes bytes;
    size_t step;
  };
  const std::vector<Doc> docs = {{LongRows(0, false), 1},
                                 {LongRows(0, false, true), 1},
                                 {MakeDocument(NoiseImage(17)), 5},
                                 {WithMacBinary(MakeDocument(PatternImage(17))), 5}};
  for (size_t d = 0; d < docs.size(); ++d) {
    std::vector<size_t> cuts = {0, 65, 511, 512, 513, 600};
    for (size_t base : {4096u, 8192u})
      for (size_t k = base - 131; k <= base + 131; k += docs[d].step) cuts.push_back(k);
    for (size_t cut : cuts) {
      if (cut > docs[d].bytes.size()) continue;
      SCOPED_TRACE(testing::Message() << "document " << d << " cut at " << cut);
      const Bytes doc(docs[d].bytes.begin(), docs[d].bytes.begin() + static_cast<long>(cut));
      ExpectSameTrace(ThroughTheFilter(doc), ByteAtATime(doc));
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
