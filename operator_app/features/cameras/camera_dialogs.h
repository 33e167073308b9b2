#pragma once
// The add and edit dialogs of a camera: name, location, RTSP address,
// optional entrance direction and the monitoring line drawn on a 16:9
// canvas. They send nothing: they close with a CreateCameraRequest (or none)
// and their caller hands it to the camera list.
//
//   showAddCameraDialog(this, [this](std::optional<CreateCameraRequest> r) { if (r) create(*r); });
//   showEditCameraDialog(this, camera, [this, id](auto r) { if (r) update(id, *r); });
//
// Validation runs only on the primary button. A line whose two end points
// coincide is refused with a message under the editor: it has no direction
// and no vehicle can cross it.
#include <QWidget>

#include <functional>
#include <optional>

#include "features/cameras/camera_models.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace korvane::app {

class BaseDialog;
class MonitoringLineEditor;

// The form both dialogs hold.
class CameraForm : public QWidget {
  Q_OBJECT
 public:
  enum class Mode { add, edit };
  static inline const MonitoringPoint kDefaultPoint1{0.25, 0.5};
  static inline const MonitoringPoint kDefaultPoint2{0.75, 0.5};
  static inline const QString kLineCoincides =
      QStringLiteral("The two end points must not be on the same spot: drag one of them away");

  explicit CameraForm(Mode mode, const Camera* camera = nullptr, QWidget* parent = nullptr);

  // Validates; the request, or none with the field messages shown.
  std::optional<CreateCameraRequest> _submit();

  QLineEdit* _nameController() const { return name_; }
  QLineEdit* _locationController() const { return location_; }
  QLineEdit* _rtspUrlController() const { return rtspUrl_; }
  QComboBox* directionBox() const { return direction_; }
  MonitoringLineEditor* editor() const { return editor_; }
  const MonitoringPoint& _point1() const { return point1_; }
  const MonitoringPoint& _point2() const { return point2_; }
  // The message shown under a field ("" when none): "name", "location",
  // "rtsp_url" or "line".
  QString fieldError(const QString& field) const;

 private:
  QWidget* field(const QString& label, const QString& hint, int icon, QLineEdit*& edit, QLabel*& error);
  void setError(QLabel* label, QWidget* input, const QString& text);
  std::optional<QString> selectedDirection() const;

  QLineEdit* name_ = nullptr;
  QLineEdit* location_ = nullptr;
  QLineEdit* rtspUrl_ = nullptr;
  QLabel* nameError_ = nullptr;
  QLabel* locationError_ = nullptr;
  QLabel* rtspError_ = nullptr;
  QLabel* lineError_ = nullptr;
  QComboBox* direction_ = nullptr;
  MonitoringLineEditor* editor_ = nullptr;
  MonitoringPoint point1_ = kDefaultPoint1;
  MonitoringPoint point2_ = kDefaultPoint2;
};

using CameraDialogDone = std::function<void(std::optional<CreateCameraRequest>)>;

// Open modally through openDialog (ui/base_dialog.h); a click outside does
// not close them. `done` runs once, with none for Cancel or the close box.
BaseDialog* showAddCameraDialog(QWidget* context, CameraDialogDone done);
BaseDialog* showEditCameraDialog(QWidget* context, const Camera& camera, CameraDialogDone done);

}  // namespace korvane::app
