#pragma once
// Helpers shared by the capture engine's suites: a thread-safe collector of
// diagnostic lines, polling with a deadline, and stub programs written on the fly.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "utils/console.h"

namespace korvane::testing {

// Collects the lines an engine prints; the sink stays valid after the
// collector is gone (a reader thread may print late).
class Lines {
 public:
  LineSink sink() const {
    return [state = _state](std::string_view line) {
      std::lock_guard guard(state->lock);
      state->lines.emplace_back(line);
    };
  }

  std::vector<std::string> all() const {
    std::lock_guard guard(_state->lock);
    return _state->lines;
  }

  int count(const std::string& line) const {
    const auto lines = all();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  int count_containing(const std::string& piece) const {
    const auto lines = all();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(piece) != std::string::npos; }));
  }

  // Lines that start with `prefix`, in order.
  std::vector<std::string> starting_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : all())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }

 private:
  struct State {
    std::mutex lock;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> _state = std::make_shared<State>();
};

// Writes an executable bash script. `$dir` in the body is the script's folder;
// `frame N` writes one frame of `frame_bytes` bytes, each of value N; `run` is
// the number of this start (1, 2, ...), counted in $dir/runs.
inline std::filesystem::path write_stub(const std::filesystem::path& dir, std::size_t frame_bytes,
                                        const std::string& body, const std::string& name = "ffmpeg-stub") {
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  {
    std::ofstream out(path);
    out << "#!/bin/bash\n"
        << "dir='" << dir.string() << "'\n"
        << "frame() { head -c " << frame_bytes << " /dev/zero | tr '\\0' \"\\\\$(printf '%03o' \"$1\")\"; }\n"
        << "run=$(( $(cat \"$dir/runs\" 2>/dev/null || echo 0) + 1 )); echo $run > \"$dir/runs\"\n"
        << body << "\n";
  }
  std::filesystem::permissions(path, std::filesystem::perms(0755), std::filesystem::perm_options::replace);
  return path;
}

inline int stub_runs(const std::filesystem::path& dir) {
  std::ifstream in(dir / "runs");
  int n = 0;
  in >> n;
  return n;
}

}  // namespace korvane::testing
