/*
 * Builds the dwell screens' pop-up dialogs on one shared frame: a shadowed panel with a header, a
 * body that subclasses fill, and a row of buttons added by setActions(). The date range dialog
 * opens the date picker for either end and lets each end limit the other. The export dialog shows
 * a summary of the filters and lets the user pick a format. None of them applies anything itself:
 * they finish through accept() or reject(), and the choice is read from range(), selectedDate() or
 * the stored format. Both the range and export dialogs finish construction by syncing their
 * widgets with the stored state.
 */
#include "features/dwell/dwell_dialogs.h"

#include <QCalendarWidget>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTextCharFormat>
#include <QToolButton>
#include <QPointer>
#include <QVBoxLayout>

#include <tuple>

#include "features/analytics/date_picker.h"
#include "features/dwell/dwell_export_service.h"
#include "ui/base_dialog.h"
#include "ui/app_theme.h"
#include "ui/focus_ring.h"
#include "ui/accessibility.h"

namespace korvane::app {

using namespace dwell_ui;

namespace {

// The style sheet sets only the colours, so the font given through setFont() stays in effect.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(colour)));
  return l;
}

class HeaderTile : public QWidget {
 public:
  HeaderTile(LineIcon icon, QWidget* parent) : QWidget(parent), icon_(icon) { setFixedSize(40, 40); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::withAlpha(AppTheme::primary, 0.15));
    // The 22-pixel icon at offset 9 is centred in the 40-pixel tile, since 9 + 22 + 9 = 40.
    // Changing one size means changing the offset too.
    p.drawRoundedRect(rect(), 10, 10);
    paintLineIcon(p, QRectF(9, 9, 22, 22), icon_, AppTheme::primary);
  }

 private:
  LineIcon icon_;
};

class CloseButton : public QPushButton {
 public:
  explicit CloseButton(QWidget* parent) : QPushButton(parent) {
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setToolTipName(this, QStringLiteral("Close"));
    setObjectName(QStringLiteral("dialogCloseBox"));
    setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 6px; padding: 0; min-width: 0; }"
                                 "QPushButton:hover { background: %2; }")
                      .arg(AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::primaryContainer)));
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    // The base class paints first, which supplies the style sheet's background and hover colour.
    // The icon must come after it or it would be covered.
    QPushButton::paintEvent(e);
    QPainter p(this);
    paintLineIcon(p, QRectF(6, 6, 16, 16), LineIcon::close, AppTheme::onSurfaceVariant);
  }
};

// A format choice: icon, title and caption; a check mark when selected.
class FormatTile : public QPushButton {
 public:
  FormatTile(LineIcon icon, QColor tint, QString title, QString caption, QWidget* parent)
      : QPushButton(parent), icon_(icon), tint_(std::move(tint)), title_(std::move(title)), caption_(std::move(caption)) {
    setCheckable(true);
    // Auto-exclusion works among buttons with the same parent, so the tiles have to share one. It
    // also means a click on the selected tile cannot clear it.
    setAutoExclusive(true);  // one format of two: radio buttons
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(64);
    setMinimumWidth(180);
    setAccessibleName(title_);
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 0; }"));
    trackKeyboardFocus(this);
  }

 protected:
  // The base paintEvent is not called, so the border, selection and focus ring exist only as far
  // as they are drawn here.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset is half of the thicker 1.5 pen, which keeps the border inside the widget instead
    // of being clipped at its edge.
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    p.setPen(QPen(isChecked() ? AppTheme::primary : AppTheme::outline, isChecked() ? 1.5 : 1));
    p.setBrush(isChecked() ? AppTheme::withAlpha(AppTheme::primary, 0.1) : AppTheme::surfaceContainerHighest);
    p.drawRoundedRect(box, 10, 10);
    paintLineIcon(p, QRectF(14, (height() - 26) / 2.0, 26, 26), icon_, tint_);
    p.setFont(AppTheme::font(14, 600));
    p.setPen(AppTheme::onSurface);
    // The text starts at 52 and ends at width() - 38, four pixels before the check mark at width()
    // - 34. At the minimum width of 180 that leaves 90 pixels for each line.
    p.drawText(QRect(52, 12, width() - 90, 20), Qt::AlignLeft | Qt::AlignVCenter, title_);
    p.setFont(AppTheme::font(12));
    p.setPen(AppTheme::onSurfaceVariant);
    p.drawText(QRect(52, 32, width() - 90, 18), Qt::AlignLeft | Qt::AlignVCenter, caption_);
    if (isChecked()) {
      const QRectF mark(width() - 34, (height() - 20) / 2.0, 20, 20);
      p.setPen(Qt::NoPen);
      p.setBrush(AppTheme::primary);
      p.drawEllipse(mark);
      paintLineIcon(p, mark.adjusted(3, 3, -3, -3), LineIcon::check, AppTheme::onPrimary);
    }
    paintFocusRingIfFocused(p, this, rect(), 10, kFocusInsetPastBorder);
  }

 private:
  LineIcon icon_;
  QColor tint_;
  QString title_, caption_;
};

// A template with four places that redraw() fills in order: background, border, text colour and
// hover border.
QString fieldStyle() {
  return QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 8px; padding: 0 14px;"
                        " text-align: left; font-size: 14px; font-weight: 400; color: %3; }"
                        "QPushButton:hover { border-color: %4; background: %1; }");
}

}  // namespace

// ---------------------------------------------------------------- frame

DwellDialogFrame::DwellDialogFrame(LineIcon icon, const QString& title, const QString& subtitle, int maxWidth,
                                   QWidget* parent)
    : QDialog(parent), maxWidth_(maxWidth) {
  setWindowTitle(title);
  // The dialog deletes itself when closed, so it must be created with new, and a pointer kept past
  // that moment needs a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* outer = new QVBoxLayout(this);
  // With blur 24 and an offset of 8 downwards, the shadow reaches 16 above the panel, 24 to each
  // side and 32 below, and the margins cover that. The two side margins are the 48 that
  // showEvent() adds and subtracts.
  outer->setContentsMargins(24, 16, 24, 40);  // room for the shadow
  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("dwellDialogPanel"));
  panel_->setAttribute(Qt::WA_StyledBackground);
  // The selector names the panel, so the border and background are not inherited by the widgets
  // inside it.
  panel_->setStyleSheet(QStringLiteral("#dwellDialogPanel { background: %1; border: 1px solid %2; border-radius: 14px; }")
                            .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline)));
  auto* shadow = new QGraphicsDropShadowEffect(panel_);
  shadow->setColor(QColor(0, 0, 0, 90));
  shadow->setOffset(0, 8);
  shadow->setBlurRadius(24);
  panel_->setGraphicsEffect(shadow);
  outer->addWidget(panel_);

  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(18);
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new HeaderTile(icon, panel_), 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* t = label(title, AppTheme::font(18, 700), AppTheme::onSurface, panel_);
  t->setObjectName(QStringLiteral("dialogTitle"));
  titles->addWidget(t);
  titles->addWidget(label(subtitle, AppTheme::font(13), AppTheme::onSurfaceVariant, panel_));
  header->addLayout(titles, 1);
  close_ = new CloseButton(panel_);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  header->addWidget(close_, 0, Qt::AlignTop);
  column->addLayout(header);
  // Left empty here for subclasses to fill through body(). As it already has its place in the
  // column, the button row lands below it even if more is added to the body later.
  body_ = new QVBoxLayout;
  body_->setSpacing(14);
  column->addLayout(body_);
}

// Each call appends another row, so it is meant to be called once per dialog. The stretch pushes
// the buttons to the right in list order, and adding the row to the panel's layout makes the panel
// their parent and owner.
void DwellDialogFrame::setActions(const QList<QWidget*>& actions) {
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addStretch(1);
  for (QWidget* a : actions) row->addWidget(a);
  // The cast holds because the constructor gave the panel a QVBoxLayout. Replacing that layout
  // with another type would break this line.
  static_cast<QVBoxLayout*>(panel_->layout())->addLayout(row);
}

// The size is worked out at show time from the parent window's current width. For a maximum width
// of 420 and a host 1000 wide, min(420, 900 - 48) + 48 gives 468. With a host of 400 it is
// min(420, 360 - 48) + 48 = 360, so the dialog takes at most nine tenths of the host. Without a
// parent, the maximum applies.
void DwellDialogFrame::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
  const int maxW = host ? static_cast<int>(host->width() * 0.9) : maxWidth_ + 48;
  const int w = std::min(maxWidth_, maxW - 48) + 48;
  // A layout reports a positive height for width only if something in it wraps, such as the export
  // dialog's notice. The size hint serves the others.
  const int h = layout()->heightForWidth(w) > 0 ? layout()->heightForWidth(w) : sizeHint().height();
  resize(w, h);
}

// ---------------------------------------------------------------- date picker

DwellDatePicker::DwellDatePicker(const QDate& initial, const QDate& first, const QDate& last, QWidget* parent)
    : DwellDialogFrame(LineIcon::calendarDays, QStringLiteral("Select date"),
                       formatDate(first, QStringLiteral("MMM d, yyyy")) + QStringLiteral(" \u2013 ") +
                           formatDate(last, QStringLiteral("MMM d, yyyy")),
                       380, parent) {
  calendar_ = new QCalendarWidget(this);
  calendar_->setObjectName(QStringLiteral("datePickerCalendar"));
  // Month and day names stay English whatever the system's locale is.
  calendar_->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  calendar_->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
  calendar_->setFirstDayOfWeek(Qt::Sunday);
  calendar_->setDateRange(first, last);
  // std::clamp requires a lower bound that is not above the upper one, hence the max(). For first
  // = 10 March and last = 5 March both bounds become 10 March, and so does the result. An initial
  // date outside the range moves to the nearer end.
  calendar_->setSelectedDate(std::clamp(initial, first, std::max(first, last)));
  calendar_->setMinimumHeight(260);
  // Weekends like other days (the default paints them red).
  QTextCharFormat weekday;
  weekday.setForeground(AppTheme::onSurface);
  // Qt numbers the days from Monday = 1 to Sunday = 7, so the loop covers the whole week.
  for (int d = Qt::Monday; d <= Qt::Sunday; ++d) calendar_->setWeekdayTextFormat(Qt::DayOfWeek(d), weekday);
  QTextCharFormat header;
  header.setForeground(AppTheme::onSurfaceVariant);
  header.setBackground(AppTheme::surface);
  calendar_->setHeaderTextFormat(header);
  // The seven colours are substituted in one call, in the order listed, and some places occur in
  // several rules. A new colour has to go at the end to keep the numbering.
  calendar_->setStyleSheet(
      QStringLiteral(
          "QCalendarWidget QWidget#qt_calendar_navigationbar { background: %1; border-radius: 8px; }"
          "QCalendarWidget QToolButton { color: %2; background: transparent; font-weight: 600; padding: 4px 8px;"
          " border: none; }"
          "QCalendarWidget QToolButton:hover { background: %3; border-radius: 6px; }"
          "QCalendarWidget QToolButton::menu-indicator { image: none; }"
          "QCalendarWidget QMenu { background: %4; color: %2; }"
          "QCalendarWidget QSpinBox { background: %4; color: %2; padding: 2px 4px; border-radius: 4px; }"
          "QCalendarWidget QAbstractItemView:enabled { background: %4; color: %2; selection-background-color: %5;"
          " selection-color: %6; outline: 0; }"
          "QCalendarWidget QAbstractItemView:disabled { color: %7; }")
          .arg(AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::onSurface),
               AppTheme::css(AppTheme::primaryContainer), AppTheme::css(AppTheme::surface),
               AppTheme::css(AppTheme::primary), AppTheme::css(AppTheme::onPrimary),
               AppTheme::css(AppTheme::withAlpha(AppTheme::onSurfaceVariant, 0.4))));
  setMonthNavigation(calendar_);
  body()->addWidget(calendar_);
  // Qt emits activated on a double click or Enter, so either confirms the date just as Select
  // does.
  connect(calendar_, &QCalendarWidget::activated, this, &QDialog::accept);
  setActions({new DialogButton(QStringLiteral("Cancel"), [this] { reject(); }),
              new DialogButton(QStringLiteral("Select"), [this] { accept(); }, true)});
}

// This returns the highlighted date even after a cancel, so callers must check the dialog's result
// first.
QDate DwellDatePicker::selectedDate() const { return calendar_->selectedDate(); }

// ---------------------------------------------------------------- date range

DwellDateRangeDialog::DwellDateRangeDialog(std::optional<DateRange> current, QDate today, QWidget* parent)
    : DwellDialogFrame(LineIcon::calendarDays, QStringLiteral("Custom Date Range"), QStringLiteral("Select start and end dates"),
                       420, parent),
      today_(today) {
  setObjectName(QStringLiteral("dateRangeDialog"));
  // Both ends are set together or both stay unset. In the second case the fields show their prompt
  // and Apply has no handler until two dates are picked.
  if (current) {
    from_ = current->first;
    to_ = current->second;
  }
  auto* fields = new QHBoxLayout;
  fields->setSpacing(12);
  // The lambda captures by reference but runs only within this constructor. The click handler
  // outlives it and therefore copies start.
  auto makeField = [&](const QString& caption, bool start) {
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    column->addWidget(label(caption.toUpper(), AppTheme::font(11, 600, 1.0), AppTheme::onSurfaceVariant, this));
    auto* field = new QPushButton(this);
    field->setObjectName(start ? QStringLiteral("fromField") : QStringLiteral("toField"));
    field->setFixedHeight(44);
    field->setCursor(Qt::PointingHandCursor);
    field->setIcon(lineIcon(LineIcon::calendarDays, AppTheme::onSurfaceVariant, 18));
    connect(field, &QPushButton::clicked, this, [this, start] { pick(start); });
    column->addWidget(field);
    fields->addLayout(column, 1);
    return field;
  };
  fromField_ = makeField(QStringLiteral("From"), true);
  toField_ = makeField(QStringLiteral("To"), false);
  body()->addLayout(fields);
  // Clear empties the two ends and leaves the dialog open. It does not report an empty range to
  // the caller.
  clear_ = new DialogButton(QStringLiteral("Clear"), [this] {
    from_.reset();
    to_.reset();
    redraw();
  });
  // Created without a handler because redraw() attaches one once the range is complete.
  apply_ = new DialogButton(QStringLiteral("Apply"), {}, true);
  apply_->setIcon(lineIcon(LineIcon::check, AppTheme::onPrimary, 18));
  setActions({clear_, apply_});
  // Must come last: redraw() uses both fields and apply_, which have to exist by now.
  redraw();
}

std::optional<DateRange> DwellDateRangeDialog::range() const {
  // A half-filled range counts as no range, so callers never receive a pair with a missing end.
  if (!from_ || !to_) return std::nullopt;
  return DateRange{*from_, *to_};
}

// The start may run from 1 January 2020 up to the chosen end, or up to today when there is none.
// If the end is 10 May, today is 20 May and no start is set, the initial date is 20 May and the
// picker clamps it to 10 May.
DwellDateRangeDialog::Bounds DwellDateRangeDialog::fromBounds() const {
  return {from_.value_or(today_), QDate(2020, 1, 1), to_.value_or(today_)};
}

// The mirror of fromBounds(): the end may not precede the chosen start or lie after today.
// Together the two keep an ordered range ordered, whichever end is edited first.
DwellDateRangeDialog::Bounds DwellDateRangeDialog::toBounds() const {
  return {to_.value_or(today_), from_.value_or(QDate(2020, 1, 1)), today_};
}

void DwellDateRangeDialog::pick(bool start) {
  const Bounds b = start ? fromBounds() : toBounds();
  auto* picker = new DwellDatePicker(b.initial, b.first, b.last, this);
  // The range dialog may be gone when the picker finishes, so the callback tests this guarded
  // pointer instead of using this. It also reads the date from the picker, so it has to run before
  // the picker is deleted.
  QPointer<DwellDateRangeDialog> self(this);
  openDialog(picker, [self, picker, start](int result) {
    if (!self || result != QDialog::Accepted) return;
    (start ? self->from_ : self->to_) = picker->selectedDate();
    self->redraw();
  });
}

// Derives the field texts, their colours and Apply's handler from from_ and to_. Any code that
// changes either date must call it afterwards, or the dialog shows stale values.
void DwellDateRangeDialog::redraw() {
  const QString style = fieldStyle();
  for (auto [field, date] : {std::pair{fromField_, from_}, std::pair{toField_, to_}}) {
    field->setText(date ? formatDate(*date, QStringLiteral("MMM d, yyyy")) : QStringLiteral("Select date"));
    field->setStyleSheet(style.arg(AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::outline),
                                   AppTheme::css(date ? AppTheme::onSurface : AppTheme::hint),
                                   AppTheme::css(AppTheme::primary)));
  }
  // Apply gets an accepting handler only while both dates are set. Otherwise the handler is
  // emptied, which also undoes an earlier one after Clear.
  if (from_ && to_)
    apply_->setOnPressed([this] { accept(); });
  else
    apply_->setOnPressed({});
}

// ---------------------------------------------------------------- export

QString DwellExportDialog::cameraLabel(std::optional<int> cameraId, const QList<Camera>& cameras) {
  // No id means that no camera filter is set, which differs from an id the list does not contain.
  if (!cameraId) return QStringLiteral("All Cameras");
  for (const Camera& c : cameras)
    if (c.cameraId == *cameraId) return c.name;
  // An id missing from the list still gets a readable name: 7 becomes "Camera 7".
  return QStringLiteral("Camera %1").arg(*cameraId);
}

DwellExportDialog::DwellExportDialog(const Summary& summary, QWidget* parent)
    : DwellDialogFrame(LineIcon::downloadLine, QStringLiteral("Export Visits"),
                       QStringLiteral("Save the filtered visits as a report"), 520, parent) {
  setObjectName(QStringLiteral("dwellExportDialog"));
  auto section = [this](const QString& text) {
    body()->addWidget(label(text.toUpper(), AppTheme::font(11, 600, 1.2), AppTheme::onSurfaceVariant, this));
  };
  section(QStringLiteral("Filters"));
  auto* facts = new QWidget(this);
  facts->setObjectName(QStringLiteral("exportFacts"));
  facts->setAttribute(Qt::WA_StyledBackground);
  facts->setStyleSheet(QStringLiteral("#exportFacts { background: %1; border-radius: 10px; }")
                           .arg(AppTheme::css(AppTheme::surfaceContainerHighest)));
  auto* grid = new QVBoxLayout(facts);
  grid->setContentsMargins(14, 10, 14, 10);
  grid->setSpacing(8);
  for (auto [icon, name, value] : {std::tuple{LineIcon::camera, QStringLiteral("Camera"), summary.camera},
                                   std::tuple{LineIcon::calendarDays, QStringLiteral("Dates"), summary.dates},
                                   std::tuple{LineIcon::idCard, QStringLiteral("Plate"), summary.plate}}) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* iconView = new LineIconTile(icon, AppTheme::onSurfaceVariant, 16, 16, facts);
    // The icon is decoration here, so it lets mouse events pass through to the widget beneath.
    iconView->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(iconView);
    auto* n = label(name, AppTheme::font(13), AppTheme::onSurfaceVariant, facts);
    // Every row is a layout of its own, so only this fixed width lines the values up in a column.
    n->setFixedWidth(64);
    row->addWidget(n);
    row->addWidget(label(value, AppTheme::font(13, 600), AppTheme::onSurface, facts), 1);
    grid->addLayout(row);
  }
  body()->addWidget(facts);

  // Fixes the digit grouping for the counts, so 12345 appears as "12,345" on any system.
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  // Only a count of exactly 1 takes the singular; zero reads "0 visits match these filters".
  auto* matching = label(QStringLiteral("%1 %2 these filters")
                             .arg(us.toString(summary.matching), summary.matching == 1
                                                                     ? QStringLiteral("visit matches")
                                                                     : QStringLiteral("visits match")),
                         AppTheme::font(13), AppTheme::onSurface, this);
  matching->setObjectName(QStringLiteral("exportMatching"));
  body()->addWidget(matching);
  // The notice appears only above the limit; a count equal to it still fits in one report.
  // Otherwise notice_ stays null, which limitNotice() relies on.
  if (summary.matching > DwellExportService::kMaxVisits) {
    notice_ = new QLabel(QStringLiteral("One report holds at most %1 visits: this one will have the newest %1 of %2. "
                                        "Narrow the dates or pick a camera to export the rest.")
                             .arg(us.toString(DwellExportService::kMaxVisits), us.toString(summary.matching)),
                         this);
    notice_->setObjectName(QStringLiteral("exportLimitNotice"));
    // Wrapping makes the height depend on the width, which is why the frame asks for
    // heightForWidth() when shown.
    notice_->setWordWrap(true);
    notice_->setFont(AppTheme::font(13));
    notice_->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                                          " padding: 10px 12px;")
                               .arg(AppTheme::css(AppTheme::warning), AppTheme::css(AppTheme::withAlpha(AppTheme::warning, 0.08)),
                                    AppTheme::css(AppTheme::withAlpha(AppTheme::warning, 0.35))));
    body()->addWidget(notice_);
  }

  section(QStringLiteral("Format"));
  auto* formats = new QHBoxLayout;
  formats->setSpacing(12);
  // The first item of each tuple is the format's key. It names the tile, as in "pdfFormat", and
  // setFormat() compares it with the chosen format.
  for (auto [fmt, icon, tint, title, caption] :
       {std::tuple{QStringLiteral("pdf"), LineIcon::pdf, AppTheme::error, QStringLiteral("PDF"), QStringLiteral("Printable report")},
        std::tuple{QStringLiteral("csv"), LineIcon::csv, AppTheme::primary, QStringLiteral("CSV"), QStringLiteral("Excel / Sheets")}}) {
    auto* tile = new FormatTile(icon, tint, title, caption, this);
    tile->setObjectName(fmt + QStringLiteral("Format"));
    // f is a copy of the key, since the handler runs long after the loop variables are gone.
    connect(tile, &QPushButton::clicked, this, [this, f = fmt] { setFormat(f); });
    formats->addWidget(tile, 1);
    tiles_.append({fmt, tile});
  }
  body()->addLayout(formats);
  auto* where = label(QStringLiteral("Saved to ") + summary.folder, AppTheme::font(12), AppTheme::onSurfaceVariant, this);
  where->setObjectName(QStringLiteral("exportFolder"));
  where->setWordWrap(true);
  body()->addWidget(where);

  // Confirming only accepts the dialog; no report is written here.
  auto* exportButton = new DialogButton(QStringLiteral("Export"), [this] { accept(); }, true);
  exportButton->setObjectName(QStringLiteral("exportConfirm"));
  exportButton->setIcon(lineIcon(LineIcon::downloadLine, AppTheme::onPrimary, 18));
  setActions({new DialogButton(QStringLiteral("Cancel"), [this] { reject(); }), exportButton});
  // Ticks the tile for the initial format_, so it has to wait until tiles_ is filled.
  setFormat(format_);
}

void DwellExportDialog::setFormat(const QString& format) {
  format_ = format;
  // Qt refuses to uncheck the selected button of an exclusive set. Going from pdf to csv, the
  // first call leaves the PDF tile checked, and checking the CSV tile then clears it. setChecked()
  // does not emit clicked, so this does not call itself again.
  for (auto& [f, tile] : tiles_) tile->setChecked(f == format);
}

// An empty string means that the matching visits fit in one report.
QString DwellExportDialog::limitNotice() const { return notice_ ? notice_->text() : QString(); }

}  // namespace korvane::app
