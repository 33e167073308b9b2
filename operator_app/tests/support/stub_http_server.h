#pragma once
// A loopback HTTP/1.1 stub for unit tests of HTTP clients: answers each
// "METHOD /path" with a canned answer (status, body, extra headers, an
// optional delay before answering) and records what it received.
//
//   StubHttpServer stub;
//   stub.answer("GET", "/api/x", {418, "{}"});
//   HttpClient client; client.initialize({.baseUrl = stub.baseUrl()});
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

namespace korvane::app::testing {

struct StubAnswer {
  int status = 200;
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers = {{"Content-Type", "application/json"}};
  int delayMs = 0;
};

struct StubRequest {
  QByteArray method;
  QByteArray target;  // path and query as sent
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  QByteArray header(const QByteArray& name) const;
};

class StubHttpServer : public QObject {
  Q_OBJECT
 public:
  explicit StubHttpServer(QObject* parent = nullptr);
  QUrl baseUrl() const;
  quint16 port() const { return server_.serverPort(); }

  void answer(const QByteArray& method, const QByteArray& path, StubAnswer answer);
  // Requests received so far, in order.
  const QList<StubRequest>& requests() const { return requests_; }

 private:
  void serve(class QTcpSocket* socket);
  QTcpServer server_;
  QHash<QByteArray, StubAnswer> answers_;
  QList<StubRequest> requests_;
};

}  // namespace korvane::app::testing
