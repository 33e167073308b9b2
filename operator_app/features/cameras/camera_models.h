#pragma once
// The application's model of the server's cameras: three immutable value
// records with their JSON conversion.
//
//   Camera               one camera as GET /api/cameras answers it
//   MonitoringPoint      one end of a monitoring line (fractions of width/height)
//   CreateCameraRequest  what the add and edit dialogs produce; toApiJson()
//                        is the body of both create and update
//
// Reading is strict about what a screen cannot do without (id, name, RTSP
// address, the line's points); a null location reads as empty text and an
// unreadable creation time as none, so one odd row never hides the others.
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "core/result.h"

namespace korvane::app {

struct MonitoringPoint {
  double x = 0;
  double y = 0;

  static Result<MonitoringPoint> fromJson(const QJsonValue& value);
  QJsonObject toJson() const;
  QString toString() const;
  bool operator==(const MonitoringPoint&) const = default;
};

struct Camera {
  qint64 cameraId = 0;
  QString name;
  QString location;
  QString rtspUrl;
  QString status = QStringLiteral("inactive");
  bool isLive = false;
  QList<MonitoringPoint> monitoringLine;
  std::optional<QString> entranceDirection;
  std::optional<QDateTime> createdAt;  // UTC digits as the server stamped them
  // "state": "activated" while the server holds the camera on (and keeps
  // restarting it), "deactivated" once stopped; none before its first start.
  std::optional<QString> state;

  // Status "active" in any letter case.
  bool isActive() const;
  // Held on by the server, live or not: a start was accepted and no stop since.
  bool isActivated() const;
  // What screens call running: active or reported live.
  bool isRunning() const { return isActive() || isLive; }

  static Result<Camera> fromJson(const QJsonValue& value);
  // The nine keys, then "state"; createdAt and an unset state as null.
  QJsonObject toJson() const;
  QString toString() const;
  bool operator==(const Camera&) const = default;
};

struct CreateCameraRequest {
  QString name;
  QString location;
  QString rtspUrl;
  QList<MonitoringPoint> monitoringLine;
  std::optional<QString> entranceDirection;  // none, "in" or "out"

  // The create/update body: "entrance_direction" only when set (an absent
  // key keeps the stored direction on update; null is never sent).
  QJsonObject toApiJson() const;
  // All five keys, an unset direction as null (not used for requests).
  QJsonObject toJson() const;
  QString toString() const;
  bool operator==(const CreateCameraRequest&) const = default;
};

// "created_at": a server stamp (parseServerStamp). None when the text does
// not read.
std::optional<QDateTime> parseCameraTimestamp(const QString& text);

// "cameras" of the list answer; fails when it is not a list or a camera
// does not read.
Result<QList<Camera>> parseCameraList(const QJsonObject& content);

size_t qHash(const MonitoringPoint& p, size_t seed = 0);
size_t qHash(const Camera& c, size_t seed = 0);
size_t qHash(const CreateCameraRequest& r, size_t seed = 0);

}  // namespace korvane::app
