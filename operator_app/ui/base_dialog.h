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
// openDialog() shows a dialog window-modal and calls back when it closes;
// tests replace the opener (setDialogOpener) to drive dialogs without a
// nested event loop.
#include <QDialog>
#include <QList>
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
  void paintEvent(QPaintEvent*) override;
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

using DialogOpener = std::function<void(QDialog* dialog, std::function<void(int result)> onFinished)>;
// Shows the dialog (window-modal, deleted on close) and calls onFinished
// with its result.
void openDialog(QDialog* dialog, std::function<void(int result)> onFinished = {});
// Replaces the opener (tests); an empty function restores the default.
void setDialogOpener(DialogOpener opener);

}  // namespace korvane::app
