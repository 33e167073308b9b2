#pragma once
// CameraSnapshot: a camera's newest snapshot, asked for every 10 s. The
// server answers a path on the shared disk (read only through the image-path
// check, core/image_path.h) or, when the text does not look like a path,
// base64 image data.
//
//   auto* s = new CameraSnapshot(ctx, camera.cameraId, parent);   // 16:9, radius 12, every 10 s
//
// Fetches may overlap (a slow answer and the next refresh, or the refresh
// button): each carries a generation, and an answer is applied unless a
// newer one has been applied already, so an older answer never replaces a
// newer picture while answers slower than the refresh are still shown.
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

#include "core/app_context.h"
#include "core/clock.h"

class QPushButton;
class QTimer;

namespace korvane::app {

class CameraSnapshot : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    bool autoRefresh = true;
    std::chrono::milliseconds refreshInterval{10000};
    double aspectRatio = 16.0 / 9.0;
    double borderRadius = 12;
  };

  CameraSnapshot(AppContext& ctx, qint64 cameraId, QWidget* parent = nullptr);
  CameraSnapshot(AppContext& ctx, qint64 cameraId, Options options, QWidget* parent = nullptr);

  qint64 cameraId() const { return cameraId_; }
  // View state.
  const std::optional<QString>& snapshot() const { return snapshot_; }
  bool isBase64() const { return base64_; }
  bool isLoading() const { return loading_; }
  const std::optional<QString>& error() const { return error_; }
  // What is on screen: "picture", "loading" or the error display's text.
  QString display() const;
  bool showsLiveBadge() const { return !loading_ && !error_ && snapshot_.has_value(); }
  QPushButton* refreshButton() const { return refresh_; }
  QPushButton* retryButton() const { return retry_; }

  void _refresh() { _fetchSnapshot(); }
  void _fetchSnapshot();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void _startAutoRefresh();
  void decode();
  void relayout();

  AppContext& ctx_;
  qint64 cameraId_;
  Options options_;
  std::optional<QString> snapshot_;
  bool base64_ = false;
  bool loading_ = true;
  std::optional<QString> error_;
  quint64 generation_ = 0;  // of the latest fetch started
  quint64 applied_ = 0;     // of the latest answer shown
  // The decoded picture, or the display text when it could not be shown.
  QPixmap picture_;
  QString pictureError_;
  QPushButton* refresh_;
  QPushButton* retry_;
  QTimer* spinner_;
  int spinAngle_ = 0;
};

}  // namespace korvane::app
