#include "api/ws_router.h"

#include <sodium.h>

#include <boost/asio/steady_timer.hpp>
#include <opencv2/imgcodecs.hpp>

#include "api/notification_service.h"

namespace korvane {

namespace {

bool service_token_ok(KorvaneApp& state, const web::Request& req) {
  auto token = req.query.opt<std::string>("token");
  return token && !token->empty() && state.auth.is_valid(*token);
}

web::Model token_query() { return web::Model().field("token", web::Type::string().nullable(), nullptr); }

std::string base64(const std::vector<uchar>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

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

// One camera stream: a frame every period while the client stays.
struct CameraStream : std::enable_shared_from_this<CameraStream> {
  KorvaneApp* state = nullptr;
  std::string name;
  std::weak_ptr<web::WebSocketSession> ws;
  std::unique_ptr<boost::asio::steady_timer> timer;
  bool ended = false;

  void end() {
    if (ended) return;
    ended = true;
    timer.reset();  // cancels a pending wait
    if (auto s = ws.lock()) s->close(1000);
  }

  void wait() {
    if (ended || !timer) return;
    timer->expires_after(CAMERA_STREAM_PERIOD);
    timer->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->pass();
    });
  }

  void pass() {
    if (ended) return;
    auto session = ws.lock();
    CameraService* cameras = state->cameras();
    if (!session || !cameras) return end();
    cv::Mat frame = cameras->get_frame(name);
    if (frame.empty()) return wait();
    std::string message;
    try {
      message = frame_message(frame);
    } catch (...) {
      end();
      throw;
    }
    auto self = shared_from_this();
    if (!session->send_text(std::move(message), [self](bool sent) {
          if (sent)
            self->wait();
          else
            self->end();
        }))
      end();
  }
};

}  // namespace

std::string frame_message(const cv::Mat& bgr_frame) {
  // The encoder takes blue-green-red as it is: no channel swap.
  std::vector<uchar> jpeg;
  if (!cv::imencode(".jpg", bgr_frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, CAMERA_STREAM_JPEG_QUALITY}))
    throw std::runtime_error("JPEG encoding failed");
  nlohmann::ordered_json message;
  message["type"] = "frame";
  message["data"] = base64(jpeg);
  message["timestamp"] =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return web::dump_json(message);
}

web::Router create_ws_router(KorvaneApp& state) {
  web::Router r("", {"websockets"});

  r.websocket("/ws/detections", {.query = token_query()},
              [&state](web::Request& req) -> std::optional<web::WebSocketHandlers> {
                if (!service_token_ok(state, req)) return std::nullopt;
                return web::WebSocketHandlers{
                    .on_open = [&state](const std::shared_ptr<web::WebSocketSession>& ws) { state.streaming.add(ws); },
                    .on_message = [](const std::shared_ptr<web::WebSocketSession>&, std::string, bool) {},
                    .on_close = [&state](const std::shared_ptr<web::WebSocketSession>& ws) {
                      state.streaming.remove(ws);
                    }};
              });

  r.websocket("/ws/notifications", {.query = token_query()},
              [&state](web::Request& req) -> std::optional<web::WebSocketHandlers> {
                if (!service_token_ok(state, req)) return std::nullopt;
                return web::WebSocketHandlers{
                    .on_open =
                        [](const std::shared_ptr<web::WebSocketSession>& ws) {
                          NotificationService& notices = notification_svc();
                          notices.add_connection(ws);
                          try {
                            auto burst = std::make_shared<Burst>();
                            burst->ws = ws;
                            burst->records = notices.get_all(true, 100);
                            burst->unread = burst->records.empty() ? 0 : notices.unread_count();
                            burst->step();
                          } catch (...) {
                            notices.remove_connection(ws);
                            ws->close(1000);
                            throw;
                          }
                        },
                    .on_message = [](const std::shared_ptr<web::WebSocketSession>&, std::string, bool) {},
                    .on_close =
                        [](const std::shared_ptr<web::WebSocketSession>& ws) {
                          notification_svc().remove_connection(ws);
                        }};
              });

  r.websocket(
      "/ws/cameras/{camera_id}/stream",
      {.path = web::Model().field("camera_id", web::Type::integer()), .query = token_query()},
      [&state](web::Request& req) -> std::optional<web::WebSocketHandlers> {
        if (!service_token_ok(state, req)) return std::nullopt;
        CameraService* cameras = state.cameras();
        if (cameras == nullptr) return std::nullopt;
        auto row = state.db->get_camera(req.path_params.get<int64_t>("camera_id"));
        if (!row) return std::nullopt;
        const std::string name = row->at("name").get<std::string>();
        if (!cameras->is_live(name)) return std::nullopt;
        auto stream = std::make_shared<CameraStream>();
        stream->state = &state;
        stream->name = name;
        return web::WebSocketHandlers{
            .on_open =
                [stream](const std::shared_ptr<web::WebSocketSession>& ws) {
                  stream->ws = ws;
                  stream->timer = std::make_unique<boost::asio::steady_timer>(ws->loop().context());
                  stream->pass();
                },
            // The pending read tells the stream its client left, even while
            // the camera sends nothing.
            .on_message = [](const std::shared_ptr<web::WebSocketSession>&, std::string, bool) {},
            .on_close = [stream](const std::shared_ptr<web::WebSocketSession>&) { stream->end(); }};
      });
  return r;
}

}  // namespace korvane
