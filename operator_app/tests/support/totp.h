#pragma once
// One-time passwords for tests (RFC 6238: HMAC-SHA1, 30 s steps, 6 digits)
// from a base-32 secret, as an authenticator app computes them.
#include <QDateTime>
#include <QString>

namespace korvane::app::testing {

QString totpCode(const QString& base32Secret, qint64 unixSeconds = QDateTime::currentSecsSinceEpoch());

}  // namespace korvane::app::testing
