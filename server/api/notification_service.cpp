/*
 * Stores notices, withdraws them when their cause is gone, and pushes both events to the connected
 * WebSocket clients. Camera events may come from other threads and are queued on a strand, which
 * one drain at a time works through on the loop's worker pool; the resulting push is posted to the
 * event loop. A timer on the loop starts a thread for each periodic pass, and the end of the pass
 * is posted back to arm the next wait. The working parts live in a shared State, so queued work
 * can outlast the service object. A database must be set before notices are saved or read.
 */
#include "api/notification_service.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "utils/logging.h"
#include "utils/named_thread.h"
#include "utils/url_mask.h"
#include "web/http.h"

namespace korvane {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;
using SessionPtr = std::shared_ptr<web::WebSocketSession>;

// Each char goes through unsigned char because std::toupper is undefined for negative values,
// which the bytes of non-ASCII text are where char is signed.
std::string upper_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// One push going through its snapshot of connections, one send at a time.
struct Push {
  // The text is made once for every send. targets is a copy and next an index into it, so clients
  // that join or leave during the push do not shift the position.
  std::string text;
  std::vector<SessionPtr> targets;
  std::vector<SessionPtr> dead;
  size_t next = 0;
};

std::string camera_name(const Camera& camera) { return camera.name.value_or("Unknown"); }

// The id becomes the tail of event types such as engine_down_7. A record without one is refused
// with an exception before anything is queued, as its notices could not be told apart from those
// of other cameras.
std::string camera_id_text(const Camera& camera) {
  if (!camera.camera_id) throw std::invalid_argument("camera record without camera_id");
  return std::to_string(*camera.camera_id);
}

}  // namespace

// Owned by shared_ptr and captured by strand jobs, loop handlers and pass threads, so the queues
// and mutexes live until the last of them is gone. Separate mutexes guard the wiring with the
// periodic task, the strand, and the camera count. None of them is recursive: helpers that lock
// for themselves, such as storage() and task_ended(), must be called without the wiring mutex
// held.
struct NotificationService::State : std::enable_shared_from_this<NotificationService::State> {
  explicit State(NotificationSchedule s) : schedule(std::move(s)) {}
  ~State() {
    for (auto& p : periodic.passes) p.join();
  }

  const NotificationSchedule schedule;
  // Set in the service's constructor and read by pass threads without a lock, so it must not
  // change once start has been called.
  std::function<void()> pass;  // what one pass runs
  const std::shared_ptr<spdlog::logger> log = get_logger("korvane.notifications");

  // What the service is wired to: storage, the loop and the listeners.
  struct Wiring {
    std::shared_ptr<const ALPRDatabase> db;
    // Owning when the loop is shared-owned (the server's), else a plain view.
    std::shared_ptr<web::EventLoop> loop;
    std::vector<SessionPtr> connections;
  };
  // The periodic task. Each start gets a new id; handlers of an older one
  // stand down.
  struct Periodic {
    uint64_t id = 0;
    bool running = false;
    bool closed = false;
    // The pending wait handler owns the timer. A strong reference here could keep it beyond the
    // loop's io_context, which an asio timer must not outlive.
    std::weak_ptr<asio::steady_timer> timer;
    std::vector<NamedThread> passes;  // passes of the periodic checks
  };
  mutable std::mutex wiring_and_periodic_mutex;
  Wiring wiring;
  Periodic periodic;

  // Saves and resolutions handed over from other threads: run in order, one
  // at a time, on the worker pool (a strand).
  struct Strand {
    std::deque<std::function<void()>> jobs;
    bool active = false;  // a drain is queued or running
  };
  std::mutex strand_mutex;
  Strand strand;

  // The camera count for the passes; a pass holds it shared.
  std::shared_mutex active_count_mutex;
  NotificationService::ActiveCameraCount active_count;

  // Hands out a copy of the pointer, so the database calls run without the mutex and a database
  // replaced meanwhile stays alive until the caller is done with it. Throws std::logic_error until
  // one has been set.
  std::shared_ptr<const ALPRDatabase> storage() const {
    std::lock_guard lock(wiring_and_periodic_mutex);
    if (!wiring.db) throw std::logic_error("the notification service has no database");
    return wiring.db;
  }

  std::shared_ptr<web::EventLoop> current_loop() const {
    std::lock_guard lock(wiring_and_periodic_mutex);
    return wiring.loop;
  }

  // The loop when a push is to be made: it is known and someone listens.
  std::shared_ptr<web::EventLoop> push_loop() const {
    std::lock_guard lock(wiring_and_periodic_mutex);
    // Without listeners the result is null, which spares save the unread count query and both
    // callers the building of a message.
    if (wiring.connections.empty()) return nullptr;
    return wiring.loop;
  }

  // Runs the strand's jobs until none is left. Done exactly once: by the
  // worker pool, or, when the pool drops it unrun because the server ended,
  // by whoever drops it, so a notice raised during shut-down is still stored.
  struct Drain {
    explicit Drain(std::shared_ptr<State> s) : state(std::move(s)) {}
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    ~Drain() { run(); }
    void run() {
      // The exchange lets just the first caller through, so the destructor of a drain that the
      // pool has already run does nothing.
      if (ran.exchange(true)) return;
      for (;;) {
        std::function<void()> job;
        {
          std::lock_guard lock(state->strand_mutex);
          // Finding the queue empty and clearing active happen under one lock. A job added before
          // that is taken by this loop, and one added after it sees active false and starts a new
          // drain. Clearing the flag later could leave a job that nobody runs.
          if (state->strand.jobs.empty()) {
            state->strand.active = false;
            return;
          }
          job = std::move(state->strand.jobs.front());
          state->strand.jobs.pop_front();
        }
        // Run without the lock, so other threads, or the job itself, can queue more work
        // meanwhile.
        job();  // catches its own errors
      }
    }
    std::shared_ptr<State> state;
    std::atomic<bool> ran{false};
  };

  // Queues work on the strand; false (nothing queued) before the loop, and
  // with it the server's worker pool, is known. Once the pool takes no more
  // work the strand is drained in the caller.
  bool queue(std::function<void()> work) {
    auto l = current_loop();
    if (!l) return false;
    bool schedule = false;
    {
      std::lock_guard lock(strand_mutex);
      strand.jobs.push_back(std::move(work));
      // Just the caller that finds the strand idle submits a drain. If three jobs arrive before
      // the pool gets to work, the first submits and the other two rely on the same drain, which
      // keeps them in order and one at a time.
      schedule = !strand.active;
      strand.active = true;
    }
    if (!schedule) return true;
    // The drain is shared between this function and the submitted lambda. If the pool refuses the
    // lambda, the local pointer is the last owner and its destructor runs the jobs on return, when
    // the strand mutex is free again.
    auto drain = std::make_shared<Drain>(shared_from_this());
    l->submit([drain] { drain->run(); });  // refused: the drain runs here as it goes
    return true;
  }

  void post_broadcast(const std::shared_ptr<web::EventLoop>& l, const Json& message) {
    auto push = std::make_shared<Push>();
    push->text = web::dump_json(message);
    // The snapshot of connections is taken when the loop gets to this work, not when the notice is
    // saved, so a client that joined in between is included.
    l->post([self = shared_from_this(), push] {
      {
        std::lock_guard lock(self->wiring_and_periodic_mutex);
        push->targets = self->wiring.connections;
      }
      self->send_next(push);
    });
  }

  // On the loop. Each send completes before the next one starts; a
  // connection whose send fails is dropped once the list is through.
  void send_next(const std::shared_ptr<Push>& push) {
    // Works by continuation: once a send is queued the method returns, and the completion callback
    // calls it again for the next target. A send refused at once, by false or by an exception,
    // marks the connection as dead and the loop goes straight on to the next one.
    while (push->next < push->targets.size()) {
      SessionPtr ws = push->targets[push->next++];
      bool queued = false;
      try {
        queued = ws->send_text(push->text, [self = shared_from_this(), push, ws](bool sent) {
          if (!sent) push->dead.push_back(ws);
          self->send_next(push);
        });
      } catch (const std::exception&) {
        queued = false;
      }
      if (queued) return;
      push->dead.push_back(ws);
    }
    auto dead = std::move(push->dead);
    push->dead.clear();
    for (const auto& ws : dead) remove_connection(ws);
  }

  void remove_connection(const SessionPtr& ws) {
    std::lock_guard lock(wiring_and_periodic_mutex);
    // The connection may already have been taken out, for example by another push that failed on
    // it, so not finding it is a normal case.
    const auto it = std::find(wiring.connections.begin(), wiring.connections.end(), ws);
    if (it != wiring.connections.end()) wiring.connections.erase(it);
  }

  void save(const std::string& event_type, const std::string& level, const std::string& category,
            const std::string& title, const std::string& message) {
    const auto store = storage();
    // While an active notice of this event type exists the call ends here, without a log line or a
    // push, so a fault that keeps coming back does not pile up entries.
    if (store->has_active_notification(event_type)) return;
    const std::string id = store->add_notification(event_type, level, category, title, message);
    log->info("[{}] {} ({}): {}", upper_ascii(level), category, event_type, title);
    const auto l = push_loop();
    if (!l) return;
    Json data = Json::object();
    data["id"] = id;
    data["event_type"] = event_type;
    data["level"] = level;
    data["category"] = category;
    data["title"] = title;
    data["message"] = message;
    // Counted after the insert, so the number sent to the clients takes in the new notice.
    data["unread_count"] = store->get_unread_notification_count();
    Json out = Json::object();
    out["type"] = "notification";
    out["data"] = std::move(data);
    post_broadcast(l, out);
  }

  void resolve(const std::string& event_type) {
    // Deletes first and lets the count decide the rest. Zero means that nothing was stored, so the
    // resolutions queued at each camera start cause neither a log line nor a message when there
    // was no fault.
    const int64_t deleted = storage()->delete_notifications_by_event_type(event_type);
    if (deleted == 0) return;
    log->info("Resolved {} notification(s) for event_type: {}", deleted, event_type);
    const auto l = push_loop();
    if (!l) return;
    Json out = Json::object();
    out["type"] = "notification_resolved";
    out["data"] = Json::object({{"event_type", event_type}});
    post_broadcast(l, out);
  }

  // --- the periodic task ---

  // Marks task `id` ended: its loop went away, or a pass failed.
  void task_ended(uint64_t id) {
    std::lock_guard lock(wiring_and_periodic_mutex);
    // The id check matters after a stop and a new start: a late handler of task 3 must not mark
    // task 4 as ended.
    if (id == periodic.id) periodic.running = false;
  }

  // A step of the task queued on the loop (a wait, the end of a pass); when
  // the loop drops it unrun, the loop has ended and the task with it.
  struct Step {
    Step(std::shared_ptr<State> s, uint64_t i) : state(std::move(s)), id(i) {}
    // The destructor reports the end of the task, so a copy destroyed with ran still false would
    // end a task that is in fact going on. Steps are therefore shared by pointer.
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    std::shared_ptr<State> state;
    uint64_t id;
    bool ran = false;
    ~Step() {
      if (!ran) state->task_ended(id);
    }
  };

  // On the loop thread: the next wait of task `id`.
  void arm(const std::shared_ptr<web::EventLoop>& l, uint64_t id, std::chrono::milliseconds delay) {
    std::shared_ptr<asio::steady_timer> t;
    try {
      t = std::make_shared<asio::steady_timer>(l->context(), delay);
    } catch (const std::logic_error&) {
      task_ended(id);
      return;
    }
    {
      std::lock_guard lock(wiring_and_periodic_mutex);
      // stop may have come in before this point. The check and the storing of the timer share one
      // lock, so stop either finds the timer to cancel or makes this call return.
      if (id != periodic.id || !periodic.running) return;
      periodic.timer = t;
    }
    auto step = std::make_shared<Step>(shared_from_this(), id);
    t->async_wait([t, step, l](const boost::system::error_code& ec) {
      // Set for a cancelled wait too: stop has already recorded the end by then, and the step's
      // destructor has nothing left to report.
      step->ran = true;
      if (!ec) step->state->run_pass(l, step->id);
    });
  }

  void run_pass(const std::shared_ptr<web::EventLoop>& l, uint64_t id) {
    std::lock_guard lock(wiring_and_periodic_mutex);
    // Checked again because a wait that has already expired can no longer be cancelled, and its
    // handler may arrive after stop or close.
    if (id != periodic.id || !periodic.running || periodic.closed) return;
    // Threads of finished passes are dropped before a new one is added, so the list does not grow
    // with each interval.
    std::erase_if(periodic.passes, [](const NamedThread& p) { return p.finished(); });
    periodic.passes.emplace_back("notify_pass", [self = shared_from_this(), l, id] {
      // An exception from the pass is turned into text inside the thread and travels back to the
      // loop with the end of the pass, where after_pass decides whether the checks go on.
      std::optional<std::string> error;
      try {
        self->pass();
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "unknown error";
      }
      auto step = std::make_shared<Step>(self, id);
      l->post([step, l, error] {
        step->ran = true;
        step->state->after_pass(l, step->id, error);
      });
    });
  }

  void after_pass(const std::shared_ptr<web::EventLoop>& l, uint64_t id, const std::optional<std::string>& error) {
    {
      std::lock_guard lock(wiring_and_periodic_mutex);
      if (id != periodic.id || !periodic.running) return;
    }
    // The next wait begins after the pass has ended, so passes of one task do not overlap. A pass
    // of 20 seconds with an interval of 300 puts about 320 seconds between two starts.
    if (!error) return arm(l, id, schedule.check_interval);
    // The checks end here until the next start; say so rather than fall silent.
    log->error("NotificationService polling ended by an error: {}", *error);
    task_ended(id);
  }

  void start(web::EventLoop& on) {
    std::shared_ptr<web::EventLoop> l = on.weak_from_this().lock();
    // No shared_ptr owns the loop in this case. The aliasing constructor builds a pointer without
    // an owner, so the caller has to keep the loop alive for as long as it is used here.
    if (!l) l = std::shared_ptr<web::EventLoop>(std::shared_ptr<web::EventLoop>(), &on);
    uint64_t id = 0;
    {
      std::lock_guard lock(wiring_and_periodic_mutex);
      // A start while the task runs changes nothing, not even the stored loop, and after close
      // none is accepted. stop leaves the loop in place, so queued notices and pushes keep working
      // after it.
      if (periodic.running || periodic.closed) return;
      wiring.loop = l;
      periodic.running = true;
      id = ++periodic.id;
    }
    log->info("NotificationService started");
    if (l->in_loop_thread()) {
      arm(l, id, schedule.startup_delay);
    } else if (!l->post([self = shared_from_this(), l, id] { self->arm(l, id, self->schedule.startup_delay); })) {
      task_ended(id);
    }
  }

  void stop() {
    std::shared_ptr<asio::steady_timer> t;
    std::shared_ptr<web::EventLoop> l;
    {
      std::lock_guard lock(wiring_and_periodic_mutex);
      if (!periodic.running) return;
      periodic.running = false;
      // The new id turns away handlers that are already on their way, among them the end of a pass
      // that is still running, which stop does not wait for.
      ++periodic.id;
      t = periodic.timer.lock();
      l = wiring.loop;
    }
    log->info("NotificationService polling stopped");
    if (!t) return;
    // An asio timer must not be used from two threads at once, so the cancel is carried out on the
    // loop thread, where the wait was started.
    if (l->in_loop_thread())
      t->cancel();
    else
      l->post([t] { t->cancel(); });
  }

  // The owner is going: no new pass starts and running ones are waited for.
  void close() {
    std::vector<NamedThread> running;
    {
      std::lock_guard lock(wiring_and_periodic_mutex);
      periodic.closed = true;
      periodic.running = false;
      ++periodic.id;
      // Taken out under the lock but joined after it is released: a running pass locks the same
      // mutex in storage(), and joining with it held would leave both waiting for each other.
      running = std::move(periodic.passes);
      periodic.passes.clear();
    }
    for (auto& p : running) p.join();
  }
};

NotificationService::NotificationService(NotificationSchedule schedule)
    : _state(std::make_shared<State>(std::move(schedule))) {
  // The default pass keeps a plain pointer to the service. It stays valid because the destructor
  // closes the state first, which lets no new pass start and waits for the running ones.
  if (_state->schedule.pass)
    _state->pass = _state->schedule.pass;
  else
    _state->pass = [this] { _run_polling_checks(); };
}

NotificationService::~NotificationService() { _state->close(); }

void NotificationService::set_database(std::shared_ptr<const ALPRDatabase> db) {
  std::lock_guard lock(_state->wiring_and_periodic_mutex);
  _state->wiring.db = std::move(db);
}

std::shared_ptr<const ALPRDatabase> NotificationService::database() const {
  std::lock_guard lock(_state->wiring_and_periodic_mutex);
  return _state->wiring.db;
}

void NotificationService::start(web::EventLoop& loop) { _state->start(loop); }

void NotificationService::stop() { _state->stop(); }

bool NotificationService::running() const {
  std::lock_guard lock(_state->wiring_and_periodic_mutex);
  return _state->periodic.running;
}

void NotificationService::set_active_camera_count(ActiveCameraCount count) {
  // The exclusive lock is what waits for a pass using the old count; afterwards, whatever that
  // callback refers to may be destroyed. Do not call this from within the callback, where the pass
  // already holds the mutex shared.
  std::unique_lock lock(_state->active_count_mutex);
  _state->active_count = std::move(count);
}

void NotificationService::_run_polling_checks() {
  {
    // The shared lock covers the capacity check and its database work as well, not just the call
    // for the count.
    std::shared_lock lock(_state->active_count_mutex);
    if (_state->active_count) {
      if (const std::optional<int64_t> active = _state->active_count()) _check_hardware_capacity(*active);
    }
  }
  // Without a database storage() throws, and an exception out of a pass ends the polling until the
  // next start.
  _state->storage()->prune_old_notifications(NOTIFICATION_KEEP);
}

void NotificationService::_check_hardware_capacity(int64_t active) {
  const auto& count = _state->schedule.processor_count;
  unsigned cores = count ? count() : std::thread::hardware_concurrency();
  // An unknown count is taken as one core. The limit is then 2 and not 0, with which a single
  // camera would already count as overload.
  if (cores == 0) cores = 1;
  // With 4 cores the limit is 8. Then 9 active cameras raise the overload warning, 7 raise the
  // milder notice because 5 * 7 = 35 is above 32, and 6 clear both because 30 is not. Each branch
  // resolves the notice that no longer fits before it saves its own.
  const int64_t limit = static_cast<int64_t>(cores) * CAMERAS_PER_CORE_LIMIT;
  const std::string a = std::to_string(active);
  const std::string l = std::to_string(limit);
  if (active > limit) {
    _resolve("hardware_near_limit");
    _save("hardware_overload", "warning", "hardware", "High Camera Load Detected",
          "You have " + a + " active cameras but this machine has " + std::to_string(cores) +
              " CPU core(s). Recommended maximum is " + l +
              " cameras. Performance may degrade \u2014 consider reducing active cameras or upgrading hardware.");
  } else if (5 * active > 4 * limit) {  // above four fifths of the limit
    _resolve("hardware_overload");
    _save("hardware_near_limit", "info", "hardware", "Approaching Camera Capacity",
          "You have " + a + " active cameras. Recommended maximum for this hardware is " + l +
              ". Monitor system performance.");
  } else {
    _resolve("hardware_overload");
    _resolve("hardware_near_limit");
  }
}

void NotificationService::_save(const std::string& event_type, const std::string& level, const std::string& category,
                                const std::string& title, const std::string& message) {
  // Runs in the calling thread, without the strand. The capacity check uses this way, as it is on
  // a worker thread already.
  _state->save(event_type, level, category, title, message);
}

void NotificationService::_resolve(const std::string& event_type) { _state->resolve(event_type); }

void NotificationService::_save_from_thread(const std::string& event_type, const std::string& level,
                                            const std::string& category, const std::string& title,
                                            const std::string& message) {
  // The job captures the state and copies of the texts, not this, because it may run after the
  // caller has returned. Its errors are logged since nobody waits for the result; in the direct
  // call at the end they reach the caller.
  auto st = _state;
  const bool queued = st->queue([st, event_type, level, category, title, message] {
    try {
      st->save(event_type, level, category, title, message);
    } catch (const std::exception& e) {
      st->log->error("Queued save of a notice failed for event_type {}: {}", event_type, e.what());
    } catch (...) {
      st->log->error("Queued save of a notice failed for event_type {}", event_type);
    }
  });
  if (!queued) st->save(event_type, level, category, title, message);
}

void NotificationService::_resolve_from_thread(const std::string& event_type) {
  auto st = _state;
  const bool queued = st->queue([st, event_type] {
    try {
      st->resolve(event_type);
    } catch (const std::exception& e) {
      st->log->error("Queued resolution of notices failed for event_type {}: {}", event_type, e.what());
    } catch (...) {
      st->log->error("Queued resolution of notices failed for event_type {}", event_type);
    }
  });
  if (!queued) st->resolve(event_type);
}

// Like the storage calls after it, this works in the caller's thread and throws std::logic_error
// while no database is set.
int64_t NotificationService::unread_count() const { return _state->storage()->get_unread_notification_count(); }

std::vector<Record> NotificationService::get_all(bool unread_only, int64_t limit) const {
  return _state->storage()->get_notifications(unread_only, limit);
}

bool NotificationService::mark_read(const std::string& notification_id) const {
  return _state->storage()->mark_notification_read(notification_id);
}

void NotificationService::mark_all_read() const { _state->storage()->mark_all_notifications_read(); }

void NotificationService::clear() const { _state->storage()->clear_notifications(); }

bool NotificationService::delete_notification(const std::string& notification_id) const {
  return _state->storage()->delete_notification(notification_id);
}

void NotificationService::add_connection(const std::shared_ptr<web::WebSocketSession>& ws) {
  std::lock_guard lock(_state->wiring_and_periodic_mutex);
  _state->wiring.connections.push_back(ws);
}

void NotificationService::remove_connection(const std::shared_ptr<web::WebSocketSession>& ws) {
  _state->remove_connection(ws);
}

size_t NotificationService::connection_count() const {
  std::lock_guard lock(_state->wiring_and_periodic_mutex);
  return _state->wiring.connections.size();
}

// --- camera and camera-service notices ---

void NotificationService::notify_camera_started(const Camera& camera) {
  const std::string id = camera_id_text(camera);
  _resolve_from_thread("engine_down_" + id);
  _resolve_from_thread("camera_restart_failed_" + id);
  _state->log->debug("Camera '{}' started \u2014 cleared crash notifications", camera_name(camera));
}

void NotificationService::notify_camera_stopped(const Camera& camera) {
  const std::string id = camera_id_text(camera);
  _resolve_from_thread("engine_down_" + id);
  _resolve_from_thread("camera_restart_failed_" + id);
}

void NotificationService::notify_camera_crashed(const Camera& camera) {
  const std::string id = camera_id_text(camera);
  const std::string name = camera_name(camera);
  // The event type joins the kind of fault and the camera id. Two cameras therefore have separate
  // notices, and a start, stop or recovery of camera 7 withdraws just engine_down_7.
  _save_from_thread("engine_down_" + id, "warning", "engine", "Camera '" + name + "' Crashed",
                    "Camera '" + name + "' (ID: " + id +
                        ") stopped unexpectedly. The system is attempting to restart it automatically.");
}

void NotificationService::notify_camera_recovered(const Camera& camera) {
  const std::string id = camera_id_text(camera);
  const std::string name = camera_name(camera);
  // The strand keeps the order of these calls, so the failure notices are withdrawn before the
  // recovery notice is stored.
  _resolve_from_thread("engine_down_" + id);
  _resolve_from_thread("camera_restart_failed_" + id);
  _save_from_thread("camera_recovered_" + id, "info", "engine", "Camera '" + name + "' Recovered",
                    "Camera '" + name + "' was automatically restarted and is running again.");
}

void NotificationService::notify_camera_restart_failed(const Camera& camera, const std::optional<std::string>& reason) {
  const std::string id = camera_id_text(camera);
  const std::string name = camera_name(camera);
  std::string message = "Camera '" + name + "' (ID: " + id +
                        ") is down and automatic restart failed. Manual intervention required \u2014 check the RTSP "
                        "stream and restart from the cameras panel.";
  // The reason may quote the stream address, as the start-up failure's may.
  if (reason) message += " Reason: " + mask_addresses_in_text(*reason);
  _save_from_thread("camera_restart_failed_" + id, "critical", "engine", "Camera '" + name + "' Failed to Restart",
                    message);
}

void NotificationService::notify_camera_service_ready() { _resolve_from_thread("camera_engine_init_failed"); }

void NotificationService::notify_camera_service_init_failed(const std::string& reason) {
  // The reason may quote a stream address; notices are stored, logged and
  // sent to every client, so its credentials are masked.
  _save_from_thread("camera_engine_init_failed", "critical", "engine", "Camera Engine Failed to Start",
                    "The camera processing engine could not be initialised. Reason: " +
                        mask_addresses_in_text(reason));
}

}  // namespace korvane
