// Settings from the environment and the .env file, on real files in a
// temporary program folder.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "api/config.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "utils/logging.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using korvane::testing::LogCapture;
using korvane::testing::ScopedEnv;

// The program folder lies two levels below the temp folder, which leaves room for a .env file in
// its parent. Tests call load_config with that folder and compare the result, or the ConfigError
// it throws.
class ConfigTest : public korvane::testing::TempDirTest {
 protected:
  // The members are initialised before this body runs, so the path is set and the variables are
  // already cleared.
  ConfigTest() { fs::create_directories(_program); }

  // Creates missing parent folders and replaces an existing file. Binary mode keeps the bytes
  // exactly as given, and the temporary stream closes at the end of the statement, so the text is
  // on disk before a load reads it.
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  fs::path _program = tmp / "install" / "bin";
  // Every key starts unset and is put back afterwards, also when the .env
  // file set it.
  ScopedEnv _user{"ADMIN_USERNAME", std::nullopt};
  ScopedEnv _password{"ADMIN_PASSWORD", std::nullopt};
  ScopedEnv _models{"ENCRYPTED_MODELS_DIR", std::nullopt};
  ScopedEnv _ttl{"TOKEN_TTL_SECONDS", std::nullopt};
  ScopedEnv _other{"KORVANE_TEST_OTHER", std::nullopt};
  ScopedEnv _key{"KORVANE_SECRET_KEY", std::nullopt};
};

TEST_F(ConfigTest, DefaultsWithoutDotenvOrVariables) {
  Config cfg = load_config(_program);
  EXPECT_EQ(cfg.ADMIN_USERNAME, "admin");
  // An unset password stays absent and gets no default, unlike the user name.
  EXPECT_FALSE(cfg.ADMIN_PASSWORD);
  EXPECT_EQ(cfg.TOKEN_TTL_SECONDS, 86400);
  EXPECT_EQ(cfg.ENCRYPTED_MODELS_DIR, (_program / "model_encrypted").string());
  EXPECT_EQ(cfg.STORAGE_ROOT, (tmp / "xdg" / "Korvane" / "captures").string());
  // The test made only the program folder, so load_config itself must have created this one.
  EXPECT_TRUE(fs::is_directory(cfg.STORAGE_ROOT));
}

TEST_F(ConfigTest, DotenvLinesQuotesCommentsAndABadLine) {
  LogCapture log("korvane");
  write(_program / ".env",
        "# settings\n"
        "\n"
        "TOKEN_TTL_SECONDS=3600\n"
        "ADMIN_USERNAME='ops # team'\n"
        "ADMIN_PASSWORD=\"p#ss \\\"word\\\"\"  # a comment\n"
        "this line is not a setting\n"
        "export ENCRYPTED_MODELS_DIR=models   # trailing comment\n"
        "KORVANE_TEST_OTHER\n");
  Config cfg = load_config(_program);
  EXPECT_EQ(cfg.TOKEN_TTL_SECONDS, 3600);
  // Inside quotes a hash is part of the value. In the password line the hash after the closing
  // quote starts a comment, and the escaped quotes lose their backslashes.
  EXPECT_EQ(cfg.ADMIN_USERNAME, "ops # team");
  EXPECT_EQ(cfg.ADMIN_PASSWORD, "p#ss \"word\"");
  // The export prefix, the spaces and the trailing comment are dropped, then the relative path is
  // resolved against the program folder and not the working directory.
  EXPECT_EQ(cfg.ENCRYPTED_MODELS_DIR, (_program / "models").string());
  EXPECT_EQ(std::getenv("KORVANE_TEST_OTHER"), nullptr);  // a key without a value sets nothing
  const auto lines = log.lines();
  // Only the malformed line is reported; the key without a value passes silently.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("line 6"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("setting"), std::string::npos);  // the line's content is not logged
}

TEST_F(ConfigTest, VariablesOfTheProcessWinOverTheFile) {
  write(_program / ".env", "ADMIN_USERNAME=from_file\nTOKEN_TTL_SECONDS=3600\n");
  {
    ScopedEnv user("ADMIN_USERNAME", "from_process");
    EXPECT_EQ(load_config(_program).ADMIN_USERNAME, "from_process");
  }
  // Also when the process value is empty: then start-up fails.
  ScopedEnv ttl("TOKEN_TTL_SECONDS", "");
  // The file holds a valid 3600, so the error shows that the empty process value was used and not
  // replaced from the file.
  EXPECT_THROW(load_config(_program), ConfigError);
}

TEST_F(ConfigTest, TheNearestDotenvUpwardsFromTheProgramFolderCounts) {
  write(tmp / "install" / ".env", "ADMIN_USERNAME=from_parent\n");
  // Loading leaves the file's values in the process environment. The name must be unset before the
  // next load, which would otherwise find from_parent there and take it for a process setting.
  EXPECT_EQ(load_config(_program).ADMIN_USERNAME, "from_parent");
  ::unsetenv("ADMIN_USERNAME");

  write(_program / ".env", "TOKEN_TTL_SECONDS=60\n");
  Config cfg = load_config(_program);
  EXPECT_EQ(cfg.TOKEN_TTL_SECONDS, 60);
  EXPECT_EQ(cfg.ADMIN_USERNAME, "admin");  // the parent's file is not read
}

TEST_F(ConfigTest, DotenvInTheWorkingDirectoryIsNotRead) {
  write(tmp / "elsewhere" / ".env", "ADMIN_USERNAME=from_cwd\n");
  // The working directory belongs to the whole process, so it is put back before later tests run.
  const fs::path before = fs::current_path();
  fs::current_path(tmp / "elsewhere");
  Config cfg = load_config(_program);
  fs::current_path(before);
  EXPECT_EQ(cfg.ADMIN_USERNAME, "admin");
}

TEST_F(ConfigTest, DotenvThatCannotBeReadStopsStartUp) {
  // The bytes ff and fe cannot occur in UTF-8, so the file is refused as a whole.
  write(_program / ".env", "ADMIN_USERNAME=\xff\xfe\n");
  EXPECT_THROW(load_config(_program), ConfigError);

  // The name must be free again, because a symlink cannot be created over an existing file.
  fs::remove(_program / ".env");
  if (::geteuid() == 0) {
    // Permissions do not stop root: a file whose every read fails does.
    fs::create_symlink("/proc/self/mem", _program / ".env");
  } else {
    write(_program / ".env", "ADMIN_USERNAME=x\n");
    fs::permissions(_program / ".env", fs::perms::none);
  }
  // Caught by hand because the message is checked too: it has to name the file that could not be
  // read.
  try {
    load_config(_program);
    ADD_FAILURE() << "an unreadable .env was accepted";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find(".env"), std::string::npos) << e.what();
  }
}

TEST_F(ConfigTest, TokenLifetimeParsing) {
  // Surrounding spaces and a leading plus sign are accepted.
  const std::pair<const char*, int64_t> good[] = {{"7200", 7200}, {" 7200 ", 7200}, {"+15", 15}};
  for (const auto& [text, expected] : good) {
    ScopedEnv ttl("TOKEN_TTL_SECONDS", text);
    EXPECT_EQ(load_config(_program).TOKEN_TTL_SECONDS, expected) << text;
  }
  // Malformed, and zero or less (every token would be dead on issue).
  for (const char* text : {"7200.0", "2h", "", "abc", "1 2", "0", "-5"}) {
    // Set inside the loop, so each value is put back before the next one is tried.
    ScopedEnv ttl("TOKEN_TTL_SECONDS", text);
    try {
      load_config(_program);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const ConfigError& e) {
      // The message must quote the rejected value as it was given, so 2h has to appear as '2h' and
      // the empty text as two quotes in a row.
      EXPECT_NE(std::string(e.what()).find(std::string("'") + text + "'"), std::string::npos) << e.what();
    }
  }
}

TEST_F(ConfigTest, SecretKeySettingIsCheckedAtStartUp) {
  for (const char* good : {"", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                           "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}) {
    ScopedEnv key("KORVANE_SECRET_KEY", good);
    EXPECT_NO_THROW(load_config(_program)) << good;
  }
  for (const char* bad : {"0011", "not a key at all", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd"}) {
    ScopedEnv key("KORVANE_SECRET_KEY", bad);
    try {
      load_config(_program);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const ConfigError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("KORVANE_SECRET_KEY is malformed"), std::string::npos) << text;
      // Unlike the lifetime error, which quotes its value, this message may name only the setting.
      EXPECT_EQ(text.find(bad), std::string::npos) << "the key is secret: " << text;
    }
  }
}

TEST_F(ConfigTest, PasswordModelsFolderAndStorageRoot) {
  {
    // An empty password counts as no password, whereas an empty lifetime is an error.
    ScopedEnv password("ADMIN_PASSWORD", "");
    EXPECT_FALSE(load_config(_program).ADMIN_PASSWORD);
  }
  {
    // An absolute path is taken as it is, without the program folder in front.
    ScopedEnv models("ENCRYPTED_MODELS_DIR", "/opt/korvane-models");
    EXPECT_EQ(load_config(_program).ENCRYPTED_MODELS_DIR, "/opt/korvane-models");
  }
  // An existing root keeps its content.
  write(tmp / "xdg" / "Korvane" / "captures" / "cam" / "keep.jpg", "x");
  load_config(_program);
  EXPECT_TRUE(fs::exists(tmp / "xdg" / "Korvane" / "captures" / "cam" / "keep.jpg"));
  // Without XDG_DATA_HOME the home folder's data folder is used.
  {
    // Empty counts as unset here, so the path is built from HOME.
    ScopedEnv xdg("XDG_DATA_HOME", "");
    ScopedEnv home("HOME", (tmp / "home").string());
    EXPECT_EQ(load_config(_program).STORAGE_ROOT, (tmp / "home" / ".local" / "share" / "Korvane" / "captures").string());
  }
  // A file in the way of the root.
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "blocked").string());
  // With a plain file named Korvane, no captures folder can be made below it. The failure must
  // arrive as a ConfigError, not as a bare filesystem exception.
  write(tmp / "blocked" / "Korvane", "not a folder");
  EXPECT_THROW(load_config(_program), ConfigError);
}

// The storage root is owner-only whatever the umask, and an older run's open
// folders are narrowed; the data folder above the server's own is left alone.
TEST_F(ConfigTest, StorageFoldersAreOwnerOnly) {
  // Under this umask a folder created with default permissions gets 0777 without 022, which is
  // 0755. The owner-only result below can therefore not come from the umask.
  korvane::testing::ScopedUmask open_umask(022);
  // The mask keeps the set-id and sticky bits as well, so the comparisons also fail on a stray
  // special bit.
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  load_config(_program);
  EXPECT_EQ(mode(tmp / "xdg" / "Korvane"), fs::perms::owner_all);
  EXPECT_EQ(mode(tmp / "xdg" / "Korvane" / "captures"), fs::perms::owner_all);

  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "older").string());
  fs::create_directories(tmp / "older" / "Korvane" / "captures");
  for (const auto& p : {tmp / "older", tmp / "older" / "Korvane", tmp / "older" / "Korvane" / "captures"})
    fs::permissions(p, fs::perms(0755));
  load_config(_program);
  EXPECT_EQ(mode(tmp / "older"), fs::perms(0755));
  EXPECT_EQ(mode(tmp / "older" / "Korvane"), fs::perms::owner_all);
  EXPECT_EQ(mode(tmp / "older" / "Korvane" / "captures"), fs::perms::owner_all);
}

}  // namespace
}  // namespace korvane
