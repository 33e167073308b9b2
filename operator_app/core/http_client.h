#pragma once
// The one HTTP client of the application (HttpClient::instance(), configured
// once by initialize() at start-up). Tests and tools may create their own
// instance pointed at another base address.
//
// Paths are given percent-encoded where a segment holds "/", "?", "#" or
// "%" (QUrl::toPercentEncoding); characters that cannot stand in a path are
// encoded by the client.
//
// Per request: the bearer header from the session's preferences ("/api/auth/login"
// never carries one; "/api/auth/m…" takes "user_token" when stored, else
// "license_token"), JSON bodies, JSON answers, redirects not followed (they
// reach the status mapping), a connect time-out (30 s) but no transfer
// time-out: once connected, a request waits for its answer as long as it takes.
//
// Every failure ends as one TransportException carrying its typed
// ApiException. Continuations run on the event loop, and only while their
// context object still exists.
//
// A 401 answered to a request that carried the service token is also
// announced (serviceTokenRefused) before the request's continuation runs:
// the session holder decides whether the server dropped that token.
#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>

#include "core/api_config.h"
#include "core/result.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace korvane::app {

class Preferences;

struct HttpConfig {
  QUrl baseUrl = ApiConfig::baseUrl();
  std::chrono::milliseconds connectTimeout = ApiConfig::kConnectTimeout;
};

struct HttpResponse {
  int statusCode = 0;
  QJsonValue body;   // the decoded JSON answer; undefined when empty or not JSON
  QByteArray bytes;  // the raw answer
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray header(const QByteArray& name) const;  // case-insensitive; empty when absent
};

// Options of a raw request (report downloads).
struct HttpRequestOptions {
  QByteArray accept;  // replaces the default "Accept: */*" when set
};

class HttpClient : public QObject {
  Q_OBJECT
 public:
  using Callback = std::function<void(Result<HttpResponse>)>;

  explicit HttpClient(QObject* parent = nullptr);
  ~HttpClient() override;

  // The application-wide client (created on first use, never destroyed).
  static HttpClient& instance();

  // Sets the configuration; a second call throws std::logic_error and
  // leaves the first in place. Requests before it use the defaults.
  void initialize(HttpConfig config = {});
  bool initialized() const { return initialized_; }
  const HttpConfig& config() const { return config_; }

  // Where the bearer tokens are read, anew for each request. Without it no
  // header is sent.
  void setPreferences(const Preferences* preferences) { preferences_ = preferences; }

  void get(const QString& path, const QUrlQuery& query, QObject* context, Callback done);
  void post(const QString& path, const QJsonValue& body, QObject* context, Callback done);
  void put(const QString& path, const QJsonValue& body, QObject* context, Callback done);
  void del(const QString& path, QObject* context, Callback done);
  // Any request with options of its own; same hooks, same failures.
  void send(const QByteArray& method, const QString& path, const QUrlQuery& query, const QJsonValue& body,
            const HttpRequestOptions& options, QObject* context, Callback done);

  // The value of the Authorization header for a path (empty: none).
  QByteArray authorizationFor(const QString& path) const;

 signals:
  // A request that carried the service token `token` was answered 401;
  // `detail` is the server's text. Emitted before the request's own
  // continuation, whether or not its context still exists.
  void serviceTokenRefused(const QString& token, const QString& path, const QString& detail);

 private:
  QNetworkAccessManager* manager();
  struct Bearer {
    QString token;
    bool service = false;  // the service token ("license_token"), not the user's
  };
  Bearer bearerFor(const QString& path) const;

  HttpConfig config_;
  bool initialized_ = false;
  QNetworkAccessManager* manager_ = nullptr;
  const Preferences* preferences_ = nullptr;
};

}  // namespace korvane::app
