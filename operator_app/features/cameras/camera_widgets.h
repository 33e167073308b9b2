#pragma once
// Small widgets the camera screens share: a label that cuts its text with an
// ellipsis, a status badge, a spinner and the confirmation dialog.
#include <QColor>
#include <QLabel>
#include <QWidget>

#include <functional>

#include "features/cameras/camera_icons.h"

class QPushButton;
class QVBoxLayout;

namespace korvane::app {

class BaseDialog;

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString full_;
};

// A rotating ring, shown while something runs.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(int size, QColor colour, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void timerEvent(QTimerEvent*) override;

 private:
  QColor colour_;
  int angle_ = 0;
  int timer_ = 0;
};

// A coloured pill with a text ("ACTIVE").
QLabel* makeStatusBadge(const QString& text, const QColor& colour, QWidget* parent = nullptr);
// A label in one of the theme's text styles.
QLabel* makeText(const QString& text, int pixelSize, int weight, const QColor& colour, QWidget* parent = nullptr);
// A button with a fill colour and an icon (white text and icon).
QPushButton* makeFilledButton(const QString& text, CamIcon icon, const QColor& fill, QWidget* parent = nullptr);
QPushButton* makeOutlinedButton(const QString& text, CamIcon icon, const QColor& colour, QWidget* parent = nullptr);

// An icon alone, on a transparent label of its size.
QLabel* makeIconLabel(CamIcon icon, const QColor& colour, int size, QWidget* parent = nullptr);
// An icon centred on a rounded tile tinted with its colour.
QLabel* makeIconTile(CamIcon icon, const QColor& colour, int size, int iconSize, QWidget* parent = nullptr);
// A page that centres `column` (filled by the caller) in its height.
QWidget* makeCentredColumn(QWidget* parent, QVBoxLayout*& column);

// A yes/no question in the dialog frame: "Cancel" answers false, the action
// button true; any other way of closing counts as "Cancel".
BaseDialog* confirmDialog(QWidget* context, const QString& title, CamIcon icon, const QColor& iconColour,
                          const QString& text, const QString& actionLabel, const QColor& actionColour,
                          std::function<void(bool)> done, QWidget* extra = nullptr);

}  // namespace korvane::app
