#pragma once
// A button drawn like a frame: its style sheet paints the box (background,
// border, radius, :hover) and a layout of labels and icons fills it. Tiles
// and tappable rows are these, so the keyboard reaches them (Tab, Space, and
// Enter as installAccessibility gives every button) and assistive
// technology sees a button, or a radio button for a checkable,
// auto-exclusive choice tile, named by its text. Keyboard focus shows as a
// ring along the box; its corner radius is the style sheet's.
#include <QAbstractButton>

namespace korvane::app {

class TileButton : public QAbstractButton {
  Q_OBJECT
 public:
  // `name` is the accessible name (the tile's title); not painted.
  explicit TileButton(const QString& name, QWidget* parent = nullptr);
  // One of several tiles under the same parent: checkable and exclusive.
  void makeChoice();
  // The box as its style sheet draws it, for the focus ring: corner radius
  // and whether it has a border (10 px, bordered unless set).
  void setBox(qreal cornerRadius, bool bordered);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  qreal radius_ = 10;
  bool bordered_ = true;
};

}  // namespace korvane::app
