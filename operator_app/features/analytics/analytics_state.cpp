/*
 * Turns filter changes, paging and refreshes into log queries and publishes each outcome as one
 * state value. The public operations work out a filter and hand it to run(), which opens a new
 * generation, records the request and may publish a loading copy. send() then issues the query,
 * and its callback publishes a page or an error text, or queries again from an earlier offset.
 */
#include "features/analytics/analytics_state.h"

#include <QPointer>

#include "core/app_context.h"

namespace korvane::app {

AnalyticsNotifier::Query AnalyticsNotifier::apiQuery(ApiService api) {
  return [api](const QJsonObject& body, QObject* context, ApiService::Callback done) {
    api.post(QStringLiteral("/api/logs/query"), body, context, std::move(done));
  };
}

AnalyticsNotifier::AnalyticsNotifier(Query query, const Clock& clock, QObject* parent)
    : AsyncState<AnalyticsState>(parent), query_(std::move(query)), clock_(&clock) {}

// The clock is kept as a pointer, so the context's clock has to outlive this object.
AnalyticsNotifier::AnalyticsNotifier(AppContext& ctx) : AnalyticsNotifier(apiQuery(ctx.api()), ctx.clock()) {
  connect(&ctx.auth(), &AuthNotifier::sessionRenewed, this, &AnalyticsNotifier::reset);
  build();
}

void AnalyticsNotifier::build() {
  run(toQueryFilter(QuickFilter::last7Days, clock_->now()), QuickFilter::last7Days, false);
}

// Once a value is held, its page stays up marked as loading; before that there is nothing to copy,
// so the first load simply goes on under a new generation.
void AnalyticsNotifier::reset() {
  run(toQueryFilter(QuickFilter::last7Days, clock_->now()), QuickFilter::last7Days, value().has_value());
}

void AnalyticsNotifier::applyFilter(const LogQueryFilter& filter) { run(filter, std::nullopt, true); }

void AnalyticsNotifier::applyQuickFilter(QuickFilter period) {
  LogQueryFilter f = toQueryFilter(period, clock_->now());
  // The period's filter brings its own dates and offset; just camera and plate are carried over
  // from the newest request.
  if (requested_) {
    f.cameraId = requested_->filter.cameraId;
    f.plateNumber = requested_->filter.plateNumber;
  }
  run(f, period, true);
}

void AnalyticsNotifier::updateFilter(const LogFilterUpdate& update) {
  if (update.clearFilters) return run(LogQueryFilter(), std::nullopt, true);
  // Before the first request there is no filter to build on, so the update is dropped; clearing,
  // handled above, works even then.
  if (!requested_) return;
  LogQueryFilter f = requested_->filter;
  std::optional<QuickFilter> period = requested_->period;
  if (update.cameraId) f.cameraId = *update.cameraId;
  if (update.plateNumber) f.plateNumber = *update.plateNumber;
  if (update.setRange) {
    f.startDate = update.startDate;
    f.endDate = update.endDate;
    // A range picked backwards means the same days.
    if (f.startDate && f.endDate && *f.startDate > *f.endDate) std::swap(f.startDate, f.endDate);
    f.day.reset();
    f.month.reset();
    f.year.reset();
    period.reset();
  }
  // The old offset counted rows of the old result, so a changed filter starts at its first page.
  f.offset = 0;
  run(f, period, true);
}

void AnalyticsNotifier::loadNextPage() {
  if (!value() || !value()->hasMore()) return;
  LogQueryFilter f = value()->filter;
  f.offset += f.limit;
  run(f, value()->period, true);
}

void AnalyticsNotifier::loadPreviousPage() {
  if (!value() || value()->currentPage() <= 1) return;
  LogQueryFilter f = value()->filter;
  f.offset = std::max(0, f.offset - f.limit);
  run(f, value()->period, true);
}

void AnalyticsNotifier::refresh() {
  if (!value()) return run(LogQueryFilter(), std::nullopt, false);
  run(value()->filter, value()->period, true);
}

void AnalyticsNotifier::run(const LogQueryFilter& filter, std::optional<QuickFilter> period,
                            bool publishLoadingCopy) {
  const quint64 gen = beginOperation();
  requested_ = Requested{filter, period};
  if (publishLoadingCopy) {
    AnalyticsState s = value() ? *value() : AnalyticsState();
    s.isLoading = true;
    s.error.reset();
    publishData(std::move(s));
  }
  send(gen, filter, period, 0);
}

void AnalyticsNotifier::send(quint64 gen, const LogQueryFilter& filter, std::optional<QuickFilter> period,
                             int stepsBack) {
  ++queriesSent_;
  QPointer<AnalyticsNotifier> self(this);
  query_(filter.toApiJson(), this, [self, this, gen, filter, period, stepsBack](Result<QJsonObject> r) {
    // The self check must come first, since isCurrent() is a call on this object.
    if (!self || !isCurrent(gen)) return;  // a newer query owns the screen
    AnalyticsState s;
    s.filter = filter;
    s.period = period;
    if (r.ok()) {
      Result<LogQueryResponse> page = LogQueryResponse::fromJson(r.value());
      if (page.ok()) {
        const LogQueryResponse& p = page.value();
        // Past the end (rows went away since the pager was drawn): go to the
        // last page that the total says holds rows.
        if (p.logs.isEmpty() && p.skippedRows == 0 && filter.offset > 0 && filter.limit > 0 && stepsBack < 3) {
          LogQueryFilter back = filter;
          // With 23 rows and a limit of 10, offset 30 goes back to (22 / 10) * 10 = 20.
          back.offset = p.total > 0 ? ((p.total - 1) / filter.limit) * filter.limit : 0;
          // A total that still claims rows here, say 45 at offset 30, would give 40; going back
          // one page to 20 instead keeps each step moving towards the start.
          if (back.offset >= filter.offset) back.offset = std::max(0, filter.offset - filter.limit);
          // Later filter changes build on the corrected offset. The generation stays the same, so
          // a newer run() still overrides this retry.
          requested_ = Requested{back, period};
          return send(gen, back, period, stepsBack + 1);
        }
        s.response = page.value();
      } else {
        s.error = page.error()->displayText();
      }
    } else {
      // The filter and period are published with the error, so refresh() repeats the failed query.
      s.error = r.error()->displayText();
    }
    publishData(std::move(s));
  });
}

AnalyticsNotifier& analyticsProvider(AppContext& ctx) { return ctx.shared<AnalyticsNotifier>(); }

}  // namespace korvane::app
