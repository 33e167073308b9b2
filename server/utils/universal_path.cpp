#include "utils/universal_path.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <sys/utsname.h>
#else
#include <sys/utsname.h>
#endif

namespace fs = std::filesystem;

namespace korvane {

fs::path program_folder() {
  std::error_code ec;
#if defined(_WIN32)
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) break;
    if (n < buffer.size()) return fs::path(buffer.substr(0, n)).parent_path();
    buffer.resize(buffer.size() * 2);
  }
#elif defined(__APPLE__)
  uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (::_NSGetExecutablePath(buffer.data(), &size) == 0)
    return fs::absolute(fs::path(buffer.c_str()), ec).parent_path();
#else
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
#endif
  return fs::current_path();
}

fs::path get_resource_path(const fs::path& relative_path) { return get_resource_path(relative_path, program_folder()); }

fs::path get_resource_path(const fs::path& relative_path, const fs::path& base) {
  const fs::path folder = fs::absolute(base);
  if (relative_path.empty()) return folder;
  return folder / relative_path;
}

std::string platform_name() {
#if defined(_WIN32)
  return "windows";
#else
  utsname info{};
  std::string name = ::uname(&info) == 0 ? info.sysname : "unknown";
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
#endif
}

}  // namespace korvane
