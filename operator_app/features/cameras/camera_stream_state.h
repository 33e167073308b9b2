#pragma once
// Live channels of the camera stream screen:
//
//   CameraStreamHolder      one camera's frames over "/ws/cameras/{id}/stream"
//   DetectionStreamNotifier the live plate readings of all cameras over
//                           "/ws/detections", newest first, at most 50
//
// Both open their socket with the stored service token (a failed opening
// has the session check that token) and close it when
// disposed. They are released as soon as no view watches them: a view asks
// StreamHolders (ctx.shared<StreamHolders>()) for a handle and the holder
// lives as long as some handle does.
//
//   auto stream = ctx.shared<StreamHolders>().cameraStream(id);     // shared per id
//   auto detections = ctx.shared<StreamHolders>().detectionStream();
//
// A camera stream's first failure is final: the holder publishes the failed
// state and closes its socket at once (no reconnection is left running
// behind a page that has given up on it).
//
// A live stream that stops delivering is not live any more: when no frame
// has come for a whole check period (stallAfter; so after stallAfter to
// twice that), or the server closed the socket, the holder publishes the
// stalled state (the last frame kept, for the page to show it as old) and
// the next frame makes it live again. A stopped camera keeps its socket
// open and simply sends nothing.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include "core/app_context.h"
#include "core/async_state.h"
#include "core/websocket_service.h"

namespace korvane::app {

struct VideoFrame {
  QString data;  // JPEG in standard base64, decoded by the view
  double timestamp = 0;

  static Result<VideoFrame> fromJson(const QJsonObject& json);
  QString toString() const;
  bool operator==(const VideoFrame&) const = default;
};

struct StreamState {
  bool isConnected = false;
  bool isConnecting = false;
  std::optional<QString> error;
  std::optional<VideoFrame> latestFrame;

  static StreamState connecting() { return {false, true, std::nullopt, std::nullopt}; }
  static StreamState live(VideoFrame frame) { return {true, false, std::nullopt, std::move(frame)}; }
  static StreamState failed(QString error) { return {false, false, std::move(error), std::nullopt}; }
  // Frames stopped on a stream that had them; `last` is the picture they left.
  static StreamState stalled(VideoFrame last) { return {false, false, std::nullopt, std::move(last)}; }
  bool isStalled() const { return !isConnected && !isConnecting && !error && latestFrame.has_value(); }
  QString toString() const;
  bool operator==(const StreamState&) const = default;
};

struct PlateDetection {
  QString plateNumber;
  QString cameraName;
  QString vehicleImage;
  double confidence = 0;
  QString timestamp;

  static Result<PlateDetection> fromJson(const QJsonValue& json);
  QJsonObject toJson() const;
  QString toString() const;
  bool operator==(const PlateDetection&) const = default;
};

size_t qHash(const VideoFrame& f, size_t seed = 0);
size_t qHash(const StreamState& s, size_t seed = 0);
size_t qHash(const PlateDetection& d, size_t seed = 0);

class CameraStreamHolder : public AsyncState<StreamState> {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kStallAfter{2000};

  CameraStreamHolder(AppContext& ctx, qint64 cameraId, QObject* parent = nullptr,
                     std::chrono::milliseconds stallAfter = kStallAfter);
  ~CameraStreamHolder() override;
  qint64 cameraId() const { return cameraId_; }
  // Starts reading (token, socket); called once by StreamHolders.
  void build();
  // Closes the socket for good; publishes nothing more.
  void dispose();
  WebSocketService* service() const { return service_; }

 private:
  void onMessage(const QJsonObject& message);
  void onFailure(const ErrorPtr& error);
  void onConnection(WebSocketConnectionState state);
  void armStallCheck();
  void stall();

  AppContext& ctx_;
  qint64 cameraId_;
  std::chrono::milliseconds stallAfter_;
  QPointer<WebSocketService> service_;
  QPointer<WebSocketStream> stream_;
  bool ended_ = false;
  bool disposed_ = false;
  // Stall watch: one pending check at a time, and whether a frame came
  // since it was armed.
  TaskHandle stallCheck_;
  bool frameSinceCheck_ = false;
};

class DetectionStreamNotifier : public AsyncState<QList<PlateDetection>> {
  Q_OBJECT
 public:
  static constexpr int kMaxDetections = 50;

  explicit DetectionStreamNotifier(AppContext& ctx, QObject* parent = nullptr);
  ~DetectionStreamNotifier() override;
  void build();
  void clearDetections();
  void dispose();
  WebSocketService* service() const { return service_; }

 private:
  void _connectWebSocket(const QString& token);
  void onMessage(const QJsonObject& message);
  void onFailure(const ErrorPtr& error);

  AppContext& ctx_;
  QPointer<WebSocketService> service_;
  QPointer<WebSocketStream> stream_;
  QList<PlateDetection> detections_;
  bool disposed_ = false;
};

// Hands out the stream holders and releases each when its last handle goes.
class StreamHolders : public QObject {
  Q_OBJECT
 public:
  struct Settings {
    std::chrono::milliseconds stallAfter = CameraStreamHolder::kStallAfter;
  };

  explicit StreamHolders(AppContext& ctx);
  ~StreamHolders() override;
  // For holders built afterwards.
  void setSettings(Settings settings) { settings_ = settings; }

  // cameraStreamProvider(cameraId): one holder per id while watched.
  std::shared_ptr<CameraStreamHolder> cameraStream(qint64 cameraId);
  // Drops the id's holder (closing its socket); the next cameraStream(id)
  // builds a new one from the connecting state.
  void invalidateCameraStream(qint64 cameraId);
  // detectionStreamProvider.
  std::shared_ptr<DetectionStreamNotifier> detectionStream();

  bool hasCameraStream(qint64 cameraId) const;
  bool hasDetectionStream() const { return !detections_.expired(); }

 private:
  AppContext& ctx_;
  Settings settings_;
  QHash<qint64, std::weak_ptr<CameraStreamHolder>> streams_;
  std::weak_ptr<DetectionStreamNotifier> detections_;
};

}  // namespace korvane::app
