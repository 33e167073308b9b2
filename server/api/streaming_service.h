#pragma once
// StreamingService (streaming_service.cpp): the /ws/detections fan-out.
#include <atomic>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/event_loop.h"
#include "web/websocket.h"

namespace korvane {

// Fans detection messages out to the /ws/detections clients. The list of
// sockets is touched on the event loop only; camera threads just post.
class StreamingService {
 public:
  // Remembers the loop that detections are handed to; call on that loop.
  void capture_loop(web::EventLoop& loop);
  void add(const std::shared_ptr<web::WebSocketSession>& ws);
  void remove(const std::shared_ptr<web::WebSocketSession>& ws);
  // From any thread, never waits. Dropped before capture_loop; throws
  // std::runtime_error once the loop has ended.
  void broadcast_from_thread(nlohmann::ordered_json data);
  // On the loop: one pass over a copy of the list, one send after another,
  // failed sockets removed afterwards.
  void _broadcast(nlohmann::ordered_json data);

  std::vector<std::shared_ptr<web::WebSocketSession>> connections() const { return _connections; }

 private:
  std::vector<std::shared_ptr<web::WebSocketSession>> _connections;
  std::atomic<web::EventLoop*> _loop{nullptr};
};

}  // namespace korvane
