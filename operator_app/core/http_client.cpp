/*
 * Turns a path, query and JSON body into a network request, and the finished reply into one Result
 * for the caller. The verb methods all pass through send, which picks a bearer token, arms a
 * connect timer and leaves the rest to a single finished handler. That handler announces a refused
 * service token, drops the answer if the caller's context is gone, and otherwise maps timeout,
 * status or network error to a failure. The preferences object is borrowed and read at each
 * request, so it has to outlive the client's use of it.
 */
#include "core/http_client.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <stdexcept>

#include "core/error_translation.h"
#include "core/preferences.h"

namespace korvane::app {
namespace {

using Kind = TransportException::Kind;

// An exact match, so a longer path that merely starts with the login path still gets a token.
bool isPublicEndpoint(const QString& path) { return path == QLatin1String("/api/auth/login"); }
// A prefix match: "/api/auth/me" counts, and so does every other path that begins with these
// characters.
bool isProfileEndpoint(const QString& path) { return path.startsWith(QLatin1String("/api/auth/m")); }

// Empty, malformed and scalar input all give Undefined, so a caller can test for "no usable JSON"
// in one way.
QJsonValue decodeJson(const QByteArray& bytes) {
  if (bytes.trimmed().isEmpty()) return QJsonValue(QJsonValue::Undefined);
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
  if (err.error != QJsonParseError::NoError) return QJsonValue(QJsonValue::Undefined);
  if (doc.isObject()) return doc.object();
  if (doc.isArray()) return doc.array();
  return QJsonValue(QJsonValue::Undefined);
}

// Consulted only for a reply that has no HTTP status and did not hit the connect timer. The
// timer's own abort() would come out here as Cancelled, which is why the handler looks at its flag
// first.
Kind kindOf(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
      return Kind::ConnectionError;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
      return Kind::ReceiveTimeout;
    case QNetworkReply::OperationCanceledError:
      return Kind::Cancelled;
    case QNetworkReply::SslHandshakeFailedError:
      return Kind::BadCertificate;
    default:
      return Kind::Unknown;
  }
}

}  // namespace

// When a name occurs more than once in the list, the first entry wins.
QByteArray HttpResponse::header(const QByteArray& name) const {
  for (const auto& [k, v] : headers)
    if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
  return {};
}

HttpClient::HttpClient(QObject* parent) : QObject(parent) {}
HttpClient::~HttpClient() = default;

HttpClient& HttpClient::instance() {
  static HttpClient* client = new HttpClient();  // outlives every window; never destroyed
  return *client;
}

void HttpClient::initialize(HttpConfig config) {
  if (initialized_) throw std::logic_error("HttpClient is already initialised");
  config_ = std::move(config);
  initialized_ = true;
}

// Built on first use and parented to this client, so Qt deletes it together with the client. Qt
// requires parent and child to share a thread, so requests have to start on the client's thread.
QNetworkAccessManager* HttpClient::manager() {
  if (!manager_) {
    manager_ = new QNetworkAccessManager(this);
    // The server is on this machine: never through a proxy.
    manager_->setProxy(QNetworkProxy::NoProxy);
  }
  return manager_;
}

// A profile path without a stored user token falls through to the service token. For
// "/api/auth/me" that means {user, false} when the user token is there and {license, true} when it
// is not, and only the second makes send announce a 401.
HttpClient::Bearer HttpClient::bearerFor(const QString& path) const {
  if (isPublicEndpoint(path) || !preferences_) return {};
  if (isProfileEndpoint(path)) {
    qInfo().noquote() << QStringLiteral("🔵 [AUTH] Using user_token for profile endpoint");
    const std::optional<QString> user = preferences_->userToken();
    if (user && !user->isEmpty()) return {*user, false};
  }
  const std::optional<QString> service = preferences_->licenseToken();
  if (!service || service->isEmpty()) return {};
  return {*service, true};
}

// Shares bearerFor with send, so both agree on the token for a path. An empty token gives no
// header at all, not a bare "Bearer ".
QByteArray HttpClient::authorizationFor(const QString& path) const {
  const Bearer bearer = bearerFor(path);
  if (bearer.token.isEmpty()) return {};
  return "Bearer " + bearer.token.toUtf8();
}

void HttpClient::get(const QString& path, const QUrlQuery& query, QObject* context, Callback done) {
  send("GET", path, query, QJsonValue(QJsonValue::Undefined), {}, context, std::move(done));
}
void HttpClient::post(const QString& path, const QJsonValue& body, QObject* context, Callback done) {
  send("POST", path, {}, body, {}, context, std::move(done));
}
void HttpClient::put(const QString& path, const QJsonValue& body, QObject* context, Callback done) {
  send("PUT", path, {}, body, {}, context, std::move(done));
}
void HttpClient::del(const QString& path, QObject* context, Callback done) {
  send("DELETE", path, {}, QJsonValue(QJsonValue::Undefined), {}, context, std::move(done));
}

void HttpClient::send(const QByteArray& method, const QString& path, const QUrlQuery& query, const QJsonValue& body,
                      const HttpRequestOptions& options, QObject* context, Callback done) {
  QUrl url = config_.baseUrl;
  // The path is taken as encoded, so a caller can carry "/", "?" or "%"
  // inside one segment (%2F, %3F, %25); other characters are encoded here.
  url.setPath(url.path(QUrl::FullyEncoded) + path, QUrl::TolerantMode);
  if (!query.isEmpty()) url.setQuery(query);

  QNetworkRequest request(url);
  // A 302 therefore arrives as an ordinary answer and ends as BadResponse, since only 200 to 299
  // pass below.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : ApiConfig::defaultHeaders()) request.setRawHeader(name, value);
  // setRawHeader replaces an earlier value of the same name, so this has to come after the default
  // headers.
  if (!options.accept.isEmpty()) request.setRawHeader("Accept", options.accept);
  const Bearer bearer = bearerFor(path);
  if (!bearer.token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer.token.toUtf8());
  // Keeps the token this request really carried, so a late 401 names that one even if the stored
  // token has changed meanwhile. It stays empty for a user token, which keeps such a 401 from
  // being announced.
  const QString serviceToken = bearer.service ? bearer.token : QString();

  QByteArray payload;
  // Undefined means no body, whereas a JSON null is a body and goes out as the text null with a
  // content type.
  const bool hasBody = !body.isUndefined();
  if (hasBody) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (body.isObject())
      payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
      payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    else
      payload = "null";
  }

  // POST and PUT take the payload form even when it is empty, so they go out with a zero-length
  // body.
  QNetworkReply* reply = hasBody || method == "POST" || method == "PUT"
                             ? manager()->sendCustomRequest(request, method, payload)
                             : manager()->sendCustomRequest(request, method);

  // Connect time-out only: armed while the socket connects, disarmed once
  // the request went out.
  auto* connectTimer = new QTimer(reply);
  // The timer belongs to the reply, so it cannot fire once the reply is deleted.
  connectTimer->setSingleShot(true);
  connectTimer->setInterval(config_.connectTimeout);
  // Shared by the timer and the finished handler, because after abort() the reply itself only says
  // that it was cancelled.
  auto timedOut = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::socketStartedConnecting, connectTimer, qOverload<>(&QTimer::start));
  connect(reply, &QNetworkReply::requestSent, connectTimer, &QTimer::stop);
  connect(reply, &QNetworkReply::metaDataChanged, connectTimer, &QTimer::stop);
  connect(connectTimer, &QTimer::timeout, reply, [reply, timedOut] {
    *timedOut = true;
    // abort() emits finished from within this call, so the flag has to be set before it.
    reply->abort();
  });

  // A QPointer is null both for "no context given" and for "context destroyed". hasContext tells
  // them apart: the first still gets its answer, the second does not.
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, timedOut, guard, hasContext, method, path, serviceToken, done = std::move(done)] {
            // Deletion waits for the event loop, so the reply can still be read below and the
            // early returns need no clean-up.
            reply->deleteLater();
            const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!*timedOut && !serviceToken.isEmpty() && statusAttr.toInt() == 401) {
              // peek leaves the bytes in the reply, so the readAll below still finds the whole
              // answer.
              const QByteArray bytes = reply->isOpen() ? reply->peek(reply->bytesAvailable()) : QByteArray();
              const QString detail = error_translation::handleError(Kind::BadResponse, 401, decodeJson(bytes))->message();
              emit serviceTokenRefused(serviceToken, path, detail);
            }
            if (hasContext && !guard) return;

            HttpResponse response;
            if (reply->isOpen()) response.bytes = reply->readAll();
            response.body = decodeJson(response.bytes);
            for (const auto& h : reply->rawHeaderPairs()) response.headers.append({h.first, h.second});

            // Stays empty on success. The status is tested before the network error because Qt
            // also sets an error for answers such as 404, which should end as BadResponse with
            // their body.
            std::optional<Kind> kind;
            std::optional<TransportException::Response> failedAnswer;
            if (*timedOut) {
              kind = Kind::ConnectionTimeout;
            } else if (statusAttr.isValid()) {
              response.statusCode = statusAttr.toInt();
              if (response.statusCode < 200 || response.statusCode > 299) {
                kind = Kind::BadResponse;
                failedAnswer = TransportException::Response{response.statusCode, response.body};
              }
            } else if (reply->error() != QNetworkReply::NoError) {
              kind = kindOf(reply->error());
            } else {
              // Neither a status nor an error: there is no HTTP answer to hand over, so it counts
              // as a failure.
              kind = Kind::Unknown;
            }

            if (!kind) {
              done(Result<HttpResponse>(std::move(response)));
              return;
            }
            // Only a bad status passes its code and body on to the translation; the other kinds
            // are described by the kind alone.
            ApiErrorPtr typed = error_translation::handleError(
                *kind, failedAnswer ? std::optional<int>(failedAnswer->statusCode) : std::nullopt,
                failedAnswer ? failedAnswer->body : QJsonValue());
            auto failure = std::make_shared<const TransportException>(*kind, typed->message(), typed,
                                                                      QString::fromLatin1(method), path, failedAnswer);
            done(Result<HttpResponse>(ErrorPtr(failure)));
          });
}

}  // namespace korvane::app
