#pragma once
// A folder nobody can write to for the life of the guard, also when the
// tests run as root (owner bits alone do not stop root: the folder is then
// also marked immutable with chattr). writable() tells whether it worked;
// tests skip when the file system offers neither.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

namespace korvane::app::testing {

class UnwritableDir {
 public:
  explicit UnwritableDir(QString path) : path_(std::move(path)) {
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::ExeOwner);
    if (::geteuid() == 0) immutable_ = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path_}) == 0;
  }
  ~UnwritableDir() {
    if (immutable_) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path_});
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  UnwritableDir(const UnwritableDir&) = delete;
  UnwritableDir& operator=(const UnwritableDir&) = delete;

  // Whether a new file can still be made in the folder.
  bool writable() const {
    QFile probe(QDir(path_).filePath(QStringLiteral(".probe")));
    if (!probe.open(QIODevice::WriteOnly)) return false;
    probe.close();
    probe.remove();
    return true;
  }

 private:
  QString path_;
  bool immutable_ = false;
};

}  // namespace korvane::app::testing
