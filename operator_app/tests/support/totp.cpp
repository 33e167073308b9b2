/*
 * Unpacks the base-32 secret into key bytes, signs the count of 30-second steps with them and cuts
 * six digits out of the digest.
 */
#include "support/totp.h"

#include <QMessageAuthenticationCode>

namespace korvane::app::testing {

QString totpCode(const QString& base32Secret, qint64 unixSeconds) {
  static const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  QByteArray key;
  quint32 buffer = 0;
  int bits = 0;
  for (QChar ch : base32Secret.toUpper()) {
    const qsizetype v = alphabet.indexOf(static_cast<char>(ch.toLatin1()));
    if (v < 0) continue;  // padding, blanks
    // Bits already taken stay in the buffer and fall off the top; at most the lowest 12 are still
    // read.
    buffer = (buffer << 5) | static_cast<quint32>(v);
    bits += 5;
    if (bits >= 8) {
      key.append(static_cast<char>((buffer >> (bits - 8)) & 0xFF));
      bits -= 8;
    }
  }
  quint64 counter = static_cast<quint64>(unixSeconds / 30);
  QByteArray msg(8, '\0');
  // Big-endian: the lowest byte goes last.
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<char>(counter & 0xFF);
    counter >>= 8;
  }
  const QByteArray mac = QMessageAuthenticationCode::hash(msg, key, QCryptographicHash::Sha1);
  // 0 to 15, so the four bytes read end at index 18 at most, inside SHA-1's 20.
  const int offset = mac.at(mac.size() - 1) & 0x0F;
  const quint32 code = ((static_cast<quint8>(mac[offset]) & 0x7F) << 24) | (static_cast<quint8>(mac[offset + 1]) << 16) |
                       (static_cast<quint8>(mac[offset + 2]) << 8) | static_cast<quint8>(mac[offset + 3]);
  // Leading zeros stay: 1234 gives "001234".
  return QStringLiteral("%1").arg(code % 1000000, 6, 10, QLatin1Char('0'));
}

}  // namespace korvane::app::testing
