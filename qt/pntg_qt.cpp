/*
 * pntg_qt.cpp - the Qt image format plugin for MacPaint documents, for Qt 5
 * and Qt 6 from this one source.
 *
 * Every program that reads pictures through QImageReader (Gwenview, Okular,
 * KDE's thumbnailer, any Qt application) reads MacPaint documents through
 * it.  The plugin hands the bytes to the host core, which identifies the
 * document (bare, in MacBinary, AppleSingle, AppleDouble or BinHex, or on a
 * disk image or in an archive), unwraps it and reads it through the filter.
 * What the plugin adds is Qt's side: a device peeked at and read, a 1-bit
 * QImage, the Mac facts as text, and the documents of a volume as the
 * images of a multi-image file.
 *
 * Choosing the plugin.  QImageReader asks capabilities() first with the
 * file's suffix as the format ("mac"), then, when no plugin takes it that
 * way, with an empty format.  Either way the answer comes from the content:
 * a PNG named photo.mac is refused here and Qt's PNG reader takes it.  A
 * suffix or format of ours counts as the weak evidence the core takes from
 * a name, so a bare document whose header is all zero still opens by its
 * name; with no format the content decides alone.
 *
 * Layout: the host, loaded once; the evidence (name and sidecar); reading
 * the device; what a file is (one verdict for canRead and for the handler);
 * the handler; the plugin last.
 */
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QLoggingCategory>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "extensions.h"
#include "pntg_host.h"

namespace {

Q_LOGGING_CATEGORY(lcPntg, "vs_pntg.qt", QtWarningMsg)

// The name the core takes in place of a file name when the caller chose
// MacPaint by a suffix or a format: the same evidence as a ".mac" name.
constexpr char kTypedAs[] = "image/x-macpaint";
// The format and the suffixes the plugin answers to: the extensions every
// host claims (extensions.h), which pntg.json's keys are made from too.
constexpr const char *kFormats[] = {PNTG_EXTENSIONS_OWN, PNTG_EXTENSIONS_SHARED};

bool IsOurFormat(const QByteArray &format) {
  const QByteArray lower = format.toLower();
  for (const char *f : kFormats)
    if (lower == f) return true;
  return false;
}

// ------------------------------------------------------------ the host

// The filter, loaded on first use beside the host core and kept until the
// plugin is unloaded.  A PntgHost serves any number of threads at once;
// the function-local static makes the loading itself safe.
struct LoadedHost {
  PntgHost *host = nullptr;
  char why[256] = {};  // why the filter could not be loaded; empty when it was
  LoadedHost() {
    if (pntg_host_load(nullptr, &host, why, sizeof why) != PNTG_OK) {
      host = nullptr;
      if (why[0] == '\0') std::strncpy(why, "cannot load the MacPaint filter", sizeof why - 1);
    }
  }
  ~LoadedHost() { pntg_host_free(host); }
  LoadedHost(const LoadedHost &) = delete;
  LoadedHost &operator=(const LoadedHost &) = delete;
};

const LoadedHost &Host() {
  static const LoadedHost loaded;
  return loaded;
}

// ------------------------------------------------------------ the evidence

// What the core is told besides the bytes: a name (or null) and the
// AppleDouble "._name" file beside a file of that name, when there is one.
struct Evidence {
  QByteArray name;     // empty: none
  QByteArray sidecar;  // empty: none
  const char *Name() const { return name.isEmpty() ? nullptr : name.constData(); }
  const uint8_t *Sidecar() const {
    return sidecar.isEmpty() ? nullptr : reinterpret_cast<const uint8_t *>(sidecar.constData());
  }
  size_t SidecarSize() const { return static_cast<size_t>(sidecar.size()); }
};

// A format of ours gives the typed name; a file device also gives its
// sidecar, which a document copied off a Mac volume often has beside it
// (its type PNTG and its Mac name live there).  The sidecar is read only
// when the file itself is not one, and only under the input cap.
Evidence GatherEvidence(QIODevice *device, const QByteArray &format) {
  Evidence e;
  if (IsOurFormat(format)) e.name = kTypedAs;
  auto *file = qobject_cast<QFileDevice *>(device);
  if (file == nullptr || file->fileName().isEmpty()) return e;
  const QFileInfo info(file->fileName());
  if (info.fileName().startsWith(QLatin1String("._"))) return e;
  QFile sidecar(info.dir().filePath(QLatin1String("._") + info.fileName()));
  if (sidecar.size() > 0 && sidecar.size() <= static_cast<qint64>(PNTG_MAX_INPUT) && sidecar.open(QIODevice::ReadOnly))
    e.sidecar = sidecar.read(PNTG_MAX_INPUT);
  return e;
}

// ------------------------------------------------------------ reading the device

// How much to ask device for at once: limit + 1, or what a device of known
// size still holds, whichever is less (Qt allocates what is asked for
// before it reads).
qint64 Want(QIODevice *device, qint64 limit) {
  if (device->isSequential()) return limit + 1;
  return qBound<qint64>(0, device->size() - device->pos(), limit + 1);
}

// The bytes of device from its position, up to limit + 1 (one more than
// the cap tells a file that is too large).  peek leaves the device where
// it was; otherwise the bytes are consumed.  A sequential device (a pipe, a
// socket) is waited for until it ends.
QByteArray Take(QIODevice *device, qint64 limit, bool peek) {
  if (peek) return device->peek(Want(device, limit));
  QByteArray data;
  while (data.size() <= limit) {
    QByteArray chunk = device->read(qMin(Want(device, limit), limit + 1 - data.size()));
    if (chunk.isEmpty()) {
      if (!device->isSequential() || device->atEnd() || !device->waitForReadyRead(30000)) break;
      continue;
    }
    data += chunk;
  }
  return data;
}

// The whole file as the core needs it: at most PNTG_MAX_INPUT bytes of one
// document, or, when the core calls the first bytes a disk image or an
// archive, up to PNTG_MAX_CONTAINER.  Taking the first part alone first
// keeps a large file that is neither from being read whole.
QByteArray TakeFile(QIODevice *device, const Evidence &e, bool peek) {
  QByteArray data = Take(device, PNTG_MAX_INPUT, peek);
  if (data.size() <= static_cast<qint64>(PNTG_MAX_INPUT)) return data;
  PntgIdentity id;
  const int status = pntg_identify(reinterpret_cast<const uint8_t *>(data.constData()),
                                   static_cast<size_t>(data.size()), e.Name(), nullptr, 0, &id);
  if (status != PNTG_OK || (id.container != PNTG_CONTAINER_VOLUME && id.container != PNTG_CONTAINER_ARCHIVE))
    return data;  // too large: the core says so
  if (peek) return Take(device, PNTG_MAX_CONTAINER, true);
  return data + Take(device, PNTG_MAX_CONTAINER - data.size(), false);
}

// ------------------------------------------------------------ what a file is

// One document a QImage can be made of: the core's record, and where it
// lies when it is on a volume or in an archive.
struct Document {
  PntgIdentity identity;
  QString path;    // inside the container; empty for a file alone
  QString volume;  // the volume's name; empty otherwise
};

// The verdict on a file's bytes: the documents it holds (one for a file
// alone, as many as a volume or archive has), or why it holds none.
struct Verdict {
  std::vector<Document> documents;
  int status = PNTG_E_NOT_MACPAINT;  // PNTG_OK when there is at least one document
  QByteArray reason;                 // one line when there is none
  bool container = false;
  // Not readable, but no other reader's either: a container that fails its
  // own checks (a BinHex CRC), an AppleDouble sidecar.  Asked for by our
  // format or suffix, the plugin takes such a file and refuses it with the
  // reason, rather than leaving Qt to say only that no reader knows it.
  bool broken = false;
  std::unique_ptr<PntgContainer, void (*)(PntgContainer *)> opened{nullptr, pntg_container_free};
};

// One line, as the other hosts word it: the status's name, then the core's
// reason ("not a MacPaint document: it is a PNG image", "damaged container:
// BinHex 4.0: the data fork's CRC does not match"); a reason that already
// begins with the name as it is.
QByteArray Explain(int status, const char *reason) {
  const QByteArray name = pntg_strerror(status);
  const QByteArray why = reason != nullptr ? QByteArray(reason) : QByteArray();
  if (why.isEmpty()) return name;
  if (why.startsWith(name) || status == PNTG_E_SIDECAR) return why;  // the sidecar's reason names it
  const bool noun = status == PNTG_E_NOT_MACPAINT && (why.startsWith("a ") || why.startsWith("an ") || why == "empty");
  return name + (noun ? ": it is " : ": ") + why;
}

// Judges data (which must outlive the verdict when it is a container: the
// core reads a volume in place).
void Judge(const QByteArray &data, const Evidence &e, Verdict *v) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(data.constData());
  const auto size = static_cast<size_t>(data.size());
  Document doc;
  int status = pntg_identify(bytes, size, e.Name(), e.Sidecar(), e.SidecarSize(), &doc.identity);
  if (status != PNTG_OK) {
    v->status = status;
    v->reason = Explain(status, doc.identity.reason);
    return;
  }
  if (doc.identity.container == PNTG_CONTAINER_VOLUME || doc.identity.container == PNTG_CONTAINER_ARCHIVE) {
    v->container = true;
    PntgContainer *c = nullptr;
    PntgContainerInfo info;
    status = pntg_container_open(bytes, size, e.Name(), &c, &info);
    v->opened.reset(c);
    if (status != PNTG_OK) {
      v->status = status;
      v->reason = Explain(status, info.reason);
      v->broken = status == PNTG_E_DAMAGED;
      return;
    }
    const size_t count = pntg_container_count(c);
    for (size_t i = 0; i < count && i < static_cast<size_t>(INT32_MAX); ++i) {
      Document member;
      char path[PNTG_PATH_MAX], volume[256];
      if (pntg_container_document(c, i, path, sizeof path, volume, sizeof volume, &member.identity) != PNTG_OK) break;
      member.path = QString::fromUtf8(path);
      member.volume = QString::fromUtf8(volume);
      v->documents.push_back(member);
    }
    if (v->documents.empty()) {
      v->status = PNTG_E_NOT_MACPAINT;
      v->reason = QByteArray("no MacPaint document in it: ").append(info.reason);
      return;
    }
    v->status = PNTG_OK;
    return;
  }
  // The status pntg_decode would give.
  if (doc.identity.flags & PNTG_ID_IS_SIDECAR)
    status = PNTG_E_SIDECAR;
  else if (!doc.identity.macpaint)
    status = doc.identity.flags & PNTG_ID_DAMAGED ? PNTG_E_DAMAGED : PNTG_E_NOT_MACPAINT;
  v->status = status;
  if (status != PNTG_OK) {
    v->reason = Explain(status, doc.identity.reason);
    v->broken = status == PNTG_E_SIDECAR || status == PNTG_E_DAMAGED;
    return;
  }
  v->documents.push_back(doc);
}

// Whether the plugin takes device, without consuming it: what it reads,
// and, asked by a format of ours, what is broken (see Verdict::broken).
bool CanReadDevice(QIODevice *device, const QByteArray &format) {
  if (device == nullptr || !device->isReadable()) return false;
  const Evidence e = GatherEvidence(device, format);
  const QByteArray data = TakeFile(device, e, true);
  if (data.isEmpty()) return false;
  Verdict v;
  Judge(data, e, &v);
  return v.status == PNTG_OK || (v.broken && IsOurFormat(format));
}

// ------------------------------------------------------------ text

// ISO 8601; the writer's local time (MacBinary's dates) without a zone.
QString Date(int64_t seconds, bool local) {
  const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
  return local ? t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : t.toString(Qt::ISODate);
}

// What is not whole about a picture that is still read, in pntg-convert's
// words: rows re-cut at their ends, and a document cut short (its missing
// rows black), from the row the data no longer cover.  Empty when whole.
QString Notice(const PntgIdentity &id) {
  QStringList parts;
  if (id.realigned_rows > 0)
    parts << QStringLiteral("packets run across row ends in %1 rows; re-cut at the row ends").arg(id.realigned_rows);
  if ((id.flags & PNTG_ID_FORK_SHORT) != 0 || id.first_uncovered_row != 0) {
    // A header that overstates its fork says so in the core's reason, with
    // the rows it leaves out.
    QString what = (id.flags & PNTG_ID_FORK_SHORT) != 0 && id.reason[0] != '\0'
                       ? QString::fromUtf8(id.reason)
                       : QStringLiteral("the data end early: row %1 of %2 is the first the file does not cover")
                             .arg(id.first_uncovered_row)
                             .arg(PNTG_HEIGHT);
    if (id.first_uncovered_row != 0) what += QStringLiteral(" (filled with black)");
    parts << what;
  }
  return parts.join(QStringLiteral("; "));
}

// The Mac facts of a document, as (key, value) pairs: what QImage::text and
// the Description option give.  Keys have no blanks: QImageReader takes a
// key of the Description only up to its first blank.
std::vector<std::pair<QString, QString>> Facts(const Document &d) {
  std::vector<std::pair<QString, QString>> facts;
  const PntgIdentity &id = d.identity;
  const bool local = (id.flags & PNTG_ID_LOCAL_TIME) != 0;
  if (id.name[0] != '\0') facts.emplace_back(QStringLiteral("Title"), QString::fromUtf8(id.name));
  if (id.type[0] != '\0') facts.emplace_back(QStringLiteral("MacType"), QString::fromUtf8(id.type));
  if (id.creator[0] != '\0') facts.emplace_back(QStringLiteral("MacCreator"), QString::fromUtf8(id.creator));
  if (id.has_dates & 1) facts.emplace_back(QStringLiteral("Created"), Date(id.created, local));
  if (id.has_dates & 2) facts.emplace_back(QStringLiteral("Modified"), Date(id.modified, local));
  if (!d.volume.isEmpty()) facts.emplace_back(QStringLiteral("Volume"), d.volume);
  if (!d.path.isEmpty()) facts.emplace_back(QStringLiteral("Path"), d.path);
  facts.emplace_back(QStringLiteral("Container"), QString::fromUtf8(pntg_container_name(id.container)));
  const QString notice = Notice(id);
  if (!notice.isEmpty()) facts.emplace_back(QStringLiteral("Notice"), notice);
  return facts;
}

// ------------------------------------------------------------ the handler

class PntgHandler : public QImageIOHandler {
 public:
  explicit PntgHandler(const QByteArray &format) : format_(format) {}

  bool canRead() const override {
    if (!examined_) {
      if (!CanReadDevice(device(), format_)) return false;
      const_cast<PntgHandler *>(this)->setFormat("pntg");
      return true;
    }
    return verdict_.status == PNTG_OK ? next_ < Count() : verdict_.broken && IsOurFormat(format_);
  }

  bool read(QImage *image) override {
    if (!Examine()) return Fail(verdict_.reason);
    if (next_ >= Count()) return Fail("no image after the last document");
    const LoadedHost &host = Host();
    if (host.host == nullptr) return Fail(host.why);

    QImage picture(PNTG_WIDTH, PNTG_HEIGHT, QImage::Format_Mono);
    if (picture.isNull()) return Fail("not enough memory for a 576 x 720 picture");
    picture.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});  // a set bit is black
    // The rows come straight into the image when its lines are packed (72
    // bytes is a multiple of Qt's 4-byte line alignment), else row by row.
    const bool packed = picture.bytesPerLine() == PNTG_ROW_BYTES;
    PntgRowFn row = packed ? nullptr : StoreRow;
    uint8_t *into = packed ? picture.bits() : nullptr;

    Document &doc = verdict_.documents[static_cast<size_t>(next_)];
    const auto *bytes = reinterpret_cast<const uint8_t *>(data_.constData());
    int status;
    if (verdict_.container) {
      status = pntg_container_decode(host.host, verdict_.opened.get(), static_cast<size_t>(next_), 0, into, row,
                                     &picture, &doc.identity);
    } else {
      status = pntg_decode(host.host, bytes, static_cast<size_t>(data_.size()), evidence_.Name(), evidence_.Sidecar(),
                           evidence_.SidecarSize(), 0, into, row, &picture, &doc.identity);
    }
    if (status != PNTG_OK) return Fail(Explain(status, doc.identity.reason));
    // A document cut short is still a picture, its missing rows black, as
    // every host draws it; its text Notice says from which row.
    for (const auto &fact : Facts(doc)) picture.setText(fact.first, fact.second);
    *image = picture;
    current_ = next_++;
    return true;
  }

  bool supportsOption(ImageOption option) const override {
    return option == Size || option == ImageFormat || option == Description;
  }

  QVariant option(ImageOption option) const override {
    if (!supportsOption(option) || !const_cast<PntgHandler *>(this)->Examine() || next_ >= Count()) return {};
    switch (option) {
      case Size: return QSize(PNTG_WIDTH, PNTG_HEIGHT);
      case ImageFormat: return QImage::Format_Mono;
      case Description: {
        // QImageReader splits this into text keys: "key: value" pairs
        // separated by blank lines.
        QStringList pairs;
        for (const auto &fact : Facts(verdict_.documents[static_cast<size_t>(next_)]))
          pairs << fact.first + QStringLiteral(": ") +
                       QString(fact.second).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return pairs.join(QStringLiteral("\n\n"));
      }
      default: return {};
    }
  }

  // The documents of a volume or archive are the images of one file; a
  // file alone holds one.  read() gives the current one and moves on, so
  // that reading while canRead() holds gives each in turn.
  int imageCount() const override { return const_cast<PntgHandler *>(this)->Examine() ? Count() : 0; }
  int currentImageNumber() const override { return current_; }
  bool jumpToImage(int number) override {
    if (!Examine() || number < 0 || number >= Count()) return false;
    current_ = next_ = number;
    return true;
  }
  bool jumpToNextImage() override { return jumpToImage(current_ + 1); }
  int loopCount() const override { return 0; }
  int nextImageDelay() const override { return 0; }

 private:
  static void StoreRow(void *context, int32_t index, const uint8_t *bits) {
    auto *picture = static_cast<QImage *>(context);
    if (index >= 0 && index < PNTG_HEIGHT) std::memcpy(picture->scanLine(index), bits, PNTG_ROW_BYTES);
  }

  int Count() const { return static_cast<int>(verdict_.documents.size()); }

  // Reads the device once and judges it; true when it holds a document.
  bool Examine() {
    if (!examined_) {
      examined_ = true;
      if (device() == nullptr || !device()->isReadable()) {
        verdict_.status = PNTG_E_IO;
        verdict_.reason = "the device cannot be read";
        return false;
      }
      evidence_ = GatherEvidence(device(), format_);
      data_ = TakeFile(device(), evidence_, false);
      Judge(data_, evidence_, &verdict_);
    }
    return verdict_.status == PNTG_OK;
  }

  // One line on the log (category vs_pntg.qt) naming the file, and false:
  // QImageReader has no way to carry a plugin's own words to errorString.
  bool Fail(const QByteArray &why) const {
    auto *file = qobject_cast<QFileDevice *>(device());
    const QString name = file != nullptr && !file->fileName().isEmpty() ? file->fileName() : QStringLiteral("MacPaint");
    qCWarning(lcPntg).noquote() << name + QStringLiteral(": ") + QString::fromUtf8(why);
    return false;
  }

  QByteArray format_;
  bool examined_ = false;
  Evidence evidence_;
  QByteArray data_;  // the file; a volume's documents are read from it in place
  Verdict verdict_;
  int next_ = 0;     // the document read() gives
  int current_ = 0;  // the document last read or jumped to
};

}  // namespace

// ------------------------------------------------------------ the plugin

class PntgPlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "pntg.json")

 public:
  Capabilities capabilities(QIODevice *device, const QByteArray &format) const override {
    if (!format.isEmpty() && !IsOurFormat(format)) return {};
    if (device == nullptr) return format.isEmpty() ? Capabilities() : Capabilities(CanRead);
    if (!device->isOpen()) return {};
    return CanReadDevice(device, format) ? Capabilities(CanRead) : Capabilities();
  }

  QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override {
    auto *handler = new PntgHandler(format);
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("pntg") : format);
    return handler;
  }
};

#include "pntg_qt.moc"
