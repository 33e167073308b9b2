#include "api/camera_router.h"

namespace korvane {
namespace {

using web::Json;
using web::Model;
using web::Type;

// At least two points of numbers; the first two are the line's ends.
Type line_type() { return Type::list(Type::dict(Type::number())).min_length(2).rule(validate_line); }

}  // namespace

std::optional<std::string> validate_line(const Json& line) {
  if (!line.is_array()) return std::nullopt;
  for (const auto& point : line)
    if (!point.is_object() || !point.contains("x") || !point.contains("y")) return "Invalid point";
  return std::nullopt;
}

const Model& CameraCreate() {
  static const Model model = Model()
                                 .field("name", Type::string().min_length(1).max_length(100))
                                 .field("location", Type::string().nullable(), nullptr)
                                 .field("rtsp_url", Type::string().min_length(1))
                                 .field("monitoring_line", line_type())
                                 .field("entrance_direction", Type::string().nullable(), nullptr);
  return model;
}

const Model& CameraUpdate() {
  static const Model model = Model()
                                 .field("name", Type::string().min_length(1).max_length(100).nullable(), nullptr)
                                 .field("location", Type::string().nullable(), nullptr)
                                 .field("rtsp_url", Type::string().min_length(1).nullable(), nullptr)
                                 .field("monitoring_line", line_type().nullable(), nullptr)
                                 .field("entrance_direction", Type::string().nullable(), nullptr);
  return model;
}

}  // namespace korvane
