#pragma once
// The server's data (database, its journal, secret key, captures) is for the
// account that runs it only: folders 0700 and files 0600, whoever creates
// them first and whatever the process umask was.
#include <filesystem>

namespace korvane {

// Narrows the process umask so every file and folder made from here on is
// owner-only; called once at start, before any data is touched.
void restrict_new_files();

// Creates `dir` and its missing parents owner-only. The folders from `own`
// down to `dir` (`own` being `dir` or one of its parents: the server's own
// folders) are narrowed to owner-only when they already exist with wider
// access; folders above `own` that exist are left as they are. Throws
// std::filesystem::filesystem_error when a folder cannot be made.
void make_private_dirs(const std::filesystem::path& dir, const std::filesystem::path& own = {});

// Narrows an existing file to owner read and write; a missing one is left
// missing. False when the file exists and could not be changed.
bool make_private_file(const std::filesystem::path& file);

}  // namespace korvane
