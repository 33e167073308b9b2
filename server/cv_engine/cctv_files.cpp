/*
 * Creates image files through raw descriptors, so that name claims, permissions and write errors
 * are under direct control. Both writers pass their open descriptor to one helper that writes,
 * closes and cleans up on failure; one writer claims a fresh name, the other renames a finished
 * temporary file over the target. The snapshot listing yields the oldest-first order that pruning
 * relies on.
 */
#include "cv_engine/cctv_files.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

namespace fs = std::filesystem;

namespace korvane {
namespace {

[[noreturn]] void throw_errno(int err, const std::string& what, const fs::path& path) {
  throw std::system_error(err, std::generic_category(), what + " '" + path.string() + "'");
}

// Writes everything to an open descriptor and closes it; on failure the file
// is removed and the error thrown.
void finish_file(int fd, const fs::path& path, const std::vector<uchar>& bytes) {
  // write() may accept only part of the data, so the loop resumes at `done`; a call interrupted by
  // a signal is simply repeated.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close and unlink may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      throw_errno(err, "cannot write", path);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so this result counts as well.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    throw_errno(err, "cannot write", path);
  }
}

// The length test keeps prefix and suffix from overlapping and the subtraction from wrapping below
// zero.
bool matches_snapshot_name(const std::string& name) {
  static const std::string prefix = "snap_";
  static const std::string suffix = ".jpg";
  return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<uchar> encode_jpeg(const cv::Mat& bgr, int quality) {
  std::vector<uchar> bytes;
  if (bgr.empty() || !cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, quality}))
    throw std::runtime_error("cannot encode a " + std::to_string(bgr.cols) + "x" + std::to_string(bgr.rows) +
                             " image as JPEG");
  return bytes;
}

fs::path write_new_file(const fs::path& path, const std::vector<uchar>& bytes) {
  // For "a/car.jpg" the stem is "a/car", so the next names tried are "a/car_1.jpg" and
  // "a/car_2.jpg".
  const fs::path stem = path.parent_path() / path.stem();
  const std::string ext = path.extension().string();
  for (int attempt = 0; attempt < 100000; ++attempt) {
    fs::path candidate = attempt == 0 ? path : fs::path(stem.string() + "_" + std::to_string(attempt) + ext);
    // O_EXCL claims the name atomically, so another writer's file is never replaced.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);  // crops show plates: owner only
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // Any other error, such as a missing folder, would hit the next name too, so it ends the
      // search.
      throw_errno(errno, "cannot create", candidate);
    }
    finish_file(fd, candidate, bytes);
    return candidate;
  }
  throw_errno(EEXIST, "no free file name for", path);
}

void write_file_replacing(const fs::path& path, const std::vector<uchar>& bytes) {
  // The temporary name ends in random characters, so it never matches a
  // listing pattern such as "_snap*.jpg".
  std::string pattern = path.string() + ".XXXXXX";
  // mkostemp writes the chosen name back into `pattern`, which must therefore be a mutable buffer.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw_errno(errno, "cannot create a temporary file for", path);
  const fs::path temp(pattern);  // owner-only, as mkostemp makes it
  finish_file(fd, temp, bytes);
  // The file is complete and closed by now, and sharing a folder with the target lets rename swap
  // it in atomically.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw_errno(err, "cannot rename into", path);
  }
}

std::vector<fs::path> list_snapshot_files(const fs::path& dir) {
  struct Entry {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Entry> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!matches_snapshot_name(entry.path().filename().string())) continue;
    // Error codes instead of exceptions let one vanished file be skipped without losing the whole
    // listing.
    std::error_code ec;
    if (!entry.is_regular_file(ec)) continue;
    auto mtime = fs::last_write_time(entry.path(), ec);
    if (ec) continue;  // removed meanwhile
    entries.push_back({entry.path(), mtime});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
  std::vector<fs::path> paths;
  paths.reserve(entries.size());
  for (auto& e : entries) paths.push_back(std::move(e.path));
  return paths;
}

void prune_snapshot_files(const std::vector<fs::path>& oldest_first, int max_count, int min_count) {
  size_t remaining = oldest_first.size();
  size_t next = 0;
  // The larger limit decides: ten files with limits 6 and 8 shrink to eight. A negative limit
  // never stops the deletion; without its own test the cast would make it huge.
  auto above = [&](int count) { return count < 0 || remaining > static_cast<size_t>(count); };
  while (remaining > 0 && above(max_count) && above(min_count)) {
    std::error_code ignored;
    fs::remove(oldest_first[next++], ignored);
    --remaining;
  }
}

}  // namespace korvane
