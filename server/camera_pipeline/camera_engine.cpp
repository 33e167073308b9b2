#include "camera_pipeline/camera_engine.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <spdlog/fmt/fmt.h>

#include "utils/child_process.h"
#include "utils/universal_path.h"
#include "utils/url_mask.h"

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

namespace korvane {

// ---------------------------------------------------------------- ffmpeg lookup

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<std::string> find_on_search_path(const std::string& name) {
#if defined(_WIN32)
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  std::string search;
  if (const char* path = std::getenv("PATH")) {
    search = path;
  } else {
#if defined(_CS_PATH)
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      search.resize(n);
      ::confstr(_CS_PATH, search.data(), n);
      search.resize(n - 1);
    }
#endif
    if (search.empty()) search = "/bin:/usr/bin";
  }
  std::vector<std::string> names{name};
#if defined(_WIN32)
  const char* pathext = std::getenv("PATHEXT");
  std::string exts = pathext ? pathext : ".COM;.EXE;.BAT;.CMD";
  for (std::size_t pos = 0; pos <= exts.size();) {
    const std::size_t end = std::min(exts.find(';', pos), exts.size());
    if (end > pos) names.push_back(name + lower(exts.substr(pos, end - pos)));
    pos = end + 1;
  }
#endif
  std::size_t pos = 0;
  while (pos <= search.size()) {
    const std::size_t end = std::min(search.find(kSeparator, pos), search.size());
    const std::string dir = search.substr(pos, end - pos);
    pos = end + 1;
    // An empty entry would mean the working folder; a program is never taken from there.
    if (dir.empty()) continue;
    for (const auto& candidate_name : names) {
      const fs::path candidate = fs::path(dir) / candidate_name;
      std::error_code ec;
      if (fs::exists(candidate, ec) && !fs::is_directory(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate.string();
    }
  }
  return std::nullopt;
}

}  // namespace

std::string get_ffmpeg_path(const FfmpegLookup& lookup) {
  std::error_code ec;
  const fs::path folder = fs::absolute(lookup.program_folder.value_or(program_folder()));
  fs::path resolved = fs::weakly_canonical(folder, ec);
  if (ec) resolved = folder;
  const fs::path bin = resolved / "bin";

  const std::string platform = lookup.platform ? lower(*lookup.platform) : platform_name();
  fs::path bundled;
  if (platform == "windows")
    bundled = bin / "win64" / "ffmpeg.exe";
  else if (platform == "linux")
    bundled = bin / "linux64" / "ffmpeg";
  else if (platform == "darwin")
    bundled = bin / "macos" / "ffmpeg";
  else
    throw UnsupportedPlatformError("Unsupported platform: " + platform);

  if (fs::is_regular_file(bundled, ec)) {
    if (platform == "linux" || platform == "darwin") {
      fs::permissions(bundled, fs::perms(0755), fs::perm_options::replace, ec);
      if (ec) emit_line(lookup.print, "[Warning] Could not set execute permissions: " + ec.message());
    }
    return get_resource_path(bundled).string();
  }

  if (auto found = find_on_search_path("ffmpeg")) {
    emit_line(lookup.print, "[Engine] Bundled FFmpeg not found, using system: " + *found);
    return *found;
  }
  throw FfmpegNotFoundError("FFmpeg executable not found at " + bundled.string() +
                            " and not on PATH.\nPlease install FFmpeg or place the bundled binary in the bin/ directory.");
}

// ---------------------------------------------------------------- reading helpers

namespace {

constexpr auto kStopCheckSlice = std::chrono::milliseconds(100);

// Python-style "replace" decoding: every byte that does not start a complete,
// valid UTF-8 sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool is_trailing_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F); }

std::string current_error_message() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

double monotonic_seconds() { return Seconds(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string decimal(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc{} ? std::string(buf, end) : fmt::format("{}", value);
}

}  // namespace

ReadStatus _read_exactly(int fd, std::uint8_t* into, std::size_t n, const StopEvent& stop, Seconds stall_limit) {
  using Clock = std::chrono::steady_clock;
  const bool watch_stall = stall_limit.count() > 0;
  auto last_data = Clock::now();
  std::size_t total = 0;
  while (total < n) {
    auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(Seconds(kStopCheckSlice));
    if (watch_stall) {
      const Seconds left = stall_limit - (Clock::now() - last_data);
      if (left.count() <= 0)
        throw std::runtime_error(fmt::format("No data from ffmpeg for {:.1f} s", stall_limit.count()));
      slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Reading ffmpeg's output failed");
    }
    if (ready == 0) {
      if (stop.is_set()) return ReadStatus::stopped;
      continue;
    }
    const ssize_t got = ::read(fd, into + total, n - total);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::system_error(errno, std::generic_category(), "Reading ffmpeg's output failed");
    }
    if (got == 0) return ReadStatus::end_of_stream;
    total += static_cast<std::size_t>(got);
    last_data = Clock::now();
  }
  return ReadStatus::complete;
}

void _drain_stderr(int fd, const std::string& camera_label, const std::string& source, const LineSink& print) {
  const std::string tag = "[FFmpeg:" + camera_label + "] ";
  auto forward = [&](std::string_view raw) {
    std::string line = to_valid_utf8(raw);
    while (!line.empty() && is_trailing_space(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty()) return;
    emit_line(print, tag + scrub_address_secrets(line, source));
  };
  try {
    std::string pending;
    char buf[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (got == 0) break;
      pending.append(buf, static_cast<std::size_t>(got));
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
        forward(std::string_view(pending).substr(start, nl - start));
      pending.erase(0, start);
    }
    if (!pending.empty()) forward(pending);
  } catch (...) {
    // The forwarder never disturbs the capture; a failed print just ends it.
  }
}

// ---------------------------------------------------------------- engine state

// Everything the reader thread uses lives here, shared with it, so a reader
// that outlives stop's bounded wait (or the engine itself) touches nothing freed.
struct ParallelCameraEngine::Core {
  std::string source;
  int width = 0;
  int height = 0;
  double fps = 0;
  bool auto_restart = true;
  int max_restarts = 0;
  std::string ffmpeg_path;
  std::string label;
  CaptureTuning tuning;
  std::string shown_source;  // the source as it may be printed

  std::unique_ptr<ParallelFrameBuffer> buffer;
  std::atomic<bool> running{false};

  // Each start gets a stop event and a generation of its own: a reader left
  // over from an earlier start keeps its own (set) event, and only the reader
  // of the current generation may write into the ring.
  mutable std::mutex run_lock;
  std::shared_ptr<StopEvent> stop_event = std::make_shared<StopEvent>();
  std::uint64_t generation = 0;
  // Whether the current attempt has delivered a frame, and why the latest
  // one could not.
  bool connected = false;
  std::optional<SourceFailure> failure;
  std::uint64_t failures = 0;

  mutable std::mutex proc_lock;
  std::shared_ptr<ChildProcess> proc;

  mutable std::mutex stats_lock;
  CaptureStats stats;
  // Restarts since frames last flowed steadily: what max_restarts limits.
  std::int64_t budget_used = 0;  // guarded by stats_lock

  void print(std::string_view message) const { emit_line(tuning.print, "[Engine:" + label + "] " + std::string(message)); }
};

namespace {

using Core = ParallelCameraEngine::Core;

std::vector<std::string> build_command(const Core& c) {
  std::vector<std::string> cmd{c.ffmpeg_path, "-loglevel", "warning", "-hide_banner"};
  if (lower(c.source).starts_with("rtsp://")) cmd.insert(cmd.end(), {"-rtsp_transport", "tcp", "-rtsp_flags", "prefer_tcp"});
  cmd.insert(cmd.end(), {"-probesize", "500k", "-analyzeduration", "1000000", "-fflags", "+nobuffer+discardcorrupt",
                         "-flags", "low_delay"});
  cmd.insert(cmd.end(), {"-i", c.source});
  cmd.insert(cmd.end(), {"-vf", "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height)});
  cmd.insert(cmd.end(), {"-f", "rawvideo", "-pix_fmt", "bgr24"});
  cmd.insert(cmd.end(), {"-r", decimal(c.fps)});
  cmd.insert(cmd.end(), {"-an", "pipe:1"});
  return cmd;
}

std::string derive_label(const std::string& source) {
  // Taken from the shown form, so neither credentials nor query values end up in names.
  const std::string shown = display_address(source);
  const std::size_t slash = shown.rfind('/');
  std::string last = slash == std::string::npos ? shown : shown.substr(slash + 1);
  return last.empty() ? "cam" : last;
}

// The last line of one attempt's error stream as printed (credentials
// hidden), and whether the stream has ended.
struct ErrorTail {
  std::mutex lock;
  std::string last;
  StopEvent done;
};

std::shared_ptr<ErrorTail> start_stderr_forwarder(const Core& core, const std::shared_ptr<ChildProcess>& child) {
  auto tail = std::make_shared<ErrorTail>();
  const std::size_t tag_size = ("[FFmpeg:" + core.label + "] ").size();
  LineSink print = [tail, tag_size, print = core.tuning.print](std::string_view line) {
    {
      std::lock_guard guard(tail->lock);
      tail->last = line.substr(std::min(tag_size, line.size()));
    }
    emit_line(print, line);
  };
  // Ends with ffmpeg's error stream. Let go of at once, so the process keeps
  // it and waits for it at its end.
  NamedThread("stderr_" + core.label, [label = core.label, source = core.source, print = std::move(print), child, tail] {
    _drain_stderr(child->stderr_fd(), label, source, print);
    tail->done.set();
  });
  return tail;
}

// Why an attempt got no frame: its own error, else ffmpeg's last word on it.
std::string failure_reason(const std::optional<std::string>& error, const std::shared_ptr<ErrorTail>& tail,
                           Seconds stderr_wait) {
  if (error) return *error;
  if (tail) {
    // ffmpeg has ended by now; its last lines may still be on their way.
    tail->done.wait_for(stderr_wait);
    std::lock_guard guard(tail->lock);
    if (!tail->last.empty()) return tail->last;
  }
  return "ffmpeg ended before the first frame";
}

// Ends one attempt's child: every error here is ignored, the attempt is over anyway.
void end_child(ChildProcess& child, Seconds terminate_wait) noexcept {
  child.close_stdout();
  child.terminate();
  bool ended = false;
  try {
    ended = child.wait_for(terminate_wait);
  } catch (...) {
  }
  if (!ended) {
    try {
      child.kill();
    } catch (...) {
    }
  }
}

void capture_loop(std::shared_ptr<Core> core, std::shared_ptr<StopEvent> stop, std::uint64_t generation,
                  std::shared_ptr<NamedThread> previous) {
  // A reader from an earlier start that is still winding down finishes first:
  // the ring has one writer and the camera one ffmpeg at a time.
  if (previous) {
    while (!previous->wait_for(kStopCheckSlice) && !stop->is_set()) {
    }
    previous.reset();  // joined, or (stopped while it still ran) let go to end alone
  }

  try {
    const std::size_t frame_bytes = static_cast<std::size_t>(core->width) * static_cast<std::size_t>(core->height) * 3;
    const Seconds initial_backoff = core->tuning.initial_backoff;
    Seconds backoff = initial_backoff;
    // The ring's frames, the one being filled, and a few held by readers
    // (recognition, live view, snapshots).
    FramePool pool(core->height, core->width, CV_8UC3, static_cast<std::size_t>(core->buffer->ring_size()) + 8);

    while (!stop->is_set()) {
      std::shared_ptr<ChildProcess> child;
      std::shared_ptr<ErrorTail> error_tail;
      std::optional<std::string> attempt_error;
      std::optional<std::chrono::steady_clock::time_point> first_frame;
      try {
        const auto command = build_command(*core);
        child = ChildProcess::spawn(command, SpawnOptions{.stdout_pipe_bytes = 1 << 20});
        {
          std::lock_guard guard(core->proc_lock);
          core->proc = child;
        }
        error_tail = start_stderr_forwarder(*core, child);

        while (!stop->is_set()) {
          cv::Mat image = pool.acquire();  // one that no frame uses any more: readers share frames
          const ReadStatus status = _read_exactly(child->stdout_fd(), image.data, frame_bytes, *stop,
                                                  core->tuning.stall_limit);
          if (status == ReadStatus::end_of_stream) {
            core->print("Stream ended (EOF)");
            break;
          }
          if (status == ReadStatus::stopped) break;
          {
            std::lock_guard guard(core->run_lock);
            if (core->generation != generation) break;  // a newer start owns the ring
            core->buffer->write(std::move(image));
            // Only a frame shows that the source is really up; a started
            // ffmpeg may still be refused.
            core->connected = true;
            core->failure.reset();
          }
          // A stream that runs steadily again has recovered: the outages
          // before it no longer count.
          const auto now = std::chrono::steady_clock::now();
          if (!first_frame) {
            first_frame = now;
            core->print("Connected: " + core->shown_source);
          }
          const bool steady =
              core->tuning.steady_reset > Seconds::zero() && now - *first_frame >= core->tuning.steady_reset;
          if (steady) backoff = initial_backoff;
          std::lock_guard guard(core->stats_lock);
          ++core->stats.frames_decoded;
          if (steady) core->budget_used = 0;
        }
        // An attempt that ended without a single frame (the camera cannot be
        // reached) keeps the growing back-off, so an outage is bridged by the
        // engine's own attempts, spaced up to max_backoff apart.
        if (first_frame) backoff = initial_backoff;
      } catch (...) {
        attempt_error = scrub_address_secrets(current_error_message(), core->source);
        core->print("Error: " + *attempt_error);
        std::lock_guard guard(core->stats_lock);
        ++core->stats.decode_errors;
      }

      if (child) {
        end_child(*child, core->tuning.terminate_wait);
        std::lock_guard guard(core->proc_lock);
        if (core->proc == child) core->proc.reset();
      }
      {
        std::lock_guard guard(core->run_lock);
        if (core->generation == generation) core->connected = false;
      }
      // Refused, credentials rejected, not found, no answer: the camera
      // learns why, so it does not pass for live meanwhile.
      if (!first_frame && !stop->is_set()) {
        const std::string reason = failure_reason(attempt_error, error_tail, core->tuning.stderr_wait);
        {
          std::lock_guard guard(core->run_lock);
          if (core->generation == generation) core->failure = SourceFailure{++core->failures, reason};
        }
        core->print("Could not connect: " + reason);
      }

      if (stop->is_set() || !core->auto_restart) break;
      std::int64_t attempt;
      {
        std::lock_guard guard(core->stats_lock);
        ++core->stats.restarts;
        attempt = ++core->budget_used;
      }
      if (core->max_restarts != 0 && attempt > core->max_restarts) {
        core->print("Exceeded max restarts (" + std::to_string(core->max_restarts) + "). Giving up.");
        break;
      }
      core->print(fmt::format("Restarting in {:.1f}s (attempt {})", backoff.count(), attempt));
      stop->wait_for(backoff);
      backoff = std::min(backoff * 2, Seconds(core->tuning.max_backoff));
    }
  } catch (...) {
    // Only a failing print can get here; the thread ends quietly rather than take the server down.
  }

  {
    std::lock_guard guard(core->run_lock);
    if (core->generation == generation) core->running = false;
  }
  try {
    core->print("Stopped");
  } catch (...) {
  }
}

}  // namespace

// ---------------------------------------------------------------- engine

nlohmann::ordered_json CaptureStats::to_json() const {
  nlohmann::ordered_json out;
  out["frames_decoded"] = frames_decoded;
  out["decode_errors"] = decode_errors;
  out["restarts"] = restarts;
  out["start_time"] = start_time;
  out["fps"] = fps;
  out["uptime"] = uptime;
  return out;
}

ParallelCameraEngine::ParallelCameraEngine(std::string source, int width, int height, double fps, int buffer_size,
                                           bool auto_restart, int max_restarts, std::optional<std::string> ffmpeg_path,
                                           std::optional<std::string> label, CaptureTuning tuning)
    : _core(std::make_shared<Core>()) {
  if (width <= 0 || height <= 0)
    throw std::invalid_argument("Frame size must be positive, got " + std::to_string(width) + "x" + std::to_string(height));
  if (!(fps > 0) || !std::isfinite(fps)) throw std::invalid_argument("fps must be positive, got " + decimal(fps));
  if (buffer_size < 1) throw std::invalid_argument("buffer_size must be at least 1, got " + std::to_string(buffer_size));
  if (max_restarts < 0) throw std::invalid_argument("max_restarts must be 0 or more, got " + std::to_string(max_restarts));

  Core& c = *_core;
  c.source = std::move(source);
  c.width = width;
  c.height = height;
  c.fps = fps;
  c.auto_restart = auto_restart;
  c.max_restarts = max_restarts;
  c.tuning = std::move(tuning);
  c.shown_source = display_address(c.source);
  c.label = label && !label->empty() ? *label : derive_label(c.source);
  if (ffmpeg_path && !ffmpeg_path->empty()) {
    c.ffmpeg_path = *ffmpeg_path;
  } else {
    FfmpegLookup lookup;
    lookup.print = c.tuning.print;
    c.ffmpeg_path = get_ffmpeg_path(lookup);
  }
  c.print("FFmpeg: " + c.ffmpeg_path);
  c.buffer = std::make_unique<ParallelFrameBuffer>(buffer_size);
}

ParallelCameraEngine::~ParallelCameraEngine() {
  if (_core->running) {
    try {
      stop();
    } catch (...) {
    }
  }
  // _capture_thread joins a reader that has ended and lets one still running go.
}

const std::string& ParallelCameraEngine::source() const { return _core->source; }
int ParallelCameraEngine::width() const { return _core->width; }
int ParallelCameraEngine::height() const { return _core->height; }
double ParallelCameraEngine::fps() const { return _core->fps; }
bool ParallelCameraEngine::auto_restart() const { return _core->auto_restart; }
int ParallelCameraEngine::max_restarts() const { return _core->max_restarts; }
const std::string& ParallelCameraEngine::ffmpeg_path() const { return _core->ffmpeg_path; }
const std::string& ParallelCameraEngine::label() const { return _core->label; }

std::vector<std::string> ParallelCameraEngine::_build_command() const { return build_command(*_core); }

void ParallelCameraEngine::start() {
  Core& c = *_core;
  if (c.running) {
    c.print("Already running");
    return;
  }
  auto stop_event = std::make_shared<StopEvent>();
  std::uint64_t generation;
  {
    std::lock_guard guard(c.run_lock);
    c.running = true;
    c.stop_event = stop_event;
    generation = ++c.generation;
    c.connected = false;
    c.failure.reset();
  }
  {
    std::lock_guard guard(c.stats_lock);
    c.stats.start_time = monotonic_seconds();
  }
  std::shared_ptr<NamedThread> reader;
  try {
    reader = std::make_shared<NamedThread>("FFmpegCapture_" + c.label,
                                           [core = _core, stop_event, generation, previous = _capture_thread]() mutable {
                                             capture_loop(std::move(core), std::move(stop_event), generation,
                                                          std::move(previous));
                                           });
  } catch (...) {
    std::lock_guard guard(c.run_lock);
    c.running = false;
    throw;
  }
  _capture_thread = std::move(reader);
  c.print("Started");
}

void ParallelCameraEngine::stop() {
  Core& c = *_core;
  std::shared_ptr<StopEvent> stop_event;
  {
    std::lock_guard guard(c.run_lock);
    stop_event = c.stop_event;
    if (!c.running && stop_event->is_set()) return;
  }
  c.print("Stopping\u2026");
  stop_event->set();
  c.running = false;

  std::shared_ptr<ChildProcess> child;
  {
    std::lock_guard guard(c.proc_lock);
    child = c.proc;
  }
  if (child) {
    child->terminate();
    bool ended = false;
    try {
      ended = child->wait_for(c.tuning.terminate_wait);
    } catch (...) {
    }
    if (!ended) child->kill();
  }

  if (_capture_thread) _capture_thread->wait_for(c.tuning.reader_join_wait);
}

cv::Mat ParallelCameraEngine::get_frame_ui(double max_age_seconds) const {
  const FramePtr frame = _core->buffer->read_latest();
  if (!frame) return {};
  const Seconds age = std::chrono::steady_clock::now() - frame->timestamp;
  if (age.count() > max_age_seconds) return {};
  return frame->data;
}

std::pair<cv::Mat, std::int64_t> ParallelCameraEngine::get_frame_backend(std::int64_t last_sequence) const {
  if (!is_running()) return {cv::Mat(), last_sequence};
  const FramePtr frame = _core->buffer->read_next_available(last_sequence);
  if (!frame) return {cv::Mat(), last_sequence};
  return {frame->data, frame->sequence};
}

CaptureStats ParallelCameraEngine::get_stats() const {
  CaptureStats out;
  {
    std::lock_guard guard(_core->stats_lock);
    out = _core->stats;
  }
  const double elapsed = monotonic_seconds() - out.start_time;
  out.fps = elapsed > 0 ? static_cast<double>(out.frames_decoded) / elapsed : 0.0;
  out.uptime = elapsed;
  return out;
}

bool ParallelCameraEngine::is_running() const {
  std::lock_guard guard(_core->run_lock);
  return _core->running && !_core->stop_event->is_set();
}

bool ParallelCameraEngine::is_connected() const {
  std::lock_guard guard(_core->run_lock);
  return _core->running && !_core->stop_event->is_set() && _core->connected;
}

std::optional<SourceFailure> ParallelCameraEngine::source_failure() const {
  std::lock_guard guard(_core->run_lock);
  return _core->failure;
}

}  // namespace korvane
