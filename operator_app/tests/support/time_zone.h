#pragma once
// The machine's time zone for a while: TZ set in the process (Qt's local
// time follows it), the previous value back when the guard ends.
//
//   ZoneGuard zone;
//   zone.use("America/New_York");   // or a POSIX text: "WEST+7" is 7 h west
#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace korvane::app::testing {

class ZoneGuard {
 public:
  ZoneGuard() : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {}
  ~ZoneGuard() {
    if (had_)
      qputenv("TZ", old_);
    else
      qunsetenv("TZ");
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

  void use(const QByteArray& zone) {
    qputenv("TZ", zone);
    tzset();
  }

 private:
  bool had_;
  QByteArray old_;
};

}  // namespace korvane::app::testing
