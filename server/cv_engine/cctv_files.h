#pragma once
// Image files of a camera folder: JPEG encoding, writes that never leave a
// half-written or replaced file behind, and the snapshot listing.
#include <filesystem>
#include <vector>

#include <opencv2/core.hpp>

namespace korvane {

// JPEG bytes of an 8-bit blue-green-red image. OpenCV expects that order, so
// the file shows the true colours without a channel swap. Throws
// std::runtime_error when the image cannot be encoded.
std::vector<uchar> encode_jpeg(const cv::Mat& bgr, int quality);

// Writes the bytes to a new file and returns its path. A name that is taken
// already is never replaced: "_1", "_2", ... goes before the extension until
// a free name is found. Throws std::system_error (nothing is left behind).
std::filesystem::path write_new_file(const std::filesystem::path& path, const std::vector<uchar>& bytes);

// Writes the bytes under a temporary name in the same folder and renames the
// file into place, so a reader sees the old file, no file, or the whole new one.
// Throws std::system_error (the temporary file is removed).
void write_file_replacing(const std::filesystem::path& path, const std::vector<uchar>& bytes);

// Files of `dir` named "_snap*.jpg", oldest modification time first; files of
// equal time keep the folder's listing order. A file that vanishes while the
// folder is read is left out; an unreadable folder throws.
std::vector<std::filesystem::path> list_snapshot_files(const std::filesystem::path& dir);

// Deletes from the front of `oldest_first` while more than max_count and more
// than min_count entries remain. A failed delete still counts as removed.
void prune_snapshot_files(const std::vector<std::filesystem::path>& oldest_first, int max_count, int min_count);

}  // namespace korvane
