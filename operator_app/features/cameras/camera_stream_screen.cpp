/*
 * Shows one camera's live video next to the plates detected on it, and leads back to the dashboard
 * when the stream cannot be had. Two shared holders and the camera list drive the page: each
 * change of the stream holder runs onStream(), which picks one of four views and, through
 * enterLive(), takes or drops the detections holder. Camera list changes run onCameras(), which
 * refreshes the title, the plate filter and the stall notice. VideoView only decodes and paints
 * what it is handed; the stalled flag it keeps also tells the page whether a stall is new and when
 * to stop polling.
 */
#include "features/cameras/camera_stream_screen.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QDebug>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>

#include "features/cameras/camera_icons.h"
#include "features/cameras/camera_list_state.h"
#include "features/cameras/camera_widgets.h"
#include "ui/app_notification.h"
#include "ui/app_theme.h"
#include "ui/page_registry.h"
#include "ui/accessibility.h"

namespace korvane::app {

namespace {

const QColor kGreen{0xFF22C55E};

}  // namespace

// ---------------------------------------------------------------- video

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
  // The size policy lets the view take whatever space the layout offers. At the minimum of 160x90
  // the margins in videoBox() leave 120x50, so a box about 89x50 can still be drawn.
  setObjectName(QStringLiteral("videoView"));
  setAccessibleName(QStringLiteral("Live video"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(160, 90);
}

// Decodes one base64 frame and makes it the current picture. On failure it returns false and sets
// failed_, which makes paintEvent() draw the error display, while picture_ itself keeps the last
// good frame. The next frame that decodes clears the flag.
bool VideoView::showFrame(const VideoFrame& frame) {
  // With the abort flag a malformed character makes the result empty. Qt's default would skip such
  // characters and pass damaged bytes on to the image decoder.
  const auto bytes = QByteArray::fromBase64Encoding(frame.data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  QImage image;
  if (!bytes) {
    qWarning().noquote() << "Failed to decode video frame: invalid base64";
  } else if (!image.loadFromData(*bytes)) {
    qWarning().noquote() << "Failed to decode video frame: not an image";
  }
  // Both failures above end here: the image is still null after bad base64, and loadFromData()
  // leaves it null when the bytes are no image.
  if (image.isNull()) {
    failed_ = true;
    update();
    return false;
  }
  // The old picture stays until this one is ready: no blank between frames.
  picture_ = QPixmap::fromImage(std::move(image));
  failed_ = false;
  // Counts decoded frames only; a failed one has returned above.
  ++frames_;
  update();
  return true;
}

// Turns the dimmed notice on or off. The accessible description takes the notice title as it
// stands at this moment, so setStalledNotice() has to run before this for a screen reader to get
// the current wording.
void VideoView::setStalled(bool stalled) {
  if (stalled_ == stalled) return;
  stalled_ = stalled;
  setAccessibleDescription(stalled ? noticeTitle_ : QString());
  update();
}

// May be called at any time, stalled or not: the texts are stored and show up once
// setStalled(true) is called. During a stall the accessible description is updated along with
// them.
void VideoView::setStalledNotice(const QString& title, const QString& text) {
  if (noticeTitle_ == title && noticeText_ == text) return;
  noticeTitle_ = title;
  noticeText_ = text;
  if (stalled_) setAccessibleDescription(title);
  update();
}

// Gives the largest centred 16:9 box inside a 20 px margin. A 1000x500 widget leaves 960x460; full
// width would need a height of 540, so the height is capped at 460 and the width becomes about
// 818. A widget of 40 px or less in either direction gives an empty rectangle, on which
// paintEvent() draws nothing.
QRectF VideoView::videoBox() const {
  const QRectF area = QRectF(rect()).adjusted(20, 20, -20, -20);
  if (area.width() <= 0 || area.height() <= 0) return {};
  double w = area.width(), h = w * 9.0 / 16.0;
  if (h > area.height()) {
    h = area.height();
    w = h * 16.0 / 9.0;
  }
  return QRectF(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
}

void VideoView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box = videoBox();
  if (box.isEmpty()) return;
  QPainterPath frame;
  frame.addRoundedRect(box, 12, 12);
  p.fillPath(frame, Qt::black);
  // A null picture_ means no frame has decoded yet, so the error display also stands in until the
  // first good one. The stall notice belongs to the other branch and therefore needs a picture to
  // appear.
  if (failed_ || picture_.isNull()) {
    const QPointF c = box.center();
    paintCamIcon(p, QRectF(c.x() - 20, c.y() - 40, 40, 40), CamIcon::error, AppTheme::error);
    p.setPen(AppTheme::onSurfaceVariant);
    p.setFont(AppTheme::font(14));
    p.drawText(QRectF(box.left(), c.y() + 10, box.width(), 24), Qt::AlignHCenter,
               QStringLiteral("Failed to load video frame"));
  } else {
    // Letterboxed: the whole picture, never cropped.
    const QSizeF src = picture_.size();
    // The smaller ratio makes both sides fit. A 640x480 picture in an 816x459 box gets min(1.275,
    // 0.956) and is drawn 612x459, with 102 px of black left on either side.
    const double scale = std::min(box.width() / src.width(), box.height() / src.height());
    const QSizeF drawn = src * scale;
    p.save();
    // Clips to the rounded box so that a picture filling it does not paint square corners over the
    // frame.
    p.setClipPath(frame);
    p.drawPixmap(QRectF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                        drawn.height()),
                 picture_, QRectF(QPointF(0, 0), src));
    if (stalled_) {
      // The old picture stays for orientation, too dim to pass for live; the
      // notice sits on a panel of its own so no picture shows through it.
      p.fillPath(frame, QColor(0, 0, 0, 190));
      const QString& title = noticeTitle_;
      const QString& sub = noticeText_;
      const QFont titleFont = AppTheme::font(18, 600), subFont = AppTheme::font(13);
      const double textWidth = std::max(QFontMetricsF(titleFont).horizontalAdvance(title),
                                        QFontMetricsF(subFont).horizontalAdvance(sub));
      // The panel grows with the longer text but stays 12 px inside the box on each side. With a
      // box 400 wide and text of 500, min(376, 556) gives 376 and both lines are elided to 352.
      const double w = std::min(box.width() - 24, textWidth + 56), h = 136;
      const QPointF c = box.center();
      const QRectF panel(c.x() - w / 2, c.y() - h / 2, w, h);
      QPainterPath panelPath;
      panelPath.addRoundedRect(panel, 12, 12);
      p.fillPath(panelPath, AppTheme::surface);
      p.setPen(QPen(AppTheme::withAlpha(AppTheme::warning, 0.5), 1));
      p.drawPath(panelPath);
      paintCamIcon(p, QRectF(c.x() - 20, panel.top() + 18, 40, 40), CamIcon::cameraOff, AppTheme::warning);
      p.setPen(AppTheme::onSurface);
      p.setFont(titleFont);
      p.drawText(QRectF(panel.left(), panel.top() + 66, w, 26), Qt::AlignHCenter,
                 QFontMetricsF(titleFont).elidedText(title, Qt::ElideRight, w - 24));
      p.setPen(AppTheme::onSurfaceVariant);
      p.setFont(subFont);
      p.drawText(QRectF(panel.left() + 12, panel.top() + 98, w - 24, 20), Qt::AlignHCenter,
                 QFontMetricsF(subFont).elidedText(sub, Qt::ElideRight, w - 24));
    }
    // Drops the clip before the outline is stroked. The stroke is centred on the same path, so the
    // clip would cut off its outer half.
    p.restore();
  }
  p.setPen(QPen(AppTheme::outline, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(frame);
}

// ---------------------------------------------------------------- screen

CameraStreamScreen::CameraStreamScreen(AppContext& ctx, qint64 cameraId, QWidget* parent)
    : QWidget(parent), ctx_(ctx), cameraId_(cameraId), cameras_(cameraListProvider(ctx)) {
  // Builds every view up front and switches between them later, so the handlers can touch any
  // widget whichever view is showing. Signals are connected and state is read only at the end,
  // once all those widgets exist.
  setObjectName(QStringLiteral("cameraStreamScreen"));
  // A plain QWidget subclass paints its style sheet background only with this attribute. The #name
  // selector keeps the rule from cascading into the child widgets.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#cameraStreamScreen { background: %1; }").arg(AppTheme::css(AppTheme::windowBackground)));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  // Header.
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("streamHeader"));
  header->setAttribute(Qt::WA_StyledBackground);
  header->setStyleSheet(QStringLiteral("#streamHeader { background: %1; border-bottom: 1px solid %2; }")
                            .arg(AppTheme::css(AppTheme::appBarBackground), AppTheme::css(AppTheme::outline)));
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(16, 14, 24, 14);
  h->setSpacing(14);
  auto* back = new QPushButton(header);
  back->setObjectName(QStringLiteral("backButton"));
  setToolTipName(back, QStringLiteral("Back to Dashboard"));
  back->setIcon(camIcon(CamIcon::back, AppTheme::onSurface, 22));
  back->setIconSize(QSize(22, 22));
  back->setFixedSize(40, 40);
  back->setCursor(Qt::PointingHandCursor);
  back->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border-radius: 20px; padding: 0; }"
                                     "QPushButton:hover { background: %1; }")
                          .arg(AppTheme::css(AppTheme::surfaceTint)));
  connect(back, &QPushButton::clicked, this, [this] { ctx_.router().go(QStringLiteral("/dashboard")); });
  h->addWidget(back);
  h->addWidget(makeIconTile(CamIcon::camera, kGreen, 44, 44 * 11 / 20, header));
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  title_ = makeText(QString(), 20, 600, AppTheme::onSurface, header);
  title_->setObjectName(QStringLiteral("streamTitle"));
  titles->addWidget(title_);
  auto* sub = new QHBoxLayout;
  sub->setSpacing(6);
  statusDot_ = new QLabel(header);
  statusDot_->setFixedSize(8, 8);
  sub->addWidget(statusDot_, 0, Qt::AlignVCenter);
  status_ = makeText(QString(), 11, 700, kGreen, header);
  status_->setObjectName(QStringLiteral("streamStatus"));
  status_->setFont(AppTheme::font(11, 700, 1.0));
  sub->addWidget(status_);
  locationRow_ = new QWidget(header);
  auto* lr = new QHBoxLayout(locationRow_);
  lr->setContentsMargins(10, 0, 0, 0);
  lr->setSpacing(4);
  lr->addWidget(makeIconLabel(CamIcon::pin, AppTheme::onSurfaceVariant, 13, locationRow_));
  location_ = new ElidedLabel(QString(), locationRow_);
  location_->setFont(AppTheme::font(12));
  location_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::onSurfaceVariant)));
  lr->addWidget(location_, 1);
  sub->addWidget(locationRow_, 1);
  titles->addLayout(sub);
  h->addLayout(titles, 1);
  v->addWidget(header);

  // Holds the loading, error, waiting and live views; onStream() alone chooses among them. A stall
  // has no page of its own, it is the live view with the notice switched on.
  content_ = new QStackedWidget(this);
  v->addWidget(content_, 1);

  // Reused for every centred column: each makeCentredColumn() call points it at the new column's
  // layout, so a column's rows must be added before the next call.
  QVBoxLayout* col = nullptr;
  loadingView_ = makeCentredColumn(content_, col);
  col->addWidget(new Spinner(40, kGreen, loadingView_), 0, Qt::AlignHCenter);
  loadingText_ = makeText(QStringLiteral("Connecting to camera stream..."), 16, 500, AppTheme::onSurface, loadingView_);
  col->addWidget(loadingText_, 0, Qt::AlignHCenter);
  loadingSub_ = makeText(QStringLiteral("Camera #%1").arg(cameraId_), 13, 400, AppTheme::onSurfaceVariant, loadingView_);
  col->addWidget(loadingSub_, 0, Qt::AlignHCenter);
  content_->addWidget(loadingView_);

  errorView_ = makeCentredColumn(content_, col);
  // This is Qt's own upper limit for widget sizes, so the column may use the full width. The error
  // text is limited separately to 500 px below.
  errorView_->setMaximumWidth(16777215);
  col->addWidget(makeIconLabel(CamIcon::error, AppTheme::error, 56, errorView_), 0, Qt::AlignHCenter);
  col->addWidget(makeText(QStringLiteral("Stream Connection Failed"), 20, 600, AppTheme::onSurface, errorView_), 0,
                 Qt::AlignHCenter);
  errorText_ = makeText(QString(), 13, 400, AppTheme::onErrorContainer, errorView_);
  errorText_->setWordWrap(true);
  errorText_->setMaximumWidth(500);
  errorText_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                                           " padding: 12px 16px; }")
                                .arg(AppTheme::css(AppTheme::onErrorContainer), AppTheme::css(AppTheme::errorContainer),
                                     AppTheme::css(QColor(0xEF, 0x44, 0x44, 0x66))));
  col->addWidget(errorText_, 0, Qt::AlignHCenter);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  auto* backToCameras = makeOutlinedButton(QStringLiteral("Back to Cameras"), CamIcon::back, AppTheme::secondary, errorView_);
  connect(backToCameras, &QPushButton::clicked, this, [this] { ctx_.router().go(QStringLiteral("/dashboard")); });
  retry_ = makeFilledButton(QStringLiteral("Retry"), CamIcon::refresh, kGreen, errorView_);
  // The holder is invalidated before watchStream() asks for one, so that the retry does not start
  // from the failed holder's state.
  connect(retry_, &QPushButton::clicked, this, [this] {
    ctx_.shared<StreamHolders>().invalidateCameraStream(cameraId_);
    watchStream();
  });
  buttons->addWidget(backToCameras);
  buttons->addWidget(retry_);
  col->addLayout(buttons);
  content_->addWidget(errorView_);

  waitingView_ = makeCentredColumn(content_, col);
  col->addWidget(makeIconLabel(CamIcon::cameraOff, AppTheme::onSurfaceVariant, 56, waitingView_), 0, Qt::AlignHCenter);
  col->addWidget(makeText(QStringLiteral("Waiting for video stream..."), 16, 500, AppTheme::onSurface, waitingView_), 0,
                 Qt::AlignHCenter);
  col->addWidget(makeText(QStringLiteral("Frames will appear once available"), 13, 400, AppTheme::onSurfaceVariant,
                          waitingView_),
                 0, Qt::AlignHCenter);
  content_->addWidget(waitingView_);

  // Live layout: video and the detections panel.
  liveView_ = new QWidget(content_);
  // A plain QBoxLayout, since arrangeLive() flips its direction at run time. That method also
  // addresses the items by index: the video must stay item 0 and the panel item 1.
  liveLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, liveView_);
  liveLayout_->setContentsMargins(0, 16, 16, 16);
  liveLayout_->setSpacing(0);
  video_ = new VideoView(liveView_);
  liveLayout_->addWidget(video_, 7);
  panel_ = new QFrame(liveView_);
  panel_->setObjectName(QStringLiteral("detectionsPanel"));
  panel_->setStyleSheet(QStringLiteral("#detectionsPanel { background: %1; border: 1px solid %2; border-radius: 12px; }")
                            .arg(AppTheme::css(AppTheme::surface), AppTheme::css(AppTheme::outline)));
  panel_->setMinimumWidth(220);
  liveLayout_->addWidget(panel_, 3);
  auto* pv = new QVBoxLayout(panel_);
  pv->setContentsMargins(16, 16, 16, 16);
  pv->setSpacing(12);
  auto* ph = new QHBoxLayout;
  ph->setSpacing(10);
  ph->addWidget(makeIconTile(CamIcon::bell, kGreen, 32, 32 * 11 / 20, panel_));
  ph->addWidget(makeText(QStringLiteral("Live Detections"), 16, 600, AppTheme::onSurface, panel_));
  count_ = makeStatusBadge(QStringLiteral("0"), kGreen, panel_);
  count_->setObjectName(QStringLiteral("detectionCount"));
  ph->addWidget(count_);
  ph->addStretch(1);
  clear_ = new QPushButton(panel_);
  clear_->setObjectName(QStringLiteral("clearDetections"));
  setToolTipName(clear_, QStringLiteral("Clear all detections"));
  clear_->setIcon(camIcon(CamIcon::sweep, AppTheme::onSurfaceVariant, 18));
  clear_->setFixedSize(32, 32);
  clear_->setCursor(Qt::PointingHandCursor);
  clear_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border-radius: 6px; padding: 0; }"
                                       "QPushButton:hover { background: %1; }")
                            .arg(AppTheme::css(AppTheme::surfaceTint)));
  connect(clear_, &QPushButton::clicked, this, [this] { _showClearConfirmation(); });
  ph->addWidget(clear_);
  pv->addLayout(ph);
  // Second stack, for the state of the detections alone: loading, failed, empty or the list. It
  // changes independently of the video view beside it.
  panelBody_ = new QStackedWidget(panel_);
  pv->addWidget(panelBody_, 1);
  panelLoading_ = makeCentredColumn(panelBody_, col);
  col->addWidget(new Spinner(28, kGreen, panelLoading_), 0, Qt::AlignHCenter);
  panelBody_->addWidget(panelLoading_);
  panelFailed_ = makeCentredColumn(panelBody_, col);
  col->addWidget(makeText(QStringLiteral("Failed to load detections"), 13, 400, AppTheme::error, panelFailed_), 0,
                 Qt::AlignHCenter);
  panelBody_->addWidget(panelFailed_);
  panelEmpty_ = makeCentredColumn(panelBody_, col);
  col->addWidget(makeIconLabel(CamIcon::inbox, AppTheme::onSurfaceVariant, 44, panelEmpty_), 0, Qt::AlignHCenter);
  col->addWidget(makeText(QStringLiteral("No detections yet"), 14, 600, AppTheme::onSurface, panelEmpty_), 0,
                 Qt::AlignHCenter);
  col->addWidget(makeText(QStringLiteral("Waiting for license plates..."), 12, 400, AppTheme::onSurfaceVariant,
                          panelEmpty_),
                 0, Qt::AlignHCenter);
  panelBody_->addWidget(panelEmpty_);
  list_ = new QScrollArea(panelBody_);
  list_->setObjectName(QStringLiteral("detections_list"));
  list_->setFocusPolicy(Qt::NoFocus);  // the cards' copy buttons take Tab and scroll it
  list_->setWidgetResizable(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Created without a parent because setWidget() below hands its ownership to the scroll area.
  listHost_ = new QWidget;
  listHost_->setStyleSheet(QStringLiteral("background: transparent;"));
  listLayout_ = new QVBoxLayout(listHost_);
  listLayout_->setContentsMargins(0, 0, 4, 0);
  listLayout_->setSpacing(8);
  // This stretch pushes the cards to the top and must remain the last item: onDetections() removes
  // items until only one is left and inserts the new cards in front of it.
  listLayout_->addStretch(1);
  list_->setWidget(listHost_);
  panelBody_->addWidget(list_);
  content_->addWidget(liveView_);

  // The signal reports later changes only, so onCameras() is also called once by hand for what the
  // list already holds. watchStream() comes last because it can switch views and start the
  // detections at once.
  connect(&cameras_, &StateHolderBase::changed, this, [this] { onCameras(); });
  onCameras();
  watchStream();
}

CameraStreamScreen::~CameraStreamScreen() {
  // Handles go with the page: the last one disposes its holder and socket.
  detections_.reset();
  stream_.reset();
}

// Looks the camera up afresh on each call and returns a copy. The result is empty while the list
// has no value and when the id is not in it; callers must handle both, for example with the
// "Camera #12" title.
std::optional<Camera> CameraStreamScreen::camera() const {
  if (!cameras_.value()) return std::nullopt;
  for (const Camera& c : *cameras_.value())
    if (c.cameraId == cameraId_) return c;
  return std::nullopt;
}

// Attaches the page to the camera's stream holder, at construction and again on Retry. The
// previous holder is disconnected first, so that it can no longer drive the page if something else
// keeps it alive; the assignment then lets go of its handle.
void CameraStreamScreen::watchStream() {
  if (stream_) QObject::disconnect(stream_.get(), nullptr, this, nullptr);
  stream_ = ctx_.shared<StreamHolders>().cameraStream(cameraId_);
  // A failure is final when the holder itself failed, or when the stream reports an error and is
  // neither connecting nor connected. An error during a reconnect does not count and keeps the
  // user on the page.
  const auto terminal = [this] {
    const auto& v = stream_->value();
    return stream_->hasError() || (v && v->error && !v->isConnecting && !v->isConnected);
  };
  // The view is brought up to date before the failure is handled. The lambda reads stream_ at call
  // time, so it judges the holder currently attached.
  connect(stream_.get(), &StateHolderBase::changed, this, [this, terminal] {
    onStream();
    if (terminal()) _handleTerminalError();
  });
  onStream();
  // A holder that failed while being built (no stored token) published
  // before this page listened: that failure is new to the page too.
  if (terminal()) _handleTerminalError();
}

// Maps the stream state to a view. The order of the tests is the priority: connecting hides an old
// error, an error hides a stall, and a stall is tested before the plain waiting case so that it
// keeps the last picture. Each branch calls enterLive() to match the detections subscription to
// the view.
void CameraStreamScreen::onStream() {
  const auto& v = stream_->value();
  const QString notStreaming = QStringLiteral("NOT STREAMING");
  // A failed holder also stops here, before v is read, since it may have no value. watchStream()
  // treats that case as final and leaves the page.
  if (!v || stream_->hasError() || v->isConnecting) {
    showStatus(QStringLiteral("CONNECTING"), AppTheme::onSurfaceVariant);
    content_->setCurrentWidget(loadingView_);
    enterLive(false);
    return;
  }
  if (v->error) {
    showStatus(notStreaming, AppTheme::onSurfaceVariant);
    errorText_->setText(*v->error);
    content_->setCurrentWidget(errorView_);
    enterLive(false);
    return;
  }
  if (v->isStalled()) {
    // Keep the layout (and the plates listed so far): a camera that comes
    // back continues where it was.
    const bool first = !video_->isStalled();
    showStatus(notStreaming, AppTheme::warning);
    content_->setCurrentWidget(liveView_);
    enterLive(true);
    // Needed when the page opens on a stream that has already stalled: without a picture the view
    // would paint its error display instead of the notice. The dereference counts on isStalled()
    // implying that a frame was received.
    if (video_->picture().isNull()) video_->showFrame(*v->latestFrame);
    // The notice text is set before the flag, because setStalled() copies the title into the
    // accessible description.
    describeStall();
    video_->setStalled(true);
    // The cameras it leads back to should not show it live from an old
    // list, and the notice follows what the server says of the camera.
    if (first) {
      // Done only on the change into a stall. This branch can run again during the same stall, and
      // polling each time would add needless requests and restart the follow timer.
      cameras_.poll(this, {});
      followWhileStalled();
    }
    return;
  }
  // Connected but without a first frame yet, or not connected and without an error to show.
  if (!v->isConnected || !v->latestFrame) {
    showStatus(notStreaming, AppTheme::onSurfaceVariant);
    content_->setCurrentWidget(waitingView_);
    enterLive(false);
    return;
  }
  showStatus(QStringLiteral("LIVE STREAM"), kGreen);
  content_->setCurrentWidget(liveView_);
  enterLive(true);
  // Clearing the flag also ends followWhileStalled(), which checks it on its next turn.
  video_->setStalled(false);
  video_->showFrame(*v->latestFrame);
}

void CameraStreamScreen::describeStall() {
  // Only what the camera list says: the stream itself just goes quiet.
  const auto c = camera();
  // Stays empty when the camera is unknown or the list still calls it live. Both then fall through
  // to the general wording at the end, which claims no cause.
  const QString status = c && !c->isLive ? c->status.toLower() : QString();
  // "inactive" while held on is a restart waiting for its first frame.
  if (status == QLatin1String("inactive") && !c->isActivated())
    video_->setStalledNotice(QStringLiteral("Camera stopped"),
                             QStringLiteral("The camera was stopped. The live view resumes when it is started again."));
  else if (status == QLatin1String("error"))
    video_->setStalledNotice(QStringLiteral("Camera source failing"),
                             QStringLiteral("The server cannot read the camera's stream. Check the camera and its address."));
  else
    video_->setStalledNotice(QStringLiteral("Camera is not streaming"),
                             QStringLiteral("No video for a few seconds. The live view resumes when frames arrive."));
}

// Polls the camera list at intervals of kStalledFollow for as long as the stall is on screen. Each
// run schedules the next, and cancelling the pending one first keeps a single chain going. A
// poll's result reaches the notice through onCameras() and describeStall().
void CameraStreamScreen::followWhileStalled() {
  if (stallFollow_) stallFollow_->cancel();
  QPointer<CameraStreamScreen> self(this);
  stallFollow_ = ctx_.scheduler().schedule(kStalledFollow, this, [self] {
    // Ends the chain without rescheduling when the page is gone, frames are back or another view
    // has taken over.
    if (!self || !self->video_->isStalled() || self->view() != QLatin1String("stalled")) return;
    // Skips the poll while a request is under way, but the chain carries on below.
    if (!self->cameras_.isLoading()) self->cameras_.poll(self, {});
    self->followWhileStalled();
  });
}

void CameraStreamScreen::showStatus(const QString& text, const QColor& colour) {
  if (status_->text() == text) return;
  status_->setText(text);
  status_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(colour)));
  statusDot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(AppTheme::css(colour)));
}

// Tells the user and returns to the dashboard, at most once per page: the flag is never reset
// here, so repeated change signals from a failed stream do not stack up notifications and
// navigations.
void CameraStreamScreen::_handleTerminalError() {
  if (terminalHandled_) return;
  terminalHandled_ = true;
  // The page may be destroyed before the queued call runs. Navigation comes last in it, as it
  // leaves the page the notification was raised from.
  QPointer<CameraStreamScreen> self(this);
  // After the current frame is drawn.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    AppNotification::showError(self, QStringLiteral("Camera unavailable \u2014 could not connect to stream."));
    self->ctx_.router().go(QStringLiteral("/dashboard"));
  });
}

// Holds the detections subscription exactly while the live view is up, stalls included. Repeated
// calls with the same value do nothing, so onStream() can call it for each frame without
// subscribing again.
void CameraStreamScreen::enterLive(bool live) {
  if (live && !detections_) {
    detections_ = ctx_.shared<StreamHolders>().detectionStream();
    connect(detections_.get(), &StateHolderBase::changed, this, [this] { onDetections(); });
    arrangeLive();
    // Draws what the holder already has; the signal connected above reports later changes only.
    onDetections();
  } else if (!live && detections_) {
    // The holder is shared and may outlive this handle, so the connection has to be cut explicitly
    // before letting go.
    QObject::disconnect(detections_.get(), nullptr, this, nullptr);
    detections_.reset();
  }
}

// Refreshes everything that depends on the camera's list entry. The cards are rebuilt too because
// they are filtered by camera name, which may have just arrived or changed.
void CameraStreamScreen::onCameras() {
  const auto c = camera();
  title_->setText(c ? c->name : QStringLiteral("Camera #%1").arg(cameraId_));
  locationRow_->setVisible(c.has_value());
  static_cast<ElidedLabel*>(location_)->setFullText(c ? c->location : QString());
  if (detections_) onDetections();
  // Harmless without a stall, as the view then only stores the texts.
  describeStall();
}

// Brings the panel in line with the detections holder: badge and clear button first, then the
// loading or failed page, otherwise a full rebuild of the cards.
void CameraStreamScreen::onDetections() {
  if (!detections_) return;
  const bool hasList = detections_->value().has_value() && !detections_->hasError();
  const QList<PlateDetection> all = hasList ? *detections_->value() : QList<PlateDetection>();
  count_->setVisible(hasList);
  // The badge counts the unfiltered list, the one the clear button empties, while the cards show
  // this camera's share. With five detections held and two of them from here, it reads 5 above two
  // cards.
  count_->setText(QString::number(all.size()));
  clear_->setVisible(hasList && !all.isEmpty());
  if (detections_->isLoading()) {
    panelBody_->setCurrentWidget(panelLoading_);
    return;
  }
  if (detections_->hasError()) {
    panelBody_->setCurrentWidget(panelFailed_);
    return;
  }
  const auto c = camera();
  // Detections are matched by camera name, not by id, so cameras with the same name share their
  // plates. While the camera is unknown nothing is filtered out.
  QList<PlateDetection> shown;
  for (const PlateDetection& d : all)
    if (!c || d.cameraName == c->name) shown << d;
  // Emptied before the cards go, so copyButton() cannot return a button that is about to be
  // deleted.
  plates_.clear();
  copyButtons_.clear();
  // Rebuild the cards inside the same scroll area: its position is kept.
  while (listLayout_->count() > 1) {
    // takeAt() hands over the layout item only, so the item and its card are freed separately.
    // deleteLater() keeps the card valid until control is back in the event loop, in case one of
    // its own signals is still being delivered.
    QLayoutItem* item = listLayout_->takeAt(0);
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  if (shown.isEmpty()) {
    panelBody_->setCurrentWidget(panelEmpty_);
    return;
  }
  int i = 0;
  for (const PlateDetection& d : shown) {
    auto* card = new QFrame(listHost_);
    card->setObjectName(QStringLiteral("detectionCard"));
    card->setStyleSheet(QStringLiteral("#detectionCard { background: %1; border: 1px solid %2; border-radius: 10px; }")
                            .arg(AppTheme::css(AppTheme::surfaceContainerHighest), AppTheme::css(AppTheme::outline)));
    auto* h = new QHBoxLayout(card);
    h->setContentsMargins(12, 10, 10, 10);
    auto* plate = new QLabel(d.plateNumber, card);
    plate->setObjectName(QStringLiteral("plateText"));
    // The style hint lets Qt pick another monospace font where this family is not installed.
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(17);
    f.setWeight(QFont::Black);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2.5);
    plate->setFont(f);
    plate->setStyleSheet(QStringLiteral("QLabel { color: black; background: white; border: 2px solid #1F2937;"
                                        " border-radius: 6px; padding: 4px 10px; }"));
    h->addWidget(plate, 0, Qt::AlignVCenter);
    h->addStretch(1);
    auto* copy = new QPushButton(card);
    setToolTipName(copy, QStringLiteral("Copy"));
    copy->setIcon(camIcon(CamIcon::copy, AppTheme::onSurfaceVariant, 18));
    copy->setFixedSize(32, 32);
    copy->setCursor(Qt::PointingHandCursor);
    copy->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border-radius: 6px; padding: 0; }"
                                       "QPushButton:hover { background: %1; }")
                            .arg(AppTheme::css(AppTheme::surfaceTint)));
    // The click comes long after the loop, when d and the list behind it are gone, so the handler
    // captures its own copy of the text.
    const QString text = d.plateNumber;
    connect(copy, &QPushButton::clicked, this, [this, text] { _copyToClipboard(text); });
    h->addWidget(copy);
    // Inserting at a rising index keeps the order of the detections and leaves the stretch at the
    // end.
    listLayout_->insertWidget(i++, card);
    // Both lists grow together, so copyButton(i) belongs to the plate at index i.
    plates_ << d.plateNumber;
    copyButtons_ << copy;
  }
  panelBody_->setCurrentWidget(list_);
}

void CameraStreamScreen::_copyToClipboard(const QString& plate) {
  QGuiApplication::clipboard()->setText(plate);
  AppNotification::showSuccess(this, QStringLiteral("Copied \"%1\" to clipboard").arg(plate));
}

// Asks first and clears in the callback. By the time the user answers, the page may be closed or
// the stream may have left the live view and released detections_, so both are checked again
// there.
void CameraStreamScreen::_showClearConfirmation() {
  QPointer<CameraStreamScreen> self(this);
  confirmDialog(this, QStringLiteral("Clear All Detections"), CamIcon::sweep, AppTheme::error,
                QStringLiteral("Are you sure you want to clear all detection history? This action cannot be undone."),
                QStringLiteral("Clear All"), AppTheme::error, [self](bool yes) {
                  if (!yes || !self || !self->detections_) return;
                  self->detections_->clearDetections();
                  AppNotification::showInfo(self, QStringLiteral("All detections cleared"));
                });
}

// Puts the panel beside the video from a content width of 900 px and below it otherwise. At 1000
// px the 16 px right margin leaves 984, shared 7:3 as about 689 and 295; at 800 px the two are
// stacked and share the height 2:1. The margins change as well, because the side touching the page
// edge or the header differs.
void CameraStreamScreen::arrangeLive() {
  const bool side = content_->width() >= 900;
  sideBySide_ = side;
  liveLayout_->setDirection(side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  liveLayout_->setStretch(0, side ? 7 : 2);
  liveLayout_->setStretch(1, side ? 3 : 1);
  liveLayout_->setContentsMargins(side ? 0 : 16, side ? 16 : 0, 16, 16);
}

void CameraStreamScreen::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  arrangeLive();
}

// Names the state from the widget actually showing, so it cannot drift from the screen.
// "connecting" needs a stream value that says so; a missing value or a failed holder gives
// "loading". followWhileStalled() depends on the exact text "stalled".
QString CameraStreamScreen::view() const {
  QWidget* w = content_->currentWidget();
  if (w == loadingView_) {
    const auto& v = stream_ ? stream_->value() : std::nullopt;
    return v && v->isConnecting ? QStringLiteral("connecting") : QStringLiteral("loading");
  }
  if (w == errorView_) return QStringLiteral("error");
  if (w == waitingView_) return QStringLiteral("waiting");
  return video_->isStalled() ? QStringLiteral("stalled") : QStringLiteral("live");
}

QString CameraStreamScreen::title() const { return title_->text(); }
QString CameraStreamScreen::streamStatus() const { return status_->text(); }
// isVisibleTo() asks whether the row would show if this page did, so the answer is right even
// while the page itself is hidden.
QString CameraStreamScreen::locationText() const {
  return locationRow_->isVisibleTo(this) ? static_cast<ElidedLabel*>(location_)->fullText() : QString();
}
// plates_ keeps its content when the panel switches to loading or failed, hence the check that the
// list is the page on display.
QStringList CameraStreamScreen::listedPlates() const {
  return panelBody_->currentWidget() == list_ ? plates_ : QStringList();
}
QString CameraStreamScreen::countBadge() const { return count_->isVisibleTo(panel_) ? count_->text() : QString(); }
QString CameraStreamScreen::panelState() const {
  QWidget* w = panelBody_->currentWidget();
  if (w == panelLoading_) return QStringLiteral("loading");
  if (w == panelFailed_) return QStringLiteral("failed");
  if (w == panelEmpty_) return QStringLiteral("empty");
  return QStringLiteral("list");
}
// QList::value() returns a null pointer for an index out of range.
QPushButton* CameraStreamScreen::copyButton(int index) const { return copyButtons_.value(index); }

}  // namespace korvane::app

// A missing or unreadable id becomes 0. The page still opens then, and unless the list has a
// camera 0 its title falls back to "Camera #0".
KORVANE_REGISTER_PAGE("/camera/:cameraId/stream", [](korvane::app::PageContext& page) -> QWidget* {
  return new korvane::app::CameraStreamScreen(page.app, page.intParam(QStringLiteral("cameraId")).value_or(0));
});
