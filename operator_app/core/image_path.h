#pragma once
// The one gate for image files the server names (snapshots, vehicle and plate
// crops). Such paths are untrusted: a file is opened only when the path is
// absolute, its canonical form (symlinks resolved) lies under the server's
// storage root, and it is a regular .jpg/.jpeg/.png file of at most maxBytes.
// Anything else is refused and the caller shows its placeholder.
//
//   const ImagePathCheck& check = ctx.shared<ImageFiles>().check();
//   ImageFile f = check.read(path);
//   if (f.ok()) pixmap.loadFromData(f.bytes);
//
// The storage root is the server's default one, computed as the server does
// (XDG_DATA_HOME, else ~/.local/share, + "/Korvane/captures"); the settings
// key storage/root of operator.ini and then the environment variable
// KORVANE_STORAGE_ROOT override it.
#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

namespace korvane::app {

class AppContext;

enum class ImagePathRefusal {
  None,
  Empty,
  NotAbsolute,
  NoStorageRoot,   // the root does not exist (yet)
  Missing,         // nothing at the path
  OutsideRoot,     // canonical form not under the root (.. or a symlink escaping it)
  NotRegularFile,  // a folder, a device, a pipe
  WrongSuffix,
  TooLarge,
  Unreadable,
};

QString toString(ImagePathRefusal r);

struct ImageFile {
  ImagePathRefusal refusal = ImagePathRefusal::None;
  QString canonicalPath;  // set when the path passed
  QByteArray bytes;       // set by read()
  bool ok() const { return refusal == ImagePathRefusal::None; }
};

class ImagePathCheck {
 public:
  static constexpr qint64 kDefaultMaxBytes = 20 * 1024 * 1024;

  explicit ImagePathCheck(QString storageRoot, qint64 maxBytes = kDefaultMaxBytes);

  // The path's verdict and canonical form; reads nothing.
  ImageFile check(const QString& path) const;
  // check() and then the file's bytes, opened without following a link and
  // re-checked on the open handle (regular file, size cap).
  ImageFile read(const QString& path) const;

  const QString& storageRoot() const { return root_; }
  qint64 maxBytes() const { return maxBytes_; }

  // The server's default storage root for this environment.
  static QString serverStorageRoot(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
  // serverStorageRoot, overridden by the settings key storage/root, then by
  // KORVANE_STORAGE_ROOT.
  static QString configuredStorageRoot(const QString& settingsPath,
                                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

 private:
  QString root_;
  qint64 maxBytes_;
};

// The application's check, shared through ctx.shared<ImageFiles>(); tests
// point it at their server's root with setStorageRoot.
class ImageFiles : public QObject {
  Q_OBJECT
 public:
  explicit ImageFiles(AppContext& ctx);
  const ImagePathCheck& check() const { return check_; }
  ImageFile read(const QString& path) const { return check_.read(path); }
  void setStorageRoot(const QString& root, qint64 maxBytes = ImagePathCheck::kDefaultMaxBytes) {
    check_ = ImagePathCheck(root, maxBytes);
  }

 private:
  ImagePathCheck check_;
};

}  // namespace korvane::app
