/*
 * Fetches a report over HTTP and stores it under a free name, without replacing an existing file.
 * download settles folder and name, sends the request and passes the bytes to save, which runs
 * saveNow on a pool thread and queues the result back to the application's thread. saveNow writes
 * a hidden partial file and then claims the first free name for it. If the context object goes
 * before the answer, nothing is saved; if it goes during the writing, the file is still finished
 * and only the callback is dropped.
 */
#include "core/report_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThreadPool>

#include <filesystem>
#include <system_error>

namespace korvane::app {
namespace {

ErrorPtr fail(const QString& message) { return plainError(message); }

// Taken sends saveNow on to the next number, while Failed ends its search.
enum class Claim { Done, Taken, Failed };

// Gives the finished temporary file the target name unless that name exists.
// A hard link is atomic and never replaces; where links are not supported
// the rename of QFile (which refuses an existing target) stands in.
Claim claim(const QString& temp, const QString& target) {
  // With an error_code the call reports failure here and does not throw.
  std::error_code ec;
  std::filesystem::create_hard_link(QFile::encodeName(temp).toStdString(), QFile::encodeName(target).toStdString(),
                                    ec);
  if (!ec) {
    // Both names now stand for the same file, so removing the temporary one leaves the target
    // whole.
    QFile::remove(temp);
    return Claim::Done;
  }
  if (ec == std::errc::file_exists) return Claim::Taken;
  // A file system without links may give a different error even though the name is in use, so the
  // name is looked up as well.
  if (QFile::exists(target)) return Claim::Taken;
  if (QFile::rename(temp, target)) return Claim::Done;
  // The target may have appeared between the test and the rename; that is a taken name, not a
  // failure.
  return QFile::exists(target) ? Claim::Taken : Claim::Failed;
}

}  // namespace

// Dashes stand in the time because Windows allows no colon in a file name: 14:07:09 becomes
// 14-07-09. With the year first, names sort by time.
QString ReportFiles::_generateTimestamp(const Clock& clock) {
  return clock.now().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

Result<QString> ReportFiles::ensureFolder(const QString& folder) {
  if (folder.isEmpty()) return fail(QStringLiteral("No Downloads folder is known on this system"));
  const QFileInfo info(folder);
  if (info.isDir()) return info.absoluteFilePath();
  // Something that exists but is no folder fails without a try at creating it; otherwise mkpath
  // also makes missing parents.
  if (info.exists() || !QDir().mkpath(folder))
    return fail(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
  return QFileInfo(folder).absoluteFilePath();
}

// Qt gives an empty string when it knows no such place, and ensureFolder turns that into a
// failure.
Result<QString> ReportFiles::_getDownloadsDirectory() {
  return ensureFolder(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

Result<QString> ReportFiles::saveNow(const QString& folder, const QString& stem, const QString& extension,
                                     const QByteArray& bytes) {
  const QDir dir(folder);
  const QString native = QDir::toNativeSeparators(folder);
  // Hidden partial file beside the target, so the final step is a link or
  // rename within one folder.
  QFile temp;
  // NewOnly refuses an existing file, so a clash draws a new number, up to 16 times. The number is
  // padded to eight hex digits: 48879 becomes 0000beef.
  for (int i = 0; i < 16 && !temp.isOpen(); ++i) {
    temp.setFileName(dir.filePath(QStringLiteral(".%1.%2.%3.part")
                                      .arg(stem, extension)
                                      .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
    temp.open(QIODevice::WriteOnly | QIODevice::NewOnly);
  }
  if (!temp.isOpen()) return fail(QStringLiteral("Cannot write into %1: %2").arg(native, temp.errorString()));
  // write may only fill a buffer, so flush is needed to bring out errors such as a full disk.
  const bool written = temp.write(bytes) == bytes.size() && temp.flush();
  // Taken before close(), which may clear the error.
  const QString writeError = temp.errorString();
  temp.close();
  if (!written) {
    temp.remove();
    return fail(QStringLiteral("Cannot write into %1: %2").arg(native, writeError));
  }
  // The first try has no number: r.pdf, then r_2.pdf, r_3.pdf and so on up to kMaxSuffix.
  for (int n = 1; n <= kMaxSuffix; ++n) {
    const QString name = n == 1 ? QStringLiteral("%1.%2").arg(stem, extension)
                                : QStringLiteral("%1_%2.%3").arg(stem).arg(n).arg(extension);
    const QString target = dir.filePath(name);
    switch (claim(temp.fileName(), target)) {
      case Claim::Done:
        return target;
      case Claim::Taken:
        // Continues the for loop, not the switch. The partial file is still there for the next
        // name.
        continue;
      case Claim::Failed:
        temp.remove();
        return fail(QStringLiteral("Cannot save %1").arg(QDir::toNativeSeparators(target)));
    }
  }
  temp.remove();
  return fail(QStringLiteral("Every name for %1 in %2 is taken").arg(stem, native));
}

void ReportFiles::save(const QString& folder, const QString& stem, const QString& extension, QByteArray bytes,
                       QObject* context, Done done) {
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  // Everything is captured by value, because save returns before the job runs.
  QThreadPool::globalInstance()->start([=, bytes = std::move(bytes), done = std::move(done)] {
    Result<QString> result = saveNow(folder, stem, extension, bytes);
    // Back on the application's thread; the guard is read there only.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, hasContext, done, result] {
          // Without a context the result is always delivered; with one, only while it exists.
          if (hasContext && !guard) return;
          done(result);
        },
        Qt::QueuedConnection);
  });
}

void ReportFiles::download(HttpClient& client, const QString& path, const QJsonObject& body, const QString& format,
                           const QString& prefix, const FolderFunction& folder, const Clock& clock, QObject* context,
                           std::function<void(double)> onProgress, Done done) {
  // A folder failure calls done before download returns, and no request is sent.
  Result<QString> dir = folder();
  if (dir.ok()) dir = ensureFolder(dir.value());
  if (!dir.ok()) return done(dir.error());
  // The name's time is that of the start, not of the answer.
  const QString stem = prefix + _generateTimestamp(clock);
  const HttpRequestOptions options{.accept = format == QLatin1String("pdf") ? QByteArrayLiteral("application/pdf")
                                                                           : QByteArrayLiteral("text/csv")};
  client.send("POST", path, {}, body, options, context,
              [dir = dir.value(), stem, format, context, onProgress = std::move(onProgress),
               done = std::move(done)](Result<HttpResponse> r) {
                if (!r.ok()) return done(r.error());
                // The only progress report: it comes once the whole answer is in, before the file
                // is written.
                if (onProgress) onProgress(1.0);
                save(dir, stem, format, r.value().bytes, context, done);
              });
}

}  // namespace korvane::app
