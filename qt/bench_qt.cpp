// bench_qt.cpp - what reading a MacPaint document through QImageReader and
// the plugin costs, beside reading the same picture as a 1-bit PNG through
// Qt's own PNG reader, side by side in one run.
//
// For each document (the corpus, or our sample without it), from memory:
//   "pntg/<doc>"        QImageReader over a QBuffer, format "pntg": the
//                       plugin peeks, the core identifies and unwraps, the
//                       filter decodes the rows into the QImage;
//   "png/<doc>"         the same picture written as a 1-bit PNG by Qt,
//                       read the same way with format "png";
//   "pntg-found/<doc>"  and "png-found/<doc>": no format given, so that Qt
//                       asks its plugins by content (the plugin's canRead
//                       runs for the PNG too).
// Before anything is timed each PNG is read back and checked against the
// plugin's picture.  The table after the runs gives pntg / png for both
// ways, from the fastest repetition of each.
//
//   pntg_qtN_bench [--benchmark_repetitions=N ...] [DOCUMENT...]
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cstdio>
#include <string>
#include <vector>

#include "fastest_runs.h"

namespace {

struct Document {
  std::string name;
  QByteArray macpaint;
  QByteArray png;
};

QImage Read(const QByteArray &bytes, const char *format) {
  QByteArray copy = bytes;  // shares the data; QBuffer wants a non-const array
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  return reader.read();
}

void ReadBench(benchmark::State &state, const QByteArray *bytes, const char *format) {
  for (auto _ : state) {
    QImage image = Read(*bytes, format);
    if (image.isNull()) {
      state.SkipWithError("not read");
      return;
    }
    benchmark::DoNotOptimize(image.constBits());
  }
}

void Pntg(benchmark::State &state, const Document *d) { ReadBench(state, &d->macpaint, "pntg"); }
void Png(benchmark::State &state, const Document *d) { ReadBench(state, &d->png, "png"); }
void PntgFound(benchmark::State &state, const Document *d) { ReadBench(state, &d->macpaint, nullptr); }
void PngFound(benchmark::State &state, const Document *d) { ReadBench(state, &d->png, nullptr); }

bool Same(const QImage &a, const QImage &b) {
  return a.convertToFormat(QImage::Format_Grayscale8) == b.convertToFormat(QImage::Format_Grayscale8);
}

class Table : public FastestRuns {
 public:
  using FastestRuns::FastestRuns;
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %10s %10s %7s   %10s %10s %7s\n", "document", "pntg us", "png us", "ratio", "found us",
                "png us", "ratio");
    for (const std::string &doc : order_) {
      auto &t = times_[doc];
      std::printf("%-28s %10.1f %10.1f %7.2f   %10.1f %10.1f %7.2f\n", doc.c_str(), t["pntg"], t["png"],
                  t["png"] > 0 ? t["pntg"] / t["png"] : 0.0, t["pntg-found"], t["png-found"],
                  t["png-found"] > 0 ? t["pntg-found"] / t["png-found"] : 0.0);
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  QCoreApplication app(argc, argv);
  // The plugin of this build, before the installed ones.
  QCoreApplication::addLibraryPath(QStringLiteral(PNTG_QT_PLUGIN_BUILD_DIR));

  QStringList paths = app.arguments().mid(1);
  if (paths.isEmpty()) {
    const QDir corpus(QStringLiteral(PNTG_BENCH_CORPUS));
    for (const QString &f : corpus.entryList({QStringLiteral("*.mac")}, QDir::Files, QDir::Name))
      paths << corpus.filePath(f);
    if (paths.isEmpty()) paths << QStringLiteral(PNTG_BENCH_SAMPLE);
  }

  std::vector<Document> docs;
  docs.reserve(static_cast<size_t>(paths.size()));
  for (const QString &path : paths) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::fprintf(stderr, "cannot read %s\n", qPrintable(path)), 1;
    Document d;
    d.name = QFileInfo(path).completeBaseName().toStdString();
    d.macpaint = f.readAll();
    const QImage picture = Read(d.macpaint, "pntg");
    if (picture.isNull() || picture.format() != QImage::Format_Mono)
      return std::fprintf(stderr, "%s: not read by the plugin as a 1-bit picture\n", qPrintable(path)), 1;
    QBuffer out(&d.png);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "png");
    if (!writer.write(picture)) return std::fprintf(stderr, "%s: no PNG written\n", qPrintable(path)), 1;
    const QImage back = Read(d.png, "png");
    if (back.depth() != 1 || !Same(picture, back))
      return std::fprintf(stderr, "%s: the PNG does not read back as the same 1-bit picture\n", qPrintable(path)), 1;
    docs.push_back(d);
  }

  std::vector<std::string> order;
  for (const Document &d : docs) {
    order.push_back(d.name);
    AddFastest("pntg/" + d.name, Pntg, &d);
    AddFastest("png/" + d.name, Png, &d);
    AddFastest("pntg-found/" + d.name, PntgFound, &d);
    AddFastest("png-found/" + d.name, PngFound, &d);
  }
  Table table(order);
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
