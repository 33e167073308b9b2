/*
 * Builds the texts of the typed failures and hands out shared objects for those whose message is
 * fixed. what() goes through the virtual displayText(), so each failure class supplies its own
 * wording there; validation failures assemble theirs from the 422 entries with the help of
 * jsonText(). apiExceptionOf() and apiErrorMessage() look through a TransportException to the
 * ApiException it carries, so a caller need not tell the two apart.
 */
#include "core/api_exceptions.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace korvane::app {

// The text is kept in what_ because the returned pointer must outlive the call; the next what() on
// the same object replaces it. No exception may leave a noexcept function, so a failure to build
// the text yields the literal.
const char* Failure::what() const noexcept {
  try {
    what_ = displayText().toStdString();
  } catch (...) {
    return "failure";
  }
  return what_.c_str();
}

namespace api_errors {
namespace {
template <class T>
ApiErrorPtr fixed(const char* message) {
  return std::make_shared<const T>(QString::fromUtf8(message));
}
}  // namespace

ApiErrorPtr connectionTimeout() {
  // Built at the first call and shared from then on; the pointee is const, so no holder can alter
  // what others see.
  static const ApiErrorPtr e =
      fixed<ConnectionTimeoutException>("Connection timeout. Please check your internet connection.");
  return e;
}
ApiErrorPtr sendTimeout() {
  static const ApiErrorPtr e = fixed<SendTimeoutException>("Request send timeout. Please try again.");
  return e;
}
ApiErrorPtr receiveTimeout() {
  static const ApiErrorPtr e = fixed<ReceiveTimeoutException>("Response receive timeout. Please try again.");
  return e;
}
ApiErrorPtr requestCancelled() {
  static const ApiErrorPtr e = fixed<RequestCancelledException>("Request was cancelled.");
  return e;
}
ApiErrorPtr noInternet() {
  static const ApiErrorPtr e = fixed<NoInternetException>("No internet connection. Please check your network.");
  return e;
}
ApiErrorPtr unknown() {
  static const ApiErrorPtr e = fixed<UnknownException>("An unexpected error occurred.");
  return e;
}
}  // namespace api_errors

namespace {
QString jsonText(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
      double d = v.toDouble();
      // Whole numbers take the integer route because QString::number(double) keeps six significant
      // digits: 1234567 would come out as 1.23457e+06.
      if (d == static_cast<double>(static_cast<qint64>(d))) return QString::number(static_cast<qint64>(d));
      return QString::number(d);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default: return QStringLiteral("null");
  }
}
}  // namespace

// List positions are numbers in the location, hence jsonText(): ["body", "plates", 0] gives
// "plates > 0". With one element or none the path is empty.
QString ValidationErrorDetail::fieldPath() const {
  QStringList parts;
  for (qsizetype i = 1; i < location_.size(); ++i) parts << jsonText(location_.at(i));
  return parts.join(QStringLiteral(" > "));
}

QString ValidationErrorDetail::displayText() const {
  QString text = fieldPath() + QStringLiteral(": ") + message_;
  // A null the server sent is an input too; only a missing one is left out.
  if (!input_.isUndefined()) text += QStringLiteral(" (got: ") + jsonText(input_) + ')';
  return text;
}

// The details win over the field errors; with neither, the base class text is returned and the
// opening is dropped.
QString ValidationException::displayText() const {
  const QString opening = QStringLiteral("ValidationException: ") + message() + QStringLiteral("\nErrors:\n");
  if (!details_.isEmpty()) {
    QStringList lines;
    for (const auto& d : details_) lines << d.displayText();
    return opening + lines.join('\n');
  }
  if (!fieldErrors_.isEmpty()) {
    QStringList lines;
    for (const auto& [field, texts] : fieldErrors_) lines << field + QStringLiteral(": ") + texts.join(QStringLiteral(", "));
    return opening + lines.join('\n');
  }
  return ApiException::displayText();
}

std::optional<int> TransportException::statusCode() const {
  if (response_) return response_->statusCode;
  return std::nullopt;
}

QString TransportException::kindText(Kind kind) {
  switch (kind) {
    case Kind::ConnectionTimeout: return QStringLiteral("connection timeout");
    case Kind::SendTimeout: return QStringLiteral("send timeout");
    case Kind::ReceiveTimeout: return QStringLiteral("receive timeout");
    case Kind::BadCertificate: return QStringLiteral("bad certificate");
    case Kind::BadResponse: return QStringLiteral("bad response");
    case Kind::Cancelled: return QStringLiteral("request cancelled");
    case Kind::ConnectionError: return QStringLiteral("connection error");
    case Kind::Unknown: break;
  }
  return QStringLiteral("unknown");
}

QString TransportException::displayText() const {
  QString text = QStringLiteral("TransportException [") + kindText(kind_) + QStringLiteral("]: ") +
                 message_.value_or(QString());
  if (error_) text += QStringLiteral("\nError: ") + error_->displayText();
  return text;
}

// The result points into the failure and owns nothing, so the ErrorPtr must be kept while it is
// used. It is also null for a TransportException without a carried error.
const ApiException* apiExceptionOf(const ErrorPtr& failure) {
  if (!failure) return nullptr;
  if (auto* t = dynamic_cast<const TransportException*>(failure.get())) return t->error().get();
  return dynamic_cast<const ApiException*>(failure.get());
}

// Prefers message() to displayText(), which keeps the class prefix out: a carried
// NotFoundException with "No camera" gives just "No camera".
QString apiErrorMessage(const Failure& failure) {
  if (auto* t = dynamic_cast<const TransportException*>(&failure)) {
    if (t->error()) return t->error()->message();
    return t->message().value_or(QStringLiteral("An unexpected error occurred"));
  }
  if (auto* a = dynamic_cast<const ApiException*>(&failure)) return a->message();
  return failure.displayText();
}

QString apiErrorMessage(const ErrorPtr& failure) {
  if (!failure) return QString();
  return apiErrorMessage(*failure);
}

}  // namespace korvane::app
