#pragma once
// The server's long-lived services: its settings and its token service.
// The application state and the camera service join them here.
#include "api/auth_service.h"
#include "api/config.h"
