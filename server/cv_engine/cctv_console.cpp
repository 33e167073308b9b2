/*
 * Writes text, newline and flush under one mutex shared by all callers; the flush pushes each line
 * out even when stdout is a pipe.
 */
#include "cv_engine/cctv_console.h"

#include <cstdio>
#include <mutex>

namespace korvane {

void print_pipeline_line(const std::string& line) {
  static std::mutex out_lock;
  std::lock_guard guard(out_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_camera_line(const std::string& camera_name, const std::string& text) {
  print_pipeline_line("[" + camera_name + "] " + text);
}

}  // namespace korvane
