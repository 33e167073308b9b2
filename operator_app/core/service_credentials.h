#pragma once
// The credentials of the application's automatic service sign-in. They come
// from the application's settings file (<config>/Korvane/operator.ini, keys
// service/username (default "admin") and service/password), and the
// environment's ADMIN_USERNAME / ADMIN_PASSWORD override them — the same
// variables the server reads, so scripts/run.sh hands both programs one pair.
#include <QProcessEnvironment>
#include <QString>

namespace korvane::app {

struct ServiceCredentials {
  QString username = QStringLiteral("admin");
  QString password;

  static QString defaultSettingsPath();
  // Settings file first, then the environment's non-empty values.
  static ServiceCredentials load(const QString& settingsPath = defaultSettingsPath(),
                                 const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
};

}  // namespace korvane::app
