/*
 * Runs the watchlist requests and turns their answers into published states. Every GET goes
 * through loadWatchlist(): build() hands it to the base's load(), while refresh() takes its own
 * operation number and publishes the outcome itself. Adds finish by way of refresh(), so their
 * completion waits for the reload; edits and deletions copy the held state, change the copy and
 * publish it. rerunError_ is shared between build(), refresh() and the handler on changed, which
 * together decide how long an earlier error stays visible.
 */
#include "features/watchlist/watchlist_state.h"

#include <QDebug>
#include <QJsonObject>
#include <QUrl>

namespace korvane::app {
namespace {

const QString kWatchlistPath = QStringLiteral("/api/alerts/watchlist");

// One GET and one call of done, with no state touched here, so build() and refresh() can each
// apply their own rules to the same result.
void loadWatchlist(const ApiService& api, QObject* context, std::function<void(Result<WatchlistState>)> done) {
  api.get(kWatchlistPath, {}, context, [done = std::move(done)](Result<QJsonObject> r) {
    if (!r.ok()) return done(r.error());
    done(WatchlistState::fromJson(r.value()));
  });
}

}  // namespace

// The delegated constructor has already run the first build() when the connection below is made;
// the signal therefore only causes later loads.
WatchlistNotifier::WatchlistNotifier(AppContext& ctx) : WatchlistNotifier(ctx.api(), nullptr, ctx.scheduler()) {
  connect(&ctx.auth(), &AuthNotifier::sessionRenewed, this, &WatchlistNotifier::build);
}

WatchlistNotifier::WatchlistNotifier(ApiService api, QObject* parent, Scheduler& scheduler)
    : AsyncState<WatchlistState>(parent, scheduler), api_(api) {
  // A re-run's error is kept only until that re-run ends.
  connect(this, &StateHolderBase::changed, this, [this] {
    // Loading must be let through: build() sets the error just before loading is published, and
    // clearing it on that change would lose it at once.
    if (status() != Status::Loading) rerunError_.reset();
  });
  build();
}

// The plate must stay a single path segment: "AB 1/2" gives "/api/alerts/watchlist/AB%201%2F2".
// Percent-encoded output is plain ASCII, so reading it as Latin-1 loses nothing.
QString WatchlistNotifier::entryPath(const QString& plateNumber) {
  return kWatchlistPath + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(plateNumber));
}

void WatchlistNotifier::build() {
  // Set before load() publishes loading, so watchers see it with that state.
  rerunError_ = status() == Status::Error ? error() : nullptr;
  load([this](Done done) { loadWatchlist(api_, this, std::move(done)); });
}

void WatchlistNotifier::refresh(std::function<void()> done) {
  retry_.reset();
  // The number is taken before the request starts, so the answer can be checked against whatever
  // operation is current by then.
  const quint64 gen = beginOperation();
  // Cleared by hand, because the handler on changed leaves the error alone while the status is
  // Loading.
  rerunError_.reset();
  publishLoading();
  loadWatchlist(api_, this, [this, gen, done = std::move(done)](Result<WatchlistState> r) {
    if (isCurrent(gen)) {
      if (r.ok())
        publishData(std::move(r.value()));
      else
        publishError(r.error());
    }
    // Runs after a failure and after an overtaken reload too, so callers waiting on it are not
    // left hanging; it says nothing about the outcome.
    if (done) done();
  });
}

void WatchlistNotifier::addPlate(const QString& plateNumber, const std::optional<QString>& label,
                                 const std::optional<QString>& notes, Completion done) {
  QJsonObject body{{QStringLiteral("plate_number"), plateNumber.toUpper()}};
  // Null and empty text are treated alike here, unlike in updateEntry(), where an empty text is
  // sent.
  if (label && !label->isEmpty()) body.insert(QStringLiteral("label"), *label);
  if (notes && !notes->isEmpty()) body.insert(QStringLiteral("notes"), *notes);
  api_.post(kWatchlistPath, body, this, [this, done = std::move(done)](Result<QJsonObject> r) {
    if (!r.ok()) {
      if (done) done(r.error());
      return;
    }
    refresh([done] {
      if (done) done(nullptr);
    });
  });
}

void WatchlistNotifier::updateEntry(const QString& plateNumber, const std::optional<QString>& label,
                                    const std::optional<QString>& notes, Completion done) {
  // With label "" and notes null the body is {"label":"","notes":null}; both keys are present in
  // every request.
  const auto orNull = [](const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); };
  const QJsonObject body{{QStringLiteral("label"), orNull(label)}, {QStringLiteral("notes"), orNull(notes)}};
  api_.put(entryPath(plateNumber), body, this,
           [this, plateNumber, label, notes, done = std::move(done)](Result<QJsonObject> r) {
             if (!r.ok()) {
               if (done) done(r.error());
               return;
             }
             // Only a list in the Data state is patched; during a load or after an error the held
             // value stays as it is and the caller still gets success.
             if (status() == Status::Data && value()) {
               WatchlistState next = *value();
               for (WatchlistEntry& e : next.entries) {
                 if (e.plateNumber != plateNumber) continue;
                 // Mirrors the request: a null keeps the held text, an empty text replaces it.
                 if (label) e.label = *label;
                 if (notes) e.notes = *notes;
               }
               publishData(std::move(next));
             }
             if (done) done(nullptr);
           });
}

void WatchlistNotifier::deletePlate(const QString& plateNumber, Completion done) {
  api_.del(entryPath(plateNumber), this, [this, plateNumber, done = std::move(done)](Result<QJsonObject> r) {
    if (!r.ok()) {
      if (done) done(r.error());
      return;
    }
    if (status() == Status::Data && value()) {
      WatchlistState next = *value();
      const qsizetype removed =
          next.entries.removeIf([&plateNumber](const WatchlistEntry& e) { return e.plateNumber == plateNumber; });
      // A total of 5 with one entry dropped becomes 4, and with no match it stays 5. The floor
      // keeps it from going negative if the total was lower than the entries held.
      next.total = std::max<qint64>(0, next.total - removed);
      publishData(std::move(next));
    }
    if (done) done(nullptr);
  });
}

void WatchlistNotifier::bulkAdd(const QJsonArray& plates, BulkCompletion done) {
  api_.post(kWatchlistPath + QStringLiteral("/bulk"), QJsonObject{{QStringLiteral("plates"), plates}}, this,
            [this, done = std::move(done)](Result<QJsonObject> r) {
              if (!r.ok()) {
                if (done) done(r.error());
                return;
              }
              // Copied out because r is gone when this callback returns, while the reload answers
              // later.
              const QJsonObject content = r.value();
              refresh([done, content] {
                if (done) done(BulkAddResult::fromJson(content));
              });
            });
}


}  // namespace korvane::app
