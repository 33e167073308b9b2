// "/watchlist": the watchlist screen on a page of its own, with its header.
#include "features/watchlist/watchlist_screen.h"
#include "ui/page_registry.h"

KORVANE_REGISTER_PAGE("/watchlist", [](korvane::app::PageContext& page) -> QWidget* {
  return new korvane::app::WatchlistScreen(page.app, nullptr, true);
})
