// The alert-configuration and watchlist holders against the real server:
// add, duplicate, bulk import, edit with a cleared label, remove, plates
// that need encoding in the path, and the alert switch and mode.
#include <QJsonArray>
#include <QTest>

#include "core/api_exceptions.h"
#include "features/watchlist/alert_config_state.h"
#include "features/watchlist/watchlist_state.h"
#include "support/signed_in.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

ErrorPtr run(const std::function<void(WatchlistNotifier::Completion)>& call) {
  auto r = await<Done>([&](auto done) {
    call([done](ErrorPtr e) { e ? done(e) : done(Done{}); });
  });
  return r.ok() ? nullptr : r.error();
}

const WatchlistEntry* find(const WatchlistNotifier& list, const QString& plate) {
  for (const WatchlistEntry& e : list.value()->entries)
    if (e.plateNumber == plate) return &e;
  return nullptr;
}

QStringList heldPlates(const WatchlistNotifier& list) {
  QStringList out;
  for (const WatchlistEntry& e : list.value()->entries) out << e.plateNumber;
  out.sort();
  return out;
}

}  // namespace

class WatchlistITest : public QObject {
  Q_OBJECT
  ServerProcess server_;
  std::unique_ptr<SignedInClient> app_;

 private slots:
  void initTestCase() {
    QVERIFY2(server_.start(), qPrintable(server_.log()));
    app_ = std::make_unique<SignedInClient>();
    QVERIFY(app_->signInService(server_));
  }

  void addDuplicateBulkEditRemove() {
    WatchlistNotifier list(app_->api());
    QVERIFY(waitFor([&] { return list.status() == StateHolderBase::Status::Data; }));
    QCOMPARE(list.value()->total, 0);

    // Add: 201, then the reload holds the cleaned plate with its label.
    QVERIFY(!run([&](auto done) { list.addPlate("abc123", QString("Stolen"), QString("blue"), done); }));
    QCOMPARE(list.status(), StateHolderBase::Status::Data);
    QCOMPARE(list.value()->total, 1);
    const WatchlistEntry added = list.value()->entries.at(0);
    QCOMPARE(added.plateNumber, QStringLiteral("ABC123"));
    QCOMPARE(added.label, std::optional<QString>("Stolen"));
    QVERIFY(added.addedAt && added.addedAt->size() == 19);

    // The same plate in another spelling: 409 with the server's text.
    ErrorPtr dup = run([&](auto done) { list.addPlate("Abc123", std::nullopt, std::nullopt, done); });
    QVERIFY(dup);
    QVERIFY(dynamic_cast<const ConflictException*>(apiExceptionOf(dup)));
    QCOMPARE(apiErrorMessage(dup), QStringLiteral("Plate 'ABC123' already in watchlist"));
    QVERIFY(dup->displayText().contains("Plate 'ABC123' already in watchlist"));
    QCOMPARE(list.value()->total, 1);

    // Bulk: listed plates and repeats inside the request are skipped.
    QJsonArray plates;
    for (const char* p : {"ABC123", "NEW1", "NEW2", "NEW1"}) plates.append(QJsonObject{{"plate_number", p}});
    auto bulk = await<BulkAddResult>([&](auto done) { list.bulkAdd(plates, done); });
    QVERIFY(bulk.ok());
    QCOMPARE(bulk.value().added, (QStringList{"NEW1", "NEW2"}));
    QCOMPARE(bulk.value().skippedDuplicates, (QStringList{"ABC123", "NEW1"}));
    QCOMPARE(bulk.value().addedCount, 2);
    QCOMPARE(list.value()->total, 3);

    // Edit: an empty label clears the stored one, a null note keeps it.
    QVERIFY(!run([&](auto done) { list.updateEntry("ABC123", QString(""), std::nullopt, done); }));
    QCOMPARE(find(list, "ABC123")->label, std::optional<QString>(""));
    QCOMPARE(find(list, "ABC123")->notes, std::optional<QString>("blue"));
    list.refresh();
    QVERIFY(waitFor([&] { return list.status() == StateHolderBase::Status::Data; }));
    QCOMPARE(find(list, "ABC123")->label, std::optional<QString>(""));  // the server stored the clearing
    QCOMPARE(find(list, "ABC123")->notes, std::optional<QString>("blue"));

    // Remove, and a second remove of the same plate is refused.
    QVERIFY(!run([&](auto done) { list.deletePlate("ABC123", done); }));
    QCOMPARE(list.value()->total, 2);
    QVERIFY(!find(list, "ABC123"));
    ErrorPtr gone = run([&](auto done) { list.deletePlate("ABC123", done); });
    QVERIFY(failure_cast<ServerException>(gone));
    QCOMPARE(gone->displayText(), QStringLiteral("Plate 'ABC123' not found in watchlist"));
    QCOMPARE(list.value()->total, 2);
  }

  void platesThatNeedEncodingReachTheirOwnEntry() {
    WatchlistNotifier list(app_->api());
    QVERIFY(waitFor([&] { return list.status() == StateHolderBase::Status::Data; }));
    // Each tricky plate next to the plate a raw path would hit instead.
    const QStringList tricky = {"AB 12", "A/B", "X%20Y", "WHO?", "NO#1", QString::fromUtf8("straße 1")};
    const QStringList decoys = {"A", "X Y", "WHO", "NO"};
    for (const QString& p : tricky + decoys)
      QVERIFY2(!run([&](auto done) { list.addPlate(p, std::nullopt, std::nullopt, done); }), qPrintable(p));
    const QStringList before = heldPlates(list);
    QVERIFY2(before.contains(QString::fromUtf8("STRASSE 1")), qPrintable(before.join('|')));

    for (const QString& typed : tricky) {
      const QString plate = typed.toUpper();  // as the server stored it
      QVERIFY2(find(list, plate), qPrintable(plate));
      QVERIFY2(!run([&](auto done) { list.updateEntry(plate, QString("tagged"), std::nullopt, done); }),
               qPrintable(plate));
      list.refresh();
      QVERIFY(waitFor([&] { return list.status() == StateHolderBase::Status::Data; }));
      QCOMPARE(find(list, plate)->label, std::optional<QString>("tagged"));
      QVERIFY2(!run([&](auto done) { list.deletePlate(plate, done); }), qPrintable(plate));
    }
    list.refresh();
    QVERIFY(waitFor([&] { return list.status() == StateHolderBase::Status::Data; }));
    QStringList expected = decoys + QStringList{"NEW1", "NEW2"};
    expected.sort();
    QCOMPARE(heldPlates(list), expected);  // only the tricky plates went
    for (const QString& d : decoys) QCOMPARE(find(list, d)->label, std::nullopt);
  }

  void alertSwitchAndModeReadBack() {
    AlertConfigNotifier config(app_->api());
    QVERIFY(waitFor([&] { return config.status() == StateHolderBase::Status::Data; }));
    QCOMPARE(*config.value(), (AlertConfig{"blacklist", true}));  // the server's default

    QVERIFY(!run([&](auto done) { config.setMode("whitelist", done); }));
    QVERIFY(!run([&](auto done) { config.setActive(false, done); }));
    QCOMPARE(*config.value(), (AlertConfig{"whitelist", false}));
    {
      AlertConfigNotifier fresh(app_->api());  // what the server now holds
      QVERIFY(waitFor([&] { return fresh.status() == StateHolderBase::Status::Data; }));
      QCOMPARE(*fresh.value(), (AlertConfig{"whitelist", false}));
    }

    // A refused mode: the error reaches the caller, the held value is the
    // server's.
    ErrorPtr refused = run([&](auto done) { config.setMode("greylist", done); });
    QVERIFY(refused);
    QCOMPARE(apiErrorMessage(refused), QStringLiteral("mode must be 'blacklist' or 'whitelist'"));
    QCOMPARE(config.status(), StateHolderBase::Status::Data);
    QCOMPARE(*config.value(), (AlertConfig{"whitelist", false}));
    QVERIFY(waitFor([&] { return config.changesInFlight() == 0; }));

    QVERIFY(!run([&](auto done) { config.setActive(true, done); }));
    QVERIFY(!run([&](auto done) { config.setMode("blacklist", done); }));
    AlertConfigNotifier fresh(app_->api());
    QVERIFY(waitFor([&] { return fresh.status() == StateHolderBase::Status::Data; }));
    QCOMPARE(*fresh.value(), (AlertConfig{"blacklist", true}));
  }
};

QTEST_GUILESS_MAIN(WatchlistITest)
#include "watchlist_itest.moc"
