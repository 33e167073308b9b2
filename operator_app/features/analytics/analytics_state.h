#pragma once
// AnalyticsNotifier: the detection-log query, ten rows a page, published as
// AnalyticsState. One instance per application: analyticsProvider(ctx); its
// first load is "Last 7 Days" and it keeps its last page and filter while no
// screen shows it.
//
//   auto& log = analyticsProvider(ctx);
//   connect(&log, &StateHolderBase::changed, this, &Screen::redraw);
//   log.applyQuickFilter(QuickFilter::today);
//   log.updateFilter(LogFilterUpdate::camera(3));
//   log.loadNextPage();
//
// Status: loading until the first answer; from then on always data — the
// previous page marked isLoading while a query runs, then the new page or an
// empty result with the failure's text in `error` (no automatic retry: the
// error view offers "Try Again").
//
// Overlapping queries: only the newest one's answer is published; answers
// of older ones are dropped (generation numbers), so the page on screen
// always belongs to the last filter asked for, and a change made while a
// query runs builds on that query's filter.
//
// A page past the end (rows deleted meanwhile) steps back to the last page
// that holds rows, so the pager never vanishes while rows are reachable.
#include <QJsonObject>

#include <functional>
#include <optional>

#include "core/api_service.h"
#include "core/async_state.h"
#include "core/clock.h"
#include "features/analytics/log_models.h"

namespace korvane::app {

class AppContext;

// One aspect of the filter to change (the filter bar changes one at a time).
struct LogFilterUpdate {
  std::optional<std::optional<qint64>> cameraId{};  // set: replace (an inner none removes it)
  std::optional<QString> plateNumber{};             // set: replace (empty text: no plate filter)
  bool setRange = false;                          // replace start and end, clearing day, month, year
  std::optional<QDateTime> startDate{};
  std::optional<QDateTime> endDate{};
  bool clearFilters = false;  // load the default filter; the rest is ignored

  static LogFilterUpdate camera(std::optional<qint64> id) { return {.cameraId = id}; }
  static LogFilterUpdate plate(const QString& text) { return {.plateNumber = text}; }
  static LogFilterUpdate range(std::optional<QDateTime> start, std::optional<QDateTime> end) {
    return {.setRange = true, .startDate = start, .endDate = end};
  }
  static LogFilterUpdate clear() { return {.clearFilters = true}; }
};

class AnalyticsNotifier : public AsyncState<AnalyticsState> {
  Q_OBJECT
 public:
  // Sends one query body and answers the envelope's content.
  using Query = std::function<void(const QJsonObject& body, QObject* context, ApiService::Callback done)>;

  // The application's instance: the context's client and clock; builds at once.
  explicit AnalyticsNotifier(AppContext& ctx);
  // Does not build; call build().
  AnalyticsNotifier(Query query, const Clock& clock, QObject* parent = nullptr);
  static Query apiQuery(ApiService api);

  // The first load: "Last 7 Days" at the clock's time.
  void build();
  // Back to the first query (a user signed in anew starts from it); the
  // held page shows as loading until its answer.
  void reset();
  void applyFilter(const LogQueryFilter& filter);
  // Replaces the date part of the filter with the period's; camera and plate stay.
  void applyQuickFilter(QuickFilter period);
  void updateFilter(const LogFilterUpdate& update);
  void loadNextPage();
  void loadPreviousPage();
  void refresh();

  // The filter of the newest query: changes made while it runs build on it,
  // not on the older filter still on screen; a filter bar built meanwhile
  // shows it, since the next answer is read with it.
  struct Requested {
    LogQueryFilter filter;
    std::optional<QuickFilter> period;
  };
  const std::optional<Requested>& requested() const { return requested_; }

  const Clock& clock() const { return *clock_; }
  // Queries sent so far (a step back from a page past the end included).
  int queriesSent() const { return queriesSent_; }

  static constexpr int kPageSize = 10;

 private:
  void run(const LogQueryFilter& filter, std::optional<QuickFilter> period, bool publishLoadingCopy);
  void send(quint64 generation, const LogQueryFilter& filter, std::optional<QuickFilter> period, int stepsBack);

  std::optional<Requested> requested_;
  Query query_;
  const Clock* clock_;
  int queriesSent_ = 0;
};

AnalyticsNotifier& analyticsProvider(AppContext& ctx);

}  // namespace korvane::app
