#pragma once
// The pipeline's diagnostics on standard output: one whole line per call, so
// lines of different camera threads never interleave.
#include <string>

namespace korvane {

void print_pipeline_line(const std::string& line);

// "[<camera name>] <text>"
void print_camera_line(const std::string& camera_name, const std::string& text);

}  // namespace korvane
