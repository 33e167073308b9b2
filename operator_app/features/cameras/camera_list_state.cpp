#include "features/cameras/camera_list_state.h"

#include <QPointer>

namespace korvane::app {

CameraListNotifier::CameraListNotifier(HttpClient& http, Scheduler& scheduler, QObject* parent)
    : AsyncState<QList<Camera>>(parent, scheduler), api_(http) {}

CameraListNotifier::CameraListNotifier(AppContext& ctx) : CameraListNotifier(ctx.http(), ctx.scheduler()) {
  connect(&ctx.auth(), &AuthNotifier::sessionRenewed, this, &CameraListNotifier::refresh);
  build();
}

void CameraListNotifier::build() { refresh(); }

void CameraListNotifier::refresh() {
  load([this](Done done) {
    fetchCameras(this, [done](Result<QList<Camera>> r) {
      if (r.ok())
        done(std::move(r.value()));
      else
        done(r.error());
    });
  });
}

void CameraListNotifier::fetchCameras(QObject* context, FetchDone done) {
  api_.get(QStringLiteral("/api/cameras"), {}, context, [done = std::move(done)](Result<QJsonObject> r) {
    if (!r.ok()) return done(r.error());
    done(parseCameraList(r.value()));
  });
}

void CameraListNotifier::poll(QObject* context, FetchDone done) {
  const quint64 gen = generation();
  QPointer<QObject> guard(context);
  const bool guarded = context != nullptr;
  fetchCameras(this, [this, gen, guard, guarded, done = std::move(done)](Result<QList<Camera>> r) {
    // Not over the answer of a load or write that began after this poll,
    // and not over a refresh's loading state: that one publishes itself.
    // An unchanged list is not news: pickers elsewhere are left alone.
    if (r.ok() && isCurrent(gen) && !isLoading() && (hasError() || !value() || *value() != r.value()))
      publishData(r.value());
    if (done && (!guarded || guard)) done(std::move(r));
  });
}

std::optional<Camera> CameraListNotifier::cameraById(qint64 cameraId) const {
  if (!value()) return std::nullopt;
  for (const auto& c : *value())
    if (c.cameraId == cameraId) return c;
  return std::nullopt;
}

void CameraListNotifier::reload(std::function<void()> after) {
  const quint64 gen = beginOperation();
  retry_.reset();  // a pending retry of an older load is superseded
  fetchCameras(this, [this, gen, after = std::move(after)](Result<QList<Camera>> r) {
    if (isCurrent(gen)) {
      if (r.ok())
        publishData(std::move(r.value()));
      else
        publishError(r.error());
    }
    if (after) after();
  });
}

void CameraListNotifier::write(const QByteArray& method, const QString& path, const QJsonValue& body,
                               bool readsCamera, QObject* context, WriteDone done) {
  QPointer<QObject> guard(context);
  const bool guarded = context != nullptr;
  auto answered = [this, readsCamera, guard, guarded, done = std::move(done)](Result<QJsonObject> r) {
    if (!r.ok()) {
      if (done && (!guarded || guard)) done(r.error());
      return;
    }
    std::optional<Camera> camera;
    if (readsCamera) {
      // The server has stored the change even when its answer does not read.
      auto c = Camera::fromJson(r.value().value(QLatin1String("camera")));
      if (c.ok()) camera = std::move(c.value());
    }
    reload([guard, guarded, done, camera] {
      if (done && (!guarded || guard)) done(camera);
    });
  };
  if (method == "PUT")
    api_.put(path, body, this, std::move(answered));
  else
    api_.post(path, body, this, std::move(answered));
}

void CameraListNotifier::createCamera(const CreateCameraRequest& request, QObject* context, WriteDone done) {
  write("POST", QStringLiteral("/api/cameras"), request.toApiJson(), true, context, std::move(done));
}

void CameraListNotifier::updateCamera(qint64 cameraId, const CreateCameraRequest& request, QObject* context,
                                      WriteDone done) {
  write("PUT", QStringLiteral("/api/cameras/") + QString::number(cameraId), request.toApiJson(), true, context,
        std::move(done));
}

void CameraListNotifier::action(const QString& path, QObject* context, ActionDone done) {
  write("POST", path, QJsonValue(QJsonValue::Undefined), false, context, [done = std::move(done)](Result<std::optional<Camera>> r) {
    if (!done) return;
    if (r.ok())
      done(app::Done{});
    else
      done(r.error());
  });
}

void CameraListNotifier::startCamera(qint64 cameraId, QObject* context, ActionDone done) {
  action(QStringLiteral("/api/cameras/%1/start").arg(cameraId), context, std::move(done));
}

void CameraListNotifier::stopCamera(qint64 cameraId, QObject* context, ActionDone done) {
  action(QStringLiteral("/api/cameras/%1/stop").arg(cameraId), context, std::move(done));
}

void CameraListNotifier::deleteCamera(qint64 cameraId, QObject* context, ActionDone done) {
  action(QStringLiteral("/api/cameras/%1/delete").arg(cameraId), context, std::move(done));
}

CameraListNotifier& cameraListProvider(AppContext& ctx) { return ctx.shared<CameraListNotifier>(); }

}  // namespace korvane::app
