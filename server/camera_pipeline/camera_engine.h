#pragma once
// Frame capture for one camera: the ffmpeg program runs as a child process,
// decodes the stream, scales every picture to one size and writes raw BGR
// frames to its output; a reader thread cuts them out into a ring, restarting
// ffmpeg with back-off when the stream ends or fails. Callers take the newest
// frame for live view or the newest unseen frame for recognition.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core/mat.hpp>

#include "camera_pipeline/frame_buffer.h"
#include "utils/console.h"
#include "utils/named_thread.h"
#include "utils/stop_event.h"

namespace korvane {

// No ffmpeg under bin/ of the program folder and none on the search path.
class FfmpegNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No bundled ffmpeg is known for this operating system.
class UnsupportedPlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What get_ffmpeg_path looks at; every field defaults to the running system.
struct FfmpegLookup {
  std::optional<std::filesystem::path> program_folder;
  std::optional<std::string> platform;  // lower-cased operating-system name
  LineSink print;                       // notices; standard output when empty
};

// The ffmpeg executable to start: bin/win64/ffmpeg.exe, bin/linux64/ffmpeg or
// bin/macos/ffmpeg under the program folder (made executable on Linux and
// macOS), else the first `ffmpeg` on PATH. Throws UnsupportedPlatformError or
// FfmpegNotFoundError.
std::string get_ffmpeg_path(const FfmpegLookup& lookup = {});

// Timings of the reader thread and where diagnostics go; the defaults are the
// system's own, tests shorten them.
struct CaptureTuning {
  std::chrono::duration<double> initial_backoff{1.0};
  std::chrono::duration<double> max_backoff{30.0};
  // No output at all for this long ends an attempt as an error (0: never).
  std::chrono::duration<double> stall_limit{20.0};
  // How long a child gets to end after the terminate request before it is killed.
  std::chrono::duration<double> terminate_wait{3.0};
  // How long stop waits for the reader thread.
  std::chrono::duration<double> reader_join_wait{5.0};
  // Frames flowing this long within one attempt give the restart budget and
  // the back-off back, so only restarts since the stream last ran steadily
  // count against max_restarts (0: the budget is never given back).
  std::chrono::duration<double> steady_reset{60.0};
  // How long an attempt that ended waits for ffmpeg's last error lines,
  // which tell why it got no frame.
  std::chrono::duration<double> stderr_wait{1.0};
  LineSink print;
};

// Why the latest attempt ended before its first frame: ffmpeg's last error
// line ("…: Connection refused", "…: Server returned 401 Unauthorized …"),
// or the attempt's own error, with the source's credentials hidden.
struct SourceFailure {
  std::uint64_t serial = 0;  // counts failed attempts, so a reader sees each new one
  std::string reason;
};

struct CaptureStats {
  std::int64_t frames_decoded = 0;
  std::int64_t decode_errors = 0;
  std::int64_t restarts = 0;
  double start_time = 0.0;  // monotonic seconds at the latest start
  double fps = 0.0;         // frames over the engine's life / seconds since the latest start
  double uptime = 0.0;      // seconds since the latest start

  // {"frames_decoded", "decode_errors", "restarts", "start_time", "fps", "uptime"} in that order.
  nlohmann::ordered_json to_json() const;
};

class ParallelCameraEngine {
 public:
  static constexpr double _INITIAL_BACKOFF = 1.0;
  static constexpr double _MAX_BACKOFF = 30.0;

  // Starts nothing. Without ffmpeg_path the executable comes from
  // get_ffmpeg_path (its error reaches the caller); without label the name is
  // derived from the source. Throws std::invalid_argument for sizes, rates or
  // limits out of range.
  explicit ParallelCameraEngine(std::string source, int width = 1280, int height = 720, double fps = 25,
                                int buffer_size = 30, bool auto_restart = true, int max_restarts = 10,
                                std::optional<std::string> ffmpeg_path = std::nullopt,
                                std::optional<std::string> label = std::nullopt, CaptureTuning tuning = {});
  // Stops a running engine. A reader thread still winding down keeps what it
  // uses alive by itself.
  ~ParallelCameraEngine();
  ParallelCameraEngine(const ParallelCameraEngine&) = delete;
  ParallelCameraEngine& operator=(const ParallelCameraEngine&) = delete;

  const std::string& source() const;
  int width() const;
  int height() const;
  double fps() const;
  bool auto_restart() const;
  int max_restarts() const;
  const std::string& ffmpeg_path() const;
  const std::string& label() const;

  // ffmpeg's argument vector (28 arguments for an RTSP source, 24 otherwise).
  std::vector<std::string> _build_command() const;

  // Starts the reader thread unless running.
  void start();
  // Ends the child and the reader thread with bounded waits. Throws only when
  // a child that ignored the terminate request cannot be killed.
  void stop();

  // The newest frame's image when it is at most max_age_seconds old; an empty
  // Mat otherwise. The image is shared: clone it before changing it.
  cv::Mat get_frame_ui(double max_age_seconds = 0.5) const;
  // The newest frame newer than last_sequence with its sequence, or (empty,
  // last_sequence) when there is none or the engine is not running.
  std::pair<cv::Mat, std::int64_t> get_frame_backend(std::int64_t last_sequence = -1) const;

  CaptureStats get_stats() const;
  // Started and not stopped, whether or not frames arrive.
  bool is_running() const;
  // Running, and the current attempt has delivered a frame: the stream is
  // really up.
  bool is_connected() const;
  // The latest attempt's failure to deliver a single frame; none once a
  // frame arrives.
  std::optional<SourceFailure> source_failure() const;

  struct Core;

 private:
  std::shared_ptr<Core> _core;
  std::shared_ptr<NamedThread> _capture_thread;  // the newest reader
};

// Scoped use: starts the engine, and stops it when the scope ends, normally
// or through an error (which goes on unchanged).
class CaptureScope {
 public:
  explicit CaptureScope(ParallelCameraEngine& engine) : _engine(engine) { _engine.start(); }
  ~CaptureScope() {
    try {
      _engine.stop();
    } catch (...) {
      // A failed kill cannot be reported from here; the reader cleans up its child.
    }
  }
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
  ParallelCameraEngine& engine() const { return _engine; }

 private:
  ParallelCameraEngine& _engine;
};

// Outcome of _read_exactly.
enum class ReadStatus { complete, end_of_stream, stopped };

// Fills exactly n bytes at `into` from fd, tolerating short reads. Gives
// end_of_stream when the stream ends first (the partial frame is dropped),
// stopped when `stop` is set while no data arrives; throws when reading fails
// or no byte arrives for stall_limit (0: wait forever).
ReadStatus _read_exactly(int fd, std::uint8_t* into, std::size_t n, const StopEvent& stop,
                         std::chrono::duration<double> stall_limit);

// Forwards a child's error stream line by line as "[FFmpeg:<label>] <line>"
// until it ends: invalid UTF-8 becomes U+FFFD, trailing white space goes,
// blank lines are skipped, and the source's credentials never show.
void _drain_stderr(int fd, const std::string& camera_label, const std::string& source, const LineSink& print);

}  // namespace korvane
