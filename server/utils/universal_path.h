#pragma once
// Files the server carries beside its program file: the bundled ffmpeg under
// bin/, the models folder, report assets.
#include <filesystem>
#include <string>

namespace korvane {

// The folder of the running program file, absolute.
std::filesystem::path program_folder();

// `relative_path` resolved against the program folder (or `base`): the folder
// made absolute, links left as they are, joined with the path. An absolute
// path comes back unchanged and an empty one gives the folder itself. The
// disk is not consulted, so a missing resource shows only when it is opened.
std::filesystem::path get_resource_path(const std::filesystem::path& relative_path);
std::filesystem::path get_resource_path(const std::filesystem::path& relative_path,
                                        const std::filesystem::path& base);

// The operating system's name, lower-cased: "linux", "darwin", "windows", ...
std::string platform_name();

}  // namespace korvane
