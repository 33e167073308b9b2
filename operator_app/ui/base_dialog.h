#pragma once
// The dialog frame every dialog of the application uses: a panel 680 px
// wide (at most 90 % of the window's width and height) with a header (title
// and a close box that closes without a result), the content (scrolling
// when too high) and, only when actions are given, a footer with the
// actions right-aligned 12 px apart.
//
//   auto* d = new BaseDialog("Add Camera", form, {new DialogButton("Cancel", [d]{ d->reject(); }),
//                                                new DialogButton("Save", [d]{ ... }, true)}, window);
//   openDialog(d, [](int result) { ... });   // never a nested exec()
//
// openDialog() shows a dialog inside its window, on a backdrop layer over
// the whole window (no top-level window of its own: a translucent one turns
// black on X servers without a compositor), and calls back when it closes;
// tests replace the opener (setDialogOpener) to drive dialogs without a
// nested event loop.
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QPushButton>

#include <functional>

class QLabel;
class QScrollArea;

namespace korvane::app {

class DialogButton : public QPushButton {
  Q_OBJECT
 public:
  // No action: the button is shown disabled.
  DialogButton(const QString& label, std::function<void()> onPressed = {}, bool isPrimary = false,
               QWidget* parent = nullptr);
  bool isPrimary() const { return isPrimary_; }
  void setOnPressed(std::function<void()> onPressed);

 private:
  std::function<void()> onPressed_;
  bool isPrimary_;
};

class BaseDialog : public QDialog {
  Q_OBJECT
 public:
  BaseDialog(const QString& title, QWidget* content, QList<QWidget*> actions = {}, QWidget* parent = nullptr);
  const QString& title() const { return title_; }
  QWidget* content() const { return content_; }
  const QList<QWidget*>& actions() const { return actions_; }
  bool hasFooter() const { return footer_ != nullptr; }
  QPushButton* closeBox() const { return close_; }

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void fitToWindow();
  QString title_;
  QWidget* content_;
  QList<QWidget*> actions_;
  QWidget* panel_;
  QWidget* footer_ = nullptr;
  QPushButton* close_;
  QScrollArea* scroll_;
};

// The layer an open dialog stands on: it covers the whole window and dims
// it (the modal barrier: nothing under it takes a click), holds the dialog
// centred, closes it on a click beside it when the dialog allows that
// (setClosesOnOutsideClick), names it by its title for assistive
// technology, puts the focus into it (dialogFirstFocus), keeps Tab inside
// it in visual order (dialogTabChain) and gives focus back to where it was
// when the dialog closes. It lives as long as its dialog and goes with the
// widget that owned the dialog before.
class DialogBackdrop : public QWidget {
  Q_OBJECT
 public:
  DialogBackdrop(QWidget* window, QDialog* dialog);
  ~DialogBackdrop() override;
  QDialog* dialog() const { return dialog_; }
  // The backdrop the dialog stands on, or null.
  static DialogBackdrop* of(const QDialog* dialog);
  // The area that counts as the dialog for a click: its painted panel.
  QRect cardRect() const;
  // Shows the layer and the dialog on it, focus inside.
  void present();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void closed();
  void place();
  void nameAfterTitle();
  bool isTopmost() const;
  bool focusStrayed() const;
  QList<QWidget*> tabChain() const;
  void focusInside(QWidget* preferred);

  QPointer<QDialog> dialog_;
  QPointer<QWidget> owner_;        // the dialog's parent before it came here
  QPointer<QWidget> returnFocus_;  // focus before the dialog opened
  QPointer<QWidget> wanted_;       // the field the dialog chose to focus first
  QString givenName_;              // the accessible name taken from the title
};

// The controls of a dialog in the order Tab walks them: as they stand, row
// by row from the top and left to right within a row, so the header's close
// box comes first, then the fields top to bottom, then the footer's actions
// (Cancel, then the main one). A frame's close box is the button named
// "dialogCloseBox".
QList<QWidget*> dialogTabChain(const QDialog* dialog);
// Where the focus goes when a dialog opens: its first field (text, number,
// drop-down, list or calendar), else its first control other than the
// close box (Cancel of a question), else the close box; null without any.
QWidget* dialogFirstFocus(const QDialog* dialog);
// The button that Return in one of the dialog's single-line fields presses
// (ui/control_input.h): its shown primary DialogButton; null without one.
QPushButton* dialogMainButton(const QDialog* dialog);

// Whether a click on the backdrop beside the dialog closes it as "Cancel"
// would (default: it does not).
void setClosesOnOutsideClick(QDialog* dialog, bool closes);
bool closesOnOutsideClick(const QDialog* dialog);

using DialogOpener = std::function<void(QDialog* dialog, std::function<void(int result)> onFinished)>;
// Shows the dialog and calls onFinished with its result: through the
// opener a test set, else showDialogInWindow().
void openDialog(QDialog* dialog, std::function<void(int result)> onFinished = {});
// The default opener: the dialog on a backdrop over its parent's window.
// Without a shown window to stand in it opens as a window of its own.
void showDialogInWindow(QDialog* dialog, std::function<void(int result)> onFinished = {});
// Replaces the opener (tests); an empty function restores the default.
void setDialogOpener(DialogOpener opener);
// The dialogs open on backdrops now, the topmost last.
QList<QDialog*> openDialogs();

}  // namespace korvane::app
