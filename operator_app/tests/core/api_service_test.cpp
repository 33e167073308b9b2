// The envelope reader and the user texts of failures.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "core/api_exceptions.h"
#include "core/api_service.h"

using namespace korvane::app;

// Inputs are written out by hand and passed straight to the functions under test, so no server is
// needed.
class ApiServiceTest : public QObject {
  Q_OBJECT

 private slots:
  // Only a JSON true in "success" leads to the content; otherwise the row expects the text of
  // "error_msg", or "Request failed" when that is null or absent.
  void unwrap_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");  // content as JSON, or the failure's display text
    QTest::newRow("content") << QByteArray(R"({"success":true,"content":{"a":1},"error_msg":null})") << true
                             << R"({"a":1})";
    // Success without content is still a success: missing and null both read as an empty object,
    // so callers get an object to look into.
    QTest::newRow("no content") << QByteArray(R"({"success":true})") << true << "{}";
    QTest::newRow("null content") << QByteArray(R"({"success":true,"content":null})") << true << "{}";
    QTest::newRow("miss") << QByteArray(R"({"success":false,"content":null,"error_msg":"Camera not found"})") << false
                          << "Camera not found";
    QTest::newRow("null error") << QByteArray(R"({"success":false,"error_msg":null})") << false << "Request failed";
    QTest::newRow("no success") << QByteArray(R"({"error_msg":"Odd"})") << false << "Odd";
    // The text "true" is not a boolean and counts as a refusal, even though content is present.
    QTest::newRow("success not bool") << QByteArray(R"({"success":"true","content":{}})") << false
                                      << "Request failed";
    // Malformed answers carry the "Exception: " prefix, which sets them apart from refusals, whose
    // text is shown bare.
    QTest::newRow("content a list") << QByteArray(R"({"success":true,"content":[1]})") << false
                                    << "Exception: The server's answer has no content object";
    QTest::newRow("not an object") << QByteArray("[1,2]") << false
                                   << "Exception: The server's answer could not be read";
  }

  void unwrap() {
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    // A QJsonDocument holds an object or an array, so anything that is not an object is passed on
    // as an array value; "[1,2]" takes that way.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QJsonValue value = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    auto r = ApiService::_unwrap(value);
    QCOMPARE(r.ok(), ok);
    // Compact output has no whitespace, so the expected text must be written without any, as in
    // {"a":1}.
    if (ok)
      QCOMPARE(QString::fromUtf8(QJsonDocument(r.value()).toJson(QJsonDocument::Compact)), expected);
    else
      QCOMPARE(r.error()->displayText(), expected);
  }

  void userTexts() {
    // A transport failure with its typed error, one without, a server
    // refusal, a plain failure.
    auto typed = std::make_shared<UnauthorizedException>(QStringLiteral("Invalid username/email or password"), 401);
    TransportException withError(TransportException::Kind::BadResponse, typed->message(), typed, "POST",
                                 "/api/auth/user_login", TransportException::Response{401, {}});
    QCOMPARE(apiErrorMessage(withError), QStringLiteral("Invalid username/email or password"));
    // Neither a message nor a typed error is given, which leaves only the general text.
    TransportException bare(TransportException::Kind::Unknown, std::nullopt, nullptr, "GET", "/", std::nullopt);
    QCOMPARE(apiErrorMessage(bare), QStringLiteral("An unexpected error occurred"));
    QCOMPARE(apiErrorMessage(ServerException(QStringLiteral("Not found"))), QStringLiteral("Not found"));
    // A plain failure keeps its prefix here, while the ServerException above gives its message
    // alone.
    QCOMPARE(apiErrorMessage(PlainException(QStringLiteral("No token received from login"))),
             QStringLiteral("Exception: No token received from login"));
    // This text differs from the general one above by its prefix and its final full stop.
    QCOMPARE(api_errors::unknown()->displayText(), QStringLiteral("ApiException: An unexpected error occurred."));
    QVERIFY(!api_errors::unknown()->statusCode());
  }
};

QTEST_GUILESS_MAIN(ApiServiceTest)
#include "api_service_test.moc"
