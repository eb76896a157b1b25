/*
 * Writes one compact JSON record per line to a file. serialRequest and datagram build the fields,
 * and writeLine stamps each record with UTC time and microseconds since open, then flushes it.
 * Nothing is written unless open succeeded.
 */
#include "sim/trace_log.h"

#include "serial/frame_codec.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace strovane::sim {

namespace {
constexpr qint64 NanosecondsPerMicrosecond = 1000;

QString hexText(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex().toUpper()); }
}  // namespace

bool TraceLog::open(const QString& path) {
  file_.setFileName(path);
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    return false;
  started_.start();
  return true;
}

void TraceLog::serialRequest(const QByteArray& frameContent, qint32 baud) {
  const serial::FrameContent content{frameContent};
  QJsonObject record;
  record.insert(QStringLiteral("link"), QStringLiteral("serial"));
  record.insert(QStringLiteral("baud"), baud);
  record.insert(QStringLiteral("payload"), hexText(content.payload()));
  // The checksum is the frame content's last byte, logged as received whether or not it matches.
  record.insert(QStringLiteral("checksum"), hexText(frameContent.right(1)));
  record.insert(QStringLiteral("checksum_ok"), content.checksumOk());
  writeLine(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

void TraceLog::datagram(quint16 localPort, const QHostAddress& from, quint16 fromPort, const QByteArray& bytes) {
  QJsonObject record;
  record.insert(QStringLiteral("link"), QStringLiteral("udp"));
  record.insert(QStringLiteral("port"), localPort);
  record.insert(QStringLiteral("from"), QString(from.toString() + QLatin1Char(':') + QString::number(fromPort)));
  record.insert(QStringLiteral("payload"), hexText(bytes));
  writeLine(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

void TraceLog::writeLine(QByteArray json) {
  if (!file_.isOpen())
    return;
  // time and elapsed_us lead the line, so a reader sees the order of events at a glance.
  const QByteArray stamp = "{\"time\":\"" +
                           QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1() +
                           "\",\"elapsed_us\":" +
                           QByteArray::number(started_.nsecsElapsed() / NanosecondsPerMicrosecond) + ',';
  // Compact toJson begins with '{', so swapping that byte for the stamp, which ends in a comma,
  // puts time and elapsed_us first: {"link":...} becomes
  // {"time":"...","elapsed_us":5321,"link":...}.
  json.replace(0, 1, stamp);
  json.append('\n');
  file_.write(json);
  // Each line is flushed at once, so a reader following the file sees records as they happen.
  file_.flush();
}

}  // namespace strovane::sim
