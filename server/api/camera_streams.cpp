/*
 * Relays video through one Feed per camera name: add() creates it, tick() passes encode() to a
 * worker, encode() posts a Result back, and deliver() hands one shared message to the sessions.
 * Viewer lists, timers and flags belong to the event loop and have no lock; the encoding cache and
 * the counters cross threads, behind a mutex and atomics. Pending callbacks own the Feed, so a job
 * may finish after its feed stopped, and deliver() then discards the result.
 */
#include "api/camera_streams.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "api/services.h"
#include "utils/base64.h"
#include "utils/logging.h"

namespace korvane {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using SessionPtr = std::shared_ptr<web::WebSocketSession>;

std::string frame_jpeg_base64(const cv::Mat& bgr_frame) {
  std::vector<uchar> jpeg;
  if (!cv::imencode(".jpg", bgr_frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, CAMERA_STREAM_JPEG_QUALITY}))
    throw std::runtime_error("JPEG encoding failed");
  return base64_encode(jpeg.data(), jpeg.size());
}

std::string frame_message(const std::string& jpeg_base64, double timestamp) {
  // Base64 needs no JSON escaping, so the text is put together directly
  // rather than copied through a JSON value; the number is written as the
  // JSON library writes it.
  const std::string stamp = nlohmann::ordered_json(timestamp).dump();
  std::string out;
  // The fixed text takes 24 + 14 + 1 = 39 characters, so 48 covers it and the large base64 body is
  // appended without reallocating.
  out.reserve(jpeg_base64.size() + stamp.size() + 48);
  out += R"({"type":"frame","data":")";
  out += jpeg_base64;
  out += R"(","timestamp":)";
  out += stamp;
  out += '}';
  return out;
}

// Owned jointly by CameraStreams and every Feed, so a worker can still use the source and the
// cache after CameraStreams is gone. Feeds and Shared refer to each other through the map until
// stop() erases the entry.
struct CameraStreams::Shared {
  Shared(FrameSource s, std::chrono::milliseconds p) : source(std::move(s)), period(p) {}
  const FrameSource source;
  const std::chrono::milliseconds period;
  std::map<std::string, std::shared_ptr<Feed>> feeds;  // event loop only

  // Each camera's last encoding, kept across feeds: viewers who come and go
  // one after another still share it. Holding the frame keeps its pixels
  // from being reused, so the same data pointer means the same picture.
  struct Encoded {
    cv::Mat frame;
    std::string base64;
  };
  // Returns a shared pointer, so the caller reads the encoding after the lock is released, even if
  // keep_encoded() replaces the entry meanwhile.
  std::shared_ptr<const Encoded> last_encoded(const std::string& name) {
    std::lock_guard lock(encoded_mutex);
    auto it = encoded.find(name);
    return it == encoded.end() ? nullptr : it->second;
  }
  void keep_encoded(const std::string& name, std::shared_ptr<const Encoded> e) {
    std::lock_guard lock(encoded_mutex);
    encoded[name] = std::move(e);
  }
  std::mutex encoded_mutex;
  std::map<std::string, std::shared_ptr<const Encoded>> encoded;  // guarded by encoded_mutex
  std::atomic<std::int64_t> ticks{0}, encodings{0}, encodings_on_loop{0}, messages{0};
  const std::shared_ptr<spdlog::logger> log = get_logger("korvane.http");
};

// Timer waits, worker jobs and send callbacks each hold a shared_ptr to the feed, so it must be
// created by make_shared before start() is called.
struct CameraStreams::Feed : std::enable_shared_from_this<CameraStreams::Feed> {
  struct Viewer {
    std::weak_ptr<web::WebSocketSession> ws;
    bool writing = false;  // its last frame is not written yet
  };

  // What an encoding job hands back to the loop.
  struct Result {
    // This flag and error both close all viewers; a null message with neither set leaves them
    // connected until a later tick.
    bool no_service = false;
    std::optional<std::string> error;
    std::shared_ptr<const std::string> message;  // null: no frame now
  };

  std::shared_ptr<Shared> shared;
  std::string name;
  std::shared_ptr<web::EventLoop> loop;

  // Event loop only.
  std::vector<Viewer> viewers;
  std::unique_ptr<asio::steady_timer> timer;
  Clock::time_point next_tick;
  // Limits the feed to one job in flight: set in tick(), cleared by deliver(), or by tick() itself
  // when the pool refuses the job.
  bool encoding = false;
  bool stopped = false;

  void start() {
    timer = std::make_unique<asio::steady_timer>(loop->context());
    next_tick = Clock::now();
    tick();
  }

  // May run more than once. The pointer comparison leaves alone another feed registered under the
  // same name. Erasing drops the map's reference, so callers must hold one of their own.
  void stop() {
    if (stopped) return;
    stopped = true;
    timer.reset();  // cancels the pending wait
    auto it = shared->feeds.find(name);
    if (it != shared->feeds.end() && it->second.get() == this) shared->feeds.erase(it);
  }

  void tick() {
    if (stopped) return;
    if (!encoding) {
      encoding = true;
      ++shared->ticks;
      if (!loop->submit([self = shared_from_this()] { self->encode(); })) encoding = false;
    }
    // One tick per period; a loop that fell behind skips ticks rather than
    // catching up in a burst.
    next_tick += shared->period;
    const auto now = Clock::now();
    // With a 50 ms period, a tick due at 100 but run at 120 schedules 150; run at 220, it finds
    // 150 already past and schedules 270.
    if (next_tick < now) next_tick = now + shared->period;
    timer->expires_at(next_tick);
    // Resetting the timer completes the wait with an error, which ends the chain. A wait that had
    // already expired arrives without one, and the stopped check in tick() catches it.
    timer->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->tick();
    });
  }

  // On a worker thread.
  void encode() {
    Result result;
    // Failures travel in the result instead of leaving the worker: without the post at the end,
    // encoding would stay true and the feed would never ask for a frame again.
    try {
      const std::optional<cv::Mat> frame = shared->source(name);
      if (!frame) {
        result.no_service = true;
      } else if (!frame->empty()) {
        std::shared_ptr<const Shared::Encoded> done = shared->last_encoded(name);
        // Size and step are compared too, because a view of another shape can begin at the same
        // pixel address.
        const bool same = done && frame->data == done->frame.data && frame->size == done->frame.size &&
                          frame->step == done->frame.step;
        if (!same) {
          done = std::make_shared<const Shared::Encoded>(Shared::Encoded{*frame, frame_jpeg_base64(*frame)});
          shared->keep_encoded(name, done);
          ++shared->encodings;
          if (loop->in_loop_thread()) ++shared->encodings_on_loop;
        }
        // Taken for every message, also when the encoding is reused, so an unchanged picture still
        // goes out with a new timestamp.
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        result.message = std::make_shared<const std::string>(frame_message(done->base64, now));
      }
    } catch (const std::exception& e) {
      result.error = with_trace("Camera stream of '" + name + "' failed", e);
    } catch (...) {
      result.error = "Camera stream of '" + name + "' failed with an unknown error";
    }
    loop->post([self = shared_from_this(), result = std::move(result)] { self->deliver(result); });
  }

  void deliver(const Result& result) {
    encoding = false;
    if (stopped) return;
    if (result.error) {
      shared->log->error(*result.error);
      return close_all();
    }
    if (result.no_service) return close_all();
    if (!result.message) return;
    // Collected first and dropped after the loop, since drop() erases from viewers and would
    // invalidate the iteration.
    std::vector<SessionPtr> gone;
    for (auto& viewer : viewers) {
      if (viewer.writing) continue;
      SessionPtr ws = viewer.ws.lock();
      if (!ws) continue;
      viewer.writing = true;
      ++shared->messages;
      // Captures the session weakly, so the callback itself does not keep a closed session alive.
      const bool queued = ws->send_shared(result.message, [self = shared_from_this(), weak = viewer.ws](bool sent) {
        self->written(weak, sent);
      });
      if (!queued) gone.push_back(ws);
    }
    for (const auto& ws : gone) drop(ws);
  }

  // Completion of one send. The viewer may have been removed meanwhile, in which case nothing is
  // left to do; success makes it eligible for the next frame, failure removes and closes it.
  void written(const std::weak_ptr<web::WebSocketSession>& weak, bool sent) {
    SessionPtr ws = weak.lock();
    auto it = find(weak);
    if (it == viewers.end()) return;
    if (sent && ws) {
      it->writing = false;
      return;
    }
    viewers.erase(it);
    if (ws) ws->close(1000);
    if (viewers.empty()) stop();
  }

  // Compares ownership rather than locked pointers: expired sessions would all lock to null and be
  // mistaken for one another.
  std::vector<Viewer>::iterator find(const std::weak_ptr<web::WebSocketSession>& weak) {
    return std::find_if(viewers.begin(), viewers.end(), [&](const Viewer& v) {
      return !v.ws.owner_before(weak) && !weak.owner_before(v.ws);
    });
  }

  // Removes a viewer (closing it with code 1000); the last one stops the feed.
  void drop(const SessionPtr& ws) {
    remove(ws);
    ws->close(1000);
  }

  void remove(const SessionPtr& ws) {
    auto it = find(ws);
    if (it != viewers.end()) viewers.erase(it);
    if (viewers.empty()) stop();
  }

  // The list is emptied and the feed stopped before any session is closed, so a close that leads
  // back into remove() or written() cannot disturb the loop.
  void close_all() {
    auto all = std::move(viewers);
    viewers.clear();
    stop();
    for (auto& viewer : all)
      if (auto ws = viewer.ws.lock()) ws->close(1000);
  }
};

CameraStreams::CameraStreams(FrameSource source, std::chrono::milliseconds period)
    : _shared(std::make_shared<Shared>(std::move(source), period)) {}

CameraStreams::~CameraStreams() = default;

void CameraStreams::add(const std::string& camera_name, const SessionPtr& ws) {
  auto& slot = _shared->feeds[camera_name];
  const bool fresh = !slot;
  if (fresh) {
    slot = std::make_shared<Feed>();
    slot->shared = _shared;
    slot->name = camera_name;
    web::EventLoop& loop = ws->loop();
    slot->loop = loop.weak_from_this().lock();
    // A loop not owned by a shared_ptr outlives its sessions: a plain view.
    if (!slot->loop) slot->loop = std::shared_ptr<web::EventLoop>(std::shared_ptr<web::EventLoop>(), &loop);
  }
  // A copy, because close_all() erases the map entry that slot refers to.
  std::shared_ptr<Feed> feed = slot;
  feed->viewers.push_back({ws, false});
  if (fresh) {
    // A feed that failed to start must leave the map; otherwise later viewers would join it as not
    // fresh and nobody would start its timer.
    try {
      feed->start();
    } catch (...) {
      feed->close_all();
      throw;
    }
  }
}

void CameraStreams::remove(const std::string& camera_name, const SessionPtr& ws) {
  auto it = _shared->feeds.find(camera_name);
  if (it == _shared->feeds.end()) return;
  // Keeps the feed alive through the call, as removing the last viewer erases it from the map.
  std::shared_ptr<Feed> feed = it->second;
  feed->remove(ws);
}

// Each counter is loaded separately, so the four values need not belong to the same instant while
// feeds run.
CameraStreams::Counts CameraStreams::counts() const {
  return {_shared->ticks.load(), _shared->encodings.load(), _shared->encodings_on_loop.load(), _shared->messages.load()};
}

}  // namespace korvane
