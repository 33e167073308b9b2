/*
 * Draws the two tabs of the dwell screen: a paged table of visits and a table of the vehicles
 * inside that refreshes on a timer. Each tab listens to its holder's changed signal, and redraw()
 * then picks one view of a stacked layout: a failure first, then loading, then an empty notice or
 * the table. The tables paint their cells from the same texts that rowTexts() returns, by column
 * index. User actions flow the other way: the pager and the error view's retry only call the
 * holder, and the tab changes when the holder signals again.
 */
#include "features/dwell/dwell_tabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "features/dwell/dwell_state.h"
#include "ui/app_theme.h"
#include "ui/accessibility.h"

namespace korvane::app {

using namespace dwell_ui;

namespace {

// Draws one line, centred vertically and cut with an ellipsis. The 12 pixels taken off the right
// keep neighbouring columns apart: a cell 110 wide leaves 98 for the text. The painter keeps the
// font and pen set here.
void drawText(QPainter& p, const QRect& cell, const QString& text, const QFont& font, const QColor& colour,
              Qt::Alignment align = Qt::AlignLeft) {
  p.setFont(font);
  p.setPen(colour);
  const QRect r = cell.adjusted(0, 0, -12, 0);
  p.drawText(r, static_cast<int>(align | Qt::AlignVCenter), QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width()));
}

// Leaves the painter without a pen, so a caller that draws text next has to set one.
void drawDot(QPainter& p, const QPointF& centre, qreal radius, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(centre, radius, radius);
}

// A tab's error view in its stack for `text`: the present one while the
// message stays the same, else a new one in its place.
void keepErrorView(CenteredError*& view, QStackedLayout* stack, const QString& text, std::function<void()> retry,
                   QWidget* parent) {
  // While the view is kept, the retry passed in is dropped and the view goes on using its own.
  // Repeated failures with one message therefore do not rebuild it.
  if (view && view->message() == text) return;
  // deleteLater() keeps the old view alive until control is back in the event loop, so a redraw
  // that its own retry sets off does not destroy it in the middle of the call.
  if (view) view->deleteLater();
  view = new CenteredError(text, std::move(retry), parent);
  stack->addWidget(view);
}

void dropErrorView(CenteredError*& view) {
  if (!view) return;
  view->deleteLater();
  // The null tells keepErrorView() to build a new view at the next failure instead of reading the
  // message of one about to be deleted.
  view = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- visits table

QList<TableColumn> VisitsTableView::columns() {
  // The order is a contract: rowTexts() and paintCells() address these eight columns by index, so
  // a column added or moved here has to change there too. Width 0 marks a flexible column, and the
  // unnamed one is a gap after the plate. The fixed widths add up to 522 pixels; Camera and
  // Location get what is left.
  return {{QStringLiteral("Plate"), 110},
          {QString(), 12},
          {QStringLiteral("Camera"), 0},
          {QStringLiteral("Location"), 0},
          // Room enough for their texts, so the flexible columns keep
          // their headers whole in the narrowest window.
          {QStringLiteral("Entry"), 110},
          {QStringLiteral("Exit"), 110},
          {QStringLiteral("Duration"), 100},
          {QStringLiteral("Status"), 80, Qt::AlignHCenter}};
}

VisitsTableView::VisitsTableView(QWidget* parent) : DwellTableView(columns(), QColor(0xFF16A34A), parent) {
  setObjectName(QStringLiteral("visitsTable"));
  setAccessibleName(QStringLiteral("Visits"));
}

void VisitsTableView::setVisits(QList<DwellVisit> visits) {
  visits_ = std::move(visits);
  // A new page starts at its first row, not at the position scrolled to on the page before.
  verticalScrollBar()->setValue(0);
  rowsChanged();
}

QStringList VisitsTableView::rowTexts(int row) const {
  // The row has to exist, as at() does no fallback. A missing or empty location shows the dash,
  // whereas a duration shows it only when missing. The empty second entry keeps the list in step
  // with the gap column.
  const DwellVisit& v = visits_.at(row);
  return {v.plateNumber,
          QString(),
          v.cameraName,
          v.cameraLocation && !v.cameraLocation->isEmpty() ? *v.cameraLocation : kDash,
          tableTime(v.entryTime),
          tableTime(v.exitTime),
          v.dwellFormatted.value_or(kDash),
          v.isActive ? QStringLiteral("Active") : QStringLiteral("Closed")};
}

void VisitsTableView::paintCells(QPainter& p, int row, const QList<QRect>& cells) const {
  const DwellVisit& v = visits_.at(row);
  const QStringList texts = rowTexts(row);
  paintPlate(p, cells[0], v.plateNumber, AppTheme::onPrimary);
  const QFont body = AppTheme::font(13);
  drawText(p, cells[2], texts[2], body, AppTheme::onSurface);
  drawText(p, cells[3], texts[3], body, AppTheme::onSurfaceVariant);
  drawText(p, cells[4], texts[4], body, AppTheme::primary);
  // The exit text of a visit still open is drawn at half opacity.
  drawText(p, cells[5], texts[5], body, AppTheme::withAlpha(AppTheme::onSurfaceVariant, v.isActive ? 0.5 : 1.0));
  drawText(p, cells[6], texts[6], AppTheme::font(13, 700), AppTheme::primary);

  // Status badge, centred in its column.
  const QRect status = cells[7];
  const QFont badgeFont = AppTheme::font(11, 600);
  // The badge is the text plus 8 pixels on each side, and 10 more for the dot of an active visit.
  // A text 38 wide gives 54 when closed and 64 when active, but the badge never gets wider than
  // its column.
  const int textWidth = QFontMetrics(badgeFont).horizontalAdvance(texts[7]);
  const int dot = v.isActive ? 10 : 0;
  const int w = std::min(status.width(), textWidth + 16 + dot);
  const QRect badge(status.center().x() - w / 2, status.center().y() - 11, w, 22);
  p.setPen(Qt::NoPen);
  p.setBrush(v.isActive ? AppTheme::withAlpha(AppTheme::primary, 0.15) : AppTheme::surfaceContainerHighest);
  p.drawRoundedRect(badge, 11, 11);
  // The dot covers 7 to 13 pixels from the badge's left edge, just before the text area, which
  // starts at 18.
  if (v.isActive) drawDot(p, QPointF(badge.left() + 10, badge.center().y() + 0.5), 3, AppTheme::primary);
  p.setFont(badgeFont);
  p.setPen(v.isActive ? AppTheme::primary : AppTheme::onSurfaceVariant);
  // Takes off what was added for the width: of a badge 64 wide with a dot, 18 go on the left and 8
  // on the right, which leaves the 38 the text needs.
  p.drawText(badge.adjusted(dot + 8, 0, -8, 0), Qt::AlignCenter, texts[7]);
}

// ---------------------------------------------------------------- active table

QList<TableColumn> ActiveTableView::columns() {
  // Five columns, matched by index in rowTexts() and paintCells() below. Camera and Time Inside
  // share the width left by the fixed ones.
  return {{QStringLiteral("Plate"), 110},
          {QString(), 12},
          {QStringLiteral("Camera"), 0},
          {QStringLiteral("Entry Time"), 160},
          {QStringLiteral("Time Inside"), 0}};
}

ActiveTableView::ActiveTableView(QWidget* parent) : DwellTableView(columns(), AppTheme::primary, parent) {
  setObjectName(QStringLiteral("activeTable"));
  setAccessibleName(QStringLiteral("Vehicles inside"));
}

void ActiveTableView::setVehicles(QList<ActiveVehicle> vehicles) {
  // Does not reset the scroll bar as the visits table does: this runs after every timed refresh,
  // and a jump to the top would take the reader's place away each time.
  vehicles_ = std::move(vehicles);
  rowsChanged();
}

QStringList ActiveTableView::rowTexts(int row) const {
  const ActiveVehicle& v = vehicles_.at(row);
  return {v.plateNumber, QString(), v.cameraName, tableTime(v.entryTime), v.dwellFormatted};
}

void ActiveTableView::paintCells(QPainter& p, int row, const QList<QRect>& cells) const {
  const QStringList texts = rowTexts(row);
  paintPlate(p, cells[0], texts[0], Qt::white);
  drawText(p, cells[2], texts[2], AppTheme::font(13), AppTheme::onSurface);
  drawText(p, cells[3], texts[3], AppTheme::font(13), AppTheme::onSurfaceVariant);
  // The dot fills the first 8 pixels of the cell, and the text starts at 16, so a gap of 8 remains
  // between them.
  drawDot(p, QPointF(cells[4].left() + 4, cells[4].center().y() + 0.5), 4, AppTheme::primary);
  drawText(p, cells[4].adjusted(16, 0, 0, 0), texts[4], AppTheme::font(17, 700), AppTheme::primary);
}

// ---------------------------------------------------------------- pager

namespace {

QPushButton* pagerButton(LineIcon icon, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  b->setFixedSize(36, 36);
  b->setCursor(Qt::PointingHandCursor);
  QIcon shown = lineIcon(icon, AppTheme::onSurface, 20);
  const QColor dim(0x9C, 0xA3, 0xAF, 0x66);
  // Sets the disabled look explicitly, since QIcon would otherwise derive one from the normal
  // pixmap. It is requested at a pixel ratio of 2 to stay sharp on dense displays.
  shown.addPixmap(lineIcon(icon, dim, 20).pixmap(QSize(20, 20), 2.0), QIcon::Disabled);
  b->setIcon(shown);
  b->setIconSize(QSize(20, 20));
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 8px; padding: 0; }"
                                  "QPushButton:hover { background: %3; }"
                                  "QPushButton:disabled { background: transparent; border-color: %4; }")
                       .arg(AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::outline),
                            AppTheme::css(AppTheme::primaryContainer), AppTheme::css(AppTheme::divider)));
  return b;
}

}  // namespace

DwellPagination::DwellPagination(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 12, 4, 0);
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("pagerSummary"));
  summary_->setFont(AppTheme::font(13));
  summary_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
  row->addWidget(summary_);
  row->addStretch(1);
  previous_ = pagerButton(LineIcon::chevronLeft, QStringLiteral("pagerPrevious"), this);
  setToolTipName(previous_, QStringLiteral("Previous page"));
  next_ = pagerButton(LineIcon::chevronRight, QStringLiteral("pagerNext"), this);
  setToolTipName(next_, QStringLiteral("Next page"));
  page_ = new QLabel(this);
  page_->setObjectName(QStringLiteral("pagerPage"));
  page_->setFont(AppTheme::font(13, 600));
  page_->setStyleSheet(QStringLiteral("color: %1; padding: 0 8px;").arg(AppTheme::css(AppTheme::onSurface)));
  row->addWidget(previous_);
  row->addWidget(page_);
  row->addWidget(next_);
  // The pager does not count by itself: it asks for a neighbour of current_, which changes only in
  // setState() once the page has arrived.
  connect(previous_, &QPushButton::clicked, this, [this] { emit pageRequested(current_ - 1); });
  connect(next_, &QPushButton::clicked, this, [this] { emit pageRequested(current_ + 1); });
}

void DwellPagination::setState(const DwellVisitsState& s) {
  // Expects a page with at least one visit, because the range starts at offset + 1 and an empty
  // first page would read "1–0"; the tab shows its empty view in that case. Offset 100 with 20
  // visits of 120 gives "Showing 101–120 of 120 visits".
  const int offset = s.filter.offset;
  // "of" counts every matching visit; the page length alone would leave
  // older visits out of reach.
  const int last = std::max(0, std::min(offset + static_cast<int>(s.visits.size()), s.total));
  current_ = s.currentPage();
  summary_->setText(QStringLiteral("Showing %1\u2013%2 of %3 visits").arg(offset + 1).arg(last).arg(s.total));
  page_->setText(QStringLiteral("Page %1 of %2").arg(current_).arg(s.totalPages()));
  previous_->setEnabled(s.hasPrevious());
  next_->setEnabled(s.hasNext());
}

QString DwellPagination::summaryText() const { return summary_->text(); }
QString DwellPagination::pageText() const { return page_->text(); }

// ---------------------------------------------------------------- visits tab

DwellVisitsTab::DwellVisitsTab(DwellVisitsNotifier& holder, QWidget* parent) : QWidget(parent), holder_(holder) {
  setObjectName(QStringLiteral("visitsTab"));
  stack_ = new QStackedLayout(this);
  skeleton_ = new TableSkeleton(this);
  empty_ = new EmptyState(LineIcon::vehicle, QStringLiteral("No visits found"),
                          QStringLiteral("Try adjusting your filters or date range."), this);
  tablePage_ = new QWidget(this);
  auto* column = new QVBoxLayout(tablePage_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  table_ = new VisitsTableView;
  column->addWidget(tableCard(VisitsTableView::columns(), table_, tablePage_), 1);
  pagination_ = new DwellPagination(tablePage_);
  column->addWidget(pagination_);
  // Only asks the holder; the rows and the page number follow through redraw() when it signals.
  connect(pagination_, &DwellPagination::pageRequested, this, [this](int page) { holder_.goToPage(page); });
  stack_->addWidget(skeleton_);
  stack_->addWidget(empty_);
  stack_->addWidget(tablePage_);
  connect(&holder_, &StateHolderBase::changed, this, &DwellVisitsTab::redraw);
  // The holder is shared and may have its data already, in which case no signal would come to fill
  // a newly built tab. All views have to be in the stack before this call, as it selects one of
  // them.
  redraw();
}

void DwellVisitsTab::show(View view) {
  view_ = view;
  // Leaving the error state discards its view, so the next failure gets a new one. For View::error
  // itself, keepErrorView() has to run first, or there would be no widget to select.
  if (view != View::error) dropErrorView(error_);
  switch (view) {
    case View::skeleton: stack_->setCurrentWidget(skeleton_); break;
    case View::empty: stack_->setCurrentWidget(empty_); break;
    case View::table: stack_->setCurrentWidget(tablePage_); break;
    case View::error: stack_->setCurrentWidget(error_); break;
  }
}

void DwellVisitsTab::redraw() {
  // A failed load shows its error at once, also while retries run behind it.
  if (const ErrorPtr& failure = holder_.failure()) {
    const QString text = failure->displayText();
    keepErrorView(error_, stack_, text, [this] { holder_.refresh(); }, this);
    return show(View::error);
  }
  if (holder_.isLoading()) return show(View::skeleton);
  // With failure and loading ruled out above, the state holds a value, which the dereference
  // relies on.
  const DwellVisitsState& s = *holder_.value();
  if (s.visits.isEmpty() && s.filter.offset > 0) {
    // Visits went away under a later page (a camera deleted with its log):
    // step back to the last page there is rather than showing "No visits
    // found" without a pager. The page only ever goes down, so this ends.
    const int last = s.total > 0 ? s.totalPages() : 1;
    // With 50 per page, an empty page at offset 100 and a total of 60 goes from page 3 to page 2.
    // If the answer lacks a total, readVisitsState() sets it to the offset, 100, which also leads
    // to page 2. When the total still claims the current page exists, nothing is requested and the
    // empty view shows.
    if (last < s.currentPage()) {
      holder_.goToPage(last);
      // No view is chosen here, since goToPage() starts a load whose signals bring redraw() back.
      return;
    }
  }
  if (s.visits.isEmpty()) return show(View::empty);
  table_->setVisits(s.visits);
  pagination_->setState(s);
  show(View::table);
}

// ---------------------------------------------------------------- active tab

DwellActiveTab::DwellActiveTab(DwellActiveNotifier& holder, std::chrono::milliseconds interval, QWidget* parent)
    : QWidget(parent), holder_(holder) {
  setObjectName(QStringLiteral("activeTab"));
  stack_ = new QStackedLayout(this);
  spinner_ = new QWidget(this);
  auto* centre = new QVBoxLayout(spinner_);
  // The wrapper page fills the stack and its layout keeps the spinner at 36 pixels in the middle.
  centre->addWidget(new ArcSpinner(36, spinnerLook(), spinner_), 0, Qt::AlignCenter);
  empty_ = new EmptyState(LineIcon::sensorsDot, QStringLiteral("No active vehicles"),
                          QStringLiteral("Vehicles currently inside will appear here in real time."), this);
  tablePage_ = new QWidget(this);
  auto* column = new QVBoxLayout(tablePage_);
  column->setContentsMargins(0, 0, 0, 0);
  table_ = new ActiveTableView;
  column->addWidget(tableCard(ActiveTableView::columns(), table_, tablePage_));
  stack_->addWidget(spinner_);
  stack_->addWidget(empty_);
  stack_->addWidget(tablePage_);
  connect(&holder_, &StateHolderBase::changed, this, &DwellActiveTab::redraw);
  // Shows what the shared holder has now; the first timed refresh comes only after a whole
  // interval.
  redraw();

  // The timer dies with the tab: switching away stops the refreshes.
  timer_ = new QTimer(this);
  timer_->setInterval(interval);
  // Ticks whatever view is shown, so an error or empty view is also replaced once a refresh brings
  // vehicles.
  connect(timer_, &QTimer::timeout, this, [this] { holder_.refresh(); });
  timer_->start();
}

void DwellActiveTab::show(View view) {
  view_ = view;
  // As in the visits tab, an error view has to be in place before View::error is shown, and any
  // other view discards it.
  if (view != View::error) dropErrorView(error_);
  switch (view) {
    case View::spinner: stack_->setCurrentWidget(spinner_); break;
    case View::empty: stack_->setCurrentWidget(empty_); break;
    case View::table: stack_->setCurrentWidget(tablePage_); break;
    case View::error: stack_->setCurrentWidget(error_); break;
  }
}

void DwellActiveTab::redraw() {
  // A failed load shows its error at once, also while retries run behind it.
  if (const ErrorPtr& failure = holder_.failure()) {
    const QString text = failure->displayText();
    keepErrorView(error_, stack_, text, [this] { holder_.refresh(); }, this);
    return show(View::error);
  }
  // Reloads count as loading too, so the spinner takes the table's place although value() still
  // holds the last vehicles.
  if (holder_.isLoading()) return show(View::spinner);
  const QList<ActiveVehicle>& vehicles = *holder_.value();
  if (vehicles.isEmpty()) return show(View::empty);
  table_->setVehicles(vehicles);
  show(View::table);
}

}  // namespace korvane::app
