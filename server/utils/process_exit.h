#pragma once
// The end of the server process, after its services have stopped.
#include <chrono>

namespace korvane {

// Ends the process with `status` once every thread let go of by its owner
// (a camera thread that overran its stop wait) has ended, waiting at most
// `limit`. Such a thread may be inside OpenCV or reading the pipeline's
// constant tables, which a normal exit destroys: when one is still running
// after the limit, the process ends at once without destroying static
// objects, after flushing the logs and standard streams.
[[noreturn]] void exit_after_threads(int status, std::chrono::milliseconds limit);

// Ends the process with `status` at once, after flushing the logs and
// standard streams, destroying nothing: for when a thread still uses the
// objects a normal end would destroy.
[[noreturn]] void exit_without_cleanup(int status);

}  // namespace korvane
