#pragma once
// The server's address and the client's time-outs, compiled in. Tests point
// a client elsewhere through HttpConfig / the WebSocket base.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>

namespace korvane::app {

struct ApiConfig {
  static constexpr int kPort = 25025;
  static QUrl baseUrl() { return QUrl(QStringLiteral("http://localhost:25025")); }
  static QUrl webSocketBaseUrl() { return QUrl(QStringLiteral("ws://localhost:25025")); }
  static constexpr std::chrono::milliseconds kConnectTimeout{30000};
  static QList<QPair<QByteArray, QByteArray>> defaultHeaders() { return {{"Accept", "*/*"}}; }
  // The longest plate text the server's log and dwell filters accept (a
  // longer one is refused with 422); the plate search fields stop there.
  static constexpr int kMaxPlateFilterLength = 64;
};

}  // namespace korvane::app
