/*
 * Builds the export dialog, lets the user adjust it and answers one choice or none through the
 * callback. The constructor copies the current filter's camera and dates into members, creates the
 * fixed widgets once and then calls the rebuild methods, which draw menus, chips and tiles from
 * those members. User actions write a member first and, where the display depends on it, rebuild
 * from it; the plate alone lives in its text field. choice() turns that state into a new filter,
 * and both closing paths share the answered_ flag so that the callback runs at most once.
 */
#include "features/analytics/export_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

#include "core/app_context.h"
#include "features/analytics/date_picker.h"
#include "features/analytics/export_service.h"
#include "features/analytics/log_icons.h"
#include "features/cameras/camera_list_state.h"
#include "ui/accessibility.h"
#include "ui/app_theme.h"
#include "ui/tile_button.h"

namespace korvane::app {
namespace {

const QDate kFirstDay(2020, 1, 1);

// ISO order, used for the text inside the date buttons.
QString fmt(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); }

QLabel* sectionLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text.toUpper(), parent);
  l->setFont(AppTheme::font(11, 700, 1.2));
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
  return l;
}

QWidget* fieldLabel(LineIcon icon, const QString& text, int iconSize, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* i = new QLabel(w);
  i->setPixmap(lineIconPixmap(icon, AppTheme::primary, iconSize));
  row->addWidget(i);
  auto* l = new QLabel(text, w);
  l->setFont(AppTheme::font(13, 600));
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(AppTheme::onSurface)));
  row->addWidget(l);
  row->addStretch(1);
  return w;
}

// A 76 px label column and the control filling the rest.
QWidget* filterRow(LineIcon icon, const QString& text, QWidget* control, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // The icon and text are packed to the left inside the fixed label column by the stretch in
  // fieldLabel().
  auto* label = fieldLabel(icon, text, 14, w);
  label->setFixedWidth(76);
  // Top alignment keeps the label beside the first line of a tall control: the Date control stacks
  // the mode chips above the date buttons.
  row->addWidget(label, 0, Qt::AlignTop | Qt::AlignLeft);
  // The constructor makes its controls without a parent; from here the row owns them and deletes
  // them with itself.
  control->setParent(w);
  row->addWidget(control, 1);
  return w;
}

// One sheet serves both field kinds. The type name selects which widget gets the base box, and the
// QLineEdit or QComboBox rule that does not match the widget has no effect.
QString boxStyle(const char* type) {
  // A sheet of its own replaces the theme's :focus rule: the field's focus
  // colour is given again here.
  return QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: 8px; color: %4; padding: 0 10px; }"
                        "QLineEdit:focus { border-color: %5; }"
                        "QComboBox::drop-down { border: none; background: transparent; width: 24px; }")
      .arg(QLatin1String(type), AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::outline),
           AppTheme::css(AppTheme::onSurface), AppTheme::css(AppTheme::primary));
}

QComboBox* dropdown(QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setFixedHeight(40);
  c->setStyleSheet(boxStyle("QComboBox"));
  return c;
}

// The colours are fixed from the selected argument when the chip is made and do not follow its
// checked state. A change of mode must therefore build new chips, which setMode() does through
// rebuildDates().
QPushButton* chip(const QString& text, bool selected, std::function<void()> tap, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QStringLiteral("modeChip"));
  b->setCheckable(true);
  b->setAutoExclusive(true);  // one date mode of four: radio buttons
  b->setChecked(selected);
  b->setCursor(Qt::PointingHandCursor);
  b->setFixedHeight(30);
  b->setStyleSheet(selected ? QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %1; border-radius: 15px; "
                                             "padding: 0 12px; font-size: 12px; font-weight: 600; }")
                                  .arg(AppTheme::css(AppTheme::primary), AppTheme::css(AppTheme::onPrimary))
                            : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                                             "border-radius: 15px; padding: 0 12px; font-size: 12px; font-weight: 600; }")
                                  .arg(AppTheme::css(AppTheme::onSurfaceVariant), AppTheme::css(AppTheme::outline)));
  // Connected to clicked, which setChecked() does not emit, so building the row with a chip
  // already checked cannot start another rebuild.
  QObject::connect(b, &QPushButton::clicked, b, [tap = std::move(tap)] { tap(); });
  return b;
}

// "<label>: <date>" or "Tap to select", with a clear cross when a date is set.
QWidget* dateButton(const QString& label, std::optional<QDate> date, std::function<void()> tap,
                    std::function<void()> clear, QWidget* parent) {
  auto* w = new QFrame(parent);
  w->setObjectName(QStringLiteral("dateButton"));
  w->setStyleSheet(QStringLiteral("#dateButton { background: %1; border: 1px solid %2; border-radius: 8px; }")
                       .arg(AppTheme::css(AppTheme::surfaceContainerHighest),
                            AppTheme::css(date ? AppTheme::primary : AppTheme::outline)));
  w->setFixedHeight(40);
  auto* row = new QHBoxLayout(w);
  // The text button fills the box, so its focus ring runs inside the box's
  // border, clear of the date; the clear cross or calendar mark beside it
  // has room round its glyph for a ring of its own.
  row->setContentsMargins(0, 0, 6, 0);
  row->setSpacing(2);
  // The displayed date is fixed at creation, so code that changes a bound calls rebuildDates() to
  // replace the whole button.
  auto* b = new QPushButton(label + QStringLiteral(": ") + (date ? fmt(*date) : QStringLiteral("Tap to select")), w);
  b->setObjectName(QStringLiteral("dateButtonText"));
  b->setFont(AppTheme::font(13));
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1; text-align: left; "
                                  "padding: 0 10px; font-size: 13px; font-weight: 400; }")
                       .arg(AppTheme::css(date ? AppTheme::onSurface : AppTheme::hint)));
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  QObject::connect(b, &QPushButton::clicked, b, [tap = std::move(tap)] { tap(); });
  row->addWidget(b, 1);
  auto* t = new QToolButton(w);
  t->setAutoRaise(true);
  t->setFixedSize(28, 28);
  t->setIconSize(QSize(16, 16));
  t->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  // The small button has two roles. With a date it clears; without one it is a second way to open
  // the picker, and the clear callback is not connected.
  if (date) {
    t->setObjectName(QStringLiteral("dateClear"));
    t->setText(QStringLiteral("\u2715"));
    setToolTipName(t, QStringLiteral("Clear date"));
    // Appended to the sheet set above, because setStyleSheet() replaces the whole sheet and the
    // borderless rule would otherwise be lost.
    t->setStyleSheet(t->styleSheet() + QStringLiteral("QToolButton { color: %1; }").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
    QObject::connect(t, &QToolButton::clicked, t, [clear = std::move(clear)] { clear(); });
  } else {
    t->setIcon(logIcon(LineIcon::calendar, AppTheme::onSurfaceVariant, 16));
    setToolTipName(t, QStringLiteral("Choose date"));
    // Forwards to the text button's click, so both targets run the same tap callback.
    QObject::connect(t, &QToolButton::clicked, b, &QPushButton::click);
  }
  row->addWidget(t);
  return w;
}

// A format choice: icon, title and caption; tinted with a check mark when
// chosen. A radio button among the formats.
class FormatOption : public TileButton {
 public:
  FormatOption(LineIcon icon, const QString& title, const QString& caption, QWidget* parent)
      : TileButton(title, parent), icon_(icon) {
    setObjectName(QStringLiteral("formatOption"));
    setCursor(Qt::PointingHandCursor);
    makeChoice();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(13, 9, 13, 9);  // inside the 1 px border
    row->setSpacing(10);
    iconView_ = new QLabel(this);
    row->addWidget(iconView_);
    auto* col = new QVBoxLayout;
    col->setSpacing(0);
    title_ = new QLabel(title, this);
    title_->setFont(AppTheme::font(14, 700));
    col->addWidget(title_);
    auto* c = new QLabel(caption, this);
    c->setFont(AppTheme::font(11));
    c->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(AppTheme::css(AppTheme::hint)));
    col->addWidget(c);
    row->addLayout(col, 1);
    check_ = new QLabel(this);
    check_->setObjectName(QStringLiteral("formatCheck"));
    check_->setPixmap(lineIconPixmap(LineIcon::check, AppTheme::primary, 18));
    row->addWidget(check_);
    // The look follows the checked state by signal, so a tile that loses the choice to the other
    // one restyles itself without rebuildFormats() touching it.
    connect(this, &QAbstractButton::toggled, this, &FormatOption::restyle);
    // A new tile is unchecked and has emitted no toggled signal yet; this first call gives it its
    // colours and icon and hides the check mark.
    restyle(false);
  }

 private:
  void restyle(bool selected) {
    // The object name selector limits the background and border to the tile, so the child labels
    // do not draw a box of their own. In the tint the alpha byte comes first: 0x26 is 38 of 255,
    // about 15 percent.
    setStyleSheet(QStringLiteral("#formatOption { background: %1; border: 1px solid %2; border-radius: 10px; }")
                      .arg(AppTheme::css(selected ? QColor::fromRgba(0x2622C55E) : AppTheme::surfaceContainerHighest),
                           AppTheme::css(selected ? AppTheme::primary : AppTheme::outline)));
    iconView_->setPixmap(lineIconPixmap(icon_, selected ? AppTheme::primary : AppTheme::onSurfaceVariant, 22));
    title_->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                              .arg(AppTheme::css(selected ? AppTheme::primary : AppTheme::onSurface)));
    check_->setVisible(selected);
  }

  LineIcon icon_;
  QLabel* iconView_;
  QLabel* title_;
  QLabel* check_;
};

// Indexed from 0 while months count from 1: month 3 is kMonths[2], "March".
const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                         "July",    "August",   "September", "October", "November", "December"};

}  // namespace

// Offers 100, 500 and 1000 whatever the total, plus the total itself, capped at the route's
// maximum. A total of 700 gives 100, 500, 700 and 1000; a total of 0 gives just the three fixed
// values. Since 1000 is in each result, the dialog's default limit can be selected at any total.
QList<QPair<int, QString>> ExportDialog::limitChoices(int totalCount) {
  QList<int> values = {100, 500, 1000};
  // "All" only as far as the export route goes.
  const int all = std::min(totalCount, ExportService::kMaxRows);
  // The contains test avoids a duplicate entry when the total is exactly 100, 500 or 1000.
  if (all > 0 && !values.contains(all)) values << all;
  std::sort(values.begin(), values.end());
  QList<QPair<int, QString>> out;
  for (int v : values) {
    // "All" is said only when the value really covers the total. With a cap of 5000, a total of
    // 3200 is shown as "All (3200)", while a total of 8000 adds "5000 records", because 3000 rows
    // would be left out. Totals up to 1000 keep the plain wording.
    const bool isAll = v == totalCount && totalCount > 1000;
    out << qMakePair(v, isAll ? QStringLiteral("All (%1)").arg(v) : QStringLiteral("%1 records").arg(v));
  }
  return out;
}

// Takes camera, plate and dates from the current filter, but not its row limit: the limit starts
// at 1000 and the format at pdf. The year falls back to the current year of the application's
// clock, so the year menu has a value even when the filter names none.
ExportDialog::ExportDialog(AppContext& ctx, int totalCount, const LogQueryFilter& current, Done done, QWidget* parent)
    : BaseDialog(QStringLiteral("Export Detection Logs"), new QWidget,
                 {new DialogButton(QStringLiteral("Cancel"), [this] { cancel(); }),
                  new DialogButton(QStringLiteral("Export"), [this] { exportNow(); }, true)},
                 parent),
      ctx_(ctx),
      total_(totalCount),
      done_(std::move(done)),
      camera_(current.cameraId),
      year_(current.year.value_or(stampClockToday(ctx.clock()).year())) {
  // The dialog has one date mode at a time, so the first match wins: a single day, then a range
  // with at least one bound, then month or year. A filter holding both a day and a month opens in
  // Day mode and the month is not taken over.
  if (current.day) {
    mode_ = DateMode::day;
    day_ = current.day->date();
  } else if (current.startDate || current.endDate) {
    mode_ = DateMode::range;
    if (current.startDate) rangeStart_ = current.startDate->date();
    if (current.endDate) rangeEnd_ = current.endDate->date();
  } else if (current.month || current.year) {
    mode_ = DateMode::monthYear;
    month_ = current.month;
  }
  // Index 1 is Export, the second button given to the base class. If there is no push button at
  // that place, the cast gives null and the icon is skipped.
  if (auto* exportButton = qobject_cast<QPushButton*>(actions().value(1)))
    exportButton->setIcon(logIcon(LineIcon::download, AppTheme::onPrimary));
  // Catches closing without a button, such as Escape, so that the caller still gets an answer.
  // After exportNow() or cancel() the flag is already set and nothing more happens.
  connect(this, &QDialog::finished, this, [this] {
    if (!answered_) cancel();
  });

  body_ = content();
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(0, 0, 0, 8);
  col->setSpacing(14);
  auto* subtitle = new QLabel(QStringLiteral("Set filters and output options"), body_);
  subtitle->setFont(AppTheme::font(13));
  subtitle->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
  col->addWidget(subtitle);
  col->addWidget(sectionLabel(QStringLiteral("Export Filters"), body_));

  cameraMenu_ = dropdown(nullptr);
  cameraMenu_->setObjectName(QStringLiteral("exportCamera"));
  cameraMenu_->setAccessibleName(QStringLiteral("Camera"));
  // activated is emitted for user choices only. The clear() and setCurrentIndex() calls in
  // rebuildCameras() therefore leave camera_ as it was.
  connect(cameraMenu_, &QComboBox::activated, this, [this](int i) {
    const QVariant v = cameraMenu_->itemData(i);
    camera_ = v.isValid() ? std::optional<qint64>(v.toLongLong()) : std::nullopt;
  });
  col->addWidget(filterRow(LineIcon::camera, QStringLiteral("Camera"), cameraMenu_, body_));

  plate_ = new QLineEdit;
  plate_->setObjectName(QStringLiteral("exportPlate"));
  plate_->setAccessibleName(QStringLiteral("Plate"));
  plate_->setPlaceholderText(QStringLiteral("Any plate number"));
  plate_->setFixedHeight(40);
  plate_->setStyleSheet(boxStyle("QLineEdit"));
  plate_->setText(current.plateNumber.value_or(QString()));
  col->addWidget(filterRow(LineIcon::plate, QStringLiteral("Plate"), plate_, body_));

  auto* dates = new QWidget;
  auto* dcol = new QVBoxLayout(dates);
  dcol->setContentsMargins(0, 0, 0, 0);
  dcol->setSpacing(8);
  modeRow_ = new QWidget(dates);
  modeRow_->setObjectName(QStringLiteral("dateModes"));
  // Told as the Date choice with its chosen mode; Tab enters it there.
  setAccessibleGroup(modeRow_, QStringLiteral("Date"));
  // The layout installs itself on the widget and stays for the dialog's life; rebuildDates()
  // empties and refills it. It must exist before the first rebuild, as must the one on
  // dateControls_.
  new QHBoxLayout(modeRow_);
  modeRow_->layout()->setContentsMargins(0, 0, 0, 0);
  modeRow_->layout()->setSpacing(6);
  dcol->addWidget(modeRow_);
  dateControls_ = new QWidget(dates);
  new QHBoxLayout(dateControls_);
  dateControls_->layout()->setContentsMargins(0, 0, 0, 0);
  dateControls_->layout()->setSpacing(8);
  dcol->addWidget(dateControls_);
  col->addWidget(filterRow(LineIcon::calendar, QStringLiteral("Date"), dates, body_));

  auto* line = new QFrame(body_);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::divider)));
  col->addWidget(line);
  col->addWidget(sectionLabel(QStringLiteral("Output"), body_));

  auto* output = new QHBoxLayout;
  output->setSpacing(16);
  auto* left = new QVBoxLayout;
  left->setSpacing(8);
  left->addWidget(fieldLabel(LineIcon::document, QStringLiteral("Format"), 13, body_));
  formats_ = new QWidget(body_);
  formats_->setObjectName(QStringLiteral("formatOptions"));
  setAccessibleGroup(formats_, QStringLiteral("Format"));
  new QHBoxLayout(formats_);
  formats_->layout()->setContentsMargins(0, 0, 0, 0);
  formats_->layout()->setSpacing(8);
  left->addWidget(formats_);
  output->addLayout(left, 3);
  auto* right = new QVBoxLayout;
  right->setSpacing(8);
  right->addWidget(fieldLabel(LineIcon::analytics, QStringLiteral("Max Records"), 13, body_));
  limitMenu_ = dropdown(body_);
  limitMenu_->setObjectName(QStringLiteral("exportLimit"));
  limitMenu_->setAccessibleName(QStringLiteral("Max Records"));
  for (const auto& [value, label] : limitChoices(total_)) limitMenu_->addItem(label, value);
  // limit_ is still its default of 1000 here, which limitChoices() includes for each total, so
  // findData() finds a row.
  limitMenu_->setCurrentIndex(limitMenu_->findData(limit_));
  connect(limitMenu_, &QComboBox::activated, this, [this](int i) { limit_ = limitMenu_->itemData(i).toInt(); });
  right->addWidget(limitMenu_);
  right->addStretch(1);
  output->addLayout(right, 2);
  col->addLayout(output);

  auto& cameras = cameraListProvider(ctx_);
  // The camera list may arrive or change while the dialog is open; each change refills the menu
  // and keeps the chosen camera.
  connect(&cameras, &StateHolderBase::changed, this, &ExportDialog::rebuildCameras);
  // The rebuilds come last because they use the menu, rows and layouts created above.
  rebuildCameras();
  rebuildDates();
  rebuildFormats();
}

// Refills the menu from the camera list and selects the entry for camera_. It never writes
// camera_, so a selection survives a reload or a list that lacks the camera.
void ExportDialog::rebuildCameras() {
  const auto& holder = cameraListProvider(ctx_);
  cameraMenu_->clear();
  // Only the first load shows the placeholder; a reload with cameras already at hand keeps them
  // selectable. camera_ is kept during loading, so an export made then still filters by the camera
  // chosen earlier.
  if (holder.isLoading() && !holder.hasValue()) {
    cameraMenu_->addItem(QStringLiteral("Loading cameras\u2026"));
    cameraMenu_->setEnabled(false);
    return;
  }
  cameraMenu_->setEnabled(true);
  // This entry carries no data. The activated handler reads the invalid variant as no camera
  // filter.
  cameraMenu_->addItem(QStringLiteral("All cameras"));
  int selected = 0;
  for (const Camera& c : holder.cameras()) {
    cameraMenu_->addItem(c.name, c.cameraId);
    if (camera_ && *camera_ == c.cameraId) selected = cameraMenu_->count() - 1;
  }
  // Index 0 is "All cameras", so 0 after the loop means the chosen camera was not found. With
  // camera 7 and a list of 3 and 5, "Camera #7" is added at index 3 and selected, so the menu does
  // not show "All cameras" while the filter still names camera 7.
  if (camera_ && selected == 0) {
    cameraMenu_->addItem(QStringLiteral("Camera #%1").arg(*camera_), *camera_);
    selected = cameraMenu_->count() - 1;
  }
  cameraMenu_->setCurrentIndex(selected);
}

// Replaces the chips and the controls below them to match mode_ and the stored dates. Dates of the
// other modes stay in their members, so going from Day to Range and back shows the same day again.
void ExportDialog::rebuildDates() {
  auto clearLayout = [](QWidget* w) {
    while (QLayoutItem* item = w->layout()->takeAt(0)) {
      // Deletion is deferred because a rebuild is often started by a click on one of these very
      // buttons, whose signal is still being delivered. The layout item is not a QObject and
      // takeAt() hands over its ownership, so it is deleted at once.
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
  };
  // A chip chosen from the keyboard is rebuilt: the new one takes its focus.
  const bool chipFocused = modeRow_->isAncestorOf(QApplication::focusWidget());
  clearLayout(modeRow_);
  clearLayout(dateControls_);
  const QList<QPair<QString, DateMode>> modes = {{QStringLiteral("Any"), DateMode::none},
                                                 {QStringLiteral("Day"), DateMode::day},
                                                 {QStringLiteral("Range"), DateMode::range},
                                                 {QStringLiteral("Month / Year"), DateMode::monthYear}};
  QPointer<ExportDialog> self(this);
  for (const auto& [label, m] : modes) {
    QPushButton* c = chip(label, mode_ == m, [self, m = m] { if (self) self->setMode(m); }, modeRow_);
    modeRow_->layout()->addWidget(c);
    setOptionTabStop(c);
    if (chipFocused && mode_ == m) c->setFocus(Qt::TabFocusReason);
  }
  // addStretch() belongs to the box layout and not to QLayout; the cast holds because the
  // constructor installed a QHBoxLayout.
  static_cast<QHBoxLayout*>(modeRow_->layout())->addStretch(1);

  auto* row = static_cast<QHBoxLayout*>(dateControls_->layout());
  // Any has no controls, so the empty row is hidden and takes no space or gap under the chips.
  dateControls_->setVisible(mode_ != DateMode::none);
  switch (mode_) {
    case DateMode::none: break;
    case DateMode::day:
      row->addWidget(dateButton(QStringLiteral("Day"), day_, [self] { if (self) self->pickDay(); },
                                [self] { if (self) { self->day_.reset(); self->rebuildDates(); } }, dateControls_));
      break;
    case DateMode::range:
      row->addWidget(dateButton(QStringLiteral("From"), rangeStart_, [self] { if (self) self->pickRangeBound(true); },
                                [self] { if (self) { self->rangeStart_.reset(); self->rebuildDates(); } }, dateControls_));
      row->addWidget(dateButton(QStringLiteral("To"), rangeEnd_, [self] { if (self) self->pickRangeBound(false); },
                                [self] { if (self) { self->rangeEnd_.reset(); self->rebuildDates(); } }, dateControls_));
      break;
    case DateMode::monthYear: {
      auto* month = dropdown(dateControls_);
      month->setObjectName(QStringLiteral("exportMonth"));
      month->setAccessibleName(QStringLiteral("Month"));
      month->addItem(QStringLiteral("All months"));
      for (int m = 1; m <= 12; ++m) month->addItem(QLatin1String(kMonths[m - 1]), m);
      // Menu index and month number agree because "All months" takes index 0: March is at index 3
      // and carries the data 3. An unset month selects index 0.
      month->setCurrentIndex(month_ ? *month_ : 0);
      connect(month, &QComboBox::activated, this, [this, month](int i) {
        const QVariant v = month->itemData(i);
        // "All months" has no data and clears the month, which leaves the filter with the year
        // alone.
        month_ = v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt;
      });
      row->addWidget(month, 3);
      auto* year = dropdown(dateControls_);
      year->setObjectName(QStringLiteral("exportYear"));
      year->setAccessibleName(QStringLiteral("Year"));
      const int now = stampClockToday(ctx_.clock()).year();
      // Five years up to the current one: in 2025 the menu runs from 2021 to 2025.
      for (int y = now - 4; y <= now; ++y) year->addItem(QString::number(y), y);
      // A year from the incoming filter outside those five, such as 2019, is added at the end so
      // that it can be shown and kept.
      if (year->findData(year_) < 0) year->addItem(QString::number(year_), year_);
      year->setCurrentIndex(year->findData(year_));
      connect(year, &QComboBox::activated, this, [this, year](int i) { year_ = year->itemData(i).toInt(); });
      row->addWidget(year, 2);
      break;
    }
  }
}

void ExportDialog::rebuildFormats() {
  // Built once: the chosen tile keeps the keyboard focus while the choice moves.
  if (formats_->layout()->count() == 0) {
    QPointer<ExportDialog> self(this);
    const QList<std::tuple<QString, LineIcon, QString, QString>> options = {
        {QStringLiteral("pdf"), LineIcon::document, QStringLiteral("PDF"), QStringLiteral("Tables & images")},
        {QStringLiteral("csv"), LineIcon::analytics, QStringLiteral("CSV"), QStringLiteral("Excel / Sheets")}};
    for (const auto& [format, icon, title, caption] : options) {
      auto* tile = new FormatOption(icon, title, caption, formats_);
      tile->setProperty("format", format);
      connect(tile, &QAbstractButton::clicked, this, [self, f = format] {
        if (self) self->setFormat(f);
      });
      formats_->layout()->addWidget(tile);
      setOptionTabStop(tile);
    }
  }
  // Only the chosen tile is checked; the other is cleared by the exclusive group and not here.
  // Direct children are enough, since the tiles are created with formats_ as their parent.
  for (auto* tile : formats_->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
    if (tile->property("format").toString() == format_) tile->setChecked(true);
}

// The tiles know "pdf" and "csv". The string is stored as given and passed on unchanged in the
// answer.
void ExportDialog::setFormat(const QString& format) {
  format_ = format;
  rebuildFormats();
}

void ExportDialog::setMode(DateMode mode) {
  mode_ = mode;
  rebuildDates();
}

// A value the menu does not offer is ignored, so limit_ and the menu stay in step. With a total of
// 3200, 3200 is accepted and 5000 changes nothing.
void ExportDialog::setLimit(int limit) {
  const int i = limitMenu_->findData(limit);
  if (i < 0) return;
  limit_ = limit;
  limitMenu_->setCurrentIndex(i);
}

// Accepts an id outside the camera list too, which rebuildCameras() then shows as an extra entry;
// none selects "All cameras".
void ExportDialog::setCamera(std::optional<qint64> cameraId) {
  camera_ = cameraId;
  rebuildCameras();
}

// Opens the picker between the first allowed day and today, starting at the chosen day if there is
// one. The answer comes through a callback, possibly after the dialog is gone, hence the guarded
// pointer. A dismissed picker leaves the day as it was.
void ExportDialog::pickDay() {
  const QDate today = stampClockToday(ctx_.clock());
  QPointer<ExportDialog> self(this);
  pickDate(this, {.initial = day_.value_or(today), .first = kFirstDay, .last = today}, [self](std::optional<QDate> d) {
    if (self && d) {
      self->day_ = d;
      self->rebuildDates();
    }
  });
}

// Serves both ends of the range. Neither bound limits the other in the picker, so From may end up
// after To; choice() puts them in order.
void ExportDialog::pickRangeBound(bool start) {
  const QDate today = stampClockToday(ctx_.clock());
  QPointer<ExportDialog> self(this);
  const std::optional<QDate> current = start ? rangeStart_ : rangeEnd_;
  pickDate(this, {.initial = current.value_or(today), .first = kFirstDay, .last = today},
           [self, start](std::optional<QDate> d) {
             if (!self || !d) return;
             (start ? self->rangeStart_ : self->rangeEnd_) = d;
             self->rebuildDates();
           });
}

// Starts from an empty filter and fills in only what the active mode uses, so a day picked earlier
// does not leak into a range export. Day mode without a day, or a range without bounds, adds no
// date condition.
ExportChoice ExportDialog::choice() const {
  LogQueryFilter f;
  f.cameraId = camera_;
  const QString plate = plate_->text().trimmed();
  // A plate of only spaces counts as no plate filter.
  if (!plate.isEmpty()) f.plateNumber = plate;
  if (mode_ == DateMode::range) {
    std::optional<QDate> s = rangeStart_, e = rangeEnd_;
    // The swap works on copies, so the buttons keep showing what was picked. From 2024-03-10 and
    // To 2024-03-02 answer a start of March 2 and an end of March 10. With a single bound there is
    // nothing to swap and the range stays open on the other side.
    if (s && e && *s > *e) std::swap(s, e);  // a range picked backwards means the same days
    if (s) f.startDate = stampDayStart(*s);
    if (e) f.endDate = stampDayStart(*e);
  }
  if (mode_ == DateMode::day && day_) f.day = stampDayStart(*day_);
  if (mode_ == DateMode::monthYear) {
    // month_ may be unset, which leaves the year alone as the condition; the year is present in
    // this mode without exception.
    f.month = month_;
    f.year = year_;
  }
  f.limit = limit_;
  // The export begins at the first matching row, whichever page the screen was showing.
  f.offset = 0;
  return {format_, f};
}

void ExportDialog::exportNow() {
  if (answered_) return;
  // Set before accept(), which emits finished: the handler from the constructor would otherwise
  // call cancel() and answer none ahead of the choice.
  answered_ = true;
  const ExportChoice c = choice();
  // The choice and the callback are local copies, so the call after accept() reads no member of
  // the dialog.
  auto done = done_;
  accept();
  if (done) done(c);
}

// Answers none, whether from the Cancel button, from code or from the finished handler. The flag
// is set first, since reject() emits finished and leads back here.
void ExportDialog::cancel() {
  if (answered_) return;
  answered_ = true;
  auto done = done_;
  // When called from the finished handler the dialog is already hidden, and this test avoids
  // rejecting it a second time.
  if (isVisible()) reject();
  if (done) done(std::nullopt);
}

}  // namespace korvane::app
