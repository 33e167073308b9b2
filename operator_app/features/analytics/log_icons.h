#pragma once
// The detection-log screens' buttons dim their icon when disabled.
#include "ui/line_icons.h"

namespace korvane::app {

inline QIcon logIcon(LineIcon icon, const QColor& colour, int size = 18) {
  return lineIcon(icon, colour, size, QColor(colour.red(), colour.green(), colour.blue(), 97));
}

}  // namespace korvane::app
