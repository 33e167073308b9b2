#pragma once
// "Export Detection Logs": camera, plate, dates, format and the number of
// rows, filled from the screen's current filter. Sends nothing itself: it
// answers the choice (format and filter) or none.
//
// Every camera of the camera list is offered (a pre-selected camera the list
// does not hold stays offered as "Camera #id"); the row counts offered never
// exceed the export route's 5000; a range picked backwards is swapped.
#include <QList>
#include <QPair>

#include <functional>
#include <optional>

#include "features/analytics/log_models.h"
#include "ui/base_dialog.h"

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace korvane::app {

class AppContext;

struct ExportChoice {
  QString format;
  LogQueryFilter filter;
};

class ExportDialog : public BaseDialog {
  Q_OBJECT
 public:
  enum class DateMode { none, day, range, monthYear };
  using Done = std::function<void(std::optional<ExportChoice>)>;

  ExportDialog(AppContext& ctx, int totalCount, const LogQueryFilter& currentFilter, Done done,
               QWidget* parent = nullptr);

  // The row-count choices (value, label) for a total.
  static QList<QPair<int, QString>> limitChoices(int totalCount);

  // The user's actions, also for tests.
  void setFormat(const QString& format);
  void setMode(DateMode mode);
  void setLimit(int limit);
  void setCamera(std::optional<qint64> cameraId);
  void pickDay();
  void pickRangeBound(bool start);
  void exportNow();
  void cancel();

  DateMode mode() const { return mode_; }
  const QString& format() const { return format_; }
  int limit() const { return limit_; }
  QComboBox* cameraMenu() const { return cameraMenu_; }
  QComboBox* limitMenu() const { return limitMenu_; }
  QLineEdit* plateField() const { return plate_; }
  // What _export would answer now.
  ExportChoice choice() const;

 private:
  QWidget* buildBody();
  void rebuildCameras();
  void rebuildDates();
  void rebuildFormats();

  AppContext& ctx_;
  int total_;
  Done done_;
  QString format_ = QStringLiteral("pdf");
  int limit_ = 1000;
  std::optional<qint64> camera_;
  DateMode mode_ = DateMode::none;
  std::optional<QDate> day_, rangeStart_, rangeEnd_;
  std::optional<int> month_;
  int year_;
  QWidget* body_ = nullptr;
  QComboBox* cameraMenu_ = nullptr;
  QComboBox* limitMenu_ = nullptr;
  QLineEdit* plate_ = nullptr;
  QWidget* modeRow_ = nullptr;
  QWidget* dateControls_ = nullptr;
  QWidget* formats_ = nullptr;
  bool answered_ = false;
};

}  // namespace korvane::app
