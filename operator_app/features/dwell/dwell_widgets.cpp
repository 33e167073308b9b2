/*
 * Paints and assembles the pieces the dwell screens share: a loading skeleton, empty and error
 * panels, and a table whose rows are drawn straight onto a scroll area's viewport. One function
 * turns a column list and a width into cell rectangles, and the header, the rows, the plate hit
 * test and the accessibility geometry all go through it, so they agree as long as they get the
 * same columns and the viewport's width. Subclasses supply the row count, texts and cell painting;
 * after their data changes, rowsChanged() has to run so that scroll range, hover state and
 * accessible table follow. Mouse events set a hovered row, and a timer fades the highlights in and
 * out.
 */
#include "features/dwell/dwell_widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/wrap_layouts.h"

namespace korvane::app::dwell_ui {

namespace {

// Rows count from 0, so the first one gets kRowEven. The skeleton and the real table both use this
// pair, which keeps the stripes in place when loading ends.
const QColor kRowOdd{0xFF0A1410};
const QColor kRowEven{0xFF16301F};

}  // namespace

// Pinned to US English, so month and day names do not change with the system's language.
QString formatDate(const QDate& date, const QString& format) {
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, format);
}

// A missing or invalid time becomes kDash, which accessibleCellText() later recognises by
// comparison and rewords. A valid one reads like "Mar 5, 14:07", with a 24-hour clock.
QString tableTime(const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return kDash;
  // The date-time's own fields: the digits of the server's text.
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(time->date(), QStringLiteral("MMM d")) +
         QStringLiteral(", ") + time->time().toString(QStringLiteral("HH:mm"));
}

// ---------------------------------------------------------------- loading

ShimmerLook shimmerLook(bool light) {
  // The light look is translucent white (alpha 51 and 102, so 20% and 40%), meant to lie over the
  // green header gradient. The other look leaves the colours at the defaults of ShimmerLook.
  if (light)
    return {.edge = QColor(255, 255, 255, 51), .middle = QColor(255, 255, 255, 102), .diagonal = false,
            .minimumWidth = 24};
  return {.diagonal = false, .minimumWidth = 24};
}

namespace {

class GradientBar : public QWidget {
 public:
  explicit GradientBar(QWidget* parent) : QWidget(parent) { setFixedHeight(44); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, QColor(0xFF14532D));
    g.setColorAt(1, QColor(0xFF16A34A));
    QPainterPath path;
    // Rounded only at the top, like the card.
    path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 12), 12, 12);
    // The path runs 12 px past the bottom edge, which puts its lower rounded corners outside the
    // widget. This clip cuts them off and leaves the bottom edge square.
    p.setClipRect(rect());
    p.fillPath(path, g);
  }
};

// Placeholder row with the height, stripe and bottom divider that DwellTableView paints for a real
// row.
class StripedRow : public QWidget {
 public:
  StripedRow(int index, QWidget* parent) : QWidget(parent), index_(index) { setFixedHeight(DwellTableView::kRowHeight); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), index_ % 2 ? kRowOdd : kRowEven);
    p.fillRect(QRect(0, height() - 1, width(), 1), AppTheme::divider);
  }

 private:
  int index_;
};

}  // namespace

TableSkeleton::TableSkeleton(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("tableSkeleton"));
  setProperty("card", true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new GradientBar(this);
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(16, 0, 16, 0);
  h->setSpacing(24);
  h->addWidget(new Shimmer(90, 12, 4, shimmerLook(true), header));
  h->addWidget(new Shimmer(80, 12, 4, shimmerLook(true), header));
  h->addStretch(1);
  h->addWidget(new Shimmer(60, 12, 4, shimmerLook(true), header));
  column->addWidget(header);
  QList<QWidget*> rows;
  for (int i = 0; i < 12; ++i) {
    auto* row = new StripedRow(i, this);
    rows.append(row);
    auto* r = new QHBoxLayout(row);
    r->setContentsMargins(16, 0, 16, 0);
    r->setSpacing(24);
    r->addWidget(new Shimmer(90, 24, 6, shimmerLook(false), row));
    // The two middle bars take spare width in the ratio 2 to 1, up to 120 and 80 px; the stretch
    // after them pushes the last bar to the right edge.
    auto* a = new Shimmer(0, 13, 4, shimmerLook(false), row);
    a->setMaximumWidth(120);
    r->addWidget(a, 2);
    auto* b = new Shimmer(0, 13, 4, shimmerLook(false), row);
    b->setMaximumWidth(80);
    r->addWidget(b, 1);
    r->addStretch(1);
    r->addWidget(new Shimmer(100, 11, 4, shimmerLook(false), row));
    column->addWidget(row);
  }
  column->addStretch(1);
  // A short window shows fewer placeholder rows rather than grow the page.
  showRowsThatFit(this, rows, header->height());
}

SpinnerLook spinnerLook() { return {.arc = AppTheme::primary, .track = AppTheme::withAlpha(AppTheme::primary, 0.2)}; }

// ---------------------------------------------------------------- empty, error

namespace {

// Rounded tile in a 14% tint of the colour with the icon in full colour. Proportions follow the
// size: at 72 px the corner radius is 18 and the icon is 36 px, inset by 18 on each side.
class IconTile : public QWidget {
 public:
  IconTile(LineIcon icon, int size, QColor colour, QWidget* parent)
      : QWidget(parent), icon_(icon), colour_(std::move(colour)) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::withAlpha(colour_, 0.14));
    p.drawRoundedRect(rect(), width() / 4.0, width() / 4.0);
    const qreal s = width() * 0.5;
    paintLineIcon(p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), icon_, colour_);
  }

 private:
  LineIcon icon_;
  QColor colour_;
};

QLabel* styledLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  // The colour goes through a style sheet because that takes precedence over the palette, and the
  // transparent background lets the parent show through.
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(colour)));
  return l;
}

}  // namespace

// The equal stretches above and below keep the group vertically centred at any height.
EmptyState::EmptyState(LineIcon icon, const QString& title, const QString& message, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->addStretch(1);
  column->addWidget(new IconTile(icon, 72, AppTheme::primary, this), 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* t = styledLabel(title, AppTheme::font(20, 700), AppTheme::onSurface, this);
  t->setObjectName(QStringLiteral("emptyTitle"));
  column->addWidget(t, 0, Qt::AlignHCenter);
  column->addSpacing(6);
  auto* m = styledLabel(message, AppTheme::font(14), AppTheme::onSurfaceVariant, this);
  m->setObjectName(QStringLiteral("emptyMessage"));
  m->setAlignment(Qt::AlignCenter);
  column->addWidget(m, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

// An empty onRetry is accepted; the button then does nothing. The callback is kept by the button's
// connection for the life of this widget, so whatever it captures must stay valid that long.
CenteredError::CenteredError(const QString& message, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QHBoxLayout(this);
  outer->addStretch(1);
  auto* box = new QWidget(this);
  box->setMinimumWidth(360);
  box->setMaximumWidth(480);
  // The Maximum policy stops the box from growing taller than its size hint, so the spare height
  // goes to the stretches around it and the box stays centred.
  box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* column = new QVBoxLayout(box);
  column->setSpacing(12);
  column->addWidget(new IconTile(LineIcon::error, 64, AppTheme::error, box), 0, Qt::AlignHCenter);
  column->addWidget(styledLabel(QStringLiteral("Failed to load data"), AppTheme::font(18, 700), AppTheme::onSurface, box),
                    0, Qt::AlignHCenter);
  message_ = new QLabel(message, box);
  message_->setObjectName(QStringLiteral("errorMessage"));
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->setFont(AppTheme::font(13));
  message_->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                                         " padding: 10px 14px;")
                              .arg(AppTheme::css(AppTheme::error), AppTheme::css(AppTheme::withAlpha(AppTheme::error, 0.08)),
                                   AppTheme::css(AppTheme::withAlpha(AppTheme::error, 0.3))));
  // Lets the user select and copy the error text, for instance to pass it on.
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(message_);
  retry_ = new QPushButton(QStringLiteral("Try Again"), box);
  retry_->setIcon(lineIcon(LineIcon::refreshSolid, AppTheme::onPrimary, 18));
  retry_->setCursor(Qt::PointingHandCursor);
  retry_->setStyleSheet(QStringLiteral("QPushButton { padding: 10px 20px; font-size: 14px; }"));
  connect(retry_, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] {
    if (onRetry) onRetry();
  });
  column->addWidget(retry_, 0, Qt::AlignHCenter);
  auto* middle = new QVBoxLayout;
  middle->addStretch(1);
  middle->addWidget(box);
  middle->addStretch(1);
  outer->addLayout(middle);
  outer->addStretch(1);
}

QString CenteredError::message() const { return message_->text(); }

// ---------------------------------------------------------------- tables

QList<QRect> columnRects(const QList<TableColumn>& columns, int width, int height) {
  constexpr int kPad = 16;
  int fixed = 0, flexible = 0;
  for (const TableColumn& c : columns) c.width > 0 ? fixed += c.width : ++flexible;
  // When the fixed columns alone are too wide, the free width stops at 0: flexible columns
  // collapse and the fixed ones run past the right edge rather than shrink.
  const int free = std::max(0, width - 2 * kPad - fixed);
  QList<QRect> out;
  int x = kPad, flexLeft = free;
  for (int i = 0; i < columns.size(); ++i) {
    int w = columns[i].width;
    if (w <= 0) {
      w = flexible > 1 ? free / flexible : flexLeft;
      --flexible;
      flexLeft -= w;
    }
    out.append(QRect(x, 0, w, height));
    x += w;
  }
  return out;
}

TableHeader::TableHeader(QList<TableColumn> columns, QWidget* parent) : QWidget(parent), columns_(std::move(columns)) {
  setFixedHeight(44);
}

// Watches the widget whose width the header's columns must match. Without this the header would
// fall back to its own width and drift out of line once a scroll bar appears.
void TableHeader::followRows(QWidget* rows) {
  rows_ = rows;
  rows->installEventFilter(this);
}

bool TableHeader::eventFilter(QObject* watched, QEvent* event) {
  // The rows can change width while the header does not, as when the scroll bar shows or hides, so
  // the header would get no repaint of its own. The event is observed, not consumed.
  if (watched == rows_ && event->type() == QEvent::Resize) update();
  return QWidget::eventFilter(watched, event);
}

void TableHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, width(), 0);
  g.setColorAt(0, QColor(0xFF14532D));
  g.setColorAt(1, QColor(0xFF16A34A));
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 12), 12, 12);
  p.setClipRect(rect());
  p.fillPath(path, g);
  p.setFont(AppTheme::font(11, 600, 1.0));
  p.setPen(QColor(255, 255, 255, 230));
  // The rows' width: the list's scroll bar takes its share off the right.
  const int rowWidth = rows_ ? rows_->width() : width();
  const QList<QRect> cells = columnRects(columns_, rowWidth, height());
  for (int i = 0; i < columns_.size(); ++i) {
    // A column without a title still takes its width in columnRects(), so skipping it here does
    // not shift the titles after it.
    if (columns_[i].header.isEmpty()) continue;
    // Keeps 8 px free on the right so that a long, elided title does not touch the next one.
    const QRect cell = cells[i].adjusted(0, 0, -8, 0);
    p.drawText(cell, static_cast<int>(columns_[i].align | Qt::AlignVCenter),
               p.fontMetrics().elidedText(label(columns_[i].header), Qt::ElideRight, cell.width()));
  }
}

DwellTableView::DwellTableView(QList<TableColumn> columns, QColor accent, QWidget* parent)
    : QAbstractScrollArea(parent), columns_(std::move(columns)), accent_(std::move(accent)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Without tracking, move events would arrive only while a button is held and hovering would not
  // be noticed.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
  fade_ = new QTimer(this);
  // Roughly 60 steps a second. The timer is not started here: setHovered() starts it, and
  // stepHover() stops it when the fades have settled.
  fade_->setInterval(16);
  connect(fade_, &QTimer::timeout, this, &DwellTableView::stepHover);
  verticalScrollBar()->setSingleStep(kRowHeight / 2);
  useAccessibleTable(this);
}

void DwellTableView::rowsChanged() {
  contentsChanged();
  accessibleTableReset(this);
}

// Maps an accessible column, which counts titled columns only, to the first and last painted
// column it covers; untitled columns are joined to the titled one before them. With titles
// "Plate", "", "Entry", column 0 gives {0, 1} and column 1 gives {2, 2}. An unknown column gives
// {-1, -1}, which callers must check before indexing.
QPair<int, int> DwellTableView::paintedColumns(int column) const {
  int seen = -1;
  for (int i = 0; i < columns_.size(); ++i) {
    if (columns_[i].header.isEmpty() || ++seen != column) continue;
    int last = i;
    while (last + 1 < columns_.size() && columns_[last + 1].header.isEmpty()) ++last;
    return {i, last};
  }
  return {-1, -1};
}

QRect DwellTableView::spanRect(int column, int width, int height) const {
  const auto [first, last] = paintedColumns(column);
  if (first < 0) return {};
  const QList<QRect> cells = columnRects(columns_, width, height);
  return cells[first] | cells[last];
}

QStringList DwellTableView::accessibleColumns() const {
  QStringList out;
  for (const TableColumn& c : columns_)
    if (!c.header.isEmpty()) out.append(c.header);
  return out;
}

// rowTexts() is indexed by painted column, untitled ones included, hence the mapping first. A lone
// dash says little when read aloud, so under the title "Exit" it becomes "No exit".
QString DwellTableView::accessibleCellText(int row, int column) const {
  const int painted = paintedColumns(column).first;
  if (row < 0 || row >= rowCount() || painted < 0) return {};
  const QString text = rowTexts(row).value(painted);
  return text == kDash ? QStringLiteral("No ") + columns_[painted].header.toLower() : text;
}

// Answers in screen coordinates. A row scrolled out of view gives an empty rectangle, while a
// partly visible one gives its full, unclipped rectangle.
QRect DwellTableView::accessibleCellRect(int row, int column) const {
  if (row < 0 || row >= rowCount() || !viewport()->isVisible()) return {};
  const QRect cell =
      spanRect(column, viewport()->width(), kRowHeight).translated(0, row * kRowHeight - verticalScrollBar()->value());
  if (!cell.intersects(viewport()->rect())) return {};
  return QRect(viewport()->mapToGlobal(cell.topLeft()), cell.size());
}

QRect DwellTableView::accessibleHeaderRect(int column) const {
  if (!header_ || !header_->isVisible()) return {};
  // Uses the viewport's width, not the header's, because the header lays out its titles by the
  // rows' width too.
  const QRect cell = spanRect(column, viewport()->width(), header_->height());
  return cell.isEmpty() ? QRect() : QRect(header_->mapToGlobal(cell.topLeft()), cell.size());
}

// Run after a change of row count or of viewport height, since the scroll range depends on both.
// If the rows fit, the range is 0 to 0.
void DwellTableView::contentsChanged() {
  const int total = rowCount() * kRowHeight;
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  // The fades are keyed by row number, and after a data change the same number may be another
  // vehicle. A fade timer still running finds nothing to do at its next step and stops.
  hover_.clear();
  hovered_ = -1;
  viewport()->update();
}

int DwellTableView::rowAt(int y) const {
  const int row = (y + verticalScrollBar()->value()) / kRowHeight;
  // The test on y is needed because integer division rounds toward zero: y = -1 with no scrolling
  // would otherwise count as row 0.
  return y >= 0 && row < rowCount() ? row : -1;
}

// Shared by painting and hit testing, so the clickable area is exactly the visible pill. Text 70
// px wide gives a pill of 90; in a cell of 60 the pill stops at 68 and paintPlate() elides the
// text to the 52 px inside.
QRect DwellTableView::pillRect(const QRect& cell, const QString& plate) const {
  const QFontMetrics fm(AppTheme::font(12, 700, 0.3));
  // The pill may reach into the gap column that follows the plate.
  const int w = std::min(cell.width() + 8, fm.horizontalAdvance(plate) + 20);
  return QRect(cell.left(), cell.center().y() - 14, w, 28);
}

// Position in viewport coordinates, with scrolling applied. An out-of-range row, including the -1
// of "no row", gives an empty rectangle that contains no point, so callers may pass hovered_
// unchecked.
QRect DwellTableView::plateRect(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  const QRect cell = columnRects(columns_, viewport()->width(), kRowHeight).value(0);
  return pillRect(cell, plateOf(row)).translated(0, row * kRowHeight - verticalScrollBar()->value());
}

void DwellTableView::paintPlate(QPainter& p, const QRect& cell, const QString& plate, const QColor& text) const {
  const QRect pill = pillRect(cell, plate);
  p.setPen(Qt::NoPen);
  p.setBrush(AppTheme::primary);
  p.drawRoundedRect(pill, 14, 14);
  const QFont f = AppTheme::font(12, 700, 0.3);
  p.setFont(f);
  p.setPen(text);
  p.drawText(pill.adjusted(8, 0, -8, 0), Qt::AlignCenter,
             QFontMetrics(f).elidedText(plate, Qt::ElideRight, pill.width() - 16));
}

void DwellTableView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const int top = verticalScrollBar()->value();
  const int first = top / kRowHeight;
  // Limits painting to the rows in view, so the cost does not grow with the row count. With no
  // rows this is -1 and the loop does not run.
  const int last = std::min(rowCount() - 1, (top + viewport()->height()) / kRowHeight);
  const QList<QRect> cells = columnRects(columns_, viewport()->width(), kRowHeight);
  for (int row = first; row <= last; ++row) {
    const QRect r(0, row * kRowHeight - top, viewport()->width(), kRowHeight);
    p.fillRect(r, row % 2 ? kRowOdd : kRowEven);
    const qreal h = hover_.value(row, 0.0);
    if (h > 0) {
      p.fillRect(r, AppTheme::withAlpha(AppTheme::primary, 0.06 * h));
      p.fillRect(QRect(r.left(), r.top(), 3, r.height()), AppTheme::withAlpha(accent_, h));
    }
    // bottom() of a QRect is its last pixel row, so the divider lies inside the row and is not
    // covered by the next one.
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), AppTheme::divider);
    QList<QRect> rowCells;
    rowCells.reserve(cells.size());
    for (const QRect& c : cells) rowCells.append(c.translated(0, r.top()));
    // Restoring the painter keeps a pen, font or clip set by a subclass in paintCells() from
    // leaking into the next row.
    p.save();
    paintCells(p, row, rowCells);
    p.restore();
  }
}

void DwellTableView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  contentsChanged();
}

void DwellTableView::mouseMoveEvent(QMouseEvent* e) {
  // Must come before the cursor is chosen, because the plate test below looks at hovered_.
  setHovered(rowAt(e->position().toPoint().y()));
  const QPoint pos = e->position().toPoint();
  viewport()->setCursor(plateRect(hovered_).contains(pos) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void DwellTableView::leaveEvent(QEvent* e) {
  QAbstractScrollArea::leaveEvent(e);
  setHovered(-1);
}

bool DwellTableView::viewportEvent(QEvent* e) {
  // The viewport is a widget of its own, so its Leave arrives here, while leaveEvent() is for the
  // surrounding area. If both come, the second call changes nothing.
  if (e->type() == QEvent::Leave) setHovered(-1);
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const int row = rowAt(help->pos().y());
    if (row >= 0 && plateRect(row).contains(help->pos()))
      QToolTip::showText(help->globalPos(), QStringLiteral("Copy plate number"), viewport());
    else
      QToolTip::hideText();
    return true;
  }
  return QAbstractScrollArea::viewportEvent(e);
}

void DwellTableView::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  const int row = rowAt(pos.y());
  // Acts on the press, not the release, and only for the left button on the pill; the rest of the
  // row does not react to clicks.
  if (e->button() != Qt::LeftButton || row < 0 || !plateRect(row).contains(pos)) return;
  QApplication::clipboard()->setText(plateOf(row));
  AppNotification::showSuccess(this, QStringLiteral("Plate copied"));
}

// Moves the highlight to another row, or to none with -1. The row left behind stays in hover_ so
// that stepHover() can fade it out while the new one fades in.
void DwellTableView::setHovered(int row) {
  if (row == hovered_) return;
  hovered_ = row;
  if (row >= 0 && !hover_.contains(row)) hover_.insert(row, 0.0);
  // Restarts the clock; otherwise the first step after an idle spell would count the whole pause
  // and the highlight would jump to full strength.
  lastStep_ = QDateTime::currentMSecsSinceEpoch();
  if (!fade_->isActive()) fade_->start();
}

void DwellTableView::stepHover() {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // A full fade takes 120 ms whatever the timer's real pace: 16 ms moves it by about 0.13, and a
  // late tick moves it further. The minimum of 1 ms keeps the step positive if the system clock is
  // set back.
  const qreal step = std::max<qint64>(1, now - lastStep_) / 120.0;
  lastStep_ = now;
  bool moving = false;
  for (auto it = hover_.begin(); it != hover_.end();) {
    const qreal target = it.key() == hovered_ ? 1.0 : 0.0;
    it.value() = target > it.value() ? std::min(1.0, it.value() + step) : std::max(0.0, it.value() - step);
    if (it.value() != target) moving = true;
    // Rows that have faded out are dropped, so the map holds just the hovered row and those still
    // fading. erase() returns the next iterator, hence no increment in the loop head.
    if (it.value() == 0.0 && it.key() != hovered_)
      it = hover_.erase(it);
    else
      ++it;
  }
  if (!moving) fade_->stop();
  viewport()->update();
}

// Puts a header above the table in one card, which becomes the table's parent and so owns it. The
// columns must be those the table was built with, or titles and cells will not line up. A table
// that is no scroll area is still placed, but the header then uses its own width.
QFrame* tableCard(const QList<TableColumn>& columns, QWidget* table, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setProperty("card", true);
  card->setObjectName(QStringLiteral("tableCard"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new TableHeader(columns, card);
  column->addWidget(header);
  table->setParent(card);
  if (auto* view = qobject_cast<QAbstractScrollArea*>(table)) header->followRows(view->viewport());
  // Gives the view its header so that accessibleHeaderRect() can report where the titles are;
  // without it that rectangle stays empty.
  if (auto* view = qobject_cast<DwellTableView*>(table)) view->setHeader(header);
  column->addWidget(table, 1);
  return card;
}

}  // namespace korvane::app::dwell_ui
