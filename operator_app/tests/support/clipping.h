#pragma once
// What a person would see cut off in a window, read from the widgets'
// geometry and fonts: a label or button text wider or taller than its box,
// a wrapped text whose lines need more height than it has (or a word that
// cannot wrap and runs out), a widget reaching past its parent's edge, and
// widgets of one layout lying over each other. Returns one line per fault,
// naming the widget; empty when everything shown is whole.
//
// Only what is shown counts: hidden widgets, and parts of a scroll area's
// content that are scrolled away, are not faults.
#include <QStringList>

class QWidget;

namespace korvane::app::testing {

QStringList clippingFaults(QWidget* root);

}  // namespace korvane::app::testing
