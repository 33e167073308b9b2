#pragma once
// Folder and file-name parts made from camera names and plate readings.
#include <string>

namespace korvane {

// Camera folder name: every character that is not a Unicode letter or number,
// "-" or "_" becomes "_", then leading and trailing "_" are removed. May be empty.
std::string sanitize_camera_name(const std::string& name);

// Plate text for a file name: characters other than Unicode letters, numbers,
// "-" and "_" are dropped; "UNREADABLE" when nothing is left.
std::string safe_plate_text(const std::string& plate_text);

}  // namespace korvane
