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

namespace korvane::app::dwell_ui {

namespace {

QColor withAlpha(QColor c, qreal a) {
  c.setAlphaF(a);
  return c;
}

const QColor kRowOdd{0xFF0A1410};
const QColor kRowEven{0xFF16301F};

}  // namespace

void paintIcon(QPainter& p, const QRectF& box, Icon icon, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  p.scale(box.width() / 24.0, box.height() / 24.0);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case Icon::car: {
      QPainterPath body;
      body.moveTo(3, 16);
      body.lineTo(3, 12);
      body.lineTo(6, 6.5);
      body.lineTo(18, 6.5);
      body.lineTo(21, 12);
      body.lineTo(21, 16);
      body.closeSubpath();
      p.drawPath(body);
      p.drawLine(QPointF(3.5, 12), QPointF(20.5, 12));
      p.setBrush(colour);
      p.drawEllipse(QPointF(7.5, 17), 1.8, 1.8);
      p.drawEllipse(QPointF(16.5, 17), 1.8, 1.8);
      break;
    }
    case Icon::card:
      p.drawRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
      p.drawLine(QPointF(6.5, 10), QPointF(13, 10));
      p.drawLine(QPointF(6.5, 14), QPointF(11, 14));
      p.drawRect(QRectF(15, 9.5, 3, 5));
      break;
    case Icon::timer:
      p.drawEllipse(QPointF(12, 13.5), 7, 7);
      p.drawLine(QPointF(12, 13.5), QPointF(12, 9.5));
      p.drawLine(QPointF(9.5, 3), QPointF(14.5, 3));
      p.drawLine(QPointF(18.5, 6.5), QPointF(19.8, 5.2));
      break;
    case Icon::sensors:
      p.setBrush(colour);
      p.drawEllipse(QPointF(12, 12), 2, 2);
      p.setBrush(Qt::NoBrush);
      for (qreal r : {5.5, 9.0}) {
        const QRectF rc(12 - r, 12 - r, 2 * r, 2 * r);
        p.drawArc(rc, 135 * 16, 90 * 16);
        p.drawArc(rc, -45 * 16, 90 * 16);
      }
      break;
    case Icon::camera: {
      p.drawRoundedRect(QRectF(3, 7, 12.5, 10), 2, 2);
      QPainterPath lens;
      lens.moveTo(15.5, 10.5);
      lens.lineTo(21, 7.5);
      lens.lineTo(21, 16.5);
      lens.lineTo(15.5, 13.5);
      p.drawPath(lens);
      break;
    }
    case Icon::dateRange:
      p.drawRoundedRect(QRectF(4, 5, 16, 15), 2, 2);
      p.drawLine(QPointF(4, 9.5), QPointF(20, 9.5));
      p.drawLine(QPointF(8, 3), QPointF(8, 6.5));
      p.drawLine(QPointF(16, 3), QPointF(16, 6.5));
      p.setBrush(colour);
      p.setPen(Qt::NoPen);
      for (qreal x : {8.0, 12.0, 16.0}) p.drawRect(QRectF(x - 1, 13, 2, 2));
      break;
    case Icon::search:
      p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
      p.drawLine(QPointF(15, 15), QPointF(20, 20));
      break;
    case Icon::clearAll:
      p.drawLine(QPointF(4, 7), QPointF(16, 7));
      p.drawLine(QPointF(6, 12), QPointF(18, 12));
      p.drawLine(QPointF(8, 17), QPointF(20, 17));
      break;
    case Icon::download:
      p.drawLine(QPointF(12, 4), QPointF(12, 15));
      p.drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
      p.drawLine(QPointF(5, 19.5), QPointF(19, 19.5));
      break;
    case Icon::arrowDown:
      p.setBrush(colour);
      p.drawPolygon(QPolygonF({QPointF(7.5, 10), QPointF(16.5, 10), QPointF(12, 15)}));
      break;
    case Icon::refresh: {
      const QRectF rc(5, 5, 14, 14);
      p.drawArc(rc, 60 * 16, 280 * 16);
      p.setBrush(colour);
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF({QPointF(13.5, 2.5), QPointF(19, 5.5), QPointF(14, 9)}));
      break;
    }
    case Icon::chevronLeft:
      p.drawPolyline(QPolygonF({QPointF(15, 6), QPointF(9, 12), QPointF(15, 18)}));
      break;
    case Icon::chevronRight:
      p.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(15, 12), QPointF(9, 18)}));
      break;
    case Icon::check:
      p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 7)}));
      break;
    case Icon::close:
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case Icon::error:
      p.drawEllipse(QPointF(12, 12), 9, 9);
      p.drawLine(QPointF(12, 7), QPointF(12, 13));
      p.setBrush(colour);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(12, 16.5), 1.3, 1.3);
      break;
    case Icon::pdf: {
      QPainterPath page;
      page.moveTo(6, 3);
      page.lineTo(14, 3);
      page.lineTo(19, 8);
      page.lineTo(19, 21);
      page.lineTo(6, 21);
      page.closeSubpath();
      p.drawPath(page);
      p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
      p.drawLine(QPointF(9, 13), QPointF(16, 13));
      p.drawLine(QPointF(9, 17), QPointF(14, 17));
      break;
    }
    case Icon::csv:
      p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
      p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
      p.drawLine(QPointF(3.5, 14.5), QPointF(20.5, 14.5));
      p.drawLine(QPointF(10, 4.5), QPointF(10, 19.5));
      break;
  }
  p.restore();
}

IconView::IconView(Icon icon, int size, const QColor& colour, QWidget* parent)
    : QWidget(parent), icon_(icon), colour_(colour) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

void IconView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintIcon(p, rect(), icon_, colour_);
}

QIcon makeIcon(Icon icon, int size, const QColor& colour) {
  const qreal dpr = 2.0;
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paintIcon(p, QRectF(0, 0, size, size), icon, colour);
  p.end();
  return QIcon(pm);
}

QString formatDate(const QDate& date, const QString& format) {
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, format);
}

QString tableTime(const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return kDash;
  // The date-time's own fields: the digits of the server's text.
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(time->date(), QStringLiteral("MMM d")) +
         QStringLiteral(", ") + time->time().toString(QStringLiteral("HH:mm"));
}

// ---------------------------------------------------------------- loading

Shimmer::Shimmer(int width, int height, qreal radius, bool light, QWidget* parent)
    : QWidget(parent), radius_(radius), light_(light) {
  if (width > 0)
    setFixedSize(width, height);
  else {
    setFixedHeight(height);
    setMinimumWidth(24);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  ctrl_ = new QVariantAnimation(this);
  ctrl_->setStartValue(0.0);
  ctrl_->setEndValue(1.0);
  ctrl_->setDuration(1400);
  ctrl_->setLoopCount(-1);
  connect(ctrl_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    // Ease-in-out sine onto -2..2.
    const qreal t = v.toReal();
    anim_ = -2.0 + 4.0 * (-(std::cos(M_PI * t) - 1) / 2);
    update();
  });
  ctrl_->start();
}

void Shimmer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor edge = light_ ? QColor(255, 255, 255, 51) : QColor(0xFF1C3826);
  const QColor mid = light_ ? QColor(255, 255, 255, 102) : QColor(0xFF0A1410);
  QLinearGradient g(0, 0, width(), 0);
  g.setColorAt(0, edge);
  g.setColorAt(std::clamp(anim_ - 0.3, 0.0, 1.0), edge);
  g.setColorAt(std::clamp(anim_, 0.0, 1.0), mid);
  g.setColorAt(std::clamp(anim_ + 0.3, 0.0, 1.0), edge);
  g.setColorAt(1, edge);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(rect(), radius_, radius_);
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
    p.setClipRect(rect());
    p.fillPath(path, g);
  }
};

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
  h->addWidget(new Shimmer(90, 12, 4, true, header));
  h->addWidget(new Shimmer(80, 12, 4, true, header));
  h->addStretch(1);
  h->addWidget(new Shimmer(60, 12, 4, true, header));
  column->addWidget(header);
  for (int i = 0; i < 12; ++i) {
    auto* row = new StripedRow(i, this);
    auto* r = new QHBoxLayout(row);
    r->setContentsMargins(16, 0, 16, 0);
    r->setSpacing(24);
    r->addWidget(new Shimmer(90, 24, 6, false, row));
    auto* a = new Shimmer(0, 13, 4, false, row);
    a->setMaximumWidth(120);
    r->addWidget(a, 2);
    auto* b = new Shimmer(0, 13, 4, false, row);
    b->setMaximumWidth(80);
    r->addWidget(b, 1);
    r->addStretch(1);
    r->addWidget(new Shimmer(100, 11, 4, false, row));
    column->addWidget(row);
  }
  column->addStretch(1);
}

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent) {
  setFixedSize(size, size);
  anim_ = new QVariantAnimation(this);
  anim_->setStartValue(0.0);
  anim_->setEndValue(360.0);
  anim_->setDuration(1000);
  anim_->setLoopCount(-1);
  connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    angle_ = v.toReal();
    update();
  });
  anim_->start();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = std::max(2.0, width() / 10.0);
  const QRectF rc = QRectF(rect()).adjusted(w, w, -w, -w);
  p.setPen(QPen(withAlpha(AppTheme::primary, 0.2), w));
  p.drawEllipse(rc);
  p.setPen(QPen(AppTheme::primary, w, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(rc, static_cast<int>(-angle_ * 16), 100 * 16);
}

// ---------------------------------------------------------------- empty, error

namespace {

class IconTile : public QWidget {
 public:
  IconTile(Icon icon, int size, QColor colour, QWidget* parent)
      : QWidget(parent), icon_(icon), colour_(std::move(colour)) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(colour_, 0.14));
    p.drawRoundedRect(rect(), width() / 4.0, width() / 4.0);
    const qreal s = width() * 0.5;
    paintIcon(p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), icon_, colour_);
  }

 private:
  Icon icon_;
  QColor colour_;
};

QLabel* styledLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(colour)));
  return l;
}

}  // namespace

EmptyState::EmptyState(Icon icon, const QString& title, const QString& message, QWidget* parent) : QWidget(parent) {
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

CenteredError::CenteredError(const QString& message, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QHBoxLayout(this);
  outer->addStretch(1);
  auto* box = new QWidget(this);
  box->setMinimumWidth(360);
  box->setMaximumWidth(480);
  box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* column = new QVBoxLayout(box);
  column->setSpacing(12);
  column->addWidget(new IconTile(Icon::error, 64, AppTheme::error, box), 0, Qt::AlignHCenter);
  column->addWidget(styledLabel(QStringLiteral("Failed to load data"), AppTheme::font(18, 700), AppTheme::onSurface, box),
                    0, Qt::AlignHCenter);
  message_ = new QLabel(message, box);
  message_->setObjectName(QStringLiteral("errorMessage"));
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->setFont(AppTheme::font(13));
  message_->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                                         " padding: 10px 14px;")
                              .arg(AppTheme::css(AppTheme::error), AppTheme::css(withAlpha(AppTheme::error, 0.08)),
                                   AppTheme::css(withAlpha(AppTheme::error, 0.3))));
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(message_);
  retry_ = new QPushButton(QStringLiteral("Try Again"), box);
  retry_->setIcon(makeIcon(Icon::refresh, 18, AppTheme::onPrimary));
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

void TableHeader::followRows(QWidget* rows) {
  rows_ = rows;
  rows->installEventFilter(this);
}

bool TableHeader::eventFilter(QObject* watched, QEvent* event) {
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
    if (columns_[i].header.isEmpty()) continue;
    const QRect cell = cells[i].adjusted(0, 0, -8, 0);
    p.drawText(cell, static_cast<int>(columns_[i].align | Qt::AlignVCenter),
               p.fontMetrics().elidedText(label(columns_[i].header), Qt::ElideRight, cell.width()));
  }
}

DwellTableView::DwellTableView(QList<TableColumn> columns, QColor accent, QWidget* parent)
    : QAbstractScrollArea(parent), columns_(std::move(columns)), accent_(std::move(accent)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
  fade_ = new QTimer(this);
  fade_->setInterval(16);
  connect(fade_, &QTimer::timeout, this, &DwellTableView::stepHover);
  verticalScrollBar()->setSingleStep(kRowHeight / 2);
}

void DwellTableView::contentsChanged() {
  const int total = rowCount() * kRowHeight;
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  hover_.clear();
  hovered_ = -1;
  viewport()->update();
}

int DwellTableView::rowAt(int y) const {
  const int row = (y + verticalScrollBar()->value()) / kRowHeight;
  return y >= 0 && row < rowCount() ? row : -1;
}

QRect DwellTableView::pillRect(const QRect& cell, const QString& plate) const {
  const QFontMetrics fm(AppTheme::font(12, 700, 0.3));
  // The pill may reach into the gap column that follows the plate.
  const int w = std::min(cell.width() + 8, fm.horizontalAdvance(plate) + 20);
  return QRect(cell.left(), cell.center().y() - 14, w, 28);
}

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
  const int last = std::min(rowCount() - 1, (top + viewport()->height()) / kRowHeight);
  const QList<QRect> cells = columnRects(columns_, viewport()->width(), kRowHeight);
  for (int row = first; row <= last; ++row) {
    const QRect r(0, row * kRowHeight - top, viewport()->width(), kRowHeight);
    p.fillRect(r, row % 2 ? kRowOdd : kRowEven);
    const qreal h = hover_.value(row, 0.0);
    if (h > 0) {
      p.fillRect(r, withAlpha(AppTheme::primary, 0.06 * h));
      p.fillRect(QRect(r.left(), r.top(), 3, r.height()), withAlpha(accent_, h));
    }
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), AppTheme::divider);
    QList<QRect> rowCells;
    rowCells.reserve(cells.size());
    for (const QRect& c : cells) rowCells.append(c.translated(0, r.top()));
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
  setHovered(rowAt(e->position().toPoint().y()));
  const QPoint pos = e->position().toPoint();
  viewport()->setCursor(plateRect(hovered_).contains(pos) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void DwellTableView::leaveEvent(QEvent* e) {
  QAbstractScrollArea::leaveEvent(e);
  setHovered(-1);
}

bool DwellTableView::viewportEvent(QEvent* e) {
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
  if (e->button() != Qt::LeftButton || row < 0 || !plateRect(row).contains(pos)) return;
  QApplication::clipboard()->setText(plateOf(row));
  AppNotification::showSuccess(this, QStringLiteral("Plate copied"));
}

void DwellTableView::setHovered(int row) {
  if (row == hovered_) return;
  hovered_ = row;
  if (row >= 0 && !hover_.contains(row)) hover_.insert(row, 0.0);
  lastStep_ = QDateTime::currentMSecsSinceEpoch();
  if (!fade_->isActive()) fade_->start();
}

void DwellTableView::stepHover() {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const qreal step = std::max<qint64>(1, now - lastStep_) / 120.0;
  lastStep_ = now;
  bool moving = false;
  for (auto it = hover_.begin(); it != hover_.end();) {
    const qreal target = it.key() == hovered_ ? 1.0 : 0.0;
    it.value() = target > it.value() ? std::min(1.0, it.value() + step) : std::max(0.0, it.value() - step);
    if (it.value() != target) moving = true;
    if (it.value() == 0.0 && it.key() != hovered_)
      it = hover_.erase(it);
    else
      ++it;
  }
  if (!moving) fade_->stop();
  viewport()->update();
}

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
  column->addWidget(table, 1);
  return card;
}

}  // namespace korvane::app::dwell_ui
