#pragma once
// The envelope reader most state holders call: each operation sends through
// an HttpClient and hands over the envelope's "content" object.
//
//   ApiService api;                          // HttpClient::instance()
//   api.get("/api/cameras", {}, this, [this](Result<QJsonObject> r) { ... });
//
// Failures: the TransportException of the client, or ServerException when
// the envelope says success false (also for expected misses such as
// "Camera not found").
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrlQuery>

#include <functional>

#include "core/http_client.h"
#include "core/result.h"

namespace korvane::app {

class ApiService {
 public:
  using Callback = std::function<void(Result<QJsonObject>)>;

  explicit ApiService(HttpClient& client = HttpClient::instance()) : client_(&client) {}

  void get(const QString& path, const QUrlQuery& queryParameters, QObject* context, Callback done) const;
  void post(const QString& path, const QJsonValue& data, QObject* context, Callback done) const;
  void put(const QString& path, const QJsonValue& body, QObject* context, Callback done) const;
  void del(const QString& path, QObject* context, Callback done) const;

  // {"success": true, "content": {...}} -> content ({} when absent or null);
  // anything else -> ServerException with "error_msg" or "Request failed".
  static Result<QJsonObject> _unwrap(const QJsonValue& body);

  HttpClient& client() const { return *client_; }

 private:
  static HttpClient::Callback unwrapping(Callback done);
  HttpClient* client_;
};

}  // namespace korvane::app
