#pragma once
// Texts the camera screens show: stream addresses with their credentials
// masked, the card's shortened address, relative creation times and the
// monitoring line's coordinates.
#include <QDateTime>
#include <QString>

namespace korvane::app {

// "rtsp://user:pw@host/path?x=1" -> "rtsp://***:***@host/path?***". Screens
// show stream addresses only through this; the edit dialog alone holds the
// real value.
QString maskStreamUrl(const QString& url);
// The short form of an address: whole up to 25 characters, else the
// scheme and the first 8 characters after "://", or the first 10.
QString truncateUrl(const QString& url);
// The card's line for a stream address: the credentials masked, then what
// follows them shortened, so the host stays readable:
// "rtsp://admin:pw@10.0.0.5:554/stream1" -> "rtsp://***:***@10.0.0.5...".
QString cardStreamAddress(const QString& url);
// "Just now", "N minute(s) ago", "N hour(s) ago", "N day(s) ago"; `created`
// is a server stamp, read as UTC for the age.
QString formatRelative(const QDateTime& created, const QDateTime& now);
// Shortest text that reads back as the same double, always with a decimal
// point: 0.25 -> "0.25", 1 -> "1.0".
QString formatCoordinate(double value);

}  // namespace korvane::app
