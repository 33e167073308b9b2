/*
 * Keeps one selection record, sel_, and draws the whole filter row from it. A user action changes
 * sel_, then runs syncControls, then reports through its callback, so a listener that reads
 * selection() already sees the new state. Plate typing reports later, after a pause, and a further
 * key replaces the waiting task. The range dialog works on its own two dates and hands them back
 * through its Done function, which leads to applyRange.
 */
#include "features/analytics/filter_bar.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/api_config.h"
#include "features/analytics/date_picker.h"
#include "features/analytics/log_icons.h"
#include "ui/app_theme.h"
#include "ui/accessibility.h"
#include "ui/wrap_layouts.h"

namespace korvane::app {
namespace {

constexpr int kHeight = 44;
// Earliest day the pickers offer: the From picker starts here, the To picker only while no From is
// chosen.
const QDate kFirstDay(2020, 1, 1);

// Neutral or highlighted (a selection is held) look of a menu or button.
QString controlStyle(const char* type, bool selected) {
  const QColor border = selected ? AppTheme::primary : AppTheme::outline;
  // fromRgba reads the number as AARRGGBB, so the first byte, 0x26, is the alpha: 38 of 255, about
  // 15 %, a light tint over what lies behind.
  const QColor fill = selected ? QColor::fromRgba(0x2622C55E) : AppTheme::surface;
  const QColor text = selected ? AppTheme::primary : AppTheme::onSurface;
  // The type name becomes the style sheet selector. The drop-down rule matches combo boxes only,
  // so a button carries it without effect.
  return QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: 10px; color: %4; padding: 0 12px; }"
                        "QComboBox::drop-down { border: none; background: transparent; width: 24px; }")
      .arg(QLatin1String(type), AppTheme::css(fill), AppTheme::css(border), AppTheme::css(text));
}

}  // namespace

FilterBarSelection FilterBarSelection::of(const AnalyticsState& state) { return of(state.filter, state.period); }

// An absent plate becomes empty text, and the time of day of both bounds is dropped, since the bar
// works in whole days.
FilterBarSelection FilterBarSelection::of(const LogQueryFilter& f, std::optional<QuickFilter> period) {
  FilterBarSelection s;
  s.period = period;
  s.cameraId = f.cameraId;
  s.plate = f.plateNumber.value_or(QString());
  // A period and a range exclude each other in the bar: while a period is held, the filter's dates
  // are not taken over as a hand-picked range.
  if (!s.period) {
    if (f.startDate) s.rangeStart = f.startDate->date();
    if (f.endDate) s.rangeEnd = f.endDate->date();
  }
  return s;
}

// The initial selection is only displayed. The callbacks are still empty at this point, so nothing
// is reported while the bar is built.
FilterBar::FilterBar(Scheduler& scheduler, const Clock& clock, FilterBarSelection initial, QWidget* parent)
    : QWidget(parent), scheduler_(scheduler), clock_(clock), sel_(std::move(initial)) {
  // A narrow window takes the bar onto two lines rather than overlap its controls.
  row_ = new WrapRowLayout(12, 10, this);

  plate_ = new QLineEdit(this);
  plate_->setObjectName(QStringLiteral("plateSearch"));
  plate_->setPlaceholderText(QStringLiteral("Search plate\u2026"));
  plate_->setAccessibleName(QStringLiteral("Search plate"));
  plate_->setFixedSize(250, kHeight);
  plate_->setMaxLength(ApiConfig::kMaxPlateFilterLength);
  plate_->addAction(logIcon(LineIcon::search, AppTheme::hint), QLineEdit::LeadingPosition);
  plate_->setStyleSheet(
      QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 10px; color: %3; padding: 0 8px; }"
                     "QLineEdit:focus { border-color: %4; }")
          .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline), AppTheme::css(AppTheme::onSurface),
               AppTheme::css(AppTheme::primary)));
  plate_->setText(sel_.plate);
  // textEdited fires for the user's typing but not for setText, so syncControls can write the
  // field without starting a search.
  connect(plate_, &QLineEdit::textEdited, this, &FilterBar::plateEdited);
  row_->addWidget(plate_);

  cameraMenu_ = new QComboBox(this);
  cameraMenu_->setObjectName(QStringLiteral("cameraMenu"));
  cameraMenu_->setAccessibleName(QStringLiteral("Camera"));
  cameraMenu_->setFixedSize(180, kHeight);
  // activated comes from the user's choice only, so the rebuild in syncControls does not come back
  // here. It also fires when the same entry is chosen again, which reports the camera once more.
  connect(cameraMenu_, &QComboBox::activated, this, [this](int index) {
    // "All Cameras" is added without data, so an invalid QVariant stands for no camera.
    const QVariant id = cameraMenu_->itemData(index);
    chooseCamera(id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt);
  });
  row_->addWidget(cameraMenu_);

  periodMenu_ = new QComboBox(this);
  periodMenu_->setObjectName(QStringLiteral("periodMenu"));
  periodMenu_->setAccessibleName(QStringLiteral("Period"));
  periodMenu_->setFixedSize(170, kHeight);
  // Entry 0 has no data and means no period. syncControls finds a period at its enum value plus 1,
  // so kQuickFilters has to list the values in enum order, starting from 0.
  periodMenu_->addItem(QStringLiteral("Custom Range"));
  for (QuickFilter q : kQuickFilters) periodMenu_->addItem(quickFilterLabel(q), static_cast<int>(q));
  connect(periodMenu_, &QComboBox::activated, this, [this](int index) {
    const QVariant v = periodMenu_->itemData(index);
    choosePeriod(v.isValid() ? std::optional<QuickFilter>(static_cast<QuickFilter>(v.toInt())) : std::nullopt);
  });
  row_->addWidget(periodMenu_);

  rangeButton_ = new QPushButton(this);
  rangeButton_->setObjectName(QStringLiteral("rangeButton"));
  rangeButton_->setFixedHeight(kHeight);
  rangeButton_->setCursor(Qt::PointingHandCursor);
  connect(rangeButton_, &QPushButton::clicked, this, &FilterBar::openRangeDialog);
  row_->addWidget(rangeButton_);

  clearButton_ = new QToolButton(this);
  clearButton_->setObjectName(QStringLiteral("clearFilters"));
  setToolTipName(clearButton_, QStringLiteral("Clear all filters"));
  clearButton_->setIcon(logIcon(LineIcon::filterOff, AppTheme::onSurfaceVariant, 20));
  clearButton_->setIconSize(QSize(20, 20));
  clearButton_->setFixedSize(kHeight, kHeight);
  clearButton_->setCursor(Qt::PointingHandCursor);
  clearButton_->setStyleSheet(
      QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 10px; }"
                     "QToolButton:hover { border-color: %3; }")
          .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline), AppTheme::css(AppTheme::error)));
  connect(clearButton_, &QToolButton::clicked, this, &FilterBar::clear);
  row_->addTrailingWidget(clearButton_);
  // Comes last because syncControls touches the controls made above. With no cameras known yet, a
  // preset camera 7 shows as "Camera #7".
  setCameras({});
}

// The waiting task captures this, so it is cancelled before the bar goes away.
FilterBar::~FilterBar() { cancelSearch(); }

// Rebuilds the menu and keeps the chosen id, so a list that arrives late replaces "Camera #7" by
// the camera's name. No callback runs.
void FilterBar::setCameras(const QList<Camera>& cameras) {
  cameras_ = cameras;
  syncControls();
}

// The bar becomes the parent of the new control. The old one goes through deleteLater, so it may
// be replaced from within its own signal handler; null just removes it.
void FilterBar::setTrailing(QWidget* trailing) {
  if (trailing_) {
    row_->removeWidget(trailing_);
    trailing_->deleteLater();
  }
  trailing_ = trailing;
  if (trailing_) {
    trailing_->setParent(this);
    row_->addTrailingWidget(trailing_);
  }
}

bool FilterBar::searchPending() const { return search_ && search_->pending(); }

void FilterBar::cancelSearch() {
  if (search_) search_->cancel();
  search_.reset();
}

// Restarts the pause with each edit: keys at 0, 200 and 400 ms lead to one report at about 900 ms,
// with the last text.
void FilterBar::plateEdited(const QString& text) {
  sel_.plate = text;
  cancelSearch();
  search_ = scheduler_.schedule(kSearchPause, this, [this, text] {
    // Dropped before the callback runs, so searchPending() is already false inside it.
    search_.reset();
    if (onPlateSearch) onPlateSearch(text);
  });
  // Shows or hides the clear button at once, without waiting for the search.
  syncControls();
}

// A period removes a hand-picked range. None, the "Custom Range" entry, leaves the dates as they
// are, brings the range button into view and reports nothing; the listener hears of a new range
// once applyRange runs.
void FilterBar::choosePeriod(std::optional<QuickFilter> period) {
  sel_.period = period;
  if (period) {
    sel_.rangeStart.reset();
    sel_.rangeEnd.reset();
  }
  syncControls();
  if (period && onQuickFilter) onQuickFilter(*period);
}

void FilterBar::chooseCamera(std::optional<qint64> cameraId) {
  sel_.cameraId = cameraId;
  syncControls();
  if (onCameraChanged) onCameraChanged(cameraId);
}

// The dialog's parent is the window, not the bar, so it can outlive the bar. The QPointer is null
// by then and the answer is dropped.
void FilterBar::openRangeDialog() {
  QPointer<FilterBar> self(this);
  auto* dialog = new DateRangeDialog(
      sel_.rangeStart, sel_.rangeEnd, stampClockToday(clock_),
      [self](std::optional<QDate> start, std::optional<QDate> end) {
        if (self) self->applyRange(start, end);
      },
      window());
  openDialog(dialog);
}

void FilterBar::applyRange(std::optional<QDate> start, std::optional<QDate> end) {
  // A range picked backwards means the same days.
  if (start && end && *start > *end) std::swap(start, end);
  sel_.rangeStart = start;
  sel_.rangeEnd = end;
  // The range takes the place of the period, which also keeps the range button visible.
  sel_.period.reset();
  syncControls();
  // Two empty dates are reported as well; that is how the dialog's "Clear" lifts the range.
  if (onDateRange) onDateRange(start, end);
}

void FilterBar::resetSelections() {
  cancelSearch();
  // A default selection holds last7Days, so the period has to be emptied by name.
  sel_ = FilterBarSelection{.period = std::nullopt};
  plate_->clear();
  syncControls();
}

void FilterBar::clear() {
  resetSelections();
  if (onClear) onClear();
}

void FilterBar::syncControls() {
  // Filling the controls may raise signals; the flag stops a nested call from rebuilding the menus
  // halfway through.
  if (syncing_) return;
  syncing_ = true;
  // setText moves the cursor to the end, so it is skipped while the field already holds the text;
  // otherwise typing in the middle of a plate would jump.
  if (plate_->text() != sel_.plate) plate_->setText(sel_.plate);

  cameraMenu_->clear();
  cameraMenu_->addItem(logIcon(LineIcon::camera, sel_.cameraId ? AppTheme::primary : AppTheme::onSurfaceVariant),
                       QStringLiteral("All Cameras"));
  // Index 0 is "All Cameras", so 0 after the loop also tells that the chosen camera was not found.
  // With cameras 3 and 7 and 7 chosen, selected becomes 2.
  int selected = 0;
  for (const Camera& c : cameras_) {
    cameraMenu_->addItem(c.name, c.cameraId);
    if (sel_.cameraId && *sel_.cameraId == c.cameraId) selected = cameraMenu_->count() - 1;
  }
  if (sel_.cameraId && selected == 0) {
    // A camera the list does not (yet) hold still shows as chosen.
    cameraMenu_->addItem(QStringLiteral("Camera #%1").arg(*sel_.cameraId), *sel_.cameraId);
    selected = cameraMenu_->count() - 1;
  }
  cameraMenu_->setCurrentIndex(selected);
  cameraMenu_->setStyleSheet(controlStyle("QComboBox", sel_.cameraId.has_value()));

  // "Custom Range" takes entry 0, which shifts each period up by one.
  periodMenu_->setCurrentIndex(sel_.period ? static_cast<int>(*sel_.period) + 1 : 0);
  periodMenu_->setStyleSheet(controlStyle("QComboBox", sel_.period.has_value()));

  // The text needs both dates while the highlight needs one: with only a From, the button still
  // reads "Pick range" but is coloured as active.
  const bool range = sel_.rangeStart && sel_.rangeEnd;
  rangeButton_->setVisible(!sel_.period);
  rangeButton_->setText(range ? barDateText(*sel_.rangeStart) + QStringLiteral(" \u2013 ") + barDateText(*sel_.rangeEnd)
                              : QStringLiteral("Pick range"));
  const bool anyBound = sel_.rangeStart || sel_.rangeEnd;
  rangeButton_->setIcon(logIcon(LineIcon::calendar, anyBound ? AppTheme::primary : AppTheme::onSurfaceVariant));
  // Text, icon and style are set before the width, because the size hint below is computed from
  // them.
  rangeButton_->setStyleSheet(controlStyle("QPushButton", anyBound));
  // At least 160 px, and as wide as the whole range text needs.
  rangeButton_->setFixedWidth(std::max(160, rangeButton_->sizeHint().width()));

  clearButton_->setVisible(sel_.hasActiveFilters());
  syncing_ = false;
}

// ---------------------------------------------------------------------------

QWidget* DateRangeDialog::buildContent(QPushButton*& from, QPushButton*& to) {
  // Has no parent yet: this runs while the arguments for BaseDialog are prepared, before the
  // dialog itself is constructed. For the same reason the method is static.
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 8);
  col->setSpacing(16);
  auto* sub = new QLabel(QStringLiteral("Select start and end dates"), content);
  AppTheme::applyTextStyle(sub, AppTheme::bodyMedium);
  sub->setStyleSheet(sub->styleSheet() + QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
  col->addWidget(sub);
  auto* fields = new QHBoxLayout;
  fields->setSpacing(16);
  // Builds the same column twice; out points at the caller's reference, through which the finished
  // button is handed back.
  for (auto [label, out] : {std::pair{"From", &from}, std::pair{"To", &to}}) {
    auto* box = new QVBoxLayout;
    box->setSpacing(6);
    auto* l = new QLabel(QLatin1String(label), content);
    AppTheme::applyTextStyle(l, AppTheme::labelMedium);
    box->addWidget(l);
    auto* b = new QPushButton(content);
    // The constructor looks the buttons up as rangeFieldFrom and rangeFieldTo, so changing a label
    // here changes the name it must search for.
    b->setObjectName(QStringLiteral("rangeField%1").arg(QLatin1String(label)));
    b->setFixedHeight(44);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(logIcon(LineIcon::calendar, AppTheme::primary));
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 10px; color: %3; "
                                    "text-align: left; padding: 0 12px; font-weight: 400; }"
                                    "QPushButton:hover { border-color: %4; }")
                         .arg(AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::outline),
                              AppTheme::css(AppTheme::onSurface), AppTheme::css(AppTheme::primary)));
    box->addWidget(b);
    fields->addLayout(box, 1);
    *out = b;
  }
  col->addLayout(fields);
  return content;
}

DateRangeDialog::DateRangeDialog(std::optional<QDate> start, std::optional<QDate> end, QDate today, Done done,
                                 QWidget* parent)
    : BaseDialog(QStringLiteral("Custom Date Range"), buildContent(fromField_, toField_),
                 {new DialogButton(QStringLiteral("Clear"), [this] { clearRange(); }),
                  new DialogButton(QStringLiteral("Apply"), [this] { apply(); }, true)},
                 parent),
      start_(start),
      end_(end),
      today_(today),
      done_(std::move(done)) {
  // buildContent ran before the members were initialised: set them again.
  const auto fields = content()->findChildren<QPushButton*>();
  // The nullptr initialisers of both fields run after the base constructor and wipe the pointers
  // stored by buildContent.
  for (QPushButton* b : fields) {
    if (b->objectName() == QLatin1String("rangeFieldFrom")) fromField_ = b;
    if (b->objectName() == QLatin1String("rangeFieldTo")) toField_ = b;
  }
  // Index 1 is "Apply" by its place in the list given to BaseDialog; another order there needs
  // another index here.
  if (auto* applyButton = qobject_cast<QPushButton*>(actions().value(1)))
    applyButton->setIcon(logIcon(LineIcon::check, AppTheme::onPrimary));
  connect(fromField_, &QPushButton::clicked, this, &DateRangeDialog::pickFrom);
  connect(toField_, &QPushButton::clicked, this, &DateRangeDialog::pickTo);
  sync();
}

void DateRangeDialog::sync() {
  fromField_->setText(start_ ? barDateText(*start_) : QStringLiteral("Select\u2026"));
  toField_->setText(end_ ? barDateText(*end_) : QStringLiteral("Select\u2026"));
}

void DateRangeDialog::pickFrom() {
  QPointer<DateRangeDialog> self(this);
  pickDate(this, {.initial = start_.value_or(today_), .first = kFirstDay, .last = today_},
           [self](std::optional<QDate> d) {
             // Without a date the old one stays, and a dialog destroyed in the meantime is not
             // touched.
             if (self && d) {
               self->start_ = d;
               self->sync();
             }
           });
}

void DateRangeDialog::pickTo() {
  QPointer<DateRangeDialog> self(this);
  // Days before From are not offered for To. A From picked afterwards can still pass the old To,
  // which apply() puts in order.
  const QDate first = start_.value_or(kFirstDay);
  // The old To may lie before a later From: open on the From day then.
  QDate initial = end_.value_or(today_);
  // With From on the 10th and an old To on the 5th, the picker opens on the 10th, inside its
  // allowed days.
  if (initial < first) initial = first;
  pickDate(this, {.initial = initial, .first = first, .last = today_}, [self](std::optional<QDate> d) {
    if (self && d) {
      self->end_ = d;
      self->sync();
    }
  });
}

void DateRangeDialog::apply() {
  std::optional<QDate> s = start_, e = end_;
  // From on the 12th and To on the 10th are answered as 10th to 12th. Only the local copies are
  // swapped; an open end stays open.
  if (s && e && *s > *e) std::swap(s, e);
  // Copied first, so that nothing after accept() reads a member, even if closing destroys the
  // dialog.
  auto done = done_;
  accept();
  if (done) done(s, e);
}

// Closes first and answers afterwards, from a copy, as apply() does.
void DateRangeDialog::clearRange() {
  auto done = done_;
  accept();
  if (done) done(std::nullopt, std::nullopt);
}

}  // namespace korvane::app
