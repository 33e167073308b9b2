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
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets the process umask for the object's lifetime, so a test sees what a
// server started by a user with that umask would make.
class ScopedUmask {
 public:
  explicit ScopedUmask(::mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  ::mode_t old_;
};

// Base fixture: its own temp folder, with APPDATA, XDG_DATA_HOME and
// PROGRAMDATA pointed into it.
class TempDirTest : public ::testing::Test {
 protected:
  TempDirTest();
  TempDir tmp;

 private:
  ScopedEnv appdata_;
  ScopedEnv xdg_;
  ScopedEnv programdata_;
};

// Path of a generated fixture file (models, clips) in the build tree.
std::filesystem::path fixture_path(const std::string& name);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace korvane::testing
