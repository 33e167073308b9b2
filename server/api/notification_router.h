#pragma once
// Routes under "/api/notifications": list the stored notices, mark one or
// all read, clear them. They work through notification_svc().
#include "web/router.h"

namespace korvane {

// Body of POST /api/notifications/read.
const web::Model& MarkReadRequest();

// Routes under "/api/notifications", each behind verify_token.
web::Router create_notification_router(web::Guard verify_token);

}  // namespace korvane
