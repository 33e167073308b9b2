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
// A start is not done when the server accepts it: the camera may still
// fail to open its source. After a start (the card's or "Camera Not Live"'s)
// the card reads "Starting..." and the screen polls the camera list (every
// 500 ms, at most 15 s) until the camera reports live (success toast; the
// "Camera Not Live" start then opens its stream) or not active any more
// (error toast, the card shows the server's status; for a failing source
// the toast says what to check), or the time is up (a
// warning that it started but is not streaming yet).
//
// A camera the server holds on ("activated") offers "Stop" whatever its
// status: while it waits for its first frame (read "Starting...") and while
// its source fails (read "ERROR") the server keeps trying it, and only a
// stop ends that. A stop also ends the wait for the start's outcome.
//
// While shown, the screen also polls the list every 5 s, so a camera that
// fails or is stopped elsewhere does not stay "Live" on its card.
#include <QDialog>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <chrono>
#include <optional>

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

// What the failure toast of a start asks the operator to check when the
// server found the camera's source failing.
inline constexpr char kStartFailureHint[] =
    "Check its RTSP URL, user name and password, and that the camera is reachable from the server.";

// Columns of the grid for an available width: floor(W / 420) within 1..6.
int cameraGridColumns(int width);

QString _getStatusText(const Camera& camera);
QColor _getStatusColor(const Camera& camera);

// How a card or the details show a camera. startRequested: a start from
// this screen is under way (the server may not have answered yet).
struct CameraLook {
  bool live = false;       // running: "Live", the snapshot, "Stream"
  bool starting = false;   // "Starting...": on, without a frame or an error yet
  bool stoppable = false;  // offers "Stop": running, or held on by the server
};
CameraLook cameraLook(const Camera& camera, bool startRequested);

class CameraCard : public QFrame {
  Q_OBJECT
 public:
  // startRequested: a start from the screen is under way.
  CameraCard(AppContext& ctx, const Camera& camera, bool startRequested = false, QWidget* parent = nullptr);
  const Camera& camera() const { return camera_; }
  bool isStartRequested() const { return startRequested_; }
  const CameraLook& look() const { return look_; }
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
  bool startRequested_;
  CameraLook look_;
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
  // How often the shown screen asks for the list.
  static constexpr std::chrono::milliseconds kFollowInterval{5000};
  struct LiveWait {
    std::chrono::milliseconds interval = kLivePollInterval;
    int attempts = kLivePollAttempts;
    std::chrono::milliseconds follow = kFollowInterval;
  };

  CamerasScreen(AppContext& ctx, QWidget* parent = nullptr);
  CamerasScreen(AppContext& ctx, LiveWait liveWait, QWidget* parent = nullptr);

  // "loading", "error", "empty" or "grid".
  QString view() const;
  QList<CameraCard*> cards() const;
  CameraCard* card(qint64 cameraId) const;
  const QSet<qint64>& busyCameras() const { return busy_; }
  const QSet<qint64>& startingCameras() const { return starting_; }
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
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void redraw();
  void layoutGrid(bool force);
  void setBusy(qint64 id, bool busy);
  // After an accepted start: judges the camera in `fresh` (a list just
  // read from the server; none when the last read failed) and polls again
  // until it is live, not active, or attemptsLeft ran out. `generation`
  // is the start's: a stop or a newer start ends this one's follow.
  void followStart(qint64 id, const QString& name, bool openStream, int attemptsLeft,
                   const std::optional<QList<Camera>>& fresh, quint64 generation);
  // Starts the camera: its card reads "Starting..." from the request until
  // the start's outcome is known (followStart), and is busy only until the
  // server answered the request. A failed request is told with
  // `failurePrefix`; openStream: go to the stream once it is live.
  void runStart(qint64 id, const QString& name, bool openStream, const QString& failurePrefix);
  void endStart(qint64 id);
  bool following(qint64 id, quint64 generation) const {
    return starting_.contains(id) && startGeneration_.value(id) == generation;
  }
  void followServer();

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
  QSet<qint64> starting_;
  QHash<qint64, quint64> startGeneration_;
  TaskHandle followTask_;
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
  CameraDetailsDialog(AppContext& ctx, const Camera& camera, QWidget* parent = nullptr, bool startRequested = false);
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
