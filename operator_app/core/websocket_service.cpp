/*
 * Runs one QWebSocket at a time and passes what happens on it to the current stream. connect()
 * stores path and token and calls _establishConnection(), which builds a fresh socket; its signals
 * lead to _onMessage, _onError and _onDone, and a failure or loss may go on to _attemptReconnect,
 * whose timer returns to _establishConnection(). disposed_ silences these handlers after
 * disconnect() until the next connect(). Receivers of the emitted signals may call disconnect()
 * themselves, which is why the flag is tested again after openFailed().
 */
#include "core/websocket_service.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaMethod>
#include <QNetworkProxy>
#include <QUrlQuery>
#include <QWebSocket>

namespace korvane::app {

WebSocketService::WebSocketService(QUrl base, Scheduler& scheduler, QObject* parent, Settings settings)
    : QObject(parent), base_(std::move(base)), scheduler_(scheduler), settings_(settings) {}

// No closed() is emitted here: the stream is a child of this object and is deleted with it.
WebSocketService::~WebSocketService() {
  disposed_ = true;
  if (reconnectTimer_) reconnectTimer_->cancel();
  dropSocket();
}

void WebSocketService::setState(WebSocketConnectionState s) {
  if (state_ == s) return;
  state_ = s;
  emit stateChanged(s);
}

QString WebSocketService::withoutToken(QString text) const {
  // The URL given to the socket carries the token in its query, so a socket's error text passes
  // through here before it is printed or emitted.
  if (!token_.isEmpty()) text.replace(token_, QString());
  return text;
}

void WebSocketService::dropSocket() {
  if (!socket_) return;
  QWebSocket* s = socket_;
  // The member is cleared and the signals are cut before abort(), which can report the disconnect
  // at once and would otherwise enter _onDone() as a lost connection. Deletion is deferred because
  // this can run inside one of the socket's own signals.
  socket_ = nullptr;
  QObject::disconnect(s, nullptr, this, nullptr);
  s->abort();
  s->deleteLater();
}

void WebSocketService::closeStream() {
  if (!stream_) return;
  WebSocketStream* s = stream_;
  // Cleared before the emit, so a receiver of closed() finds the service without a stream and
  // isClosed() already true.
  stream_ = nullptr;
  if (!s->closed_) {
    s->closed_ = true;
    emit s->closed();
  }
  s->deleteLater();
}

WebSocketStream* WebSocketService::connect(const QString& path, const QString& token) {
  // A second connect ends the first connection and its stream.
  if (reconnectTimer_) reconnectTimer_->cancel();
  reconnectTimer_.reset();
  dropSocket();
  closeStream();
  // Needed when an opening is still under way: _establishConnection() returns at once in the
  // connecting state, so the new connection would never start.
  setState(WebSocketConnectionState::disconnected);
  attempts_ = 0;

  disposed_ = false;
  path_ = path;
  token_ = token;
  stream_ = new WebSocketStream(this);
  // Kept apart from stream_, which a receiver of stateChanged() can clear or replace during the
  // call below.
  WebSocketStream* out = stream_;
  _establishConnection();
  return out;
}

void WebSocketService::_establishConnection() {
  if (disposed_ || state_ == WebSocketConnectionState::connecting) return;
  setState(WebSocketConnectionState::connecting);
  dropSocket();

  QUrl url = base_;
  // The path is added to the base's own: "/v1" and "/ws/notifications" give
  // "/v1/ws/notifications". The address is printed before the query is set, which keeps the token
  // out of that line.
  url.setPath(url.path() + path_);
  qInfo().noquote() << QStringLiteral("🔌 [WebSocket] Connecting to: ") + url.toString();
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("token"), token_);
  url.setQuery(q);

  socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  socketFailed_ = false;
  socket_->setProxy(QNetworkProxy::NoProxy);
  // Each handler compares this captured pointer with socket_, so a signal from a replaced socket
  // changes nothing.
  QWebSocket* s = socket_;
  QObject::connect(s, &QWebSocket::connected, this, [this, s] {
    if (disposed_ || s != socket_) return;
    attempts_ = 0;  // a working connection earns a fresh set of reconnections
    setState(WebSocketConnectionState::connected);
  });
  QObject::connect(s, &QWebSocket::textMessageReceived, this, [this, s](const QString& text) {
    if (s == socket_) _onMessage(text);
  });
  QObject::connect(s, &QWebSocket::binaryMessageReceived, this, [this, s](const QByteArray&) {
    if (s != socket_ || disposed_) return;
    qInfo().noquote() << QStringLiteral("⚠️ [WebSocket] Message parse error: binary frame");
    _safeAddError(std::make_shared<WebSocketMessageException>(QStringLiteral("Failed to parse message: binary frame")));
  });
  QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, s](QAbstractSocket::SocketError) {
    if (s == socket_) _onError(s->errorString());
  });
  QObject::connect(s, &QWebSocket::disconnected, this, [this, s] {
    if (s != socket_) return;
    // A failed opening reports the close before the error: take the error
    // path first, as a socket error.
    if (state_ == WebSocketConnectionState::connecting && s->error() != QAbstractSocket::UnknownSocketError)
      _onError(s->errorString());
    // After the error path the state is error, so _onDone() prints the close but starts no second
    // reconnection.
    _onDone();
  });
  s->open(url);
}

void WebSocketService::_onMessage(const QString& text) {
  if (disposed_) return;
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
  // Filled for text that is not JSON and for valid JSON of another kind, such as [1, 2]; either
  // way the connection stays open.
  QString problem;
  if (err.error != QJsonParseError::NoError)
    problem = err.errorString() + QStringLiteral(" at offset ") + QString::number(err.offset);
  else if (!doc.isObject())
    problem = QStringLiteral("the message is not a JSON object");
  if (problem.isEmpty()) {
    if (stream_) emit stream_->message(doc.object());
    return;
  }
  qInfo().noquote() << QStringLiteral("⚠️ [WebSocket] Message parse error: ") + problem;
  _safeAddError(std::make_shared<WebSocketMessageException>(QStringLiteral("Failed to parse message: ") + problem));
}

void WebSocketService::_onError(const QString& error) {
  if (disposed_ || socketFailed_) return;
  socketFailed_ = true;  // one failure per socket, however it is reported
  // Must come before setState(), which would erase the sign that this was an opening attempt and
  // not the loss of a working connection.
  if (state_ == WebSocketConnectionState::connecting) emit openFailed();
  if (disposed_) return;
  const QString text = withoutToken(error);
  qInfo().noquote() << QStringLiteral("❌ [WebSocket] Stream error: ") + text;
  setState(WebSocketConnectionState::error);
  _safeAddError(std::make_shared<WebSocketConnectionException>(QStringLiteral("Connection error: ") + text));
  _attemptReconnect();
}

void WebSocketService::_onDone() {
  if (disposed_) return;
  qInfo().noquote() << QStringLiteral("🔌 [WebSocket] Connection closed");
  switch (state_) {
    case WebSocketConnectionState::connected:
      setState(WebSocketConnectionState::disconnected);
      _attemptReconnect();
      break;
    // Reached when an opening ends without a socket error. It is final: unlike a lost connection,
    // it schedules no reconnection.
    case WebSocketConnectionState::connecting:
      emit openFailed();
      if (disposed_) return;
      qInfo().noquote() << QStringLiteral("❌ [WebSocket] Connection rejected by server");
      setState(WebSocketConnectionState::error);
      _safeAddError(std::make_shared<WebSocketConnectionException>(QStringLiteral("Connection rejected by server")));
      break;
    default:
      break;
  }
}

void WebSocketService::_attemptReconnect() {
  if (disposed_) return;
  // With the default settings, successive failures find 0, 1 and 2 here and wait 2, 4 and 8 s; the
  // fourth finds 3 and gives up.
  if (attempts_ >= settings_.maxReconnectAttempts) {
    qInfo().noquote() << QStringLiteral("❌ [WebSocket] Max reconnect attempts reached. Giving up.");
    setState(WebSocketConnectionState::error);
    _safeAddError(std::make_shared<WebSocketConnectionException>(QStringLiteral("Max reconnection attempts exceeded")));
    return;
  }
  const int n = attempts_;
  attempts_ = n + 1;
  const auto delay = settings_.firstReconnectDelay * (1 << n);
  qInfo().noquote() << QStringLiteral("🔄 [WebSocket] Reconnecting in %1s (attempt %2/%3)")
                           .arg(QString::number(static_cast<double>(delay.count()) / 1000.0))
                           .arg(n + 1)
                           .arg(settings_.maxReconnectAttempts);
  if (reconnectTimer_) reconnectTimer_->cancel();
  reconnectTimer_ = scheduler_.schedule(delay, this, [this] {
    if (!disposed_) _establishConnection();
  });
}

void WebSocketService::_safeAddError(ErrorPtr error) {
  if (disposed_ || !stream_ || stream_->closed_) return;
  if (!stream_->isSignalConnected(QMetaMethod::fromSignal(&WebSocketStream::failure))) return;
  emit stream_->failure(error);
}

void WebSocketService::disconnect() {
  qInfo().noquote() << QStringLiteral("🔌 [WebSocket] Disconnecting...");
  // Set before anything is cancelled or emitted, so handlers reached from here start no
  // reconnection.
  disposed_ = true;
  if (reconnectTimer_) reconnectTimer_->cancel();
  reconnectTimer_.reset();
  setState(WebSocketConnectionState::disconnected);
  attempts_ = 0;
  path_.clear();
  token_.clear();
  dropSocket();
  closeStream();
}

}  // namespace korvane::app
