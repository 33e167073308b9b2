#pragma once
// The application's copy of the watchlist (/api/alerts/watchlist). One
// instance lives for the whole run (AppContext::shared<WatchlistNotifier>());
// it loads at creation, with the automatic retry, and again after a user
// signs in anew (AuthNotifier::sessionRenewed).
//
// addPlate and bulkAdd reload the whole list after the server accepted the
// request; updateEntry and deletePlate patch the held list instead. A failed
// request reaches the caller's completion and publishes nothing; a failed
// reload after an accepted add is published as the error state only.
//
// Plates travel in the path percent-encoded (UTF-8), so a blank, "/", "?",
// "#", "%" or a non-ASCII letter reaches the right entry.
#include <QJsonArray>
#include <QString>

#include <functional>
#include <optional>

#include "core/api_service.h"
#include "core/app_context.h"
#include "core/async_state.h"
#include "features/watchlist/watchlist_records.h"

namespace korvane::app {

class WatchlistNotifier : public AsyncState<WatchlistState> {
 public:
  // Null on success, the failure otherwise.
  using Completion = std::function<void(ErrorPtr)>;
  using BulkCompletion = std::function<void(Result<BulkAddResult>)>;

  // The application's instance: ctx.shared<WatchlistNotifier>().
  explicit WatchlistNotifier(AppContext& ctx);
  explicit WatchlistNotifier(ApiService api, QObject* parent = nullptr,
                             Scheduler& scheduler = QtScheduler::instance());

  // The first load and the "Try Again" re-run (automatic retry applies).
  // While a re-run from an error runs, rerunError() keeps that error so a
  // screen can keep its error view until the new result arrives.
  void build();
  // Loading, then one GET without retry: data or error. Never fails.
  void refresh(std::function<void()> done = {});

  // POST /api/alerts/watchlist with the plate upper-cased (not trimmed) and
  // label/notes only when not empty; then refresh().
  void addPlate(const QString& plateNumber, const std::optional<QString>& label,
                const std::optional<QString>& notes, Completion done = {});
  // PUT /api/alerts/watchlist/<plate> {"label", "notes"}: a null leaves the
  // stored value, an empty text clears it. Patches the held list.
  void updateEntry(const QString& plateNumber, const std::optional<QString>& label,
                   const std::optional<QString>& notes, Completion done = {});
  // DELETE /api/alerts/watchlist/<plate>; drops the held entries of that
  // exact plate and lowers the total by the number dropped.
  void deletePlate(const QString& plateNumber, Completion done = {});
  // POST /api/alerts/watchlist/bulk {"plates": plates}; refresh(); then the
  // answer's counts (also when the reload failed).
  void bulkAdd(const QJsonArray& plates, BulkCompletion done = {});

  // The error a running "Try Again" re-run started from; null otherwise.
  const ErrorPtr& rerunError() const { return rerunError_; }

  // "/api/alerts/watchlist/" + the plate percent-encoded as UTF-8 (ASCII
  // letters, digits, "-", ".", "_" and "~" stay as they are).
  static QString entryPath(const QString& plateNumber);

 private:
  void publishPatched(WatchlistState state);

  ApiService api_;
  ErrorPtr rerunError_;
};


}  // namespace korvane::app
