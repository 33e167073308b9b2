/*
 * Decides whether a path may be opened as an image and reads it, answering with the bytes or with
 * one refusal reason. check works on names and file information: it resolves both the root and the
 * path, compares them, then looks at file type, suffix and size. read starts from check's
 * canonical path and repeats the tests that may have changed once the file is open. The root
 * itself is chosen from the environment, the settings file or the platform's default folder.
 */
#include "core/image_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "core/app_context.h"
#include "core/service_credentials.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace korvane::app {

// With no default case a compiler can warn when a new refusal has no text here.
QString toString(ImagePathRefusal r) {
  switch (r) {
    case ImagePathRefusal::None: return QStringLiteral("ok");
    case ImagePathRefusal::Empty: return QStringLiteral("empty path");
    case ImagePathRefusal::NotAbsolute: return QStringLiteral("not an absolute path");
    case ImagePathRefusal::NoStorageRoot: return QStringLiteral("no storage root");
    case ImagePathRefusal::Missing: return QStringLiteral("no such file");
    case ImagePathRefusal::OutsideRoot: return QStringLiteral("outside the storage root");
    case ImagePathRefusal::NotRegularFile: return QStringLiteral("not a regular file");
    case ImagePathRefusal::WrongSuffix: return QStringLiteral("not a .jpg, .jpeg or .png file");
    case ImagePathRefusal::TooLarge: return QStringLiteral("file too large");
    case ImagePathRefusal::Unreadable: return QStringLiteral("unreadable");
  }
  return {};
}

ImagePathCheck::ImagePathCheck(QString storageRoot, qint64 maxBytes)
    : root_(std::move(storageRoot)), maxBytes_(maxBytes) {}

namespace {

// Path and bytes stay empty, so a refused result carries nothing to open.
ImageFile refused(ImagePathRefusal r) {
  ImageFile f;
  f.refusal = r;
  return f;
}

// Looks at the part after the last dot, in lower case: "a.b.PNG" passes as png. The content is not
// examined.
bool imageSuffix(const QString& path) {
  const QString s = QFileInfo(path).suffix().toLower();
  return s == QLatin1String("jpg") || s == QLatin1String("jpeg") || s == QLatin1String("png");
}

}  // namespace

ImageFile ImagePathCheck::check(const QString& path) const {
  if (path.isEmpty()) return refused(ImagePathRefusal::Empty);
  // QDir would take a drive-less or relative form against the working folder.
  if (!QDir::isAbsolutePath(path) || path.contains(QChar(u'\0'))) return refused(ImagePathRefusal::NotAbsolute);
  // The root is canonicalised on every check: the server may create it after
  // the application starts, and it may itself be reached through a link.
  const QString root = root_.isEmpty() ? QString() : QFileInfo(root_).canonicalFilePath();
  // canonicalFilePath is empty for something that does not exist, so an unset root and a missing
  // one both end here.
  if (root.isEmpty() || !QFileInfo(root).isDir()) return refused(ImagePathRefusal::NoStorageRoot);
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  // A link whose target is gone has no canonical form either and counts as missing.
  if (canonical.isEmpty()) return refused(ImagePathRefusal::Missing);
  // The closing slash keeps siblings out: for root /srv/cap, the file /srv/capx/1.png would
  // otherwise match the prefix.
  const QString prefix = root.endsWith(u'/') ? root : root + u'/';
  // The size test matters for a root of "/", where the root itself equals the prefix.
  if (!canonical.startsWith(prefix) || canonical.size() == prefix.size())
    return refused(ImagePathRefusal::OutsideRoot);
  const QFileInfo real(canonical);
  if (!real.isFile()) return refused(ImagePathRefusal::NotRegularFile);
  // The suffix of the file itself, not of a link's name.
  if (!imageSuffix(canonical)) return refused(ImagePathRefusal::WrongSuffix);
  // The limit is inclusive: with the default, 20971520 bytes pass and 20971521 are refused.
  if (real.size() > maxBytes_) return refused(ImagePathRefusal::TooLarge);
  ImageFile f;
  f.canonicalPath = canonical;
  return f;
}

ImageFile ImagePathCheck::read(const QString& path) const {
  ImageFile f = check(path);
  if (!f.ok()) return f;
#ifdef Q_OS_UNIX
  // The canonical path has no links; O_NOFOLLOW refuses one swapped in since,
  // O_NONBLOCK keeps a pipe swapped in from blocking the UI thread.
  const QByteArray native = QFile::encodeName(f.canonicalPath);
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // ENOENT means the file vanished after check; other errors, such as ELOOP for a link, become
  // Unreadable.
  if (fd < 0) return refused(errno == ENOENT ? ImagePathRefusal::Missing : ImagePathRefusal::Unreadable);
  // Closes the descriptor on every return below. It is set up after the test above, so it never
  // holds -1.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so a later rename cannot change which file is
  // measured.
  if (::fstat(fd, &st) != 0) return refused(ImagePathRefusal::Unreadable);
  if (!S_ISREG(st.st_mode)) return refused(ImagePathRefusal::NotRegularFile);
  if (st.st_size > maxBytes_) return refused(ImagePathRefusal::TooLarge);
  QByteArray bytes;
  // The buffer is fixed at the measured size, so a file that grows meanwhile is read only up to
  // there.
  bytes.resize(static_cast<qsizetype>(st.st_size));
  qsizetype got = 0;
  // read may return less than asked: a 10-byte file can arrive as 6 and then 4, with got marking
  // where to go on.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refused(ImagePathRefusal::Unreadable);
    if (n == 0) break;  // shrank meanwhile: take what is there
    got += n;
  }
  // Cuts off the part of the buffer that was never filled. An empty file skips the loop and passes
  // with no bytes.
  bytes.truncate(got);
  f.bytes = std::move(bytes);
#else
  QFile file(f.canonicalPath);
  if (!file.open(QIODevice::ReadOnly)) return refused(ImagePathRefusal::Unreadable);
  if (file.size() > maxBytes_) return refused(ImagePathRefusal::TooLarge);
  // Caps the read even if the file grows after the size test.
  f.bytes = file.read(maxBytes_);
#endif
  return f;
}

QString ImagePathCheck::serverStorageRoot(const QProcessEnvironment& env) {
  QString base;
#if defined(Q_OS_WIN)
  base = env.value(QStringLiteral("PROGRAMDATA"));
  if (base.isEmpty()) base = QStringLiteral("C:/ProgramData");
#elif defined(Q_OS_MACOS)
  base = env.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/Library/Application Support");
#else
  base = env.value(QStringLiteral("XDG_DATA_HOME"));
  // An empty variable counts as unset. XDG_DATA_HOME=/data leads to /data/Korvane/captures, while
  // HOME=/home/op alone leads to /home/op/.local/share/Korvane/captures.
  if (base.isEmpty()) {
    QString home = env.value(QStringLiteral("HOME"));
    if (home.isEmpty()) home = QDir::homePath();
    base = home + QStringLiteral("/.local/share");
  }
#endif
  // Folds the double slash that a base ending in "/" would leave.
  return QDir::cleanPath(base + QStringLiteral("/Korvane/captures"));
}

QString ImagePathCheck::configuredStorageRoot(const QString& settingsPath, const QProcessEnvironment& env) {
  // Empty values are passed over here and below. An override is returned as written, and check
  // resolves it later.
  if (const QString e = env.value(QStringLiteral("KORVANE_STORAGE_ROOT")); !e.isEmpty()) return e;
  if (!settingsPath.isEmpty()) {
    QSettings settings(settingsPath, QSettings::IniFormat);
    if (const QString s = settings.value(QStringLiteral("storage/root")).toString(); !s.isEmpty()) return s;
  }
  return serverStorageRoot(env);
}

// The root is settled once, here; a later change to the settings or environment is not seen until
// setStorageRoot replaces the check.
ImageFiles::ImageFiles(AppContext&)
    : check_(ImagePathCheck::configuredStorageRoot(ServiceCredentials::defaultSettingsPath())) {}

}  // namespace korvane::app
