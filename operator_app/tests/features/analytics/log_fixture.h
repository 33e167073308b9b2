/*
 * Brings up a server process, signs in, registers an account and adds twelve cameras through the
 * application's own calls, then writes three JPEG files and hands the log rows to
 * seedDetectionLog. The steps of start() build on one another: the rows carry the camera ids and
 * image paths made before them. The first step that fails ends start() with a reason, and what was
 * built until then stays in the members. Tests read the ids, paths and context from the public
 * members once start() has returned true.
 */
#pragma once
// A real server with a seeded detection log and an application context whose
// clock stands at kFixtureNow, signed in as the application is. Shared by the
// detection-log integration and window tests.
//
// The log: 25 passages at "North Gate" today (plates P00…P24, the newest
// first, the first ones with plate and vehicle crops under the storage
// root), one unread plate today, 3 at "Car Park" yesterday, 2 last month
// and 1 the year before: 32 rows. Twelve cameras in all.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>

#include "core/app_context.h"
#include "core/image_path.h"
#include "features/cameras/camera_list_state.h"
#include "features/analytics/fixed_clock.h"
#include "support/log_seed.h"
#include "support/server_process.h"
#include "support/wait.h"

namespace korvane::app::testing {

// At 18:00 all of today's rows, the newest at 17:00, lie in the past. The February and December
// rows are written as fixed dates, so moving this day means moving them too.
inline const QDateTime kFixtureNow(QDate(2026, 3, 15), QTime(18, 0, 0), Qt::UTC);

// ctx is null until start() has run. Members are destroyed in reverse order, so the context goes
// before the client, the token stores and the server process.
class LogFixture {
 public:
  ServerProcess server;
  HttpClient http;
  MemoryTokenStore tokens, plain;
  FixedClock clock{kFixtureNow};
  std::unique_ptr<AppContext> ctx;
  qint64 gate = 0, park = 0;
  QString root;          // the server's storage root
  QString plateImage, vehicleImage, missingImage, outsideImage;
  // A directory apart from the server's storage, removed with its contents when the fixture is
  // destroyed.
  QTemporaryDir outside;

  // False with a reason in *why.
  bool start(QString* why) {
    if (!server.start()) return fail(why, "server: " + server.log());
    http.initialize({.baseUrl = ServerProcess::baseUrl()});
    ctx = std::make_unique<AppContext>(AppServices{.http = http,
                                                   .tokens = tokens,
                                                   .plain = plain,
                                                   .credentials = {server.adminUsername(), server.adminPassword()},
                                                   .clock = clock});
    bool signedIn = false;
    ctx->auth().performAdminLogin([&] { signedIn = true; });
    if (!waitFor([&] { return signedIn; })) return fail(why, "no service sign-in");
    auto reg = await<HttpResponse>([&](auto done) {
      http.post("/api/auth/register", QJsonObject{{"username", "op"}, {"email", "op@x"}, {"password", "secret1"}},
                nullptr, done);
    });
    if (!reg.ok()) return fail(why, "register: " + reg.error()->displayText());
    for (int i = 1; i <= 12; ++i) {
      // From the third camera on the number is padded to two digits, "Lane 03" to "Lane 12", so
      // the names also sort in number order.
      const qint64 id = addCamera(i == 1 ? "North Gate" : i == 2 ? "Car Park" : QStringLiteral("Lane %1").arg(i, 2, 10, QChar('0')),
                                  i == 1 ? "Main entrance" : "");
      if (!id) return fail(why, "camera not added");
      if (i == 1) gate = id;
      if (i == 2) park = id;
    }
    root = QDir(server.dataDir()).absoluteFilePath("xdg/Korvane/captures");
    // QImage::save creates no directories, so without this the two images under the root could not
    // be written.
    QDir().mkpath(root + "/North Gate");
    plateImage = root + "/North Gate/plate_P00.jpg";
    vehicleImage = root + "/North Gate/vehicle_P00.jpg";
    // Only the path is set; no file is written there, so the row that names it points at nothing.
    missingImage = root + "/North Gate/vehicle_gone.jpg";
    outsideImage = outside.path() + "/vehicle_outside.jpg";
    if (!writeImage(plateImage, QSize(160, 40), QColor(0xF5, 0xC5, 0x18), "P00") ||
        !writeImage(vehicleImage, QSize(320, 200), QColor(0x33, 0x55, 0x99), "CAR") ||
        !writeImage(outsideImage, QSize(320, 200), QColor(0xAA, 0x22, 0x22), "OUT"))
      return fail(why, "images not written");
    ctx->shared<ImageFiles>().setStorageRoot(root);

    QList<SeedRow> rows;
    for (int i = 0; i < 25; ++i) {
      // Row i lies 2 × i minutes before 17:00 and its confidence rises by 0.015 a step: row 24 is
      // at 16:12 with 0.96. Every third row, from i = 2, goes out, which makes 8 out and 17 in.
      SeedRow r{QStringLiteral("g%1").arg(i, 2, 10, QChar('0')), gate, QStringLiteral("P%1").arg(i, 2, 10, QChar('0')),
                i % 3 == 2 ? "out" : "in", stored(QTime(17, 0).addSecs(-120 * i)), 0.6 + 0.015 * i};
      if (i == 0) {
        r.plateImagePath = plateImage;
        // One file named four times gives a passage with several vehicle crops.
        r.imagePaths = {vehicleImage, vehicleImage, vehicleImage, vehicleImage};
      }
      if (i == 1) r.imagePaths = {missingImage};
      if (i == 2) r.imagePaths = {outsideImage};
      rows << r;
    }
    // At 07:00 it is older than today's other passages, and it has no confidence at all rather
    // than a zero.
    rows << SeedRow{"u1", gate, "UNREADABLE", "in", stored(QTime(7, 0)), std::nullopt};
    for (int i = 0; i < 3; ++i)
      rows << SeedRow{QStringLiteral("y%1").arg(i), park, QStringLiteral("Y%1").arg(i), "in",
                      stored(QTime(12, i), -1), 0.95};
    rows << SeedRow{"m1", park, "M1", "in", "2026-02-20 10:00:00", 0.9}
         << SeedRow{"m2", park, "M2", "out", "2026-02-21 10:00:00", 0.9}
         << SeedRow{"o1", park, "OLD1", "in", "2025-12-31 10:00:00", 0.9};
    QString error;
    if (!seedDetectionLog(server, rows, &error)) return fail(why, "seed: " + error);
    return true;
  }

  // Gives the digits the log stores, with no zone and no conversion: stored(QTime(12, 1), -1) is
  // "2026-03-14 12:01:00".
  static QString stored(QTime t, int dayOffset = 0) {
    return QDateTime(kFixtureNow.date().addDays(dayOffset), t).toString("yyyy-MM-dd HH:mm:ss");
  }

 private:
  static bool fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
  }

  static bool writeImage(const QString& path, QSize size, QColor colour, const QString& label) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    QPainter p(&img);
    p.setPen(Qt::black);
    QFont f = p.font();
    f.setPixelSize(size.height() / 2);
    f.setBold(true);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, label);
    // The painter must let go of the image before it is saved.
    p.end();
    return img.save(path, "JPG");
  }

  // The new id is looked up by name in the refreshed camera list, so names must be unique. Returns
  // 0 when the call fails, times out or leaves no such camera in the list.
  qint64 addCamera(const QString& name, const QString& location) {
    std::optional<Result<std::optional<Camera>>> r;
    CreateCameraRequest req;
    req.name = name;
    req.location = location;
    req.rtspUrl = "rtsp://127.0.0.1:1/" + name;
    req.monitoringLine = {{0.1, 0.5}, {0.9, 0.5}};
    cameraListProvider(*ctx).createCamera(req, nullptr, [&](auto res) { r = res; });
    if (!waitFor([&] { return r.has_value(); }) || !r->ok()) return 0;
    for (const Camera& c : cameraListProvider(*ctx).cameras())
      if (c.name == name) return c.cameraId;
    return 0;
  }
};

}  // namespace korvane::app::testing
