#pragma once
// Unicode text rules shared by storage, recognition and reports (ICU).
#include <string>

namespace korvane {

// Upper case with the full Unicode mapping of the root locale.
std::string upper_text(const std::string& text);

}  // namespace korvane
