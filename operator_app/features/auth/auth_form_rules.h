#pragma once
// The field rules of the sign-in screen's forms: each answers the message
// shown under the field, or an empty text when the value passes.
#include <QString>

namespace korvane::app::auth_rules {

QString username(const QString& text);
QString loginPassword(const QString& text);
QString email(const QString& text);
// Registration and new password: required, at least 6 characters.
QString newPassword(const QString& text);
QString confirmation(const QString& text, const QString& password);
// A TOTP code: exactly six ASCII digits after trimming (no sign, no other
// scripts' digits).
QString code(const QString& text);

}  // namespace korvane::app::auth_rules
