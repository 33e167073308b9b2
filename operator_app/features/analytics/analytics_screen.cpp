/*
 * Shows the analytics holder's state as a loading skeleton or as content, and within the content
 * as a table, an empty note or an error. Input from the filter bar, the pager and the buttons goes
 * to the holder as a new request and comes back through its changed signal to redraw(), so the
 * callbacks never update the table themselves. The camera list and the dwell holder feed the bar
 * and the last figure through signals of their own. The details dialog is built from a single log
 * entry, and an export runs on after the dialog that started it.
 */
#include "features/analytics/analytics_screen.h"

#include "ui/shimmer.h"

#include <QEasingCurve>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/app_context.h"
#include "features/analytics/filter_bar.h"
#include "features/analytics/log_icons.h"
#include "features/analytics/log_images.h"
#include "features/analytics/log_table.h"
#include "features/cameras/camera_list_state.h"
#include "features/dwell/dwell_state.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/wrap_layouts.h"

namespace korvane::app {
namespace {

const QColor kDarkGreen{0xFF16A34A};

// The transparent background lets the surface painted by the parent show through. A later
// setStyleSheet() on the label replaces this sheet whole, colour included.
QLabel* text(const QString& t, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(t, parent);
  l->setFont(font);
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(colour)));
  return l;
}

QFont mono(int px) {
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  // The hint makes Qt pick another fixed-width font where the named one is not installed.
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(px);
  return f;
}

// The disabled look is part of the sheet because the export button is switched off while an export
// runs; darker(150) divides the fill's brightness by 1.5.
QPushButton* filledButton(const QString& label, LineIcon icon, const QColor& fill, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setIcon(logIcon(icon, Qt::white));
  b->setCursor(Qt::PointingHandCursor);
  b->setFixedHeight(44);
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; "
                                  "padding: 0 18px; font-weight: 600; }"
                                  "QPushButton:disabled { background: %2; color: rgba(255, 255, 255, 180); }")
                       .arg(AppTheme::css(fill), AppTheme::css(fill.darker(150))));
  return b;
}

}  // namespace

// One key figure: a top stripe and an icon tile in its accent colour, the
// title in capitals, the value large.
class LogKpiCard : public QFrame {
 public:
  LogKpiCard(const QString& title, LineIcon icon, QWidget* parent) : QFrame(parent), icon_(icon) {
    setMinimumHeight(100);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 14);
    row->setSpacing(12);
    auto* col = new QVBoxLayout;
    col->setSpacing(6);
    auto* t = text(title.toUpper(), AppTheme::font(11, 700, 0.8), AppTheme::onSurfaceVariant, this);
    col->addWidget(t);
    value_ = text(QString(), AppTheme::font(26, 700), AppTheme::onSurface, this);
    value_->setObjectName(QStringLiteral("kpiValue"));
    col->addWidget(value_);
    row->addLayout(col, 1);
    tile_ = new QLabel(this);
    tile_->setFixedSize(40, 40);
    tile_->setAlignment(Qt::AlignCenter);
    row->addWidget(tile_, 0, Qt::AlignTop);
    // Comes last because setAccent() draws into tile_, which must exist by then. The colour holds
    // until the first set().
    setAccent(AppTheme::primary);
  }
  QLabel* value() const { return value_; }
  void set(const QString& v, const QColor& accent) {
    value_->setText(v);
    // "—" is read as a glyph or not at all.
    value_->setAccessibleName(v == kNoValue ? QStringLiteral("No value") : QString());
    setAccent(accent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The path returned by paintCard() becomes the clip, so the ends of the 3-pixel stripe follow
    // the card's outline instead of sticking out at the corners.
    p.setClipPath(AppTheme::paintCard(p, rect(), AppTheme::surface, AppTheme::outline));
    p.fillRect(QRect(0, 0, width(), 3), accent_);
  }

 private:
  void setAccent(const QColor& c) {
    accent_ = c;
    tile_->setPixmap(lineIconPixmap(icon_, c, 22));
    tile_->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;")
                             .arg(AppTheme::css(QColor(c.red(), c.green(), c.blue(), 38))));
    // The tile repaints itself when its pixmap changes, but the stripe is drawn in paintEvent()
    // and needs this call to take the new colour.
    update();
  }
  LineIcon icon_;
  QLabel* value_;
  QLabel* tile_;
  QColor accent_;
};

namespace {

// The placeholders take what their layout gives them.
Shimmer* shimmer(int width, int height, int radius, QWidget* parent) {
  return new Shimmer(width, height, radius, {.expanding = false}, parent);
}

// Imitates the content's layout with placeholders: a row of cards, a bar, and a table with header,
// rows and footer. It is built once and only shown or hidden afterwards, so it holds no data.
QWidget* buildSkeleton(QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("loadingSkeleton"));
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(16);
  auto* cards = new QHBoxLayout;
  cards->setSpacing(12);
  for (int i = 0; i < 4; ++i) cards->addWidget(shimmer(0, 100, 12, w), 1);
  col->addLayout(cards);
  col->addWidget(shimmer(0, 40, 10, w));
  auto* table = new QFrame(w);
  table->setObjectName(QStringLiteral("skeletonTable"));
  table->setStyleSheet(QStringLiteral("#skeletonTable { background: %1; border: 1px solid %2; border-radius: 12px; }")
                           .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline)));
  auto* t = new QVBoxLayout(table);
  t->setContentsMargins(1, 1, 1, 1);
  t->setSpacing(0);
  auto* header = new QWidget(table);
  header->setFixedHeight(48);
  header->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:1 %2); "
                                       "border-top-left-radius: 12px; border-top-right-radius: 12px;")
                            .arg(AppTheme::css(AppTheme::primaryContainer), AppTheme::css(kDarkGreen)));
  t->addWidget(header);
  // Collected for showRowsThatFit() below. The height passed there is what the frame needs besides
  // its rows: 2 for the edges, 48 for the header and 14 + 30 + 14 for the footer, 108 together. A
  // change to any of these sizes must be repeated in that sum.
  QList<QWidget*> rows;
  for (int i = 0; i < 10; ++i) {
    auto* row = new QWidget(table);
    rows.append(row);
    row->setObjectName(QStringLiteral("skeletonRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QStringLiteral("#skeletonRow { background: %1; }")
                           .arg(AppTheme::css(i % 2 == 0 ? AppTheme::surface : QColor(0xFF12291A))));
    row->setFixedHeight(56);
    auto* r = new QHBoxLayout(row);
    r->setContentsMargins(20, 0, 12, 0);
    r->setSpacing(12);
    // The stretch factors 3, 3, 2, 2 and 1 divide what the other items, gaps and margins leave:
    // 770 pixels become 210, 210, 140, 140 and 70.
    r->addWidget(shimmer(0, 14, 4, row), 3);
    r->addWidget(shimmer(0, 14, 4, row), 3);
    r->addWidget(shimmer(40, 40, 6, row));
    r->addWidget(shimmer(40, 40, 6, row));
    r->addWidget(shimmer(0, 22, 6, row), 2);
    r->addWidget(shimmer(0, 14, 4, row), 2);
    r->addWidget(shimmer(0, 14, 4, row), 1);
    r->addWidget(shimmer(24, 24, 6, row));
    t->addWidget(row);
  }
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(20, 14, 16, 14);
  footer->addWidget(shimmer(180, 14, 4, table));
  footer->addStretch(1);
  footer->addWidget(shimmer(200, 30, 8, table));
  t->addLayout(footer);
  t->addStretch(1);
  // A short window shows fewer placeholder rows rather than grow the page:
  // the frame's edges, the header and the footer stay.
  showRowsThatFit(table, rows, 2 + 48 + 14 + 30 + 14);
  col->addWidget(table, 1);
  return w;
}

}  // namespace

AnalyticsScreen::AnalyticsScreen(AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), holder_(analyticsProvider(ctx)) {
  setObjectName(QStringLiteral("analyticsScreen"));
  pages_ = new QStackedLayout(this);
  skeleton_ = buildSkeleton(this);
  content_ = new QWidget(this);
  // Gives the skeleton the same 24-pixel margins as the content, so the edges do not jump when the
  // pages switch.
  auto* skeletonHolder = new QWidget(this);
  auto* sh = new QVBoxLayout(skeletonHolder);
  sh->setContentsMargins(24, 24, 24, 24);
  sh->addWidget(skeleton_);
  // The order of these two calls fixes the page numbers redraw() uses: 0 for the skeleton, 1 for
  // the content.
  pages_->addWidget(skeletonHolder);
  pages_->addWidget(content_);

  auto* col = new QVBoxLayout(content_);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(16);

  // The figures wrap into rows rather than cut their texts in a narrow window.
  auto* kpis = new TileGridLayout(12);
  // redrawFigures() fills the cards by position, so the order here must match its indexes 0 to 4.
  const QList<QPair<QString, LineIcon>> titles = {{QStringLiteral("Total Detections"), LineIcon::sensors},
                                                 {QStringLiteral("Unique Plates"), LineIcon::plate},
                                                 {QStringLiteral("Avg Confidence"), LineIcon::speed},
                                                 {QStringLiteral("In / Out"), LineIcon::arrowDown},
                                                 {QStringLiteral("Active Now"), LineIcon::vehicle}};
  for (const auto& [t, icon] : titles) {
    auto* card = new LogKpiCard(t, icon, content_);
    cards_ << card;
    kpis->addWidget(card);
  }
  col->addLayout(kpis);

  // A bar built again shows what the holder really queries: its newest
  // query, whose answer the table shows next.
  const auto& requested = holder_.requested();
  const FilterBarSelection initial =
      requested ? FilterBarSelection::of(requested->filter, requested->period) : FilterBarSelection{};
  bar_ = new FilterBar(ctx.scheduler(), ctx.clock(), initial, content_);
  exportButton_ = filledButton(QStringLiteral("Export"), LineIcon::download, kDarkGreen, nullptr);
  exportButton_->setObjectName(QStringLiteral("exportButton"));
  connect(exportButton_, &QPushButton::clicked, this, &AnalyticsScreen::showExportDialog);
  bar_->setTrailing(exportButton_);
  bar_->onQuickFilter = [this](QuickFilter q) { holder_.applyQuickFilter(q); };
  bar_->onCameraChanged = [this](std::optional<qint64> id) { holder_.updateFilter(LogFilterUpdate::camera(id)); };
  bar_->onPlateSearch = [this](const QString& t) { holder_.updateFilter(LogFilterUpdate::plate(t)); };
  bar_->onDateRange = [this](std::optional<QDate> s, std::optional<QDate> e) {
    // The days as the rows show them: midnights on the stamps' clock.
    auto midnight = [](const std::optional<QDate>& d) {
      // A missing day stays missing, so a range can be open on one side. Both ends go as the start
      // of their day: 3 to 5 March passes the midnights that begin the 3rd and the 5th.
      return d ? std::optional<QDateTime>(stampDayStart(*d)) : std::nullopt;
    };
    holder_.updateFilter(LogFilterUpdate::range(midnight(s), midnight(e)));
  };
  bar_->onClear = [this] { holder_.updateFilter(LogFilterUpdate::clear()); };
  col->addWidget(bar_);

  // Holds the table, the empty note and the error view. redraw() picks among them by widget and
  // not by number, so their order here does not matter.
  views_ = new QStackedLayout;
  table_ = new LogTable(ctx, content_);
  table_->onRowTap = [this](const LogEntry& e) { showLogDetails(e); };
  table_->onNextPage = [this] { holder_.loadNextPage(); };
  table_->onPreviousPage = [this] { holder_.loadPreviousPage(); };
  views_->addWidget(table_);

  empty_ = new QWidget(content_);
  empty_->setObjectName(QStringLiteral("emptyState"));
  {
    auto* e = new QVBoxLayout(empty_);
    e->addStretch(1);
    emptyIcon_ = new QLabel(empty_);
    emptyIcon_->setAlignment(Qt::AlignCenter);
    e->addWidget(emptyIcon_);
    emptyTitle_ = text(QString(), AppTheme::font(AppTheme::titleLarge), AppTheme::onSurface, empty_);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    e->addWidget(emptyTitle_);
    emptyText_ = text(QString(), AppTheme::font(14), AppTheme::onSurfaceVariant, empty_);
    emptyText_->setAlignment(Qt::AlignCenter);
    e->addWidget(emptyText_);
    clearFilters_ = new QPushButton(QStringLiteral("Clear Filters"), empty_);
    clearFilters_->setObjectName(QStringLiteral("emptyClearFilters"));
    clearFilters_->setProperty("variant", QStringLiteral("outlined"));
    clearFilters_->setCursor(Qt::PointingHandCursor);
    // redraw() never writes the holder's filter back into the bar, so the bar is reset here as
    // well; otherwise it would go on showing filters that no longer apply.
    connect(clearFilters_, &QPushButton::clicked, this, [this] {
      bar_->resetSelections();
      holder_.updateFilter(LogFilterUpdate::clear());
    });
    e->addSpacing(8);
    e->addWidget(clearFilters_, 0, Qt::AlignCenter);
    // One part of the spare height goes above and two below: of 300 pixels, 100 are above, which
    // puts the block a little higher than the middle.
    e->addStretch(2);
  }
  views_->addWidget(empty_);

  error_ = new QWidget(content_);
  error_->setObjectName(QStringLiteral("errorView"));
  {
    auto* outer = new QHBoxLayout(error_);
    auto* box = new QWidget(error_);
    box->setMaximumWidth(480);
    auto* e = new QVBoxLayout(box);
    e->setSpacing(14);
    e->addStretch(1);
    auto* icon = new QLabel(box);
    // Twice the 36-pixel radius in the sheet below, which turns the square into a circle; change
    // both together.
    icon->setFixedSize(72, 72);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(lineIconPixmap(LineIcon::error, AppTheme::error, 36));
    // fromRgba() is needed for the tint, since QColor's constructor from a QRgb ignores the alpha
    // byte. 0x26 is 38 of 255, about 15 percent, the same strength as the icon tiles of the
    // figures.
    icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 36px;")
                            .arg(AppTheme::css(QColor::fromRgba(0x26EF4444))));
    e->addWidget(icon, 0, Qt::AlignCenter);
    auto* title = text(QStringLiteral("Failed to load logs"), AppTheme::font(AppTheme::titleLarge), AppTheme::onSurface, box);
    title->setAlignment(Qt::AlignCenter);
    e->addWidget(title);
    errorText_ = text(QString(), AppTheme::font(13), AppTheme::error, box);
    errorText_->setObjectName(QStringLiteral("errorText"));
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignCenter);
    // Replaces the sheet that text() has set, so the text colour is given again here.
    errorText_->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 10px; padding: 12px;")
                                  .arg(AppTheme::css(AppTheme::error), AppTheme::css(QColor::fromRgba(0x1AEF4444)),
                                       AppTheme::css(QColor::fromRgba(0x4DEF4444))));
    e->addWidget(errorText_);
    auto* retry = filledButton(QStringLiteral("Try Again"), LineIcon::refresh, AppTheme::primary, box);
    retry->setObjectName(QStringLiteral("tryAgain"));
    connect(retry, &QPushButton::clicked, this, [this] { holder_.refresh(); });
    e->addWidget(retry, 0, Qt::AlignCenter);
    e->addStretch(2);
    outer->addStretch(1);
    // The box gets three of five parts of the width, but no more than its 480-pixel maximum: a
    // view 600 wide gives it about 360, and a view 1000 wide gives it 480 instead of 600.
    outer->addWidget(box, 3);
    outer->addStretch(1);
  }
  views_->addWidget(error_);
  col->addLayout(views_, 1);

  // Each holder redraws only the part that depends on it. This screen is the receiver in all three
  // connections, so they end with it even when a holder lives on.
  connect(&holder_, &StateHolderBase::changed, this, &AnalyticsScreen::redraw);
  auto& cameras = cameraListProvider(ctx_);
  connect(&cameras, &StateHolderBase::changed, this, &AnalyticsScreen::redrawCameras);
  auto& active = dwellActiveProvider(ctx_);
  connect(&active, &StateHolderBase::changed, this, &AnalyticsScreen::redrawFigures);
  // The holders may already have their data, for which no further signal comes, so both draws run
  // once by hand. They use the bar, the cards and the views, and therefore stand after all of
  // these are built.
  redrawCameras();
  redraw();
}

AnalyticsScreen::~AnalyticsScreen() = default;

QList<QLabel*> AnalyticsScreen::figureValues() const {
  QList<QLabel*> out;
  for (LogKpiCard* c : cards_) out << c->value();
  return out;
}

void AnalyticsScreen::redrawCameras() { bar_->setCameras(cameraListProvider(ctx_).cameras()); }

// Chooses what is visible from the holder's state alone. Without a value there has been no state
// to show yet and the skeleton stays; with one, the figures are renewed first and then one of the
// three views is chosen.
void AnalyticsScreen::redraw() {
  if (!holder_.value()) {
    pages_->setCurrentIndex(0);
    return;
  }
  pages_->setCurrentIndex(1);
  const AnalyticsState& s = *holder_.value();
  redrawFigures();
  if (s.isLoading) return;  // the current content stays until the answer
  // Tested before the empty case, because a failed load may also leave no rows and would then look
  // like a search without results.
  if (s.error) {
    errorText_->setText(*s.error);
    views_->setCurrentWidget(error_);
  } else if (s.logs().isEmpty()) {
    // Tells an empty log from a search that found nothing. Only the second offers the clear
    // button, since without filters there is nothing to clear.
    const bool filtered = s.filter.hasFilters();
    emptyIcon_->setPixmap(lineIconPixmap(filtered ? LineIcon::search : LineIcon::analytics, AppTheme::onSurfaceVariant, 56));
    emptyTitle_->setText(filtered ? QStringLiteral("No results found") : QStringLiteral("No detections yet"));
    emptyText_->setText(filtered ? QStringLiteral("Try adjusting your filters or broaden the date range.")
                                 : QStringLiteral("Start a camera to begin detecting and logging license plates."));
    clearFilters_->setVisible(filtered);
    views_->setCurrentWidget(empty_);
  } else {
    table_->setPage({s.logs(), s.total(), s.currentPage(), s.totalPages(), s.hasMore()});
    views_->setCurrentWidget(table_);
  }
}

void AnalyticsScreen::redrawFigures() {
  // redraw() has made this test already, but the dwell holder's signal also leads here and can
  // arrive before the first answer to the log query.
  if (!holder_.value()) return;
  const AnalyticsState& s = *holder_.value();
  // The total covers the whole query, while the next three figures see only the rows loaded now: a
  // page of 20 rows out of 340 detections shows 340 beside at most 20 unique plates.
  const QList<LogEntry> logs = s.logs();
  const LogPageFigures f = LogPageFigures::of(logs);
  cards_[0]->set(QString::number(s.total()), AppTheme::primary);
  cards_[1]->set(QString::number(f.uniquePlates), kDarkGreen);
  // An average of 0.873 becomes "87.3%". Without an average there are two cases: no rows at all
  // show "0.0%", while rows that give no average show the no-value sign.
  cards_[2]->set(f.averageConfidence ? QString::number(*f.averageConfidence * 100.0, 'f', 1) + QLatin1Char('%')
                                     : (logs.isEmpty() ? QStringLiteral("0.0%") : kNoValue),
                 AppTheme::primary);
  cards_[3]->set(QStringLiteral("%1 / %2").arg(f.in).arg(f.out), AppTheme::primary);
  const auto& active = dwellActiveProvider(ctx_);
  // A value kept from before an error is not shown, because it may be out of date; the card then
  // has the no-value sign. A count of 0 is a real answer and is shown as a number, only in the
  // paler colour.
  if (active.hasValue() && !active.hasError()) {
    const int n = static_cast<int>(active.value()->size());
    cards_[4]->set(QString::number(n), n > 0 ? AppTheme::primary : AppTheme::hint);
  } else {
    cards_[4]->set(kNoValue, AppTheme::hint);
  }
}

void AnalyticsScreen::showLogDetails(const LogEntry& entry) {
  auto* d = new LogDetailsDialog(ctx_, entry, window());
  details_ = d;
  openDialog(d);
}

void AnalyticsScreen::showExportDialog() {
  const auto& state = holder_.value();
  // Before the first answer, without a response and with a total of 0, there is nothing to export,
  // and the three cases end in the same warning. The test for a state comes first because the
  // others read through it.
  if (!state || !state->response || state->total() == 0) {
    AppNotification::showWarning(this, QStringLiteral("No logs to export."));
    return;
  }
  // The dialog belongs to the window and not to this screen, so the screen can be destroyed while
  // the dialog is open. The callback then finds self null and does nothing, as it also does when
  // no choice is passed.
  QPointer<AnalyticsScreen> self(this);
  // A screen merely hidden (the dwell view shown meanwhile) still exports.
  auto* d = new ExportDialog(ctx_, state->total(), state->filter, [self](std::optional<ExportChoice> c) {
    if (self && c) self->performExport(c->filter, c->format);
  }, window());
  exportDialog_ = d;
  openDialog(d);
}

// Changes the flag, the button's text and its icon together. The disabled button keeps the user
// from starting a second export while one is running, so each path that switches it on must also
// switch it off.
void AnalyticsScreen::setExporting(bool on) {
  exporting_ = on;
  exportButton_->setEnabled(!on);
  exportButton_->setText(on ? QStringLiteral("Exporting\u2026") : QStringLiteral("Export"));
  exportButton_->setIcon(on ? logIcon(LineIcon::refresh, Qt::white) : logIcon(LineIcon::download, Qt::white));
}

void AnalyticsScreen::performExport(const LogQueryFilter& filter, const QString& format) {
  setExporting(true);
  QPointer<AnalyticsScreen> self(this);
  // This service object is a temporary that ends with the statement, so the running export cannot
  // depend on it afterwards; the result comes through the callback.
  ExportService(ctx_.http(), ctx_.clock())
      .exportLogs(filter, format, {}, this, [self](Result<QString> r) {
        // Hidden is not gone: the flag is cleared and the toast shown either way.
        if (!self) return;
        // value() may be read only when ok() is true, because a failed Result holds no value. Both
        // outcomes go on to enable the button again.
        if (r.ok())
          AppNotification::showSuccess(self, QStringLiteral("Export completed!\nSaved to: ") + r.value(),
                                       std::chrono::seconds(6));
        else
          AppNotification::showError(self, QStringLiteral("Export failed: ") + r.error()->displayText());
        self->setExporting(false);
      });
}

// ---------------------------------------------------------------------------

QList<QPair<QString, QString>> LogDetailsDialog::infoRows(const LogEntry& e) {
  QList<QPair<QString, QString>> rows;
  rows << qMakePair(QStringLiteral("Plate Number"), e.plateNumber);
  rows << qMakePair(QStringLiteral("Camera"), QStringLiteral("%1 (#%2)").arg(e.cameraName).arg(e.cameraId));
  // An absent location and an empty one are treated alike: the row is left out rather than shown
  // blank.
  if (e.cameraLocation && !e.cameraLocation->isEmpty()) rows << qMakePair(QStringLiteral("Location"), *e.cameraLocation);
  rows << qMakePair(QStringLiteral("Confidence"), e.confidencePercentage());
  rows << qMakePair(QStringLiteral("Direction"), e.directionDisplay());
  rows << qMakePair(QStringLiteral("Timestamp"), e.timestampDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  // The row appears only above three files: 3 images add nothing, 4 add "4 file(s)".
  if (e.imagePaths.size() > 3)
    rows << qMakePair(QStringLiteral("Total Images"), QStringLiteral("%1 file(s)").arg(e.imagePaths.size()));
  return rows;
}

bool LogDetailsDialog::hasImages(const LogEntry& e) {
  // A plate path that is present but empty counts as no image. buildContent() repeats both tests
  // for the single cards, so its heading appears exactly when at least one card follows; keep the
  // conditions in step.
  return (e.plateImagePath && !e.plateImagePath->isEmpty()) || !e.imagePaths.isEmpty();
}

namespace {

// Loads the picture while the card is being built. If that fails, the card keeps its size and
// shows the icon with a note, so a missing file does not stop the dialog from opening.
QWidget* imageCard(AppContext& ctx, const QString& label, LineIcon icon, const QString& path, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("imageCard"));
  card->setStyleSheet(QStringLiteral("#imageCard { background: %1; border: 1px solid %2; border-radius: 10px; }")
                          .arg(AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::outline)));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(12, 10, 12, 10);
  col->setSpacing(8);
  col->addWidget(text(label, AppTheme::font(13, 600), AppTheme::onSurface, card));
  auto* frame = new QLabel(card);
  frame->setObjectName(QStringLiteral("imageFrame"));
  frame->setFixedHeight(180);
  frame->setMinimumWidth(0);
  // Ignoring the width hint keeps a wide picture from stretching its card, so two cards side by
  // side can share the row evenly.
  frame->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  frame->setAlignment(Qt::AlignCenter);
  frame->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; color: %2;")
                           .arg(AppTheme::css(AppTheme::appBarBackground), AppTheme::css(AppTheme::hint)));
  if (auto pm = loadLogImage(ctx, path)) {
    // Fits the picture into 250 by 176, which leaves 2 pixels above and below in the 180-pixel
    // frame. 1000 by 500 becomes 250 by 125, and 400 by 800 becomes 88 by 176; smaller pictures
    // are enlarged in the same way.
    frame->setPixmap(pm->scaled(250, 176, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    frame->setProperty("loaded", true);
  } else {
    auto* inner = new QVBoxLayout(frame);
    auto* i = new QLabel(frame);
    i->setPixmap(lineIconPixmap(icon, AppTheme::hint, 40));
    i->setAlignment(Qt::AlignCenter);
    i->setStyleSheet(QStringLiteral("background: transparent;"));
    inner->addStretch(1);
    inner->addWidget(i);
    auto* t = text(QStringLiteral("Image not found"), AppTheme::font(12), AppTheme::hint, frame);
    t->setObjectName(QStringLiteral("imageNotFound"));
    t->setAlignment(Qt::AlignCenter);
    inner->addWidget(t);
    inner->addStretch(1);
    frame->setProperty("loaded", false);
  }
  col->addWidget(frame);
  auto* name = text(QString(), mono(11), AppTheme::onSurfaceVariant, card);
  name->setObjectName(QStringLiteral("imageFileName"));
  const QString file = logImageFileName(path);
  name->setToolTip(file);
  // Cutting in the middle keeps the beginning of the name and its extension readable, and the
  // tooltip has the full name. The width is measured with the label's own font, so the font must
  // be set before this line.
  name->setText(QFontMetrics(name->font()).elidedText(file, Qt::ElideMiddle, 240));
  col->addWidget(name);
  return card;
}

}  // namespace

// Called while the dialog's base class is not yet constructed, so it must work from its arguments
// and use no member of the dialog. The widget it returns has no parent and is handed to
// BaseDialog.
QWidget* LogDetailsDialog::buildContent(AppContext& ctx, const LogEntry& e) {
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 8);
  col->setSpacing(12);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(w);
  icon->setPixmap(lineIconPixmap(LineIcon::document, AppTheme::primary, 20));
  head->addWidget(icon);
  auto* id = text(e.logId, mono(12), AppTheme::onSurfaceVariant, w);
  id->setObjectName(QStringLiteral("detailsLogId"));
  id->setTextInteractionFlags(Qt::TextSelectableByMouse);
  head->addWidget(id, 1);
  col->addLayout(head);
  if (hasImages(e)) {
    col->addWidget(text(QStringLiteral("Captured Images"), AppTheme::font(15, 600), AppTheme::onSurface, w));
    auto* images = new QHBoxLayout;
    images->setSpacing(16);
    if (e.plateImagePath && !e.plateImagePath->isEmpty())
      images->addWidget(imageCard(ctx, QStringLiteral("Plate"), LineIcon::plate, *e.plateImagePath, w), 1);
    // Only the first path gets a card, and first() needs a list that is not empty. With the same
    // stretch as the plate card, the two share the row equally, and one alone takes it all.
    if (!e.imagePaths.isEmpty())
      images->addWidget(imageCard(ctx, QStringLiteral("Vehicle"), LineIcon::vehicle, e.imagePaths.first(), w), 1);
    col->addLayout(images);
  }
  col->addWidget(text(QStringLiteral("Detection Information"), AppTheme::font(15, 600), AppTheme::onSurface, w));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  int r = 0;
  for (const auto& [label, value] : infoRows(e)) {
    auto* l = text(label, AppTheme::font(13), AppTheme::onSurfaceVariant, w);
    l->setFixedWidth(120);
    grid->addWidget(l, r, 0);
    auto* v = text(value, AppTheme::font(13, 600), AppTheme::onSurface, w);
    v->setObjectName(QStringLiteral("detailsValue"));
    // The sign for a missing value says little when read aloud, so the label is used instead: a
    // missing confidence is announced as "No confidence".
    if (value == kNoValue) v->setAccessibleName(QStringLiteral("No ") + label.toLower());
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(v, r, 1);
    ++r;
  }
  // The label column is held at 120 pixels by its widgets, so the extra width goes to the values.
  grid->setColumnStretch(1, 1);
  col->addLayout(grid);
  return w;
}

// The content is built from the argument because entry_ is set only after the base class. The
// button's callback captures this early as well, but it runs on a click, when the dialog is
// complete.
LogDetailsDialog::LogDetailsDialog(AppContext& ctx, const LogEntry& entry, QWidget* parent)
    : BaseDialog(QStringLiteral("Detection Details"), buildContent(ctx, entry),
                 {new DialogButton(QStringLiteral("Close"), [this] { accept(); }, true)}, parent),
      entry_(entry) {}

}  // namespace korvane::app
