// Where the automatic sign-in's credentials come from: the settings file,
// "admin" by default, the environment over both.
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "core/service_credentials.h"

using namespace korvane::app;

// Each row of sources_data() gives the file and environment inputs, then the expected pair. An
// empty input means the key or variable is left out altogether, not set to an empty value.
class ServiceCredentialsTest : public QObject {
  Q_OBJECT

 private slots:
  void sources_data() {
    QTest::addColumn<QString>("fileUser");
    QTest::addColumn<QString>("filePassword");
    QTest::addColumn<QString>("envUser");
    QTest::addColumn<QString>("envPassword");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // Only the user name has a default; the password stays empty when no source gives one.
    QTest::newRow("nothing set") << "" << "" << "" << "" << "admin" << "";
    QTest::newRow("settings file") << "ops" << "pw1" << "" << "" << "ops" << "pw1";
    QTest::newRow("environment wins") << "ops" << "pw1" << "root" << "pw2" << "root" << "pw2";
    // The two fields are resolved separately: the password comes from the environment while the
    // name still falls back to "admin".
    QTest::newRow("password from env only") << "" << "" << "" << "pw3" << "admin" << "pw3";
  }

  void sources() {
    QFETCH(QString, fileUser);
    QFETCH(QString, filePassword);
    QFETCH(QString, envUser);
    QFETCH(QString, envPassword);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QTemporaryDir dir;
    // A new folder for each row, so no settings carry over.
    const QString path = dir.path() + "/operator.ini";
    {
      // Destroying s at the end of this scope flushes the file before load() opens it.
      QSettings s(path, QSettings::IniFormat);
      if (!fileUser.isEmpty()) s.setValue("service/username", fileUser);
      if (!filePassword.isEmpty()) s.setValue("service/password", filePassword);
    }
    QProcessEnvironment env;
    if (!envUser.isEmpty()) env.insert("ADMIN_USERNAME", envUser);
    if (!envPassword.isEmpty()) env.insert("ADMIN_PASSWORD", envPassword);
    const ServiceCredentials c = ServiceCredentials::load(path, env);
    QCOMPARE(c.username, user);
    QCOMPARE(c.password, password);
  }
};

QTEST_GUILESS_MAIN(ServiceCredentialsTest)
#include "service_credentials_test.moc"
