/*
 * Sends requests through the HttpClient and reduces the envelope in each answer to its content
 * object or a failure. The four operations differ only in the client call: each wraps the caller's
 * callback with unwrapping(), which passes client failures on unchanged and runs _unwrap() on the
 * body of an answer.
 */
#include "core/api_service.h"

#include "core/api_exceptions.h"

namespace korvane::app {

Result<QJsonObject> ApiService::_unwrap(const QJsonValue& body) {
  if (!body.isObject())
    return ErrorPtr(std::make_shared<RecordException>(QStringLiteral("The server's answer could not be read")));
  const QJsonObject o = body.toObject();
  const QJsonValue success = o.value(QLatin1String("success"));
  // Only a JSON true counts; "success": 1 or "success": "true" takes the failure path below and
  // ends as a ServerException.
  if (success.isBool() && success.toBool()) {
    const QJsonValue content = o.value(QLatin1String("content"));
    if (content.isObject()) return content.toObject();
    if (content.isNull() || content.isUndefined()) return QJsonObject();
    // Content of another type, such as a list, is an unreadable answer, not a refusal by the
    // server.
    return ErrorPtr(std::make_shared<RecordException>(QStringLiteral("The server's answer has no content object")));
  }
  const QJsonValue msg = o.value(QLatin1String("error_msg"));
  return ErrorPtr(std::make_shared<ServerException>(msg.isString() ? msg.toString() : QStringLiteral("Request failed")));
}

HttpClient::Callback ApiService::unwrapping(Callback done) {
  return [done = std::move(done)](Result<HttpResponse> r) {
    if (!r.ok()) {
      done(r.error());
      return;
    }
    done(_unwrap(r.value().body));
  };
}

void ApiService::get(const QString& path, const QUrlQuery& queryParameters, QObject* context, Callback done) const {
  client_->get(path, queryParameters, context, unwrapping(std::move(done)));
}
void ApiService::post(const QString& path, const QJsonValue& data, QObject* context, Callback done) const {
  client_->post(path, data, context, unwrapping(std::move(done)));
}
void ApiService::put(const QString& path, const QJsonValue& body, QObject* context, Callback done) const {
  client_->put(path, body, context, unwrapping(std::move(done)));
}
void ApiService::del(const QString& path, QObject* context, Callback done) const {
  client_->del(path, context, unwrapping(std::move(done)));
}

}  // namespace korvane::app
