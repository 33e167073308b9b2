#pragma once
// The live page of one camera ("/camera/:cameraId/stream"): a header with
// the camera's name, the live video, and the plate readings arriving live.
// Every way out goes to "/dashboard"; a stream failure leaves the page with
// a toast.
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

#include "core/app_context.h"
#include "features/cameras/camera_models.h"
#include "features/cameras/camera_stream_state.h"

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace korvane::app {

class CameraListNotifier;

// The video area: the newest frame letterboxed in a centred 16:9 box.
class VideoView : public QWidget {
  Q_OBJECT
 public:
  explicit VideoView(QWidget* parent = nullptr);
  // Decodes and shows the frame; false (and the error view) when it does not decode.
  bool showFrame(const VideoFrame& frame);
  bool showsError() const { return failed_; }
  // The picture is old: frames stopped. Drawn dimmed under a notice.
  void setStalled(bool stalled);
  bool isStalled() const { return stalled_; }
  // The notice's title and line: why frames stopped, as far as known.
  void setStalledNotice(const QString& title, const QString& text);
  QString stalledTitle() const { return noticeTitle_; }
  QString stalledText() const { return noticeText_; }
  const QPixmap& picture() const { return picture_; }
  int framesShown() const { return frames_; }
  // The 16:9 box the picture is drawn into.
  QRectF videoBox() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPixmap picture_;
  bool failed_ = false;
  bool stalled_ = false;
  int frames_ = 0;
  QString noticeTitle_;
  QString noticeText_;
};

// While frames have stopped, the page asks the camera list every
// kStalledFollow, so the notice says what the server knows: the camera was
// stopped, or its source fails, or (neither) only that no video comes.
class CameraStreamScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kStalledFollow{2000};

  CameraStreamScreen(AppContext& ctx, qint64 cameraId, QWidget* parent = nullptr);
  ~CameraStreamScreen() override;

  qint64 cameraId() const { return cameraId_; }
  // "loading", "connecting", "error", "waiting", "live" or "stalled" (the
  // live layout over the last picture, frames stopped).
  QString view() const;
  QString title() const;
  // The state line under the title: "LIVE STREAM" only while frames arrive,
  // "CONNECTING" before the first, "NOT STREAMING" otherwise.
  QString streamStatus() const;
  QString locationText() const;  // "" when no location is shown
  bool sideBySide() const { return sideBySide_; }
  VideoView* video() const { return video_; }
  // Plates listed in the panel, in order; the badge's count ("" when hidden).
  QStringList listedPlates() const;
  QString countBadge() const;
  QString panelState() const;  // "loading", "failed", "empty" or "list"
  QPushButton* clearButton() const { return clear_; }
  QPushButton* retryButton() const { return retry_; }
  QPushButton* copyButton(int index) const;
  std::shared_ptr<DetectionStreamNotifier> detections() const { return detections_; }
  std::shared_ptr<CameraStreamHolder> stream() const { return stream_; }

  void _copyToClipboard(const QString& plate);
  void _showClearConfirmation();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void watchStream();
  void onStream();
  void onCameras();
  void onDetections();
  void _handleTerminalError();
  // The stalled notice from the camera list's word on the camera.
  void describeStall();
  void followWhileStalled();
  void enterLive(bool live);
  void showStatus(const QString& text, const QColor& colour);
  void arrangeLive();
  std::optional<Camera> camera() const;

  AppContext& ctx_;
  qint64 cameraId_;
  CameraListNotifier& cameras_;
  std::shared_ptr<CameraStreamHolder> stream_;
  std::shared_ptr<DetectionStreamNotifier> detections_;
  bool terminalHandled_ = false;
  TaskHandle stallFollow_;
  bool sideBySide_ = true;

  QLabel* title_;
  QLabel* statusDot_;
  QLabel* status_;
  QWidget* locationRow_;
  QLabel* location_;
  QStackedWidget* content_;
  QWidget* loadingView_;
  QLabel* loadingText_;
  QLabel* loadingSub_;
  QWidget* errorView_;
  QLabel* errorText_;
  QPushButton* retry_;
  QWidget* waitingView_;
  QWidget* liveView_;
  QBoxLayout* liveLayout_;
  VideoView* video_;
  QWidget* panel_;
  QLabel* count_;
  QPushButton* clear_;
  QStackedWidget* panelBody_;
  QWidget* panelLoading_;
  QWidget* panelFailed_;
  QWidget* panelEmpty_;
  QScrollArea* list_;
  QWidget* listHost_;
  QVBoxLayout* listLayout_;
  QStringList plates_;
  QList<QPushButton*> copyButtons_;
};

}  // namespace korvane::app
