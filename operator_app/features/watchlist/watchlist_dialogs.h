#pragma once
// The dialogs of the watchlist screen and its app-bar actions, all in the
// common dialog frame (ui/base_dialog.h) and opened with openDialog():
//
//   PlateDialog       the screen's entry dialog: edit an entry's label and
//                     notes, or add a plate from the empty view
//   AddPlateDialog    the app bar's "Add Plate" form (plate required)
//   BulkImportDialog  many plates pasted as text
//   makeConfirmDialog a yes/no question with a red confirm button
//
// A dialog hands its result to a submit action and waits for it to call
// back: null closes the dialog, a failure keeps it open with its fields as
// typed. Busy lasts until that call-back; toasts are the caller's business,
// so a submit that outlives its dialog still gets its toast.
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/failure.h"
#include "ui/line_icons.h"
#include "ui/base_dialog.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVariantAnimation;

namespace korvane::app {

using SubmitDone = std::function<void(ErrorPtr)>;
using PlateSubmit = std::function<void(const QString& plate, const std::optional<QString>& label,
                                       const std::optional<QString>& notes, SubmitDone done)>;
using BulkSubmit = std::function<void(const QStringList& plates, SubmitDone done)>;

class WatchlistNotifier;
// Adds one plate to the list and tells the outcome in a toast over
// `toastHost` (none once it is gone).
PlateSubmit addPlateSubmit(QWidget* toastHost, WatchlistNotifier& list);

// The frame with an icon before the title and a content width of its own.
class WatchlistDialog : public BaseDialog {
  Q_OBJECT
 public:
  // No icon: the title alone.
  WatchlistDialog(std::optional<LineIcon> icon, const QString& title, int contentWidth, QWidget* content,
                  QList<QWidget*> actions, QWidget* parent);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  int contentWidth_;
};

// A small spinning arc shown as a button's icon while busy.
class BusySpinner : public QObject {
  Q_OBJECT
 public:
  BusySpinner(QPushButton* button, const QColor& colour);
  // Busy: spinner and busyText (may be empty); idle: the old icon and text.
  void setBusy(bool busy, const QString& busyText = {});
  bool busy() const { return busy_; }

 private:
  void paintFrame(qreal angle);
  QPointer<QPushButton> button_;
  QColor colour_;
  QIcon idleIcon_;
  QString idleText_;
  QVariantAnimation* anim_;
  bool busy_ = false;
};

class PlateDialog : public WatchlistDialog {
  Q_OBJECT
 public:
  PlateDialog(PlateSubmit submit, const QString& plate, const std::optional<QString>& label,
              const std::optional<QString>& notes, bool editing, QWidget* parent);

  QLineEdit* plateField() const { return plate_; }
  QLineEdit* labelField() const { return label_; }
  QPlainTextEdit* notesField() const { return notes_; }
  DialogButton* cancelButton() const { return cancel_; }
  DialogButton* primaryButton() const { return primary_; }
  bool isBusy() const { return busy_; }
  bool editing() const { return editing_; }
  // Plate trimmed and upper-cased (nothing when empty); label and notes
  // trimmed, null when empty; then the submit action.
  void submit();

 private:
  void setBusy(bool busy);
  PlateSubmit submit_;
  bool editing_;
  bool busy_ = false;
  QLineEdit* plate_;
  QLineEdit* label_;
  QPlainTextEdit* notes_;
  DialogButton* cancel_;
  DialogButton* primary_;
  BusySpinner* spinner_;
};

class AddPlateDialog : public WatchlistDialog {
  Q_OBJECT
 public:
  AddPlateDialog(PlateSubmit submit, QWidget* parent);

  QLineEdit* plateField() const { return plate_; }
  QLineEdit* labelField() const { return label_; }
  QPlainTextEdit* notesField() const { return notes_; }
  // "Required" under the plate after a submit with an empty plate.
  QLabel* plateError() const { return plateError_; }
  DialogButton* cancelButton() const { return cancel_; }
  DialogButton* primaryButton() const { return primary_; }
  bool isBusy() const { return busy_; }
  void submit();

 private:
  void setBusy(bool busy);
  PlateSubmit submit_;
  bool busy_ = false;
  QLineEdit* plate_;
  QLabel* plateError_;
  QLineEdit* label_;
  QPlainTextEdit* notes_;
  DialogButton* cancel_;
  DialogButton* primary_;
  BusySpinner* spinner_;
};

class BulkImportDialog : public WatchlistDialog {
  Q_OBJECT
 public:
  BulkImportDialog(BulkSubmit submit, QWidget* parent);

  QPlainTextEdit* textArea() const { return text_; }
  // "k plate(s) ready to import", hidden when nothing parses.
  QLabel* countLine() const { return count_; }
  DialogButton* cancelButton() const { return cancel_; }
  DialogButton* primaryButton() const { return primary_; }
  bool isBusy() const { return busy_; }
  // The plates of the text as it stands (watchlist::parseBulkPlates).
  QStringList parsed() const;
  void submit();

 private:
  void redraw();
  void setBusy(bool busy);
  BulkSubmit submit_;
  bool busy_ = false;
  QPlainTextEdit* text_;
  QLabel* count_;
  DialogButton* cancel_;
  DialogButton* primary_;
  BusySpinner* spinner_;
};

// Title, text, "Cancel" (result Rejected) and a red confirm button (result
// Accepted); closing it any other way counts as no.
BaseDialog* makeConfirmDialog(const QString& title, const QString& text, const QString& confirmLabel,
                              QWidget* parent);

}  // namespace korvane::app
