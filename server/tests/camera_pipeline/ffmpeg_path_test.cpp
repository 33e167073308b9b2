/*
 * Checks which FFmpeg executable get_ffmpeg_path picks, what it prints and which errors it throws.
 * Each test lays out stub files in two trees under a temporary folder, one standing for the
 * program's own folder and one for PATH. The fixture's lookup() ties a request to the first tree
 * and collects printed lines, so a test can compare both the returned path and the messages.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_pipeline/camera_engine.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace korvane {
namespace {

// The content is never run; only existence and mode matter. The temporary stream closes at the end
// of its statement, and the mode is set afterwards with replace, so the umask has no say in it.
void write_file(const fs::path& path, unsigned mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, fs::perms(mode), fs::perm_options::replace);
}

// Follows symlinks, so a link reports its target's mode.
unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::status(path).permissions()) & 0777u;
}

class FfmpegPath : public testing::TempDirTest {
 protected:
  fs::path program = tmp / "program";
  fs::path search = tmp / "search";
  // Must stay declared after search, because members initialise in declaration order and this one
  // reads it.
  testing::ScopedEnv path_env{"PATH", search.string()};
  std::vector<std::string> printed;

  FfmpegLookup lookup(const std::string& platform) {
    FfmpegLookup l;
    l.program_folder = program;
    l.platform = platform;
    // Captures the fixture, so the returned request must not outlive the test.
    l.print = [this](std::string_view line) { printed.emplace_back(line); };
    return l;
  }
};

TEST_F(FfmpegPath, BundledExecutableIsMadeExecutableOnUnixLikeSystems) {
  for (const auto& [platform, rel] : std::vector<std::pair<std::string, std::string>>{
           {"linux", "bin/linux64/ffmpeg"}, {"darwin", "bin/macos/ffmpeg"}, {"Linux", "bin/linux64/ffmpeg"}}) {
    SCOPED_TRACE(platform);
    // Linux and linux share one file; resetting it to 0600 each round makes the 0755 check
    // meaningful again.
    write_file(program / rel, 0600);
    EXPECT_EQ(get_ffmpeg_path(lookup(platform)), (program / rel).string());
    EXPECT_EQ(mode_of(program / rel), 0755u);
  }
  EXPECT_TRUE(printed.empty());
}

TEST_F(FfmpegPath, BundledWindowsExecutableComesWithLinksResolvedAndUntouched) {
  write_file(program / "bin/win64/ffmpeg.exe", 0600);
  fs::create_directory_symlink(program, tmp / "shortcut");
  auto l = lookup("windows");
  l.program_folder = tmp / "shortcut";
  // The expected path is canonical because the request goes in through the shortcut link.
  EXPECT_EQ(get_ffmpeg_path(l), (fs::canonical(program) / "bin/win64/ffmpeg.exe").string());
  EXPECT_EQ(mode_of(program / "bin/win64/ffmpeg.exe"), 0600u);
  EXPECT_TRUE(printed.empty());
}

TEST_F(FfmpegPath, BundledLinkToAFileCounts) {
  write_file(tmp / "elsewhere/ffmpeg-5.1", 0700);
  fs::create_directories(program / "bin/linux64");
  fs::create_symlink(tmp / "elsewhere/ffmpeg-5.1", program / "bin/linux64/ffmpeg");
  EXPECT_EQ(get_ffmpeg_path(lookup("linux")), (program / "bin/linux64/ffmpeg").string());
  // The returned path keeps the link's name, yet the mode change lands on the target: 0700 becomes
  // 0755.
  EXPECT_EQ(mode_of(tmp / "elsewhere/ffmpeg-5.1"), 0755u);
}

TEST_F(FfmpegPath, FallsBackToTheSearchPath) {
  fs::create_directories(program / "bin/linux64/ffmpeg");  // a folder does not count
  write_file(search / "first/ffmpeg", 0644);               // not executable: skipped
  write_file(search / "second/ffmpeg", 0755);
  write_file(search / "third/ffmpeg", 0755);
  // The leading colon adds an empty first entry that the search must get past. The third folder
  // shows that the first match wins.
  testing::ScopedEnv path("PATH", ":" + (search / "first").string() + ":" + (search / "second").string() + ":" +
                                      (search / "third").string());
  EXPECT_EQ(get_ffmpeg_path(lookup("linux")), (search / "second/ffmpeg").string());
  EXPECT_EQ(printed, std::vector<std::string>{"[Engine] Bundled FFmpeg not found, using system: " +
                                              (search / "second/ffmpeg").string()});
}

TEST_F(FfmpegPath, FailsWhenNeitherIsThere) {
  fs::create_directories(search);
  try {
    get_ffmpeg_path(lookup("linux"));
    FAIL() << "no error";
  } catch (const FfmpegNotFoundError& e) {
    // program is never created here, and plain canonical would throw on a missing path.
    EXPECT_EQ(std::string(e.what()), "FFmpeg executable not found at " +
                                         (fs::weakly_canonical(program) / "bin/linux64/ffmpeg").string() +
                                         " and not on PATH.\n"
                                         "Please install FFmpeg or place the bundled binary in the bin/ directory.");
  }
}

TEST_F(FfmpegPath, OtherSystemsAreRefusedBeforeAnySearch) {
  // A usable ffmpeg on PATH proves the order: searching first would return it instead of throwing.
  write_file(search / "ffmpeg", 0755);
  for (const std::string platform : {"FreeBSD", "sunos"}) {
    try {
      get_ffmpeg_path(lookup(platform));
      FAIL() << "no error for " << platform;
    } catch (const UnsupportedPlatformError& e) {
      std::string lowered = platform;
      for (auto& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(std::string(e.what()), "Unsupported platform: " + lowered);
    }
  }
  EXPECT_TRUE(printed.empty());
}

TEST_F(FfmpegPath, DefaultsToThisSystem) {
  write_file(search / "ffmpeg", 0755);
  FfmpegLookup l;
  l.print = [this](std::string_view line) { printed.emplace_back(line); };
  // The test program's folder has no bin/, so the search path answers.
  EXPECT_EQ(get_ffmpeg_path(l), (search / "ffmpeg").string());
}

}  // namespace
}  // namespace korvane
