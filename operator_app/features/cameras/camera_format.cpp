/*
 * Turns camera values into display text: stream addresses with credentials and query masked,
 * shortened addresses, ages and coordinates. Both address functions split the URL through
 * maskParts; the card variant then shortens it with truncateUrl and puts the mask back. The
 * functions keep no state.
 */
#include "features/cameras/camera_format.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/clock.h"

namespace korvane::app {
namespace {

// A masked address in three parts: "rtsp://", the credentials' mask
// ("***:***@", "***@" or nothing) and the rest with its query masked.
struct MaskedUrl {
  QString head;
  QString credentials;
  QString rest;
};

MaskedUrl maskParts(const QString& url) {
  const qsizetype scheme = url.indexOf(QStringLiteral("://"));
  if (scheme < 0) return {{}, {}, url};
  const qsizetype start = scheme + 3;
  qsizetype end = url.indexOf(u'/', start);
  const qsizetype query = url.indexOf(u'?', start);
  // The authority ends at the first "/" or "?", or at the end of the text. Checking both matters
  // when a query follows the host directly and holds a slash itself.
  if (end < 0 || (query >= 0 && query < end)) end = query;
  if (end < 0) end = url.size();
  MaskedUrl out{url.left(start), {}, {}};
  const QString authority = url.mid(start, end - start);
  // The last "@" ends the credentials: a password may hold "@" itself.
  const qsizetype at = authority.lastIndexOf(u'@');
  if (at >= 0) {
    const QString userInfo = authority.left(at);
    out.credentials = userInfo.contains(u':') ? QStringLiteral("***:***@") : QStringLiteral("***@");
    out.rest = authority.mid(at + 1);
  } else {
    out.rest = authority;
  }
  QString tail = url.mid(end);
  // The whole query becomes "?***", while a fragment after it is kept.
  if (const qsizetype q = tail.indexOf(u'?'); q >= 0) {
    const qsizetype hash = tail.indexOf(u'#', q);
    tail = tail.left(q) + QStringLiteral("?***") + (hash >= 0 ? tail.mid(hash) : QString());
  }
  out.rest += tail;
  return out;
}

}  // namespace

QString maskStreamUrl(const QString& url) {
  const MaskedUrl m = maskParts(url);
  return m.head + m.credentials + m.rest;
}

QString cardStreamAddress(const QString& url) {
  const MaskedUrl m = maskParts(url);
  // Shortened without the mask, which would otherwise take the host's room.
  const QString shortened = truncateUrl(m.head + m.rest);
  // A head longer than 10 characters can be cut by truncateUrl, leaving no place to insert the
  // mask; the masked address is then shortened as a whole.
  if (m.credentials.isEmpty() || !shortened.startsWith(m.head)) return truncateUrl(m.head + m.credentials + m.rest);
  return m.head + m.credentials + shortened.mid(m.head.size());
}

QString truncateUrl(const QString& url) {
  if (url.size() <= 25) return url;
  const qsizetype sep = url.indexOf(QStringLiteral("://"));
  if (sep >= 0) {
    QString after = url.mid(sep + 3);
    if (const qsizetype second = after.indexOf(QStringLiteral("://")); second >= 0) after = after.left(second);
    if (after.size() > 18) return url.left(sep) + QStringLiteral("://") + after.left(8) + QStringLiteral("...");
  }
  return url.left(10) + QStringLiteral("...");
}

// Whole units are rounded down: 7199 seconds give "1 hour ago". Anything below 60, negative values
// included, is "Just now".
QString formatRelative(const QDateTime& created, const QDateTime& now) {
  const qint64 secs = secondsSinceStamp(created, now);
  const auto unit = [](qint64 n, const char* word) {
    return QString::number(n) + u' ' + QLatin1String(word) + (n >= 2 ? QStringLiteral("s") : QString()) +
           QStringLiteral(" ago");
  };
  if (secs >= 86400) return unit(secs / 86400, "day");
  if (secs >= 3600) return unit(secs / 3600, "hour");
  if (secs >= 60) return unit(secs / 60, "minute");
  return QStringLiteral("Just now");
}

// to_chars without a precision gives the shortest text that reads back as the same double,
// whatever the locale. A bare integer gains ".0", so 1 becomes "1.0" while 0.25 stays as it is.
QString formatCoordinate(double value) {
  if (!std::isfinite(value)) return QString::number(value);
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return QString::fromStdString(s);
}

}  // namespace korvane::app
