// Reading the alert-rule answers into their records, and what the watchlist
// screen computes from them: search, pages, dates, bulk text, toast texts.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "features/watchlist/watchlist_logic.h"
#include "features/watchlist/watchlist_records.h"

using namespace korvane::app;
using namespace korvane::app::watchlist;

namespace {

// Text that fails to parse comes back as an empty object, so a typo in a literal behaves like "{}"
// instead of stopping the test here.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// Label and notes default to absent, which the search cases need in order to tell "no label" from
// an empty one. The added date is the same for all entries made here.
WatchlistEntry entry(qint64 id, const QString& plate, std::optional<QString> label = std::nullopt,
                     std::optional<QString> notes = std::nullopt) {
  return WatchlistEntry{id, plate, std::move(label), std::move(notes), QStringLiteral("2026-03-01 10:00:00")};
}

// Reduces a list to its plate numbers in order, so one comparison checks both which entries came
// through and how they are sorted.
QStringList plates(const QList<WatchlistEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.plateNumber;
  return out;
}

}  // namespace

// Qt Test runs the private slots one after another. A slot with a "_data" partner runs once per
// row of that partner, and QFETCH and QTEST read the row's columns by name.
class WatchlistRecordsTest : public QObject {
  Q_OBJECT

 private slots:
  // Rows with ok = false leave mode and active blank, because alertConfig() returns before it
  // compares them.
  void alertConfig_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("active");
    QTest::newRow("empty") << QByteArray("{}") << true << "blacklist" << false;
    // 2 is a whole number and so is accepted, yet it reads as off: being non-zero is not enough to
    // count as active.
    QTest::newRow("whitelist, 2") << QByteArray(R"({"mode":"whitelist","active":2})") << true << "whitelist" << false;
    QTest::newRow("on") << QByteArray(R"({"mode":"blacklist","active":1})") << true << "blacklist" << true;
    QTest::newRow("null mode") << QByteArray(R"({"mode":null,"active":null})") << true << "blacklist" << false;
    // A mode outside the two usual ones passes through unchanged. It is neither refused nor
    // replaced by the default.
    QTest::newRow("odd mode kept") << QByteArray(R"({"mode":"greylist","active":0})") << true << "greylist" << false;
    // A wrong JSON type refuses the whole answer. true, "1" and 1.5 are not converted to 1,
    // whereas null in the row "null mode" counts as missing.
    QTest::newRow("boolean active") << QByteArray(R"({"active":true})") << false << "" << false;
    QTest::newRow("text active") << QByteArray(R"({"active":"1"})") << false << "" << false;
    QTest::newRow("fraction active") << QByteArray(R"({"active":1.5})") << false << "" << false;
    QTest::newRow("numeric mode") << QByteArray(R"({"mode":3})") << false << "" << false;
  }
  void alertConfig() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, ok);
    auto r = AlertConfig::fromJson(QJsonDocument::fromJson(answer).object());
    QCOMPARE(r.ok(), ok);
    // A refused answer holds no value to compare, so the row ends here. Its error must be one that
    // is not retried, since asking again would bring the same malformed answer.
    if (!ok) {
      QVERIFY(!r.error()->retryable());
      return;
    }
    QTEST(r.value().mode, "mode");
    QTEST(r.value().active, "active");
  }

  void alertConfigCopyWith() {
    const AlertConfig c{QStringLiteral("blacklist"), true};
    // nullopt means "keep the held field". The parentheses around AlertConfig{...} are needed
    // because the macro would otherwise split its arguments at the comma inside the braces.
    QCOMPARE(c.copyWith(QStringLiteral("whitelist"), std::nullopt), (AlertConfig{QStringLiteral("whitelist"), true}));
    QCOMPARE(c.copyWith(std::nullopt, false), (AlertConfig{QStringLiteral("blacklist"), false}));
    QCOMPARE(c.copyWith(std::nullopt, std::nullopt), c);
  }

  void watchlistAnswer() {
    auto s = WatchlistState::fromJson(json(R"({"entries":[
        {"id":2,"plate_number":"B2","label":"Stolen","notes":null,"added_at":"2026-03-02 08:00:00"},
        {"id":1,"plate_number":"A1"}]})"));
    QVERIFY(s.ok());
    QCOMPARE(s.value().total, 2);  // no "total": the number of entries
    // The order of the answer is kept: B2 stays ahead of A1 although its id is higher.
    QCOMPARE(plates(s.value().entries), (QStringList{"B2", "A1"}));
    QCOMPARE(s.value().entries[0].label, std::optional<QString>("Stolen"));
    // An explicit null (notes of B2) and a key that is not there (added_at of A1) both end up as
    // nullopt.
    QCOMPARE(s.value().entries[0].notes, std::nullopt);
    QCOMPARE(s.value().entries[1].addedAt, std::nullopt);

    auto kept = WatchlistState::fromJson(json(R"({"entries":[{"id":1,"plate_number":"A1"}],"total":40})"));
    QVERIFY(kept.ok());
    QCOMPARE(kept.value().total, 40);  // the server's number, even when it differs

    // One bad entry refuses the whole list rather than being skipped. Id and plate number are
    // required, label is optional but must be text when present, and a total that is present must
    // be a number.
    for (const char* bad : {R"({})", R"({"entries":{}})", R"({"entries":[{"plate_number":"A"}]})",
                            R"({"entries":[{"id":"1","plate_number":"A"}]})", R"({"entries":[{"id":1}]})",
                            R"({"entries":[{"id":1,"plate_number":"A","label":5}]})",
                            R"({"entries":[],"total":"3"})", R"({"entries":[7]})"}) {
      auto r = WatchlistState::fromJson(json(bad));
      QVERIFY2(!r.ok(), bad);
      QVERIFY(!r.error()->retryable());
    }
  }

  void bulkAnswer() {
    auto r = BulkAddResult::fromJson(json(R"({"added":["A","B"],"skipped_duplicates":["C"],"added_count":2})"));
    QVERIFY(r.ok());
    QCOMPARE(r.value().added, (QStringList{"A", "B"}));
    QCOMPARE(r.value().skippedDuplicates, (QStringList{"C"}));
    QCOMPARE(r.value().addedCount, 2);
    // Null and missing lists both read as empty, and a missing count reads as 0.
    auto empty = BulkAddResult::fromJson(json(R"({"added":null})"));
    QVERIFY(empty.ok());
    QVERIFY(empty.value().added.isEmpty() && empty.value().skippedDuplicates.isEmpty());
    QCOMPARE(empty.value().addedCount, 0);
    // A single element that is not text fails the answer, as does plain text where a list belongs.
    QVERIFY(!BulkAddResult::fromJson(json(R"({"added":["A",1]})")).ok());
    QVERIFY(!BulkAddResult::fromJson(json(R"({"skipped_duplicates":"A"})")).ok());
  }

  void search() {
    const QList<WatchlistEntry> all = {entry(1, "ABC123", "Stolen car"), entry(2, "XYZ789", std::nullopt, "blue van"),
                                       entry(3, "abc999"), entry(4, "QQQ111", "", "")};
    // An empty search keeps all entries in their order, including the one whose label and notes
    // are empty texts.
    QCOMPARE(plates(filterEntries(all, "")), (QStringList{"ABC123", "XYZ789", "abc999", "QQQ111"}));
    // Lower-case search finds upper-case plates, labels and notes, but not a
    // plate stored in lower case.
    QCOMPARE(plates(filterEntries(all, "abc")), (QStringList{"ABC123"}));
    QCOMPARE(plates(filterEntries(all, "stolen")), (QStringList{"ABC123"}));
    QCOMPARE(plates(filterEntries(all, "van")), (QStringList{"XYZ789"}));
    // Not trimmed: a blank is part of the search.
    QCOMPARE(plates(filterEntries(all, " car")), (QStringList{"ABC123"}));
    QCOMPARE(plates(filterEntries(all, "none")), QStringList());
  }

  void paging_data() {
    // Pages are counted from 1 and hold 15 entries. "from" is the index of the first entry on the
    // page and "to" is one past its last.
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    // An empty list still has one page, with the empty range 0 to 0, so page 1 is valid even
    // without entries.
    QTest::newRow("empty") << 0 << 1 << 1 << 1 << 0 << 0;
    QTest::newRow("15 is one page") << 15 << 1 << 1 << 1 << 0 << 15;
    QTest::newRow("16, page 2") << 16 << 2 << 2 << 2 << 15 << 16;
    QTest::newRow("clamped down") << 15 << 2 << 1 << 1 << 0 << 15;
    // 40 entries need 3 pages (15 + 15 + 10). The requested page 0 is raised to 1 and shows
    // indexes 0 to 14.
    QTest::newRow("clamped up") << 40 << 0 << 3 << 1 << 0 << 15;
    QTest::newRow("last of 40") << 40 << 3 << 3 << 3 << 30 << 40;
    // 200000 entries would fill 13334 pages, but the count stops at 9999. That last page starts at
    // 9998 * 15 = 149970 and ends 15 later, at 149985.
    QTest::newRow("page cap") << 200000 << 9999 << 9999 << 9999 << 149970 << 149985;
  }
  void paging() {
    QFETCH(int, n);
    QFETCH(int, requested);
    const PageView v = pageOf(n, requested);
    QTEST(v.pageCount, "pageCount");
    QTEST(v.page, "page");
    QTEST(v.from, "from");
    QTEST(v.to, "to");
  }

  void addedDate() {
    QCOMPARE(formatAddedDate(std::nullopt), QStringLiteral("—"));
    QCOMPARE(formatAddedDate(QStringLiteral("2026-03-01 23:59:59")), QStringLiteral("2026-03-01"));
    QCOMPARE(formatAddedDate(QStringLiteral("2026-03-01T00:00:01")), QStringLiteral("2026-03-01"));
    // Text that is no date is still cut at a capital T, while text without one is shown whole,
    // blanks included.
    QCOMPARE(formatAddedDate(QStringLiteral("garbageTmore")), QStringLiteral("garbage"));
    QCOMPARE(formatAddedDate(QStringLiteral("not a date")), QStringLiteral("not a date"));
    // A stamp with its own offset is dated on the stored stamps' clock (UTC).
    QCOMPARE(formatAddedDate(QStringLiteral("2026-03-01T23:30:00-02:00")), QStringLiteral("2026-03-02"));
  }

  void bulkText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // Comma and semicolon both separate plates, and duplicates are found after upper-casing, so
    // three spellings leave one plate.
    QTest::newRow("one plate three spellings") << "abc123, ABC123;Abc123" << QStringList{"ABC123"};
    QTest::newRow("separators only") << ",;\n\r\n;;," << QStringList();
    QTest::newRow("pasted lines") << "aa1\r\nbb2\r\n\r\ncc3\r\n" << QStringList{"AA1", "BB2", "CC3"};
    QTest::newRow("blanks inside stay") << " ab 12\tcd ,x" << QStringList{"AB 12\tCD", "X"};
    // A repeated plate keeps its first position: b, a, B, c, A becomes B, A, C.
    QTest::newRow("first kept") << "b\na\nB\nc\nA" << QStringList{"B", "A", "C"};
  }
  void bulkText() {
    QFETCH(QString, text);
    QTEST(parseBulkPlates(text), "expected");
  }

  void texts() {
    // The braces hold the added plates, the skipped plates and the added count, in that order. A
    // count of 0 selects the duplicates text.
    QCOMPARE(bulkToastText({{}, {"A", "B"}, 0}), QStringLiteral("No new plates added (all duplicates)"));
    QCOMPARE(bulkToastText({{"A"}, {}, 1}), QStringLiteral("Added 1 plate"));
    QCOMPARE(bulkToastText({{"A", "B", "C"}, {}, 3}), QStringLiteral("Added 3 plates"));
    QCOMPARE(bulkToastText({{"A", "B", "C"}, {"D", "E"}, 3}), QStringLiteral("Added 3 plates · 2 skipped"));
    QCOMPARE(readyToImportText(1), QStringLiteral("1 plate ready to import"));
    QCOMPARE(readyToImportText(4), QStringLiteral("4 plates ready to import"));
    // Zero takes the plural form, so the singular is chosen for exactly 1.
    QCOMPARE(entryCountText(0), QStringLiteral("0 entries"));
    QCOMPARE(entryCountText(1), QStringLiteral("1 entry"));
    QCOMPARE(entryCountText(12), QStringLiteral("12 entries"));
  }
};

// The GUI-less main creates a core application, so the tests need no display. The moc include
// below it is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(WatchlistRecordsTest)
#include "watchlist_records_test.moc"
