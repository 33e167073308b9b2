#pragma once
// Keeps short secrets (the TOTP seeds) encrypted at rest with
// XChaCha20-Poly1305 under a 32-byte key that never enters the database.
#include <array>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane {

// A key or a sealed value that cannot be used: malformed key setting,
// unreadable key file, a value that fails authentication.
class SecretBoxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Initialises libsodium once per process; throws when it cannot.
void ensure_sodium();

class SecretBox {
 public:
  static constexpr size_t kKeyBytes = 32;
  using Key = std::array<unsigned char, kKeyBytes>;

  // Environment variable holding the key: 64 hexadecimal digits or base64
  // of 32 bytes. Wins over the key file.
  static constexpr const char* kKeyEnv = "KORVANE_SECRET_KEY";
  // File beside the database that holds a generated key (64 hex digits)
  // when the variable is unset or empty.
  static constexpr const char* kKeyFileName = "korvane_secret.key";
  // Starts every sealed value. Base-32 secrets (A-Z, 2-7, '=') never do.
  static constexpr std::string_view kMarker = "enc:v1:";

  explicit SecretBox(const Key& key);
  ~SecretBox();
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

  // The configured key, else the key file in key_dir. Without either, a new
  // random key file (owner-only) is written when create_if_missing is set,
  // otherwise SecretBoxError is raised.
  static SecretBox from_config(const std::filesystem::path& key_dir, bool create_if_missing);

  // A key written as 64 hexadecimal digits or base64 (standard or URL-safe,
  // padded or not). `source` names where it came from in the error text.
  static Key parse_key(std::string_view text, const std::string& source);

  static bool is_sealed(std::string_view value);

  // Marker followed by base64 of nonce, cipher text and tag.
  std::string seal(std::string_view plain) const;
  // A sealed value decrypted; any other value comes back unchanged.
  std::string open(std::string_view stored) const;

 private:
  Key _key;
};

}  // namespace korvane
