#include "features/cameras/camera_snapshot.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>

#include "core/api_service.h"
#include "core/image_path.h"
#include "features/cameras/camera_icons.h"
#include "ui/app_theme.h"
#include "ui/accessibility.h"

namespace korvane::app {

namespace {
const QString kLoadingText = QStringLiteral("Loading feed...");
const QString kNoSnapshot = QStringLiteral("No snapshot available");
const QString kFileFailed = QStringLiteral("Failed to load image file");
const QString kDataFailed = QStringLiteral("Failed to display snapshot");
// A path starts with "/" or holds a backslash. Base64 JPEG data starts with
// "/9j/" too, so text that decodes strictly to JPEG or PNG bytes is data.
bool looksLikePath(const QString& text) {
  if (!(text.startsWith(u'/') || text.contains(u'\\'))) return false;
  const auto bytes = QByteArray::fromBase64Encoding(text.left(64).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (bytes && (bytes.decoded.startsWith("\xFF\xD8\xFF") || bytes.decoded.startsWith("\x89PNG"))) return false;
  return true;
}

}  // namespace

CameraSnapshot::CameraSnapshot(AppContext& ctx, qint64 cameraId, QWidget* parent)
    : CameraSnapshot(ctx, cameraId, Options{}, parent) {}

CameraSnapshot::CameraSnapshot(AppContext& ctx, qint64 cameraId, Options options, QWidget* parent)
    : QWidget(parent), ctx_(ctx), cameraId_(cameraId), options_(options) {
  setObjectName(QStringLiteral("cameraSnapshot"));
  QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
  sp.setHeightForWidth(true);
  setSizePolicy(sp);

  refresh_ = new QPushButton(this);
  refresh_->setObjectName(QStringLiteral("snapshotRefresh"));
  refresh_->setIcon(camIcon(CamIcon::refresh, Qt::white, 16));
  refresh_->setIconSize(QSize(16, 16));
  refresh_->setFixedSize(28, 28);
  refresh_->setCursor(Qt::PointingHandCursor);
  setToolTipName(refresh_, QStringLiteral("Refresh"));
  refresh_->setStyleSheet(QStringLiteral("QPushButton { background: rgba(0,0,0,140); border-radius: 6px; padding: 0;"
                                         " } QPushButton:hover { background: rgba(0,0,0,200); }"));
  connect(refresh_, &QPushButton::clicked, this, [this] { _refresh(); });

  retry_ = new QPushButton(QStringLiteral("Retry"), this);
  retry_->setObjectName(QStringLiteral("snapshotRetry"));
  retry_->setProperty("variant", QStringLiteral("text"));
  retry_->setIcon(camIcon(CamIcon::refresh, AppTheme::secondary, 14));
  retry_->setCursor(Qt::PointingHandCursor);
  retry_->setStyleSheet(QStringLiteral("QPushButton { font-size: 12px; padding: 4px 10px; }"));
  retry_->hide();
  connect(retry_, &QPushButton::clicked, this, [this] { _refresh(); });

  spinner_ = new QTimer(this);
  spinner_->setInterval(40);
  connect(spinner_, &QTimer::timeout, this, [this] {
    spinAngle_ = (spinAngle_ + 12) % 360;
    update();
  });

  _fetchSnapshot();
  if (options_.autoRefresh) _startAutoRefresh();
}

int CameraSnapshot::heightForWidth(int width) const {
  return options_.aspectRatio > 0 ? static_cast<int>(width / options_.aspectRatio) : width;
}
QSize CameraSnapshot::sizeHint() const { return {384, heightForWidth(384)}; }

void CameraSnapshot::_fetchSnapshot() {
  const quint64 gen = ++generation_;
  loading_ = true;
  error_.reset();
  spinner_->start();
  relayout();
  update();
  QPointer<CameraSnapshot> self(this);
  ctx_.api().get(QStringLiteral("/api/cameras/snapshot/") + QString::number(cameraId_), {}, this,
                 [self, gen](Result<QJsonObject> r) {
                   // Gone, or a newer answer already shown: this one is stale.
                   // An answer slower than the refresh is still the newest
                   // picture there is, so a newer fetch alone does not drop it.
                   if (!self || gen <= self->applied_) return;
                   CameraSnapshot& s = *self;
                   s.applied_ = gen;
                   s.loading_ = false;
                   s.spinner_->stop();
                   if (!r.ok()) {
                     s.snapshot_.reset();
                     s.error_ = r.error()->displayText();
                   } else {
                     const QJsonValue v = r.value().value(QStringLiteral("snapshot"));
                     const QString text = v.isString() ? v.toString() : QString();
                     if (text.isEmpty()) {
                       s.snapshot_.reset();
                       s.error_ = kNoSnapshot;
                     } else {
                       s.snapshot_ = text;
                       s.base64_ = !looksLikePath(text);
                       s.error_.reset();
                     }
                   }
                   s.decode();
                   s.relayout();
                   s.update();
                 });
}

void CameraSnapshot::_startAutoRefresh() {
  // The scheduler drops the task with this widget; each run schedules the next.
  ctx_.scheduler().schedule(options_.refreshInterval, this, [this] {
    _fetchSnapshot();
    _startAutoRefresh();
  });
}

void CameraSnapshot::decode() {
  picture_ = QPixmap();
  pictureError_.clear();
  if (!snapshot_ || error_) return;
  QImage image;
  if (!base64_) {
    const ImageFile f = ctx_.shared<ImageFiles>().read(*snapshot_);
    if (!f.ok() || !image.loadFromData(f.bytes)) {
      pictureError_ = kFileFailed;
      return;
    }
  } else {
    const auto bytes = QByteArray::fromBase64Encoding(snapshot_->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || !image.loadFromData(*bytes)) {
      pictureError_ = kDataFailed;
      return;
    }
  }
  picture_ = QPixmap::fromImage(image);
}

QString CameraSnapshot::display() const {
  if (loading_) return QStringLiteral("loading");
  if (error_) return *error_;
  if (!snapshot_) return kNoSnapshot;
  if (!pictureError_.isEmpty()) return pictureError_;
  return QStringLiteral("picture");
}

void CameraSnapshot::relayout() {
  refresh_->move(width() - refresh_->width() - 8, 8);
  refresh_->raise();
  const QString d = display();
  const bool errorShown = d != QLatin1String("loading") && d != QLatin1String("picture");
  retry_->setVisible(errorShown);
  if (errorShown) {
    retry_->adjustSize();
    retry_->move((width() - retry_->width()) / 2, height() / 2 + 30);
  }
}

void CameraSnapshot::resizeEvent(QResizeEvent*) { relayout(); }

void CameraSnapshot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath frame;
  frame.addRoundedRect(box, options_.borderRadius, options_.borderRadius);
  p.fillPath(frame, AppTheme::windowBackground);
  const QString d = display();
  if (d == QLatin1String("picture")) {
    QPainterPath clip;
    const double r = std::max(0.0, options_.borderRadius - 1);
    clip.addRoundedRect(box.adjusted(1, 1, -1, -1), r, r);
    p.save();
    p.setClipPath(clip);
    // Cover: fill the box, cropping what overflows.
    const QSizeF src = picture_.deviceIndependentSize();
    const double scale = std::max(box.width() / src.width(), box.height() / src.height());
    const QSizeF drawn = src * scale;
    p.drawPixmap(QRectF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                        drawn.height()),
                 picture_, QRectF(QPointF(0, 0), picture_.size()));
    p.restore();
  } else if (d == QLatin1String("loading")) {
    const QPointF c = box.center() - QPointF(0, 12);
    p.setPen(QPen(AppTheme::primary, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(c.x() - 12, c.y() - 12, 24, 24), -spinAngle_ * 16, 270 * 16);
    p.setPen(AppTheme::onSurfaceVariant);
    p.setFont(AppTheme::font(12));
    p.drawText(QRectF(box.left(), c.y() + 20, box.width(), 20), Qt::AlignHCenter | Qt::AlignTop, kLoadingText);
  } else {
    const QPointF c = box.center();
    paintCamIcon(p, QRectF(c.x() - 16, c.y() - 46, 32, 32), CamIcon::cameraOff, AppTheme::onSurfaceVariant);
    p.setPen(AppTheme::onSurfaceVariant);
    p.setFont(AppTheme::font(12));
    p.drawText(QRectF(box.left() + 16, c.y() - 8, box.width() - 32, 36), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               d);
  }
  if (showsLiveBadge()) {
    const QRectF badge(10, 10, 54, 22);
    QPainterPath b;
    b.addRoundedRect(badge, 6, 6);
    p.fillPath(b, QColor(0, 0, 0, 160));
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::error);
    p.drawEllipse(QPointF(badge.left() + 12, badge.center().y()), 3.5, 3.5);
    p.setPen(Qt::white);
    p.setFont(AppTheme::font(11, 700, 0.5));
    p.drawText(badge.adjusted(20, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("LIVE"));
  }
  p.setPen(QPen(AppTheme::outline, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(frame);
}

}  // namespace korvane::app
