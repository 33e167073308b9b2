#pragma once
// Names the calling thread for the system (ps, top, debuggers).
#include <string>

namespace korvane {

// The system keeps 15 bytes of a thread's name; a longer name is cut there,
// on a UTF-8 character boundary.
std::string system_thread_name(const std::string& name);

void set_thread_name(const std::string& name);

}  // namespace korvane
