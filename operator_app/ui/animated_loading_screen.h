#pragma once
// The animated loading view: orbiting emblem with the product logo, the
// word mark, a message and an indeterminate bar, fading in over 800 ms.
// Below the bar a status area (hidden until setStatus is given a text)
// holds a failure text and an optional Retry button.
#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

namespace korvane::app {

class LoadingEmblem : public QWidget {
  Q_OBJECT
 public:
  explicit LoadingEmblem(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {280, 280}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QElapsedTimer clock_;
  QTimer* ticker_;
  QPixmap logo_;
};

class IndeterminateBar : public QWidget {
  Q_OBJECT
 public:
  explicit IndeterminateBar(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QElapsedTimer clock_;
  QTimer* ticker_;
};

class AnimatedLoadingScreen : public QWidget {
  Q_OBJECT
 public:
  explicit AnimatedLoadingScreen(const QString& message, QWidget* parent = nullptr);
  // Empty text hides the status area.
  void setStatus(const QString& text, const QString& detail, bool showRetry);
  QPushButton* retryButton() const { return retry_; }
  QLabel* statusLabel() const { return status_; }

 signals:
  void retryRequested();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QLabel* status_;
  QLabel* detail_;
  QPushButton* retry_;
};

}  // namespace korvane::app
