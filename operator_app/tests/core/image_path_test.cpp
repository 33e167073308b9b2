// The image-path gate: only absolute paths whose canonical form is a regular
// .jpg/.jpeg/.png file under the storage root, within the size cap, open.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "core/image_path.h"

using namespace korvane::app;

// Registers the enum with Qt's meta-type system, which addColumn and QFETCH need to carry it in a
// test table. The macro has to stand at global scope, so it can't move into the namespace below.
Q_DECLARE_METATYPE(ImagePathRefusal)

namespace {

// The parent folder must already exist, since opening a QFile creates none. A failed QVERIFY
// leaves only this helper: the test is marked failed, but the caller runs on. The bytes reach the
// disk when f is destroyed on return.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

}  // namespace

// All slots share the one tree that initTestCase builds under dir_. Later slots add only a link
// and a settings file beside the root, never inside it, so the verdict rows don't depend on slot
// order.
class ImagePathTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString root_;     // <tmp>/xdg/Korvane/captures
  QString outside_;  // <tmp>/elsewhere

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    root_ = dir_.path() + "/xdg/Korvane/captures";
    outside_ = dir_.path() + "/elsewhere";
    QVERIFY(QDir().mkpath(root_ + "/cam1/snapshots"));
    QVERIFY(QDir().mkpath(outside_));
    // A folder with an accepted suffix, so only its file type can get it refused.
    QVERIFY(QDir().mkpath(root_ + "/folder.jpg"));
    writeFile(root_ + "/cam1/snapshots/latest.jpg", "jpegbytes");
    writeFile(root_ + "/cam1/crop.PNG", "pngbytes");
    writeFile(root_ + "/cam1/notes.txt", "text");
    // Twice the 1024-byte cap that verdicts() sets; the other images stay far below it.
    writeFile(root_ + "/cam1/big.jpeg", QByteArray(2048, 'x'));
    writeFile(outside_ + "/secret.jpg", "secret");
    // QFile::link takes the target first and the link's name second.
    QVERIFY(QFile::link(outside_ + "/secret.jpg", root_ + "/cam1/escape.jpg"));
    // Here the folder is the link and the file inside it is an ordinary one, so looking for a link
    // at the last path component alone would miss it.
    QVERIFY(QFile::link(outside_, root_ + "/cam1/outdir"));
    // The link's name has a good suffix and its target a bad one, which shows which of the two
    // names is judged.
    QVERIFY(QFile::link(root_ + "/cam1/notes.txt", root_ + "/cam1/renamed.jpg"));
    QVERIFY(QFile::link(root_ + "/cam1/snapshots/latest.jpg", root_ + "/cam1/inside_link.jpg"));
    // A sibling whose name starts like the root must not pass as "under" it.
    QVERIFY(QDir().mkpath(root_ + "-evil"));
    writeFile(root_ + "-evil/x.jpg", "x");
  }

  void verdicts_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<ImagePathRefusal>("refusal");
    const QString r = QDir(dir_.path()).absolutePath() + "/xdg/Korvane/captures";
    QTest::newRow("good file") << r + "/cam1/snapshots/latest.jpg" << ImagePathRefusal::None;
    QTest::newRow("upper-case suffix") << r + "/cam1/crop.PNG" << ImagePathRefusal::None;
    QTest::newRow("link staying inside") << r + "/cam1/inside_link.jpg" << ImagePathRefusal::None;
    // An empty path isn't absolute either, so this row also fixes that emptiness is tested first.
    QTest::newRow("empty") << QString() << ImagePathRefusal::Empty;
    QTest::newRow("relative") << "cam1/snapshots/latest.jpg" << ImagePathRefusal::NotAbsolute;
    QTest::newRow("windows path") << "C:\\ProgramData\\Korvane\\captures\\a.jpg" << ImagePathRefusal::NotAbsolute;
    // Qt gives an empty canonical path for a file that doesn't exist, so this case needs its own
    // verdict before any comparison with the root.
    QTest::newRow("missing") << r + "/cam1/gone.jpg" << ImagePathRefusal::Missing;
    QTest::newRow("outside root") << dir_.path() + "/elsewhere/secret.jpg" << ImagePathRefusal::OutsideRoot;
    // The four steps up lead from cam1 through captures, Korvane and xdg to the temporary folder.
    // The raw text still starts with the root, so a prefix test before resolving the dots would
    // let it pass.
    QTest::newRow("dot-dot out of root") << r + "/cam1/../../../../elsewhere/secret.jpg"
                                         << ImagePathRefusal::OutsideRoot;
    QTest::newRow("root-named sibling") << r + "-evil/x.jpg" << ImagePathRefusal::OutsideRoot;
    QTest::newRow("symlink escaping root") << r + "/cam1/escape.jpg" << ImagePathRefusal::OutsideRoot;
    QTest::newRow("through a linked folder") << r + "/cam1/outdir/secret.jpg" << ImagePathRefusal::OutsideRoot;
    // The root is also a directory, yet the expected verdict is OutsideRoot: containment is
    // decided before file type, and the root doesn't count as lying under itself.
    QTest::newRow("the root itself") << r << ImagePathRefusal::OutsideRoot;
    QTest::newRow("directory") << r + "/folder.jpg" << ImagePathRefusal::NotRegularFile;
    QTest::newRow("wrong suffix") << r + "/cam1/notes.txt" << ImagePathRefusal::WrongSuffix;
    QTest::newRow("link named .jpg to a text") << r + "/cam1/renamed.jpg" << ImagePathRefusal::WrongSuffix;
    QTest::newRow("oversize") << r + "/cam1/big.jpeg" << ImagePathRefusal::TooLarge;
  }

  void verdicts() {
    QFETCH(QString, path);
    QFETCH(ImagePathRefusal, refusal);
    const ImagePathCheck check(root_, 1024);
    const ImageFile f = check.read(path);
    QCOMPARE(toString(f.refusal), toString(refusal));
    if (refusal == ImagePathRefusal::None) {
      QVERIFY(!f.bytes.isEmpty());
      // The root is made canonical too, because the temporary folder may itself be reached through
      // a link. The added slash keeps a sibling such as "captures-evil" from matching.
      QVERIFY(f.canonicalPath.startsWith(QFileInfo(root_).canonicalFilePath() + "/"));
    } else {
      QVERIFY(f.bytes.isEmpty());
    }
    // check() must reach the same verdict as read() for every row, so callers can rely on either.
    QCOMPARE(toString(check.check(path).refusal), toString(refusal));
  }

  void readsTheBytes() {
    const ImageFile f = ImagePathCheck(root_).read(root_ + "/cam1/snapshots/latest.jpg");
    QVERIFY(f.ok());
    QCOMPARE(f.bytes, QByteArray("jpegbytes"));
  }

  void rootMissingOrReachedThroughALink() {
    // Not created yet by the server: nothing opens.
    QCOMPARE(toString(ImagePathCheck(dir_.path() + "/nope").read(root_ + "/cam1/snapshots/latest.jpg").refusal),
             toString(ImagePathRefusal::NoStorageRoot));
    QCOMPARE(toString(ImagePathCheck(QString()).read(root_ + "/cam1/snapshots/latest.jpg").refusal),
             toString(ImagePathRefusal::NoStorageRoot));
    // A root configured through a link still admits its files, by either spelling.
    const QString linkedRoot = dir_.path() + "/rootlink";
    QVERIFY(QFile::link(root_, linkedRoot));
    // Both the configured root and the requested path have to be resolved before they are
    // compared; otherwise one of the two spellings below would be refused.
    const ImagePathCheck viaLink(linkedRoot);
    QVERIFY(viaLink.read(root_ + "/cam1/snapshots/latest.jpg").ok());
    QVERIFY(viaLink.read(linkedRoot + "/cam1/snapshots/latest.jpg").ok());
  }

  void storageRootLikeTheServer() {
    // Starts with no variables, so the machine's own HOME or XDG settings can't leak in. The steps
    // below build on each other: each adds a source that outranks the earlier ones.
    QProcessEnvironment env;
    env.insert("HOME", "/home/op");
    QCOMPARE(ImagePathCheck::serverStorageRoot(env), QString("/home/op/.local/share/Korvane/captures"));
    env.insert("XDG_DATA_HOME", "/data/x");
    QCOMPARE(ImagePathCheck::serverStorageRoot(env), QString("/data/x/Korvane/captures"));

    // The settings key overrides the default, the environment overrides both.
    const QString ini = dir_.path() + "/operator.ini";
    // The settings file doesn't exist yet, so the default derived from the environment applies.
    QCOMPARE(ImagePathCheck::configuredStorageRoot(ini, env), QString("/data/x/Korvane/captures"));
    {
      // The inner scope matters: QSettings writes its pending changes when destroyed, so the file
      // is complete before it is read by path.
      QSettings s(ini, QSettings::IniFormat);
      s.setValue("storage/root", "/srv/captures");
    }
    QCOMPARE(ImagePathCheck::configuredStorageRoot(ini, env), QString("/srv/captures"));
    env.insert("KORVANE_STORAGE_ROOT", "/mnt/shared/captures");
    QCOMPARE(ImagePathCheck::configuredStorageRoot(ini, env), QString("/mnt/shared/captures"));
  }
};

QTEST_GUILESS_MAIN(ImagePathTest)
#include "image_path_test.moc"
