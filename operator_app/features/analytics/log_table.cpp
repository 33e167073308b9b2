/*
 * Draws one page of logged passages as a table: a gradient header, a scrolling body of row widgets
 * and a footer with a summary and paging buttons. Header and rows take their column sizes from one
 * shared array, so they line up without a common layout. A new page replaces the row widgets; each
 * row builds its cells from a copied entry, and taps and paging clicks go out through callbacks
 * that may be unset. The row holder doubles as the table seen by assistive technology and reads
 * its rows from the layout, so layout changes must be finished before the reset is announced.
 */
#include "features/analytics/log_table.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include "core/app_context.h"
#include "features/analytics/log_icons.h"
#include "features/analytics/log_images.h"
#include "ui/accessible_table.h"
#include "ui/app_theme.h"
#include "ui/accessibility.h"

namespace korvane::app {
namespace {

// Built from a QRgb, where QColor ignores the alpha byte, so the colour is opaque whatever the top
// byte says.
const QColor kDarkGreen{0xFF16A34A};
const QColor kRowEven = AppTheme::surface;
const QColor kRowOdd{0xFF12291A};

// Column stretch shares; 0 for the fixed-width columns. A stretching
// column keeps at least `minimum` px, the same in the header and every row
// so the columns stay aligned: enough for its header and its cells in the
// narrowest window (the elided texts take any width).
struct Column {
  const char* title;
  // Share of the spare width; 0 goes with a non-zero `width`.
  int stretch;
  // Fixed width in px; 0 means the column stretches and `minimum` applies.
  int width;
  int minimum = 10;
};
// The position in this array is the column number used everywhere below: the cells of a row, the
// spoken names and the spoken texts follow the same order, so a column added here must be added
// there too. The narrowest row is 10+10+100+110+104+60+80 = 474 px of cells, plus six gaps of 12
// and margins of 20 and 12, which makes 578 px.
constexpr Column kColumns[] = {{"TIMESTAMP", 3, 0}, {"CAMERA", 3, 0}, {"IMAGES", 0, 100}, {"PLATE", 2, 0, 110},
                               {"CONFIDENCE", 2, 0, 104}, {"DIR", 1, 0, 60}, {"", 0, 80}};
// The columns' names for assistive technology: whole words, and the unlabelled
// column of the details button named.
const QStringList kSpokenColumns{QStringLiteral("Timestamp"), QStringLiteral("Camera"),     QStringLiteral("Images"),
                                 QStringLiteral("Plate"),     QStringLiteral("Confidence"), QStringLiteral("Direction"),
                                 QStringLiteral("Details")};

// Installs the layout on `parent`. Side margins and spacing must stay equal for header and rows,
// or the columns drift apart; a row changes just the top and bottom margins.
QHBoxLayout* columnsRow(QWidget* parent) {
  auto* row = new QHBoxLayout(parent);
  row->setContentsMargins(20, 0, 12, 0);
  row->setSpacing(12);
  return row;
}

// Gives a cell the size rule of its column. The explicit minimum replaces the cell's own minimum
// size hint, so long content cannot widen one row's column against the others.
void addCell(QHBoxLayout* row, int column, QWidget* cell) {
  const Column& c = kColumns[column];
  if (c.width) cell->setFixedWidth(c.width);
  else cell->setMinimumWidth(c.minimum);
  row->addWidget(cell, c.stretch);
}

// The transparent background lets the painted row stripe or header gradient show through. The
// sheet is bare declarations ending in a semicolon, so a caller can append more, as the page chip
// does.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(colour)));
  return l;
}

// The style hint makes Qt pick another fixed-pitch font when the named family is not installed.
QFont mono(int px, int weight = 400) {
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// A label that cuts its text with an ellipsis to the width it gets.
class ElidedLabel : public QLabel {
 public:
  // The Ignored policy keeps the text's length out of the layout's sums, so the column decides the
  // width. The label stays empty until its first resize, which sets the visible text.
  ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    setToolTip(text);
    setMinimumWidth(10);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  const QString& fullText() const { return full_; }

 protected:
  // Cuts from the full text and not from the current one, so a label that grows again gets its
  // lost characters back.
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width()));
  }

 private:
  // The uncut text; QLabel::text() holds the shortened one.
  QString full_;
};

QWidget* timestampCell(const LogEntry& e, const QDateTime& now, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  const QDateTime at = e.timestampDateTime(now);
  const QString day = dayText(at, now);
  // The green depends on the exact word dayText returns, so changing that word there without
  // changing it here loses the highlight.
  auto* d = label(day, AppTheme::font(13, 600), day == QLatin1String("Today") ? kDarkGreen : AppTheme::onSurface, w);
  d->setObjectName(QStringLiteral("dayText"));
  col->addWidget(d);
  col->addWidget(label(at.toString(QStringLiteral("HH:mm:ss")), mono(12), AppTheme::onSurfaceVariant, w));
  return w;
}

// Name over location. Without a location, or with an empty one, the second line is not created and
// the name stands alone.
QWidget* cameraCell(const LogEntry& e, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  auto* name = new ElidedLabel(e.cameraName, w);
  name->setFont(AppTheme::font(13, 600));
  name->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(AppTheme::onSurface)));
  col->addWidget(name);
  if (e.cameraLocation && !e.cameraLocation->isEmpty()) {
    auto* loc = new ElidedLabel(*e.cameraLocation, w);
    loc->setFont(AppTheme::font(11));
    loc->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(AppTheme::hint)));
    col->addWidget(loc);
  }
  return w;
}

// Shows at most two pictures, the plate and the first vehicle image; further paths are not shown
// here. Two 40 px thumbs and the 4 px gap take 84 px of the fixed 100, and the stretches on both
// sides centre them.
QWidget* thumbnailsCell(AppContext& ctx, const LogEntry& e, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("thumbnails"));
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addStretch(1);
  if (e.plateImagePath && !e.plateImagePath->isEmpty()) {
    auto* t = new ImageThumb(ctx, *e.plateImagePath, true, w);
    t->setToolTip(QStringLiteral("Plate Image"));
    row->addWidget(t);
  }
  if (!e.imagePaths.isEmpty()) {
    auto* t = new ImageThumb(ctx, e.imagePaths.first(), false, w);
    t->setToolTip(QStringLiteral("Vehicle Image"));
    row->addWidget(t);
  }
  row->addStretch(1);
  return w;
}

QWidget* plateCell(const LogEntry& e, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  auto* chip = new ElidedLabel(e.plateNumber, w);
  chip->setObjectName(QStringLiteral("plateChip"));
  chip->setFont(mono(13, 700));
  // fromRgba keeps the alpha byte, unlike the plain QRgb constructor: 0x1A is 26 of 255, a tint of
  // about 10 %.
  chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 6px; padding: 3px 8px;")
                          .arg(AppTheme::css(AppTheme::primary), AppTheme::css(QColor::fromRgba(0x1A22C55E)),
                               AppTheme::css(AppTheme::outline)));
  chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  chip->ensurePolished();  // the style sheet's padding and font first
  // Caps the chip near its text so it does not fill the column. Padding and border take 2 × (8 +
  // 1) = 18 px of the 28, leaving 10 px to spare before the text is cut.
  chip->setMaximumWidth(chip->fontMetrics().horizontalAdvance(e.plateNumber) + 28);
  row->addWidget(chip);
  row->addStretch(1);
  return w;
}

class Dot : public QWidget {
 public:
  Dot(const QColor& c, QWidget* parent) : QWidget(parent), c_(c) { setFixedSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c_);
    p.drawEllipse(rect());
  }

 private:
  QColor c_;
};

// Dot and text share one colour, so 0.934 gives "93.4%" in the primary colour and a missing
// confidence gives a dash in the hint colour.
QWidget* confidenceCell(const LogEntry& e, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("confidenceBadge"));
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  const QColor c = confidenceColour(e.confidence);
  row->addWidget(new Dot(c, w));
  auto* text = label(e.confidencePercentage(), AppTheme::font(13, 600), c, w);
  text->setObjectName(QStringLiteral("confidenceText"));
  row->addWidget(text);
  row->addStretch(1);
  return w;
}

// A missing and an empty direction are treated alike: "N/A" and no arrow.
QWidget* directionCell(const LogEntry& e, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("directionBadge"));
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  if (e.direction && !e.direction->isEmpty()) {
    // The comparison ignores case, so "IN" and "in" both get the down arrow. Any other non-empty
    // text gets the up arrow and the dark green, with its own words in capitals.
    const bool in = e.direction->compare(QLatin1String("in"), Qt::CaseInsensitive) == 0;
    const QColor c = in ? AppTheme::primary : kDarkGreen;
    auto* icon = new QLabel(w);
    icon->setObjectName(in ? QStringLiteral("arrowDown") : QStringLiteral("arrowUp"));
    icon->setPixmap(lineIconPixmap(in ? LineIcon::arrowDown : LineIcon::arrowUp, c, 14));
    row->addWidget(icon);
    auto* t = label(e.direction->toUpper(), AppTheme::font(12, 700), c, w);
    t->setObjectName(QStringLiteral("directionText"));
    row->addWidget(t);
  } else {
    auto* t = label(QStringLiteral("N/A"), AppTheme::font(12, 600), AppTheme::hint, w);
    t->setObjectName(QStringLiteral("directionText"));
    row->addWidget(t);
  }
  row->addStretch(1);
  return w;
}

// One passage as a clickable row. A click on the row and a click on its details button lead to the
// same callback.
class LogRow : public QWidget {
 public:
  LogRow(AppContext& ctx, const LogEntry& e, bool even, const QDateTime& now, std::function<void(const LogEntry&)> tap,
         QWidget* parent)
      : QWidget(parent), entry_(e), even_(even), tap_(std::move(tap)) {
    markAccessibleTableRow(this);
    setObjectName(QStringLiteral("logRow"));
    setMinimumHeight(64);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* row = columnsRow(this);
    // Adds vertical padding while repeating the side margins of columnsRow, which must match the
    // header.
    row->setContentsMargins(20, 8, 12, 8);
    cells_ << timestampCell(e, now, this) << cameraCell(e, this) << thumbnailsCell(ctx, e, this) << plateCell(e, this)
           << confidenceCell(e, this) << directionCell(e, this);
    // Places columns 0 to 5; column 6 follows below, once its button exists.
    for (int i = 0; i < cells_.size(); ++i) addCell(row, i, cells_[i]);
    spoken_ = spokenTexts(e, now);
    details_ = new QToolButton(this);
    details_->setObjectName(QStringLiteral("detailsButton"));
    setToolTipName(details_, QStringLiteral("View Details"));
    details_->setIconSize(QSize(20, 20));
    details_->setAutoRaise(true);
    details_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // The button consumes its own left click, so the row's release handler does not run as well
    // and the callback fires once.
    connect(details_, &QToolButton::clicked, this, [this] {
      if (tap_) tap_(entry_);
    });
    // The holder takes the full column width and centres the small button in it; as the cell, it
    // also gives assistive technology the whole column's area.
    auto* holder = new QWidget(this);
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(details_, 0, Qt::AlignCenter);
    addCell(row, 6, holder);
    cells_ << holder;
    // Runs after the holder is appended, so that all seven cells are marked and the list index
    // equals the column number.
    for (int i = 0; i < cells_.size(); ++i) markAccessibleTableCell(cells_[i], i);
    // Sets the initial icon. It must come after details_ is created, because setHovered uses it.
    setHovered(false);
  }
  bool hovered() const { return hovered_; }
  // A column out of range gives a null pointer, and spokenText an empty string, so callers need no
  // range check.
  QWidget* cell(int column) const { return cells_.value(column); }
  QString spokenText(int column) const { return spoken_.value(column); }

 protected:
  void enterEvent(QEnterEvent*) override { setHovered(true); }
  void leaveEvent(QEvent*) override { setHovered(false); }
  // Qt sends the release to the row that was pressed even when the pointer has left it; the rect
  // test lets the user cancel a click by dragging off the row.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && tap_) tap_(entry_);
  }
  // The stripe comes first because it covers the whole row; the 3 px hover bar and the 1 px bottom
  // line are drawn over it.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), even_ ? kRowEven : kRowOdd);
    if (hovered_) p.fillRect(QRect(0, 0, 3, height()), kDarkGreen);
    p.fillRect(QRect(0, height() - 1, width(), 1), AppTheme::divider);
  }

 private:
  void setHovered(bool h) {
    hovered_ = h;
    details_->setIcon(logIcon(LineIcon::openInNew, h ? AppTheme::primary : AppTheme::onSurfaceVariant, 20));
    update();
  }
  // A copy, so a tap does not depend on the list the row was built from.
  LogEntry entry_;
  bool even_;
  bool hovered_ = false;
  // May be empty; both click paths test it first.
  std::function<void(const LogEntry&)> tap_;
  QToolButton* details_;
  // The cells by column number, owned by the row through Qt's parent link.
  QList<QWidget*> cells_;
  QStringList spoken_;

  // What each cell says to assistive technology: its texts, "—" spelt out.
  static QStringList spokenTexts(const LogEntry& e, const QDateTime& now) {
    const QDateTime at = e.timestampDateTime(now);
    QString camera = e.cameraName;
    if (e.cameraLocation && !e.cameraLocation->isEmpty()) camera += QStringLiteral(", ") + *e.cameraLocation;
    QStringList images;
    if (e.plateImagePath && !e.plateImagePath->isEmpty()) images << QStringLiteral("Plate image");
    if (!e.imagePaths.isEmpty()) images << QStringLiteral("Vehicle image");
    const QString confidence = e.confidencePercentage();
    // Seven texts in the order of kSpokenColumns. The last is empty because that cell holds a
    // button and no text.
    return {dayText(at, now) + QStringLiteral(", ") + at.toString(QStringLiteral("HH:mm:ss")),
            camera,
            images.isEmpty() ? QStringLiteral("No images") : images.join(QStringLiteral(", ")),
            e.plateNumber,
            confidence == kNoValue ? QStringLiteral("No confidence") : confidence,
            e.direction && !e.direction->isEmpty() ? e.direction->toUpper() : QStringLiteral("N/A"),
            QString()};
  }
};

// The fixed header above the scroll area; it stays in place while the rows scroll.
class TableHeader : public QWidget {
 public:
  explicit TableHeader(QWidget* parent) : QWidget(parent) {
    markAccessibleTableHeaderBar(this);
    setFixedHeight(48);
    auto* row = columnsRow(this);
    // The bound must equal the number of entries in kColumns.
    for (int i = 0; i < 7; ++i) {
      auto* l = label(QLatin1String(kColumns[i].title), AppTheme::font(12, 700, 0.8), Qt::white, this);
      // Centres the "IMAGES" title over the thumbnails, which are centred in their cells.
      if (i == 2) l->setAlignment(Qt::AlignCenter);
      addCell(row, i, l);
      labels_ << l;
    }
  }
  // In screen coordinates; an unknown column or a hidden label gives an empty rectangle.
  QRect labelRect(int column) const {
    const QLabel* l = labels_.value(column);
    return l && l->isVisible() ? QRect(l->mapToGlobal(QPoint(0, 0)), l->size()) : QRect();
  }

 private:
  QList<QLabel*> labels_;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, AppTheme::primaryContainer);
    g.setColorAt(1, kDarkGreen);
    QPainterPath path;
    // Rounds just the top corners: the shape reaches 12 px below the widget, so at a height of 48
    // its lower curves lie between 48 and 60 and the clip cuts them away.
    path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 12), 12, 12);
    p.setClipRect(rect());
    p.fillPath(path, g);
  }
};

// The rows' holder inside the scroll area, told to assistive technology as
// the table: its rows are the row widgets in layout order.
class LogRows : public QWidget, public AccessibleTableSource {
 public:
  // The layout is not installed yet at this point, so the table reports no rows until LogTable
  // adds it.
  LogRows(TableHeader* header, QWidget* parent) : QWidget(parent), header_(header) {
    useAccessibleTable(this);
    setAccessibleName(QStringLiteral("Detection logs"));
  }

  int accessibleRowCount() const override { return static_cast<int>(logRows().size()); }
  QStringList accessibleColumns() const override { return kSpokenColumns; }
  // A row out of range gives a null row and so an empty text; the rectangle and widget lookups
  // below behave the same way.
  QString accessibleCellText(int row, int column) const override {
    const LogRow* r = logRows().value(row);
    return r ? r->spokenText(column) : QString();
  }
  QRect accessibleCellRect(int row, int column) const override {
    const QWidget* c = accessibleCellWidget(row, column);
    return c && c->isVisible() ? QRect(c->mapToGlobal(QPoint(0, 0)), c->size()) : QRect();
  }
  QRect accessibleHeaderRect(int column) const override { return header_ ? header_->labelRect(column) : QRect(); }
  QWidget* accessibleRowWidget(int row) const override { return logRows().value(row); }
  QWidget* accessibleCellWidget(int row, int column) const override {
    const LogRow* r = logRows().value(row);
    return r ? r->cell(column) : nullptr;
  }

 private:
  // Reads the layout afresh on each call, so there is no row list to keep in step. The trailing
  // stretch has no widget and is skipped. The cast is unchecked: widgets put into this layout must
  // be LogRow objects.
  QList<LogRow*> logRows() const {
    QList<LogRow*> out;
    if (!layout()) return out;
    for (int i = 0; i < layout()->count(); ++i)
      if (QWidget* w = layout()->itemAt(i)->widget()) out.append(static_cast<LogRow*>(w));
    return out;
  }
  // The header belongs to the table, not to this widget; the guarded pointer turns null if the
  // header is destroyed first.
  QPointer<TableHeader> header_;
};

// "Prev" / "Next": filled green when enabled, 38 % opacity when not, the
// change faded over 150 ms.
class PaginationButton : public QPushButton {
 public:
  PaginationButton(const QString& text, bool chevronFirst, QWidget* parent) : QPushButton(text, parent) {
    setFixedHeight(34);
    setCursor(Qt::PointingHandCursor);
    setIcon(logIcon(chevronFirst ? LineIcon::chevronLeft : LineIcon::chevronRight, AppTheme::onPrimary, 16));
    // Mirrors the button so that the chevron of "Next" stands after the text.
    if (!chevronFirst) setLayoutDirection(Qt::RightToLeft);
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px; padding: 0 14px; "
                                 "font-weight: 600; }")
                      .arg(AppTheme::css(AppTheme::primary), AppTheme::css(AppTheme::onPrimary)));
    effect_ = new QGraphicsOpacityEffect(this);
    effect_->setOpacity(1.0);
    setGraphicsEffect(effect_);
  }
  // Enables or dims the button. The first call sets the look at once, with no fade, and is not
  // skipped even though a new button is already enabled; later calls return early when nothing
  // changes, so turning pages does not restart the fade.
  void setActive(bool on) {
    if (isEnabled() == on && started_) return;
    setEnabled(on);
    // No start value is set, so the fade begins at the current opacity and a quick reversal does
    // not jump.
    auto* a = new QPropertyAnimation(effect_, "opacity", this);
    a->setDuration(started_ ? 150 : 0);
    a->setEndValue(on ? 1.0 : 0.38);
    a->start(QAbstractAnimation::DeleteWhenStopped);
    if (!started_) effect_->setOpacity(on ? 1.0 : 0.38);
    started_ = true;
  }

 private:
  QGraphicsOpacityEffect* effect_;
  bool started_ = false;
};

}  // namespace

// Integer division decides the word: up to 86399 s gives 0, 86400 s gives 1, and 172800 s gives 2
// and so the date. A stamp from 23:00 seen at 01:00 the next morning is 7200 s old and still reads
// "Today".
QString dayText(const QDateTime& moment, const QDateTime& now) {
  // Whole 24-hour periods elapsed since the stamp, not calendar dates.
  const qint64 days = secondsSinceStamp(moment, now) / 86400;
  if (days == 0) return QStringLiteral("Today");
  if (days == 1) return QStringLiteral("Yesterday");
  return moment.toString(QStringLiteral("yyyy-MM-dd"));
}

QColor confidenceColour(std::optional<double> confidence) {
  if (!confidence) return AppTheme::hint;
  if (*confidence >= 0.9) return AppTheme::primary;
  if (*confidence >= 0.7) return AppTheme::warning;
  return AppTheme::error;
}

ImageThumb::ImageThumb(AppContext& ctx, const QString& path, bool plate, QWidget* parent)
    : QWidget(parent), plate_(plate) {
  setObjectName(plate ? QStringLiteral("plateThumb") : QStringLiteral("vehicleThumb"));
  setFixedSize(40, 40);
  // The picture is requested while the row is being built. If none is returned, image_ stays null
  // and painting falls back to an icon.
  if (auto pm = loadLogImage(ctx, path)) image_ = *pm;
}

void ImageThumb::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 6, 6);
  p.setClipPath(clip);
  p.fillRect(rect(), AppTheme::surfaceContainerHighest);
  if (!image_.isNull()) {
    // Cover the square: scale up to the shorter side and centre.
    const QSizeF s = QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
    // A 400×200 picture becomes 80×40 and is drawn at x = (40 − 80) / 2 = −20, so 20 px are cut
    // off on each side by the clip.
    p.drawPixmap(QRectF((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height()), image_,
                 QRectF(image_.rect()));
  } else {
    // A 20 px icon at offset 10 sits in the middle of the 40 px square.
    p.drawPixmap(10, 10, lineIconPixmap(plate_ ? LineIcon::plate : LineIcon::vehicle, AppTheme::hint, 20));
  }
  // The clip has to go before the border is drawn, or it would trim the line at the rounded
  // corners.
  p.setClipping(false);
  p.setPen(QPen(AppTheme::outline, 1));
  p.setBrush(Qt::NoBrush);
  // Half a pixel of inset puts the 1 px pen on whole pixels and keeps it inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

LogTable::LogTable(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("logTable"));
  // A QWidget subclass needs this attribute to paint the background and border of its style sheet.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#logTable { background: %1; border: 1px solid %2; border-radius: 12px; }")
                    .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline)));
  auto* col = new QVBoxLayout(this);
  // One pixel on each side keeps the header, rows and footer from covering the border.
  col->setContentsMargins(1, 1, 1, 1);
  col->setSpacing(0);
  auto* header = new TableHeader(this);
  col->addWidget(header);

  auto* scroll = new QScrollArea(this);
  scroll->setFocusPolicy(Qt::NoFocus);  // the rows' buttons take Tab and scroll it
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  auto* inner = new LogRows(header, scroll);
  inner->setStyleSheet(QStringLiteral("background: transparent;"));
  // Installed as the holder's layout, which is where LogRows looks for its rows;
  // body_->parentWidget() later leads back to that holder.
  body_ = new QVBoxLayout(inner);
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(0);
  // Takes up the free height so that a short page stays at the top. It must remain the last item.
  body_->addStretch(1);
  scroll->setWidget(inner);
  col->addWidget(scroll, 1);

  auto* footer = new QWidget(this);
  footer->setObjectName(QStringLiteral("tableFooter"));
  footer->setAttribute(Qt::WA_StyledBackground);
  footer->setStyleSheet(QStringLiteral("#tableFooter { border-top: 1px solid %1; background: transparent; }")
                            .arg(AppTheme::css(AppTheme::divider)));
  footer->setFixedHeight(56);
  auto* f = new QHBoxLayout(footer);
  f->setContentsMargins(20, 0, 16, 0);
  summary_ = label(QString(), AppTheme::font(13), AppTheme::onSurfaceVariant, footer);
  summary_->setObjectName(QStringLiteral("summary"));
  f->addWidget(summary_);
  f->addStretch(1);
  pager_ = new QWidget(footer);
  auto* p = new QHBoxLayout(pager_);
  p->setContentsMargins(0, 0, 0, 0);
  p->setSpacing(10);
  auto* prev = new PaginationButton(QStringLiteral("Prev"), true, pager_);
  auto* next = new PaginationButton(QStringLiteral("Next"), false, pager_);
  prev_ = prev;
  next_ = next;
  chip_ = label(QString(), AppTheme::font(13, 600), AppTheme::onSurface, pager_);
  chip_->setObjectName(QStringLiteral("pageChip"));
  chip_->setFixedHeight(34);
  // Appends to the sheet set by label(), since setStyleSheet alone would replace the text colour.
  chip_->setStyleSheet(chip_->styleSheet() + QStringLiteral("background: %1; border: 1px solid %2; border-radius: 8px; padding: 0 12px;")
                                                  .arg(AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::outline)));
  p->addWidget(prev_);
  p->addWidget(chip_);
  p->addWidget(next_);
  f->addWidget(pager_);
  col->addWidget(footer);
  // The callback is looked up at the click, so it may be set or changed after construction.
  connect(prev_, &QPushButton::clicked, this, [this] {
    if (onPreviousPage) onPreviousPage();
  });
  connect(next_, &QPushButton::clicked, this, [this] {
    if (onNextPage) onNextPage();
  });
}

// Rebuilds the body for a new page: old rows out, new rows in, then the accessibility reset, the
// summary and the pager.
void LogTable::setPage(const LogTablePage& page) {
  page_ = page;
  for (QWidget* r : rows_) {
    body_->removeWidget(r);
    r->hide();
    // Deletion is deferred because a row's own callback may have led here and its handler would
    // still be running. The row has already left the layout and is hidden, so it no longer counts
    // or shows.
    r->deleteLater();
  }
  rows_.clear();
  // Read once, so that all rows of the page are dated against the same instant.
  const QDateTime now = ctx_.clock().now();
  for (int i = 0; i < page.logs.size(); ++i) {
    auto* r = new LogRow(ctx_, page.logs.at(i), i % 2 == 0, now, [this](const LogEntry& e) {
      if (onRowTap) onRowTap(e);
    }, body_->parentWidget());
    // With the old rows gone the layout holds just the stretch, so inserting at i keeps page order
    // and leaves the stretch last.
    body_->insertWidget(i, r);
    rows_ << r;
  }
  // Must follow the inserts, because the row count and cell texts are read from the layout.
  accessibleTableReset(body_->parentWidget());
  const int first = (page.currentPage - 1) * kPageSize + 1;
  // Uses the rows actually received, so a short last page ends at its true last row.
  const int last = (page.currentPage - 1) * kPageSize + static_cast<int>(page.logs.size());
  summary_->setText(QStringLiteral("Showing %1\u2013%2 of %3 results").arg(first).arg(last).arg(page.totalCount));
  // Shown while another page is reachable in either direction.
  const bool paged = page.totalPages > 1 || page.currentPage > 1 || page.hasMore;
  pager_->setVisible(paged);
  // The page count shown is not lower than the current page: page 3 with a reported total of 2
  // reads "3 / 3".
  chip_->setText(QStringLiteral("%1 / %2").arg(page.currentPage).arg(std::max(page.totalPages, page.currentPage)));
  // The casts hold because the constructor stores PaginationButton objects in both members.
  static_cast<PaginationButton*>(prev_)->setActive(page.currentPage > 1);
  // Follows hasMore and not the page count, so "Next" can be active even when the total says
  // otherwise.
  static_cast<PaginationButton*>(next_)->setActive(page.hasMore);
}

}  // namespace korvane::app
