// bench_identify.cpp - what identification costs beside one decode of the
// same document.
//
// For each document, side by side in one run:
//   "identify/<doc>"  pntg_identify: the containers tried, the packets
//                     scanned, the verdict;
//   "prepare/<doc>"   everything the host core does before the filter:
//                     identification, unwrapping, and the re-cut where one
//                     is needed (a document handed over in place is not
//                     copied);
//   "decode/<doc>"    one decode of those bytes by the filter through the
//                     routine table over the in-memory host file (the tests'
//                     calling-sequence driver), rows copied out;
//   "whole/<doc>"     pntg_decode, all of it together, for reference.
// The table after the runs gives prepare / decode per document, from the
// fastest repetition of each (the noise of a shared machine only adds time).
//
// Documents: our sample as a bare fork, in MacBinary II (type PNTG, handed
// over as it is), AppleSingle and BinHex 4.0; the sample packed as one stream
// across the row ends (re-cut); and the corpus documents when the corpus is
// there.  Before anything is timed each document's picture through
// pntg_decode is checked against the filter's reading of what Prepare hands
// over, and the stream's against the sample's own picture.
//
// Two files that are refused, the worst cases of identification, timed
// beside the sample's decode: "cr", as many CR bytes as the sample's BinHex
// text has bytes (each is a line for the intro line's search), and
// "unclosed", that text cut before its closing colon (read to its end before
// it fails).  Each is checked to be refused for the reason it stands for.
//
// And BinHex by each way this build and processor have: "hqx-portable"
// (the scalar text decoder and the CRCs from tables, what every other
// processor and a build without PNTG_HOST_SIMD run), "hqx-scalar",
// "hqx-ssse3", "hqx-avx2" (the text so, the CRCs by the fastest way), and
// "hqx-crc-table" (the fastest text path, the CRCs from tables): what
// DecodeBinHex alone costs for sample.hqx, in the second table, with what
// prepare / decode comes to by each (the run's prepare of sample.hqx, less
// its own DecodeBinHex, plus that path's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document.h"
#include "fastest_runs.h"
#include "fixtures.h"
#include "identify.h"
#include "mem_file.h"
#include "pntg_host.h"
#include "sequence.h"
#include "vs_pntg.h"
#include "wrappers/kernels.h"

namespace {

using fixtures::Bytes;
using pntg_test::MemFile;
using pntg_test::Sequence;

constexpr size_t kRows = PNTG_HEIGHT;
constexpr size_t kRow = PNTG_ROW_BYTES;

struct Document {
  std::string name;
  Bytes bytes;
  Bytes handed;         // what Prepare hands the filter
  const char *refused;  // a worst case: the words its reason must hold; null for a document
};

// One way of decoding BinHex, timed on sample.hqx.
struct Path {
  std::string kind;
  pntg::TextPath text;
  pntg::CrcPath crc;
  const Document *doc;
};

struct Sink {
  uint8_t *out = nullptr;
  size_t rows = 0;
};

int32_t CopyRow(const uint8_t *row, uintptr_t user1, uintptr_t) {
  auto *sink = reinterpret_cast<Sink *>(user1);
  if (sink->rows < kRows) std::memcpy(sink->out + sink->rows * kRow, row, kRow);
  ++sink->rows;
  return 0;
}

int32_t GoOn(int32_t, int32_t, uintptr_t, uintptr_t) { return 0; }

Sequence::Hooks Attach(Sink *sink) {
  Sequence::Hooks hooks;
  hooks.attach = [sink](Sequence &s) {
    if (s.c == nullptr) return;
    s.rtns.VwSetUser(reinterpret_cast<uintptr_t>(sink), 0, s.proc);
    s.rtns.VwSetSoRtn(SO_IMAGEROW, VW_SO_RTN(&CopyRow), s.proc);
    s.rtns.VwSetSoRtn(SO_CHECKPOINT, VW_SO_RTN(&GoOn), s.proc);
  };
  return hooks;
}

const PntgHost *Host() {
  static PntgHost *host = [] {
    PntgHost *h = nullptr;
    char why[256] = "";
    if (pntg_host_from_entry(reinterpret_cast<PntgGetRtnsFn>(VwGetRtns), &h, why, sizeof why) != PNTG_OK) {
      std::fprintf(stderr, "%s\n", why);
    }
    return h;
  }();
  return host;
}

// The filter's picture of bytes handed to it as they are.
Bytes FilterPicture(const Bytes &bytes) {
  Bytes out(kRows * kRow, 0);
  MemFile file(bytes);
  Sink sink{out.data(), 0};
  Sequence seq(pntg_test::Routines(), file.handle(), Attach(&sink));
  if (seq.Run() != 0 || sink.rows != kRows) return {};
  return out;
}

Bytes HostPicture(const Bytes &bytes) {
  Bytes out(kRows * kRow, 0);
  PntgIdentity id;
  if (pntg_decode(Host(), bytes.data(), bytes.size(), nullptr, nullptr, 0, 0, out.data(), nullptr, nullptr, &id) !=
      PNTG_OK) {
    return {};
  }
  return out;
}

std::vector<Document> Documents(int *failures) {
  std::vector<Document> docs;
  Bytes sample = fixtures::ReadAll(PNTG_BENCH_SAMPLE);
  Bytes picture = FilterPicture(sample);
  if (picture.empty()) {
    std::fprintf(stderr, "cannot read the sample %s\n", PNTG_BENCH_SAMPLE);
    ++*failures;
    return docs;
  }
  Bytes hqx = fixtures::BinHex(sample, static_cast<uint32_t>(sample.size()));
  docs.push_back({"sample", sample, {}, nullptr});
  docs.push_back({"sample.bin", fixtures::MacBinaryII(sample), {}, nullptr});
  docs.push_back({"sample.as", fixtures::AppleSingle(sample), {}, nullptr});
  docs.push_back({"sample.hqx", hqx, {}, nullptr});
  docs.push_back({"stream", fixtures::StreamDocument(sample, picture), {}, nullptr});
  for (const char *file : {"ciderpress2_escherwater.mac", "twelvemonkeys_marbles.mac", "twelvemonkeys_porsches.mac"}) {
    Bytes b = fixtures::ReadAll(std::string(PNTG_BENCH_CORPUS) + "/" + file);
    if (!b.empty()) docs.push_back({std::string(file).substr(0, std::strlen(file) - 4), b, {}, nullptr});
  }
  docs.push_back({"cr", Bytes(hqx.size(), '\r'), {}, "text"});
  docs.push_back({"unclosed",
                  Bytes(hqx.begin(), hqx.begin() + (hqx.rend() - std::find(hqx.rbegin(), hqx.rend(), ':') - 1)),
                  {},
                  "without its closing colon"});
  for (Document &d : docs) {
    PntgIdentity id;
    if (d.refused != nullptr) {
      pntg::Handed handed;
      int status = pntg::Prepare(d.bytes.data(), d.bytes.size(), nullptr, nullptr, 0, 0, &id, &handed);
      if (status == PNTG_OK || std::strstr(id.reason, d.refused) == nullptr) {
        std::fprintf(stderr, "%s: not refused for its reason: %s\n", d.name.c_str(), id.reason);
        ++*failures;
      }
      std::printf("%-24s %7zu bytes, refused: %s\n", d.name.c_str(), d.bytes.size(), id.reason);
      continue;
    }
    pntg::Handed handed;
    if (pntg::Prepare(d.bytes.data(), d.bytes.size(), nullptr, nullptr, 0, 0, &id, &handed) != PNTG_OK) {
      std::fprintf(stderr, "%s: not taken for MacPaint: %s\n", d.name.c_str(), id.reason);
      ++*failures;
      continue;
    }
    d.handed = handed.Read();
    Bytes host = HostPicture(d.bytes);
    if (host.empty() || host != FilterPicture(d.handed)) {
      std::fprintf(stderr, "%s: pntg_decode and the filter's reading of what it is handed differ\n", d.name.c_str());
      ++*failures;
    }
    if (d.name.rfind("sample", 0) == 0 || d.name == "stream") {
      if (host != picture) {
        std::fprintf(stderr, "%s: not the sample's picture\n", d.name.c_str());
        ++*failures;
      }
    }
    if ((d.name == "stream") != (id.realigned_rows > 0)) {
      std::fprintf(stderr, "%s: re-cut %d rows\n", d.name.c_str(), id.realigned_rows);
      ++*failures;
    }
    std::printf("%-24s %7zu bytes, %-12s %3d rows re-cut, checked\n", d.name.c_str(), d.bytes.size(),
                pntg_container_name(id.container), id.realigned_rows);
  }
  return docs;
}

// ------------------------------------------------------------ benchmarks

void BenchIdentify(benchmark::State &state, const Document *d) {
  PntgIdentity id;
  for (auto _ : state) {
    pntg_identify(d->bytes.data(), d->bytes.size(), nullptr, nullptr, 0, &id);
    benchmark::DoNotOptimize(&id);
  }
}

void BenchPrepare(benchmark::State &state, const Document *d) {
  PntgIdentity id;
  pntg::Handed handed;
  for (auto _ : state) {
    pntg::Prepare(d->bytes.data(), d->bytes.size(), nullptr, nullptr, 0, 0, &id, &handed);
    benchmark::DoNotOptimize(handed.bytes);
    benchmark::ClobberMemory();
  }
}

void BenchDecode(benchmark::State &state, const Document *d) {
  MemFile file(d->handed);
  Bytes out(kRows * kRow);
  Sink sink{out.data(), 0};
  Sequence seq(pntg_test::Routines(), file.handle(), Attach(&sink));
  bool ok = seq.Begin();
  for (auto _ : state) {
    if (!ok) break;
    file.pos = 0;
    file.log.clear();
    sink.rows = 0;
    ok = seq.Open() == 0;
    if (!ok) break;
    seq.Section();
    seq.Read();
    seq.Close();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  seq.Finish();
  if (!ok || sink.rows != kRows) state.SkipWithError("the filter did not deliver 720 rows");
}

void BenchBinHex(benchmark::State &state, const Path *p) {
  pntg::BinHex hqx;
  for (auto _ : state) {
    pntg::DecodeBinHexUsing(p->text, p->crc, p->doc->bytes.data(), p->doc->bytes.size(), &hqx, pntg::kBinHexCap);
    benchmark::DoNotOptimize(hqx.decoded.data());
    benchmark::ClobberMemory();
  }
  if (!hqx.damage.empty() || hqx.decoded.empty()) state.SkipWithError("sample.hqx not decoded");
}

void BenchWhole(benchmark::State &state, const Document *d) {
  Bytes out(kRows * kRow);
  PntgIdentity id;
  for (auto _ : state) {
    pntg_decode(Host(), d->bytes.data(), d->bytes.size(), nullptr, nullptr, 0, 0, out.data(), nullptr, nullptr, &id);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// ------------------------------------------------------------ the table

class RatioReporter : public FastestRuns {
 public:
  using FastestRuns::FastestRuns;

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-24s %10s %10s %10s %10s %16s\n", "document", "identify", "prepare", "decode", "whole",
                "prepare/decode");
    auto &sample = times_["sample"];
    for (const std::string &doc : order_) {
      auto &t = times_[doc];
      if (t.count("prepare") == 0) continue;
      if (t.count("decode") == 0) {
        // A worst case: beside the sample's decode.
        if (sample.count("decode") == 0) continue;
        std::printf("%-24s %8.1fus %8.1fus %8.1fus* %8s %16.2f\n", doc.c_str(), t["identify"], t["prepare"],
                    sample["decode"], "-", t["prepare"] / sample["decode"]);
        continue;
      }
      std::printf("%-24s %8.1fus %8.1fus %8.1fus %8.1fus %16.2f\n", doc.c_str(), t["identify"], t["prepare"],
                  t["decode"], t["whole"], t["prepare"] / t["decode"]);
    }
    std::printf("(* refused: the sample's decode)\n");
    auto &hqx = times_["sample.hqx"];
    if (hqx.count("decode") == 0) return;
    // The path prepare took: the widest there is.
    double own = 0;
    for (const char *kind : {"hqx-portable", "hqx-scalar", "hqx-ssse3", "hqx-avx2"}) {
      if (hqx.count(kind) != 0) own = hqx[kind];
    }
    std::printf("\n%-24s %14s %18s %16s\n", "sample.hqx by", "DecodeBinHex", "over one decode", "prepare/decode");
    for (const char *kind : {"hqx-portable", "hqx-scalar", "hqx-ssse3", "hqx-avx2", "hqx-crc-table"}) {
      if (hqx.count(kind) == 0) continue;
      std::printf("%-24s %12.1fus %18.2f %16.2f\n", kind, hqx[kind], hqx[kind] / hqx["decode"],
                  (hqx["prepare"] - own + hqx[kind]) / hqx["decode"]);
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (Host() == nullptr) return 1;
  int failures = 0;
  static const std::vector<Document> docs = Documents(&failures);
  if (failures != 0 || docs.empty()) {
    std::fprintf(stderr, "%d checks failed: nothing timed\n", failures);
    return 1;
  }
  std::vector<std::string> order;
  static std::vector<Path> paths;
  for (const Document &d : docs) {
    AddFastest("identify/" + d.name, BenchIdentify, &d);
    AddFastest("prepare/" + d.name, BenchPrepare, &d);
    if (d.refused == nullptr) {
      AddFastest("decode/" + d.name, BenchDecode, &d);
      AddFastest("whole/" + d.name, BenchWhole, &d);
    }
    order.push_back(d.name);
    if (d.name != "sample.hqx") continue;
    using pntg::CrcPath;
    using pntg::TextPath;
    const CrcPath crc = pntg::HasCrcPath(CrcPath::kFolded) ? CrcPath::kFolded : CrcPath::kTable;
    TextPath best = TextPath::kScalar;
    paths.push_back({"hqx-portable", TextPath::kScalar, CrcPath::kTable, &d});
    for (auto text : {std::make_pair("hqx-scalar", TextPath::kScalar), std::make_pair("hqx-ssse3", TextPath::kSsse3),
                      std::make_pair("hqx-avx2", TextPath::kAvx2)}) {
      if (!pntg::HasTextPath(text.second)) continue;
      best = text.second;
      if (crc == CrcPath::kTable && text.second == TextPath::kScalar) continue;  // hqx-portable
      paths.push_back({text.first, text.second, crc, &d});
    }
    if (crc != CrcPath::kTable && best != TextPath::kScalar) {
      paths.push_back({"hqx-crc-table", best, CrcPath::kTable, &d});
    }
  }
  for (const Path &p : paths) AddFastest(p.kind + "/" + p.doc->name, BenchBinHex, &p);
  RatioReporter reporter(order);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
