/*
 * Keeps string pairs as one JSON object on disk, or in a hash for the memory variant. The file
 * variant caches nothing: each call loads the whole object, and a change writes the whole object
 * back through writeOwnerOnlyFile.
 */
#include "core/token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace korvane::app {

bool writeOwnerOnlyFile(const QString& path, const QByteArray& data, QString* error) {
  auto fail = [&](const QString& what) {
    if (error) *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
  };
  const QFileInfo info(path);
  const QString dir = info.absolutePath();
  if (!QDir().mkpath(dir)) return fail(QStringLiteral("cannot create ") + dir);
  const QByteArray dirBytes = QFile::encodeName(dir);
  // This reaches an existing folder too, so path must lie in a folder of the application's own;
  // other users lose access to whatever else is in it.
  if (::chmod(dirBytes.constData(), 0700) != 0) return fail(QStringLiteral("cannot protect ") + dir);

  const QByteArray target = QFile::encodeName(info.absoluteFilePath());
  // The temporary file shares the target's folder because rename() replaces atomically only within
  // one file system. mkstemp() fills in the X's in this buffer, which the later unlink and rename
  // rely on.
  QByteArray tmp = target + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());  // created 0600
  if (fd < 0) return fail(QStringLiteral("cannot create a file in ") + dir);
  ::fchmod(fd, 0600);
  const char* p = data.constData();
  qsizetype left = data.size();
  // write() may take fewer bytes than offered: 60 of 100 leaves 40 for the next round. Empty data
  // skips the loop and gives an empty file.
  while (left > 0) {
    ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(tmp.constData());
      return fail(QStringLiteral("cannot write ") + path);
    }
    p += n;
    left -= n;
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.constData());
    return fail(QStringLiteral("cannot write ") + path);
  }
  if (::rename(tmp.constData(), target.constData()) != 0) {
    ::unlink(tmp.constData());
    return fail(QStringLiteral("cannot replace ") + path);
  }
  return true;
}

OwnerOnlyFileStore::OwnerOnlyFileStore(QString filePath) : path_(std::move(filePath)) {}

QString OwnerOnlyFileStore::defaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Korvane/tokens.json");
}

QHash<QString, QString> OwnerOnlyFileStore::load() const {
  QHash<QString, QString> values;
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return values;
  // Text that does not parse, or is not an object, gives an empty object and so reads as no stored
  // values.
  const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
  for (auto it = o.begin(); it != o.end(); ++it)
    if (it.value().isString()) values.insert(it.key(), it.value().toString());
  return values;
}

bool OwnerOnlyFileStore::save(const QHash<QString, QString>& values) {
  QJsonObject o;
  for (auto it = values.begin(); it != values.end(); ++it) o.insert(it.key(), it.value());
  return writeOwnerOnlyFile(path_, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::optional<QString> OwnerOnlyFileStore::read(const QString& key) const {
  const auto values = load();
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return *it;
}

bool OwnerOnlyFileStore::write(const QString& key, const QString& value) {
  auto values = load();
  values.insert(key, value);
  return save(values);
}

bool OwnerOnlyFileStore::remove(const QString& key) {
  auto values = load();
  // An absent key is already removed, so this succeeds without touching the file.
  if (!values.remove(key)) return true;
  return save(values);
}

std::optional<QString> MemoryTokenStore::read(const QString& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

bool MemoryTokenStore::write(const QString& key, const QString& value) {
  values_.insert(key, value);
  return true;
}

bool MemoryTokenStore::remove(const QString& key) {
  values_.remove(key);
  return true;
}

}  // namespace korvane::app
