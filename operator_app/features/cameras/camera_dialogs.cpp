/*
 * Builds the camera form and runs it inside an add or edit dialog. The constructor lays out the
 * inputs and fills them from an existing camera, if there is one. From then on the text fields and
 * the combo box hold their own values, while the line's end points live in the form and follow the
 * editor's signal. Pressing the primary button calls _submit, which either marks the bad inputs
 * and leaves the dialog open, or yields a request. That request waits in a shared slot until the
 * dialog finishes and the caller's callback takes it.
 */
#include "features/cameras/camera_dialogs.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "features/cameras/camera_icons.h"
#include "features/cameras/monitoring_line_editor.h"
#include "ui/app_theme.h"
#include "ui/base_dialog.h"

namespace korvane::app {

namespace {

// The theme's combo box with a chevron drawn in its drop-down area.
class ChevronComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  // The base class paints first so the chevron lands on top of the finished box. It is centred 20
  // px from the right edge and is 10 px wide, which keeps it within the 32 px drop-down area that
  // the form's style sheet sets.
  void paintEvent(QPaintEvent* e) override {
    QComboBox::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(AppTheme::onSurfaceVariant, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c(width() - 20, height() / 2.0);
    p.drawPolyline(QPolygonF({c + QPointF(-5, -2.5), c + QPointF(0, 2.5), c + QPointF(5, -2.5)}));
  }
};

QLabel* makeLabel(const QString& text, const AppTheme::TextStyle& style, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(AppTheme::font(style));
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppTheme::css(style.color)));
  return l;
}

}  // namespace

// Reads `camera` only while constructing and copies what it needs, so the pointer may dangle
// afterwards. Null leaves the fields empty, the direction at "None" and the line at its default
// points.
CameraForm::CameraForm(Mode mode, const Camera* camera, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("cameraForm"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(16);
  v->addWidget(field(QStringLiteral("Camera Name"), QStringLiteral("e.g., Front Gate Camera"),
                     static_cast<int>(CamIcon::camera), name_, nameError_));
  v->addWidget(field(QStringLiteral("Location"), QStringLiteral("e.g., Building A Entrance"),
                     static_cast<int>(CamIcon::pin), location_, locationError_));
  v->addWidget(field(QStringLiteral("RTSP URL"), QStringLiteral("rtsp://192.168.1.100:554/stream"),
                     static_cast<int>(CamIcon::link), rtspUrl_, rtspError_));

  auto* dirBox = new QWidget(this);
  auto* dv = new QVBoxLayout(dirBox);
  dv->setContentsMargins(0, 0, 0, 0);
  dv->setSpacing(6);
  dv->addWidget(makeLabel(QStringLiteral("Entrance Direction (Optional)"), AppTheme::labelLarge, dirBox));
  direction_ = new ChevronComboBox(dirBox);
  direction_->setObjectName(QStringLiteral("entranceDirection"));
  direction_->setAccessibleName(QStringLiteral("Entrance Direction"));
  // As tall as the text fields, by height rather than by padding: a combo
  // box's vertical padding also pads its list, in dark bands above and below.
  direction_->setStyleSheet(QStringLiteral("QComboBox { padding-top: 0; padding-bottom: 0; min-height: 42px; }"
                                           "QComboBox::drop-down { border: none; width: 32px; }"));
  // "None" carries an invalid QVariant as its data; selectedDirection relies on that to tell "no
  // direction" from a real value.
  direction_->addItem(QStringLiteral("None"), QVariant());
  direction_->addItem(QStringLiteral("In"), QStringLiteral("in"));
  direction_->addItem(QStringLiteral("Out"), QStringLiteral("out"));
  dv->addWidget(direction_);
  v->addWidget(dirBox);

  v->addSpacing(4);
  v->addWidget(makeLabel(QStringLiteral("Monitoring Line"), AppTheme::titleMedium, this));
  auto* hint = makeLabel(mode == Mode::add ? QStringLiteral("Drag the endpoints to define the monitoring line")
                                           : QStringLiteral("Drag the endpoints to adjust the monitoring line"),
                         AppTheme::bodySmall, this);
  v->addWidget(hint);
  editor_ = new MonitoringLineEditor(this);
  v->addWidget(editor_);
  lineError_ = makeLabel(QString(), {12, 400, AppTheme::error}, this);
  lineError_->setObjectName(QStringLiteral("lineError"));
  lineError_->setWordWrap(true);
  lineError_->hide();
  v->addWidget(lineError_);

  if (camera) {
    name_->setText(camera->name);
    location_->setText(camera->location);
    rtspUrl_->setText(camera->rtspUrl);
    if (camera->entranceDirection) {
      const QString d = *camera->entranceDirection;
      int index = direction_->findData(d);
      if (index < 0) {
        // A value the drop-down does not offer stays selected and goes back unchanged.
        direction_->addItem(d, d);
        index = direction_->count() - 1;
      }
      direction_->setCurrentIndex(index);
    }
    // With fewer than two stored points the default line stays. Only the first two are taken, and
    // _submit always writes exactly two.
    if (camera->monitoringLine.size() >= 2) {
      point1_ = camera->monitoringLine[0];
      point2_ = camera->monitoringLine[1];
    }
  }
  // Runs after the prefill, so the editor starts with the camera's points or else the defaults.
  // The signal is connected afterwards, so the handler sees only later changes.
  editor_->setPoints(point1_, point2_);
  connect(editor_, &MonitoringLineEditor::pointsChanged, this,
          [this](const MonitoringPoint& a, const MonitoringPoint& b) {
            // _submit reads these copies and not the editor, so a change that skipped this handler
            // would not reach the request. Handing the points back keeps the drawn line equal to
            // them.
            point1_ = a;
            point2_ = b;
            editor_->setPoints(a, b);
          });
}

// Creates one captioned input and hands its line edit and message label back through the reference
// parameters, which the constructor binds to the members. `icon` is a CamIcon passed as int, so
// the header needs no icon include.
QWidget* CameraForm::field(const QString& label, const QString& hint, int icon, QLineEdit*& edit, QLabel*& error) {
  auto* box = new QWidget(this);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  v->addWidget(makeLabel(label, AppTheme::labelLarge, box));
  edit = new QLineEdit(box);
  edit->setPlaceholderText(hint);
  edit->setAccessibleName(label);
  edit->addAction(camIcon(static_cast<CamIcon>(icon), AppTheme::onSurfaceVariant), QLineEdit::LeadingPosition);
  v->addWidget(edit);
  error = makeLabel(QString(), {12, 400, AppTheme::error}, box);
  error->hide();
  v->addWidget(error);
  return box;
}

// An empty text clears the message and hides its label. `input` may be null, as for the monitoring
// line, which has no field to mark.
void CameraForm::setError(QLabel* label, QWidget* input, const QString& text) {
  label->setText(text);
  label->setVisible(!text.isEmpty());
  if (input) {
    input->setProperty("error", !text.isEmpty());
    // A style sheet rule that depends on a dynamic property is not re-evaluated when the property
    // changes; unpolish and polish force it, otherwise the field would keep its old look.
    input->style()->unpolish(input);
    input->style()->polish(input);
  }
}

QString CameraForm::fieldError(const QString& field) const {
  const QLabel* l = field == QLatin1String("name")       ? nameError_
                    : field == QLatin1String("location") ? locationError_
                    : field == QLatin1String("rtsp_url") ? rtspError_
                                                         : lineError_;
  // isVisibleTo asks whether the label would show if the form did, so the answer is right even
  // before the dialog is on screen. A name other than the three fields reads the line's message.
  return l->isVisibleTo(this) ? l->text() : QString();
}

std::optional<QString> CameraForm::selectedDirection() const {
  const QVariant d = direction_->currentData();
  if (!d.isValid() || d.isNull()) return std::nullopt;
  return d.toString();
}

// Runs all checks without stopping at the first failure, so one press shows every problem. Each
// check also clears its own message once its input is good, so pressing again after a correction
// leaves no stale text.
std::optional<CreateCameraRequest> CameraForm::_submit() {
  bool ok = true;
  // Returns whether the field has text, which lets the URL check below run only on a filled field;
  // otherwise its message would replace "RTSP URL is required".
  const auto required = [&](QLineEdit* e, QLabel* err, const QString& message) {
    const bool blank = e->text().trimmed().isEmpty();
    setError(err, e, blank ? message : QString());
    ok = ok && !blank;
    return !blank;
  };
  required(name_, nameError_, QStringLiteral("Name is required"));
  required(location_, locationError_, QStringLiteral("Location is required"));
  if (required(rtspUrl_, rtspError_, QStringLiteral("RTSP URL is required")) &&
      !rtspUrl_->text().startsWith(QStringLiteral("rtsp://"))) {
    setError(rtspError_, rtspUrl_, QStringLiteral("URL must start with rtsp://"));
    ok = false;
  }
  // Both coordinates must agree within 1e-9 to count as the same spot. The default points share y
  // = 0.5 but differ by 0.5 in x, so an untouched line passes.
  const bool coincide = std::abs(point1_.x - point2_.x) < 1e-9 && std::abs(point1_.y - point2_.y) < 1e-9;
  setError(lineError_, nullptr, coincide ? kLineCoincides : QString());
  ok = ok && !coincide;
  if (!ok) return std::nullopt;
  CreateCameraRequest r;
  r.name = name_->text().trimmed();
  r.location = location_->text().trimmed();
  r.rtspUrl = rtspUrl_->text().trimmed();
  r.monitoringLine = {point1_, point2_};
  r.entranceDirection = selectedDirection();
  return r;
}

namespace {

// Shared by both dialogs; `mode` picks the texts and object names, and `camera` is null when
// adding.
BaseDialog* openCameraDialog(QWidget* context, CameraForm::Mode mode, const Camera* camera, CameraDialogDone done) {
  auto* form = new CameraForm(mode, camera);
  // Both callbacks run after this function has returned, so the slot between them is shared and
  // not a local variable.
  auto result = std::make_shared<std::optional<CreateCameraRequest>>();
  auto* cancel = new DialogButton(QStringLiteral("Cancel"));
  auto* primary = new DialogButton(mode == CameraForm::Mode::add ? QStringLiteral("Add Camera")
                                                                 : QStringLiteral("Save Changes"),
                                   {}, true);
  auto* dialog = new BaseDialog(mode == CameraForm::Mode::add ? QStringLiteral("Add Camera")
                                                              : QStringLiteral("Edit Camera"),
                                form, {cancel, primary}, context ? context->window() : nullptr);
  dialog->setObjectName(mode == CameraForm::Mode::add ? QStringLiteral("addCameraDialog")
                                                      : QStringLiteral("editCameraDialog"));
  cancel->setOnPressed([dialog] { dialog->reject(); });
  // The slot is filled before accept(), because the finish callback reads it. When _submit returns
  // nothing, the dialog stays open with its messages showing.
  primary->setOnPressed([dialog, form, result] {
    if (auto r = form->_submit()) {
      *result = std::move(r);
      dialog->accept();
    }
  });
  // Any code other than Accepted reports none, and an empty `done` is skipped.
  openDialog(dialog, [result, done = std::move(done)](int code) {
    if (done) done(code == QDialog::Accepted ? *result : std::nullopt);
  });
  return dialog;
}

}  // namespace

BaseDialog* showAddCameraDialog(QWidget* context, CameraDialogDone done) {
  return openCameraDialog(context, CameraForm::Mode::add, nullptr, std::move(done));
}

BaseDialog* showEditCameraDialog(QWidget* context, const Camera& camera, CameraDialogDone done) {
  return openCameraDialog(context, CameraForm::Mode::edit, &camera, std::move(done));
}

}  // namespace korvane::app
