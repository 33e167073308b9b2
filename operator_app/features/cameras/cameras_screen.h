#pragma once
// The Cameras section: a grid of camera cards (snapshot, state, actions),
// the details dialog, and the app-bar actions (refresh, "Add Camera").
// Everything goes through the camera list (cameraListProvider) and the
// camera dialogs; the list is never patched here, every write reloads it.
//
// Busy marks are kept per camera (a set): an operation on one card disables
// only that card's buttons, and ending one operation never clears another
// card's mark.
//
// Addresses are shown masked (maskStreamUrl) on cards, tooltips and the
// details; only the edit dialog holds the real value.
//
// "Camera Not Live" -> "Start Camera": after the start the screen polls the
// camera list until the camera reports live (every 500 ms, at most 15 s) and
// only then opens its stream; when it does not, the operator is told that it
// started but is not streaming yet (the start itself succeeded).
#include <QDialog>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <chrono>

#include "core/app_context.h"
#include "features/cameras/camera_models.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace korvane::app {

class BaseDialog;
class CameraListNotifier;
class Spinner;

// Columns of the grid for an available width: floor(W / 420) within 1..6.
int cameraGridColumns(int width);

QString _getStatusText(const Camera& camera);
QColor _getStatusColor(const Camera& camera);

class CameraCard : public QFrame {
  Q_OBJECT
 public:
  CameraCard(AppContext& ctx, const Camera& camera, QWidget* parent = nullptr);
  const Camera& camera() const { return camera_; }
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }

  QPushButton* toggleButton() const { return toggle_; }
  QPushButton* streamButton() const { return stream_; }
  QPushButton* detailsButton() const { return details_; }
  QPushButton* editButton() const { return edit_; }
  QPushButton* deleteButton() const { return delete_; }
  QWidget* preview() const { return preview_; }
  // The texts of the three information rows.
  QStringList infoTexts() const;
  QString statusBadgeText() const;
  QString liveText() const;

 signals:
  void toggle();
  void remove();
  void edit();
  void details();
  void viewStream();

 private:
  Camera camera_;
  bool running_;
  bool busy_ = false;
  QWidget* preview_;
  QPushButton* toggle_;
  Spinner* toggleSpinner_;
  QPushButton* stream_;
  QPushButton* details_;
  QPushButton* edit_;
  QPushButton* delete_;
  QList<QLabel*> info_;
  QLabel* badge_;
  QLabel* live_;
};

class CamerasScreen : public QWidget {
  Q_OBJECT
 public:
  // How long the screen waits for a started camera to report live.
  static constexpr std::chrono::milliseconds kLivePollInterval{500};
  static constexpr int kLivePollAttempts = 30;
  struct LiveWait {
    std::chrono::milliseconds interval = kLivePollInterval;
    int attempts = kLivePollAttempts;
  };

  CamerasScreen(AppContext& ctx, QWidget* parent = nullptr);
  CamerasScreen(AppContext& ctx, LiveWait liveWait, QWidget* parent = nullptr);

  // "loading", "error", "empty" or "grid".
  QString view() const;
  QList<CameraCard*> cards() const;
  CameraCard* card(qint64 cameraId) const;
  const QSet<qint64>& busyCameras() const { return busy_; }
  bool isCreating() const { return creating_; }
  int columns() const { return columns_; }
  QPushButton* emptyAddButton() const { return emptyAdd_; }
  QPushButton* tryAgainButton() const { return tryAgain_; }
  QLabel* errorText() const { return errorText_; }

  void _toggleCameraStatus(const Camera& camera);
  void _viewCameraStream(const Camera& camera);
  void _showCameraDetails(const Camera& camera);
  void _editCamera(const Camera& camera);
  void _deleteCamera(const Camera& camera);
  void _showAddCameraDialog();

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void redraw();
  void layoutGrid(bool force);
  void setBusy(qint64 id, bool busy);
  void openStreamWhenLive(qint64 id, QString name, int attemptsLeft);

  AppContext& ctx_;
  LiveWait liveWait_;
  CameraListNotifier& cameras_;
  QStackedWidget* stack_;
  QWidget* loadingView_;
  QWidget* errorView_;
  QLabel* errorText_;
  QPushButton* tryAgain_;
  QWidget* emptyView_;
  QPushButton* emptyAdd_;
  QScrollArea* scroll_;
  QWidget* gridHost_;
  QGridLayout* grid_;
  QHash<qint64, CameraCard*> cards_;
  QList<qint64> order_;
  QSet<qint64> busy_;
  bool creating_ = false;
  int columns_ = 0;
};

// The Cameras section's app-bar controls: refresh and "Add Camera".
class CameraActions : public QWidget {
  Q_OBJECT
 public:
  CameraActions(AppContext& ctx, QWidget* parent = nullptr);
  QPushButton* refreshButton() const { return refresh_; }
  QPushButton* addButton() const { return add_; }
  bool isCreating() const { return creating_; }
  void _showAddCameraDialog();

 private:
  void setCreating(bool creating);
  AppContext& ctx_;
  QPushButton* refresh_;
  QPushButton* add_;
  Spinner* spinner_;
  bool creating_ = false;
};

// _CameraDetailsDialog.
class CameraDetailsDialog : public QDialog {
  Q_OBJECT
 public:
  CameraDetailsDialog(AppContext& ctx, const Camera& camera, QWidget* parent = nullptr);
  // Label -> value of the detail rows, in order.
  QList<QPair<QString, QString>> rows() const { return rows_; }
  QStringList coordinateLines() const { return coordinates_; }
  QString relativeCreated() const { return created_; }

 protected:
  void showEvent(QShowEvent*) override;

 private:
  QWidget* panel_ = nullptr;
  QWidget* row(const QString& label, const QString& value, QWidget* parent);
  QList<QPair<QString, QString>> rows_;
  QStringList coordinates_;
  QString created_;
};

}  // namespace korvane::app
