#pragma once
// Shared helpers for the server's test suites.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace korvane::testing {

// Polls `condition` every 10 ms until it holds or `timeout` passes (then
// looks once more): for what background threads make true.
bool eventually(const std::function<bool()>& condition,
                std::chrono::duration<double> timeout = std::chrono::seconds(15));

// A fresh folder under the system temp folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return _path; }
  std::filesystem::path operator/(const std::string& name) const { return _path / name; }

 private:
  std::filesystem::path _path;
};

// Sets (or, with nullopt, unsets) an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string _name;
  std::optional<std::string> _old;
};

// Sets the process umask for the object's lifetime, so a test sees what a
// server started by a user with that umask would make.
class ScopedUmask {
 public:
  explicit ScopedUmask(::mode_t mask) : _old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(_old); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  ::mode_t _old;
};

// Base fixture: its own temp folder, with APPDATA, XDG_DATA_HOME and
// PROGRAMDATA pointed into it.
class TempDirTest : public ::testing::Test {
 protected:
  TempDirTest();
  TempDir tmp;

 private:
  ScopedEnv _appdata;
  ScopedEnv _xdg;
  ScopedEnv _programdata;
};

// Path of a generated fixture file (models, clips) in the build tree.
std::filesystem::path fixture_path(const std::string& name);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace korvane::testing
