// Recognition server entry point: no arguments; serves HTTP and WebSocket on
// port 25025 of every interface until Ctrl+C or a termination request.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

#include "api/app.h"
#include "api/services.h"
#include "cv_engine/cctv_recognition.h"
#include "utils/logging.h"
#include "utils/private_files.h"
#include "utils/process_exit.h"
#include "web/server.h"

namespace {
constexpr unsigned short kPort = 25025;
// How long the end of the process waits for threads that overran their own
// stop waits (each of those is bounded already).
constexpr std::chrono::milliseconds kThreadEndLimit{5000};
}

int main() {
  // Before anything is created: the data folder, the database with its
  // journal, captures and snapshots are the running account's alone.
  korvane::restrict_new_files();
  korvane::setup_logging();
  auto log = korvane::get_logger("korvane");
  int status = 1;
  try {
    const korvane::Config cfg = korvane::load_config();
    // Open connections are capped below the descriptor limit: take all the
    // system allows.
    korvane::web::raise_descriptor_limit();

    // The port before anything else is opened: a second server gives up
    // without touching storage or cameras.
    korvane::web::Server server({.address = "0.0.0.0", .port = kPort, .handle_signals = true});
    try {
      server.bind();
    } catch (const std::system_error& e) {
      log->error("Start-up failed: {}", e.what());
      return 1;
    }

    // No models ship with the server: say once what is missing. Cameras can
    // still be added; one started without them stops with "Model load failed".
    if (const auto missing = korvane::missing_models_text(cfg.ENCRYPTED_MODELS_DIR))
      log->warn(
          "{}. Cameras can be added, but none recognises plates until these files are there (README, \"Models\"; "
          "ENCRYPTED_MODELS_DIR names another folder).",
          *missing);

    korvane::KorvaneApp app_state(cfg);
    const korvane::web::App app = korvane::create_app(app_state);
    // Ctrl+C cancels the running requests; one whose handler overran the
    // stop's bound still uses the server, the application and its storage,
    // so the process ends here, before any of them is destroyed.
    status = server.run(app);
    if (!server.workers_stopped_cleanly()) {
      log->warn("A request handler overran the stop; ending without tearing down what it uses");
      korvane::exit_without_cleanup(status);
    }
  } catch (const std::exception& e) {
    log->error("Start-up failed: {}", e.what());
    korvane::exit_after_threads(1, kThreadEndLimit);
  }
  // A camera thread that overran its stop wait must not race the static
  // destructors.
  korvane::exit_after_threads(status, kThreadEndLimit);
}
