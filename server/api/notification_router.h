#pragma once
// Routes under "/api/notifications": list the stored notices, mark one or
// all read, clear them.
#include "api/notification_service.h"
#include "web/router.h"

namespace korvane {

// Body of POST /api/notifications/read.
const web::Model& MarkReadRequest();

// Routes under "/api/notifications", each behind verify_token.
// `notices` must outlive the router.
web::Router create_notification_router(NotificationService& notices, web::Guard verify_token);

}  // namespace korvane
