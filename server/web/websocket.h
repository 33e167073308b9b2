#pragma once
// One open WebSocket connection, as a channel sees it (the Beast session
// behind it is in server.cpp). The session keeps a read pending at all times
// (so a client that leaves is noticed), writes one message at a time, pings
// an idle client and closes the connection when a ping goes unanswered.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "web/event_loop.h"
#include "web/http.h"

namespace korvane::web {

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  virtual ~WebSocketSession() = default;

  // Queues one text message; callable from any thread. Messages queued from
  // one thread go out in that order. done (on the loop) gets true once the
  // message is written, false when the connection ended first. Returns false,
  // without queueing, when the connection is already closed.
  virtual bool send_text(std::string message, std::function<void(bool sent)> done = nullptr) = 0;
  // The same for a message that many connections send: each writes from the
  // one buffer, which must stay unchanged.
  virtual bool send_shared(std::shared_ptr<const std::string> message, std::function<void(bool sent)> done = nullptr) = 0;
  // Starts the closing handshake once the message being written is out;
  // messages still queued are dropped. Any thread.
  virtual void close(std::uint16_t code = 1000) = 0;
  virtual bool is_open() const = 0;

  // The upgrade request with its typed path and query parameters.
  virtual const Request& request() const = 0;
  virtual EventLoop& loop() = 0;
  // Runs a job on the server's worker pool (for storage reads and the like).
  virtual void submit(std::function<void()> job) = 0;
};

}  // namespace korvane::web
