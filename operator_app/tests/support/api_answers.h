#pragma once
// Canned server answers for stub-backed tests: the server's envelope
// {"success", "content", "error_msg"} around a content, and the texts of the
// desktop toasts a screen raised.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "support/stub_http_server.h"

namespace korvane::app::testing {

// The envelope of a success around content given as JSON text.
QByteArray envelope(const QByteArray& content);
// The same around a JSON object (compact).
QByteArray envelope(const QJsonObject& content);
// The envelope of a refusal carrying the server's message.
QByteArray failure(const QString& message);
// A 200 JSON answer with the success envelope, optionally delayed.
StubAnswer ok(const QByteArray& content, int delayMs = 0);
// The messages of the desktop toasts shown now, oldest first.
QStringList toastTexts();

}  // namespace korvane::app::testing
