/*
 * Exercises user accounts: creation, lookup, sign-in, password changes, deletion, and the storage
 * of TOTP secrets. Each test gets a fresh database file, acts through the database interface, and
 * uses raw SQL to plant values the interface would not write or to read columns it does not show.
 * KORVANE_SECRET_KEY starts out unset, so sealing a secret creates a key file beside the database
 * unless a test configures a key for a scope. The presence of that file therefore tells whether a
 * key was generated.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "DB/secret_box.h"
#include "support/database_probe.h"
#include "tests/DB/temp_database.h"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using testing::ScopedEnv;

class UsersTest : public testing::TempDatabaseTest {
 protected:
  std::string stored_hash(int64_t user_id) const {
    return sql_value("SELECT password_hash FROM users WHERE user_id = ?", {user_id}).get<std::string>();
  }
  // Returns the untyped value, because the column is null until a secret is set.
  sqlite::Value raw_secret(int64_t user_id) const {
    return sql_value("SELECT totp_secret FROM users WHERE user_id = ?", {user_id});
  }
  fs::path key_file() const { return tmp / "data" / SecretBox::kKeyFileName; }
};

// Keeps the record's own key order, so comparing the result pins the order of the columns as well
// as their names.
std::vector<std::string> keys_of(const Record& r) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  return keys;
}

TEST_F(UsersTest, UserNamesAreTrimmedAndUniqueIgnoringAsciiCase) {
  struct Case {
    std::string first, second;
    bool second_refused;
  };
  // The second name is tried while the first exists. Case folding covers ASCII only, so the two
  // accented names in the third pair count as different users.
  const Case cases[] = {
      {"alice", "ALICE", true},
      {"alice", "  alice\t", true},
      {"\u00c9lan", "\u00e9lan", false},  // non-ASCII letters compare exactly
      {"   ", "", true},                   // all blank is the empty name
      {"bob", "bobby", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    // Empty the table for each pair, or "alice" from the first would block the second.
    sql_exec("DELETE FROM users");
    int64_t id = db.create_user(c.first, "pw");
    // The expected name goes through strip_text as well, so three blanks are expected back as the
    // empty name.
    EXPECT_EQ(db.get_user(id)->at("username"), strip_text(c.first));
    if (c.second_refused) {
      try {
        db.create_user(c.second, "pw2");
        ADD_FAILURE() << "duplicate accepted";
      } catch (const DatabaseError& e) {
        // The message quotes the name as it was given, with its blanks, not the trimmed form that
        // was compared.
        EXPECT_EQ(std::string(e.what()), "Username '" + c.second + "' already exists");
      }
      EXPECT_EQ(sql_value("SELECT COUNT(*) FROM users"), 1);
    } else {
      EXPECT_GT(db.create_user(c.second, "pw2"), id);
    }
  }
}

TEST_F(UsersTest, NewAccountStartsWithDefaults) {
  int64_t id = db.create_user(" carol ", "pw", "carol@example.com");
  auto rec = db.get_user(id);
  ASSERT_TRUE(rec);
  // This record leaves out the password hash and the TOTP columns, which is why the checks below
  // read those with raw SQL.
  EXPECT_EQ(keys_of(*rec), (std::vector<std::string>{"user_id", "username", "email", "created_at", "last_login"}));
  EXPECT_EQ(rec->at("username"), "carol");
  EXPECT_EQ(rec->at("email"), "carol@example.com");
  EXPECT_TRUE(testing::has_shape(rec->at("created_at").get<std::string>(), testing::kStampShape));
  EXPECT_TRUE(rec->at("last_login").is_null());
  EXPECT_EQ(sql_value("SELECT totp_enabled FROM users WHERE user_id = ?", {id}), 0);
  EXPECT_TRUE(raw_secret(id).is_null());
  // Lookup by name trims and ignores case, unlike sign-in, which does not trim its identifier.
  EXPECT_EQ(*db.get_user_by_username("  CAROL "), *rec);
  EXPECT_FALSE(db.get_user_by_username("carl"));
}

TEST_F(UsersTest, PasswordHashIsSaltedArgon2id) {
  // A new salt for each call makes two hashes of one password differ, so hashes cannot be compared
  // as text to verify a password.
  std::string a = DatabaseProbe(db).hash_password("same");
  std::string b = DatabaseProbe(db).hash_password("same");
  EXPECT_NE(a, b);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(a.rfind("$argon2id$", 0), 0u);
  // 64 lower-case hexadecimal digits are the form of the older digest; the two stored forms must
  // stay distinguishable.
  EXPECT_FALSE(testing::has_shape(a, std::string(64, 'h')));
}

TEST_F(UsersTest, SignInByNameOrEmail) {
  db.create_user("alice", "right", "Alice@Example.com");
  // The user name itself contains "@", and differs from the e-mail address, to show which column
  // such an identifier is looked up in.
  db.create_user("bob@home", "bobpw", "bob@mail");
  struct Case {
    std::string id, password;
    std::optional<std::string> signed_in_as;
  };
  const Case cases[] = {
      {"alice", "right", "alice"},
      {"ALICE", "right", "alice"},              // user names ignore ASCII case
      {" alice", "right", std::nullopt},        // the identifier is not trimmed
      {"Alice@Example.com", "right", "alice"},  // by e-mail, exact
      {"alice@example.com", "right", std::nullopt},
      {"alice", "wrong", std::nullopt},
      {"alice", "", std::nullopt},
      {"nobody", "right", std::nullopt},
      {"bob@home", "bobpw", std::nullopt},  // "@" means e-mail, never user name
      {"bob@mail", "bobpw", "bob@home"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " / " + c.password);
    auto rec = db.verify_login(c.id, c.password);
    // Stops here on a mismatch, because the next check dereferences the expected name whenever a
    // record came back.
    ASSERT_EQ(rec.has_value(), c.signed_in_as.has_value());
    if (rec) {
      EXPECT_EQ(rec->at("username"), *c.signed_in_as);
    }
  }
}

TEST_F(UsersTest, SignInStampsLastLoginAndReturnsThePreviousOne) {
  int64_t id = db.create_user("dave", "pw");
  auto first = db.verify_login("dave", "pw");
  ASSERT_TRUE(first);
  // Sign-in returns the whole row, including the password hash and the TOTP columns that get_user
  // leaves out.
  EXPECT_EQ(keys_of(*first), (std::vector<std::string>{"user_id", "username", "password_hash", "email", "created_at",
                                                       "last_login", "totp_secret", "totp_enabled"}));
  // The returned record holds the value from before this sign-in, while the table already has the
  // new stamp. A caller can thus show the previous visit.
  EXPECT_TRUE(first->at("last_login").is_null());
  auto stamped = db.get_user(id)->at("last_login");
  ASSERT_TRUE(stamped.is_string());

  // Mark the first sign-in as older, so the next one is told apart.
  sql_exec("UPDATE users SET last_login = '2020-01-02 03:04:05' WHERE user_id = ?", {id});
  EXPECT_FALSE(db.verify_login("dave", "bad"));
  // A failed attempt must not move the stamp.
  EXPECT_EQ(db.get_user(id)->at("last_login"), "2020-01-02 03:04:05");
  auto second = db.verify_login("dave", "pw");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at("last_login"), "2020-01-02 03:04:05");
  // Stamps have a fixed width with the year first, so comparing them as text compares them in
  // time.
  EXPECT_GT(db.get_user(id)->at("last_login").get<std::string>(), "2020-01-02 03:04:05");
}

TEST_F(UsersTest, SharedEmailSignsInOnlyTheOldestAccount) {
  db.create_user("first", "one", "shared@example.com");
  db.create_user("second", "two", "shared@example.com");
  EXPECT_EQ(db.verify_login("shared@example.com", "one")->at("username"), "first");
  // Only the oldest account with the address is checked. The second password is right for its own
  // account but is not tried there; that user can still sign in by name.
  EXPECT_FALSE(db.verify_login("shared@example.com", "two"));
  EXPECT_TRUE(db.verify_login("second", "two"));
}

TEST_F(UsersTest, LegacyDigestSignsInUntilThePasswordChanges) {
  // SHA-256 of "secret".
  const std::string digest = "2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b";
  struct Case {
    std::string stored, password;
    bool ok;
  };
  // The last column tells whether sign-in succeeds. An upper-case digest is not recognised, and a
  // stored text that is no hash is not compared with the password as plain text.
  const Case cases[] = {
      {digest, "secret", true},
      {digest, "Secret", false},
      {digest, "", false},
      {"2BB55716C50F5EA36B72593E691495A358154FF7F9628F40D2967FAF59F99F55", "secret", false},  // neither form
      {"not a hash", "not a hash", false},
      {"", "", false},
  };
  int64_t id = db.create_user("legacy", "unused");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + " / " + c.password);
    // Written directly, since create_user and update_password store the Argon2id form.
    sql_exec("UPDATE users SET password_hash = ? WHERE user_id = ?", {c.stored, id});
    EXPECT_EQ(db.verify_login("legacy", c.password).has_value(), c.ok);
  }

  // Restore a working digest, as the last case left a different value behind.
  sql_exec("UPDATE users SET password_hash = ? WHERE user_id = ?", {digest, id});
  ASSERT_TRUE(db.update_password(id, "fresh"));
  EXPECT_EQ(stored_hash(id).rfind("$argon2id$", 0), 0u);
  EXPECT_FALSE(db.verify_login("legacy", "secret"));
  EXPECT_TRUE(db.verify_login("legacy", "fresh"));
}

TEST_F(UsersTest, PasswordChangeKeepsOtherColumns) {
  int64_t id = db.create_user("erin", "old");
  db.set_totp_secret(id, "JBFHX9CSUMMI2IFV");
  db.enable_totp(id);
  // Signing in first fills last_login, so the comparison below covers a real stamp and not just a
  // null.
  db.verify_login("erin", "old");
  auto before = db.get_user(id);
  ASSERT_TRUE(db.update_password(id, "new"));
  EXPECT_EQ(*db.get_user(id), *before);
  // get_user does not return the TOTP columns, so they are compared separately.
  EXPECT_EQ(db.get_totp_secret(id), "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(sql_value("SELECT totp_enabled FROM users WHERE user_id = ?", {id}), 1);
  EXPECT_FALSE(db.verify_login("erin", "old"));
  EXPECT_TRUE(db.verify_login("erin", "new"));
}

TEST_F(UsersTest, UnknownIdsChangeNothing) {
  db.create_user("frank", "pw");
  // Unknown ids are reported by a false or empty result, not by an exception.
  EXPECT_FALSE(db.update_password(999, "x"));
  EXPECT_FALSE(db.delete_user(999));
  EXPECT_FALSE(db.set_totp_secret(999, "ABC"));
  EXPECT_FALSE(db.enable_totp(999));
  EXPECT_FALSE(db.get_user(999));
  EXPECT_FALSE(db.get_totp_secret(999));
  EXPECT_FALSE(db.get_totp_secret_by_username("nobody"));
  EXPECT_EQ(db.get_all_users().size(), 1u);
}

TEST_F(UsersTest, ListsNewestFirstAndIdsAreNeverReused) {
  EXPECT_TRUE(db.get_all_users().empty());
  int64_t a = db.create_user("a", "pw");
  int64_t b = db.create_user("b", "pw");
  int64_t c = db.create_user("c", "pw");
  // Gives ids 1, 2 and 3 the dates 2024-01-01 to 2024-01-03, because three quick creations could
  // share one second. This relies on single-digit ids, which a fresh database hands out.
  sql_exec("UPDATE users SET created_at = '2024-01-0' || user_id || ' 00:00:00'");
  std::vector<int64_t> order;
  for (const auto& u : db.get_all_users()) order.push_back(u.at("user_id").get<int64_t>());
  EXPECT_EQ(order, (std::vector<int64_t>{c, b, a}));

  // Deletes the highest id on purpose: a plain SQLite row id would be the current maximum plus one
  // and so hand out the same number again.
  ASSERT_TRUE(db.delete_user(c));
  EXPECT_GT(db.create_user("d", "pw"), c);
}

TEST_F(UsersTest, DeletingAnAccountRemovesItsCamerasAndTheirLog) {
  int64_t owner = db.create_user("owner", "pw");
  int64_t other = db.create_user("other", "pw");
  // Fixed camera ids let the log rows below refer to them: camera 1 and its row must go with the
  // owner, camera 2 and its row must stay.
  sql_exec("INSERT INTO cameras (camera_id, user_id, name) VALUES (1, ?, 'gate'), (2, ?, 'yard')", {owner, other});
  sql_exec("INSERT INTO plate_logs (log_id, camera_id, plate_number) VALUES ('1_1', 1, 'A'), ('1_2', 2, 'B')");
  ASSERT_TRUE(db.delete_user(owner));
  EXPECT_EQ(sql_value("SELECT group_concat(name) FROM cameras"), "yard");
  EXPECT_EQ(sql_value("SELECT group_concat(log_id) FROM plate_logs"), "1_2");
}

TEST_F(UsersTest, TotpSecretIsEncryptedAtRestAndReadsBackIntact) {
  int64_t id = db.create_user("gina", "pw");
  // The trailing blank and the non-ASCII letter show that secrets are neither trimmed nor altered.
  const std::string secrets[] = {"JBFHX9CSUMMI2IFV", "", "\u00fcnicode secret with spaces "};
  std::set<std::string> stored_forms;
  for (const auto& secret : secrets) {
    SCOPED_TRACE(secret);
    ASSERT_TRUE(db.set_totp_secret(id, secret));
    auto raw = raw_secret(id).get<std::string>();
    EXPECT_TRUE(SecretBox::is_sealed(raw));
    // Searching for an empty text succeeds at position 0, so this check makes sense only for a
    // secret with content.
    if (!secret.empty()) {
      EXPECT_EQ(raw.find(secret), std::string::npos);
    }
    stored_forms.insert(raw);
    EXPECT_EQ(db.get_totp_secret(id), secret);
    auto rec = db.get_totp_secret_by_username(" GINA ");
    ASSERT_TRUE(rec);
    EXPECT_EQ(*rec, (Record{{"user_id", id}, {"totp_secret", secret}, {"totp_enabled", 0}}));
  }
  EXPECT_EQ(stored_forms.size(), 3u);

  // The generated key is owner-only and serves a second object on the same file.
  struct stat st{};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ALPRDatabase reopened(db.db_path);
  // The loop stored the third secret last, so that is the one the second object must open.
  EXPECT_EQ(reopened.get_totp_secret(id), secrets[2]);
}

TEST_F(UsersTest, PlainSecretsFromOlderVersionsReadBackUnchanged) {
  int64_t id = db.create_user("hank", "pw");
  // Plant an unsealed value directly, since set_totp_secret would seal it.
  sql_exec("UPDATE users SET totp_secret = 'PLAINBASE32SECRET', totp_enabled = 1 WHERE user_id = ?", {id});
  EXPECT_EQ(db.get_totp_secret(id), "PLAINBASE32SECRET");
  EXPECT_EQ(db.get_totp_secret_by_username("hank")->at("totp_secret"), "PLAINBASE32SECRET");
  // Reading plain values needs no key, so none is created.
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(UsersTest, TotpEnrolmentFlag) {
  int64_t id = db.create_user("ivy", "pw");
  auto flag = [&] { return db.get_totp_secret_by_username("ivy")->at("totp_enabled"); };
  EXPECT_TRUE(db.enable_totp(id));  // no secret needed
  EXPECT_EQ(flag(), 1);
  EXPECT_TRUE(db.get_totp_secret_by_username("ivy")->at("totp_secret").is_null());
  // Storing a secret clears the flag, so a replaced secret must be confirmed by enable_totp again.
  EXPECT_TRUE(db.set_totp_secret(id, "NEWSECRET"));  // pending again
  EXPECT_EQ(flag(), 0);
  EXPECT_TRUE(db.enable_totp(id));
  EXPECT_EQ(flag(), 1);
  // The TOTP columns play no part in signing in.
  EXPECT_TRUE(db.verify_login("ivy", "pw"));
}

// Each time step is accepted once, and never one before the last accepted.
TEST_F(UsersTest, TotpStepsAreAcceptedOnlyForward) {
  const int64_t id = db.create_user("jo", "pw");
  // The last accepted step moves 5, 7, 8. Step 6 was never used, yet it is refused because 7 has
  // already been accepted.
  const std::pair<int64_t, bool> steps[] = {{5, true}, {5, false}, {4, false}, {7, true}, {6, false}, {8, true}};
  for (const auto& [step, accepted] : steps) EXPECT_EQ(db.accept_totp_step(id, step), accepted) << step;
  EXPECT_TRUE(db.set_totp_secret(id, "NEWSECRET"));
  EXPECT_FALSE(db.accept_totp_step(id, 8)) << "a new secret does not reopen a step";
  // Step 9 is above any accepted so far; it fails because no such user exists.
  EXPECT_FALSE(db.accept_totp_step(999, 9));
}

TEST_F(UsersTest, ConfiguredKeyIsUsedAndAWrongOneIsRefused) {
  int64_t id = db.create_user("jack", "pw");
  {
    // The database object was built with the variable unset, so the key is looked up when a secret
    // is used, not at construction.
    ScopedEnv key("KORVANE_SECRET_KEY", std::string(64, 'a'));
    ASSERT_TRUE(db.set_totp_secret(id, "SECRETA"));
    EXPECT_EQ(db.get_totp_secret(id), "SECRETA");
  }
  EXPECT_FALSE(fs::exists(key_file()));
  {
    ScopedEnv key("KORVANE_SECRET_KEY", std::string(64, 'b'));
    // A value sealed under another key raises an error instead of giving back wrong text.
    EXPECT_THROW(db.get_totp_secret(id), SecretBoxError);
  }
  // Unset: no key file exists yet, so the sealed value cannot be read.
  EXPECT_THROW(db.get_totp_secret(id), SecretBoxError);
  // A failed read must not create a key file: a new key could not open the existing value.
  EXPECT_FALSE(fs::exists(key_file()));
  {
    ScopedEnv key("KORVANE_SECRET_KEY", "not a key");
    try {
      db.set_totp_secret(id, "X");
      ADD_FAILURE() << "malformed key accepted";
    } catch (const SecretBoxError& e) {
      EXPECT_NE(std::string(e.what()).find("KORVANE_SECRET_KEY is malformed"), std::string::npos);
      // The message names the variable but must not repeat its content, which may be a mistyped
      // key.
      EXPECT_EQ(std::string(e.what()).find("not a key"), std::string::npos);
    }
  }
  ScopedEnv key("KORVANE_SECRET_KEY", std::string(64, 'a'));
  // With the first key back, the old secret is still there: the refused write of "X" did not
  // replace it.
  EXPECT_EQ(db.get_totp_secret(id), "SECRETA");
}

}  // namespace
}  // namespace korvane
