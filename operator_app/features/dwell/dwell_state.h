#pragma once
// The two dwell state holders and their application-wide instances.
//
// DwellVisitsNotifier: one page of visits (50 per page) with the statistics
// of the same filter, both requested at once. Operations publish loading,
// then the data or the error; a newer operation's answer is never replaced
// by an older one's (generation numbers of AsyncState), so quick typing in
// a plate field ends with the answer to the last text.
//
// DwellActiveNotifier: the vehicles present now (open visits), all cameras
// or one.
//
// A user signed in anew (AuthNotifier::sessionRenewed) finds both back at
// their first filter, read anew. The detection-log screen's "Active Now" figure reads the same
// instance: dwellActiveProvider(ctx).
//
//   auto& visits = dwellVisitsProvider(ctx);    // first use starts the first load
//   connect(&visits, &StateHolderBase::changed, ...);
//   visits.applyFilter({.plateNumber = "AB", .clearCameraId = true});
//   visits.goToPage(3);
//
// While a holder reloads, value() still gives the last data (the export
// reads it); screens show the loading state as loading, except while an
// automatic retry of a failed load is pending or running: failure() then
// holds the last attempt's failure, and the screen shows its error view at
// once rather than a skeleton through the retries (about 38 s).
#include <QJsonObject>
#include <QList>
#include <QUrlQuery>

#include <optional>

#include "core/async_state.h"
#include "core/http_client.h"
#include "features/dwell/dwell_models.h"

namespace korvane::app {

class AppContext;

namespace dwell_api {
// The dwell routes' envelope, read leniently: "success" absent or true gives
// "content" (else "data") when it is an object, else {}; success false
// fails with "error_msg" (else "message", else "Request failed") as a
// PlainException ("Exception: " + message). A malformed envelope is a
// RecordException.
Result<QJsonObject> _unwrap(const QJsonValue& body);
}  // namespace dwell_api

struct DwellHolderOptions {
  HttpClient* client = nullptr;  // HttpClient::instance() when null
  Scheduler* scheduler = nullptr;  // QtScheduler::instance() when null (retry timer)
  RetrySettings retry = {};
  bool loadAtStart = true;  // the first load starts on construction, as "first use"
};

// The failure to show: the error of an error state, or the failure of the
// current load's last attempt while its automatic retry is pending or
// running (the state reads loading then); null otherwise.
template <class T>
class DwellHolder : public AsyncState<T> {
 public:
  const ErrorPtr& failure() const { return this->hasError() ? this->error() : retryFailure_; }

 protected:
  using AsyncState<T>::AsyncState;
  using Loader = typename AsyncState<T>::Loader;
  using LoadDone = typename AsyncState<T>::LoadDone;

  // load() that keeps each failed attempt for failure() and announces it.
  void loadShowingFailures(Loader loader) {
    retryFailure_.reset();
    this->load([this, loader](LoadDone done) {
      const quint64 gen = this->generation();
      QPointer<StateHolderBase> self(this);
      loader([self, this, gen, done](Result<T> r) {
        if (!self || gen != this->generation()) return done(std::move(r));  // dropped by the base
        const bool failed = !r.ok();
        retryFailure_ = failed ? r.error() : nullptr;
        done(std::move(r));
        // A retry was scheduled: still loading, but the failure is known now.
        if (failed && self && this->isLoading()) emit this->changed();
      });
    });
  }

 private:
  ErrorPtr retryFailure_;
};

class DwellVisitsNotifier : public DwellHolder<DwellVisitsState> {
  Q_OBJECT
 public:
  explicit DwellVisitsNotifier(DwellHolderOptions options, QObject* parent = nullptr);
  // The application's instance (AppContext::shared): its client and scheduler.
  explicit DwellVisitsNotifier(AppContext& ctx);

  const DwellFilter& filter() const { return filter_; }

  // Filter changes go back to the first page; the page size stays.
  void applyFilter(const DwellFilterChange& change);
  // Pages count from 1.
  void goToPage(int page);
  void refresh();
  // Back to the first filter (no criteria, first page) and load: a user
  // signed in anew starts from it.
  void reset();

 signals:
  // reset() replaced the filter: a screen shows the holder's filter again.
  void filterReset();

 private:
  void fetch();

  HttpClient& client_;
  DwellFilter filter_;
};

class DwellActiveNotifier : public DwellHolder<QList<ActiveVehicle>> {
  Q_OBJECT
 public:
  explicit DwellActiveNotifier(DwellHolderOptions options, QObject* parent = nullptr);
  explicit DwellActiveNotifier(AppContext& ctx);

  std::optional<int> cameraId() const { return cameraId_; }
  // None: every camera.
  void setCameraId(std::optional<int> id);
  void refresh();
  // Every camera again, and load.
  void reset() { setCameraId(std::nullopt); }

 private:
  void fetch();

  HttpClient& client_;
  std::optional<int> cameraId_;
};

// The application's instances, created at first use and kept as long as
// the context (ctx.shared<…>()).
DwellVisitsNotifier& dwellVisitsProvider(AppContext& ctx);
DwellActiveNotifier& dwellActiveProvider(AppContext& ctx);

}  // namespace korvane::app
