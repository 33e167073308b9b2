#pragma once
// The watchlist rule applied to every logged passage, on the camera's thread:
// a listed plate in blacklist mode, or an unlisted one in whitelist mode,
// becomes a notice through the notification service.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

class NotificationService;

class AlertService {
 public:
  // Works through `notices`, which must outlive this object.
  explicit AlertService(NotificationService& notices) : _notices(notices) {}

  // `timestamp` is the local wall time of the detection. Storage errors, and
  // those of a save done at once (before the event loop is known), reach the
  // caller.
  void on_detection(const std::string& camera_name, int64_t camera_id, const std::optional<std::string>& plate_number,
                    std::optional<double> confidence, const std::optional<std::string>& direction,
                    const std::string& log_id, std::chrono::system_clock::time_point timestamp) const;

 private:
  NotificationService& _notices;
};

}  // namespace korvane
