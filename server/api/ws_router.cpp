#include "api/ws_router.h"

#include "api/camera_streams.h"
#include "api/deps.h"
#include "api/notification_service.h"
#include "utils/logging.h"

namespace korvane {

namespace {

// Who the client signed in as; its sessions share one bound (all its
// sign-ins together). Nothing refuses the connection.
std::optional<std::string> account_of(KorvaneApp& state, const web::Request& req) {
  return websocket_account(state.auth, state.cfg.ADMIN_USERNAME, req);
}

web::Model token_query() { return web::Model().field("token", web::Type::string().nullable(), nullptr); }

// The notification channel's first burst: one message after another, each
// carrying the stored unread count.
struct Burst : std::enable_shared_from_this<Burst> {
  std::shared_ptr<web::WebSocketSession> ws;
  std::vector<Record> records;
  int64_t unread = 0;
  size_t next = 0;

  void step() {
    if (next >= records.size()) return;
    nlohmann::ordered_json data = records[next++];
    data["unread_count"] = unread;
    nlohmann::ordered_json message;
    message["type"] = "notification";
    message["data"] = std::move(data);
    auto self = shared_from_this();
    if (!ws->send_text(web::dump_json(message), [self](bool sent) {
          if (sent) self->step();
        }))
      return;
  }
};

// On a worker thread: reads the unread notices and starts the first burst;
// the sends go out on the loop.
void first_burst(NotificationService& notices, const std::shared_ptr<web::WebSocketSession>& ws) {
  try {
    auto burst = std::make_shared<Burst>();
    burst->ws = ws;
    burst->records = notices.get_all(true, 100);
    burst->unread = burst->records.empty() ? 0 : notices.unread_count();
    burst->step();
  } catch (const std::exception& e) {
    notices.remove_connection(ws);
    ws->close(1000);
    get_logger("korvane.http")->error(with_trace("WebSocket /ws/notifications handler failed on open", e));
  }
}

}  // namespace

web::Router create_ws_router(KorvaneApp& state) {
  web::Router r("", {"websockets"});
  // Shared by every camera-stream connection of this router.
  auto streams = std::make_shared<CameraStreams>([&state](const std::string& name) -> std::optional<cv::Mat> {
    CameraService* cameras = state.cameras();
    if (cameras == nullptr) return std::nullopt;
    return cameras->get_frame(name);
  });

  r.websocket("/ws/detections", {.query = token_query()},
              [&state](web::Request& req) -> std::optional<web::WebSocketHandlers> {
                auto account = account_of(state, req);
                if (!account) return std::nullopt;
                return web::WebSocketHandlers{
                    .on_open = [&state](const std::shared_ptr<web::WebSocketSession>& ws) { state.streaming.add(ws); },
                    .on_message = [](const std::shared_ptr<web::WebSocketSession>&, std::string, bool) {},
                    .on_close = [&state](const std::shared_ptr<web::WebSocketSession>& ws) {
                      state.streaming.remove(ws);
                    },
                    .account = std::move(account)};
              });

  r.websocket("/ws/notifications", {.query = token_query()},
              [&state](web::Request& req) -> std::optional<web::WebSocketHandlers> {
                auto account = account_of(state, req);
                if (!account) return std::nullopt;
                return web::WebSocketHandlers{
                    .on_open =
                        [&state](const std::shared_ptr<web::WebSocketSession>& ws) {
                          // Registered first, so live notices may come between
                          // the burst's messages; the storage reads run on the
                          // worker pool.
                          state.notices.add_connection(ws);
                          ws->submit([&state, ws] { first_burst(state.notices, ws); });
                        },
                    .on_message = [](const std::shared_ptr<web::WebSocketSession>&, std::string, bool) {},
                    .on_close =
                        [&state](const std::shared_ptr<web::WebSocketSession>& ws) {
                          state.notices.remove_connection(ws);
                        },
                    .account = std::move(account)};
              });

  r.websocket(
      "/ws/cameras/{camera_id}/stream",
      {.path = web::Model().field("camera_id", web::Type::integer()), .query = token_query()},
      [&state, streams](web::Request& req) -> std::optional<web::WebSocketHandlers> {
        auto account = account_of(state, req);
        if (!account) return std::nullopt;
        CameraService* cameras = state.cameras();
        if (cameras == nullptr) return std::nullopt;
        auto row = state.db->get_camera(req.path_params.get<int64_t>("camera_id"));
        if (!row) return std::nullopt;
        const std::string name = camera_from_record(*row).name.value();
        if (!cameras->is_live(name)) return std::nullopt;
        return web::WebSocketHandlers{
            .on_open = [streams, name](const std::shared_ptr<web::WebSocketSession>& ws) { streams->add(name, ws); },
            // The pending read tells the stream its client left, even while
            // the camera sends nothing.
            .on_message = [](const std::shared_ptr<web::WebSocketSession>&, std::string, bool) {},
            .on_close = [streams, name](const std::shared_ptr<web::WebSocketSession>& ws) { streams->remove(name, ws); },
            .account = std::move(account)};
      });
  return r;
}

}  // namespace korvane
