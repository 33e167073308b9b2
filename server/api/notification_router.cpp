/*
 * Serves the stored notices over HTTP: reading the list with its unread count, marking one or all
 * as read, and clearing them. The handlers keep a reference to the notification service, which
 * does the storage work, and wrap their results in the shared success or error body.
 */
#include "api/notification_router.h"

#include "api/notification_service.h"
#include "api/shared.h"

namespace korvane {
namespace {

using web::Json;
using web::Model;
using web::Type;

web::Response ok(Json content) { return web::Response::json(success_response(std::move(content))); }

}  // namespace

const Model& MarkReadRequest() {
  // Built on the first call and then shared; C++ makes the initialisation of a function's static
  // thread-safe.
  static const Model model = Model().field("notification_id", Type::string());
  return model;
}

web::Router create_notification_router(NotificationService& notices, web::Guard verify_token) {
  web::Router router("/api/notifications", {"notifications"}, std::move(verify_token));

  router.get("", {.query = Model().field("unread_only", Type::boolean(), false)}, [&notices](web::Request& req) {
    Json list = rows_json(notices.get_all(req.query.get<bool>("unread_only")));
    // Counted apart from the list: the list stops at the newest 100.
    return ok({{"notifications", std::move(list)}, {"unread_count", notices.unread_count()}});
  });

  router.post("/read", {.body = MarkReadRequest()}, [&notices](web::Request& req) {
    // A false result is answered with an error body here, not thrown as an exception.
    if (!notices.mark_read(req.body.get<std::string>("notification_id")))
      return web::Response::json(error_response("Notification not found"));
    return ok({{"message", "Marked as read"}});
  });

  router.post("/read-all", [&notices](web::Request&) {
    notices.mark_all_read();
    return ok({{"message", "All notifications marked as read"}});
  });

  router.del("", {}, [&notices](web::Request&) {
    notices.clear();
    return ok({{"message", "Notifications cleared"}});
  });

  return router;
}

}  // namespace korvane
