// Operator application entry point: no arguments. Start-up: the theme, the
// one HttpClient on the server's address, the session restored from the
// owner-only token store (the stored user session token removed first: every
// run begins without a user; when it cannot be removed the start stops with
// an error and status 1), then the window on "/" — which the router sends to
// "/loading".
#include <QApplication>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>

#include "core/app_context.h"
#include "core/http_client.h"
#include "core/service_credentials.h"
#include "core/token_store.h"
#include "ui/app_theme.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  using namespace korvane::app;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Korvane"));
  QApplication::setOrganizationName(QStringLiteral("Korvane"));
  QApplication::setApplicationDisplayName(QStringLiteral("Korvane"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  AppTheme::apply(app);

  HttpClient& http = HttpClient::instance();
  http.initialize();

  const QString configDir = QFileInfo(OwnerOnlyFileStore::defaultPath()).absolutePath();
  OwnerOnlyFileStore tokens(OwnerOnlyFileStore::defaultPath());
  OwnerOnlyFileStore plain(configDir + QStringLiteral("/preferences.json"));
  AppContext context(AppServices{.http = http, .tokens = tokens, .plain = plain,
                                 .credentials = ServiceCredentials::load()});
  MainWindow window(context);
  if (const Result<Done> started = context.start(); !started.ok()) {
    // No window: a session that should have ended must not open.
    const auto* plain = failure_cast<PlainException>(started.error());
    std::fprintf(stderr, "Korvane cannot start: %s.\nToken file: %s\nMake it and its folder writable, then start again.\n",
                 qPrintable(plain ? plain->message() : started.error()->displayText()),
                 qPrintable(OwnerOnlyFileStore::defaultPath()));
    return 1;
  }
  window.show();
  return app.exec();
}
