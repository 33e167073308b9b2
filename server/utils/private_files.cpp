#include "utils/private_files.h"

#include <sys/stat.h>

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace korvane {

void restrict_new_files() { ::umask(077); }

void make_private_dirs(const fs::path& dir, const fs::path& own) {
  if (dir.empty()) return;
  std::vector<fs::path> narrow;
  // Only an `own` that lies on the way up from `dir` counts.
  bool inside_own = false;
  for (fs::path p = dir; !own.empty() && !p.empty(); p = p.parent_path()) {
    if (p == own) inside_own = true;
    if (inside_own || p == p.parent_path()) break;
  }
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (inside_own || !fs::exists(p)) narrow.push_back(p);
    if (p == own) inside_own = false;
    if (!inside_own && fs::exists(p)) break;
    if (p == p.parent_path()) break;
  }
  fs::create_directories(dir);
  for (const auto& p : narrow) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // A folder that is not the server's to change keeps its access.
    std::error_code ec;
    if ((st.st_mode & 0777) != 0700) fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
}

bool make_private_file(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0777) == 0600) return true;
  return ::chmod(file.c_str(), S_IRUSR | S_IWUSR) == 0;
}

}  // namespace korvane
