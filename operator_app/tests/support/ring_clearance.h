#pragma once
// Whether the keyboard's focus ring leaves a control's text and icon as
// they are: the control drawn unfocused, with the ring, and without its
// text and icon (taken off for good: call it last on a control). The text
// and icon pixels are those that change without them; each must look the
// same with the ring as without.
#include <QString>

class QWidget;

namespace korvane::app::testing {

struct RingClearance {
  bool ringShown = false;  // the focus changed the control's look
  int contentPixels = 0;   // 0: nothing of its own to take off (it paints itself)
  QString covered;         // where the ring covers them; empty when nowhere
};

// `elsewhere` takes the focus away from the control.
RingClearance ringClearance(QWidget* control, QWidget* elsewhere);

}  // namespace korvane::app::testing
