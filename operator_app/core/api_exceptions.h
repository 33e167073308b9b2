#pragma once
// Typed failures of HTTP calls. Every failed request ends as one
// TransportException that carries an ApiException (the status mapping of
// error_translation.h chose which); ApiService adds ServerException for an
// envelope with success false.
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "core/failure.h"

namespace korvane::app {

class ApiException : public Failure {
 public:
  ApiException(QString message, QString code, std::optional<int> statusCode)
      : message_(std::move(message)), code_(std::move(code)), statusCode_(statusCode) {}
  const QString& message() const { return message_; }
  const QString& code() const { return code_; }
  std::optional<int> statusCode() const { return statusCode_; }
  QString displayText() const override { return QStringLiteral("ApiException: ") + message_; }

 private:
  QString message_;
  QString code_;
  std::optional<int> statusCode_;
};

using ApiErrorPtr = std::shared_ptr<const ApiException>;

#define KORVANE_API_EXCEPTION(Name, Code)                                            \
  class Name : public ApiException {                                                 \
   public:                                                                           \
    explicit Name(QString message, std::optional<int> status = std::nullopt)         \
        : ApiException(std::move(message), QStringLiteral(Code), status) {}          \
  };

// Fixed messages, no status: use the shared instances below.
KORVANE_API_EXCEPTION(ConnectionTimeoutException, "CONNECTION_TIMEOUT")
KORVANE_API_EXCEPTION(SendTimeoutException, "SEND_TIMEOUT")
KORVANE_API_EXCEPTION(ReceiveTimeoutException, "RECEIVE_TIMEOUT")
KORVANE_API_EXCEPTION(RequestCancelledException, "REQUEST_CANCELLED")
KORVANE_API_EXCEPTION(NoInternetException, "NO_INTERNET")
KORVANE_API_EXCEPTION(UnknownException, "UNKNOWN_ERROR")
// Messages from the server's answer, with its status.
KORVANE_API_EXCEPTION(BadRequestException, "BAD_REQUEST")
KORVANE_API_EXCEPTION(UnauthorizedException, "UNAUTHORIZED")
KORVANE_API_EXCEPTION(ForbiddenException, "FORBIDDEN")
KORVANE_API_EXCEPTION(NotFoundException, "NOT_FOUND")
KORVANE_API_EXCEPTION(ConflictException, "CONFLICT")
KORVANE_API_EXCEPTION(TooManyRequestsException, "TOO_MANY_REQUESTS")
KORVANE_API_EXCEPTION(InternalServerException, "INTERNAL_SERVER_ERROR")
KORVANE_API_EXCEPTION(BadGatewayException, "BAD_GATEWAY")
KORVANE_API_EXCEPTION(ServiceUnavailableException, "SERVICE_UNAVAILABLE")
#undef KORVANE_API_EXCEPTION

namespace api_errors {
// The shared fixed-message instances.
ApiErrorPtr connectionTimeout();  // "Connection timeout. Please check your internet connection."
ApiErrorPtr sendTimeout();        // "Request send timeout. Please try again."
ApiErrorPtr receiveTimeout();     // "Response receive timeout. Please try again."
ApiErrorPtr requestCancelled();   // "Request was cancelled."
ApiErrorPtr noInternet();         // "No internet connection. Please check your network."
ApiErrorPtr unknown();            // "An unexpected error occurred."
}  // namespace api_errors

// One entry of the server's 422 list: {"type", "loc", "msg", "input"?, "ctx"?}.
class ValidationErrorDetail {
 public:
  ValidationErrorDetail(QJsonArray location, QString message, QJsonValue input)
      : location_(std::move(location)), message_(std::move(message)), input_(std::move(input)) {}
  const QJsonArray& location() const { return location_; }
  const QString& message() const { return message_; }
  // Undefined when the entry had none; a JSON null the server sent stays null.
  const QJsonValue& input() const { return input_; }
  // The location without its first element ("body"), joined with " > ".
  QString fieldPath() const;
  // "field > path: message (got: input)".
  QString displayText() const;

 private:
  QJsonArray location_;
  QString message_;
  QJsonValue input_;
};

class ValidationException : public ApiException {
 public:
  using FieldErrors = QList<QPair<QString, QStringList>>;  // answer order
  ValidationException(QString message, std::optional<int> status, FieldErrors fieldErrors = {},
                      QList<ValidationErrorDetail> details = {})
      : ApiException(std::move(message), QStringLiteral("VALIDATION_ERROR"), status),
        fieldErrors_(std::move(fieldErrors)),
        details_(std::move(details)) {}
  const FieldErrors& fieldErrors() const { return fieldErrors_; }
  const QList<ValidationErrorDetail>& details() const { return details_; }
  QString displayText() const override;

 private:
  FieldErrors fieldErrors_;
  QList<ValidationErrorDetail> details_;
};

// An envelope with success false: the display text is the server's text.
class ServerException : public Failure {
 public:
  explicit ServerException(QString errorText) : errorText_(std::move(errorText)) {}
  const QString& errorText() const { return errorText_; }
  QString displayText() const override { return errorText_; }

 private:
  QString errorText_;
};

// The one failure of a request that did not end in a 2xx answer.
class TransportException : public Failure {
 public:
  enum class Kind {
    ConnectionTimeout,
    SendTimeout,
    ReceiveTimeout,
    BadCertificate,
    BadResponse,
    Cancelled,
    ConnectionError,
    Unknown
  };
  struct Response {
    int statusCode = 0;
    QJsonValue body;  // undefined when the body was not JSON
  };

  TransportException(Kind kind, std::optional<QString> message, ApiErrorPtr error, QString method, QString path,
                     std::optional<Response> response)
      : kind_(kind),
        message_(std::move(message)),
        error_(std::move(error)),
        method_(std::move(method)),
        path_(std::move(path)),
        response_(std::move(response)) {}

  Kind kind() const { return kind_; }
  const std::optional<QString>& message() const { return message_; }
  // The typed failure; always set for failures of HttpClient.
  const ApiErrorPtr& error() const { return error_; }
  const QString& method() const { return method_; }
  const QString& path() const { return path_; }
  const std::optional<Response>& response() const { return response_; }
  // The answer's status, when an answer arrived.
  std::optional<int> statusCode() const;

  static QString kindText(Kind kind);
  // "TransportException [bad response]: <message>" and, with a carried
  // error, "\nError: " + its display text.
  QString displayText() const override;

 private:
  Kind kind_;
  std::optional<QString> message_;
  ApiErrorPtr error_;
  QString method_;
  QString path_;
  std::optional<Response> response_;
};

// The ApiException behind a failure (carried by a transport failure, or the
// failure itself); null for other kinds.
const ApiException* apiExceptionOf(const ErrorPtr& failure);

}  // namespace korvane::app
