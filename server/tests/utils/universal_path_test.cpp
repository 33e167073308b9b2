#include "utils/universal_path.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace korvane {
namespace {

TEST(UniversalPath, ResolvesAgainstTheProgramFolder) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(program_folder(), exe.parent_path());
  EXPECT_EQ(get_resource_path("model_encrypted"), exe.parent_path() / "model_encrypted");
}

TEST(UniversalPath, JoinsWithoutLookingAtTheDisk) {
  const fs::path cwd = fs::current_path();
  struct Case {
    fs::path relative;
    fs::path base;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"model_encrypted", "/opt/korvane", "/opt/korvane/model_encrypted"},    // need not exist
      {"assets/logo.png", "/opt/korvane", "/opt/korvane/assets/logo.png"},
      {"/etc/korvane/logo.png", "/opt/korvane", "/etc/korvane/logo.png"},     // absolute: unchanged
      {"", "/opt/korvane", "/opt/korvane"},                                   // empty: the folder itself
      {"models", "relative/base", cwd / "relative/base/models"},              // base made absolute
      {"x", "/opt/a/../b", "/opt/a/../b/x"},                                  // parent steps kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative.string() + " on " + c.base.string());
    EXPECT_EQ(get_resource_path(c.relative, c.base), c.expected);
  }
}

TEST(UniversalPath, KeepsSymbolicLinksOfTheBase) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  EXPECT_EQ(get_resource_path("m", tmp / "link"), tmp / "link" / "m");
}

TEST(UniversalPath, PlatformNameIsLowerCase) { EXPECT_EQ(platform_name(), "linux"); }

}  // namespace
}  // namespace korvane
