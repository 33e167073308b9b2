#pragma once
// The dwell screen's dialogs, all opened with openDialog (ui/base_dialog.h)
// so tests drive them without a nested event loop:
//
//   DwellDatePicker   a calendar with a first and a last selectable day
//   DwellDateRangeDialog   "Custom Date Range": From and To, Clear, Apply
//   DwellExportDialog "Export Visits": what the report holds, the format,
//                     and a notice when more visits match than one report
//                     holds (DwellExportService::kMaxVisits)
#include <QDate>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include "features/cameras/camera_models.h"
#include "features/dwell/dwell_widgets.h"

class QCalendarWidget;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvane::app {

class DialogButton;

// A frameless panel at most maxWidth wide: a header with an icon tile, the
// title, a subtitle and a close box; the content; the actions right-aligned.
class DwellDialogFrame : public QDialog {
  Q_OBJECT
 public:
  DwellDialogFrame(LineIcon icon, const QString& title, const QString& subtitle, int maxWidth,
                   QWidget* parent = nullptr);
  QPushButton* closeBox() const { return close_; }

 protected:
  QVBoxLayout* body() const { return body_; }
  void setActions(const QList<QWidget*>& actions);
  void showEvent(QShowEvent*) override;

 private:
  int maxWidth_;
  QWidget* panel_;
  QVBoxLayout* body_;
  QWidget* footer_ = nullptr;
  QPushButton* close_;
};

class DwellDatePicker : public DwellDialogFrame {
  Q_OBJECT
 public:
  DwellDatePicker(const QDate& initial, const QDate& first, const QDate& last, QWidget* parent = nullptr);
  QCalendarWidget* calendar() const { return calendar_; }
  QDate selectedDate() const;

 private:
  QCalendarWidget* calendar_;
};

using DateRange = std::pair<QDate, QDate>;

class DwellDateRangeDialog : public DwellDialogFrame {
  Q_OBJECT
 public:
  // today: the last selectable day (injectable for tests).
  DwellDateRangeDialog(std::optional<DateRange> current, QDate today, QWidget* parent = nullptr);

  std::optional<QDate> from() const { return from_; }
  std::optional<QDate> to() const { return to_; }
  // Both dates, once Apply closed the dialog.
  std::optional<DateRange> range() const;

  QPushButton* fromField() const { return fromField_; }
  QPushButton* toField() const { return toField_; }
  DialogButton* clearButton() const { return clear_; }
  DialogButton* applyButton() const { return apply_; }

  // The picker's bounds for each field.
  struct Bounds {
    QDate initial, first, last;
  };
  Bounds fromBounds() const;
  Bounds toBounds() const;

 private:
  void pick(bool start);
  void redraw();

  std::optional<QDate> from_, to_;
  QDate today_;
  QPushButton* fromField_;
  QPushButton* toField_;
  DialogButton* clear_;
  DialogButton* apply_;
};

class DwellExportDialog : public DwellDialogFrame {
  Q_OBJECT
 public:
  // The summary's camera: "All Cameras" without one, the camera's name, or
  // "Camera <id>" when the list does not hold it (the request still sends
  // that id, so no other camera's name may stand in).
  static QString cameraLabel(std::optional<int> cameraId, const QList<Camera>& cameras);

  struct Summary {
    QString camera;  // "All Cameras" or the camera's name
    QString dates;   // "All Dates" or the range
    QString plate;   // "Any plate" or the plate text
    int matching = 0;  // every visit of the filter
    QString folder;    // where the file goes
  };
  explicit DwellExportDialog(const Summary& summary, QWidget* parent = nullptr);

  QString format() const { return format_; }
  void setFormat(const QString& format);
  // The notice about visits beyond one report; empty when all fit.
  QString limitNotice() const;

 private:
  QString format_ = QStringLiteral("pdf");
  QList<std::pair<QString, QPushButton*>> tiles_;
  QLabel* notice_ = nullptr;
};

}  // namespace korvane::app
