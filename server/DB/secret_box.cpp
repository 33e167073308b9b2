/*
 * Loads or creates the 32-byte key and uses it to encrypt and decrypt short stored values.
 * from_config takes the key from the environment, else from the key file, else writes a new file;
 * text from either source passes through parse_key. seal packs nonce, cipher text and tag into one
 * base64 text behind a marker, and open uses that marker to tell sealed values from plain ones.
 * Failures in reading the key or a value surface as SecretBoxError.
 */
#include "DB/secret_box.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include "utils/base64.h"
#include "utils/logging.h"

namespace fs = std::filesystem;

namespace korvane {
namespace {

constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Ties the header's constant, which is written without libsodium, to the size the cipher requires.
static_assert(SecretBox::kKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

// Lets a key be followed by a newline, as in the generated file. The result is a view into the
// caller's buffer.
std::string_view trim_ascii(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string to_hex(const unsigned char* data, size_t size) {
  // sodium_bin2hex also writes a terminating zero, so the buffer has one character more, removed
  // below.
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), data, size);
  hex.pop_back();
  return hex;
}

std::string os_error(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

// The key file's key, or nullopt when there is no such file.
std::optional<SecretBox::Key> read_key_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as no key. Any other failure, such as denied permission, throws,
    // so that an existing but unreadable key is not treated as absent.
    if (errno == ENOENT) return std::nullopt;
    throw SecretBoxError(os_error("Cannot open the secret key file", file, errno));
  }
  char buf[512];
  size_t used = 0;
  while (used < sizeof buf) {
    ssize_t n = ::read(fd, buf + used, sizeof buf - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      throw SecretBoxError(os_error("Cannot read the secret key file", file, err));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  SecretBox::Key key = SecretBox::parse_key(std::string_view(buf, used), "The secret key file " + file.string());
  sodium_memzero(buf, sizeof buf);
  return key;
}

// write may take only part of the text, so the loop goes on from `done`. The fsync puts the
// content on disk before the caller links the file to its final name.
void write_all(int fd, const std::string& text, const fs::path& file) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SecretBoxError(os_error("Cannot write the secret key file", file, errno));
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) throw SecretBoxError(os_error("Cannot write the secret key file", file, errno));
}

// Writes a new random key. The file is completed under a private name and
// then linked into place, so no reader sees half a key, and of two processes
// starting at once exactly one key wins; the loser reads the winner's.
SecretBox::Key create_key_file(const fs::path& dir) {
  const fs::path file = dir / SecretBox::kKeyFileName;
  SecretBox::Key key;
  randombytes_buf(key.data(), key.size());
  std::string text = to_hex(key.data(), key.size()) + "\n";

  unsigned char suffix[8];
  randombytes_buf(suffix, sizeof suffix);
  const fs::path tmp = dir / (std::string(SecretBox::kKeyFileName) + ".tmp-" + to_hex(suffix, sizeof suffix));
  // O_EXCL refuses a name that already exists, so no other file is overwritten.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) throw SecretBoxError(os_error("Cannot create the secret key file", file, errno));
  try {
    // The mode given to open is reduced by the umask; fchmod sets exactly owner read and write.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) throw SecretBoxError(os_error("Cannot protect the secret key file", file, errno));
    write_all(fd, text, file);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    sodium_memzero(text.data(), text.size());
    throw;
  }
  ::close(fd);
  sodium_memzero(text.data(), text.size());

  // link fails with EEXIST when the name is taken, whereas rename would replace the file, and with
  // it a key another process may already be using.
  int rc = ::link(tmp.c_str(), file.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) {
    get_logger("DB.database")->info("Created the secret key file {}", file.string());
    return key;
  }
  // Another process was first: its key is returned and the one generated here is dropped. Should
  // that file have vanished again, the error below is thrown.
  if (err == EEXIST) {
    if (auto existing = read_key_file(file)) return *existing;
  }
  throw SecretBoxError(os_error("Cannot create the secret key file", file, err));
}

}  // namespace

void ensure_sodium() {
  // The static runs sodium_init once, even with several threads. A negative result is kept, so
  // each later call throws too; 1 only means it was already initialised.
  static const int rc = sodium_init();
  if (rc < 0) throw std::runtime_error("libsodium cannot be initialised");
}

SecretBox::SecretBox(const Key& key) : _key(key) { ensure_sodium(); }

SecretBox::~SecretBox() { sodium_memzero(_key.data(), _key.size()); }

SecretBox::Key SecretBox::parse_key(std::string_view text, const std::string& source) {
  ensure_sodium();
  text = trim_ascii(text);
  Key key;
  size_t len = 0;
  // Hex is tried first. 64 hex digits are also valid base64 characters, but would decode to 48
  // bytes, so the two forms cannot be confused. 32 bytes in base64 take 44 characters, or 43
  // without padding.
  if (text.size() == 2 * kKeyBytes &&
      sodium_hex2bin(key.data(), key.size(), text.data(), text.size(), nullptr, &len, nullptr) == 0 &&
      len == kKeyBytes) {
    return key;
  }
  for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING,
                      sodium_base64_VARIANT_URLSAFE, sodium_base64_VARIANT_URLSAFE_NO_PADDING}) {
    const char* end = nullptr;
    // `end` shows where decoding stopped; comparing it with the end of the text rejects a valid
    // key followed by other characters.
    if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &len, &end, variant) == 0 &&
        len == kKeyBytes && end == text.data() + text.size()) {
      return key;
    }
  }
  // Names the source but leaves out the text, which may be nearly a real key.
  throw SecretBoxError(source + " is malformed: expected 32 bytes written as 64 hexadecimal digits or in base64");
}

SecretBox SecretBox::from_config(const fs::path& key_dir, bool create_if_missing) {
  const char* configured = std::getenv(kKeyEnv);
  // A malformed variable throws here instead of falling back to the file, which could hold a
  // different key.
  if (configured != nullptr && *configured != '\0') return SecretBox(parse_key(configured, kKeyEnv));
  const fs::path dir = key_dir.empty() ? fs::path(".") : key_dir;
  if (auto key = read_key_file(dir / kKeyFileName)) return SecretBox(*key);
  if (!create_if_missing) {
    throw SecretBoxError(std::string("No secret key: ") + kKeyEnv + " is not set and " +
                         (dir / kKeyFileName).string() + " does not exist");
  }
  return SecretBox(create_key_file(dir));
}

bool SecretBox::is_sealed(std::string_view value) { return value.substr(0, kMarker.size()) == kMarker; }

// The buffer is laid out as 24 bytes of nonce, the cipher text, then 16 bytes of tag. A
// 32-character secret gives 72 bytes, 96 in base64, and 103 characters with the marker. The nonce
// is random for each call, so sealing the same text twice gives different results.
std::string SecretBox::seal(std::string_view plain) const {
  std::string raw(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(raw.data());
  randombytes_buf(nonce, kNonceBytes);
  // The marker is the associated data: a value cannot be moved to another format version.
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceBytes, nullptr,
                                             reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                             reinterpret_cast<const unsigned char*>(kMarker.data()), kMarker.size(),
                                             nullptr, nonce, _key.data());
  return std::string(kMarker) + base64_encode(raw);
}

std::string SecretBox::open(std::string_view stored) const {
  if (!is_sealed(stored)) return std::string(stored);
  std::string_view body = stored.substr(kMarker.size());
  std::string raw(body.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  auto* bin = reinterpret_cast<unsigned char*>(raw.data());
  // The minimum length of 40 bytes, nonce plus tag, also keeps the subtraction below from wrapping
  // around. Exactly 40 is valid and stands for an empty secret.
  if (sodium_base642bin(bin, raw.size(), body.data(), body.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != body.data() + body.size() || len < kNonceBytes + kTagBytes) {
    throw SecretBoxError("A stored secret is damaged and cannot be decrypted");
  }
  std::string plain(len - kNonceBytes - kTagBytes, '\0');
  // The tag covers the cipher text and the marker, so changing kMarker would make the values
  // sealed so far unreadable.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), nullptr, nullptr,
                                                 bin + kNonceBytes, len - kNonceBytes,
                                                 reinterpret_cast<const unsigned char*>(kMarker.data()),
                                                 kMarker.size(), bin, _key.data()) != 0) {
    throw SecretBoxError("A stored secret cannot be decrypted: wrong key or damaged value");
  }
  return plain;
}

}  // namespace korvane
