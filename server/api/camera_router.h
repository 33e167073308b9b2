#pragma once
// Camera routes under "/api/cameras": create, list, edit, start, stop,
// delete, deactivate and the newest snapshot; and their request bodies.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "DB/database.h"
#include "web/router.h"

namespace korvane {

class CameraService;

// The camera service while it runs, else null; asked at every request.
using CameraServiceSource = std::function<CameraService*()>;

// Bounds of what a camera stores, in characters or items. The name's 100
// characters are the model's own.
inline constexpr std::size_t kMaxCameraLocationLength = 200;
inline constexpr std::size_t kMaxRtspUrlLength = 2048;
inline constexpr std::size_t kMaxEntranceDirectionLength = 64;
// A monitoring line is its first two points; the rest are stored as sent.
inline constexpr std::size_t kMaxLinePoints = 100;
// Keys of one point (x, y and a few more) and the length of each key.
inline constexpr std::size_t kMaxPointKeys = 16;
inline constexpr std::size_t kMaxPointKeyLength = 32;
// Bytes of a create or edit body at most: every text at its bound in UTF-8's
// longest form, and a line of the most points with the most keys, each
// value a number written out in up to 32 characters, with room for quotes
// and white space.
inline constexpr std::size_t kMaxCameraPointBytes = kMaxPointKeys * (kMaxPointKeyLength + 32 + 8) + 16;
inline constexpr std::size_t kMaxCameraBodyBytes =
    4 * (100 + kMaxCameraLocationLength + kMaxRtspUrlLength + kMaxEntranceDirectionLength) +
    kMaxLinePoints * kMaxCameraPointBytes + 1024;

// Every point up to the first one without "x" or "y" passes; that one fails
// the whole line with "Invalid point".
std::optional<std::string> validate_line(const web::Json& line);

// Body of POST /api/cameras.
const web::Model& CameraCreate();
// Body of PUT /api/cameras/{camera_id}: every field optional; the route works
// only with the fields the body carried (Values::set_fields).
const web::Model& CameraUpdate();

// Routes under "/api/cameras", each behind verify_token. Cameras made here
// belong to user 1.
web::Router create_camera_router(const ALPRDatabase& db, CameraServiceSource cameras, web::Guard verify_token);

}  // namespace korvane
