/*
 * Answers HTTP requests from a table keyed by method and path, one request per connection, and
 * keeps a record of them. Everything runs on Qt signals, so the event loop of the stub's thread
 * must be turning for a client to get an answer. The table is read when a complete request has
 * arrived, so a test may change an answer between two requests.
 */
#include "support/stub_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace korvane::app::testing {

QByteArray StubRequest::header(const QByteArray& name) const {
  // The first match wins, and a missing header looks the same as an empty one.
  for (const auto& [k, v] : headers)
    if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
  return {};
}

StubHttpServer::StubHttpServer(QObject* parent) : QObject(parent) {
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* s = server_.nextPendingConnection()) serve(s);
  });
}

QUrl StubHttpServer::baseUrl() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

void StubHttpServer::answer(const QByteArray& method, const QByteArray& path, StubAnswer answer) {
  // A second call for the same method and path replaces the earlier answer. The path must come
  // without a query, because serve() cuts the query off before the lookup.
  answers_.insert(method + ' ' + path, std::move(answer));
}

void StubHttpServer::serve(QTcpSocket* socket) {
  // One buffer per connection, shared with the handler, since a request may arrive in several
  // pieces.
  auto buffer = std::make_shared<QByteArray>();
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
    buffer->append(socket->readAll());
    const qsizetype end = buffer->indexOf("\r\n\r\n");
    if (end < 0) return;
    StubRequest req;
    const QList<QByteArray> lines = buffer->left(end).split('\n');
    // For "GET /api/x?n=1 HTTP/1.1" the method is GET and the target /api/x?n=1. value() gives
    // empty text for a missing part where an index would be out of range.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.method = first.value(0);
    req.target = first.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon < 0) continue;
      req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
      if (line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0)
        length = line.mid(colon + 1).trimmed().toLongLong();
    }
    // With a head of 100 bytes, the 4 bytes of the blank line and a Content-Length of 20, 124
    // bytes are needed. Until then nothing is recorded, and the next arrival parses the buffer
    // from its start again.
    if (buffer->size() < end + 4 + length) return;
    req.body = buffer->mid(end + 4, length);
    buffer->clear();
    requests_.append(req);

    const QByteArray path = req.target.left(req.target.indexOf('?') < 0 ? req.target.size() : req.target.indexOf('?'));
    StubAnswer a = answers_.value(req.method + ' ' + path, StubAnswer{404, "{\"detail\":\"Not Found\"}"});
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " Stub\r\n";
    for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
    // The client may hang up during the delay, which deletes the socket; the guard then turns the
    // late answer into nothing.
    QPointer<QTcpSocket> guard(socket);
    auto send = [guard, out] {
      if (!guard) return;
      guard->write(out);
      // Qt sends what is still waiting to be written before it closes the connection.
      guard->disconnectFromHost();
    };
    // With the stub as context, a pending answer is dropped when the stub is destroyed.
    if (a.delayMs > 0)
      QTimer::singleShot(a.delayMs, this, send);
    else
      send();
  });
}

}  // namespace korvane::app::testing
