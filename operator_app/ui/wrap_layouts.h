#pragma once
// Rows that wrap instead of squeezing their widgets when the window is
// narrow, so every text stays whole down to the main window's minimum size.
//
// TileGridLayout: tiles of equal width side by side (key figures); when
// they do not all fit at their minimum width, they wrap into balanced rows
// (5 → 3 + 2, 4 → 2 + 2), each row sharing its width equally.
//
// WrapRowLayout: a row of controls (filter bars): the leading widgets from
// the left, the trailing ones at the right end of the row. When the row is
// too narrow, the leading widgets flow onto further lines and the trailing
// ones stand at the right end of the last line (or on a line of their own).
//
//   auto* bar = new WrapRowLayout(12, 10);   // horizontal, vertical spacing
//   bar->addWidget(search);
//   bar->addTrailingWidget(exportButton);
//
// Both answer heightForWidth, so the layout above them gives them the
// height their lines need.
//
// showRowsThatFit: a placeholder table (a loading skeleton) shows as many of
// its rows as its height holds instead of demanding the height of all.
#include <QLayout>
#include <QList>

namespace korvane::app {

class TileGridLayout : public QLayout {
 public:
  explicit TileGridLayout(int spacing, QWidget* parent = nullptr);
  ~TileGridLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

  // Tiles per row at this width (rows after the first may hold fewer).
  int columnsFor(int width) const;

 private:
  int arrange(const QRect& rect, bool apply) const;
  QList<QLayoutItem*> shown() const;
  int tileMinimum(const QList<QLayoutItem*>& tiles) const;

  QList<QLayoutItem*> items_;
};

class WrapRowLayout : public QLayout {
 public:
  WrapRowLayout(int hSpacing, int vSpacing, QWidget* parent = nullptr);
  ~WrapRowLayout() override;

  // Leading widgets come from addWidget (and addItem).
  void addItem(QLayoutItem* item) override;
  void addTrailingWidget(QWidget* w);
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index).item; }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

  // Lines the row takes at this width.
  int linesFor(int width) const;

 private:
  struct Entry {
    QLayoutItem* item;
    bool trailing;
  };
  // Places the items (when apply) and answers {height, lines}.
  std::pair<int, int> arrange(const QRect& rect, bool apply) const;

  QList<Entry> items_;
  int hSpacing_;
  int vSpacing_;
};

// `box` holds `rows` (equal heights, in a vertical layout) and `reserved` px
// of other parts (header, footer, margins). Its minimum becomes those parts
// and one row; on each resize the rows beyond its height are hidden.
void showRowsThatFit(QWidget* box, const QList<QWidget*>& rows, int reserved);

}  // namespace korvane::app
