#pragma once
// CameraListNotifier: the one list of all cameras (newest first, as the
// server orders it) and every camera write. Reached through
// cameraListProvider(ctx); created on first read, it loads at once (and again
// after a user signs in anew, AuthNotifier::sessionRenewed) and lives
// as long as the application's context.
//
// State (AsyncState<QList<Camera>>): loading, data (the list) or error (the
// failure; the last list kept).
//
// One instance per application: cameraListProvider(ctx) (AppContext::shared).
//
// Writes (create, update, start, stop, delete) send their request, then
// reload the whole list; there is no local patch. They publish no loading
// state, so a screen keeps the old list until the reload lands. A write
// whose request fails calls back with the failure, publishes nothing and
// does not reload. A create or update that the server stored but whose
// answer does not read still counts as done (camera none) and reloads.
// Completions run after the reload ended (whatever its outcome) and only
// while `context` exists.
//
// Reloads and refresh carry a generation: when they overlap, the answer of
// the newest one is published and older answers are dropped.
//
// poll() is how screens follow the server between writes (a camera that
// comes live, fails or is stopped elsewhere): a quiet fetch that publishes
// the list when it differs from the held one, unless a load or write began
// meanwhile; it publishes nothing when it fails (the next poll tries again;
// the list shown stays).
//
//   auto& cams = cameraListProvider(ctx);
//   connect(&cams, &StateHolderBase::changed, this, &MyScreen::redraw);
//   cams.startCamera(id, this, [this](Result<Done> r) { if (!r.ok()) showError(r.error()); });
#include <QList>

#include <functional>
#include <optional>

#include "core/api_service.h"
#include "core/app_context.h"
#include "core/async_state.h"
#include "features/cameras/camera_models.h"

namespace korvane::app {

class CameraListNotifier : public AsyncState<QList<Camera>> {
  Q_OBJECT
 public:
  using WriteDone = std::function<void(Result<std::optional<Camera>>)>;
  using ActionDone = std::function<void(Result<app::Done>)>;
  using FetchDone = std::function<void(Result<QList<Camera>>)>;

  // The application's instance (AppContext::shared): loads at once.
  explicit CameraListNotifier(AppContext& ctx);
  // Does not load; call build().
  explicit CameraListNotifier(HttpClient& http, Scheduler& scheduler = QtScheduler::instance(),
                              QObject* parent = nullptr);

  // The first load (loading, then data or error, with the automatic retry).
  void build();
  // Publishes loading, then reloads (with the automatic retry).
  void refresh();
  // GET /api/cameras read as the list; publishes nothing.
  void fetchCameras(QObject* context, FetchDone done);
  // Fetches and publishes quietly (see above); `done` (optional) gets the
  // fetch's outcome, only while `context` exists.
  void poll(QObject* context, FetchDone done);

  void createCamera(const CreateCameraRequest& request, QObject* context = nullptr, WriteDone done = {});
  void updateCamera(qint64 cameraId, const CreateCameraRequest& request, QObject* context = nullptr,
                    WriteDone done = {});
  void startCamera(qint64 cameraId, QObject* context = nullptr, ActionDone done = {});
  void stopCamera(qint64 cameraId, QObject* context = nullptr, ActionDone done = {});
  void deleteCamera(qint64 cameraId, QObject* context = nullptr, ActionDone done = {});

  // The held list, or empty when none is held.
  QList<Camera> cameras() const { return value().value_or(QList<Camera>()); }
  // A held camera by id.
  std::optional<Camera> cameraById(qint64 cameraId) const;

 private:
  void write(const QByteArray& method, const QString& path, const QJsonValue& body, bool readsCamera,
             QObject* context, WriteDone done);
  void action(const QString& path, QObject* context, ActionDone done);
  // Fetch without a loading state; the newest reload wins; then `after`.
  void reload(std::function<void()> after);

  ApiService api_;
};

// The application-wide holder, created and loaded on first use.
CameraListNotifier& cameraListProvider(AppContext& ctx);

}  // namespace korvane::app
