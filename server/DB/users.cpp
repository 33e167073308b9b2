// Accounts: hashed passwords, sign-in, and TOTP secrets kept encrypted.
#include <filesystem>

#include <sodium.h>

#include "DB/database.h"
#include "DB/secret_box.h"
#include "utils/logging.h"

namespace korvane {
namespace {

// The columns handed out by the plain account lookups; password_hash and totp_secret are left out
// on purpose, so add columns here with care.
constexpr const char* kAccountColumns = "user_id, username, email, created_at, last_login";

// An absent value becomes SQL NULL, while an empty string stays an empty string.
sqlite::Value text_or_null(const std::optional<std::string>& value) {
  return value ? sqlite::Value(*value) : sqlite::Value(nullptr);
}

// The older form: SHA-256 of the password as 64 lower-case hex digits.
bool is_legacy_digest(const std::string& stored) {
  if (stored.size() != 2 * crypto_hash_sha256_BYTES) return false;
  for (char c : stored) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The shape of the stored text picks the check: 64 hex digits mean the older digest, anything else
// goes to libsodium's password hash. The two cannot be confused, because libsodium's text starts
// with "$".
bool password_matches(const std::string& password, const std::string& stored) {
  ensure_sodium();
  if (is_legacy_digest(stored)) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(password.data()), password.size());
    // Two digits for each of the 32 bytes plus the closing NUL: 65 characters. sodium_bin2hex
    // writes lower case, the same form is_legacy_digest insists on.
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    // Compares in constant time. Reading stored.size() bytes from hex stays in bounds because
    // is_legacy_digest has fixed that size at 64.
    return sodium_memcmp(hex, stored.data(), stored.size()) == 0;
  }
  // The C call reads up to the first NUL: a stored text with one inside is no valid hash.
  if (stored.find('\0') != std::string::npos) return false;
  // Salt and cost limits are read from the stored text, so hashes made earlier still verify after
  // the limits in hash_password change.
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

std::string hash_password(const std::string& password) {
  ensure_sodium();
  char out[crypto_pwhash_STRBYTES];
  // Interactive limits: a sign-in costs tens of milliseconds and 64 MiB.
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("Password hashing failed: out of memory");
  }
  // The text is NUL-terminated and carries a fresh random salt: hashing one password twice gives
  // two different texts, so check with password_matches, never by comparing hashes.
  return out;
}

// Unknown accounts are checked against this hash, so they cost as much time
// as a wrong password.
const std::string& dummy_hash() {
  // Built once, on first use; C++ makes concurrent first callers wait for the one that is building
  // it.
  static const std::string hash = [] {
    ensure_sodium();
    unsigned char noise[16];
    randombytes_buf(noise, sizeof noise);
    return hash_password(std::string(reinterpret_cast<const char*>(noise), sizeof noise));
  }();
  return hash;
}

std::filesystem::path key_folder(const std::string& db_path) {
  return std::filesystem::path(db_path).parent_path();
}

// Turns a stored TOTP secret into plain text. NULL gives nullopt, and the key is looked up only
// for a sealed value, in the folder that holds the database file.
std::optional<std::string> reveal(const std::string& db_path, const sqlite::Value& stored) {
  if (!stored.is_string()) return std::nullopt;
  const auto& text = stored.get_ref<const std::string&>();
  // Plain values from older versions need no key.
  if (!SecretBox::is_sealed(text)) return text;
  return SecretBox::from_config(key_folder(db_path), false).open(text);
}

}  // namespace

std::string ALPRDatabase::_hash_password(const std::string& password) const { return hash_password(password); }

int64_t ALPRDatabase::create_user(const std::string& username, const std::string& password,
                                  const std::optional<std::string>& email) const {
  // The stripped name is what gets stored, and the lookups by username strip their argument too,
  // so " ann " and "ann" reach the same account.
  const std::string name = strip_text(username);
  // Hashed before the transaction so the write lock is held only briefly.
  const std::string hash = _hash_password(password);
  const int64_t user_id = _insert("INSERT INTO users (username, password_hash, email) VALUES (?, ?, ?)",
                                  {name, hash, text_or_null(email)}, "Username '" + username + "' already exists");
  get_logger("DB.database")->info("User '{}' created with ID {}", username, user_id);
  return user_id;
}

std::optional<Record> ALPRDatabase::verify_login(const std::string& username_email,
                                                 const std::string& password) const {
  // An "@" anywhere makes the input an email lookup; otherwise it is matched against usernames. If
  // several accounts share the email, the lowest user_id is the one checked.
  const bool by_email = username_email.find('@') != std::string::npos;
  const std::string sql = std::string(
                              "SELECT user_id, username, password_hash, email, created_at, last_login, totp_secret, "
                              "totp_enabled FROM users WHERE ") +
                          (by_email ? "email" : "username") + " = ? ORDER BY user_id LIMIT 1";
  // The row is read first and the slow password check runs outside any
  // transaction; the login stamp is a write of its own.
  auto row = _read([&](sqlite::Connection& c) { return c.query_one(sql, {username_email}); });
  // A missing account and an account with a NULL password hash both end up as null here and take
  // the same path.
  const sqlite::Value stored = row ? (*row)["password_hash"] : sqlite::Value(nullptr);
  if (!stored.is_string()) {
    // The result is dropped: the call is made for the time it takes.
    password_matches(password, dummy_hash());
    return std::nullopt;
  }
  if (!password_matches(password, stored.get_ref<const std::string&>())) return std::nullopt;
  _write("UPDATE users SET last_login = CURRENT_TIMESTAMP WHERE user_id = ?", {(*row)["user_id"]});
  // The record was read before the stamp, so last_login is the previous sign-in. It also carries
  // totp_enabled: a returned row means the password was right, and a second factor is left to the
  // caller.
  return row;
}

std::optional<Record> ALPRDatabase::get_user(int64_t user_id) const {
  return _read([&](sqlite::Connection& c) {
    return c.query_one(std::string("SELECT ") + kAccountColumns + " FROM users WHERE user_id = ?", {user_id});
  });
}

std::optional<Record> ALPRDatabase::get_user_by_username(const std::string& username) const {
  return _read([&](sqlite::Connection& c) {
    return c.query_one(std::string("SELECT ") + kAccountColumns + " FROM users WHERE username = ?",
                       {strip_text(username)});
  });
}

std::vector<Record> ALPRDatabase::get_all_users() const {
  return _read([&](sqlite::Connection& c) {
    return c.query(std::string("SELECT ") + kAccountColumns + " FROM users ORDER BY created_at DESC");
  });
}

// Hashes before the write, as create_user does, to keep the slow work out of the transaction.
// False means that no account has this id.
bool ALPRDatabase::update_password(int64_t user_id, const std::string& new_password) const {
  const std::string hash = _hash_password(new_password);
  return _write("UPDATE users SET password_hash = ? WHERE user_id = ?", {hash, user_id}) > 0;
}

bool ALPRDatabase::delete_user(int64_t user_id) const {
  return _write("DELETE FROM users WHERE user_id = ?", {user_id}) > 0;
}

// Seals the secret before storing it and switches TOTP off in the same statement, so a replaced
// secret is not in force until enable_totp is called.
bool ALPRDatabase::set_totp_secret(int64_t user_id, const std::string& secret) const {
  const std::string sealed = SecretBox::from_config(key_folder(db_path), true).seal(secret);
  return _write("UPDATE users SET totp_secret = ?, totp_enabled = 0 WHERE user_id = ?", {sealed, user_id}) > 0;
}

// Comes after set_totp_secret; in the reverse order the flag would end at 0.
bool ALPRDatabase::enable_totp(int64_t user_id) const {
  return _write("UPDATE users SET totp_enabled = 1 WHERE user_id = ?", {user_id}) > 0;
}

// Accepts each time step at most once and only moving forward. With 100 stored, step 100 or 99
// changes no row and gives false, while 101 is stored and gives true; a NULL accepts any step.
// Test and update are one statement, so of two sign-ins racing with the same step only one
// succeeds.
bool ALPRDatabase::accept_totp_step(int64_t user_id, int64_t step) const {
  return _write(
             "UPDATE users SET totp_last_step = ? WHERE user_id = ? AND (totp_last_step IS NULL OR totp_last_step < ?)",
             {step, user_id, step}) > 0;
}

// An unknown user and a user without a secret both give nullopt.
std::optional<std::string> ALPRDatabase::get_totp_secret(int64_t user_id) const {
  sqlite::Value stored = _read([&](sqlite::Connection& c) {
    return c.query_value("SELECT totp_secret FROM users WHERE user_id = ?", {user_id});
  });
  return reveal(db_path, stored);
}

std::optional<Record> ALPRDatabase::get_totp_secret_by_username(const std::string& username) const {
  auto row = _read([&](sqlite::Connection& c) {
    return c.query_one("SELECT user_id, totp_secret, totp_enabled FROM users WHERE username = ?",
                       {strip_text(username)});
  });
  // Opened after the read has finished, so no transaction is held meanwhile. A NULL secret stays
  // null in the record, which still tells the caller that the account exists; an unknown username
  // gives no record at all.
  if (row) (*row)["totp_secret"] = text_or_null(reveal(db_path, (*row)["totp_secret"]));
  return row;
}

}  // namespace korvane
