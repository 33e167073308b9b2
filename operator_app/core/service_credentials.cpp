/*
 * Builds the sign-in pair in layers, from the built-in default to the file to the environment,
 * settling name and password separately.
 */
#include "core/service_credentials.h"

#include <QSettings>
#include <QStandardPaths>

namespace korvane::app {

QString ServiceCredentials::defaultSettingsPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Korvane/operator.ini");
}

ServiceCredentials ServiceCredentials::load(const QString& settingsPath, const QProcessEnvironment& env) {
  ServiceCredentials c;
  QSettings settings(settingsPath, QSettings::IniFormat);
  c.username = settings.value(QStringLiteral("service/username"), c.username).toString();
  c.password = settings.value(QStringLiteral("service/password")).toString();
  // An empty variable counts as unset: "ops" in the file with ADMIN_USERNAME empty stays "ops",
  // even when the password comes from the environment.
  if (const QString u = env.value(QStringLiteral("ADMIN_USERNAME")); !u.isEmpty()) c.username = u;
  if (const QString p = env.value(QStringLiteral("ADMIN_PASSWORD")); !p.isEmpty()) c.password = p;
  return c;
}

}  // namespace korvane::app
