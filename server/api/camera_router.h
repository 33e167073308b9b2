#pragma once
// Camera routes under "/api/cameras": create, list, edit, start, stop,
// delete, deactivate and the newest snapshot; and their request bodies.
#include <optional>
#include <string>

#include "DB/database.h"
#include "web/router.h"

namespace korvane {

// Every point up to the first one without "x" or "y" passes; that one fails
// the whole line with "Invalid point".
std::optional<std::string> validate_line(const web::Json& line);

// Body of POST /api/cameras.
const web::Model& CameraCreate();
// Body of PUT /api/cameras/{camera_id}: every field optional; the route works
// only with the fields the body carried (Values::set_fields).
const web::Model& CameraUpdate();

}  // namespace korvane
