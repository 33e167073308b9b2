/*
 * Checks how text values are sealed under a 32-byte key and where that key comes from. The key is
 * parsed from text, taken either from an environment variable or from a file in a given directory,
 * which can be created on demand. The variable takes precedence over the file, so the
 * configuration tests set or unset it before they look at the file. Most checks open a sealed
 * value with a separately built box, which proves which key was used without reading the key
 * itself.
 */
#include "DB/secret_box.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Different fill bytes give different keys, which is all the tests need.
SecretBox::Key key_of(unsigned char fill) {
  SecretBox::Key k;
  k.fill(fill);
  return k;
}

TEST(SecretBoxKey, AcceptsHexAndBase64Of32Bytes) {
  struct Case {
    std::string text;
    bool ok;
  };
  // 32 bytes are 64 hex digits or 43 base64 characters. Those 43 carry 258 bits, two more than the
  // key needs; the final "8" in the URL-safe case leaves these two at zero.
  const Case cases[] = {
      {std::string(64, '0'), true},
      {"  " + std::string(64, 'F') + "\n", true},              // blanks and a newline around it
      {std::string(43, 'A') + "=", true},  // base64, padded
      {std::string(43, 'A'), true},        // base64, no padding
      {std::string(42, '_') + "8", true},  // URL-safe
      {std::string(62, '0'), false},                           // 31 bytes
      {std::string(66, '0'), false},                           // 33 bytes
      {std::string(63, '0') + "g", false},
      {std::string(46, 'A') + "==", false},  // 34 bytes
      {"", false},
      {"password", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_NO_THROW(SecretBox::parse_key(c.text, "test key"));
    } else {
      EXPECT_THROW(SecretBox::parse_key(c.text, "test key"), SecretBoxError);
    }
  }
  // Not throwing is not enough, so one key is also compared by value: each "ff" pair becomes the
  // byte 0xff.
  EXPECT_EQ(SecretBox::parse_key(std::string(64, 'f'), "k"), key_of(0xff));
}

TEST(SecretBox, SealsWithAFreshNonceAndOpensBack) {
  SecretBox box(key_of(1));
  std::string a = box.seal("JBSWY3DPEHPK3PXP");
  std::string b = box.seal("JBSWY3DPEHPK3PXP");
  // Equal texts seal to different values, so sealed values cannot be compared to find equal
  // secrets.
  EXPECT_NE(a, b);
  EXPECT_TRUE(SecretBox::is_sealed(a));
  EXPECT_EQ(a.find("JBSWY3DPEHPK3PXP"), std::string::npos);
  EXPECT_EQ(box.open(a), "JBSWY3DPEHPK3PXP");
  // An empty text is really sealed and opened here, unlike the bare empty string below, which has
  // no marker.
  EXPECT_EQ(box.open(box.seal("")), "");
  // Anything without the marker is a plain value and passes through.
  for (const char* plain : {"JBSWY3DPEHPK3PXP", "", "enc:v2:x", "ENC:V1:abc"}) EXPECT_EQ(box.open(plain), plain);
}

TEST(SecretBox, RefusesWrongKeyAndDamagedValues) {
  SecretBox box(key_of(1));
  std::string sealed = box.seal("JBSWY3DPEHPK3PXP");
  EXPECT_THROW(SecretBox(key_of(2)).open(sealed), SecretBoxError);

  std::string flipped = sealed;
  // The replacement is another valid base64 letter, so decoding still works and the authentication
  // has to refuse the value. Padding fills at most the last two characters, so the third from the
  // end is data.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
  const std::string damaged[] = {flipped, sealed.substr(0, sealed.size() - 4), std::string(SecretBox::kMarker),
                                 std::string(SecretBox::kMarker) + "!!not base64!!"};
  for (const auto& v : damaged) {
    SCOPED_TRACE(v);
    EXPECT_THROW(box.open(v), SecretBoxError);
  }
}

TEST(SecretBoxConfig, KeyFileIsCreatedOnceOwnerOnly) {
  TempDir dir;
  // With the variable set, from_config would not need the file at all.
  ScopedEnv no_key(SecretBox::kKeyEnv, std::nullopt);
  EXPECT_THROW(SecretBox::from_config(dir.path(), false), SecretBoxError);
  EXPECT_FALSE(fs::exists(dir / SecretBox::kKeyFileName));

  // Several starts racing for the first key all end up with the same one.
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i) {
    // Each thread writes only its own element of a vector that is not resized, so no lock is
    // needed. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { sealed[i] = SecretBox::from_config(dir.path(), true).seal("S" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  // A box built from the file opens all eight values, so no thread sealed with a key that was
  // later replaced.
  auto box = SecretBox::from_config(dir.path(), false);
  for (size_t i = 0; i < sealed.size(); ++i) EXPECT_EQ(box.open(sealed[i]), "S" + std::to_string(i));

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // The key file is the only entry, so the race leaves no temporary files behind.
  EXPECT_EQ(names, std::vector<std::string>{SecretBox::kKeyFileName});
  struct stat st{};
  ASSERT_EQ(::stat((dir / SecretBox::kKeyFileName).c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SecretBoxConfig, ConfiguredKeyWinsOverTheFile) {
  TempDir dir;
  {
    // The temporary stream closes at the end of the statement, so the key is on disk before it is
    // read.
    std::ofstream(dir / SecretBox::kKeyFileName) << std::string(64, '1') << "\n";
  }
  {
    ScopedEnv key(SecretBox::kKeyEnv, std::string(64, '2'));
    std::string sealed = SecretBox::from_config(dir.path(), true).seal("x");
    EXPECT_EQ(SecretBox(SecretBox::parse_key(std::string(64, '2'), "k")).open(sealed), "x");
  }
  {
    ScopedEnv key(SecretBox::kKeyEnv, "");  // empty counts as unset
    std::string sealed = SecretBox::from_config(dir.path(), true).seal("y");
    EXPECT_EQ(SecretBox(SecretBox::parse_key(std::string(64, '1'), "k")).open(sealed), "y");
  }
  ScopedEnv no_key(SecretBox::kKeyEnv, std::nullopt);
  {
    std::ofstream(dir / SecretBox::kKeyFileName) << "short\n";
  }
  try {
    // Creation is allowed here, yet a damaged file is refused and not replaced: a new key could
    // not open values sealed under the old one. The message must name the file.
    SecretBox::from_config(dir.path(), true);
    ADD_FAILURE() << "damaged key file accepted";
  } catch (const SecretBoxError& e) {
    EXPECT_NE(std::string(e.what()).find(SecretBox::kKeyFileName), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane
