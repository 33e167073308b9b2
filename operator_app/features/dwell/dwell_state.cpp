/*
 * Turns a visits filter or a camera choice into requests to the dwell routes, and their JSON
 * answers into the state the screens draw. Each operation that changes the filter or camera stores
 * it first and then calls fetch(), which copies that choice and hands a loader to
 * loadShowingFailures(). Answers pass through _unwrap() for the envelope and then through the read
 * helpers, whose record errors are caught here and become failed results. Visits and statistics
 * travel as two requests joined into one state, and only the visits can fail that load.
 */
#include "features/dwell/dwell_state.h"

#include <QJsonArray>

#include <memory>

#include "core/app_context.h"
#include "core/failure.h"

namespace korvane::app {

namespace dwell_api {

Result<QJsonObject> _unwrap(const QJsonValue& body) {
  // An empty answer reads as an empty envelope.
  if (body.isUndefined() || body.isNull()) return QJsonObject();
  if (!body.isObject()) return ErrorPtr(std::make_shared<RecordException>(QStringLiteral("type error: the answer is not an object")));
  const QJsonObject o = body.toObject();
  const QJsonValue success = o.value(QLatin1String("success"));
  // An absent "success" passes, but a null, a number or a string such as "true" is malformed.
  if (!success.isUndefined() && !success.isBool())
    return ErrorPtr(std::make_shared<RecordException>(QStringLiteral("type error: \"success\" is not a boolean")));
  if (success.isBool() && !success.toBool()) {
    // A field that is not a string is passed over like an absent one, so {"success": false,
    // "error_msg": 7, "message": "Busy"} fails with "Busy".
    QString message = QStringLiteral("Request failed");
    if (const QJsonValue e = o.value(QLatin1String("error_msg")); e.isString())
      message = e.toString();
    else if (const QJsonValue m = o.value(QLatin1String("message")); m.isString())
      message = m.toString();
    return plainError(message);
  }
  // "content" wins over "data", and only an absent or null value moves the search on: {"content":
  // null, "data": {"total": 3}} gives {"total": 3}, while a list under "content" fails even when
  // "data" holds an object.
  for (const char* key : {"content", "data"}) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isObject()) return v.toObject();
    if (!v.isUndefined() && !v.isNull())
      return ErrorPtr(std::make_shared<RecordException>(QStringLiteral("type error: \"%1\" is not an object").arg(QLatin1String(key))));
  }
  return QJsonObject();
}

}  // namespace dwell_api

namespace {

using JsonDone = std::function<void(Result<QJsonObject>)>;

HttpClient::Callback unwrapping(JsonDone done) {
  return [done = std::move(done)](Result<HttpResponse> r) {
    if (!r.ok()) return done(r.error());
    done(dwell_api::_unwrap(r.value().body));
  };
}

void _post(HttpClient& client, const QString& path, const QJsonObject& body, QObject* context, JsonDone done) {
  client.post(path, body, context, unwrapping(std::move(done)));
}

void _get(HttpClient& client, const QUrlQuery& query, QObject* context, JsonDone done) {
  client.get(QStringLiteral("/api/dwell/active"), query, context, unwrapping(std::move(done)));
}

// A list under key (empty when absent) of objects read by read; anything
// else throws RecordException.
template <class T, class Read>
QList<T> readList(const QJsonObject& answer, const char* key, Read read) {
  const QJsonValue v = answer.value(QLatin1String(key));
  QList<T> out;
  if (v.isUndefined() || v.isNull()) return out;
  if (!v.isArray()) throw RecordException(QStringLiteral("type error: \"%1\" is not a list").arg(QLatin1String(key)));
  const QJsonArray items = v.toArray();
  out.reserve(items.size());
  for (const QJsonValue& item : items) {
    if (!item.isObject())
      throw RecordException(QStringLiteral("type error: an element of \"%1\" is not an object").arg(QLatin1String(key)));
    out.append(read(item.toObject()));
  }
  return out;
}

std::optional<int> readCount(const QJsonObject& answer, const char* key) {
  const QJsonValue v = answer.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  // The fallback -1 makes a value that is not a number fail the negative check too. A fraction
  // fails the round trip through int: 12.5 becomes 12 and differs, 12.0 passes.
  const double d = v.toDouble(-1);
  if (!v.isDouble() || d < 0 || d != static_cast<double>(static_cast<int>(d)))
    throw RecordException(QStringLiteral("type error: \"%1\" is not a count").arg(QLatin1String(key)));
  return static_cast<int>(d);
}

// The statistics, or none when the request failed or its answer is empty
// or unreadable: the screen then shows "—", not zeros.
std::optional<DwellStats> readStats(const Result<QJsonObject>& r) {
  if (!r.ok() || r.value().isEmpty()) return std::nullopt;
  try {
    return DwellStats::fromJson(r.value());
  } catch (const Failure&) {
    return std::nullopt;
  }
}

Result<DwellVisitsState> readVisitsState(const QJsonObject& answer, const std::optional<DwellStats>& stats,
                                         const DwellFilter& filter) {
  try {
    DwellVisitsState s;
    s.visits = readList<DwellVisit>(answer, "visits", DwellVisit::fromJson);
    // Both counts may be missing. The rows received then stand for the count, and the total is the
    // least that fits: 20 visits at offset 50 give 70.
    s.count = readCount(answer, "count").value_or(static_cast<int>(s.visits.size()));
    s.total = readCount(answer, "total").value_or(filter.offset + s.count);
    // The filter the request was sent with, so offset and rows belong together even if the
    // holder's filter has moved on since.
    s.filter = filter;
    s.stats = stats;
    return s;
  } catch (const RecordException& e) {
    return ErrorPtr(std::make_shared<RecordException>(e));
  }
}

// The holders keep the result as a reference, so a client given in the options has to outlive
// them.
HttpClient& clientOf(const DwellHolderOptions& o) { return o.client ? *o.client : HttpClient::instance(); }
Scheduler& schedulerOf(const DwellHolderOptions& o) { return o.scheduler ? *o.scheduler : QtScheduler::instance(); }

}  // namespace

DwellVisitsNotifier::DwellVisitsNotifier(DwellHolderOptions options, QObject* parent)
    : DwellHolder<DwellVisitsState>(parent, schedulerOf(options), options.retry), client_(clientOf(options)) {
  if (options.loadAtStart) fetch();
}

void DwellVisitsNotifier::applyFilter(const DwellFilterChange& change) {
  // Drops an offset or limit the caller put in the change; paging goes through goToPage() alone.
  DwellFilterChange c = change;
  c.offset.reset();
  c.limit.reset();
  filter_ = filter_.copyWith(c);
  fetch();
}

void DwellVisitsNotifier::goToPage(int page) {
  // With 50 visits per page, page 3 starts at offset 100. Page 0 or a negative page gives offset
  // 0; there is no upper bound here, so a page past the end is requested as it is.
  filter_ = filter_.copyWith({.offset = std::max(0, page - 1) * filter_.limit});
  fetch();
}

void DwellVisitsNotifier::refresh() { fetch(); }

void DwellVisitsNotifier::reset() {
  filter_ = DwellFilter();
  fetch();
  // Emitted after the filter is replaced, so a slot that reads filter() gets the first one.
  emit filterReset();
}

void DwellVisitsNotifier::fetch() {
  const DwellFilter filter = filter_;
  loadShowingFailures([this, filter](Done done) {
    // Both answers meet here; the page is read once both have settled.
    struct Join {
      std::optional<Result<QJsonObject>> visits;
      std::optional<Result<QJsonObject>> stats;
    };
    // Created inside the loader, so each attempt, a retry included, starts with neither answer
    // present.
    auto join = std::make_shared<Join>();
    // Runs after each answer, in whichever order they come. The first call returns at the check
    // and the second finishes the load. Failed visits still wait for the statistics to settle;
    // failed statistics only leave the state without them.
    auto settle = [join, filter, done] {
      if (!join->visits || !join->stats) return;
      if (!join->visits->ok()) return done(join->visits->error());
      done(readVisitsState(join->visits->value(), readStats(*join->stats), filter));
    };
    const QJsonObject body = filter.toJson();
    _post(client_, QStringLiteral("/api/dwell/visits"), body, this, [join, settle](Result<QJsonObject> r) {
      join->visits = std::move(r);
      settle();
    });
    _post(client_, QStringLiteral("/api/dwell/stats"), body, this, [join, settle](Result<QJsonObject> r) {
      join->stats = std::move(r);
      settle();
    });
  });
}

DwellActiveNotifier::DwellActiveNotifier(DwellHolderOptions options, QObject* parent)
    : DwellHolder<QList<ActiveVehicle>>(parent, schedulerOf(options), options.retry), client_(clientOf(options)) {
  if (options.loadAtStart) fetch();
}

void DwellActiveNotifier::setCameraId(std::optional<int> id) {
  cameraId_ = id;
  fetch();
}

void DwellActiveNotifier::refresh() { fetch(); }

void DwellActiveNotifier::fetch() {
  // Built before the load and captured by value, so a retry asks for the same camera. Without a
  // camera the parameter is left out.
  QUrlQuery query;
  if (cameraId_) query.addQueryItem(QStringLiteral("camera_id"), QString::number(*cameraId_));
  loadShowingFailures([this, query](Done done) {
    _get(client_, query, this, [done](Result<QJsonObject> r) {
      if (!r.ok()) return done(r.error());
      // Without the catch a malformed list would leave the callback as an exception and the load
      // would never be finished.
      try {
        done(readList<ActiveVehicle>(r.value(), "vehicles", ActiveVehicle::fromJson));
      } catch (const RecordException& e) {
        done(ErrorPtr(std::make_shared<RecordException>(e)));
      }
    });
  });
}

DwellVisitsNotifier::DwellVisitsNotifier(AppContext& ctx)
    : DwellVisitsNotifier(DwellHolderOptions{.client = &ctx.http(), .scheduler = &ctx.scheduler()}) {
  // The delegated constructor has already started the first load; this connection only serves
  // later sign-ins.
  connect(&ctx.auth(), &AuthNotifier::sessionRenewed, this, &DwellVisitsNotifier::reset);
}

DwellActiveNotifier::DwellActiveNotifier(AppContext& ctx)
    : DwellActiveNotifier(DwellHolderOptions{.client = &ctx.http(), .scheduler = &ctx.scheduler()}) {
  connect(&ctx.auth(), &AuthNotifier::sessionRenewed, this, &DwellActiveNotifier::reset);
}

DwellVisitsNotifier& dwellVisitsProvider(AppContext& ctx) { return ctx.shared<DwellVisitsNotifier>(); }
DwellActiveNotifier& dwellActiveProvider(AppContext& ctx) { return ctx.shared<DwellActiveNotifier>(); }

}  // namespace korvane::app
