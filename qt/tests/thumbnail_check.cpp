/*
 * thumbnail_check.cpp - KDE's thumbnailer as a file manager runs it: a
 * KIO::PreviewJob asks kio-extras' thumbnail worker for previews of the
 * given files, with its image thumbnailer (which reads every image/... type
 * through QImageReader) the one plugin allowed.  The worker runs in a
 * process of its own, started by KIO, with this program's environment.
 *
 *   thumbnail_check SIZE FILE...
 *
 * Prints one line a file: "FILE WIDTHxHEIGHT HASH" for a preview (HASH
 * over its pixels as 32-bit ARGB, so that two previews can be compared),
 * or "FILE failed".  Exit status 0 when the job ended, 1 when it did not
 * within a minute, 2 for a usage error.
 */
#include <KFileItem>
#include <KIO/PreviewJob>
#include <QApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <cstdio>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: thumbnail_check SIZE FILE...\n");
    return 2;
  }
  const int size = args[0].toInt();
  KFileItemList items;
  for (const QString &file : args.mid(1)) items << KFileItem(QUrl::fromLocalFile(file));

  const QStringList plugins{QStringLiteral("imagethumbnail")};
  KIO::PreviewJob *job = KIO::filePreview(items, QSize(size, size), &plugins);
  job->setIgnoreMaximumSize(true);
  // Written nowhere: every run asks the worker, never a cache.
  job->setScaleType(KIO::PreviewJob::Scaled);
  QObject::connect(job, &KIO::PreviewJob::gotPreview, [](const KFileItem &item, const QPixmap &preview) {
    const QImage image = preview.toImage().convertToFormat(QImage::Format_ARGB32);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int y = 0; y < image.height(); ++y)
      hash.addData(reinterpret_cast<const char *>(image.constScanLine(y)), image.width() * 4);
    std::printf("%s %dx%d %s\n", qPrintable(item.localPath()), image.width(), image.height(),
                hash.result().toHex().constData());
  });
  QObject::connect(job, &KIO::PreviewJob::failed,
                   [](const KFileItem &item) { std::printf("%s failed\n", qPrintable(item.localPath())); });
  bool ended = false;
  QObject::connect(job, &KJob::result, [&](KJob *) {
    ended = true;
    app.quit();
  });
  QTimer::singleShot(60000, &app, &QCoreApplication::quit);
  app.exec();
  return ended ? 0 : 1;
}
