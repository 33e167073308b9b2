/*
 * Turns the held watchlist and typed text into what the screen shows, without keeping state
 * between calls. Callers filter first and page second: the count given to pageOf() is that of the
 * filtered list, and the from and to it returns index that same list. Typed text takes its own
 * path, from the plate parser to the count and toast texts.
 */
#include "features/watchlist/watchlist_logic.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

#include "core/clock.h"

namespace korvane::app::watchlist {

QList<WatchlistEntry> filterEntries(const QList<WatchlistEntry>& entries, const QString& search) {
  if (search.isEmpty()) return entries;
  const QString q = search.toUpper();
  // An absent label or notes counts as no match; the test for a value comes first, so nothing
  // empty is read.
  const auto has = [&q](const std::optional<QString>& text) { return text && text->toUpper().contains(q); };
  QList<WatchlistEntry> out;
  for (const WatchlistEntry& e : entries)
    if (e.plateNumber.contains(q) || has(e.label) || has(e.notes)) out.append(e);
  return out;
}

PageView pageOf(qsizetype n, int requestedPage) {
  PageView v;
  // Adding 14 before dividing rounds up: 31 entries give 45 / 15 = 3 pages. An empty list gives 14
  // / 15 = 0, which the clamp raises to 1.
  v.pageCount = int(std::clamp<qsizetype>((n + kPageSize - 1) / kPageSize, 1, 9999));
  v.page = std::clamp(requestedPage, 1, v.pageCount);
  // Both ends are capped at n. Page 3 of 31 entries runs from 30 to 31, one row; an empty list
  // gives 0 to 0.
  v.from = int(std::min<qsizetype>(qsizetype(v.page - 1) * kPageSize, n));
  v.to = int(std::min<qsizetype>(qsizetype(v.page) * kPageSize, n));
  return v;
}

QString formatAddedDate(const std::optional<QString>& addedAt) {
  if (!addedAt) return QStringLiteral("—");
  const QString& text = *addedAt;
  if (const auto when = parseServerStamp(text)) {
    const QDate d = when->date();
    return QStringLiteral("%1-%2-%3").arg(d.year()).arg(d.month(), 2, 10, QLatin1Char('0')).arg(d.day(), 2, 10,
                                                                                                 QLatin1Char('0'));
  }
  const qsizetype t = text.indexOf(QLatin1Char('T'));
  return t < 0 ? text : text.left(t);
}

QStringList parseBulkPlates(const QString& text) {
  static const QRegularExpression separators(QStringLiteral("[,\\n\\r;]+"));
  QStringList out;
  for (const QString& piece : text.split(separators)) {
    // Upper-casing comes before the duplicate test, so "ab1, AB1;;c2" gives AB1 and C2.
    const QString plate = piece.trimmed().toUpper();
    if (!plate.isEmpty() && !out.contains(plate)) out.append(plate);
  }
  return out;
}

QString bulkToastText(const BulkAddResult& result) {
  const qint64 n = result.addedCount;
  if (n < 1) return QStringLiteral("No new plates added (all duplicates)");
  QString text = QStringLiteral("Added %1 plate%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
  if (!result.skippedDuplicates.isEmpty())
    text += QStringLiteral(" · %1 skipped").arg(result.skippedDuplicates.size());
  return text;
}

QString readyToImportText(qsizetype count) {
  return QStringLiteral("%1 %2 ready to import").arg(count).arg(count == 1 ? QStringLiteral("plate")
                                                                            : QStringLiteral("plates"));
}

QString entryCountText(qint64 total) {
  return QStringLiteral("%1 %2").arg(total).arg(total == 1 ? QStringLiteral("entry") : QStringLiteral("entries"));
}

}  // namespace korvane::app::watchlist
