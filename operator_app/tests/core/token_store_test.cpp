// The owner-only token file: modes, atomic replacement, round trips.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/preferences.h"
#include "core/token_store.h"

using namespace korvane::app;

namespace {
// Keeps only the permission bits and drops the file type. If stat fails, the zeroed struct yields
// 0, which matches none of the expected modes.
mode_t modeOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 0777;
}
}  // namespace

// The file store is tested against real files in a fresh temporary folder per slot, while the
// routing in Preferences is tested with in-memory stores.
class TokenStoreTest : public QObject {
  Q_OBJECT

 private slots:
  void modesAndRoundTrip() {
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/cfg/Korvane";
    const QString path = dir + "/tokens.json";
    OwnerOnlyFileStore store(path);
    // Neither the folder nor the file exists yet: reading finds nothing, and the write that
    // follows has to create both levels of folder.
    QVERIFY(!store.read("license_token"));
    QVERIFY(store.write("license_token", "abc"));
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(modeOf(dir), mode_t(0700));
    QCOMPARE(*store.read("license_token"), QStringLiteral("abc"));
    QVERIFY(store.write("user_token", "u1"));
    QVERIFY(store.remove("license_token"));
    QVERIFY(!store.read("license_token"));
    // A second store on the same path has to get the value from disk, which shows that removing
    // one key kept the other.
    QCOMPARE(*OwnerOnlyFileStore(path).read("user_token"), QStringLiteral("u1"));
    // No temporary files left behind.
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"tokens.json"});
  }

  // Starts from a folder at 0755 and a file at 0644, set explicitly so the umask has no say. One
  // write must narrow them to 0700 and 0600.
  void tightensExistingFolderAndFile() {
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/open";
    QVERIFY(QDir().mkpath(dir));
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    const QString path = dir + "/tokens.json";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{}");
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);
    OwnerOnlyFileStore store(path);
    QVERIFY(store.write("license_token", "x"));
    QCOMPARE(modeOf(dir), mode_t(0700));
    QCOMPARE(modeOf(path), mode_t(0600));
  }

  void unreadableFileReadsEmpty() {
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/tokens.json";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not json");
    f.close();
    OwnerOnlyFileStore store(path);
    QVERIFY(!store.read("license_token"));
    // Unparsable content must not block later writes; the store has to be usable again after one.
    QVERIFY(store.write("license_token", "y"));
    QCOMPARE(*store.read("license_token"), QStringLiteral("y"));
  }

  void preferencesRouteTokensToTheProtectedStore() {
    // The first store given to Preferences receives the tokens, the second everything else.
    MemoryTokenStore tokens, plain;
    Preferences prefs(tokens, plain);
    prefs.write(pref_keys::kLicenseToken, "l");
    prefs.write(pref_keys::kUserToken, "u");
    prefs.write(pref_keys::kUsername, "ann");
    prefs.write(pref_keys::kEmail, "a@x");
    QCOMPARE(*tokens.read("license_token"), QStringLiteral("l"));
    QCOMPARE(*tokens.read("user_token"), QStringLiteral("u"));
    // Checks the other direction as well: an ordinary preference must not land among the tokens.
    QVERIFY(!tokens.read("username"));
    QCOMPARE(*plain.read("username"), QStringLiteral("ann"));
    QCOMPARE(*prefs.read(pref_keys::kEmail), QStringLiteral("a@x"));
  }
};

QTEST_GUILESS_MAIN(TokenStoreTest)
#include "token_store_test.moc"
