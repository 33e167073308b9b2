#pragma once
// Tagged diagnostic lines on standard output ("[Engine:cam] Started"), kept
// apart from the spdlog channels on standard error.
#include <functional>
#include <string_view>

namespace korvane {

// Receives one diagnostic line, without its line break. Components take one so
// tests can collect their lines; an empty sink means standard output.
using LineSink = std::function<void(std::string_view line)>;

// Writes one whole line to standard output and flushes it; lines from
// different threads never interleave.
void print_line(std::string_view line);

// Sends a line to the sink, or to standard output when the sink is empty.
inline void emit_line(const LineSink& sink, std::string_view line) {
  if (sink)
    sink(line);
  else
    print_line(line);
}

}  // namespace korvane
