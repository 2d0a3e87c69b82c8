/*
 * read_check.cpp - one check of the Qt image format plugin, as a program
 * that reads pictures with QImageReader sees it.  reader_test.sh runs it
 * once for each case, with QT_PLUGIN_PATH at an installed prefix; it never
 * loads the plugin by itself, so what it sees is what Qt chose.
 *
 *   read_check good FILE PBM [KEY=VALUE...]   read as MacPaint, pixels equal to the
 *                                             PBM, the texts given; by its path, from
 *                                             an open file (left where it was by
 *                                             canRead), and as bytes with format pntg
 *                                             (file:KEY=VALUE: not as bytes)
 *   read_check content FILE yes|no            as bytes alone, no name: read as MacPaint
 *                                             (pixels checked by the good run) or not
 *   read_check bad FILE                       refused: no picture, and the plugin's one
 *                                             line on the log, printed
 *   read_check refused FILE                   no picture; one line on the log when the
 *                                             plugin took the file
 *   read_check foreign FILE W H               not read by the plugin; read by another
 *                                             reader at W x H, or by none when W is 0
 *   read_check volume FILE TITLE=PBM...       a volume's documents, each the PBM of
 *                                             its title: imageCount, jumpToImage and
 *                                             reading on
 *   read_check formats [ENTRY]                image/x-macpaint and pntg are listed, and
 *                                             the KDE service ENTRY names them
 *
 * Exit status 0 when the check holds, 1 when it does not (saying why on
 * standard output), 2 for a usage error.
 */
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QSet>
#include <QSettings>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstring>

namespace {

QStringList gLog;  // what the plugin wrote to its logging category

void Collect(QtMsgType, const QMessageLogContext &context, const QString &message) {
  if (context.category != nullptr && std::strcmp(context.category, "vs_pntg.qt") == 0) gLog << message;
}

int gFailures = 0;

void Check(bool ok, const QString &what) {
  if (!ok) {
    std::printf("FAIL %s\n", qPrintable(what));
    ++gFailures;
  }
}

// A raw PBM (P4) of 576 x 720 as one byte a pixel, 1 black.
QByteArray ReadPbm(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = f.readAll();
  int fields = 0, at = 0, value[3] = {};
  while (fields < 3 && at < data.size()) {
    while (at < data.size() && QChar::fromLatin1(data[at]).isSpace()) ++at;
    if (at < data.size() && data[at] == '#') {
      while (at < data.size() && data[at] != '\n') ++at;
      continue;
    }
    const int start = at;
    while (at < data.size() && !QChar::fromLatin1(data[at]).isSpace()) ++at;
    const QByteArray field = data.mid(start, at - start);
    value[fields] = fields == 0 ? (field == "P4" ? 4 : -1) : field.toInt();
    ++fields;
  }
  if (value[0] != 4 || value[1] != 576 || value[2] != 720 || data.size() < at + 1 + 72 * 720) return {};
  QByteArray pixels(576 * 720, 0);
  const auto *bits = reinterpret_cast<const unsigned char *>(data.constData() + at + 1);
  for (int i = 0; i < 576 * 720; ++i) pixels[i] = static_cast<char>((bits[i / 8] >> (7 - i % 8)) & 1);
  return pixels;
}

// Whether image is the picture: 576 x 720, each pixel black or white as
// the PBM has it.  Says where the first difference is.
bool SamePicture(const QImage &image, const QByteArray &want, const QString &what) {
  if (image.size() != QSize(576, 720)) {
    Check(false, QStringLiteral("%1: %2 x %3, not 576 x 720").arg(what).arg(image.width()).arg(image.height()));
    return false;
  }
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  for (int y = 0; y < 720; ++y) {
    const uchar *line = gray.constScanLine(y);
    for (int x = 0; x < 576; ++x) {
      const bool black = line[x] < 128;
      if (line[x] != 0 && line[x] != 255) {
        Check(false, QStringLiteral("%1: pixel (%2, %3) is gray %4").arg(what).arg(x).arg(y).arg(line[x]));
        return false;
      }
      if (black != (want[y * 576 + x] == 1)) {
        Check(false, QStringLiteral("%1: pixel (%2, %3) differs from pntg-convert's").arg(what).arg(x).arg(y));
        return false;
      }
    }
  }
  return true;
}

// The options a viewer asks before reading, then the picture.
void ReadGood(QImageReader &reader, const QByteArray &want, const QStringList &given, const QString &what, bool file) {
  // A text given as file:KEY=VALUE holds only where the plugin sees the
  // file (its "._" sidecar beside it), not for its bytes alone.
  QStringList texts;
  for (const QString &kv : given) {
    if (!kv.startsWith(QLatin1String("file:")))
      texts << kv;
    else if (file)
      texts << kv.mid(5);
  }
  Check(reader.canRead(), what + QStringLiteral(": canRead is false: ") + reader.errorString());
  Check(reader.format() == "pntg",
        what + QStringLiteral(": format is \"%1\"").arg(QString::fromLatin1(reader.format())));
  Check(reader.size() == QSize(576, 720), what + QStringLiteral(": size before reading is wrong"));
  Check(reader.imageFormat() == QImage::Format_Mono, what + QStringLiteral(": imageFormat is not Format_Mono"));
  Check(reader.imageCount() == 1, what + QStringLiteral(": imageCount is %1, not 1").arg(reader.imageCount()));
  for (const QString &kv : texts) {
    const QString key = kv.section(QLatin1Char('='), 0, 0), value = kv.section(QLatin1Char('='), 1);
    Check(reader.text(key) == value,
          what + QStringLiteral(": text %1 before reading is \"%2\", not \"%3\"").arg(key, reader.text(key), value));
  }
  const QImage image = reader.read();
  Check(!image.isNull(),
        what + QStringLiteral(": not read: ") + reader.errorString() + QLatin1Char(' ') + gLog.join(QLatin1Char(' ')));
  if (image.isNull()) return;
  Check(image.format() == QImage::Format_Mono, what + QStringLiteral(": the image is not Format_Mono"));
  SamePicture(image, want, what);
  for (const QString &kv : texts) {
    const QString key = kv.section(QLatin1Char('='), 0, 0), value = kv.section(QLatin1Char('='), 1);
    Check(image.text(key) == value,
          what + QStringLiteral(": the image's text %1 is \"%2\", not \"%3\"").arg(key, image.text(key), value));
  }
  Check(!reader.canRead(), what + QStringLiteral(": canRead after the only image"));
  Check(gLog.isEmpty(), what + QStringLiteral(": the plugin logged: ") + gLog.join(QLatin1Char(' ')));
}

QByteArray Slurp(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int Good(const QString &path, const QString &pbm, const QStringList &texts) {
  const QByteArray want = ReadPbm(pbm);
  if (want.isEmpty()) return std::printf("cannot read the PBM %s\n", qPrintable(pbm)), 2;
  {
    QImageReader reader(path);
    ReadGood(reader, want, texts, QStringLiteral("by path"), true);
  }
  {
    // canRead peeks: the device is where it was, and the read still works.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::printf("cannot open %s\n", qPrintable(path)), 2;
    QImageReader reader(&file);
    const bool can = reader.canRead();
    Check(can && file.pos() == 0, QStringLiteral("open file: canRead %1, position %2 after it")
                                      .arg(can ? QStringLiteral("true") : QStringLiteral("false"))
                                      .arg(file.pos()));
    ReadGood(reader, want, texts, QStringLiteral("open file"), true);
  }
  {
    QByteArray bytes = Slurp(path);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "pntg");
    ReadGood(reader, want, texts, QStringLiteral("bytes with format pntg"), false);
  }
  return gFailures == 0 ? 0 : 1;
}

int Content(const QString &path, bool expect) {
  QByteArray bytes = Slurp(path);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The format is the handler's while it can read: asked before reading.
  const QByteArray format = reader.format();
  const QImage image = reader.read();
  const bool ours = !image.isNull() && format == "pntg";
  Check(ours == expect,
        QStringLiteral("bytes alone: %1 as MacPaint (format \"%2\")")
            .arg(ours ? QStringLiteral("read") : QStringLiteral("not read"), QString::fromLatin1(format)));
  return gFailures == 0 ? 0 : 1;
}

int Bad(const QString &path) {
  // By its .mac name and with the format pntg: the plugin takes the file,
  // makes no picture, and says why in one line.
  for (const QByteArray &format : {QByteArray(), QByteArray("pntg")}) {
    gLog.clear();
    QImageReader reader(path, format);
    const QString what = format.isEmpty() ? QStringLiteral("by its name") : QStringLiteral("with format pntg");
    Check(reader.format() == "pntg", what + QStringLiteral(": not taken by the plugin"));
    const QImage image = reader.read();
    Check(image.isNull(), what + QStringLiteral(": a picture was made of it"));
    Check(gLog.size() == 1, what + QStringLiteral(": %1 lines on the log, not one").arg(gLog.size()));
  }
  for (const QString &line : gLog) std::printf("%s\n", qPrintable(line));
  return gFailures == 0 ? 0 : 1;
}

int Refused(const QString &path) {
  QImageReader reader(path);
  const bool taken = reader.format() == "pntg";
  const QImage image = reader.read();
  Check(image.isNull(), QStringLiteral("a picture was made of it"));
  Check(gLog.size() == (taken ? 1 : 0), QStringLiteral("%1 lines on the log").arg(gLog.size()));
  return gFailures == 0 ? 0 : 1;
}

int Foreign(const QString &path, int width, int height) {
  QImageReader reader(path);
  Check(reader.format() != "pntg", QStringLiteral("taken by the MacPaint plugin"));
  const QImage image = reader.read();
  if (width == 0) {
    Check(image.isNull(), QStringLiteral("read by %1 as %2 x %3")
                              .arg(QString::fromLatin1(reader.format()))
                              .arg(image.width())
                              .arg(image.height()));
  } else {
    Check(image.size() == QSize(width, height),
          QStringLiteral("not read as a %1 x %2 picture: %3").arg(width).arg(height).arg(reader.errorString()));
  }
  Check(gLog.isEmpty(), QStringLiteral("the plugin logged: ") + gLog.join(QLatin1Char(' ')));
  return gFailures == 0 ? 0 : 1;
}

int Volume(const QString &path, const QStringList &documents) {
  // The documents by title: the order is the core's, and not fixed here.
  QMap<QString, QByteArray> wants;
  for (const QString &d : documents) {
    const QByteArray want = ReadPbm(d.section(QLatin1Char('='), 1));
    if (want.isEmpty()) return std::printf("cannot read the PBM in %s\n", qPrintable(d)), 2;
    wants.insert(d.section(QLatin1Char('='), 0, 0), want);
  }
  const int n = wants.size();
  const auto title = QStringLiteral("Title");
  {
    QImageReader reader(path);
    Check(reader.canRead() && reader.format() == "pntg", QStringLiteral("not taken by the plugin"));
    Check(reader.imageCount() == n, QStringLiteral("imageCount is %1, not %2").arg(reader.imageCount()).arg(n));
    Check(!reader.jumpToImage(n), QStringLiteral("jumpToImage past the last document succeeded"));
  }
  // Each image by jumpToImage, backwards so that the order is the reader's
  // doing; a reader of its own for each, since QImageReader keeps the first
  // texts it was given.
  QSet<QString> seen;
  for (int i = n - 1; i >= 0; --i) {
    QImageReader reader(path);
    Check(reader.jumpToImage(i), QStringLiteral("jumpToImage(%1) failed").arg(i));
    Check(reader.currentImageNumber() == i,
          QStringLiteral("currentImageNumber is %1 after jumpToImage(%2)").arg(reader.currentImageNumber()).arg(i));
    const QString before = reader.text(title);
    const QString what = QStringLiteral("image %1 (\"%2\")").arg(i).arg(before);
    Check(wants.contains(before) && !seen.contains(before), what + QStringLiteral(": not one of the documents"));
    seen.insert(before);
    const QImage image = reader.read();
    Check(!image.isNull(), what + QStringLiteral(": not read"));
    if (image.isNull() || !wants.contains(before)) continue;
    Check(image.text(title) == before, what + QStringLiteral(": titled \"%1\" once read").arg(image.text(title)));
    SamePicture(image, wants[before], what);
  }
  {
    // Reading on while canRead holds gives each document once.
    QImageReader reader(path);
    QSet<QString> seen;
    int read = 0;
    while (reader.canRead() && read <= n) {
      const QImage image = reader.read();
      if (image.isNull()) break;
      ++read;
      const QString got = image.text(title);
      Check(wants.contains(got) && !seen.contains(got), QStringLiteral("reading on: \"%1\" unexpected").arg(got));
      seen.insert(got);
      if (wants.contains(got)) SamePicture(image, wants[got], QStringLiteral("reading on, \"%1\"").arg(got));
    }
    Check(read == n, QStringLiteral("reading on gave %1 images, not %2").arg(read).arg(n));
  }
  Check(gLog.isEmpty(), QStringLiteral("the plugin logged: ") + gLog.join(QLatin1Char(' ')));
  return gFailures == 0 ? 0 : 1;
}

int Formats(const QString &entry) {
  Check(QImageReader::supportedMimeTypes().contains("image/x-macpaint"),
        QStringLiteral("supportedMimeTypes lacks image/x-macpaint"));
  for (const char *f : {"pntg", "mac", "pnt", "macp"})
    Check(QImageReader::supportedImageFormats().contains(f),
          QStringLiteral("supportedImageFormats lacks %1").arg(QString::fromLatin1(f)));
  Check(QImageReader::imageFormatsForMimeType("image/x-macpaint").contains("pntg"),
        QStringLiteral("image/x-macpaint is not the format pntg"));
  if (!entry.isEmpty()) {
    // KDE Frameworks 5's service entry names the same format and type, as
    // a reader of image plugins, and nothing else.
    QSettings desktop(entry, QSettings::IniFormat);
    desktop.beginGroup(QStringLiteral("Desktop Entry"));
    const auto value = [&](const char *key) { return desktop.value(QString::fromLatin1(key)).toString(); };
    Check(desktop.status() == QSettings::NoError && value("Type") == QLatin1String("Service") &&
              value("X-KDE-ServiceTypes") == QLatin1String("QImageIOPlugins"),
          entry + QStringLiteral(": not a QImageIOPlugins service entry"));
    Check(QImageReader::supportedImageFormats().contains(value("X-KDE-ImageFormat").toLatin1()) &&
              QImageReader::imageFormatsForMimeType(value("X-KDE-MimeType").toLatin1())
                  .contains(value("X-KDE-ImageFormat").toLatin1()),
          entry + QStringLiteral(": names the format \"%1\" and the type \"%2\", which Qt does not pair")
                      .arg(value("X-KDE-ImageFormat"), value("X-KDE-MimeType")));
    Check(value("X-KDE-MimeType") == QLatin1String("image/x-macpaint"), entry + QStringLiteral(": another MIME type"));
    Check(value("X-KDE-Read") == QLatin1String("true") && value("X-KDE-Write") == QLatin1String("false"),
          entry + QStringLiteral(": does not say read-only"));
  }
  return gFailures == 0 ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr, "usage: read_check good|content|bad|refused|foreign|volume|formats ...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  qInstallMessageHandler(Collect);
  const QStringList args = app.arguments().mid(1);
  if (args.isEmpty()) return Usage();
  const QString mode = args[0];
  if (mode == QLatin1String("good") && args.size() >= 3) return Good(args[1], args[2], args.mid(3));
  if (mode == QLatin1String("content") && args.size() == 3) return Content(args[1], args[2] == QLatin1String("yes"));
  if (mode == QLatin1String("bad") && args.size() == 2) return Bad(args[1]);
  if (mode == QLatin1String("refused") && args.size() == 2) return Refused(args[1]);
  if (mode == QLatin1String("foreign") && args.size() == 4) return Foreign(args[1], args[2].toInt(), args[3].toInt());
  if (mode == QLatin1String("volume") && args.size() >= 3) return Volume(args[1], args.mid(2));
  if (mode == QLatin1String("formats") && args.size() <= 2) return Formats(args.value(1));
  return Usage();
}
