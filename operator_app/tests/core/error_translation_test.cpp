// Validation details as the server sends them: each entry's text keeps the
// rejected input whatever its JSON type, a null included; only an entry
// without "input" has no "(got: …)".
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "core/error_translation.h"

using namespace korvane::app;

class ErrorTranslationTest : public QObject {
  Q_OBJECT

 private slots:
  void validationDetailText_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("text");
    const QByteArray head = R"("type":"t","loc":["body","plate_number"],"msg":"Field required")";
    QTest::newRow("null input") << "{" + head + R"(,"input":null})" << "plate_number: Field required (got: null)";
    QTest::newRow("no input") << "{" + head + "}" << "plate_number: Field required";
    QTest::newRow("empty text") << "{" + head + R"(,"input":""})" << "plate_number: Field required (got: )";
    QTest::newRow("number") << "{" + head + R"(,"input":5})" << "plate_number: Field required (got: 5)";
    QTest::newRow("false") << "{" + head + R"(,"input":false})" << "plate_number: Field required (got: false)";
    QTest::newRow("object") << "{" + head + R"(,"input":{"a":null}})"
                            << "plate_number: Field required (got: {\"a\":null})";
  }

  void validationDetailText() {
    QFETCH(QByteArray, entry);
    QFETCH(QString, text);
    const QJsonDocument body = QJsonDocument::fromJson("{\"detail\":[" + entry + "]}");
    QVERIFY(body.isObject());
    const auto details = error_translation::extractServerValidationErrors(body.object());
    QCOMPARE(details.size(), 1);
    QCOMPARE(details.first().displayText(), text);
    // The same text inside the 422 failure the request raises.
    const ApiErrorPtr e = error_translation::handleStatusCodeError(422, body.object());
    QVERIFY(e->displayText().endsWith("\nErrors:\n" + text));
  }
};

QTEST_GUILESS_MAIN(ErrorTranslationTest)
#include "error_translation_test.moc"
