/*
 * Each check depends on its arguments alone and returns its first failing message, testing for
 * emptiness before anything narrower. Callers trim names, addresses and codes again before sending
 * them, because the checks return no cleaned value.
 */
#include "features/auth/auth_form_rules.h"

#include <QList>

namespace korvane::app::auth_rules {

QString username(const QString& text) {
  return text.trimmed().isEmpty() ? QStringLiteral("Username is required") : QString();
}

// Not trimmed: spaces count as part of a password, so "  " passes.
QString loginPassword(const QString& text) {
  return text.isEmpty() ? QStringLiteral("Password is required") : QString();
}

QString email(const QString& text) {
  if (text.trimmed().isEmpty()) return QStringLiteral("Email is required");
  if (!text.contains(QLatin1Char('@'))) return QStringLiteral("Enter a valid email");
  return {};
}

QString newPassword(const QString& text) {
  if (text.isEmpty()) return QStringLiteral("Password is required");
  // Counted in characters, as the server counts them.
  if (text.toUcs4().size() < 6) return QStringLiteral("At least 6 characters required");
  return {};
}

QString confirmation(const QString& text, const QString& password) {
  if (text.isEmpty()) return QStringLiteral("Please confirm your password");
  if (text != password) return QStringLiteral("Passwords do not match");
  return {};
}

QString code(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return QStringLiteral("Code is required");
  // Length comes before content: "12a" gets the length message, "12345a" reaches the loop and gets
  // "Digits only".
  if (t.size() != 6) return QStringLiteral("Must be exactly 6 digits");
  for (QChar c : t)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return QStringLiteral("Digits only");
  return {};
}

}  // namespace korvane::app::auth_rules
