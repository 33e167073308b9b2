#pragma once
// One WebSocket connection to the server turned into a stream of decoded
// JSON objects, with reconnections after 2, 4 and 8 s.
//
//   auto* ws = new WebSocketService(ctx.webSocketBase(), ctx.scheduler(), this);
//   WebSocketStream* s = ws->connect("/ws/notifications", token);
//   QObject::connect(s, &WebSocketStream::message, this, ...);   // QJsonObject
//   QObject::connect(s, &WebSocketStream::failure, this, ...);   // ErrorPtr: WebSocketException family
//   ...
//   ws->disconnect();   // for good: nothing runs afterwards
//
// The application only listens. Failures reach the stream's receivers;
// with none connected they are dropped. The token never appears in a
// printed line or an error text.
//
// The reconnection count starts again once a connection opens, so a
// run-long socket survives any number of drops spaced by working periods;
// three failed reconnections in a row end in "Max reconnection attempts
// exceeded". A second connect() closes the previous socket and stream
// first (the old stream emits closed()).
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>

#include "core/api_config.h"
#include "core/clock.h"
#include "core/failure.h"

class QWebSocket;

namespace korvane::app {

class WebSocketException : public Failure {
 public:
  explicit WebSocketException(QString message) : message_(std::move(message)) {}
  const QString& message() const { return message_; }
  QString displayText() const override { return QStringLiteral("WebSocketException: ") + message_; }

 private:
  QString message_;
};
// Could not open, failed, closed before it opened, or gave up reconnecting.
class WebSocketConnectionException : public WebSocketException {
 public:
  using WebSocketException::WebSocketException;
};
// One incoming frame could not be decoded; the connection stays.
class WebSocketMessageException : public WebSocketException {
 public:
  using WebSocketException::WebSocketException;
};

enum class WebSocketConnectionState { disconnected, connecting, connected, error };

// The output stream of one connect() call.
class WebSocketStream : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool isClosed() const { return closed_; }

 signals:
  void message(const QJsonObject& object);
  void failure(const korvane::app::ErrorPtr& error);
  void closed();

 private:
  friend class WebSocketService;
  bool closed_ = false;
};

class WebSocketService : public QObject {
  Q_OBJECT
 public:
  struct Settings {
    int maxReconnectAttempts = 3;
    std::chrono::milliseconds firstReconnectDelay{2000};  // doubled for each further attempt
  };

  explicit WebSocketService(QUrl base = ApiConfig::webSocketBaseUrl(), Scheduler& scheduler = QtScheduler::instance(),
                            QObject* parent = nullptr, Settings settings = Settings{3, std::chrono::milliseconds(2000)});
  ~WebSocketService() override;

  // Opens base + path + "?token=" + token; path begins with "/ws/".
  // Connection failures arrive later on the stream.
  WebSocketStream* connect(const QString& path, const QString& token);
  void disconnect();

  WebSocketConnectionState state() const { return state_; }
  int reconnectAttempts() const { return attempts_; }
  bool reconnectPending() const { return reconnectTimer_ && reconnectTimer_->pending(); }

 signals:
  void stateChanged(korvane::app::WebSocketConnectionState state);
  // An opening attempt failed: no server, or the server refused the
  // upgrade (as it does for a token it no longer knows). Owners pass it to
  // AuthNotifier::checkServiceToken. Emitted before the failure reaches the
  // stream.
  void openFailed();

 private:
  void _establishConnection();
  void _attemptReconnect();
  void _onMessage(const QString& text);
  void _onError(const QString& error);
  void _onDone();
  void _safeAddError(ErrorPtr error);
  void setState(WebSocketConnectionState s);
  QString withoutToken(QString text) const;
  void dropSocket();
  void closeStream();

  QUrl base_;
  Scheduler& scheduler_;
  Settings settings_;
  QWebSocket* socket_ = nullptr;
  QPointer<WebSocketStream> stream_;
  WebSocketConnectionState state_ = WebSocketConnectionState::disconnected;
  int attempts_ = 0;
  TaskHandle reconnectTimer_;
  QString path_;
  QString token_;
  bool disposed_ = false;
  bool socketFailed_ = false;
};

}  // namespace korvane::app

Q_DECLARE_METATYPE(korvane::app::ErrorPtr)
