/*
 * Lays out widgets in as many lines as the width requires, and hides placeholder rows that a box
 * has no height for. In both layouts one arrange function does the walk: with apply false it only
 * measures, for heightForWidth, and with apply true it also sets the geometry, so the measured and
 * the placed height agree. Both skip empty items, such as hidden widgets, and delete the items
 * they still hold when destroyed. The row-hiding part is separate: an event filter owned by the
 * box recomputes the visible rows on each resize.
 */
#include "ui/wrap_layouts.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace korvane::app {
namespace {

// An item's width in a line: its size hint within its bounds, at most the line.
int widthIn(const QLayoutItem* item, int line) {
  // The line wins over the item's minimum: hint 120, minimum 80 and a line of 60 give 60.
  const int hint = std::clamp(item->sizeHint().width(), item->minimumSize().width(), item->maximumSize().width());
  return std::max(0, std::min(hint, line));
}

int heightOf(const QLayoutItem* item) {
  return std::clamp(item->sizeHint().height(), item->minimumSize().height(), item->maximumSize().height());
}

}  // namespace

// ---------------------------------------------------------------- tile grid

TileGridLayout::TileGridLayout(int spacing, QWidget* parent) : QLayout(parent) {
  setSpacing(spacing);
  setContentsMargins(0, 0, 0, 0);
}

TileGridLayout::~TileGridLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TileGridLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  invalidate();
}

// The caller owns the returned item. The null for an index out of range is what ends the
// destructor's loop.
QLayoutItem* TileGridLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

QList<QLayoutItem*> TileGridLayout::shown() const {
  QList<QLayoutItem*> out;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) out.append(item);
  return out;
}

// One common minimum for all tiles, since the tiles of a row share its width equally.
int TileGridLayout::tileMinimum(const QList<QLayoutItem*>& tiles) const {
  int widest = 0;
  for (const QLayoutItem* t : tiles) widest = std::max(widest, t->minimumSize().width());
  return widest;
}

int TileGridLayout::columnsFor(int width) const {
  const QList<QLayoutItem*> tiles = shown();
  const int n = static_cast<int>(tiles.size());
  if (n == 0) return 0;
  // Adding one spacing to the width pairs each tile with a gap: width 640, spacing 10 and minimum
  // 150 give 650 / 160 = 4 tiles. The inner max avoids division by zero when minimum and spacing
  // are both 0; the clamp keeps one column even when a single tile is too wide.
  const int fit = std::clamp((width + spacing()) / std::max(1, tileMinimum(tiles) + spacing()), 1, n);
  // Balanced rows: 5 tiles where 4 fit make 3 + 2, not 4 + 1.
  const int rows = (n + fit - 1) / fit;
  // Both divisions round up. With 5 tiles and fit 4: rows = 8 / 4 = 2, columns = 6 / 2 = 3. The
  // result cannot exceed fit, so the tiles keep their minimum width whenever one fits at all.
  return (n + rows - 1) / rows;
}

int TileGridLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const QList<QLayoutItem*> tiles = shown();
  const int n = static_cast<int>(tiles.size());
  if (n == 0) return 0;
  const int columns = columnsFor(area.width());
  int y = area.top();
  for (int first = 0; first < n; first += columns) {
    const int k = std::min(columns, n - first);
    // Width left for tiles once the gaps are taken. For 3 tiles in 322 px with spacing 10 that is
    // 302, split into 101, 101 and 100. A shorter last row has fewer gaps and wider tiles.
    const int share = area.width() - (k - 1) * spacing();
    int rowHeight = 0;
    for (int i = first; i < first + k; ++i) rowHeight = std::max(rowHeight, heightOf(tiles[i]));
    if (apply) {
      int x = area.left();
      for (int i = 0; i < k; ++i) {
        // The remainder goes to the first tiles, one pixel each.
        const int w = share / k + (i < share % k ? 1 : 0);
        tiles[first + i]->setGeometry(QRect(x, y, w, rowHeight));
        x += w + spacing();
      }
    }
    y += rowHeight + spacing();
  }
  // The loop adds a spacing after the last row too, so one is taken off again.
  return y - spacing() - area.top() + contentsMargins().top() + contentsMargins().bottom();
}

int TileGridLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// Prefers all tiles in a single row, each at its hinted width.
QSize TileGridLayout::sizeHint() const {
  const QList<QLayoutItem*> tiles = shown();
  int width = 0, height = 0;
  for (const QLayoutItem* t : tiles) {
    width += t->sizeHint().width();
    height = std::max(height, heightOf(t));
  }
  width += std::max<int>(0, static_cast<int>(tiles.size()) - 1) * spacing();
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

// The width of one tile, but the height of one row only; the height of stacked rows comes from
// heightForWidth.
QSize TileGridLayout::minimumSize() const {
  const QList<QLayoutItem*> tiles = shown();
  int height = 0;
  for (const QLayoutItem* t : tiles) height = std::max(height, heightOf(t));
  const QMargins m = contentsMargins();
  return QSize(tileMinimum(tiles) + m.left() + m.right(), height + m.top() + m.bottom());
}

void TileGridLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// ---------------------------------------------------------------- wrapping row

WrapRowLayout::WrapRowLayout(int hSpacing, int vSpacing, QWidget* parent)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

WrapRowLayout::~WrapRowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

// With no trailing entry the search gives end(), so the item is simply appended.
void WrapRowLayout::addItem(QLayoutItem* item) {
  // Leading items stay before the trailing ones.
  auto firstTrailing = std::find_if(items_.begin(), items_.end(), [](const Entry& e) { return e.trailing; });
  items_.insert(firstTrailing, Entry{item, false});
  invalidate();
}

// Bypasses addWidget, which would end in addItem and file the widget as leading. addChildWidget
// therefore has to do the reparenting here. The layout owns the new QWidgetItem, not the widget.
void WrapRowLayout::addTrailingWidget(QWidget* w) {
  addChildWidget(w);
  items_.append(Entry{new QWidgetItem(w), true});
  invalidate();
}

QLayoutItem* WrapRowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index).item;
  invalidate();
  return item;
}

// Fills the lines first and places them afterwards, because an item's vertical position depends on
// the tallest item of its finished line.
std::pair<int, int> WrapRowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const int width = std::max(0, area.width());
  struct Line {
    QList<std::pair<QLayoutItem*, int>> leading, trailing;
    int used = 0;  // width taken by the leading items
  };
  // Starting with one line keeps lines.last() valid; a row without visible items therefore still
  // counts as one line, of height 0.
  QList<Line> lines(1);
  QList<QLayoutItem*> trailing;
  for (const Entry& e : items_) {
    if (e.item->isEmpty()) continue;
    if (e.trailing) {
      trailing.append(e.item);
      continue;
    }
    const int w = widthIn(e.item, width);
    Line* line = &lines.last();
    // The first item of a line is accepted without a test, so no empty line arises. With width 300
    // and spacing 12, items of 140, 140 and 100 use 292 after the second; the third would need 404
    // and starts a new line.
    if (!line->leading.isEmpty() && line->used + hSpacing_ + w > width) line = &lines.emplace_back();
    line->used += (line->leading.isEmpty() ? 0 : hSpacing_) + w;
    line->leading.append({e.item, w});
  }
  if (!trailing.isEmpty()) {
    // Starting at minus one spacing leaves one gap fewer than there are items.
    int trailWidth = -hSpacing_;
    for (QLayoutItem* t : trailing) trailWidth += hSpacing_ + widthIn(t, width);
    Line* line = &lines.last();
    // The trailing group moves as a whole: it joins the last leading line or takes a new one, and
    // is never split.
    if (!line->leading.isEmpty() && line->used + hSpacing_ + trailWidth > width) line = &lines.emplace_back();
    for (QLayoutItem* t : trailing) line->trailing.append({t, widthIn(t, width)});
  }

  int y = area.top();
  for (const Line& line : lines) {
    int height = 0;
    for (const auto& part : {line.leading, line.trailing})
      for (const auto& [item, w] : part) height = std::max(height, heightOf(item));
    if (apply) {
      auto place = [&](QLayoutItem* item, int x, int w) {
        const int h = heightOf(item);
        // Centres lower items in the line: a height of 30 in a line of 40 starts 5 px down.
        item->setGeometry(QRect(x, y + (height - h) / 2, w, h));
      };
      int x = area.left();
      for (const auto& [item, w] : line.leading) {
        place(item, x, w);
        x += w + hSpacing_;
      }
      int trailWidth = -hSpacing_;
      for (const auto& [item, w] : line.trailing) trailWidth += hSpacing_ + w;
      // Right-aligns the group: 80 px in an area of 300 start at 220. A group wider than the area
      // starts at its left edge and runs past the right.
      x = std::max(area.left(), area.left() + width - trailWidth);
      for (const auto& [item, w] : line.trailing) {
        place(item, x, w);
        x += w + hSpacing_;
      }
    }
    y += height + vSpacing_;
  }
  const int height = y - vSpacing_ - area.top() + contentsMargins().top() + contentsMargins().bottom();
  return {height, static_cast<int>(lines.size())};
}

int WrapRowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false).first; }

int WrapRowLayout::linesFor(int width) const { return arrange(QRect(0, 0, width, 0), false).second; }

// Prefers everything on a single line, leading and trailing together.
QSize WrapRowLayout::sizeHint() const {
  int width = -hSpacing_, height = 0;
  for (const Entry& e : items_) {
    if (e.item->isEmpty()) continue;
    width += hSpacing_ + e.item->sizeHint().width();
    height = std::max(height, heightOf(e.item));
  }
  const QMargins m = contentsMargins();
  return QSize(std::max(0, width) + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize WrapRowLayout::minimumSize() const {
  // The widest single control, and the trailing group kept together.
  int widest = 0, trailWidth = -hSpacing_, height = 0;
  for (const Entry& e : items_) {
    if (e.item->isEmpty()) continue;
    const int w = std::max(e.item->minimumSize().width(), std::min(e.item->sizeHint().width(), e.item->maximumSize().width()));
    widest = std::max(widest, w);
    // Trailing controls of 80 and 60 with spacing 12 need 152, which counts only if no single
    // control is wider.
    if (e.trailing) trailWidth += hSpacing_ + w;
    height = std::max(height, heightOf(e.item));
  }
  const QMargins m = contentsMargins();
  return QSize(std::max(widest, trailWidth) + m.left() + m.right(), height + m.top() + m.bottom());
}

void WrapRowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// ---------------------------------------------------------------- rows that fit

namespace {

// Being a child of the box, the filter is destroyed with it. The rows are held by QPointer, so a
// row deleted earlier is skipped.
class RowsThatFit : public QObject {
 public:
  RowsThatFit(QWidget* box, const QList<QWidget*>& rows, int reserved)
      : QObject(box), reserved_(reserved) {
    for (QWidget* r : rows) rows_.append(r);
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Resize) fit(static_cast<QWidget*>(watched)->height());
    // Lets the box handle the resize itself as well.
    return false;
  }
  void fit(int height) {
    // With 60 reserved, rows of 40 and a height of 150, two rows reach 140 and show; a third would
    // need 180 and is hidden.
    int used = reserved_;
    for (const QPointer<QWidget>& r : rows_) {
      if (!r) continue;
      // Taken from the hint and not the current geometry, since a layout does not size hidden
      // rows.
      const int h = std::clamp(r->sizeHint().height(), r->minimumHeight(), r->maximumHeight());
      // The first row always shows: the box's minimum holds it.
      const bool fits = used == reserved_ || used + h <= height;
      r->setVisible(fits);
      if (fits) used += h;
    }
  }

 private:
  QList<QPointer<QWidget>> rows_;
  int reserved_;
};

}  // namespace

void showRowsThatFit(QWidget* box, const QList<QWidget*>& rows, int reserved) {
  if (rows.isEmpty()) return;
  QWidget* first = rows.first();
  // An explicit minimum takes the place of the one the box's layout would ask for, which would
  // cover all visible rows and keep the box from shrinking.
  box->setMinimumHeight(reserved + std::clamp(first->sizeHint().height(), first->minimumHeight(), first->maximumHeight()));
  auto* filter = new RowsThatFit(box, rows, reserved);
  box->installEventFilter(filter);
  // Settles the rows at once, without waiting for the first resize.
  filter->fit(box->height());
}

}  // namespace korvane::app
