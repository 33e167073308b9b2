// The snapshot view against a loopback stub: what each answer shows, files
// only through the image-path check, the 10 s refresh, and overlapping
// fetches: an answer is shown unless a newer one was shown already.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPushButton>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "core/image_path.h"
#include "features/cameras/camera_snapshot.h"
#include "support/manual_scheduler.h"
#include "support/stub_http_server.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "ui/app_theme.h"

using namespace korvane::app;
using namespace korvane::app::testing;

namespace {

// The buffer writes straight into out, so the bytes are complete once save returns and no file is
// needed.
QByteArray jpeg(QColor colour) {
  QImage img(64, 36, QImage::Format_RGB32);
  img.fill(colour);
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "JPEG");
  return out;
}

// Wraps a value the way the snapshot route answers. Taking a QJsonValue lets one helper send a
// path, base64 text, an empty string or JSON null.
QByteArray envelope(const QJsonValue& snapshot) {
  QJsonObject content;
  content["snapshot"] = snapshot;
  return QJsonDocument(QJsonObject{{"success", true}, {"content", content}, {"error_msg", QJsonValue()}}).toJson();
}

}  // namespace

class CameraSnapshotTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Handed to ImageFiles as the storage root. The file outside.jpg lies in dir_, two levels above
  // it, so it exists but is not under the root.
  QString root_;
  QString goodFile_;

 private slots:
  // Qt Test runs this once before the other slots. Both files are real JPEGs, so the row for the
  // outside file can fail only because of where the file lies, not because it is missing or
  // broken.
  void initTestCase() {
    root_ = dir_.path() + "/Korvane/captures";
    QVERIFY(QDir().mkpath(root_ + "/Gate"));
    goodFile_ = root_ + "/Gate/snap.jpg";
    QFile f(goodFile_);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(jpeg(Qt::red));
    QFile out(dir_.path() + "/outside.jpg");
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(jpeg(Qt::blue));
  }

  // Qt Test calls answers() once for each row here. The base64 column says whether the view should
  // have read the text as image data instead of a path, and badge whether the live badge shows.
  void answers_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("base64");
    QTest::addColumn<bool>("badge");
    const QString good = QDir(dir_.path()).absolutePath() + "/Korvane/captures/Gate/snap.jpg";
    QTest::newRow("file under the root") << envelope(good) << "picture" << false << true;
    QTest::newRow("file outside the root") << envelope(dir_.path() + "/outside.jpg") << "Failed to load image file"
                                           << false << true;
    QTest::newRow("deleted file") << envelope(root_ + "/Gate/gone.jpg") << "Failed to load image file" << false
                                  << true;
    // A drive-letter path still counts as a path: base64 stays false and the text is the file
    // error, not the display error.
    QTest::newRow("windows path") << envelope("C:\\ProgramData\\Korvane\\captures\\Gate\\snap.jpg")
                                  << "Failed to load image file" << false << true;
    QTest::newRow("base64 jpeg") << envelope(QString::fromLatin1(jpeg(Qt::green).toBase64())) << "picture" << true
                                 << true;
    // Text that does not look like an absolute path is taken for base64. It decodes to no picture,
    // hence the other error text, while the badge still shows because a snapshot was received.
    QTest::newRow("relative path read as data") << envelope("Gate/snap.jpg") << "Failed to display snapshot" << true
                                                << true;
    QTest::newRow("empty text") << envelope("") << "No snapshot available" << false << false;
    QTest::newRow("null") << envelope(QJsonValue()) << "No snapshot available" << false << false;
    // With success false the server's error_msg is shown word for word.
    QTest::newRow("server miss")
        << QByteArray(R"({"success":false,"content":null,"error_msg":"Snapshot not available"})")
        << "Snapshot not available" << false << false;
  }

  void answers() {
    QFETCH(QByteArray, body);
    QFETCH(QString, display);
    QFETCH(bool, base64);
    QFETCH(bool, badge);
    StubHttpServer stub;
    stub.answer("GET", "/api/cameras/snapshot/3", {200, body});
    ManualScheduler scheduler;
    TestApp app(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), {}, scheduler);
    // Set before the view exists, because the view starts its first fetch on its own and the path
    // in the answer is checked against this root.
    app.ctx().shared<ImageFiles>().setStorageRoot(root_);
    CameraSnapshot view(app.ctx(), 3);
    view.resize(384, 216);
    view.show();
    QCOMPARE(view.display(), QString("loading"));
    QVERIFY(waitFor([&] { return !view.isLoading(); }));
    QCOMPARE(view.display(), display);
    QCOMPARE(view.showsLiveBadge(), badge);
    // Compared only where the view holds a snapshot; in the other rows the column has no say.
    if (view.snapshot()) QCOMPARE(view.isBase64(), base64);
    // The retry button accompanies every text and hides only for a picture. isVisibleTo asks about
    // the button relative to the view, whatever the state of the window.
    QCOMPARE(view.retryButton()->isVisibleTo(&view), display != "picture");
  }

  // The view lives on the heap so that the test can delete it while a refresh is still pending.
  void refreshesEveryTenSecondsAndRetries() {
    StubHttpServer stub;
    stub.answer("GET", "/api/cameras/snapshot/3",
                {200, R"({"success":false,"content":null,"error_msg":"Snapshot not available"})"});
    ManualScheduler scheduler;
    TestApp app(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), {}, scheduler);
    app.ctx().shared<ImageFiles>().setStorageRoot(root_);
    auto* view = new CameraSnapshot(app.ctx(), 3);
    QVERIFY(waitFor([&] { return !view->isLoading(); }));
    QCOMPARE(view->display(), QString("Snapshot not available"));
    QCOMPARE(scheduler.requestedDelays(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(10)}));

    // Swapped before the clock moves, so the second fetch gets the picture.
    stub.answer("GET", "/api/cameras/snapshot/3", {200, envelope(goodFile_)});
    scheduler.advance(std::chrono::seconds(10));
    QVERIFY(view->isLoading());  // the picture gives way while fetching
    QVERIFY(waitFor([&] { return !view->isLoading(); }));
    QCOMPARE(view->display(), QString("picture"));
    QCOMPARE(stub.requests().size(), 2);

    // The refresh button fetches at once; the chain goes on.
    QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return stub.requests().size() == 3; }));
    // Still one pending wait: the extra fetch neither cancelled the periodic refresh nor started a
    // second chain beside it.
    QCOMPARE(scheduler.pendingCount(), 1);

    // Destroyed: the pending wait does nothing and nothing is asked any more.
    QPointer<CameraSnapshot> guard(view);
    delete view;
    // Three refresh periods pass, so a surviving chain would show up as a fourth request.
    scheduler.advance(std::chrono::seconds(30));
    spin(100);
    QCOMPARE(stub.requests().size(), 3);
  }

  void overlappingFetchesKeepTheNewestAnswer() {
    StubHttpServer stub;
    ManualScheduler scheduler;
    TestApp app(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), {}, scheduler);
    app.ctx().shared<ImageFiles>().setStorageRoot(root_);
    // The first fetch is slow and answers an older, failing snapshot.
    stub.answer("GET", "/api/cameras/snapshot/3",
                {200, R"({"success":false,"content":null,"error_msg":"Snapshot not available"})", {}, 800});
    CameraSnapshot view(app.ctx(), 3);
    // The first request must have reached the stub before the answer is swapped, or the first
    // fetch would get the picture too.
    QVERIFY(waitFor([&] { return stub.requests().size() == 1; }));
    stub.answer("GET", "/api/cameras/snapshot/3", {200, envelope(goodFile_)});
    // Starts the second fetch without moving the clock, while the 800 ms answer is still out.
    view._refresh();
    QVERIFY(waitFor([&] { return !view.isLoading(); }));
    QCOMPARE(view.display(), QString("picture"));
    spin(1200);  // the slow answer has landed by now
    QCOMPARE(view.display(), QString("picture"));
    // The late failure leaves no error behind either, so it was dropped whole and not just hidden
    // by the picture.
    QCOMPARE(view.error(), std::nullopt);
  }

  // The first answer takes 600 ms and the second 1200 ms. Dropping an answer merely because a
  // newer fetch had begun would leave a slow camera without any picture.
  void answersSlowerThanTheRefreshAreShown() {
    StubHttpServer stub;
    ManualScheduler scheduler;
    TestApp app(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), {}, scheduler);
    app.ctx().shared<ImageFiles>().setStorageRoot(root_);
    // Every answer takes longer than the refresh: the next fetch starts
    // before the previous answer lands.
    stub.answer("GET", "/api/cameras/snapshot/3", {200, envelope(goodFile_), {}, 600});
    CameraSnapshot view(app.ctx(), 3);
    QVERIFY(waitFor([&] { return stub.requests().size() == 1; }));
    stub.answer("GET", "/api/cameras/snapshot/3",
                {200, R"({"success":false,"content":null,"error_msg":"Snapshot not available"})", {}, 1200});
    // The manual clock jumps 10 s at once while the stub's delays run in real time, so the second
    // fetch starts with the first still unanswered.
    scheduler.advance(std::chrono::seconds(10));
    QVERIFY(waitFor([&] { return stub.requests().size() == 2; }));
    // The first answer lands while the second fetch runs: it is shown.
    QVERIFY(waitFor([&] { return view.display() == "picture"; }, 1000));
    QVERIFY(view.showsLiveBadge());
    // The second, newer answer then replaces it.
    QVERIFY(waitFor([&] { return view.display() == "Snapshot not available"; }, 3000));
  }

  void viewRemovedDuringAFetch() {
    StubHttpServer stub;
    stub.answer("GET", "/api/cameras/snapshot/3", {200, envelope(goodFile_), {}, 300});
    ManualScheduler scheduler;
    TestApp app(stub.baseUrl(), QUrl("ws://127.0.0.1:1"), {}, scheduler);
    auto* view = new CameraSnapshot(app.ctx(), 3);
    QVERIFY(waitFor([&] { return stub.requests().size() == 1; }));
    delete view;
    // 600 ms outlasts the 300 ms answer. Nothing is compared afterwards: the test passes if
    // handling an answer for a deleted view does no harm.
    spin(600);  // the answer arrives for nobody
  }
};

// Written out instead of using a Qt Test macro so that the theme is applied before any widget is
// built.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  AppTheme::apply(app);
  CameraSnapshotTest t;
  return QTest::qExec(&t, argc, argv);
}
#include "camera_snapshot_test.moc"
