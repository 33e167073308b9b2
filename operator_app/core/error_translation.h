#pragma once
// Turns a failed request into its typed ApiException: by the failure's kind,
// and for an answer outside 200-299 by its status and body.
#include <QJsonValue>

#include <optional>

#include "core/api_exceptions.h"

namespace korvane::app::error_translation {

// The ApiException for a failed request of the given kind; status and body
// matter only for TransportException::Kind::BadResponse.
ApiErrorPtr handleError(TransportException::Kind kind, std::optional<int> status, const QJsonValue& body);

// The status mapping: 307/308, 400 (with or without a detail list), the
// table's statuses, 422, and everything else as UnknownException.
ApiErrorPtr handleStatusCodeError(std::optional<int> status, const QJsonValue& body);

// "message", then "error" (text, or an object's "message"), then "detail"
// (text; a non-empty list gives "Validation error: Please check your input").
QString extractErrorMessage(const QJsonValue& body);

// The well-formed entries of a "detail" list; empty when there are none or
// when any entry has a member of the wrong JSON type.
QList<ValidationErrorDetail> extractServerValidationErrors(const QJsonValue& body);

// The "errors" object's members as field -> texts.
ValidationException::FieldErrors extractValidationErrors(const QJsonValue& body);

}  // namespace korvane::app::error_translation
