/*
 * Builds reply bodies as compact JSON bytes; ok() wraps the text form of envelope() in a stub
 * answer, while the object form and failure() serialise through QJsonDocument.
 */
#include "support/api_answers.h"

#include <QJsonDocument>

#include "ui/app_notification.h"

namespace korvane::app::testing {

QByteArray envelope(const QByteArray& content) {
  // The content is spliced in unparsed, so it must already be valid JSON: [1] gives
  // {"success":true,"content":[1],"error_msg":null}.
  return R"({"success":true,"content":)" + content + R"(,"error_msg":null})";
}

QByteArray envelope(const QJsonObject& content) {
  return QJsonDocument(QJsonObject{{"success", true}, {"content", content}, {"error_msg", QJsonValue()}})
      .toJson(QJsonDocument::Compact);
}

QByteArray failure(const QString& message) {
  return QJsonDocument(QJsonObject{{"success", false}, {"content", QJsonValue()}, {"error_msg", message}})
      .toJson(QJsonDocument::Compact);
}

StubAnswer ok(const QByteArray& content, int delayMs) {
  return {200, envelope(content), {{"Content-Type", "application/json"}}, delayMs};
}

QStringList toastTexts() {
  QStringList out;
  for (auto* t : AppNotification::desktopToasts()) out << t->message();
  return out;
}

}  // namespace korvane::app::testing
