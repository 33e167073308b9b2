#pragma once
// The router model: which page location is shown, derived from the session.
// Widgets are not its business: ui/main_window.h shows the page of
// location() and rebuilds it on locationChanged().
//
// Routes, in order: "/loading", "/auth", "/dashboard", "/notifications",
// "/watchlist", "/camera/:cameraId/stream". go() runs the redirect (at most
// 5 in a row) and then shows the location when a route matches it; a
// location that matches nothing changes nothing. Every change of the
// session state runs the redirect again for the current location.
#include <QHash>
#include <QUrl>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/auth_notifier.h"

namespace korvane::app {

struct RouteMatch {
  QString pattern;   // e.g. "/camera/:cameraId/stream"
  QString location;  // e.g. "/camera/5/stream"
  QHash<QString, QString> params;  // e.g. {"cameraId": "5"}
};

class AppRouter : public QObject {
  Q_OBJECT
 public:
  static const QStringList& routes();
  static std::optional<RouteMatch> match(const QString& location);
  // The redirect rule for a session state: where to go, or nullopt to stay.
  static std::optional<QString> redirect(StateHolderBase::Status status, const std::optional<AuthState>& value,
                                         const QString& location);

  explicit AppRouter(AuthNotifier& auth, QObject* parent = nullptr);

  // The location shown ("/" before the first navigation).
  const QString& location() const { return location_; }
  std::optional<RouteMatch> current() const { return match(location_); }

  void go(const QString& location);

 signals:
  void locationChanged(const QString& location);

 private:
  AuthNotifier& auth_;
  QString location_ = QStringLiteral("/");
};

}  // namespace korvane::app
