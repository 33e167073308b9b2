/*
 * Maps a failed request to one typed exception. handleError chooses by failure kind and passes
 * only a bad response on to handleStatusCodeError, which reads the body through the extract
 * functions and chooses the type by status. The extractors accept any JSON value and return an
 * empty result when the expected shape is absent, so the mapping needs no checks of its own.
 */
#include "core/error_translation.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>

namespace korvane::app::error_translation {
namespace {

QString asText(const QJsonValue& v) {
  // Null and absent values become empty text, while scalars are converted: 5 gives "5" and true
  // gives "true".
  if (v.isString()) return v.toString();
  if (v.isNull() || v.isUndefined()) return QString();
  return v.toVariant().toString();
}

template <class T>
ApiErrorPtr make(const QString& text, std::optional<int> status) {
  return std::make_shared<const T>(text, status);
}

}  // namespace

QString extractErrorMessage(const QJsonValue& body) {
  if (!body.isObject()) return QString();
  const QJsonObject o = body.toObject();
  // Presence of the key decides, not its content: {"message": null, "detail": "x"} yields empty
  // text and "detail" is not consulted.
  if (o.contains(QLatin1String("message"))) return asText(o.value(QLatin1String("message")));
  if (o.contains(QLatin1String("error"))) {
    const QJsonValue e = o.value(QLatin1String("error"));
    if (e.isString()) return e.toString();
    // An "error" that is neither text nor an object with "message" falls through to "detail".
    if (e.isObject() && e.toObject().contains(QLatin1String("message")))
      return asText(e.toObject().value(QLatin1String("message")));
  }
  if (!o.contains(QLatin1String("detail"))) return QString();
  const QJsonValue d = o.value(QLatin1String("detail"));
  if (d.isString()) return d.toString();
  if (d.isArray() && !d.toArray().isEmpty()) return QStringLiteral("Validation error: Please check your input");
  return QString();
}

QList<ValidationErrorDetail> extractServerValidationErrors(const QJsonValue& body) {
  QList<ValidationErrorDetail> out;
  if (!body.isObject()) return out;
  const QJsonValue d = body.toObject().value(QLatin1String("detail"));
  if (!d.isArray()) return out;
  for (const QJsonValue& item : d.toArray()) {
    if (!item.isObject()) continue;
    const QJsonObject e = item.toObject();
    // An entry lacking one of these keys is skipped and the rest still count, unlike a wrongly
    // typed entry, which empties the whole result below.
    if (!e.contains(QLatin1String("type")) || !e.contains(QLatin1String("loc")) || !e.contains(QLatin1String("msg")))
      continue;
    const bool wellTyped = e.value(QLatin1String("type")).isString() && e.value(QLatin1String("msg")).isString() &&
                           e.value(QLatin1String("loc")).isArray() &&
                           (!e.contains(QLatin1String("ctx")) || e.value(QLatin1String("ctx")).isObject());
    // Entries already collected are discarded too, so a caller sees either no details or a list
    // without type mismatches.
    if (!wellTyped) return {};
    out.append(ValidationErrorDetail(e.value(QLatin1String("loc")).toArray(), e.value(QLatin1String("msg")).toString(),
                                     e.value(QLatin1String("input"))));
  }
  return out;
}

ValidationException::FieldErrors extractValidationErrors(const QJsonValue& body) {
  ValidationException::FieldErrors out;
  if (!body.isObject()) return out;
  const QJsonValue errors = body.toObject().value(QLatin1String("errors"));
  if (!errors.isObject()) return out;
  const QJsonObject o = errors.toObject();
  // QJsonObject iterates by key order; the answer's own order is lost there,
  // so keep the key order QJsonObject gives (alphabetical).
  for (auto it = o.begin(); it != o.end(); ++it) {
    // A field's list becomes its texts and a single string becomes a one-element list; a member of
    // another type, such as a number or object, is left out.
    if (it.value().isArray()) {
      QStringList texts;
      for (const QJsonValue& v : it.value().toArray()) texts << asText(v);
      out.append({it.key(), texts});
    } else if (it.value().isString()) {
      out.append({it.key(), QStringList{it.value().toString()}});
    }
  }
  return out;
}

ApiErrorPtr handleStatusCodeError(std::optional<int> status, const QJsonValue& body) {
  const QList<ValidationErrorDetail> details = extractServerValidationErrors(body);
  const QString text = extractErrorMessage(body);
  // -1 matches no case, so a missing status reaches the default branch, which passes on the
  // original optional and keeps "no status" distinct from a number.
  const int s = status.value_or(-1);
  auto withDetails = [&] {
    // Shared by 400 and 422, and the exception carries 422 in both cases. A non-empty "detail"
    // list already yields a text, so "Validation failed" appears only when "message" or "error"
    // came first and was empty.
    return std::make_shared<const ValidationException>(text.isEmpty() ? QStringLiteral("Validation failed") : text, 422,
                                                       ValidationException::FieldErrors{}, details);
  };
  switch (s) {
    case 307:
    case 308: return make<UnknownException>(QStringLiteral("Something went wrong. Please try again."), s);
    // A 400 counts as a validation failure only if its "detail" list gave usable entries;
    // otherwise it stays a bad request with the extracted text, which may be empty.
    case 400: return details.isEmpty() ? make<BadRequestException>(text, s) : withDetails();
    case 401: return make<UnauthorizedException>(text, s);
    case 403: return make<ForbiddenException>(text, s);
    case 404: return make<NotFoundException>(text, s);
    case 409: return make<ConflictException>(text, s);
    case 422:
      // The "detail" list wins over the "errors" object, which is read only when no usable entry
      // was found.
      if (!details.isEmpty()) return withDetails();
      return std::make_shared<const ValidationException>(text, 422, extractValidationErrors(body));
    case 429: return make<TooManyRequestsException>(text, s);
    case 500: return make<InternalServerException>(text, s);
    case 502: return make<BadGatewayException>(text, s);
    case 503: return make<ServiceUnavailableException>(text, s);
    default: break;
  }
  return make<UnknownException>(text.isEmpty() ? QStringLiteral("An unexpected error occurred") : text, status);
}

ApiErrorPtr handleError(TransportException::Kind kind, std::optional<int> status, const QJsonValue& body) {
  using K = TransportException::Kind;
  // There is no default branch: Unknown leaves the switch and shares the final return, which also
  // covers a value outside the enumerators.
  switch (kind) {
    case K::ConnectionTimeout: return api_errors::connectionTimeout();
    case K::SendTimeout: return api_errors::sendTimeout();
    case K::ReceiveTimeout: return api_errors::receiveTimeout();
    case K::BadCertificate: return api_errors::unknown();
    case K::BadResponse: return handleStatusCodeError(status, body);
    case K::Cancelled: return api_errors::requestCancelled();
    case K::ConnectionError: return api_errors::noInternet();
    case K::Unknown: break;
  }
  return api_errors::unknown();
}

}  // namespace korvane::app::error_translation
