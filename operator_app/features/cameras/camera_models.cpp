#include "features/cameras/camera_models.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QLocale>
#include <QStringList>

#include <cmath>

#include "core/clock.h"

namespace korvane::app {
namespace {

ErrorPtr unreadable(const QString& what) {
  return std::make_shared<RecordException>(QStringLiteral("Camera could not be read: ") + what);
}

QString optionalText(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }

QString pointsText(const QList<MonitoringPoint>& line) {
  QStringList parts;
  for (const auto& p : line) parts << p.toString();
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QJsonArray pointsJson(const QList<MonitoringPoint>& line) {
  QJsonArray out;
  for (const auto& p : line) out.append(p.toJson());
  return out;
}

QString numberText(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

}  // namespace

Result<MonitoringPoint> MonitoringPoint::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return unreadable(QStringLiteral("a monitoring point is not an object"));
  const QJsonObject o = value.toObject();
  const QJsonValue x = o.value(QLatin1String("x"));
  const QJsonValue y = o.value(QLatin1String("y"));
  if (!x.isDouble() || !y.isDouble()) return unreadable(QStringLiteral("a monitoring point lacks numeric x and y"));
  return MonitoringPoint{x.toDouble(), y.toDouble()};
}

QJsonObject MonitoringPoint::toJson() const { return QJsonObject{{"x", x}, {"y", y}}; }

QString MonitoringPoint::toString() const {
  return QStringLiteral("MonitoringPoint(x: %1, y: %2)").arg(numberText(x), numberText(y));
}

bool Camera::isActive() const { return status.toLower() == QLatin1String("active"); }

bool Camera::isActivated() const { return state && state->toLower() == QLatin1String("activated"); }

std::optional<QDateTime> parseCameraTimestamp(const QString& text) { return parseServerStamp(text); }

Result<Camera> Camera::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return unreadable(QStringLiteral("not an object"));
  const QJsonObject o = value.toObject();
  Camera c;
  const QJsonValue id = o.value(QLatin1String("camera_id"));
  if (!id.isDouble() || !std::isfinite(id.toDouble())) return unreadable(QStringLiteral("\"camera_id\" is not a number"));
  c.cameraId = static_cast<qint64>(id.toDouble());
  const QJsonValue name = o.value(QLatin1String("name"));
  if (!name.isString()) return unreadable(QStringLiteral("\"name\" is not text"));
  c.name = name.toString();
  // A location left empty at creation is stored as null: shown empty.
  const QJsonValue location = o.value(QLatin1String("location"));
  if (location.isString())
    c.location = location.toString();
  else if (!location.isNull() && !location.isUndefined())
    return unreadable(QStringLiteral("\"location\" is not text"));
  const QJsonValue url = o.value(QLatin1String("rtsp_url"));
  if (!url.isString()) return unreadable(QStringLiteral("\"rtsp_url\" is not text"));
  c.rtspUrl = url.toString();
  const QJsonValue status = o.value(QLatin1String("status"));
  if (status.isString()) c.status = status.toString();
  const QJsonValue live = o.value(QLatin1String("is_live"));
  c.isLive = live.isBool() && live.toBool();
  const QJsonValue line = o.value(QLatin1String("monitoring_line"));
  if (!line.isArray()) return unreadable(QStringLiteral("\"monitoring_line\" is not a list"));
  for (const QJsonValue& p : line.toArray()) {
    auto point = MonitoringPoint::fromJson(p);
    if (!point.ok()) return point.error();
    c.monitoringLine.append(point.value());
  }
  const QJsonValue dir = o.value(QLatin1String("entrance_direction"));
  if (dir.isString()) c.entranceDirection = dir.toString();
  const QJsonValue created = o.value(QLatin1String("created_at"));
  if (created.isString()) c.createdAt = parseCameraTimestamp(created.toString());
  const QJsonValue state = o.value(QLatin1String("state"));
  if (state.isString()) c.state = state.toString();
  return c;
}

QJsonObject Camera::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("camera_id"), cameraId);
  o.insert(QStringLiteral("name"), name);
  o.insert(QStringLiteral("location"), location);
  o.insert(QStringLiteral("rtsp_url"), rtspUrl);
  o.insert(QStringLiteral("status"), status);
  o.insert(QStringLiteral("is_live"), isLive);
  o.insert(QStringLiteral("monitoring_line"), pointsJson(monitoringLine));
  o.insert(QStringLiteral("entrance_direction"), entranceDirection ? QJsonValue(*entranceDirection) : QJsonValue());
  o.insert(QStringLiteral("created_at"),
           createdAt ? QJsonValue(createdAt->toString(Qt::ISODateWithMs)) : QJsonValue());
  o.insert(QStringLiteral("state"), state ? QJsonValue(*state) : QJsonValue());
  return o;
}

QString Camera::toString() const {
  return QStringLiteral(
             "Camera(cameraId: %1, name: %2, location: %3, rtspUrl: %4, status: %5, isLive: %6, monitoringLine: %7, "
             "entranceDirection: %8, createdAt: %9, state: %10)")
      .arg(QString::number(cameraId), name, location, rtspUrl, status,
           isLive ? QStringLiteral("true") : QStringLiteral("false"), pointsText(monitoringLine),
           optionalText(entranceDirection),
           createdAt ? createdAt->toString(Qt::ISODateWithMs) : QStringLiteral("null"), optionalText(state));
}

QJsonObject CreateCameraRequest::toApiJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("name"), name);
  o.insert(QStringLiteral("location"), location);
  o.insert(QStringLiteral("rtsp_url"), rtspUrl);
  o.insert(QStringLiteral("monitoring_line"), pointsJson(monitoringLine));
  if (entranceDirection) o.insert(QStringLiteral("entrance_direction"), *entranceDirection);
  return o;
}

QJsonObject CreateCameraRequest::toJson() const {
  QJsonObject o = toApiJson();
  if (!entranceDirection) o.insert(QStringLiteral("entrance_direction"), QJsonValue());
  return o;
}

QString CreateCameraRequest::toString() const {
  return QStringLiteral(
             "CreateCameraRequest(name: %1, location: %2, rtspUrl: %3, monitoringLine: %4, entranceDirection: %5)")
      .arg(name, location, rtspUrl, pointsText(monitoringLine), optionalText(entranceDirection));
}

Result<QList<Camera>> parseCameraList(const QJsonObject& content) {
  const QJsonValue cameras = content.value(QLatin1String("cameras"));
  if (!cameras.isArray()) return unreadable(QStringLiteral("\"cameras\" is not a list"));
  QList<Camera> out;
  for (const QJsonValue& v : cameras.toArray()) {
    auto c = Camera::fromJson(v);
    if (!c.ok()) return c.error();
    out.append(std::move(c.value()));
  }
  return out;
}

size_t qHash(const MonitoringPoint& p, size_t seed) { return qHashMulti(seed, p.x, p.y); }

size_t qHash(const Camera& c, size_t seed) {
  size_t h = qHashMulti(seed, c.cameraId, c.name, c.location, c.rtspUrl, c.status, c.isLive);
  for (const auto& p : c.monitoringLine) h = qHash(p, h);
  h = qHashMulti(h, c.entranceDirection.has_value(), c.entranceDirection.value_or(QString()));
  h = qHashMulti(h, c.createdAt.has_value(), c.createdAt ? c.createdAt->toMSecsSinceEpoch() : 0);
  return qHashMulti(h, c.state.has_value(), c.state.value_or(QString()));
}

size_t qHash(const CreateCameraRequest& r, size_t seed) {
  size_t h = qHashMulti(seed, r.name, r.location, r.rtspUrl);
  for (const auto& p : r.monitoringLine) h = qHash(p, h);
  return qHashMulti(h, r.entranceDirection.has_value(), r.entranceDirection.value_or(QString()));
}

}  // namespace korvane::app
