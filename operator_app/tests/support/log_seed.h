#pragma once
// Detection-log rows written straight into the database of a test server
// (the server itself writes them only from camera processing). Cameras go
// through the server's routes; the rows refer to them by id.
//
//   seedDetectionLog(server, {{"g1", gateId, "AB12CD", "in", "2025-03-10 08:00:00"}, ...});
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane::app::testing {

class ServerProcess;

struct SeedRow {
  QString logId;
  qint64 cameraId = 0;
  QString plateNumber;
  QString direction;   // "in" or "out"
  QString storedTime;  // the stored UTC text "yyyy-MM-dd HH:mm:ss"
  std::optional<double> confidence = 0.9;  // none: stored NULL (no plate read)
  QStringList imagePaths{};                 // vehicle crops; stored as a JSON list
  QString plateImagePath{};                 // empty: stored NULL

  // One passage as stored: id, camera, plate, "in" or "out", UTC time text.
  static SeedRow passage(const QString& id, qint64 camera, const QString& plate, const QString& direction,
                         const QString& at) {
    SeedRow r;
    r.logId = id;
    r.cameraId = camera;
    r.plateNumber = plate;
    r.direction = direction;
    r.storedTime = at;
    return r;
  }
};

// The database file of a ServerProcess (it exists once the server started).
QString serverDatabasePath(const ServerProcess& server);
// Inserts the rows in one transaction; false with *error on failure.
bool seedDetectionLog(const QString& databasePath, const QList<SeedRow>& rows, QString* error = nullptr);
bool seedDetectionLog(const ServerProcess& server, const QList<SeedRow>& rows, QString* error = nullptr);
// The stored form of the current UTC time moved by the given seconds.
QString storedTimeFromNow(qint64 seconds);

}  // namespace korvane::app::testing
