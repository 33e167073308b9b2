#pragma once
// The application's copy of the alert rule's switch and mode
// (GET/PUT /api/alerts/config). One instance lives for the whole run
// (AppContext::shared<AlertConfigNotifier>()); it loads at creation, with
// the automatic retry, and again after a user signs in anew
// (AuthNotifier::sessionRenewed).
//
// setMode/setActive change optimistically: the held value changes at once,
// the server is told, and on failure the old value comes back (published as
// data, error, data). Because overlapping changes can each fail with a stale
// "old value", a failure also reads the configuration back from the server
// once no change is under way any more, and publishes what the server
// really holds. The failure is not raised; it reaches the caller's optional
// completion (null on success) so a screen can show it.
#include <functional>

#include "core/api_service.h"
#include "core/app_context.h"
#include "core/async_state.h"
#include "features/watchlist/watchlist_records.h"

namespace korvane::app {

class AlertConfigNotifier : public AsyncState<AlertConfig> {
 public:
  // Null on success, the failure otherwise.
  using Completion = std::function<void(ErrorPtr)>;

  // The application's instance: ctx.shared<AlertConfigNotifier>().
  explicit AlertConfigNotifier(AppContext& ctx);
  explicit AlertConfigNotifier(ApiService api, QObject* parent = nullptr,
                               Scheduler& scheduler = QtScheduler::instance());

  // GET /api/alerts/config into the held value (also the automatic retry).
  void build();
  // Body {"mode": mode}.
  void setMode(const QString& mode, Completion done = {});
  // Body {"active": 1} or {"active": 0}.
  void setActive(bool active, Completion done = {});

  // Changes sent and not yet answered.
  int changesInFlight() const { return inFlight_; }

 private:
  void change(const QJsonObject& body, std::optional<QString> mode, std::optional<bool> active, Completion done);
  void readBackWhenIdle();

  ApiService api_;
  int inFlight_ = 0;
  quint64 changeSerial_ = 0;  // bumped by each change sent
  bool readBackWanted_ = false;
  bool readBackRunning_ = false;
};


}  // namespace korvane::app
