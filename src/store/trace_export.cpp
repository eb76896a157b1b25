#include "store/trace_export.h"

#include <QDateTime>

namespace strovane::trace_export {

namespace {
// "2026-10-25T02:30:00+01:00": the hour repeated when the clocks go back is told apart by its offset.
QString timeText(qint64 ms, const QTimeZone& zone) {
  if (ms <= 0)
    return {};
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, zone);
  return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate);
}
}  // namespace

QStringList header() {
  return {QStringLiteral("Record"),         QStringLiteral("Instance"),     QStringLiteral("Relay serial"),
          QStringLiteral("Display serial"), QStringLiteral("Human serial"), QStringLiteral("Relay version"),
          QStringLiteral("Display version"), QStringLiteral("Bench"),       QStringLiteral("Time"),
          QStringLiteral("Result"),         QStringLiteral("Note")};
}

QList<QStringList> rows(const QList<TraceRow>& results, int recordCount, const QTimeZone& zone,
                        const std::function<QString(int)>& instanceOf) {
  QList<QStringList> table;
  qsizetype next = 0;
  for (int number = 1; number <= recordCount; ++number) {
    bool any = false;
    for (; next < results.size() && results[next].number == number; ++next) {
      const TraceRow& r = results[next];
      // A conflict: its claim was no longer the record's when it came, so another unit may hold the record too. A
      // resolution's note is the reason given.
      const QString note = r.conflict ? QStringLiteral("conflict: another claim held the record")
                           : r.result.startsWith(QStringLiteral("resolved")) ? r.text
                                                                             : QString();
      table.append({QString::number(number), r.instance, r.relaySerial, r.displaySerial, r.humanSerial, r.relayVersion,
                    r.displayVersion, r.bench, timeText(r.finishedMs, zone), r.result, note});
      any = true;
    }
    if (!any)
      table.append({QString::number(number), instanceOf(number), {}, {}, {}, {}, {}, {}, {}, NotRun, {}});
  }
  return table;
}

QString csvField(const QString& text) {
  // A spreadsheet reads a cell that begins with one of these as a formula (CSV injection): such a cell gets a quote
  // in front, which the spreadsheet shows as text, as OWASP advises.
  static const QString formulaStarts = QStringLiteral("=+-@\t\r");
  const bool formula = !text.isEmpty() && formulaStarts.contains(text.front());
  if (!formula && !text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
      !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
    return text;
  QString quoted = formula ? QString(QLatin1Char('\'') + text) : text;
  quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray csv(const QList<QStringList>& table) {
  QByteArray out;
  const auto line = [&](const QStringList& fields) {
    QStringList quoted;
    for (const QString& f : fields)
      quoted.append(csvField(f));
    out += quoted.join(QLatin1Char(',')).toUtf8() + "\r\n";
  };
  line(header());
  for (const QStringList& row : table)
    line(row);
  return out;
}

}  // namespace strovane::trace_export
