/*
 * Draws the watchlist screen from two shared state holders, the list and the alert configuration.
 * The constructor builds the four stacked views once (skeleton, error, empty, table), connects
 * both holders to redraw() and calls it. From then on a state change, a new search text or a page
 * step leads to redraw(), which refreshes the badges and cards, rebuilds the rows and picks the
 * view. The search text and the requested page belong to the screen, the entries to the list
 * holder. Dialogs send edits, additions and removals to that holder, and the rows follow when it
 * reports a change.
 */
#include "features/watchlist/watchlist_screen.h"

#include <QAction>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "features/watchlist/watchlist_dialogs.h"
#include "features/watchlist/watchlist_logic.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/focus_ring.h"
#include "ui/base_dialog.h"
#include "ui/accessibility.h"

namespace korvane::app {
namespace {

const QColor kGreen{0xFF22C55E};
const QColor kEmerald{0xFF10B981};
const QColor kRed{0xFFEF4444};

QColor withAlpha(QColor c, qreal alpha) {
  // Works on its own copy, so the shared colour constants and theme colours stay as they are.
  c.setAlphaF(alpha);
  return c;
}

QLabel* styledLabel(const QString& text, const AppTheme::TextStyle& style, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(AppTheme::font(style));
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(style.color)));
  return l;
}

// Columns shared by the header row and the rows: plate, label and notes
// 3 : 3 : 4 of the free width, ADDED 90 px, actions 76 px.
void addFlexColumn(QHBoxLayout* row, QWidget* w, int stretch) {
  // Ignored drops the widget's own width hint, so the stretch factors alone divide the free width.
  // With the hint in play a long label would widen its column in one row, and the rows would no
  // longer line up with the header.
  w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(w, stretch);
}
constexpr int kRowMarginX = 16;
constexpr int kColumnGap = 12;

// A one-line text cut with an ellipsis at the available width.
class ElidedText : public QWidget {
 public:
  ElidedText(const QString& text, const QColor& colour, const QFont& font, QWidget* parent)
      : QWidget(parent), text_(text), colour_(colour) {
    setFont(font);
    setMinimumHeight(QFontMetrics(font).height());
    // The tooltip goes by the length of the text, more than 24 characters, and not by whether the
    // text is cut at the current width.
    setToolTip(text.size() > 24 ? text : QString());
  }
  const QString& text() const { return text_; }
  QSize sizeHint() const override { return {QFontMetrics(font()).horizontalAdvance(text_), QFontMetrics(font()).height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(colour_);
    // The cut is worked out at each paint from the current width, so a resize needs no extra
    // handling. The stored text stays whole, which is what text() returns.
    const QString shown = QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
  }

 private:
  QString text_;
  QColor colour_;
};

QString dashOr(const std::optional<QString>& text) {
  // An absent text and an empty one look the same in the table; editEntry() works on the entry
  // itself, where the two still differ.
  return text && !text->isEmpty() ? *text : QStringLiteral("—");
}

QPushButton* rowAction(LineIcon icon, const QColor& colour, const QString& tooltip, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setIcon(lineIcon(icon, colour, 16));
  b->setIconSize(QSize(16, 16));
  b->setFixedSize(30, 30);
  setToolTipName(b, tooltip);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border-radius: 6px; padding: 0; }"
                                  "QPushButton:hover { background: %1; }")
                       .arg(AppTheme::css(withAlpha(colour, 0.14))));
  return b;
}

// A rounded badge of the standalone header: icon (optional) and text.
QWidget* makeBadge(QWidget* parent, QLabel** text, LineIconTile** icon) {
  auto* box = new QFrame(parent);
  box->setObjectName(QStringLiteral("headerBadge"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(10, 4, 12, 4);
  row->setSpacing(6);
  // A null icon pointer asks for a badge with text only, as the count badge does. The text pointer
  // is written without a test, so a caller must give one.
  if (icon) {
    *icon = new LineIconTile(LineIcon::alertOn, AppTheme::onSurface, 16, 14, box);
    row->addWidget(*icon);
  }
  *text = new QLabel(box);
  (*text)->setFont(AppTheme::font(12, 600, 0.5));
  row->addWidget(*text);
  return box;
}

void colourBadge(QWidget* box, QLabel* text, const QColor& colour) {
  // The rule names the box's object name, so the border and fill do not spread to the label
  // inside. Setting a sheet replaces the former one, which lets redraw() recolour the status badge
  // as often as it likes.
  box->setStyleSheet(QStringLiteral("#headerBadge { background: %1; border: 1px solid %2; border-radius: 12px; }")
                         .arg(AppTheme::css(withAlpha(colour, 0.12)), AppTheme::css(withAlpha(colour, 0.4))));
  text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(colour)));
}

}  // namespace

// ---- statistics card -------------------------------------------------------

WatchlistKpiCard::WatchlistKpiCard(const QString& label, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("kpiCard"));
  setStyleSheet(QStringLiteral("#kpiCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                    .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(14);
  // The icon and colour here are placeholders, and the value label starts without text; redraw()
  // calls set() on each card before the constructor of the screen returns.
  icon_ = new LineIconTile(LineIcon::shield, kGreen, 44, 22, this);
  row->addWidget(icon_);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* caption = new QLabel(label.toUpper(), this);
  caption->setObjectName(QStringLiteral("kpiLabel"));
  caption->setFont(AppTheme::font(11, 600, 1.0));
  caption->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
  value_ = new QLabel(this);
  value_->setObjectName(QStringLiteral("kpiValue"));
  value_->setFont(AppTheme::font(22, 700));
  column->addWidget(caption);
  column->addWidget(value_);
  row->addLayout(column, 1);
}

void WatchlistKpiCard::set(LineIcon icon, const QString& value, const QColor& accent) {
  accent_ = accent;
  icon_->setIcon(icon, accent);
  // The accent colours the icon at full strength, its tile at 14 % and the tile's border at 30 %.
  // The value text keeps the normal text colour.
  icon_->setTile(withAlpha(accent, 0.14), 10, withAlpha(accent, 0.3));
  value_->setText(value);
  value_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(AppTheme::onSurface)));
}

QString WatchlistKpiCard::value() const { return value_->text(); }

// ---- row -------------------------------------------------------------------

WatchlistRow::WatchlistRow(const WatchlistEntry& entry, bool zebra, bool isBlacklist, QWidget* parent)
    : QWidget(parent), entry_(entry), zebra_(zebra), mode_(isBlacklist ? kBlacklistPlate : kWhitelistPlate) {
  setObjectName(QStringLiteral("watchlistRow"));
  setAttribute(Qt::WA_Hover);
  setMinimumHeight(52);
  hoverAnim_ = new QVariantAnimation(this);
  hoverAnim_->setDuration(100);
  // The animation's value is the single source of hover strength, from 0 to 1; paintEvent() scales
  // both hover fills by it.
  connect(hoverAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    hover_ = v.toDouble();
    update();
  });

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRowMarginX, 8, kRowMarginX, 8);
  row->setSpacing(kColumnGap);

  auto* plateCell = new QWidget(this);
  auto* pc = new QHBoxLayout(plateCell);
  pc->setContentsMargins(0, 0, 0, 0);
  chip_ = new QLabel(entry.plateNumber, plateCell);
  chip_->setObjectName(QStringLiteral("plateChip"));
  chip_->setFont(AppTheme::font(13, 700, 1.2));
  chip_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 6px;"
                                      " padding: 3px 8px; }")
                           .arg(AppTheme::css(mode_), AppTheme::css(withAlpha(mode_, 0.10)),
                                AppTheme::css(withAlpha(mode_, 0.45))));
  // Lets the user mark and copy the plate with the mouse.
  chip_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pc->addWidget(chip_);
  // The stretch takes the rest of the cell, so the chip is as wide as its plate and not as wide as
  // the column.
  pc->addStretch(1);
  addFlexColumn(row, plateCell, 3);

  // Picks the colour by the same test as dashOr(), so the dash gets the hint colour and a real
  // text the normal one. Change the two together.
  const bool hasLabel = entry.label && !entry.label->isEmpty();
  label_ = new ElidedText(dashOr(entry.label), hasLabel ? AppTheme::onSurface : AppTheme::hint,
                          AppTheme::font(AppTheme::bodyMedium), this);
  addFlexColumn(row, label_, 3);
  const bool hasNotes = entry.notes && !entry.notes->isEmpty();
  notes_ = new ElidedText(dashOr(entry.notes), hasNotes ? AppTheme::onSurfaceVariant : AppTheme::hint,
                          AppTheme::font(AppTheme::bodyMedium), this);
  addFlexColumn(row, notes_, 4);

  date_ = new QLabel(watchlist::formatAddedDate(entry.addedAt), this);
  // This width and the 76 px of the actions are repeated in the header built by buildTable() and
  // in the skeleton's column sums. A change here alone shifts the columns apart.
  date_->setFixedWidth(90);
  date_->setFont(AppTheme::font(13, 400));
  date_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
  row->addWidget(date_);

  auto* actions = new QWidget(this);
  actions->setFixedWidth(76);
  auto* ac = new QHBoxLayout(actions);
  ac->setContentsMargins(0, 0, 0, 0);
  ac->setSpacing(8);
  ac->addStretch(1);
  edit_ = rowAction(LineIcon::edit, AppTheme::onSurfaceVariant, QStringLiteral("Edit"), actions);
  edit_->setObjectName(QStringLiteral("editButton"));
  remove_ = rowAction(LineIcon::remove, kRed, QStringLiteral("Remove"), actions);
  remove_->setObjectName(QStringLiteral("removeButton"));
  ac->addWidget(edit_);
  ac->addWidget(remove_);
  row->addWidget(actions);
  // The row's signals carry no entry; redraw() binds the entry when it connects them.
  connect(edit_, &QPushButton::clicked, this, &WatchlistRow::editRequested);
  connect(remove_, &QPushButton::clicked, this, &WatchlistRow::removeRequested);
}

// The casts hold because the constructor puts an ElidedText into both members. Another kind of
// widget there would make these reads undefined, since a static_cast does not check.
QString WatchlistRow::labelText() const { return static_cast<ElidedText*>(label_)->text(); }
QString WatchlistRow::notesText() const { return static_cast<ElidedText*>(notes_)->text(); }
QString WatchlistRow::dateText() const { return date_->text(); }

void WatchlistRow::enterEvent(QEnterEvent*) {
  hoverAnim_->stop();
  // Starts from the strength reached so far, not from 0, so a pointer that comes back during a
  // fade causes no jump. Leaving at 0.4, for instance, fades from 0.4 to 0.
  hoverAnim_->setStartValue(hover_);
  hoverAnim_->setEndValue(1.0);
  hoverAnim_->start();
}

void WatchlistRow::leaveEvent(QEvent*) {
  hoverAnim_->stop();
  hoverAnim_->setStartValue(hover_);
  hoverAnim_->setEndValue(0.0);
  hoverAnim_->start();
}

void WatchlistRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // White at 6 of 255, about 2 %, laid down before the hover fills so that these tint the stripe
  // instead of being covered by it.
  if (zebra_) p.fillRect(rect(), QColor(255, 255, 255, 6));
  if (hover_ > 0) {
    p.fillRect(rect(), withAlpha(mode_, 0.06 * hover_));
    // A 3 px bar on the left edge, stronger than the tint: at full hover the bar has 55 % of the
    // mode colour and the row 6 %.
    p.fillRect(QRect(0, 0, 3, height()), withAlpha(mode_, 0.55 * hover_));
  }
  p.setPen(QColor(0x22, 0xC5, 0x5E, 0x1A));
  p.drawLine(0, height() - 1, width(), height() - 1);
}

// ---- footer page button ----------------------------------------------------

WatchlistPageButton::WatchlistPageButton(LineIcon icon, const QString& tooltip, QWidget* parent)
    : QPushButton(parent), icon_(icon), fade_(new QVariantAnimation(this)) {
  setFixedSize(30, 30);
  setToolTipName(this, tooltip);
  setCursor(Qt::PointingHandCursor);
  trackKeyboardFocus(this);
  fade_->setDuration(150);
  // The fade changes only opacity_, the painted look; whether the button takes clicks follows its
  // enabled state at once.
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    opacity_ = v.toDouble();
    update();
  });
}

void WatchlistPageButton::changeEvent(QEvent* e) {
  // The base class handles the event first, as it does its own work for other kinds of change; the
  // fade below concerns the enabled state alone.
  QPushButton::changeEvent(e);
  if (e->type() != QEvent::EnabledChange) return;
  fade_->stop();
  fade_->setStartValue(opacity_);
  fade_->setEndValue(isEnabled() ? 1.0 : 0.35);
  // isVisible() is false as long as a parent is hidden. redraw() sets the buttons before it
  // switches to the table, so on the way in from another view they take their final opacity at
  // once. While the table is showing, the change fades over 150 ms.
  if (isVisible())
    fade_->start();
  else
    opacity_ = isEnabled() ? 1.0 : 0.35;
}

void WatchlistPageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity_);
  p.setPen(QPen(AppTheme::outline, 1));
  // A disabled button gets no hover colour, even with the pointer on it.
  p.setBrush(underMouse() && isEnabled() ? AppTheme::surfaceContainerHighest : AppTheme::surface);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  paintLineIcon(p, QRectF(7, 7, 16, 16), icon_, AppTheme::onSurface);
  // Back to full opacity, so the focus ring is not dimmed along with a faded button.
  p.setOpacity(1);
  paintFocusRingIfFocused(p, this, rect(), 8, kFocusInsetPastBorder);
}

// ---- skeleton ----------------------------------------------------------------

WatchlistSkeleton::WatchlistSkeleton(QWidget* parent) : QWidget(parent), sweep_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("watchlistSkeleton"));
  sweep_->setStartValue(0.0);
  sweep_->setEndValue(1.0);
  sweep_->setDuration(1400);
  sweep_->setEasingCurve(QEasingCurve::InOutSine);
  // Loops until stopped, so something has to stop it; hideEvent() does.
  sweep_->setLoopCount(-1);
  connect(sweep_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    phase_ = v.toDouble();
    update();
  });
}

bool WatchlistSkeleton::animating() const { return sweep_->state() == QAbstractAnimation::Running; }

// The stacked widget shows and hides its pages as it switches, so these two events run the sweep
// just while the skeleton is the page on view.
void WatchlistSkeleton::showEvent(QShowEvent*) { sweep_->start(); }
void WatchlistSkeleton::hideEvent(QHideEvent*) { sweep_->stop(); }

void WatchlistSkeleton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(AppTheme::outline, 1));
  p.setBrush(AppTheme::surface);
  p.drawRoundedRect(frame, 12, 12);
  QPainterPath inside;
  inside.addRoundedRect(frame.adjusted(1, 1, -1, -1), 11, 11);
  // Clips everything that follows to the inside of the frame, so the square row fills cannot cover
  // the rounded corners or the border.
  p.setClipPath(inside);

  // One light band sweeping left to right over every bar.
  const qreal w = width();
  // The centre goes from -0.3 w to 1.3 w and the band reaches 0.25 w to each side. At a width of
  // 1000 it starts with its right end at -50 and finishes with its left end at 1050. It is out of
  // sight at both ends, so the restart of the loop does not show.
  const qreal centre = -0.3 * w + phase_ * 1.6 * w;
  QLinearGradient shimmer(centre - 0.25 * w, 0, centre + 0.25 * w, 0);
  const QColor base = AppTheme::surfaceContainerHighest;
  shimmer.setColorAt(0, base);
  shimmer.setColorAt(0.5, QColor(0x2A, 0x4A, 0x36));
  shimmer.setColorAt(1, base);
  p.setPen(Qt::NoPen);
  const auto bar = [&](qreal x, qreal y, qreal bw, qreal bh) {
    // The gradient is set in the widget's coordinates, not the bar's, so the bars share one band
    // and light up in turn as it passes.
    p.setBrush(shimmer);
    p.drawRoundedRect(QRectF(x, y - bh / 2, bw, bh), 4, 4);
  };

  // Columns as in the table.
  const qreal left = kRowMarginX, right = w - kRowMarginX;
  // What is left for the three flexible columns after the margins, the 90 px date, the 76 px
  // actions and four gaps. A width of 1000 leaves 968 - 90 - 76 - 48 = 754, and the label column
  // then starts at 16 + 226.2 + 12 = 254.2.
  const qreal flex = right - left - 90 - 76 - 4 * kColumnGap;
  const qreal xPlate = left, xLabel = xPlate + flex * 0.3 + kColumnGap, xNotes = xLabel + flex * 0.3 + kColumnGap;
  const qreal xDate = xNotes + flex * 0.4 + kColumnGap;
  const qreal headerH = 44;
  p.fillRect(QRectF(1, 1, w - 2, headerH), AppTheme::appBarBackground);
  bar(xPlate, headerH / 2, 80, 10);
  bar(xLabel, headerH / 2, 80, 10);
  // The lower bound keeps the bar's width positive when the window is so narrow that the
  // difference would be negative.
  bar(xNotes, headerH / 2, std::max<qreal>(40, flex * 0.4 - 40), 10);
  bar(xDate, headerH / 2, 60, 10);
  constexpr int kRowH = 52;
  for (int i = 0; i < 10; ++i) {
    const qreal top = headerH + i * kRowH;
    // Stops at the first row that starts below the widget. At a height of 300 the row tops run 44,
    // 96, 148, 200, 252 and the next, 304, ends the loop after five rows.
    if (top > height()) break;
    if (i % 2 == 1) p.fillRect(QRectF(1, top, w - 2, kRowH), QColor(255, 255, 255, 6));
    const qreal mid = top + kRowH / 2.0;
    bar(xPlate, mid, 90, 24);
    bar(xLabel, mid, std::max<qreal>(30, flex * 0.3 - 30), 12);
    bar(xNotes, mid, std::max<qreal>(40, flex * 0.4 - 20), 12);
    bar(xDate, mid, 70, 11);
  }
}

// ---- screen ------------------------------------------------------------------

WatchlistScreen::WatchlistScreen(AppContext& ctx, QWidget* parent, bool standalone)
    : QWidget(parent),
      ctx_(ctx),
      standalone_(standalone),
      list_(ctx.shared<WatchlistNotifier>()),
      config_(ctx.shared<AlertConfigNotifier>()) {
  setObjectName(QStringLiteral("watchlistScreen"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#watchlistScreen { background: %1; }").arg(AppTheme::css(AppTheme::appBarBackground)));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, standalone ? 20 : 24, 24, 24);
  column->setSpacing(20);
  // Without the header its badges are not made, which is why redraw() tests countBadgeBox_ before
  // it touches them.
  if (standalone) column->addWidget(buildHeader());
  column->addWidget(buildStats());
  column->addWidget(buildSearch());

  // The stack has to exist before the three build calls below, because each makes its view a child
  // of it.
  stack_ = new QStackedWidget(this);
  skeleton_ = new WatchlistSkeleton(stack_);
  stack_->addWidget(skeleton_);
  stack_->addWidget(buildError());
  stack_->addWidget(buildEmpty());
  stack_->addWidget(buildTable());
  column->addWidget(stack_, 1);

  // Passing this as the receiver ends the connections with the screen, though the holders are
  // shared and can go on changing.
  connect(&list_, &StateHolderBase::changed, this, &WatchlistScreen::redraw);
  connect(&config_, &StateHolderBase::changed, this, &WatchlistScreen::redraw);
  // The first drawing comes last: redraw() writes to the cards and all the views, so they have to
  // be built by then.
  redraw();
}

QWidget* WatchlistScreen::buildHeader() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("watchlistHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  back_ = new QPushButton(header);
  back_->setObjectName(QStringLiteral("backButton"));
  setToolTipName(back_, QStringLiteral("Back"));
  back_->setIcon(lineIcon(LineIcon::back, AppTheme::onSurface, 20));
  back_->setIconSize(QSize(20, 20));
  back_->setFixedSize(38, 38);
  back_->setCursor(Qt::PointingHandCursor);
  back_->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 10px; padding: 0; }"
                                      "QPushButton:hover { background: %3; }")
                           .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline),
                                AppTheme::css(AppTheme::surfaceContainerHighest)));
  // The route has no page below it to return to: the dashboard is home.
  connect(back_, &QPushButton::clicked, this, [this] { ctx_.router().go(QStringLiteral("/dashboard")); });
  row->addWidget(back_);
  auto* icon = new LineIconTile(LineIcon::shield, Qt::white, 38, 20, header);
  icon->setTile(AppTheme::primaryContainer, 10, withAlpha(kGreen, 0.4));
  row->addWidget(icon);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  auto* title = styledLabel(QStringLiteral("Watchlist"), {22, 700, AppTheme::onSurface}, header);
  title->setObjectName(QStringLiteral("watchlistTitle"));
  titles->addWidget(title);
  titles->addWidget(styledLabel(QStringLiteral("Manage plates for alert detection"),
                                {13, 400, AppTheme::onSurfaceVariant}, header));
  row->addLayout(titles, 1);
  countBadgeBox_ = makeBadge(header, &countBadge_, nullptr);
  countBadge_->setObjectName(QStringLiteral("countBadge"));
  // The count badge keeps this colour, while the status badge is coloured at each redraw because
  // its colour depends on the alert state.
  colourBadge(countBadgeBox_, countBadge_, AppTheme::onSurfaceVariant);
  row->addWidget(countBadgeBox_);
  statusBadgeBox_ = makeBadge(header, &statusBadge_, &statusBadgeIcon_);
  statusBadge_->setObjectName(QStringLiteral("statusBadge"));
  row->addWidget(statusBadgeBox_);
  return header;
}

QWidget* WatchlistScreen::buildStats() {
  auto* stats = new QWidget(this);
  auto* row = new QHBoxLayout(stats);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  // The order is fixed by redraw(), which fills the cards by index: 0 total, 1 mode, 2 status.
  const QString labels[3] = {QStringLiteral("Total Plates"), QStringLiteral("Alert Mode"), QStringLiteral("Alert Status")};
  for (int i = 0; i < 3; ++i) {
    kpis_[i] = new WatchlistKpiCard(labels[i], stats);
    row->addWidget(kpis_[i], 1);
  }
  return stats;
}

QWidget* WatchlistScreen::buildSearch() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  search_ = new QLineEdit(bar);
  search_->setObjectName(QStringLiteral("watchlistSearch"));
  search_->setPlaceholderText(QStringLiteral("Search plate, label…"));
  search_->setAccessibleName(QStringLiteral("Search watchlist"));
  search_->setFixedWidth(280);
  search_->setStyleSheet(QStringLiteral("QLineEdit { padding: 9px 10px; }"));
  search_->addAction(lineIcon(LineIcon::search, AppTheme::onSurfaceVariant, 18), QLineEdit::LeadingPosition);
  clearAction_ = search_->addAction(lineIcon(LineIcon::close, AppTheme::onSurfaceVariant, 16), QLineEdit::TrailingPosition);
  setFieldActionName(clearAction_, QStringLiteral("Clear"));
  // Matches the empty field at the start; from then on setSearch() shows the action just while
  // there is text.
  clearAction_->setVisible(false);
  connect(clearAction_, &QAction::triggered, this, &WatchlistScreen::clearSearch);
  // Typing comes in through setSearch(), the same way as a call from code, so the field and the
  // stored search text cannot drift apart.
  connect(search_, &QLineEdit::textChanged, this, &WatchlistScreen::setSearch);
  row->addWidget(search_);
  row->addStretch(1);
  return bar;
}

QWidget* WatchlistScreen::buildError() {
  errorView_ = new QWidget(stack_);
  errorView_->setObjectName(QStringLiteral("watchlistError"));
  auto* column = new QVBoxLayout(errorView_);
  column->setAlignment(Qt::AlignCenter);
  column->setSpacing(14);
  auto* icon = new LineIconTile(LineIcon::error, kRed, 64, 32, errorView_);
  icon->setTile(AppTheme::errorContainer, 32);
  column->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = styledLabel(QStringLiteral("Failed to load watchlist"), AppTheme::titleMedium, errorView_);
  column->addWidget(title, 0, Qt::AlignHCenter);
  errorText_ = new QLabel(errorView_);
  errorText_->setObjectName(QStringLiteral("errorText"));
  errorText_->setWordWrap(true);
  errorText_->setAlignment(Qt::AlignCenter);
  errorText_->setMinimumWidth(460);
  errorText_->setMaximumWidth(560);
  errorText_->setFont(AppTheme::font(13, 400));
  errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  errorText_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                                           " padding: 12px 16px; }")
                                .arg(AppTheme::css(QColor(0xFC, 0xA5, 0xA5)), AppTheme::css(AppTheme::errorContainer),
                                     AppTheme::css(withAlpha(kRed, 0.4))));
  column->addWidget(errorText_, 0, Qt::AlignHCenter);
  tryAgain_ = new QPushButton(QStringLiteral("Try Again"), errorView_);
  tryAgain_->setObjectName(QStringLiteral("tryAgainButton"));
  tryAgain_->setCursor(Qt::PointingHandCursor);
  // Starts the load again. While it runs, redraw() stays on this view as long as the holder still
  // reports the earlier error.
  connect(tryAgain_, &QPushButton::clicked, this, [this] { list_.build(); });
  column->addWidget(tryAgain_, 0, Qt::AlignHCenter);
  return errorView_;
}

QWidget* WatchlistScreen::buildEmpty() {
  emptyView_ = new QWidget(stack_);
  emptyView_->setObjectName(QStringLiteral("watchlistEmpty"));
  auto* column = new QVBoxLayout(emptyView_);
  column->setAlignment(Qt::AlignCenter);
  column->setSpacing(12);
  emptyIcon_ = new LineIconTile(LineIcon::addToList, kGreen, 72, 34, emptyView_);
  emptyIcon_->setTile(withAlpha(kGreen, 0.10), 36, withAlpha(kGreen, 0.3));
  column->addWidget(emptyIcon_, 0, Qt::AlignHCenter);
  // Title, text and button are left blank here, because redraw() words them for an empty list or
  // for a search without a match.
  emptyTitle_ = styledLabel({}, AppTheme::titleLarge, emptyView_);
  emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
  column->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
  emptyText_ = styledLabel({}, {14, 400, AppTheme::onSurfaceVariant}, emptyView_);
  column->addWidget(emptyText_, 0, Qt::AlignHCenter);
  column->addSpacing(6);
  emptyButton_ = new QPushButton(emptyView_);
  emptyButton_->setObjectName(QStringLiteral("emptyButton"));
  emptyButton_->setCursor(Qt::PointingHandCursor);
  connect(emptyButton_, &QPushButton::clicked, this, [this] {
    // One button does two jobs. The test is the one redraw() uses for the button's caption, so
    // what it does matches what it says.
    if (searchText_.isEmpty())
      addFirstPlate();
    else
      clearSearch();
  });
  column->addWidget(emptyButton_, 0, Qt::AlignHCenter);
  return emptyView_;
}

QWidget* WatchlistScreen::buildTable() {
  tableView_ = new QFrame(stack_);
  tableView_->setObjectName(QStringLiteral("watchlistTable"));
  tableView_->setStyleSheet(QStringLiteral("#watchlistTable { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline)));
  auto* column = new QVBoxLayout(tableView_);
  // One pixel on each side keeps the header and the rows off the frame's border. For the same
  // reason the header's corners have a radius of 11, one less than the frame's 12.
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);

  auto* header = new QWidget(tableView_);
  header->setObjectName(QStringLiteral("watchlistTableHeader"));
  header->setAttribute(Qt::WA_StyledBackground);
  header->setStyleSheet(QStringLiteral("#watchlistTableHeader { background: %1; border-bottom: 1px solid %2;"
                                       " border-top-left-radius: 11px; border-top-right-radius: 11px; }")
                            .arg(AppTheme::css(AppTheme::appBarBackground), AppTheme::css(AppTheme::outline)));
  header->setFixedHeight(44);
  auto* hr = new QHBoxLayout(header);
  hr->setContentsMargins(kRowMarginX, 0, kRowMarginX, 0);
  hr->setSpacing(kColumnGap);
  const auto headLabel = [header](const QString& text) {
    auto* l = new QLabel(text, header);
    l->setFont(AppTheme::font(11, 600, 1.2));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
    return l;
  };
  // Stretch factors, margins and gaps have to equal those of WatchlistRow, as header and rows are
  // separate layouts that line up by the same sums alone.
  addFlexColumn(hr, headLabel(QStringLiteral("PLATE")), 3);
  addFlexColumn(hr, headLabel(QStringLiteral("LABEL")), 3);
  addFlexColumn(hr, headLabel(QStringLiteral("NOTES")), 4);
  auto* added = headLabel(QStringLiteral("ADDED"));
  added->setFixedWidth(90);
  hr->addWidget(added);
  auto* actionsColumn = new QWidget(header);  // a widget, not a spacer: spacers get no gap before them
  actionsColumn->setFixedWidth(76);
  hr->addWidget(actionsColumn);
  column->addWidget(header);

  auto* scroll = new QScrollArea(tableView_);
  scroll->setObjectName(QStringLiteral("watchlistRows"));
  // A Tab stop before the rows' buttons: the arrows and Page keys scroll it.
  scroll->setAccessibleName(QStringLiteral("Watchlist entries"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"
                                       " QScrollArea > QWidget > QWidget { background: transparent; }"));
  // Made without a parent, since setWidget() below hands it to the scroll area, which then owns
  // it.
  auto* inner = new QWidget;
  auto* ic = new QVBoxLayout(inner);
  ic->setContentsMargins(0, 0, 0, 0);
  ic->setSpacing(0);
  // The rows get a box of their own, so redraw() can append to rowsLayout_ without minding the
  // footer. That layout's parent widget is also the parent given to new rows.
  auto* rowsBox = new QWidget(inner);
  rowsLayout_ = new QVBoxLayout(rowsBox);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  ic->addWidget(rowsBox);

  auto* footer = new QWidget(inner);
  footer->setObjectName(QStringLiteral("watchlistFooter"));
  auto* fr = new QHBoxLayout(footer);
  fr->setContentsMargins(kRowMarginX, 12, kRowMarginX, 12);
  fr->setSpacing(8);
  footerText_ = new QLabel(footer);
  footerText_->setObjectName(QStringLiteral("footerText"));
  // Needed for the bold tags redraw() writes around the numbers; footerText() takes them out
  // again.
  footerText_->setTextFormat(Qt::RichText);
  footerText_->setFont(AppTheme::font(13, 400));
  footerText_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
  fr->addWidget(footerText_, 1);
  pager_ = new QWidget(footer);
  auto* pr = new QHBoxLayout(pager_);
  pr->setContentsMargins(0, 0, 0, 0);
  pr->setSpacing(8);
  prev_ = new WatchlistPageButton(LineIcon::chevronLeft, QStringLiteral("Previous page"), pager_);
  next_ = new WatchlistPageButton(LineIcon::chevronRight, QStringLiteral("Next page"), pager_);
  pageBadge_ = new QLabel(pager_);
  pageBadge_->setObjectName(QStringLiteral("pageBadge"));
  pageBadge_->setFont(AppTheme::font(12, 600));
  pageBadge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                                           " padding: 5px 10px; }")
                                .arg(AppTheme::css(AppTheme::onPrimaryContainer), AppTheme::css(withAlpha(kGreen, 0.12)),
                                     AppTheme::css(AppTheme::outline)));
  connect(prev_, &QPushButton::clicked, this, &WatchlistScreen::previousPage);
  connect(next_, &QPushButton::clicked, this, &WatchlistScreen::nextPage);
  pr->addWidget(prev_);
  pr->addWidget(pageBadge_);
  pr->addWidget(next_);
  fr->addWidget(pager_);
  ic->addWidget(footer);
  // Takes up the spare height, so a short page sits at the top with the footer right below its
  // last row.
  ic->addStretch(1);
  scroll->setWidget(inner);
  column->addWidget(scroll, 1);
  // The rows lose the scroll bar's width; the header follows so the
  // columns stay aligned.
  QScrollBar* bar = scroll->verticalScrollBar();
  const auto align = [hr, bar] {
    // A maximum above 0 means the rows do not fit and the bar is showing. With a bar 14 px wide
    // the header's right margin goes from 16 to 30.
    hr->setContentsMargins(kRowMarginX, 0, kRowMarginX + (bar->maximum() > 0 ? bar->sizeHint().width() : 0), 0);
  };
  // The header as receiver ends the connection with it, which matters because the function writes
  // to the header's layout.
  connect(bar, &QScrollBar::rangeChanged, header, align);
  align();
  return tableView_;
}

bool WatchlistScreen::isBlacklist() const {
  // Anything but a loaded "whitelist" counts as blacklist: a configuration still loading, one that
  // failed and an unknown mode text alike. The value is tested before it is read.
  return !(config_.status() == StateHolderBase::Status::Data && config_.value() &&
           config_.value()->mode == QLatin1String("whitelist"));
}

WatchlistScreen::Body WatchlistScreen::body() const {
  // The view on show is read back from the stack, so there is no second record of it to keep in
  // step with redraw().
  QWidget* shown = stack_->currentWidget();
  if (shown == skeleton_) return Body::skeleton;
  if (shown == errorView_) return Body::error;
  if (shown == emptyView_) return Body::empty;
  return Body::table;
}

int WatchlistScreen::pageCount() const {
  // Without loaded data there is one page, the same answer an empty list gives.
  if (list_.status() != StateHolderBase::Status::Data || !list_.value()) return 1;
  return watchlist::pageOf(watchlist::filterEntries(list_.value()->entries, searchText_).size(), page_).pageCount;
}

int WatchlistScreen::shownPage() const {
  if (list_.status() != StateHolderBase::Status::Data || !list_.value()) return 1;
  // page_ is what was asked for and can lie past the end, for example after removals or a reload.
  // With page_ at 3 and 20 entries left there are 2 pages, and this returns 2.
  return watchlist::pageOf(watchlist::filterEntries(list_.value()->entries, searchText_).size(), page_).page;
}

QList<WatchlistRow*> WatchlistScreen::rows() const { return rows_; }

QString WatchlistScreen::footerText() const {
  QString t = footerText_->text();
  t.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
  return t;
}

QString WatchlistScreen::pageBadgeText() const { return pageBadge_->text(); }

void WatchlistScreen::setSearch(const QString& text) {
  // A call from code takes two passes: setText() emits textChanged, which calls this again with
  // equal texts, and that inner pass does the work. Without the return the outer pass would redraw
  // a second time. Typed text arrives with the field already equal and goes straight through.
  if (search_->text() != text) {
    search_->setText(text);  // comes back here through textChanged
    return;
  }
  searchText_ = text;
  // The old page number belonged to another set of matches, so a new search starts at the first
  // page.
  page_ = 1;
  clearAction_->setVisible(!text.isEmpty());
  redraw();
}

void WatchlistScreen::clearSearch() { setSearch(QString()); }

void WatchlistScreen::previousPage() {
  // Counts from the page on view, not from page_. If page_ is still 5 when only 3 pages remain,
  // this goes to 2; taking 1 from page_ would give 4 and show page 3 again. On page 1 the result
  // is 0, which pageOf() clamps to 1.
  page_ = shownPage() - 1;
  redraw();
}

void WatchlistScreen::nextPage() {
  page_ = shownPage() + 1;
  redraw();
}

void WatchlistScreen::redraw() {
  using Status = StateHolderBase::Status;
  const bool blacklist = isBlacklist();
  // The value is read only behind this check, so a configuration that is loading or failed shows
  // as inactive in the card and hides the status badge.
  const bool configData = config_.status() == Status::Data && config_.value().has_value();
  const bool active = configData && config_.value()->active;
  const bool listData = list_.status() == Status::Data && list_.value().has_value();

  // Header badges (standalone form).
  if (countBadgeBox_) {
    countBadgeBox_->setVisible(listData);
    if (listData) countBadge_->setText(watchlist::entryCountText(list_.value()->total));
    statusBadgeBox_->setVisible(configData);
    if (configData) {
      const QColor c = active ? kGreen : AppTheme::hint;
      statusBadge_->setText(active ? QStringLiteral("ACTIVE") : QStringLiteral("INACTIVE"));
      statusBadgeIcon_->setIcon(active ? LineIcon::alertOn : LineIcon::alertOff, c);
      colourBadge(statusBadgeBox_, statusBadge_, c);
    }
  }

  // Statistics.
  QString total;
  // The card shows the list's total, not the number of matches, so a search does not change it.
  // Without a held value, and when not loading, it shows 0.
  if (list_.isLoading())
    total = QStringLiteral("—");
  else
    total = QString::number(list_.value() ? list_.value()->total : 0);
  kpis_[0]->set(LineIcon::shield, total, kGreen);
  if (blacklist)
    kpis_[1]->set(LineIcon::block, QStringLiteral("Blacklist"), kRed);
  else
    kpis_[1]->set(LineIcon::verifiedUser, QStringLiteral("Whitelist"), kEmerald);
  if (active)
    kpis_[2]->set(LineIcon::alertOn, QStringLiteral("Active"), kEmerald);
  else
    kpis_[2]->set(LineIcon::alertOff, QStringLiteral("Inactive"), AppTheme::hint);

  // Body.
  for (WatchlistRow* r : rows_) {
    // The rows are dropped before any of the returns below, so no view leaves old ones behind.
    // hide() takes a row away at once, while deleteLater() lets an event handler of that row that
    // is still running finish before the row goes.
    r->hide();
    rowsLayout_->removeWidget(r);
    r->deleteLater();
  }
  rows_.clear();
  // This case has to come before the plain loading one, which would also match and would swap the
  // error for the skeleton during a retry.
  if (list_.isLoading() && list_.rerunError()) {
    errorText_->setText(list_.rerunError()->displayText());  // "Try Again" keeps its view until the result
    stack_->setCurrentWidget(errorView_);
    return;
  }
  if (list_.isLoading()) {
    stack_->setCurrentWidget(skeleton_);
    return;
  }
  if (list_.hasError()) {
    errorText_->setText(list_.error() ? list_.error()->displayText() : QString());
    stack_->setCurrentWidget(errorView_);
    return;
  }
  // Past the checks for loading and error there can still be no data; that is treated as an empty
  // list.
  const QList<WatchlistEntry> filtered =
      listData ? watchlist::filterEntries(list_.value()->entries, searchText_) : QList<WatchlistEntry>();
  const qsizetype n = filtered.size();
  if (n == 0) {
    // No rows can mean an empty list or a search without a match. The search text decides, so an
    // empty list that is being searched also reads as no results.
    const bool searching = !searchText_.isEmpty();
    emptyIcon_->setIcon(searching ? LineIcon::search : LineIcon::addToList, kGreen);
    emptyTitle_->setText(searching ? QStringLiteral("No results found") : QStringLiteral("Watchlist is empty"));
    emptyText_->setText(searching ? QStringLiteral("Try a different plate number or label.")
                                  : QStringLiteral("Add plates to trigger alerts when they are detected."));
    emptyButton_->setText(searching ? QStringLiteral("Clear Search") : QStringLiteral("Add First Plate"));
    emptyButton_->setIcon(lineIcon(searching ? LineIcon::close : LineIcon::add, AppTheme::onPrimary, 16));
    stack_->setCurrentWidget(emptyView_);
    return;
  }
  // Clamps for this drawing only and leaves page_ as it was asked for.
  const watchlist::PageView pv = watchlist::pageOf(n, page_);
  for (int i = pv.from; i < pv.to; ++i) {
    const WatchlistEntry& entry = filtered.at(i);
    // The stripes count from the top of the page, so the first row is plain on each page even
    // though a page of 15 is odd. The mode colour is fixed when the row is made, which works
    // because a change of mode rebuilds the rows.
    auto* row = new WatchlistRow(entry, (i - pv.from) % 2 == 1, blacklist, rowsLayout_->parentWidget());
    // Captures a copy of the entry. The reference points into the filtered list, which is gone
    // when this function ends, long before a click.
    connect(row, &WatchlistRow::editRequested, this, [this, entry] { editEntry(entry); });
    connect(row, &WatchlistRow::removeRequested, this, [this, entry] { removeEntry(entry); });
    rowsLayout_->addWidget(row);
    rows_.append(row);
  }
  // Gives positions from 1: page 2 of 20 entries starts at 1 * 15 + 1 = 16 and reads 16–20 of 20.
  // pv.to needs no change, as one past the last index equals the last position. The total here is
  // the number of matches.
  footerText_->setText(QStringLiteral("Showing <b>%1</b>–<b>%2</b> of <b>%3</b>")
                           .arg(qsizetype(pv.page - 1) * watchlist::kPageSize + 1)
                           .arg(pv.to)
                           .arg(n));
  pager_->setVisible(pv.pageCount > 1);
  pageBadge_->setText(QStringLiteral("%1 / %2").arg(pv.page).arg(pv.pageCount));
  prev_->setEnabled(pv.page >= 2);
  next_->setEnabled(pv.page < pv.pageCount);
  stack_->setCurrentWidget(tableView_);
}

void WatchlistScreen::editEntry(const WatchlistEntry& entry) {
  // The answer can arrive after the screen is gone. The guarded pointer turns null then, while
  // list is a plain pointer and relies on the holder outliving the request.
  QPointer<WatchlistScreen> self(this);
  WatchlistNotifier* list = &list_;
  auto submit = [self, list, entry](const QString&, const std::optional<QString>& label,
                                    const std::optional<QString>& notes, SubmitDone done) {
    // The server keeps a stored text when it gets null: an emptied field
    // that held something is sent as an empty text, which clears it.
    const auto toSend = [](const std::optional<QString>& typed, const std::optional<QString>& held) {
      if (typed) return typed;
      // With "Taxi" held and the field emptied, typed is null and an empty text is sent. With
      // nothing held, null stays null.
      return held && !held->isEmpty() ? std::optional<QString>(QString()) : std::nullopt;
    };
    const auto label2 = toSend(label, entry.label);
    const auto notes2 = toSend(notes, entry.notes);
    // This is so just when neither text was typed or held; a text left as it was is sent again.
    // Calling done with null closes the dialog without a toast.
    if (!label2 && !notes2) return done(nullptr);  // nothing to change, nothing sent
    // The plate comes from the entry and the plate handed in by the dialog is ignored, so an edit
    // cannot move to another entry.
    list->updateEntry(entry.plateNumber, label2, notes2, [self, done](ErrorPtr e) {
      if (self) {
        if (e)
          AppNotification::showError(self, QStringLiteral("Failed: ") + e->displayText());
        else
          AppNotification::showSuccess(self, QStringLiteral("Entry updated."));
      }
      // Called whether or not the screen still exists, because the dialog stays busy until it is.
      // An error keeps it open with the typed texts.
      done(e);
    });
  };
  openDialog(new PlateDialog(submit, entry.plateNumber, entry.label, entry.notes, true, this));
}

void WatchlistScreen::removeEntry(const WatchlistEntry& entry) {
  QPointer<WatchlistScreen> self(this);
  WatchlistNotifier* list = &list_;
  const QString plate = entry.plateNumber;
  auto* dialog = makeConfirmDialog(QStringLiteral("Remove from Watchlist"),
                                   QStringLiteral("Remove \"%1\" from the watchlist?").arg(plate),
                                   QStringLiteral("Remove"), this);
  dialog->setObjectName(QStringLiteral("removeDialog"));
  openDialog(dialog, [self, list, plate](int result) {
    // Runs once the question has been closed, so unlike an edit, a failed removal leaves no dialog
    // open and is told by the toast alone.
    if (!self || result != QDialog::Accepted) return;
    list->deletePlate(plate, [self, plate](ErrorPtr e) {
      // The screen is tested again, since it can go away between the request and its answer.
      if (!self) return;
      if (e)
        AppNotification::showError(self, QStringLiteral("Failed to remove: ") + e->displayText());
      else
        AppNotification::showSuccess(self, QStringLiteral("\"%1\" removed.").arg(plate));
    });
  });
}

void WatchlistScreen::addFirstPlate() {
  // The same dialog as for editing, opened with no plate or texts and with editing off. The screen
  // is passed as the toast's host, and addPlateSubmit() does the adding and the telling.
  openDialog(new PlateDialog(addPlateSubmit(this, list_), {}, std::nullopt, std::nullopt, false, this));
}

}  // namespace korvane::app
