/*
 * Turns two sockets into states that views can watch: one carries a single camera's frames, the
 * other plate readings. StreamHolders creates a holder on first request, registers a weak
 * reference and then calls build(), which reads the service token, opens the socket and wires its
 * signals. Messages of the expected type go through fromJson, and the well-formed ones are
 * published. Frames also feed a timed check that marks a silent stream as stalled. The flags
 * ended_ and disposed_ make the handlers ignore late signals, so they are set before the socket is
 * closed.
 */
#include "features/cameras/camera_stream_state.h"

#include <QDebug>
#include <QHashFunctions>
#include <QJsonDocument>

namespace korvane::app {

namespace {

// Console lines: a symbol, a blank, the bracketed tag and the text.
void say(const char* symbol, const QString& text) { qInfo().noquote() << QString::fromUtf8(symbol) + u' ' + text; }
const char* const kCross = "\u274C";
const char* const kWarning = "\u26A0\uFE0F";
const char* const kBin = "\U0001F5D1\uFE0F";
const char* const kMovieCamera = "\U0001F3A5";
const char* const kBell = "\U0001F514";
const char* const kBuilding = "\U0001F3D7\uFE0F";
const char* const kCheck = "\u2705";

QString text(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }
QString number(double v) { return QString::number(v, 'g', 17); }

}  // namespace

// ---------------------------------------------------------------- records

Result<VideoFrame> VideoFrame::fromJson(const QJsonObject& json) {
  // A missing key yields an undefined value, which is neither a string nor a double, so the type
  // tests below reject absent fields as well as wrongly typed ones.
  const QJsonValue data = json.value(QStringLiteral("data"));
  const QJsonValue ts = json.value(QStringLiteral("timestamp"));
  if (!data.isString()) return plainError(QStringLiteral("VideoFrame: \"data\" is not a text"));
  if (!ts.isDouble()) return plainError(QStringLiteral("VideoFrame: \"timestamp\" is not a number"));
  return VideoFrame{data.toString(), ts.toDouble()};
}

QString VideoFrame::toString() const {
  // Both values go into one arg() call, which fills the places in a single pass, so a percent sign
  // inside the data is not taken for a placeholder. The frame's whole base64 text ends up in the
  // result.
  return QStringLiteral("VideoFrame(data: %1, timestamp: %2)").arg(data, number(timestamp));
}

QString StreamState::toString() const {
  return QStringLiteral("StreamState(isConnected: %1, isConnecting: %2, error: %3, latestFrame: %4)")
      .arg(isConnected ? QStringLiteral("true") : QStringLiteral("false"),
           isConnecting ? QStringLiteral("true") : QStringLiteral("false"), text(error),
           latestFrame ? latestFrame->toString() : QStringLiteral("null"));
}

Result<PlateDetection> PlateDetection::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return plainError(QStringLiteral("PlateDetection: \"data\" is not an object"));
  const QJsonObject o = value.toObject();
  PlateDetection d;
  // Pairs each JSON key with the field it fills. Reading stops at the first key that is absent or
  // not a text, and the error names that key; the half-filled record is dropped.
  for (const auto& [key, target] : {std::pair<QString, QString*>{QStringLiteral("plate_number"), &d.plateNumber},
                                    {QStringLiteral("camera_name"), &d.cameraName},
                                    {QStringLiteral("vehicle_image"), &d.vehicleImage},
                                    {QStringLiteral("timestamp"), &d.timestamp}}) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) return plainError(QStringLiteral("PlateDetection: \"%1\" is not a text").arg(key));
    *target = v.toString();
  }
  // Any JSON number passes, whole or fractional. Its range is not checked here, so users of the
  // record must not assume one.
  const QJsonValue c = o.value(QStringLiteral("confidence"));
  if (!c.isDouble()) return plainError(QStringLiteral("PlateDetection: \"confidence\" is not a number"));
  d.confidence = c.toDouble();
  return d;
}

QJsonObject PlateDetection::toJson() const {
  return {{QStringLiteral("plate_number"), plateNumber},
          {QStringLiteral("camera_name"), cameraName},
          {QStringLiteral("vehicle_image"), vehicleImage},
          {QStringLiteral("confidence"), confidence},
          {QStringLiteral("timestamp"), timestamp}};
}

QString PlateDetection::toString() const {
  return QStringLiteral("PlateDetection(plateNumber: %1, cameraName: %2, vehicleImage: %3, confidence: %4, timestamp: %5)")
      .arg(plateNumber, cameraName, vehicleImage, number(confidence), timestamp);
}

size_t qHash(const VideoFrame& f, size_t seed) { return qHashMulti(seed, f.data, f.timestamp); }
size_t qHash(const StreamState& s, size_t seed) {
  // has_value() is mixed in beside the text so that no error and an empty error text feed
  // different input to the hash, as operator== tells them apart too. An absent frame counts as 0.
  return qHashMulti(seed, s.isConnected, s.isConnecting, s.error.value_or(QString()), s.error.has_value(),
                    s.latestFrame ? qHash(*s.latestFrame) : size_t(0));
}
size_t qHash(const PlateDetection& d, size_t seed) {
  return qHashMulti(seed, d.plateNumber, d.cameraName, d.vehicleImage, d.confidence, d.timestamp);
}

// ---------------------------------------------------------------- camera stream

CameraStreamHolder::CameraStreamHolder(AppContext& ctx, qint64 cameraId, QObject* parent,
                                       std::chrono::milliseconds stallAfter)
    : AsyncState<StreamState>(parent, ctx.scheduler()), ctx_(ctx), cameraId_(cameraId), stallAfter_(stallAfter) {}

// Runs while the service, a child of this object, still exists, since QObject deletes children
// only after this body. After a handle's deleter has already disposed the holder, the call does
// nothing.
CameraStreamHolder::~CameraStreamHolder() { dispose(); }

void CameraStreamHolder::build() {
  const std::optional<QString> token = ctx_.preferences().licenseToken();
  // Without a token no service is created, so service_ and stream_ stay null and the failed state
  // is the last one this holder publishes. A new attempt needs a new holder, through
  // invalidateCameraStream() and cameraStream().
  if (!token || token->isEmpty()) {
    say(kCross, QStringLiteral("[CameraStream] No auth token found"));
    ended_ = true;
    publishData(StreamState::failed(QStringLiteral("Not authenticated")));
    return;
  }
  say(kMovieCamera, QStringLiteral("[CameraStream] Starting stream for camera %1").arg(cameraId_));
  service_ = new WebSocketService(ctx_.webSocketBase(), ctx_.scheduler(), this);
  // Both service signals are wired before connect() so that nothing reported during the opening
  // itself is missed.
  connect(service_, &WebSocketService::openFailed, &ctx_.auth(), &AuthNotifier::checkServiceToken);
  connect(service_, &WebSocketService::stateChanged, this, &CameraStreamHolder::onConnection);
  // Published before the socket is opened, so it cannot overwrite a state that results from the
  // opening.
  publishData(StreamState::connecting());
  stream_ = service_->connect(QStringLiteral("/ws/cameras/%1/stream").arg(cameraId_), *token);
  connect(stream_, &WebSocketStream::message, this, &CameraStreamHolder::onMessage);
  connect(stream_, &WebSocketStream::failure, this, &CameraStreamHolder::onFailure);
}

// Path of a frame: filter by type, parse, feed the stall watch, publish. Other message types are
// dropped silently.
void CameraStreamHolder::onMessage(const QJsonObject& message) {
  if (ended_) return;
  if (message.value(QStringLiteral("type")).toString() != QLatin1String("frame")) return;
  QJsonObject frame{{QStringLiteral("data"), message.value(QStringLiteral("data"))},
                    {QStringLiteral("timestamp"), message.value(QStringLiteral("timestamp"))}};
  Result<VideoFrame> f = VideoFrame::fromJson(frame);
  // A malformed frame costs only itself: the last good picture stays published and the stream goes
  // on. It does not count for the stall watch, so a stream of nothing but bad frames becomes
  // stalled.
  if (!f.ok()) {
    say(kWarning, QStringLiteral("[CameraStream] Frame parse error: ") + f.error()->displayText());
    return;
  }
  frameSinceCheck_ = true;
  // Arms only when no check is waiting, so a steady stream costs one timer per period and not one
  // per frame. After a stall no check is pending, and this is where the next frame restarts the
  // watch.
  if (!stallCheck_ || !stallCheck_->pending()) armStallCheck();
  publishData(StreamState::live(std::move(f.value())));
}

void CameraStreamHolder::armStallCheck() {
  // Clears the flag even for the frame that armed the check. With 2000 ms, a lone frame at 0 is
  // stalled at 2000. If another comes at 100, the check at 2000 finds the flag set and arms again,
  // and the stall is published at 4000, 3900 ms after the last frame.
  frameSinceCheck_ = false;
  stallCheck_ = ctx_.scheduler().schedule(stallAfter_, this, [this] {
    if (ended_) return;
    if (frameSinceCheck_)
      armStallCheck();
    else
      stall();  // the next frame arms the check again
  });
}

// Reached from the timer and from a closed socket, possibly for the same silence. The stalled
// state has isConnected false, so the second call returns at the test below and publishes nothing
// twice. Before the first frame there is no picture to keep, and the state stays connecting.
void CameraStreamHolder::stall() {
  const auto& v = value();
  if (ended_ || !v || !v->isConnected || !v->latestFrame) return;
  say(kWarning, QStringLiteral("[CameraStream] No frames from camera %1").arg(cameraId_));
  publishData(StreamState::stalled(*v->latestFrame));
}

void CameraStreamHolder::onConnection(WebSocketConnectionState state) {
  // The server closed a working socket: no frames until the client's
  // reconnection brings them back.
  if (state == WebSocketConnectionState::disconnected) stall();
}

void CameraStreamHolder::onFailure(const ErrorPtr& error) {
  if (ended_) return;
  // Set before publishing and disconnecting: a second failure is ignored, and a disconnected state
  // caused by the closing below cannot lead to a stall.
  ended_ = true;
  if (const auto* c = failure_cast<WebSocketConnectionException>(error)) {
    say(kCross, QStringLiteral("[CameraStream] Connection error: ") + c->displayText());
    // The failed state carries no frame, so the last picture is gone from the state, unlike in a
    // stall.
    publishData(StreamState::failed(QStringLiteral("Connection failed: ") + c->message()));
  } else {
    say(kCross, QStringLiteral("[CameraStream] Unexpected error: ") + error->displayText());
    publishData(StreamState::failed(QStringLiteral("Stream error: ") + error->displayText()));
  }
  // The failure is final for this holder: close the socket (and any
  // reconnection the client would still try) now, not at disposal.
  if (stallCheck_) stallCheck_->cancel();
  if (service_) service_->disconnect();
}

// May run several times: from invalidateCameraStream(), from the last handle's deleter and from
// the destructor. Only the first call acts. After a build without a token there is no service, and
// nothing is logged or closed.
void CameraStreamHolder::dispose() {
  if (disposed_) return;
  disposed_ = true;
  ended_ = true;
  if (stallCheck_) stallCheck_->cancel();
  if (service_) {
    say(kBin, QStringLiteral("[CameraStream] Disposing camera %1").arg(cameraId_));
    service_->disconnect();
  }
}

// ---------------------------------------------------------------- detections

DetectionStreamNotifier::DetectionStreamNotifier(AppContext& ctx, QObject* parent)
    : AsyncState<QList<PlateDetection>>(parent, ctx.scheduler()), ctx_(ctx) {}

DetectionStreamNotifier::~DetectionStreamNotifier() { dispose(); }

void DetectionStreamNotifier::build() {
  say(kBuilding, QStringLiteral("[DetectionStream] Building provider"));
  const std::optional<QString> token = ctx_.preferences().licenseToken();
  // Unlike the camera stream, a missing token is no error for the views: they get an empty list
  // and no socket is opened.
  if (!token || token->isEmpty()) {
    say(kCross, QStringLiteral("[DetectionStream] No auth token found"));
  } else {
    say(kBell, QStringLiteral("[DetectionStream] Starting detection stream"));
    _connectWebSocket(*token);
  }
  publishData({});
}

void DetectionStreamNotifier::_connectWebSocket(const QString& token) {
  service_ = new WebSocketService(ctx_.webSocketBase(), ctx_.scheduler(), this);
  connect(service_, &WebSocketService::openFailed, &ctx_.auth(), &AuthNotifier::checkServiceToken);
  stream_ = service_->connect(QStringLiteral("/ws/detections"), token);
  connect(stream_, &WebSocketStream::message, this, &DetectionStreamNotifier::onMessage);
  connect(stream_, &WebSocketStream::failure, this, &DetectionStreamNotifier::onFailure);
}

void DetectionStreamNotifier::onMessage(const QJsonObject& message) {
  if (disposed_) return;
  if (message.value(QStringLiteral("type")).toString() != QLatin1String("detection")) return;
  const QJsonValue data = message.value(QStringLiteral("data"));
  // Logged before parsing, so an object that is then rejected can still be seen in the console,
  // image text included.
  if (data.isObject())
    say(kBell, QStringLiteral("[DetectionStream] Detection data: ") +
                   QString::fromUtf8(QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact)));
  Result<PlateDetection> d = PlateDetection::fromJson(data);
  if (!d.ok()) {
    say(kWarning, QStringLiteral("[DetectionStream] Parse error: ") + d.error()->displayText());
    return;
  }
  say(kCheck, QStringLiteral("[Detection] %1 from %2").arg(d.value().plateNumber, d.value().cameraName));
  detections_.prepend(std::move(d.value()));
  // With 50 readings held, the prepend makes 51 and the resize cuts the last, which is the oldest.
  if (detections_.size() > kMaxDetections) detections_.resize(kMaxDetections);
  publishData(detections_);
}

// Only connection errors reach the views; others are just logged. The collected readings are kept
// either way, so a later detection publishes the full list again.
void DetectionStreamNotifier::onFailure(const ErrorPtr& error) {
  if (disposed_) return;
  if (failure_cast<WebSocketConnectionException>(error)) {
    say(kCross, QStringLiteral("[DetectionStream] Connection error: ") + error->displayText());
    publishError(error);
  } else {
    say(kCross, QStringLiteral("[DetectionStream] Unexpected error: ") + error->displayText());
  }
}

void DetectionStreamNotifier::clearDetections() {
  say(kBin, QStringLiteral("[DetectionStream] Clearing %1 detections").arg(detections_.size()));
  // Empties the stored list as well as the published one; otherwise the next detection would bring
  // the old readings back. The socket stays open.
  detections_.clear();
  publishData({});
}

void DetectionStreamNotifier::dispose() {
  if (disposed_) return;
  disposed_ = true;
  say(kBin, QStringLiteral("[DetectionStream] Auto-disposing"));
  // Cuts the stream's signals to this object first, so that closing the service cannot call back
  // into the handlers.
  if (stream_) QObject::disconnect(stream_, nullptr, this, nullptr);
  if (service_) service_->disconnect();
  detections_.clear();
}

// ---------------------------------------------------------------- handles

StreamHolders::StreamHolders(AppContext& ctx) : ctx_(ctx) {}

StreamHolders::~StreamHolders() = default;

namespace {
// Dispose at once (socket closed), free once the event loop is back: the
// last handle may go inside one of the holder's own signals.
template <class T>
std::shared_ptr<T> handle(T* holder) {
  // The custom deleter replaces a plain delete, so holders passed here must have no QObject parent
  // that would delete them as well.
  return std::shared_ptr<T>(holder, [](T* h) {
    h->dispose();
    h->deleteLater();
  });
}
}  // namespace

std::shared_ptr<CameraStreamHolder> StreamHolders::cameraStream(qint64 cameraId) {
  // An unknown id gives an empty weak reference and a released holder an expired one; lock()
  // returns null for both, and a new holder is built.
  if (auto existing = streams_.value(cameraId).lock()) return existing;
  auto h = handle(new CameraStreamHolder(ctx_, cameraId, nullptr, settings_.stallAfter));
  // Registered before build(), so a request for the same id made while it runs gets this holder
  // and no second socket.
  streams_.insert(cameraId, h);
  h->build();
  return h;
}

void StreamHolders::invalidateCameraStream(qint64 cameraId) {
  // Removes the entry first, so the next request builds anew. Views still holding the old handle
  // keep a valid but silent object.
  if (auto existing = streams_.take(cameraId).lock()) existing->dispose();
}

// Entries of released holders stay in the table until replaced or taken, so the test is for expiry
// and not for the key.
bool StreamHolders::hasCameraStream(qint64 cameraId) const { return !streams_.value(cameraId).expired(); }

std::shared_ptr<DetectionStreamNotifier> StreamHolders::detectionStream() {
  if (auto existing = detections_.lock()) return existing;
  auto h = handle(new DetectionStreamNotifier(ctx_));
  detections_ = h;
  h->build();
  return h;
}

}  // namespace korvane::app
