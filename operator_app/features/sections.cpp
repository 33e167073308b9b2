// The dashboard's sections: one line per screen. A slot without a line shows
// a placeholder (features/dashboard/section_registry.h).
#include "features/analytics/analytics_screen.h"
#include "features/cameras/cameras_screen.h"
#include "features/dashboard/section_registry.h"
#include "features/dwell/dwell_screen.h"
#include "features/settings/setting_screen.h"
#include "features/watchlist/watchlist_actions.h"
#include "features/watchlist/watchlist_screen.h"

namespace korvane::app {

void registerSections(SectionRegistry& r) {
  r.add(SectionSlot::cameras, screen<CamerasScreen>(), actions<CameraActions>());
  r.add(SectionSlot::analyticsLog, screen<AnalyticsScreen>());
  r.add(SectionSlot::analyticsDwell, screen<DwellScreen>());
  r.add(SectionSlot::watchlist, screen<WatchlistScreen>(), actions<WatchlistActions>());
  r.add(SectionSlot::settings, screen<SettingScreen>());
}

}  // namespace korvane::app
