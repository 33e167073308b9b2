#pragma once
// Where and how exported reports are saved, shared by every export (the
// detection-log export and the visit export):
//
//   const QString stamp = ReportFiles::_generateTimestamp(clock);   // before the request
//   Result<QString> folder = ReportFiles::_getDownloadsDirectory();  // before the request
//   ... request the report bytes ...
//   ReportFiles::save(folder.value(), "korvane_logs_" + stamp, "pdf", bytes, this,
//                     [](Result<QString> path) { ... });
//
// Names never overwrite another file: when <stem>.<ext> is taken the file
// becomes <stem>_2.<ext>, <stem>_3.<ext>, … The bytes go to a temporary file
// in the same folder that is then renamed without replacing, so a reader
// never sees half a report and two exports in the same second both survive.
#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

#include "core/clock.h"
#include "core/http_client.h"
#include "core/result.h"

namespace korvane::app {

class ReportFiles {
 public:
  using Done = std::function<void(Result<QString>)>;
  // The folder an export saves into; tests replace the platform's.
  using FolderFunction = std::function<Result<QString>()>;

  // The clock's local time as "yyyy-MM-dd_HH-mm-ss".
  static QString _generateTimestamp(const Clock& clock = SystemClock::instance());

  // The platform's download folder (QStandardPaths::DownloadLocation),
  // created with any missing parents. Fails with a PlainException naming
  // the folder when there is none or it cannot be created.
  static Result<QString> _getDownloadsDirectory();

  // Creates the folder when missing (failure as above); for folders given
  // by a FolderFunction.
  static Result<QString> ensureFolder(const QString& folder);

  // Writes bytes as described above on a worker thread; done gets the full
  // path of the file (or the failure) on the thread of context, and is not
  // called when context is gone by then.
  static void save(const QString& folder, const QString& stem, const QString& extension, QByteArray bytes,
                   QObject* context, Done done);
  // The same, on the calling thread.
  static Result<QString> saveNow(const QString& folder, const QString& stem, const QString& extension,
                                 const QByteArray& bytes);

  // One export: asks for the report (POST path with body, accepting the
  // format's media type, "pdf" or "csv") and saves the answer as
  // <prefix><start time>.<format> in folder's folder. The folder and the time
  // are taken before the request; a failed request writes nothing.
  // onProgress (may be empty) gets 1.0 once the answer is complete.
  static void download(HttpClient& client, const QString& path, const QJsonObject& body, const QString& format,
                       const QString& prefix, const FolderFunction& folder, const Clock& clock, QObject* context,
                       std::function<void(double)> onProgress, Done done);

  // Candidate names tried before giving up.
  static constexpr int kMaxSuffix = 999;
};

}  // namespace korvane::app
