/*
 * Shows the dwell figures, the filter bar, the two tabs and the export, and keeps them in step
 * with the state holders for visits, present vehicles and cameras. A choice in the bar is stored
 * in camera_, range_ or plateText_, drawn by redrawControls and then handed to the holders; their
 * change signals redraw the figures. When the visits holder resets its filter, showHolderFilter
 * copies it back into the bar without applying it again. Export works from the filter published
 * with the visits, not from the bar, and exporting_ blocks a second run until the answer arrives.
 */
#include "features/dwell/dwell_screen.h"

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/api_config.h"
#include "core/app_context.h"
#include "features/cameras/camera_list_state.h"
#include "features/dwell/dwell_state.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/focus_ring.h"
#include "ui/base_dialog.h"
#include "ui/accessibility.h"
#include "ui/wrap_layouts.h"

namespace korvane::app {

using namespace dwell_ui;

namespace dwell_ui {

// One key figure: accent strip, symbol tile (with a live dot), title, value.
class KpiCard : public QWidget {
 public:
  // The card paints its texts itself, so assistive tools get the title from the accessible name
  // and the figure from the description that set() writes.
  KpiCard(LineIcon icon, QString title, QColor accent, QWidget* parent)
      : QWidget(parent), icon_(icon), title_(std::move(title)), accent_(std::move(accent)) {
    setFixedHeight(104);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title_);
  }
  // Wide enough for the whole title and value: the row wraps before a
  // figure is cut.
  QSize minimumSizeHint() const override {
    // Measured in upper case and in the fonts paintEvent uses; a different text or font here would
    // let the painted one be cut.
    const int text = std::max(QFontMetrics(titleFont()).horizontalAdvance(title_.toUpper()),
                              QFontMetrics(valueFont()).horizontalAdvance(value_));
    // Mirrors the text width in paintEvent: a text of 100 asks for 82 + 100 + 16 = 198, and
    // painting at that width leaves exactly 100 for it.
    return QSize(kTextLeft + text + 16, 104);
  }
  QSize sizeHint() const override { return minimumSizeHint().expandedTo(QSize(200, 104)); }
  const QString& title() const { return title_; }
  const QString& value() const { return value_; }
  bool live() const { return live_; }
  void set(const QString& value, const QColor& accent, bool live) {
    value_ = value;
    accent_ = accent;
    live_ = live;
    // "—" is read as a glyph or not at all.
    setAccessibleDescription(value == kDash ? QStringLiteral("No value") : value);
    // The value's width is part of the minimum size, so the layout has to measure again; a repaint
    // alone could leave a longer figure cut.
    updateGeometry();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath card = AppTheme::paintCard(p, rect(), AppTheme::surface, AppTheme::divider);
    // The accent strip across the top, fading to 45 %.
    p.save();
    // The clip keeps the strip inside the card's outline. It has to be lifted again by restore
    // before the rest is painted.
    p.setClipPath(card);
    QLinearGradient strip(0, 0, width(), 0);
    strip.setColorAt(0, accent_);
    strip.setColorAt(1, AppTheme::withAlpha(accent_, 0.45));
    p.fillRect(QRect(0, 0, width(), 3), strip);
    p.restore();

    // Centred in the height and moved 1 down: (104 - 48) / 2 + 1 = 29.
    const QRectF tile(18, (height() - 48) / 2.0 + 1, 48, 48);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::withAlpha(accent_, 0.15));
    p.drawRoundedRect(tile, 12, 12);
    // An inset of 12 on each side leaves a 24 by 24 symbol in the 48 tile.
    paintLineIcon(p, tile.adjusted(12, 12, -12, -12), icon_, accent_);
    if (live_) {
      // A larger disc in the card's colour goes under the dot, leaving a ring 2 wide that
      // separates it from the tile.
      p.setBrush(AppTheme::surface);
      p.drawEllipse(QPointF(tile.right() - 2, tile.top() + 2), 6.5, 6.5);
      p.setBrush(accent_);
      p.drawEllipse(QPointF(tile.right() - 2, tile.top() + 2), 4.5, 4.5);
    }

    const int textWidth = width() - kTextLeft - 16;
    p.setFont(titleFont());
    p.setPen(AppTheme::hint);
    // Shortening takes effect only when the card is narrower than its minimum hint; then the text
    // ends in an ellipsis instead of a cut letter.
    p.drawText(QRect(kTextLeft, 24, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(titleFont()).elidedText(title_.toUpper(), Qt::ElideRight, textWidth));
    p.setFont(valueFont());
    p.setPen(AppTheme::onSurface);
    p.drawText(QRect(kTextLeft, 44, textWidth, 38), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(valueFont()).elidedText(value_, Qt::ElideRight, textWidth));
  }

 private:
  // 82: left margin, tile and gap. minimumSizeHint and paintEvent both build on it, and the tile
  // in paintEvent repeats the 18 and the 48, so these change together.
  static constexpr int kTextLeft = 18 + 48 + 16;  // after the symbol tile
  static QFont titleFont() { return AppTheme::font(11, 600, 0.8); }
  static QFont valueFont() { return AppTheme::font(26, 700); }

  LineIcon icon_;
  QString title_;
  QColor accent_;
  QString value_ = kDash;
  bool live_ = false;
};

// A filter chip: symbol, label and (for menus) a down arrow.
class ChipButton : public QPushButton {
 public:
  ChipButton(LineIcon icon, bool arrow, QWidget* parent) : QPushButton(parent), icon_(icon), arrow_(arrow) {
    setFixedHeight(36);
    setCursor(Qt::PointingHandCursor);
    // Clears the button's themed background, border and padding, as paintEvent draws the whole
    // chip without calling the base class.
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 0; }"));
    trackKeyboardFocus(this);
  }
  void set(const QString& label, bool active) {
    label_ = label;
    active_ = active;
    setText(label);  // for accessibility and tests; painted below
    // sizeHint reads label_ and active_, so both must be stored before this line. The fixed width
    // makes the chip follow its label.
    setFixedWidth(sizeHint().width());
    update();
  }
  bool active() const { return active_; }
  QSize sizeHint() const override {
    // The active label is heavier and therefore wider. paintEvent picks its font by the same rule,
    // and the two must stay equal.
    const QFont f = AppTheme::font(13, active_ ? 600 : 500);
    // Margin, symbol, gap, label, optional arrow with its gap, margin. A label 80 wide with an
    // arrow gives 12 + 18 + 8 + 80 + 22 + 12 = 152.
    return QSize(12 + 18 + 8 + QFontMetrics(f).horizontalAdvance(label_) + (arrow_ ? 6 + 16 : 0) + 12, 36);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Read at paint time and not stored, which is why entering and leaving have to ask for a
    // repaint.
    const bool hover = underMouse();
    const QColor fg = active_ ? AppTheme::primary : AppTheme::onSurfaceVariant;
    p.setPen(QPen(active_ ? AppTheme::primary : AppTheme::outline, active_ ? 1.5 : 1));
    p.setBrush(active_ ? AppTheme::withAlpha(AppTheme::primary, 0.1) : (hover ? AppTheme::surfaceTint : AppTheme::surface));
    // Inset by half of the 1.5 pen, so the active border stays within the widget and is not
    // clipped at its edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    paintLineIcon(p, QRectF(12, 9, 18, 18), icon_, fg);
    const QFont f = AppTheme::font(13, active_ ? 600 : 500);
    p.setFont(f);
    p.setPen(active_ ? AppTheme::primary : AppTheme::onSurface);
    const int textWidth = QFontMetrics(f).horizontalAdvance(label_);
    // 38 is the margin, symbol and gap from sizeHint; the arrow below is placed from the same
    // start plus the label's width.
    p.drawText(QRect(38, 0, textWidth + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
    if (arrow_) paintLineIcon(p, QRectF(38 + textWidth + 4, 10, 16, 16), LineIcon::dropDown, fg);
    paintFocusRingIfFocused(p, this, rect(), 8, kFocusInsetPastBorder);
  }
  // Without these two repaints the hover colour would appear or vanish only at the next unrelated
  // paint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  LineIcon icon_;
  bool arrow_;
  QString label_;
  bool active_ = false;
};

}  // namespace dwell_ui

namespace {

const QColor kFigureGreen{0xFF22C55E};
const QColor kFigureDarkGreen{0xFF16A34A};
const QColor kFigureViolet{0xFF7C3AED};
// Used for "Active Now" and its counter while the count is zero or unknown.
const QColor kFigureGrey{0xFF8B9499};

// Rounds only the outer corners, so the two adjoining tabs read as one control.
QString tabStyle(bool left) {
  const QString radius = left ? QStringLiteral("border-top-left-radius: 8px; border-bottom-left-radius: 8px;")
                              : QStringLiteral("border-top-right-radius: 8px; border-bottom-right-radius: 8px;");
  // The arguments fill %1 to %7 by position. %4 brings the corner radii and must follow
  // "border-radius: 0", or that rule would square them again.
  return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 0; %4"
                        " padding: 0 16px; font-size: 14px; font-weight: 600; }"
                        "QPushButton:hover { background: %5; }"
                        "QPushButton:checked { background: %6; color: %7; border-color: %6; }")
      .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::onSurfaceVariant), AppTheme::css(AppTheme::outline),
           radius, AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::primary),
           AppTheme::css(AppTheme::onPrimary));
}

}  // namespace

// exportService_ takes the folder function from the member options_, as the parameter has been
// moved from by then. Members are initialised in declaration order, so options_ must stay declared
// before exportService_.
DwellScreen::DwellScreen(AppContext& ctx, QWidget* parent, DwellScreenOptions options)
    : QWidget(parent),
      ctx_(ctx),
      options_(std::move(options)),
      visits_(dwellVisitsProvider(ctx)),
      active_(dwellActiveProvider(ctx)),
      cameras_(cameraListProvider(ctx)),
      exportService_(ctx.http(), ctx.clock(), options_.downloads) {
  setObjectName(QStringLiteral("dwellScreen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(16);

  // Key figures.
  // The figures wrap into rows rather than cut their texts in a narrow window.
  auto* figures = new TileGridLayout(16);
  // The order is fixed: redrawFigures and activeFigureLive address the cards by index, with
  // "Active Now" at 3. The titles are also the keys figure() searches by.
  for (auto [icon, title, accent] : {std::tuple{LineIcon::vehicle, QStringLiteral("Total Visits"), kFigureGreen},
                                     std::tuple{LineIcon::idCard, QStringLiteral("Unique Plates"), kFigureDarkGreen},
                                     std::tuple{LineIcon::timer, QStringLiteral("Avg Dwell"), kFigureViolet},
                                     std::tuple{LineIcon::sensorsDot, QStringLiteral("Active Now"), kFigureGrey}}) {
    auto* card = new KpiCard(icon, title, accent, this);
    figures->addWidget(card);
    cards_.append(card);
  }
  column->addLayout(figures);

  // Filter bar.
  // A narrow window takes the bar onto two lines rather than overlap its controls.
  auto* bar = new WrapRowLayout(10, 10);
  cameraChip_ = new ChipButton(LineIcon::camera, true, this);
  cameraChip_->setObjectName(QStringLiteral("cameraChip"));
  connect(cameraChip_, &QPushButton::clicked, this, &DwellScreen::openCameraMenu);
  bar->addWidget(cameraChip_);
  dateChip_ = new ChipButton(LineIcon::calendarDays, false, this);
  dateChip_->setObjectName(QStringLiteral("dateChip"));
  connect(dateChip_, &QPushButton::clicked, this, &DwellScreen::openDateRange);
  bar->addWidget(dateChip_);
  plate_ = new QLineEdit(this);
  plate_->setObjectName(QStringLiteral("plateSearch"));
  plate_->setFixedSize(220, 36);
  plate_->setMaxLength(ApiConfig::kMaxPlateFilterLength);
  plate_->setPlaceholderText(QStringLiteral("Search plate\u2026"));
  plate_->setAccessibleName(QStringLiteral("Search plate"));
  plate_->addAction(lineIcon(LineIcon::search, AppTheme::onSurfaceVariant, 16), QLineEdit::LeadingPosition);
  plate_->setStyleSheet(QStringLiteral("QLineEdit { padding: 0 10px 0 4px; font-size: 13px; }"));
  // textChanged also fires when code sets the text, so showHolderFilter and clearAll block the
  // signals. A typed change goes to the visits alone, because the list of present vehicles takes
  // no plate.
  connect(plate_, &QLineEdit::textChanged, this, [this](const QString& text) {
    plateText_ = text;
    redrawControls();
    applyVisitsFilter();
  });
  bar->addWidget(plate_);
  clear_ = new QPushButton(QStringLiteral("Clear"), this);
  clear_->setObjectName(QStringLiteral("clearFilters"));
  clear_->setProperty("variant", "text");
  clear_->setIcon(lineIcon(LineIcon::clearAll, AppTheme::secondary, 16));
  clear_->setFixedHeight(36);
  clear_->setCursor(Qt::PointingHandCursor);
  clear_->setStyleSheet(QStringLiteral("QPushButton { padding: 0 12px; font-size: 13px; }"));
  connect(clear_, &QPushButton::clicked, this, &DwellScreen::clearAll);
  bar->addWidget(clear_);
  export_ = new QPushButton(QStringLiteral("Export"), this);
  export_->setObjectName(QStringLiteral("exportButton"));
  export_->setFixedHeight(36);
  export_->setCursor(Qt::PointingHandCursor);
  export_->setIcon(lineIcon(LineIcon::downloadLine, AppTheme::onPrimary, 18));
  export_->setMinimumWidth(150);
  // A child of the button, placed by hand: 10 from the top centres 16 in the height of 36.
  // redrawControls shows it and makes room for it.
  exportSpinner_ = new ArcSpinner(16, spinnerLook(), export_);
  exportSpinner_->move(16, 10);
  exportSpinner_->hide();
  connect(export_, &QPushButton::clicked, this, &DwellScreen::openExport);
  bar->addTrailingWidget(export_);
  column->addLayout(bar);

  // Tabs, the counter of vehicles present and its refresh.
  auto* tabs = new QHBoxLayout;
  tabs->setSpacing(0);
  visitsTabButton_ = new QPushButton(QStringLiteral("Visits"), this);
  activeTabButton_ = new QPushButton(QStringLiteral("Active Now"), this);
  // A button group is exclusive by default: checking one tab unchecks the other, and a click on
  // the checked one cannot uncheck it.
  auto* group = new QButtonGroup(this);
  for (auto [button, left] : {std::pair{visitsTabButton_, true}, std::pair{activeTabButton_, false}}) {
    button->setCheckable(true);
    button->setFixedSize(180, 38);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(tabStyle(left));
    group->addButton(button);
    tabs->addWidget(button);
  }
  visitsTabButton_->setObjectName(QStringLiteral("visitsTabButton"));
  activeTabButton_->setObjectName(QStringLiteral("activeTabButton"));
  visitsTabButton_->setChecked(true);
  connect(visitsTabButton_, &QPushButton::clicked, this, [this] { selectTab(Tab::visits); });
  connect(activeTabButton_, &QPushButton::clicked, this, [this] { selectTab(Tab::active); });
  tabs->addStretch(1);
  counter_ = new QLabel(this);
  counter_->setObjectName(QStringLiteral("activeCounter"));
  counter_->setFont(AppTheme::font(13, 600));
  tabs->addWidget(counter_);
  tabs->addSpacing(8);
  refresh_ = new QPushButton(this);
  refresh_->setObjectName(QStringLiteral("refreshActive"));
  setToolTipName(refresh_, QStringLiteral("Refresh"));
  refresh_->setFixedSize(32, 32);
  refresh_->setCursor(Qt::PointingHandCursor);
  refresh_->setIcon(lineIcon(LineIcon::refreshSolid, AppTheme::onSurfaceVariant, 18));
  refresh_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border-radius: 16px; padding: 0; }"
                                         "QPushButton:hover { background: %1; }")
                              .arg(AppTheme::css(AppTheme::surfaceTint)));
  // Refreshes the holder and not the tab, so it works while "Visits" is shown and the fourth
  // figure follows.
  connect(refresh_, &QPushButton::clicked, this, [this] { active_.refresh(); });
  tabs->addWidget(refresh_);
  column->addLayout(tabs);

  // Holds the one tab that exists at a time; selectTab fills it.
  content_ = new QVBoxLayout;
  content_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(content_, 1);

  connect(&visits_, &StateHolderBase::changed, this, &DwellScreen::redrawFigures);
  connect(&active_, &StateHolderBase::changed, this, &DwellScreen::redrawFigures);
  // A camera list that arrives late can change the name on the chip, so the controls are drawn
  // again.
  connect(&cameras_, &StateHolderBase::changed, this, &DwellScreen::redrawControls);
  // Used when the holder replaces its filter itself; the bar then has to follow the holder.
  connect(&visits_, &DwellVisitsNotifier::filterReset, this, &DwellScreen::showHolderFilter);
  selectTab(Tab::visits);
  redrawFigures();
  // Takes over the filter the holder already has, so the bar does not look empty beside a filtered
  // list. It also draws the controls for the first time.
  showHolderFilter();
}

DwellScreen::~DwellScreen() = default;

// ---------------------------------------------------------------- figures

void DwellScreen::redrawFigures() {
  // Figures that cannot be had (loading, failed visits or statistics) read
  // "—": a zero would claim there were no visits.
  const bool visitsKnown = !visits_.isLoading() && !visits_.hasError() && visits_.value();
  // Loaded visits may still come without statistics, so the first three cards can show a dash
  // while the list is filled.
  const std::optional<DwellStats> stats = visitsKnown ? visits_.value()->stats : std::nullopt;
  cards_[0]->set(stats ? QString::number(stats->totalVisits) : kDash, kFigureGreen, false);
  cards_[1]->set(stats ? QString::number(stats->uniquePlates) : kDash, kFigureDarkGreen, false);
  cards_[2]->set(stats ? stats->avgDwellFormatted : kDash, kFigureViolet, false);

  const bool activeKnown = !active_.isLoading() && !active_.hasError() && active_.value();
  // Unknown counts as 0 here, so colour and live dot fall back to idle without a case of their
  // own. Three vehicles give "3", green and a dot; none give "0" and grey; unknown gives the dash
  // and grey.
  const int present = activeKnown ? static_cast<int>(active_.value()->size()) : 0;
  cards_[3]->set(activeKnown ? QString::number(present) : kDash, present > 0 ? kFigureGreen : kFigureGrey, present > 0);
  counter_->setText(activeKnown ? QStringLiteral("%1 active").arg(present) : kDash);
  // An empty name lets the label's own text be read; the dash needs words in its place.
  counter_->setAccessibleName(activeKnown ? QString() : QStringLiteral("No active count"));
  counter_->setStyleSheet(QStringLiteral("color: %1;").arg(
      AppTheme::css(activeKnown && present > 0 ? AppTheme::primary : kFigureGrey)));
}

QString DwellScreen::figure(const QString& title) const {
  for (const KpiCard* c : cards_)
    if (c->title() == title) return c->value();
  // An unknown title gives an empty text, which differs from the dash of a card without a value.
  return {};
}

bool DwellScreen::activeFigureLive() const { return cards_[3]->live(); }
QString DwellScreen::activeCounterText() const { return counter_->text(); }

// ---------------------------------------------------------------- filters

bool DwellScreen::hasActiveFilters() const { return camera_ || range_ || !plateText_.isEmpty(); }

QString DwellScreen::cameraName(std::optional<int> cameraId) const {
  if (!cameraId) return QStringLiteral("All Cameras");
  const QList<Camera> list = cameras_.cameras();
  for (const Camera& c : list)
    if (c.cameraId == *cameraId) return c.name;
  if (!list.isEmpty()) return list.first().name;
  return QStringLiteral("Camera %1").arg(*cameraId);
}

QString DwellScreen::rangeText(const std::optional<DateRange>& range) const {
  // Both ends are written even when the range is a single day, and neither shows its year.
  if (!range) return QStringLiteral("All Dates");
  return formatDate(range->first, QStringLiteral("MMM d")) + QStringLiteral(" \u2013 ") +
         formatDate(range->second, QStringLiteral("MMM d"));
}

void DwellScreen::redrawControls() {
  // Runs after a change to the filter members or to exporting_, and derives the whole bar from
  // them, so no caller has to update a single control.
  cameraChip_->set(cameraName(camera_), camera_.has_value());
  dateChip_->set(rangeText(range_), range_.has_value());
  clear_->setVisible(hasActiveFilters());
  // The left padding of 40 below is the spinner's position 16, its size 16 and a gap of 8.
  export_->setText(exporting_ ? QStringLiteral("Exporting\u2026") : QStringLiteral("Export"));
  // While exporting the text moves right of the spinner.
  export_->setStyleSheet(QStringLiteral("QPushButton { padding: 0 16px 0 %1px; font-size: 13px; }"
                                        "QPushButton:disabled { background: %2; color: %3; }")
                             .arg(exporting_ ? 40 : 16)
                             .arg(AppTheme::css(AppTheme::primaryContainer), AppTheme::css(AppTheme::onPrimaryContainer)));
  // The symbol gives way while exporting, because the spinner takes its place.
  export_->setIcon(exporting_ ? QIcon() : lineIcon(LineIcon::downloadLine, AppTheme::onPrimary, 18));
  export_->setEnabled(!exporting_);
  exportSpinner_->setVisible(exporting_);
}

// Works although the chip paints its label itself, since ChipButton::set also passes the label to
// setText.
QString DwellScreen::cameraChipText() const { return cameraChip_->text(); }
QString DwellScreen::dateChipText() const { return dateChip_->text(); }
QPushButton* DwellScreen::clearButton() const { return clear_; }
QPushButton* DwellScreen::exportButton() const { return export_; }
QPushButton* DwellScreen::cameraChip() const { return cameraChip_; }
QPushButton* DwellScreen::dateChip() const { return dateChip_; }
QPushButton* DwellScreen::tabButton(Tab tab) const { return tab == Tab::visits ? visitsTabButton_ : activeTabButton_; }

// Copies in the direction opposite to applyVisitsFilter, from the holder into the bar, and starts
// no fetch.
void DwellScreen::showHolderFilter() {
  const DwellFilter& f = visits_.filter();
  camera_ = f.cameraId;
  range_.reset();
  // The bar knows only whole ranges, so a filter with a single bound shows as "All Dates".
  if (f.startDate && f.endDate) range_ = DateRange{f.startDate->date(), f.endDate->date()};
  plateText_ = f.plateNumber.value_or(QString());
  {
    const QSignalBlocker quiet(plate_);  // shown, not applied again
    plate_->setText(plateText_);
  }
  redrawControls();
}

void DwellScreen::applyVisitsFilter() {
  // Describes the complete state of the bar and not just the control that changed, so one method
  // serves them all.
  DwellFilterChange change;
  change.cameraId = camera_;
  if (!plateText_.isEmpty()) change.plateNumber = plateText_;
  if (range_) {
    change.startDate = stampDayStart(range_->first);
    change.endDate = stampDayStart(range_->second);
  }
  // An unset member means "keep", so an emptied control needs its flag: after the plate text is
  // deleted, clearPlate is what removes the old plate from the filter.
  change.clearCameraId = !camera_;
  change.clearPlate = plateText_.isEmpty();
  change.clearDates = !range_;
  visits_.applyFilter(change);
}

// The camera narrows both lists, so it goes to both holders; dates and plate concern the visits
// alone.
void DwellScreen::applyFilter() {
  applyVisitsFilter();
  active_.setCameraId(camera_);
}

// None stands for all cameras. The chip is redrawn before the filter is applied, so it shows the
// choice without waiting for an answer.
void DwellScreen::selectCamera(std::optional<int> cameraId) {
  camera_ = cameraId;
  redrawControls();
  applyFilter();
}

// None removes the range and brings back "All Dates".
void DwellScreen::setDateRange(std::optional<DateRange> range) {
  range_ = range;
  redrawControls();
  applyFilter();
}

void DwellScreen::clearAll() {
  camera_.reset();
  range_.reset();
  // Cleared by hand, because the blocked signal below no longer copies the field's text into it.
  plateText_.clear();
  {
    const QSignalBlocker quiet(plate_);  // one fetch for the whole Clear
    plate_->clear();
  }
  redrawControls();
  applyFilter();
}

void DwellScreen::openCameraMenu() {
  // A menu still present from an earlier click is replaced; deleteLater leaves its removal to the
  // event loop.
  if (cameraMenu_) cameraMenu_->deleteLater();
  cameraMenu_ = new QMenu(this);
  cameraMenu_->setObjectName(QStringLiteral("cameraMenu"));
  // Closing deletes the menu through the event loop as well, so the triggered signal of the chosen
  // entry still arrives.
  cameraMenu_->setAttribute(Qt::WA_DeleteOnClose);
  cameraMenu_->setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 8px;"
                                            " padding: 4px; }"
                                            "QMenu::item { color: %3; min-height: 48px; padding: 0 28px 0 16px;"
                                            " border-radius: 6px; font-size: 14px; }"
                                            "QMenu::item:selected { background: %4; }")
                                 .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline),
                                      AppTheme::css(AppTheme::onSurface), AppTheme::css(AppTheme::primaryContainer)));
  auto add = [this](const QString& name, std::optional<int> id) {
    QAction* a = cameraMenu_->addAction(name);
    a->setCheckable(true);
    // Two empty optionals compare equal, so "All Cameras" is checked when no camera is chosen.
    a->setChecked(id == camera_);
    // id is captured by value because the signal comes long after add has returned.
    connect(a, &QAction::triggered, this, [this, id] { selectCamera(id); });
  };
  add(QStringLiteral("All Cameras"), std::nullopt);
  // The list is read at each opening, so cameras loaded since the last one appear.
  for (const Camera& c : cameras_.cameras()) add(c.name, static_cast<int>(c.cameraId));
  // popup returns at once, where exec would start a nested event loop. The menu opens 4 below the
  // chip.
  cameraMenu_->popup(cameraChip_->mapToGlobal(QPoint(0, cameraChip_->height() + 4)));
}

void DwellScreen::openDateRange() {
  // The option replaces the clock's day when it is set. The result is the last day the dialog lets
  // the user select.
  const QDate today = options_.today ? options_.today() : stampClockToday(ctx_.clock());
  auto* dialog = new DwellDateRangeDialog(range_, today, window());
  // The dialog belongs to the window, so it can outlast this screen; self becomes null in that
  // case and the answer is dropped.
  QPointer<DwellScreen> self(this);
  openDialog(dialog, [self, dialog](int result) {
    // Cancelling, or accepting without both dates, leaves the present range as it is.
    if (!self || result != QDialog::Accepted || !dialog->range()) return;
    self->setDateRange(dialog->range());
  });
}

// ---------------------------------------------------------------- tabs

void DwellScreen::selectTab(Tab tab) {
  tab_ = tab;
  // Needed for calls from code, such as the constructor's. setChecked does not emit clicked, so it
  // does not call back into this method.
  tabButton(tab)->setChecked(true);
  // Only the shown tab exists: leaving "Active Now" ends its refresh timer.
  delete visitsTab_;
  // Set to null because the next call deletes both pointers again, and deleting null does nothing.
  visitsTab_ = nullptr;
  delete activeTab_;
  activeTab_ = nullptr;
  if (tab == Tab::visits) {
    visitsTab_ = new DwellVisitsTab(visits_, this);
    // The deleted tab has already left content_, since a Qt layout drops a destroyed widget, so
    // the new one is its sole item. Choosing the tab already shown builds it afresh.
    content_->addWidget(visitsTab_);
  } else {
    activeTab_ = new DwellActiveTab(active_, options_.activeRefresh, this);
    content_->addWidget(activeTab_);
  }
}

// ---------------------------------------------------------------- export

void DwellScreen::openExport() {
  // The button is disabled during an export, but this method can also be reached from code.
  if (exporting_) return;
  const std::optional<DwellVisitsState>& value = visits_.value();
  // The total decides and not this page's rows, so an empty page of a filter with matches can
  // still be exported.
  if (!value || value->total == 0) {
    AppNotification::showWarning(this, QStringLiteral("No data to export."));
    return;
  }
  // The filter published with the total, so the summary's conditions and its count belong together
  // even if the bar has moved on.
  const DwellFilter& f = value->filter;
  DwellExportDialog::Summary summary;
  summary.camera = DwellExportDialog::cameraLabel(f.cameraId, cameras_.cameras());
  summary.dates = f.startDate && f.endDate
                      ? rangeText(DateRange{f.startDate->date(), f.endDate->date()})
                      : QStringLiteral("All Dates");
  // toJson leaves an empty plate out of the request, so an empty text is described like no plate
  // at all.
  summary.plate = f.plateNumber && !f.plateNumber->isEmpty() ? *f.plateNumber : QStringLiteral("Any plate");
  summary.matching = value->total;
  // A folder that cannot be had does not stop the dialog: the reason appears in the folder's
  // place, and a failing export reports its own error later.
  const Result<QString> folder = options_.downloads();
  summary.folder = folder.ok() ? folder.value() : QStringLiteral("the download folder (%1)").arg(folder.error()->displayText());

  auto* dialog = new DwellExportDialog(summary, window());
  // The same guard as in openDateRange, since this dialog too belongs to the window.
  QPointer<DwellScreen> self(this);
  openDialog(dialog, [self, dialog](int result) {
    if (!self || result != QDialog::Accepted) return;
    self->runExport(dialog->format());
  });
}

void DwellScreen::runExport(const QString& format) {
  const std::optional<DwellVisitsState>& value = visits_.value();
  // Tested again because the dialog was open in between: another export may have started or the
  // visits may be gone.
  if (exporting_ || !value) return;
  // Set before the request, so that even an answer given at once would find it set and leave it
  // cleared.
  exporting_ = true;
  redrawControls();
  // Toasts and state changes need the screen: context this drops the
  // answer once it is gone.
  exportService_.exportVisits(value->filter, format, this, [this](Result<QString> r) {
    // Cleared before success and failure part, so the button comes back in both cases.
    exporting_ = false;
    redrawControls();
    // On success the value is the path of the saved file, and its notice is given six seconds.
    if (r.ok())
      AppNotification::showSuccess(this, QStringLiteral("Export saved to:\n") + r.value(), std::chrono::seconds(6));
    else
      AppNotification::showError(this, QStringLiteral("Export failed: ") + r.error()->displayText());
  });
}

}  // namespace korvane::app
