/*
 * Turns one detection into a single JSON text and sends it to the connected sockets in turn. Other
 * threads touch only the atomic loop pointer; the posted task does the rest on the loop, so the
 * socket list needs no lock.
 */
#include <stdexcept>

#include "api/streaming_service.h"
#include "web/http.h"

namespace korvane {

void StreamingService::capture_loop(web::EventLoop& loop) { _loop.store(&loop); }

void StreamingService::add(const std::shared_ptr<web::WebSocketSession>& ws) { _connections.push_back(ws); }

void StreamingService::remove(const std::shared_ptr<web::WebSocketSession>& ws) {
  // A close handler and a finished pass may both remove the same socket; the second call finds
  // nothing and changes nothing.
  auto it = std::find(_connections.begin(), _connections.end(), ws);
  if (it != _connections.end()) _connections.erase(it);
}

void StreamingService::broadcast_from_thread(nlohmann::ordered_json data) {
  web::EventLoop* loop = _loop.load();
  if (loop == nullptr) return;
  if (!loop->post([this, data = std::move(data)]() mutable { _broadcast(std::move(data)); }))
    throw std::runtime_error("Event loop is closed");
}

namespace {

// One pass: each send finishes before the next starts.
struct BroadcastPass : std::enable_shared_from_this<BroadcastPass> {
  StreamingService* service = nullptr;
  std::vector<std::shared_ptr<web::WebSocketSession>> sockets;
  std::vector<std::shared_ptr<web::WebSocketSession>> dead;
  std::string message;
  size_t next = 0;

  void step() {
    while (next < sockets.size()) {
      // Advancing before the send lets step() resume at the following socket: if the second of
      // three is refused, next is already 2 and the loop tries the third.
      auto ws = sockets[next++];
      auto self = shared_from_this();
      bool queued = ws->send_text(message, [self, ws](bool sent) {
        if (!sent) self->dead.push_back(ws);
        self->step();
      });
      // The callback continues the pass, and its self reference keeps the pass alive until then.
      if (queued) return;
      dead.push_back(ws);
    }
    for (const auto& ws : dead) service->remove(ws);
    dead.clear();
  }
};

}  // namespace

void StreamingService::_broadcast(nlohmann::ordered_json data) {
  auto pass = std::make_shared<BroadcastPass>();
  pass->service = this;
  pass->sockets = _connections;
  nlohmann::ordered_json message;
  message["type"] = "detection";
  message["data"] = std::move(data);
  pass->message = web::dump_json(message);
  pass->step();
}

}  // namespace korvane
